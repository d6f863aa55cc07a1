// The plain-text writer (--format text), for search indexers: UTF-8 lines.
//
//   name: value               each property, under the names JSON uses
//   <field name>: value       each user field ("Field N" when it has no name)
//   version NAME: DATE COMMENT
//   (empty line)
//   SHEET NAME                each sheet, then its rows: cells separated by
//   cell<TAB>cell...          tabs, empty trailing cells left out; rows
//   (empty line)              without cells left out
//
// Numbers are written as CSV writes them (the display format of dates and
// times, or --dates iso); a tab or line break inside a value becomes a space,
// so that every line is one record.
#include <cstdio>
#include <string>

#include "store.h"
#include "workbook.h"
#include "writers.h"

namespace sdchost {

namespace {

constexpr size_t kFlushAt = 64 * 1024;

class TextWriter : public Writer {
public:
    TextWriter(const WriterOptions &options, Sink &sink) : options_(options), sink_(sink) {}

    bool Head(const Document &doc, std::string *error) override
    {
        out_ = sink_.Stream(error);
        if (!out_) return false;
        for (const auto &[number, text] : doc.properties) {
            Line(PropertyKey(number), text);
        }
        for (const UserField &field : doc.userFields)
            Line(FieldName(field), field.value);
        for (const VersionEntry &v : doc.versions)
            Line("version " + v.name, v.date + (v.date.empty() || v.comment.empty() ? "" : " ") + v.comment);
        return Flush(error, false);
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        buffer_ += '\n';
        Append(sheet.name);
        buffer_ += '\n';
        bool rowOpen = false, first = true;
        uint32_t row = 0, nextColumn = 0;
        bool ok = true;
        ForEachRow(sheet, [&](const CellView &cell) {
            if (!rowOpen || cell.row != row) {
                if (rowOpen) buffer_ += '\n';
                rowOpen = true;
                row = cell.row;
                nextColumn = 0;
                first = true;
            }
            // A tab between cells, one more for each empty position between them.
            size_t tabs = cell.column - nextColumn + (first ? 0 : 1);
            buffer_.append(tabs, '\t');
            first = false;
            nextColumn = cell.column + 1;
            CellText(doc, cell);
            if (buffer_.size() >= kFlushAt) ok = Flush(error, false);
            return ok;
        });
        if (rowOpen) buffer_ += '\n';
        return ok && Flush(error, false);
    }

    bool End(const Document &doc, const Result &result, std::string *error) override
    {
        (void)doc;
        if (!out_ || !result.ok()) return true;  // nothing was read, or the converter drops it
        return Flush(error, true);
    }

private:
    void Line(const std::string &name, const std::string &value)
    {
        Append(name);
        buffer_ += value.empty() ? ":" : ": ";
        Append(value);
        buffer_ += '\n';
    }

    // text with tabs and line breaks made spaces.
    void Append(std::string_view text)
    {
        size_t at = buffer_.size();
        buffer_ += text;
        for (size_t i = at; i < buffer_.size(); i++)
            if (buffer_[i] == '\t' || buffer_[i] == '\n' || buffer_[i] == '\r') buffer_[i] = ' ';
    }

    void CellText(const Document &doc, const CellView &cell)
    {
        if (cell.kind == Kind::Text) {
            Append(cell.text);
            return;
        }
        if (cell.kind != Kind::Number) {
            std::string text = options_.dates == WriterOptions::Dates::Iso ? Iso(doc, cell) : Display(doc, cell);
            if (!text.empty()) {
                buffer_ += text;
                return;
            }
        }
        AppendShortest(buffer_, cell.number);
    }

    bool Flush(std::string *error, bool last)
    {
        if (!out_) {
            *error = "no output stream";
            return false;
        }
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
            *error = "cannot write the text";
            return false;
        }
        buffer_.clear();
        if (last && std::fflush(out_) != 0) {
            *error = "cannot write the text";
            return false;
        }
        return true;
    }

    const WriterOptions options_;
    Sink &sink_;
    std::FILE *out_ = nullptr;
    std::string buffer_;
};

}  // namespace

std::unique_ptr<Writer> MakeTextWriter(const WriterOptions &options, Sink &sink)
{
    return std::make_unique<TextWriter>(options, sink);
}

}  // namespace sdchost
