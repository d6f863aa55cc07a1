// The OpenDocument spreadsheet writer (--format ods): an ODF 1.2 package.
//
//   mimetype               first entry, stored
//   META-INF/manifest.xml  the parts
//   meta.xml               the document's properties (WorkbookMeta)
//   styles.xml             the date and time number styles, from the document's
//                          display formats
//   content.xml            one table:table per sheet in document order
//
// content.xml is written sheet by sheet as the sheets end, into a temporary
// file (package.h); the package is put together when the reading is done.
// Cells: numbers as float with their shortest exact value; date and date-time
// cells as date with the day and, when it has one, the time of day; time cells
// as time (PThhHmmMssS, whole days counted in the hours: 1.75 is PT42H00M00S).
// A date or time value that such a text cannot give back bit for bit (a
// fraction of a second, a day outside the years 1 to 9999, a negative time)
// is a float cell with the date or time style: the same value, shown the
// same way. NaN and the infinities, which ODF has no value for, are the text
// #NUM! with a note naming the value. Every value cell also holds the text
// it shows as its paragraph, as LibreOffice writes it: the number's shortest
// text, a date or time as the document's layout gives it (ISO 8601 where the
// document has none). Sheet names as SheetNamer makes them
// for ODS (each change told on stderr). Texts as
// strings, a paragraph per line, tabs and runs of spaces as ODF's own
// elements, cells of several lines wrapped. Empty positions are repeated
// cells and rows, never written one by one.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "package.h"
#include "store.h"
#include "workbook.h"
#include "writers.h"

namespace sdchost {

namespace {

const char kMimeType[] = "application/vnd.oasis.opendocument.spreadsheet";

// Cells per range of rows formatted on one thread (about 1 MB of XML).
constexpr uint64_t kCellsPerRange = 1 << 14;

// Cell styles of content.xml: one per date/time kind (with its number style
// in styles.xml) and one that wraps texts of several lines.
const char *CellStyle(Kind kind)
{
    switch (kind) {
    case Kind::Date: return "ce1";
    case Kind::Time: return "ce2";
    case Kind::DateTime: return "ce3";
    default: return "ce4";
    }
}
const char *DataStyle(Kind kind)
{
    return kind == Kind::Date ? "N1" : kind == Kind::Time ? "N2" : "N3";
}

void Namespaces(XmlPart &x)
{
    x.Attr("xmlns:office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0");
    x.Attr("xmlns:style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0");
    x.Attr("xmlns:text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0");
    x.Attr("xmlns:table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0");
    x.Attr("xmlns:number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0");
    x.Attr("xmlns:fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");
    x.Attr("xmlns:meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0");
    x.Attr("xmlns:dc", "http://purl.org/dc/elements/1.1/");
    x.Attr("office:version", "1.2");
}

// A number style: number:date-style for dates, number:time-style (time
// elements only) for times.
void DataStyleElement(XmlPart &x, const Document &doc, Kind kind)
{
    bool time = kind == Kind::Time;
    x.Start(time ? "number:time-style" : "number:date-style");
    x.Attr("style:name", DataStyle(kind));
    std::string literal;
    auto flush = [&] {
        if (!literal.empty()) x.Element("number:text", literal);
        literal.clear();
    };
    auto element = [&](const char *name, bool isLong) {
        flush();
        x.Start(name);
        if (isLong) x.Attr("number:style", "long");
        x.End();
    };
    for (const FormatItem &item : LayoutOf(doc, kind)) {
        if (!item.element) {
            uint32_t c = item.value;
            if (c < 0x80) {
                literal.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                literal.push_back(static_cast<char>(0xC0 | c >> 6));
                literal.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                literal.push_back(static_cast<char>(0xE0 | (c >> 12 & 0x0F)));
                literal.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
                literal.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
            continue;
        }
        switch (item.value) {
        case kDay: if (!time) element("number:day", true); break;
        case kMonth: if (!time) element("number:month", true); break;
        case kYear: if (!time) element("number:year", true); break;
        case kHour: element("number:hours", true); break;
        case kMinute: element("number:minutes", true); break;
        case kSecond: element("number:seconds", true); break;
        case kAmPm: element("number:am-pm", false); break;
        default: break;  // an element this host does not know shows nothing
        }
    }
    flush();
    x.End();
}

class OdsWriter : public Writer {
public:
    explicit OdsWriter(Sink &sink) : sink_(sink) {}

    bool Head(const Document &doc, std::string *error) override
    {
        std::string path;
        if (!sink_.Path(&path, error)) return false;
        folder_ = FolderOf(path);
        if (!package_.Open(path, error)) return false;
        opened_ = true;
        if (!package_.AddBytes("mimetype", kMimeType, true, error)) return false;
        if (!WriteMeta(doc, error) || !WriteStyles(error)) return false;
        if (!content_.Open(folder_)) return Failed(content_, error);
        XmlPart &x = content_;
        x.Start("office:document-content");
        Namespaces(x);
        // The number styles stand beside the automatic cell styles that name
        // them, as LibreOffice writes them itself: from styles.xml it did not
        // apply them to these cells (a date-time showed in its default
        // layout, 03/16/2023 18:00:00, without the document's AM/PM).
        x.Start("office:automatic-styles");
        for (Kind kind : {Kind::Date, Kind::Time, Kind::DateTime}) DataStyleElement(x, doc, kind);
        for (Kind kind : {Kind::Date, Kind::Time, Kind::DateTime}) {
            x.Start("style:style");
            x.Attr("style:name", CellStyle(kind));
            x.Attr("style:family", "table-cell");
            x.Attr("style:data-style-name", DataStyle(kind));
            x.End();
        }
        x.Start("style:style");
        x.Attr("style:name", CellStyle(Kind::Text));
        x.Attr("style:family", "table-cell");
        x.Start("style:table-cell-properties");
        x.Attr("fo:wrap-option", "wrap");
        x.End();
        x.End();
        x.End();  // automatic-styles
        x.Start("office:body");
        x.Start("office:spreadsheet");
        return x.ok() || Failed(x, error);
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        XmlPart &x = content_;
        x.Start("table:table");
        x.Attr("table:name", namer_.Next(sheet, sink_));
        x.Start("table:table-column");
        if (sheet.usedColumns > 1) x.Attr("table:number-columns-repeated", sheet.usedColumns);
        x.End();
        if (sheet.usedRows == 0 || sheet.CellCount() == 0) {
            EmptyRows(x, 1);  // a table holds at least one row
        } else {
            // The rows in ranges, each range's XML made on a worker thread by a
            // writer of its own, then put into content.xml in row order.
            auto rows = [&](uint32_t rowBegin, uint32_t rowEnd, std::string &text) {
                return Rows(doc, sheet, rowBegin, rowEnd, text);
            };
            if (!PutRowRanges(x, sheet, kCellsPerRange, rows, error)) {
                package_.Discard();
                return false;
            }
        }
        x.End();  // table
        return x.ok() || Failed(x, error);
    }

    // The rows [rowBegin, rowEnd) as XML, appended to text; empty rows up to
    // rowEnd as repeated rows (the next range starts at rowEnd).
    static bool Rows(const Document &doc, const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd,
                     std::string &text)
    {
        XmlPart x;
        if (!x.OpenMemory()) return false;
        std::string scratch;
        uint32_t nextRow = rowBegin, nextColumn = 0;
        bool rowOpen = false;
        ForEachRow(
            sheet,
            [&](const CellView &cell) {
                if (!rowOpen || cell.row + 1 != nextRow) {
                    if (rowOpen) x.End();
                    if (cell.row > nextRow) EmptyRows(x, cell.row - nextRow);
                    x.Start("table:table-row");
                    rowOpen = true;
                    nextRow = cell.row + 1;
                    nextColumn = 0;
                }
                if (cell.column > nextColumn) {
                    x.Start("table:table-cell");
                    if (cell.column - nextColumn > 1)
                        x.Attr("table:number-columns-repeated", cell.column - nextColumn);
                    x.End();
                }
                Cell(x, scratch, doc, cell);
                nextColumn = cell.column + 1;
                return x.ok();
            },
            rowBegin, rowEnd);
        if (rowOpen) x.End();
        if (rowEnd > nextRow) EmptyRows(x, rowEnd - nextRow);
        return x.MoveTo(text);
    }

    bool End(const Document &doc, const Result &result, std::string *error) override
    {
        (void)doc;
        if (!opened_ || !result.delivered()) {
            package_.Discard();
            return true;
        }
        content_.End();  // spreadsheet
        content_.End();  // body
        if (!content_.ok()) return Failed(content_, error);
        XmlPart manifest;
        if (!manifest.Open(folder_)) return Failed(manifest, error);
        manifest.Start("manifest:manifest");
        manifest.Attr("xmlns:manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");
        manifest.Attr("manifest:version", "1.2");
        for (const char *part : {"/", "content.xml", "styles.xml", "meta.xml"}) {
            manifest.Start("manifest:file-entry");
            manifest.Attr("manifest:full-path", part);
            bool root = part[0] == '/';
            if (root) manifest.Attr("manifest:version", "1.2");
            manifest.Attr("manifest:media-type", root ? kMimeType : "text/xml");
            manifest.End();
        }
        if (!package_.AddPart("META-INF/manifest.xml", manifest, error)) return false;
        if (!package_.AddPart("content.xml", content_, error)) return false;
        return package_.Close(error);
    }

private:
    bool Failed(XmlPart &x, std::string *error)
    {
        *error = x.Error();
        package_.Discard();
        return false;
    }

    static void EmptyRows(XmlPart &x, uint32_t count)
    {
        x.Start("table:table-row");
        if (count > 1) x.Attr("table:number-rows-repeated", count);
        x.Start("table:table-cell");
        x.End();
        x.End();
    }

    static void Cell(XmlPart &x, std::string &number, const Document &doc, const CellView &cell)
    {
        // A case for every kind, no default: a new kind is a compile error.
        bool stamp = false;
        switch (cell.kind) {
        case Kind::Text:
            x.Start("table:table-cell");
            TextCell(x, cell.text);
            x.End();
            return;
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime: stamp = true; break;
        case Kind::Number: break;
        }
        if (!std::isfinite(cell.number)) {
            NotFinite(x, cell.number);
            return;
        }
        if (stamp) {
            std::string value;
            const bool time = cell.kind == Kind::Time;
            if (time ? TimeValue(cell.number, &value) : DateValue(doc, cell, &value)) {
                x.Start("table:table-cell");
                x.Attr("table:style-name", CellStyle(cell.kind));
                x.Attr("office:value-type", time ? "time" : "date");
                x.Attr(time ? "office:time-value" : "office:date-value", value);
                Shown(x, doc, cell);
                x.End();
                return;
            }
        }
        // A number, or a date/time value that no date or duration gives back
        // exactly: the number itself (a date or time with its display style).
        // The cell is markup of fixed names around the number's digits, none
        // of which needs escaping, and is written as it is, in one call: the
        // bulk of a sheet's cells.
        number.assign("<table:table-cell ");
        if (stamp) {
            number += "table:style-name=\"";
            number += CellStyle(cell.kind);
            number += "\" ";
        }
        number += "office:value-type=\"float\" office:value=\"";
        const size_t digits = number.size();
        AppendShortest(number, cell.number);
        const size_t end = number.size();
        if (cell.kind != Kind::Number) {
            number += "\">";
            x.Raw(number);
            Shown(x, doc, cell);
            x.Raw("</table:table-cell>");
            return;
        }
        number += "\"><text:p>";
        number.append(number, digits, end - digits);  // the text shown: the same digits
        number += "</text:p></table:table-cell>";
        x.Raw(number);
    }

    // The text a date or time cell shows, as its paragraph: the document's
    // layout of it, else ISO 8601, else the number. Readers that take a cell
    // without a paragraph for an empty one (pandas) see every value, and one
    // that reads a time from its text (pandas again) reads the time shown.
    static void Shown(XmlPart &x, const Document &doc, const CellView &cell)
    {
        std::string shown = Display(doc, cell);
        if (shown.empty()) shown = Iso(doc, cell);
        if (shown.empty()) AppendShortest(shown, cell.number);
        x.Start("text:p");
        Line(x, shown);
        x.End();
    }

    // ODF has no value for NaN or an infinity (LibreOffice reads "NaN" and
    // "INF" as 0): the text a spreadsheet shows for such a result, with a
    // note that names the value.
    static void NotFinite(XmlPart &x, double v)
    {
        x.Start("table:table-cell");
        x.Attr("office:value-type", "string");
        x.Start("office:annotation");
        x.Element("text:p", std::isnan(v) ? "The document's value: NaN (not a number)"
                            : v < 0       ? "The document's value: -infinity"
                                          : "The document's value: +infinity");
        x.End();
        x.Element("text:p", "#NUM!");
        x.End();
    }

    // The value as whole seconds when that is exact: both ways a reader may
    // turn them back into days (all seconds / 86400, or whole days plus the
    // day's seconds / 86400) give the value's own bits.
    static bool WholeSeconds(double v, int64_t *seconds)
    {
        if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
        const int64_t n = std::llround(v * 86400.0);
        const int64_t days = n >= 0 ? n / 86400 : -((86399 - n) / 86400);
        const double all = static_cast<double>(n) / 86400.0;
        const double split = static_cast<double>(days) + static_cast<double>(n - days * 86400) / 86400.0;
        if (!SameBits(all, v) || !SameBits(split, v)) return false;
        *seconds = n;
        return true;
    }

    static bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    // A time as a duration: its days kept (1.75 is PT42H00M00S).
    static bool TimeValue(double v, std::string *out)
    {
        int64_t n = 0;
        if (!WholeSeconds(v, &n) || n < 0) return false;
        char buf[48];
        std::snprintf(buf, sizeof buf, "PT%02lldH%02dM%02dS", static_cast<long long>(n / 3600),
                      static_cast<int>(n / 60 % 60), static_cast<int>(n % 60));
        *out = buf;
        return true;
    }

    // A date, with its time whenever it has one (a date cell's value may hold
    // a time of day too), for a day of the years 1 to 9999.
    static bool DateValue(const Document &doc, const CellView &cell, std::string *out)
    {
        int64_t n = 0;
        DateTime t;
        if (!WholeSeconds(cell.number, &n) || !ToDateTime(doc, cell.number, &t) || t.year < 1 ||
            t.year > 9999)
            return false;
        const int64_t daySeconds = n - static_cast<int64_t>(std::floor(cell.number)) * 86400;
        if (daySeconds != t.hour * 3600 + t.minute * 60 + t.second) return false;
        char buf[32];
        if (cell.kind == Kind::Date && daySeconds == 0)
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
        else
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                          t.hour, t.minute, t.second);
        *out = buf;
        return true;
    }

    // A text as paragraphs: a line each (a line feed ends one; a carriage
    // return stays a character, which libxml2 writes as &#13;); tabs as
    // text:tab, a space that XML whitespace rules would drop (at a line's
    // start or end, or after another space) as text:s.
    static void TextCell(XmlPart &x, std::string_view text)
    {
        bool lines = text.find('\n') != std::string_view::npos;
        if (lines) x.Attr("table:style-name", CellStyle(Kind::Text));
        x.Attr("office:value-type", "string");
        size_t at = 0;
        // Each line ends at a break or the text's end; the next starts past it.
        while (true) {
            size_t end = text.find('\n', at);
            std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            x.Start("text:p");
            Line(x, line);
            x.End();
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
    }

    static void Line(XmlPart &x, std::string_view line)
    {
        size_t run = 0;  // start of the plain run not yet written
        size_t i = 0;
        while (i < line.size()) {
            char c = line[i];
            if (c == '\t') {
                x.Text(line.substr(run, i - run));
                x.Start("text:tab");
                x.End();
                run = ++i;
                continue;
            }
            if (c != ' ') {
                i++;
                continue;
            }
            size_t spaces = 1;
            while (i + spaces < line.size() && line[i + spaces] == ' ') spaces++;
            bool edge = i == 0 || i + spaces == line.size() || line[i - 1] == '\t' ||
                        line[i + spaces] == '\t';
            if (spaces == 1 && !edge) {
                i++;
                continue;
            }
            // One plain space may stay (between words); the others are text:s.
            size_t plain = edge ? 0 : 1;
            x.Text(line.substr(run, i - run + plain));
            x.Start("text:s");
            if (spaces - plain > 1) x.Attr("text:c", static_cast<uint64_t>(spaces - plain));
            x.End();
            i += spaces;
            run = i;
        }
        x.Text(line.substr(run));
    }

    bool WriteMeta(const Document &doc, std::string *error)
    {
        WorkbookMeta meta = MetaOf(doc, false);
        XmlPart x;
        if (!x.Open(folder_)) return Failed(x, error);
        x.Start("office:document-meta");
        Namespaces(x);
        x.Start("office:meta");
        x.Element("meta:generator", std::string("sdcfilter/") + Version());
        auto field = [&](const char *name, const std::string &value) {
            if (!value.empty()) x.Element(name, value);
        };
        field("dc:title", meta.title);
        field("dc:description", meta.description);
        field("dc:subject", meta.subject);
        field("meta:keyword", meta.keywords);
        field("meta:initial-creator", meta.creator);
        field("dc:creator", meta.changedBy);
        field("meta:creation-date", meta.created);
        field("dc:date", meta.changed);
        field("meta:print-date", meta.printed);
        if (meta.revision) field("meta:editing-cycles", std::to_string(*meta.revision));
        if (meta.editingSeconds) {
            char buf[48];
            uint32_t s = *meta.editingSeconds;
            std::snprintf(buf, sizeof buf, "PT%uH%02uM%02uS", s / 3600, s / 60 % 60, s % 60);
            field("meta:editing-duration", buf);
        }
        for (const auto &[name, value] : meta.custom) {
            x.Start("meta:user-defined");
            x.Attr("meta:name", name);
            x.Attr("meta:value-type", "string");
            x.Text(value);
            x.End();
        }
        return package_.AddPart("meta.xml", x, error);
    }

    bool WriteStyles(std::string *error)
    {
        XmlPart x;
        if (!x.Open(folder_)) return Failed(x, error);
        x.Start("office:document-styles");
        Namespaces(x);
        x.Start("office:styles");
        return package_.AddPart("styles.xml", x, error);
    }

    Sink &sink_;
    std::string folder_;
    ZipPackage package_;
    SheetNamer namer_{SheetNamer::Target::Ods};
    XmlPart content_;
    bool opened_ = false;  // Head opened the package
};

}  // namespace

std::unique_ptr<Writer> MakeOdsWriter(const WriterOptions &options, Sink &sink)
{
    (void)options;
    return std::make_unique<OdsWriter>(sink);
}

}  // namespace sdchost
