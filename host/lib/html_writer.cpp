// The HTML writer (--format html): the whole document as one self-contained
// HTML5 page, for reading in a browser or handing to a search engine that
// takes markup.
//
//   <h1>        the document's title property, else its file name
//   <dl>        the properties and user fields (names as JSON gives them;
//               a stamp by its exact value)
//   <table>     the version list, when there is one
//   <section>   each sheet: its name as a heading, then a table whose first
//               row names the columns (A, B, ...) and whose rows begin with
//               their row number; rows without cells are left out, empty
//               positions are empty cells, every row as wide as the table;
//               a sheet without cells has its heading alone
//
// Cells hold the text the document displays: numbers in their shortest form,
// dates and times as the document's formats lay them out (ISO 8601 where the
// document has no format for them), texts with their line breaks as <br/>,
// their tabs and spaces shown as they are (white-space: pre-wrap). Everything is escaped;
// bytes that are not UTF-8 and control characters become U+FFFD, so the page
// is always valid UTF-8, valid HTML and well-formed XML (XHTML: every element
// closed, the XHTML namespace), which clients that read XHTML with an XML
// parser (Tika's) take as it is. No scripts, no external resources:
// one small style sheet inline.
//
// Memory: one range of rows' markup at a time (FormatRows), as the text
// writer; the sheet itself is the converter's.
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

// Cells per range of rows formatted on one thread.
constexpr uint64_t kCellsPerRange = 1 << 14;

constexpr const char *kStyle =
    "body{font-family:system-ui,sans-serif;margin:1.5em;color:#1d2430}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em}"
    "dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}"
    "dt{font-weight:600}dd{margin:0}"
    "table{border-collapse:collapse;font-size:.92em}"
    "th,td{border:1px solid #c8ced8;padding:.15em .45em;vertical-align:top}"
    // Texts as the document holds them: tabs, runs of spaces, spaces at
    // either end kept (a browser collapses them otherwise), long lines
    // still wrapped.
    "h1,h2,dd,td{white-space:pre-wrap}"
    "th{background:#eef1f5;font-weight:600}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}";

// Appends text escaped for HTML content or a quoted attribute. A line break
// becomes <br/> when breaks is true (cell texts), else a space; a carriage
// return before a line break is dropped. Bytes that are not UTF-8, control
// characters and noncharacters the HTML syntax forbids become U+FFFD.
void AppendHtml(std::string &out, std::string_view text, bool breaks)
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
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += breaks ? "<br/>" : " "; break;
        case '\r':
            if (i + 1 < n && text[i + 1] == '\n') break;  // the break follows
            out += breaks ? "<br/>" : " ";
            break;
        case '\t': out += '\t'; break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
                (cp & 0xFFFE) == 0xFFFE)
                AppendUtf8(out, 0xFFFD);
            else
                out.append(text.data() + i, len);
        }
        i += len;
    }
}

class HtmlWriter : public Writer {
public:
    explicit HtmlWriter(Sink &sink) : sink_(sink) {}

    bool Head(const Document &doc, std::string *error) override
    {
        out_ = sink_.Stream(error);
        if (!out_) return false;
        const std::string *title = doc.Property(property::kTitle);
        std::string heading = title && !title->empty() ? *title : BaseNameOf(doc.path);
        b_ += "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>";
        AppendHtml(b_, heading, false);
        b_ += "</title>\n<style>";
        b_ += kStyle;
        b_ += "</style>\n</head>\n<body>\n<h1>";
        AppendHtml(b_, heading, false);
        b_ += "</h1>\n";
        if (!doc.properties.empty() || !doc.userFields.empty()) {
            b_ += "<dl class=\"properties\">\n";
            for (const PropertyItem &p : PropertyItems(doc))
                if (!p.companion) Term(p.key, p.text);
            for (const UserField &field : doc.userFields) Term(FieldName(field), field.value);
            b_ += "</dl>\n";
        }
        if (!doc.versions.empty()) {
            b_ += "<h2>Versions</h2>\n<table class=\"versions\">\n"
                  "<tr><th>Name</th><th>Date</th><th>Comment</th></tr>\n";
            for (const VersionEntry &v : doc.versions) {
                b_ += "<tr><td>";
                AppendHtml(b_, v.name, true);
                b_ += "</td><td>";
                AppendHtml(b_, VersionDateText(v), true);
                b_ += "</td><td>";
                AppendHtml(b_, v.comment, true);
                b_ += "</td></tr>\n";
            }
            b_ += "</table>\n";
        }
        return Flush(error, false);
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        b_ += "<section class=\"sheet\">\n<h2>";
        AppendHtml(b_, sheet.name, false);
        if (sheet.usedColumns == 0) {  // a sheet without cells: its heading alone
            b_ += "</h2>\n</section>\n";
            return Flush(error, false);
        }
        b_ += "</h2>\n<table>\n<tr><th></th>";
        for (uint32_t c = 0; c < sheet.usedColumns; c++) {
            b_ += "<th>";
            AppendColumnName(b_, c);
            b_ += "</th>";
        }
        b_ += "</tr>\n";
        if (!Flush(error, false)) return false;
        const bool ok = FormatRows(
            sheet, kCellsPerRange,
            [&](uint32_t rowBegin, uint32_t rowEnd, std::string &text) {
                Rows(doc, sheet, rowBegin, rowEnd, text);
            },
            [&](std::string &text) {
                b_.swap(text);
                text.clear();
                return Flush(error, false);
            });
        if (!ok) return false;
        b_ += "</table>\n</section>\n";
        return Flush(error, false);
    }

    bool End(const Document &doc, const Result &result, std::string *error) override
    {
        (void)doc;
        if (!out_ || !result.delivered()) return true;  // nothing was read, or the converter drops it
        b_ += "</body>\n</html>\n";
        return Flush(error, true);
    }

private:
    void Term(const std::string &name, const std::string &value)
    {
        b_ += "<dt>";
        AppendHtml(b_, name, false);
        b_ += "</dt><dd>";
        AppendHtml(b_, value, true);
        b_ += "</dd>\n";
    }

    // The rows [rowBegin, rowEnd) that hold cells, each as a table row of
    // every used column (an empty cell for each position without one).
    void Rows(const Document &doc, const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd,
              std::string &text) const
    {
        ForEachGridRow(
            sheet, rowBegin, rowEnd,
            [&](uint32_t row) {
                text += "<tr><th>";
                text += std::to_string(uint64_t{row} + 1);
                text += "</th>";
            },
            [&] { text += "<td></td>"; }, [&](const CellView &cell) { Cell(text, doc, cell); },
            [&] { text += "</tr>\n"; });
    }

    void Cell(std::string &out, const Document &doc, const CellView &cell) const
    {
        // A case for every kind, no default: a new kind is a compile error.
        switch (cell.kind) {
        case Kind::Text:
            out += "<td>";
            AppendHtml(out, cell.text, true);
            out += "</td>";
            return;
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime: {
            out += "<td class=\"n\">";
            std::string shown = Display(doc, cell);
            if (shown.empty()) shown = Iso(doc, cell);
            if (!shown.empty()) {
                AppendHtml(out, shown, false);
                out += "</td>";
                return;
            }
            break;  // no day or time of day for it: the number
        }
        case Kind::Number: out += "<td class=\"n\">"; break;
        }
        AppendShortest(out, cell.number);
        out += "</td>";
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

    Sink &sink_;
    std::FILE *out_ = nullptr;
    std::string b_;
};

}  // namespace

std::unique_ptr<Writer> MakeHtmlWriter(const WriterOptions &options, Sink &sink)
{
    (void)options;
    return std::make_unique<HtmlWriter>(sink);
}

}  // namespace sdchost
