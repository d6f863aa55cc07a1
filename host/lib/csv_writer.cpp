// CSV: RFC 4180 by default (fields quoted when they hold the delimiter, a
// quote, CR or LF; quotes doubled; records ended by CRLF), one record per row
// up to the last used row, each as wide as the last used column. Dates and
// times as the document's display formats lay them out, or in ISO 8601.
#include "store.h"
#include "writers.h"

namespace sdchost {

namespace {

constexpr uint64_t kCellsPerRange = 1 << 16;  // about 1 MB of text a range

class CsvWriter : public Writer {
public:
    CsvWriter(const WriterOptions &o, Sink &sink)
        : o_(o), sink_(sink),
          // A number's shortest text holds digits, '-', '+', '.', 'e' and the
          // letters of inf and nan: with another delimiter it needs no quotes.
          plainNumbers_(std::string_view("0123456789-+.einfa").find(o.delimiter) ==
                        std::string_view::npos)
    {
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        std::FILE *out = sink_.OpenSheet(SheetFileName(sheet, ".csv"), error);
        if (out == nullptr) return false;
        if (!Write(out, doc, sheet, error)) return false;
        return sink_.CloseSheet(error);
    }

private:
    // The field appended to line from `at` on, quoted if it must be.
    void Quote(std::string &line, size_t at) const
    {
        size_t i = at;
        while (i < line.size() && line[i] != o_.delimiter && line[i] != '"' && line[i] != '\r' &&
               line[i] != '\n')
            i++;
        if (i == line.size()) return;
        std::string field = line.substr(at);
        line.resize(at);
        line += '"';
        for (char c : field) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }

    void Field(std::string &block, const Document &doc, const CellView &c) const
    {
        const size_t at = block.size();
        if (c.kind == Kind::Text) {
            block.append(c.text);
        } else if (c.kind == Kind::Number) {
            AppendShortest(block, c.number);
            if (plainNumbers_) return;
        } else {
            std::string text = o_.dates == WriterOptions::Dates::Iso ? Iso(doc, c) : Display(doc, c);
            if (text.empty())
                AppendShortest(block, c.number);
            else
                block += text;
        }
        Quote(block, at);
    }

    // The records of rows [rowBegin, rowEnd), each as wide as the last used
    // column; the positions between cells are empty fields.
    void Rows(const Document &doc, const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd,
              std::string &block) const
    {
        const char *end = o_.lf ? "\n" : "\r\n";
        uint32_t row = rowBegin, column = 0;  // the next position; column: delimiters so far
        auto advance = [&](uint32_t toRow, uint32_t toColumn) {
            for (; row < toRow; row++, column = 0) {
                for (; column + 1 < sheet.usedColumns; column++) block += o_.delimiter;
                block += end;
            }
            for (; column < toColumn; column++) block += o_.delimiter;
        };
        ForEachRow(
            sheet,
            [&](const CellView &c) {
                advance(c.row, c.column);
                Field(block, doc, c);
                return true;
            },
            rowBegin, rowEnd);
        advance(rowEnd, 0);
    }

    bool Write(std::FILE *out, const Document &doc, const Sheet &sheet, std::string *error) const
    {
        return FormatRows(
            sheet, kCellsPerRange,
            [&](uint32_t rowBegin, uint32_t rowEnd, std::string &text) {
                Rows(doc, sheet, rowBegin, rowEnd, text);
            },
            [&](std::string &text) { return Put(out, text, error); });
    }

    WriterOptions o_;
    Sink &sink_;
    bool plainNumbers_;
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions &options, Sink &sink)
{
    return std::make_unique<CsvWriter>(options, sink);
}

}  // namespace sdchost
