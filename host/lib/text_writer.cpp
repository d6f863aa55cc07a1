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
// WriterOptions::head false leaves out the lines before the first sheet's
// empty line (a service's content, whose metadata it gives apart).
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

// Cells per range of rows formatted on one thread (about 200 KB of text).
constexpr uint64_t kCellsPerRange = 1 << 14;

class TextWriter : public Writer {
public:
    TextWriter(const WriterOptions &options, Sink &sink) : options_(options), sink_(sink) {}

    bool Head(const Document &doc, std::string *error) override
    {
        out_ = sink_.Stream(error);
        if (!out_) return false;
        if (!options_.head) return true;
        for (const PropertyItem &p : PropertyItems(doc))
            if (!p.companion) Line(p.key, p.text);
        for (const UserField &field : doc.userFields)
            Line(FieldName(field), field.value);
        for (const VersionEntry &v : doc.versions) {
            const std::string date = VersionDateText(v);
            Line("version " + v.name, date + (date.empty() || v.comment.empty() ? "" : " ") + v.comment);
        }
        return Flush(error, false);
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        buffer_ += '\n';
        Append(buffer_, sheet.name);
        buffer_ += '\n';
        if (!Flush(error, false)) return false;
        // The rows in ranges, formatted on worker threads, written in order.
        return FormatRows(
            sheet, kCellsPerRange,
            [&](uint32_t rowBegin, uint32_t rowEnd, std::string &text) {
                Rows(doc, sheet, rowBegin, rowEnd, text);
            },
            [&](std::string &text) {
                buffer_.swap(text);
                text.clear();
                return Flush(error, false);
            });
    }

    void Rows(const Document &doc, const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd,
              std::string &text) const
    {
        bool rowOpen = false, first = true;
        uint32_t row = 0, nextColumn = 0;
        ForEachRow(
            sheet,
            [&](const CellView &cell) {
                if (!rowOpen || cell.row != row) {
                    if (rowOpen) text += '\n';
                    rowOpen = true;
                    row = cell.row;
                    nextColumn = 0;
                    first = true;
                }
                // A tab between cells, one more for each empty position between them.
                size_t tabs = cell.column - nextColumn + (first ? 0 : 1);
                text.append(tabs, '\t');
                first = false;
                nextColumn = cell.column + 1;
                CellText(text, doc, cell);
                return true;
            },
            rowBegin, rowEnd);
        if (rowOpen) text += '\n';
    }

    bool End(const Document &doc, const Result &result, std::string *error) override
    {
        (void)doc;
        if (!out_ || !result.delivered()) return true;  // nothing was read, or the converter drops it
        return Flush(error, true);
    }

private:
    void Line(const std::string &name, const std::string &value)
    {
        Append(buffer_, name);
        buffer_ += value.empty() ? ":" : ": ";
        Append(buffer_, value);
        buffer_ += '\n';
    }

    // text with tabs and line breaks made spaces.
    static void Append(std::string &out, std::string_view text)
    {
        size_t at = out.size();
        out += text;
        for (size_t i = at; i < out.size(); i++)
            if (out[i] == '\t' || out[i] == '\n' || out[i] == '\r') out[i] = ' ';
    }

    void CellText(std::string &out, const Document &doc, const CellView &cell) const
    {
        // A case for every kind, no default: a new kind is a compile error.
        switch (cell.kind) {
        case Kind::Text: Append(out, cell.text); return;
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime: {
            std::string text = options_.dates == WriterOptions::Dates::Iso ? Iso(doc, cell) : Display(doc, cell);
            if (!text.empty()) {
                out += text;
                return;
            }
            break;  // no day or time of day for it: the number
        }
        case Kind::Number: break;
        }
        AppendShortest(out, cell.number);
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
