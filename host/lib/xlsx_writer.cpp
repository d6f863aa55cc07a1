// The Excel workbook writer (--format xlsx): an Office Open XML package
// written with the same zip and XML layer as ODS (package.h).
//
// libxlsxwriter is not used: Debian's build writes numbers with %.16G, so
// 0.1 + 0.2 reads back as 0.3 and the largest double as infinity, and it has
// no way to hand it the number's text. Here every number is written in its
// shortest exact form and reads back bit for bit.
//
//   [Content_Types].xml, _rels/.rels
//   docProps/core.xml, app.xml, custom.xml   the properties (WorkbookMeta)
//   xl/workbook.xml, xl/_rels/workbook.xml.rels, xl/styles.xml
//   xl/worksheets/sheetN.xml                 one per sheet, written as it ends
//
// Cells: numbers as <v>; dates and times as serial numbers (1900 date
// system) with a number format made from the document's display format;
// texts as inline strings (no shared-string table, which would have to hold
// every text until the end), cells of several lines wrapped. Only cells are
// written: rows without cells are left out; every row and cell carries its
// reference.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "package.h"
#include "store.h"
#include "workbook.h"
#include "writers.h"

namespace sdchost {

namespace {

const char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPackageRel[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// Cells per range of rows formatted on one thread (about 0.5 MB of XML).
constexpr uint64_t kCellsPerRange = 1 << 14;

// Excel's limits: rows and columns of a sheet.
constexpr uint32_t kMaxRows = 1048576;
constexpr uint32_t kMaxColumns = 16384;

// Cell formats of styles.xml, by position in cellXfs.
enum Style : int { kStyleNone = 0, kStyleDate = 1, kStyleTime = 2, kStyleDateTime = 3, kStyleWrap = 4 };

int StyleOf(Kind kind)
{
    return kind == Kind::Date ? kStyleDate : kind == Kind::Time ? kStyleTime : kStyleDateTime;
}

class XlsxWriter : public Writer {
public:
    explicit XlsxWriter(Sink &sink) : sink_(sink) {}

    bool Head(const Document &doc, std::string *error) override
    {
        (void)doc;
        std::string path;
        if (!sink_.Path(&path, error)) return false;
        folder_ = FolderOf(path);
        opened_ = package_.Open(path, error);
        return opened_;
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        std::string name = namer_.Next(sheet, sink_);
        names_.push_back(name);

        XmlPart x;
        if (!x.Open(folder_)) return Failed(x, error);
        x.Start("worksheet");
        x.Attr("xmlns", kMain);
        if (sheet.usedRows > 0 && sheet.usedColumns > 0 && sheet.usedRows <= kMaxRows &&
            sheet.usedColumns <= kMaxColumns) {
            std::string ref = "A1:";
            AppendColumnName(ref, sheet.usedColumns - 1);
            ref += std::to_string(sheet.usedRows);
            x.Start("dimension");
            x.Attr("ref", ref);
            x.End();
        }
        if (sheet.usedRows > kMaxRows || sheet.usedColumns > kMaxColumns) {
            *error = "sheet " + std::to_string(sheet.index) + " has cells beyond XLSX's " +
                     std::to_string(kMaxRows) + " rows or " + std::to_string(kMaxColumns) + " columns";
            package_.Discard();
            return false;
        }
        x.Start("sheetData");
        // The rows in ranges, each range's XML made on a worker thread by a
        // writer of its own, then put into the sheet's part in row order.
        auto rows = [&](uint32_t rowBegin, uint32_t rowEnd, std::string &text) {
            return Rows(doc, sheet, rowBegin, rowEnd, text);
        };
        if (!PutRowRanges(x, sheet, kCellsPerRange, rows, error)) {
            package_.Discard();
            return false;
        }
        std::string part = "xl/worksheets/sheet" + std::to_string(names_.size()) + ".xml";
        return package_.AddPart(part.c_str(), x, error);
    }

    bool End(const Document &doc, const Result &result, std::string *error) override
    {
        if (!opened_ || !result.delivered()) {
            package_.Discard();
            return true;
        }
        return WriteFrame(error) && WriteStyles(doc, error) && WriteProperties(doc, error) &&
               package_.Close(error);
    }

private:
    bool Failed(XmlPart &x, std::string *error)
    {
        *error = x.Error();
        package_.Discard();
        return false;
    }

    // What a range's cells share: its writer, the column a cell without
    // reference stands in, and buffers reused from cell to cell.
    struct Range {
        XmlPart x;
        std::string row;  // the current row's number, as references end in it
        std::string ref, markup;
    };

    // The rows [rowBegin, rowEnd) as XML, appended to text.
    static bool Rows(const Document &doc, const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd,
                     std::string &text)
    {
        Range r;
        XmlPart &x = r.x;
        if (!x.OpenMemory()) return false;
        bool rowOpen = false;
        uint32_t row = 0;
        ForEachRow(
            sheet,
            [&](const CellView &cell) {
                if (!rowOpen || cell.row != row) {
                    if (rowOpen) x.End();
                    x.Start("row");
                    r.row = std::to_string(static_cast<uint64_t>(cell.row) + 1);
                    x.Attr("r", r.row);
                    rowOpen = true;
                    row = cell.row;
                }
                Cell(r, doc, cell);
                return x.ok();
            },
            rowBegin, rowEnd);
        if (rowOpen) x.End();
        return x.MoveTo(text);
    }

    // Every cell carries its reference: SpreadsheetML makes it optional, but
    // readers in use (gnumeric) drop a cell without one.
    static void Reference(const Range &r, std::string &out, const CellView &cell)
    {
        out += " r=\"";
        AppendColumnName(out, cell.column);
        out += r.row;
        out += '"';
    }

    static void Cell(Range &r, const Document &doc, const CellView &cell)
    {
        XmlPart &x = r.x;
        // A case for every kind, no default: a new kind is a compile error.
        bool stamp = false;
        switch (cell.kind) {
        case Kind::Text:
            StartTextCell(r, cell);
            InlineText(x, cell.text);
            return;
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime: stamp = true; break;
        case Kind::Number: break;
        }
        if (!std::isfinite(cell.number)) {
            // Excel holds no infinity and no NaN: the error a spreadsheet gives
            // for such a result.
            StartTextCell(r, cell);
            x.Attr("t", "e");
            x.Element("v", "#NUM!");
            x.End();
            return;
        }
        double value = cell.number;
        int style = kStyleNone;
        // A date or time with no day or time of day (out of range): the number.
        if (stamp) {
            std::string iso = Iso(doc, cell);
            if (!iso.empty()) {
                std::optional<double> serial = ExcelSerial(doc, cell);
                if (!serial) {
                    // Before 1900: Excel has no serial for the day; the date as text.
                    StartTextCell(r, cell);
                    InlineText(x, iso);
                    return;
                }
                value = *serial;
                style = StyleOf(cell.kind);
            }
        }
        // A number cell is markup of fixed names around a reference and a
        // number's digits, none of which needs escaping: written as it is,
        // one call instead of five (the bulk of a sheet's cells).
        std::string &markup = r.markup;
        markup.assign("<c");
        Reference(r, markup, cell);
        if (style != kStyleNone) {
            markup += " s=\"";
            markup += static_cast<char>('0' + style);
            markup += '"';
        }
        markup += "><v>";
        // Negative zero with a decimal point: readers that take a number
        // without one for an integer (openpyxl) would lose its sign.
        if (value == 0 && std::signbit(value)) markup += "-0.0";
        else AppendShortest(markup, value);
        markup += "</v></c>";
        x.Raw(markup);
    }

    static void StartTextCell(Range &r, const CellView &cell)
    {
        r.x.Start("c");
        r.ref.clear();
        AppendColumnName(r.ref, cell.column);
        r.ref += r.row;
        r.x.Attr("r", r.ref);
    }

    // An inline string; closes the cell.
    static void InlineText(XmlPart &x, std::string_view text)
    {
        if (text.find('\n') != std::string_view::npos)
            x.Attr("s", static_cast<uint64_t>(kStyleWrap));
        x.Attr("t", "inlineStr");
        x.Start("is");
        x.Start("t");
        if (!text.empty() && (text.front() == ' ' || text.back() == ' ' ||
                              text.find_first_of("\t\r\n") != std::string_view::npos ||
                              text.find("  ") != std::string_view::npos))
            x.Attr("xml:space", "preserve");
        x.Text(text);
        x.End();
        x.End();
        x.End();
    }

    bool Part(const char *name, XmlPart &x, std::string *error)
    {
        return package_.AddPart(name, x, error);
    }

    bool Open(XmlPart &x, const char *root, const char *ns, std::string *error)
    {
        if (!x.Open(folder_)) return Failed(x, error);
        x.Start(root);
        x.Attr("xmlns", ns);
        return true;
    }

    void Relationship(XmlPart &x, const std::string &id, const std::string &type, const std::string &target)
    {
        x.Start("Relationship");
        x.Attr("Id", id);
        x.Attr("Type", type);
        x.Attr("Target", target);
        x.End();
    }

    bool WriteFrame(std::string *error)
    {
        const std::string docRel = std::string(kRel) + "/";
        {
            XmlPart x;
            if (!Open(x, "Types", "http://schemas.openxmlformats.org/package/2006/content-types", error))
                return false;
            auto def = [&](const char *ext, const char *type) {
                x.Start("Default");
                x.Attr("Extension", ext);
                x.Attr("ContentType", type);
                x.End();
            };
            auto over = [&](const std::string &part, const char *type) {
                x.Start("Override");
                x.Attr("PartName", part);
                x.Attr("ContentType", type);
                x.End();
            };
            def("rels", "application/vnd.openxmlformats-package.relationships+xml");
            def("xml", "application/xml");
            over("/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
            for (size_t i = 1; i <= names_.size(); i++)
                over("/xl/worksheets/sheet" + std::to_string(i) + ".xml",
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
            over("/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
            over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
            over("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
            over("/docProps/custom.xml", "application/vnd.openxmlformats-officedocument.custom-properties+xml");
            if (!Part("[Content_Types].xml", x, error)) return false;
        }
        {
            XmlPart x;
            if (!Open(x, "Relationships", kPackageRel, error)) return false;
            Relationship(x, "rId1", docRel + "officeDocument", "xl/workbook.xml");
            Relationship(x, "rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                         "docProps/core.xml");
            Relationship(x, "rId3", docRel + "extended-properties", "docProps/app.xml");
            Relationship(x, "rId4", docRel + "custom-properties", "docProps/custom.xml");
            if (!Part("_rels/.rels", x, error)) return false;
        }
        {
            XmlPart x;
            if (!Open(x, "workbook", kMain, error)) return false;
            x.Attr("xmlns:r", kRel);
            x.Start("sheets");
            for (size_t i = 0; i < names_.size(); i++) {
                x.Start("sheet");
                x.Attr("name", names_[i]);
                x.Attr("sheetId", static_cast<uint64_t>(i + 1));
                x.Attr("r:id", "rId" + std::to_string(i + 1));
                x.End();
            }
            x.End();
            if (!Part("xl/workbook.xml", x, error)) return false;
        }
        XmlPart x;
        if (!Open(x, "Relationships", kPackageRel, error)) return false;
        for (size_t i = 0; i < names_.size(); i++)
            Relationship(x, "rId" + std::to_string(i + 1), docRel + "worksheet",
                         "worksheets/sheet" + std::to_string(i + 1) + ".xml");
        Relationship(x, "rId" + std::to_string(names_.size() + 1), docRel + "styles", "styles.xml");
        return Part("xl/_rels/workbook.xml.rels", x, error);
    }

    bool WriteStyles(const Document &doc, std::string *error)
    {
        XmlPart x;
        if (!Open(x, "styleSheet", kMain, error)) return false;
        x.Start("numFmts");
        x.Attr("count", static_cast<uint64_t>(3));
        const Kind kinds[] = {Kind::Date, Kind::Time, Kind::DateTime};
        for (int i = 0; i < 3; i++) {
            x.Start("numFmt");
            x.Attr("numFmtId", static_cast<uint64_t>(164 + i));
            x.Attr("formatCode", ExcelFormatCode(LayoutOf(doc, kinds[i])));
            x.End();
        }
        x.End();
        x.Start("fonts");
        x.Attr("count", static_cast<uint64_t>(1));
        x.Start("font");
        x.Start("sz");
        x.Attr("val", "11");
        x.End();
        x.Start("name");
        x.Attr("val", "Calibri");
        x.End();
        x.End();
        x.End();
        x.Start("fills");
        x.Attr("count", static_cast<uint64_t>(2));
        for (const char *pattern : {"none", "gray125"}) {
            x.Start("fill");
            x.Start("patternFill");
            x.Attr("patternType", pattern);
            x.End();
            x.End();
        }
        x.End();
        x.Start("borders");
        x.Attr("count", static_cast<uint64_t>(1));
        x.Start("border");
        for (const char *side : {"left", "right", "top", "bottom", "diagonal"}) {
            x.Start(side);
            x.End();
        }
        x.End();
        x.End();
        auto xf = [&](uint64_t numFmt, bool xfId) {
            x.Start("xf");
            x.Attr("numFmtId", numFmt);
            x.Attr("fontId", "0");
            x.Attr("fillId", "0");
            x.Attr("borderId", "0");
            if (xfId) x.Attr("xfId", "0");
            if (numFmt) x.Attr("applyNumberFormat", "1");
        };
        x.Start("cellStyleXfs");
        x.Attr("count", static_cast<uint64_t>(1));
        xf(0, false);
        x.End();
        x.End();
        x.Start("cellXfs");
        x.Attr("count", static_cast<uint64_t>(5));
        for (uint64_t id : {uint64_t{0}, uint64_t{164}, uint64_t{165}, uint64_t{166}}) {
            xf(id, true);
            x.End();
        }
        xf(0, true);  // kStyleWrap
        x.Attr("applyAlignment", "1");
        x.Start("alignment");
        x.Attr("wrapText", "1");
        x.End();
        x.End();
        x.End();
        x.Start("cellStyles");
        x.Attr("count", static_cast<uint64_t>(1));
        x.Start("cellStyle");
        x.Attr("name", "Normal");
        x.Attr("xfId", "0");
        x.Attr("builtinId", "0");
        x.End();
        x.End();
        return Part("xl/styles.xml", x, error);
    }

    bool WriteProperties(const Document &doc, std::string *error)
    {
        WorkbookMeta meta = MetaOf(doc, true);
        {
            XmlPart x;
            if (!Open(x, "cp:coreProperties",
                      "http://schemas.openxmlformats.org/package/2006/metadata/core-properties", error))
                return false;
            x.Attr("xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties");
            x.Attr("xmlns:dc", "http://purl.org/dc/elements/1.1/");
            x.Attr("xmlns:dcterms", "http://purl.org/dc/terms/");
            x.Attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
            auto field = [&](const char *name, const std::string &value) {
                if (!value.empty()) x.Element(name, value);
            };
            auto date = [&](const char *name, const std::string &iso) {
                if (iso.empty()) return;
                x.Start(name);
                x.Attr("xsi:type", "dcterms:W3CDTF");
                x.Text(iso + "Z");
                x.End();
            };
            field("dc:title", meta.title);
            field("dc:subject", meta.subject);
            field("dc:creator", meta.creator);
            field("cp:keywords", meta.keywords);
            field("dc:description", meta.description);
            field("cp:lastModifiedBy", meta.changedBy);
            if (meta.revision) field("cp:revision", std::to_string(*meta.revision));
            if (!meta.printed.empty()) field("cp:lastPrinted", meta.printed + "Z");
            date("dcterms:created", meta.created);
            date("dcterms:modified", meta.changed);
            if (!Part("docProps/core.xml", x, error)) return false;
        }
        {
            XmlPart x;
            if (!Open(x, "Properties", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
                      error))
                return false;
            x.Element("Application", std::string("sdcfilter/") + Version());
            if (meta.editingSeconds) x.Element("TotalTime", std::to_string(*meta.editingSeconds / 60));
            if (!Part("docProps/app.xml", x, error)) return false;
        }
        XmlPart x;
        if (!Open(x, "Properties", "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties",
                  error))
            return false;
        x.Attr("xmlns:vt", "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes");
        uint64_t pid = 2;  // the first id Office gives a custom property
        for (const auto &[name, value] : meta.custom) {
            x.Start("property");
            x.Attr("fmtid", "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}");
            x.Attr("pid", pid++);
            x.Attr("name", name);
            x.Element("vt:lpwstr", value);
            x.End();
        }
        return Part("docProps/custom.xml", x, error);
    }

    Sink &sink_;
    std::string folder_;
    ZipPackage package_;
    bool opened_ = false;  // Head opened the package
    SheetNamer namer_{SheetNamer::Target::Xlsx};
    std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Writer> MakeXlsxWriter(const WriterOptions &options, Sink &sink)
{
    (void)options;
    return std::make_unique<XlsxWriter>(sink);
}

}  // namespace sdchost
