// The benchmark documents; see docgen.h.
#include "docgen.h"

#include <algorithm>
#include <stdexcept>

namespace sdcbench {

namespace {

using sdckit::AttrPool;
using sdckit::AttrRecord;
using sdckit::BodyWriter;
using sdckit::Formula;
using sdckit::Paragraph;
using sdckit::PoolEntry;
using sdckit::RichText;

constexpr uint32_t kMaxRows = 32000;
constexpr uint32_t kMaxColumns = 256;
constexpr uint16_t kAttrOther = 0x0FA0;  // an attribute whose entries carry no text for us

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

private:
    uint64_t state_;
};

const char *const kWords[] = {
    "North", "South", "East", "West", "total", "net", "gross", "Q1", "Q2", "Q3", "Q4",
    "units", "price", "cost", "margin", "EUR", "USD", "pending", "shipped", "open",
    "closed", "Ann", "Bo", "Carla", "Dev", "ok", "n/a", "see note", "draft", "final",
};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

std::string ShortText(Random &rng) { return kWords[rng.Below(kWordCount)]; }

// A sentence or several: 60 to 250 characters, now and then a line feed or a
// tab, as texts typed into a cell have them.
std::string LongText(Random &rng)
{
    const uint32_t target = 60 + rng.Below(191);
    std::string s;
    s.reserve(target + 16);
    while (s.size() < target) {
        if (!s.empty()) {
            uint32_t r = rng.Below(20);
            s.push_back(r == 0 ? '\n' : r == 1 ? '\t' : ' ');
        }
        s += kWords[rng.Below(kWordCount)];
    }
    s.resize(target);
    return s;
}

double Number(Random &rng)
{
    // Whole numbers, money amounts and measured values.
    switch (rng.Below(3)) {
    case 0: return static_cast<double>(rng.Below(100000));
    case 1: return static_cast<double>(rng.Below(10000000)) / 100.0;
    default: return static_cast<double>(rng.Next() >> 11) * 0x1.0p-53 * 1e6;
    }
}

sdckit::Bytes Tokens(Random &rng)
{
    sdckit::Bytes b(6 + rng.Below(15));
    for (uint8_t &x : b) x = static_cast<uint8_t>(rng.Next());
    return b;
}

Formula FormulaValue(Random &rng, uint16_t format)
{
    double v = format == 0 ? Number(rng)
                           : 36000.0 + rng.Below(9000) + (format == sdckit::kFormulaDate
                                                              ? 0.0
                                                              : rng.Below(86400) / 86400.0);
    return Formula::Number(v, format).WithExtra(Tokens(rng));
}

// A formula cell of the formula-heavy document.
Formula AnyFormula(Random &rng)
{
    uint32_t r = rng.Below(100);
    if (r < 50) return FormulaValue(rng, r < 45 ? 0 : 9);  // 9: a format word with no meaning
    if (r < 60) return FormulaValue(rng, sdckit::kFormulaDate);
    if (r < 68) return FormulaValue(rng, sdckit::kFormulaTime);
    if (r < 75) return FormulaValue(rng, sdckit::kFormulaDateTime);
    if (r < 95) return Formula::String(ShortText(rng)).WithExtra(Tokens(rng));
    return Formula::NoResult().WithExtra(Tokens(rng));
}

// The attribute pool of "SfxStyleSheets": a run of attribute records before
// the text attribute's, so that a search walks a few records, and enough text
// entries for the longest run of text lookups the documents make (six in a
// row, see RichAttribute), as a real pool has an entry for each.
AttrPool StylePool()
{
    AttrPool pool;
    pool.m = 4;
    for (uint16_t id = 0x0F9A; id < 0x0FB6; id += 2) {
        std::vector<PoolEntry> entries = {PoolEntry{"a"}, PoolEntry{"b"}};
        pool.records.push_back(AttrRecord(id, entries));
    }
    std::vector<PoolEntry> texts;
    for (int i = 0; i < 8; i++) texts.push_back(PoolEntry{"pool text " + std::to_string(i)});
    pool.records.push_back(AttrRecord(sdckit::kAttrText, texts));
    return pool;
}

// A cell's own pool, with a record for the text attribute after two others.
AttrPool OwnPool()
{
    AttrPool pool;
    pool.m = 1;
    pool.records = {AttrRecord(0x0F9A, {PoolEntry{"x"}}), AttrRecord(0x0FA4, {PoolEntry{"y"}}),
                    AttrRecord(sdckit::kAttrText, {PoolEntry{"z"}})};
    return pool;
}

// The last paragraph's attribute follows a cycle of eight rich-text cells:
// none, four text lookups in a row (successive pool entries), none, another
// attribute (the next text lookup then searches again), one more text lookup.
// A cell with its own pool (one in 56, at position 0 of the cycle, which
// names nothing otherwise) looks up the text attribute too, so a run of text
// lookups is at most six long: 7, 0, then 1 to 4.
uint16_t RichAttribute(uint64_t i)
{
    switch (i % 8) {
    case 1: case 2: case 3: case 4: case 7: return sdckit::kAttrText;
    case 6: return kAttrOther;
    default: return 0;
    }
}

RichText AnyRichText(Random &rng, uint64_t i)
{
    if (i % 56 == 48) return RichText::OwnPool(OwnPool());  // at 0 of the cycle
    std::vector<Paragraph> paragraphs;
    uint32_t n = 1 + rng.Below(3);
    for (uint32_t p = 0; p < n; p++) {
        uint16_t attr = p + 1 == n ? RichAttribute(i) : 0;
        paragraphs.push_back(Paragraph(ShortText(rng), attr, static_cast<uint16_t>(rng.Below(4))));
    }
    return RichText::Paragraphs(paragraphs);
}

// One cell of the workbook; false for an empty position.
bool MixCell(BodyWriter &b, Random &rng, uint16_t row, uint64_t *richSerial)
{
    uint32_t r = rng.Below(100);
    if (r < 4) return false;
    if (r < 55) b.ValueCell(row, Number(rng));
    else if (r < 72) b.TextCell(row, ShortText(rng));
    else if (r < 76) b.TextCell(row, LongText(rng));
    else if (r < 80) b.FormulaCell(row, FormulaValue(rng, 0));
    else if (r < 84) b.FormulaCell(row, FormulaValue(rng, sdckit::kFormulaDate));
    else if (r < 87) b.FormulaCell(row, Formula::String(ShortText(rng)).WithExtra(Tokens(rng)));
    else if (r < 90) b.RichTextCell(row, AnyRichText(rng, (*richSerial)++));
    else if (r < 91) b.NoteCell(row);
    else b.ValueCell(row, Number(rng));
    return true;
}

void KindCell(Kind kind, BodyWriter &b, Random &rng, uint16_t row, uint64_t i)
{
    switch (kind) {
    case Kind::Value: b.ValueCell(row, Number(rng)); break;
    case Kind::Text:
        b.TextCell(row, rng.Below(5) == 0 ? LongText(rng) : ShortText(rng));
        break;
    case Kind::Formula: b.FormulaCell(row, AnyFormula(rng)); break;
    case Kind::Rich: b.RichTextCell(row, AnyRichText(rng, i)); break;
    case Kind::Table:
        if (rng.Below(2) == 0) b.TextCell(row, ShortText(rng));
        else b.ValueCell(row, Number(rng));
        break;
    case Kind::Mix: break;  // written by MixCell
    }
}

// The table's shape: 20,000 rows a column (fewer for a small table), at most
// 60 columns before rows grow to the format's 32,000.
Shape TableShape(uint64_t cells)
{
    uint64_t rows = std::min<uint64_t>(20000, std::max<uint64_t>(1, cells));
    if (cells > rows * 60) rows = std::min<uint64_t>(kMaxRows, (cells + 59) / 60);
    const uint64_t columns = (cells + rows - 1) / rows;
    if (columns > kMaxColumns) throw std::length_error("more cells than 256 x 32000");
    return Shape{static_cast<uint32_t>(rows), static_cast<uint32_t>(columns)};
}

// One sheet of `cells` cell entries, column by column. Returns the cell
// entries written. *serial counts the rich-text cells of the document (in
// the rich kind every cell is one), whose attributes follow a fixed cycle.
uint64_t WriteSheet(BodyWriter &b, Kind kind, Random &rng, uint64_t cells, const char *name,
                    uint64_t *serial)
{
    const Shape shape = kind == Kind::Table ? TableShape(cells) : ShapeFor(cells);
    uint64_t written = 0;
    b.BeginSheet().BeginColumns();
    for (uint32_t column = 0; column < shape.columns && written < cells; column++) {
        b.Column(static_cast<uint8_t>(column));
        for (uint32_t row = 0; row < shape.rows && written < cells; row++) {
            const uint16_t r = static_cast<uint16_t>(row);
            if (kind == Kind::Mix) {
                if (MixCell(b, rng, r, serial)) written++;
            } else {
                KindCell(kind, b, rng, r, kind == Kind::Rich ? (*serial)++ : 0);
                written++;
            }
        }
    }
    b.EndColumns().Options(name);
    return written;
}

sdckit::DocInfo Info()
{
    sdckit::DocInfo info;
    info.created = {"Ann Example", sdckit::DateValue(2023, 3, 14), sdckit::TimeValue(9, 30, 0)};
    info.changed = {"Bo Example", sdckit::DateValue(2023, 3, 16), sdckit::TimeValue(17, 5, 12)};
    info.title = "Benchmark workbook";
    info.keywords = "benchmark, synthetic";
    info.user[0] = {"Source", "generator"};
    info.time = sdckit::TimeValue(1, 15, 30);
    info.number = 7;
    return info;
}

sdckit::VersionList Versions()
{
    sdckit::VersionList v;
    v.entries = {{"1", "first draft", {"Ann", sdckit::DateValue(2023, 3, 14)}},
                 {"2", "figures in", {"Bo", sdckit::DateValue(2023, 3, 16)}}};
    return v;
}

}  // namespace

const char *KindName(Kind kind)
{
    switch (kind) {
    case Kind::Value: return "value";
    case Kind::Text: return "text";
    case Kind::Formula: return "formula";
    case Kind::Rich: return "rich";
    case Kind::Mix: return "mix";
    case Kind::Table: return "table";
    }
    return "?";
}

bool KindFromName(const std::string &name, Kind *kind)
{
    std::vector<Kind> kinds = AllKinds();
    kinds.push_back(Kind::Table);
    for (Kind k : kinds) {
        if (name == KindName(k)) {
            *kind = k;
            return true;
        }
    }
    return false;
}

std::vector<Kind> AllKinds() { return {Kind::Value, Kind::Text, Kind::Formula, Kind::Rich, Kind::Mix}; }

std::vector<uint64_t> StandardSizes() { return {1000, 10000, 100000, 1000000, 8000000}; }

Shape ShapeFor(uint64_t cells)
{
    uint32_t rows = cells <= 1000 ? 100 : cells <= 10000 ? 400 : cells <= 100000 ? 2000
                  : cells <= 1000000 ? 10000 : kMaxRows;
    uint64_t columns = (cells + rows - 1) / rows;
    if (columns == 0) columns = 1;
    if (columns > kMaxColumns) throw std::length_error("more cells than 256 x 32000");
    return Shape{rows, static_cast<uint32_t>(columns)};
}

Generated Generate(Kind kind, uint64_t cells)
{
    if (cells == 0 || cells > uint64_t{kMaxRows} * kMaxColumns)
        throw std::length_error("cells: 1 to 256 x 32000");
    Random rng(0x5DC0000 + static_cast<uint64_t>(kind) * 7919 + cells);
    Generated g;
    uint64_t serial = 0;
    BodyWriter b(static_cast<size_t>(cells * 16 + 4096));
    b.BeginDocument();
    if (kind == Kind::Mix) {
        // The workbook: most cells on the first sheet, a sheet without data,
        // the rest on a summary sheet.
        uint64_t first = std::max<uint64_t>(1, cells * 85 / 100);
        g.cells += WriteSheet(b, kind, rng, first, "Data", &serial);
        b.BeginSheet().Options("Notes");
        if (cells > first) g.cells += WriteSheet(b, kind, rng, cells - first, "Summary", &serial);
        g.sheets = cells > first ? 2 : 1;
    } else {
        g.cells = WriteSheet(b, kind, rng, cells, "Sheet1", &serial);
        g.sheets = 1;
    }

    // The streams are moved into place: a copy of an eight-million-cell body
    // would double the generator's memory for nothing.
    g.streams[sdckit::kBodyStream] = b.Finish();
    g.streams[sdckit::kStyleStream] = sdckit::StyleStream(StylePool());
    g.streams[sdckit::kInfoStream] = Info().Build();
    g.streams[sdckit::kVersionStream] = Versions().Build();
    g.bodyBytes = g.streams[sdckit::kBodyStream].size();
    for (const auto &s : g.streams) g.bytes += s.second.size();
    return g;
}

}  // namespace sdcbench
