// CSV: RFC 4180 by default (fields quoted when they hold the delimiter, a
// quote, CR or LF; quotes doubled; records ended by CRLF), one record per row
// up to the last used row, each as wide as the last used column. Dates and
// times as the document's display formats lay them out, or in ISO 8601.
#include "store.h"
#include "writers.h"

namespace sdchost {

namespace {

constexpr uint64_t kCellsPerRange = 1 << 14;  // about 200 KB of text a range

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
        std::FILE *out = sink_.OpenSheet(SheetFileName(sheet, ".csv", o_), error);
        if (out == nullptr) return false;
        if (!Write(out, doc, sheet, error)) return false;
        return sink_.CloseSheet(error);
    }

private:
    // A text field, quoted if it holds the delimiter, a quote, CR or LF.
    void Text(TextOut &out, std::string_view text) const
    {
        size_t i = 0;
        while (i < text.size() && text[i] != o_.delimiter && text[i] != '"' && text[i] != '\r' &&
               text[i] != '\n')
            i++;
        if (i == text.size()) {
            out.Append(text.data(), text.size());
            return;
        }
        char *p = out.Room(2 * text.size() + 2);  // every character a quote, and the two around
        *p++ = '"';
        for (char c : text) {
            if (c == '"') *p++ = '"';
            *p++ = c;
        }
        *p++ = '"';
        out.Done(p);
    }

    void Field(TextOut &out, const Document &doc, const CellView &c) const
    {
        // Every kind has its case and there is no default: a new kind is a
        // compile error here, never silently one of the others.
        switch (c.kind) {
        case Kind::Number: {
            if (plainNumbers_) {
                out.Done(ShortestTo(out.Room(kShortestMax), c.number));
                return;
            }
            char number[kShortestMax];
            Text(out, std::string_view(number, static_cast<size_t>(ShortestTo(number, c.number) - number)));
            return;
        }
        case Kind::Text: Text(out, c.text); return;
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime: {
            std::string text = o_.dates == WriterOptions::Dates::Iso ? Iso(doc, c) : Display(doc, c);
            if (text.empty()) AppendShortest(text, c.number);
            Text(out, text);
            return;
        }
        }
    }

    // The records of rows [rowBegin, rowEnd), each as wide as the last used
    // column; the positions between cells are empty fields.
    void Rows(const Document &doc, const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd,
              std::string &block) const
    {
        TextOut out(block);
        const char delimiter = o_.delimiter;
        const size_t width = sheet.usedColumns;
        uint32_t row = rowBegin;
        size_t column = 0;  // the next position; column: delimiters so far
        // Delimiters up to column `to` of this row (at most the width, which
        // the store bounds).
        auto delimiters = [&](size_t to) {
            if (to <= column) return;
            char *p = out.Room(to - column);
            for (; column < to; column++) *p++ = delimiter;
            out.Done(p);
        };
        auto advance = [&](uint32_t toRow, uint32_t toColumn) {
            // One record end a turn, up to toRow.
            for (; row < toRow; row++, column = 0) {
                delimiters(width > 0 ? width - 1 : 0);
                char *p = out.Room(2);
                if (!o_.lf) *p++ = '\r';
                *p++ = '\n';
                out.Done(p);
            }
            delimiters(toColumn);
        };
        ForEachRow(
            sheet,
            [&](const CellView &c) {
                advance(c.row, c.column);
                Field(out, doc, c);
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
