// CSV: RFC 4180 by default (fields quoted when they hold the delimiter, a
// quote, CR or LF; quotes doubled; records ended by CRLF), one record per row
// up to the last used row, each as wide as the last used column. Dates and
// times as the document's display formats lay them out, or in ISO 8601.
#include "store.h"
#include "writers.h"

namespace sdchost {

namespace {

class CsvWriter : public Writer {
public:
    CsvWriter(const WriterOptions &o, Sink &sink) : o_(o), sink_(sink) {}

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
        } else {
            std::string text = o_.dates == WriterOptions::Dates::Iso ? Iso(doc, c) : Display(doc, c);
            if (text.empty())
                AppendShortest(block, c.number);
            else
                block += text;
        }
        Quote(block, at);
    }

    bool Write(std::FILE *out, const Document &doc, const Sheet &sheet, std::string *error) const
    {
        const char *end = o_.lf ? "\n" : "\r\n";
        std::string block;
        block.reserve(kBlock + 4096);
        uint32_t row = 0, column = 0;  // the next position to write
        bool ok = true;
        // Cells come in row order; the positions between them are empty fields.
        auto advance = [&](uint32_t toRow, uint32_t toColumn) {
            while (row < toRow) {
                for (; column + 1 < sheet.usedColumns; column++) block += o_.delimiter;
                block += end;
                row++;
                column = 0;
                if (block.size() >= kBlock) ok = ok && Put(out, block, error);
            }
            for (; column < toColumn; column++) block += o_.delimiter;
        };
        ForEachRow(sheet, [&](const CellView &c) {
            advance(c.row, c.column);
            Field(block, doc, c);
            return ok;
        });
        if (sheet.usedRows > 0) advance(sheet.usedRows, 0);
        return Put(out, block, error) && ok;
    }

    WriterOptions o_;
    Sink &sink_;
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions &options, Sink &sink)
{
    return std::make_unique<CsvWriter>(options, sink);
}

}  // namespace sdchost
