// The Markdown writer (--format md): the document as GitHub-flavoured
// Markdown, for pipelines that feed search and language models.
//
//   # TITLE                   the document's title property, else its file name
//   ## SHEET                  each sheet, then its table:
//   |  | A | B |              a header row of the column letters (with
//   |---:|---|---|            --header-row the cells of the sheet's first row
//   | 1 | cell | cell |       instead), then every row that holds cells, its
//                             number first, every column up to the last used
//   *This sheet is empty.*    a sheet without cells, instead of its table
//
// Cells hold the text the document displays (as JSON's "text": numbers in
// their shortest form, dates and times as the document's formats lay them
// out). Escaped: a backslash and | ` * _ [ ] with a backslash, & < ~ as
// character references, so that no text turns into markup; a line break is
// <br>. Bytes that are not UTF-8 and control characters other than the tab
// become U+FFFD. Markdown itself trims a cell's edges and shows runs of
// spaces as one.
//
// Memory: one range of rows' text at a time (FormatRows), as the text
// writer; the sheet itself is the converter's.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "folders.h"
#include "store.h"
#include "utf8.h"
#include "workbook.h"
#include "writers.h"

namespace sdchost {

namespace {

// Cells per range of rows formatted on one thread (about 200 KB of text).
constexpr uint64_t kCellsPerRange = 1 << 14;

// Appends text escaped for a table cell or a heading (heading: # escaped too,
// which would otherwise close the heading at its end).
void AppendMarkdown(std::string &out, std::string_view text, bool heading)
{
    const size_t n = text.size();
    // Each step takes one byte or one whole character, so i grows every time.
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        size_t len = Utf8At(text, i, &cp);
        if (len == 0) {  // a stray byte
            AppendUtf8(out, 0xFFFD);
            i++;
            continue;
        }
        switch (cp) {
        case '\\': case '|': case '`': case '*': case '_': case '[': case ']':
            out += '\\';
            out += static_cast<char>(cp);
            break;
        case '#':
            out += heading ? "\\#" : "#";
            break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '~': out += "&#126;"; break;
        case '\n': out += heading ? " " : "<br>"; break;
        case '\r':
            if (i + 1 < n && text[i + 1] == '\n') break;  // the break follows
            out += heading ? " " : "<br>";
            break;
        case '\t': out += '\t'; break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
                AppendUtf8(out, 0xFFFD);
            else
                out.append(text.data() + i, len);
        }
        i += len;
    }
}

class MarkdownWriter : public Writer {
public:
    MarkdownWriter(const WriterOptions &options, Sink &sink) : headerRow_(options.headerRow), sink_(sink) {}

    bool Head(const Document &doc, std::string *error) override
    {
        out_ = sink_.Stream(error);
        if (!out_) return false;
        const std::string *title = doc.Property(property::kTitle);
        b_ += "# ";
        AppendMarkdown(b_, title && !title->empty() ? *title : BaseNameOf(doc.path), true);
        b_ += '\n';
        return Flush(error, false);
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        b_ += "\n## ";
        AppendMarkdown(b_, sheet.name, true);
        b_ += "\n\n";
        if (sheet.CellCount() == 0 || sheet.usedColumns == 0) {
            b_ += "*This sheet is empty.*\n";
            return Flush(error, false);
        }
        // The header: the column letters, or the sheet's first row.
        b_ += '|';
        if (headerRow_) {
            b_ += "  |";
            uint32_t next = 0;
            ForEachRow(
                sheet,
                [&](const CellView &cell) {
                    for (; next < cell.column; next++) b_ += "  |";
                    b_ += ' ';
                    Cell(b_, doc, cell);
                    b_ += " |";
                    next = cell.column + 1;
                    return true;
                },
                0, 1);
            for (; next < sheet.usedColumns; next++) b_ += "  |";
        } else {
            b_ += "  |";
            for (uint32_t c = 0; c < sheet.usedColumns; c++) {
                b_ += ' ';
                AppendColumnName(b_, c);
                b_ += " |";
            }
        }
        b_ += "\n|---:|";
        for (uint32_t c = 0; c < sheet.usedColumns; c++) b_ += "---|";
        b_ += '\n';
        if (!Flush(error, false)) return false;
        const uint32_t first = headerRow_ ? 1 : 0;
        return FormatRows(
            sheet, kCellsPerRange,
            [&](uint32_t rowBegin, uint32_t rowEnd, std::string &text) {
                Rows(doc, sheet, std::max(rowBegin, first), rowEnd, text);
            },
            [&](std::string &text) {
                b_.swap(text);
                text.clear();
                return Flush(error, false);
            });
    }

    bool End(const Document &doc, const Result &result, std::string *error) override
    {
        (void)doc;
        if (!out_ || !result.delivered()) return true;  // nothing was read, or the converter drops it
        return Flush(error, true);
    }

private:
    // The rows [rowBegin, rowEnd) that hold cells, each with its number and
    // every column up to the sheet's last.
    static void Rows(const Document &doc, const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd,
                     std::string &text)
    {
        ForEachGridRow(
            sheet, rowBegin, rowEnd,
            [&](uint32_t row) {
                text += "| ";
                text += std::to_string(uint64_t{row} + 1);
                text += " |";
            },
            [&] { text += "  |"; },
            [&](const CellView &cell) {
                text += ' ';
                Cell(text, doc, cell);
                text += " |";
            },
            [&] { text += '\n'; });
    }

    // The text the cell shows, as JSON gives it.
    static void Cell(std::string &out, const Document &doc, const CellView &cell)
    {
        if (cell.kind == Kind::Text) {
            AppendMarkdown(out, cell.text, false);
            return;
        }
        if (cell.kind != Kind::Number) {
            std::string shown = Display(doc, cell);
            if (!shown.empty()) {
                AppendMarkdown(out, shown, false);
                return;
            }
        }
        AppendShortest(out, cell.number);
    }

    bool Flush(std::string *error, bool last)
    {
        if (!out_) {
            *error = "no output stream";
            return false;
        }
        if (!b_.empty() && !Put(out_, b_, error)) return false;
        if (last && std::fflush(out_) != 0) {
            *error = "cannot write the output";
            return false;
        }
        return true;
    }

    const bool headerRow_;
    Sink &sink_;
    std::FILE *out_ = nullptr;
    std::string b_;
};

}  // namespace

std::unique_ptr<Writer> MakeMarkdownWriter(const WriterOptions &options, Sink &sink)
{
    return std::make_unique<MarkdownWriter>(options, sink);
}

}  // namespace sdchost
