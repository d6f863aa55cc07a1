// The sheet pre-scan: the row and column counts of a sheet, its name and the
// second section kind, the reader put back at the sheet's start, and walks
// that end on damaged and truncated streams.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "fixture.h"
#include "nav_helpers.h"
#include "navigation.h"

namespace {

using namespace sdckit;
using navtest::Host;
using navtest::Trace;

// PrescanSheet over a body stream from `start`, with tableEnd as the index
// would have left it (the whole stream unless given).
struct Prescanned {
    Host host;
    navtest::Reader body;
    uint32_t start;
    std::string trace;

    // refuse: the allocation of the pre-scan to refuse (0: none).
    explicit Prescanned(Bytes bytes, uint32_t at = 0, uint32_t tableEnd = 0, uint64_t refuse = 0)
        : body(std::move(bytes)), start(at)
    {
        host.Doc().tableEnd = tableEnd;
        BufSeek(body.r, start);
        SdcHeapFailAt(refuse);
        PrescanSheet(body.r, host.proc);
        SdcHeapFailAt(0);
        trace = host.Take();
        EXPECT_EQ(BufTell(body.r), start) << "the reader is not back at the sheet's start";
    }
    uint16_t Rows() { return host.Doc().rowCount; }
    uint16_t Cols() { return host.Doc().colCount; }
};

// ---- row and column counts ---------------------------------------------------------------

struct CountCase {
    const char *name;
    std::function<void(BodyWriter &)> columns;  // written inside BeginColumns()
    uint16_t rows;
    uint16_t cols;
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

const CountCase kCounts[] = {
    {"NotesAreNoRows",
     [](BodyWriter &b) {
         b.Column(3);
         for (uint16_t r = 0; r <= 40; r++) b.NoteCell(r);
     },
     1, 4},
    {"HighestRowAndColumnPlusOne",
     [](BodyWriter &b) { b.Column(0).ValueCell(0, 1).ValueCell(9, 2).Column(5).TextCell(2, "x"); }, 10, 6},
    {"EmptyColumnBlock", [](BodyWriter &) {}, 1, 1},
    {"ColumnWithAnEmptyCellList", [](BodyWriter &b) { b.Column(0); }, 1, 1},
    {"NoteBetweenCellsKeepsTheListInStep",
     [](BodyWriter &b) { b.Column(1).ValueCell(2, 1).NoteCell(90).ValueCell(4, 2); }, 5, 2},
    // An entry that is only another sub-record has no cell list and does not
    // count as a column, however high its number.
    {"EntryWithoutCellListIsNoColumn",
     [](BodyWriter &b) { b.Column(1).ValueCell(3, 1).Column(9).NoCellList().Record(0x4321, {}); }, 4, 2},
    // ... and its size is still taken from the column size table, so that the
    // next entry finds its own: here one that ends with a further sub-record.
    {"EntryWithoutCellListStillTakesItsSize",
     [](BodyWriter &b) {
         b.Column(0).NoCellList().Record(0x4321, {1, 2});
         b.Column(3).ValueCell(5, 1).EndCells().Record(0x4322, Bytes(12, 0x22));
     },
     6, 4},
    // The largest count: row 65535 is no cell's (see PrescanProgress below),
    // and a note there takes no row.
    {"Row65534GivesTheLargestCount",
     [](BodyWriter &b) { b.Column(1).ValueCell(3, 1).NoteCell(65535).ValueCell(65534, 1); }, 65535, 2},
    {"Column255", [](BodyWriter &b) { b.Column(0).ValueCell(0, 1).Column(255).ValueCell(1, 2); }, 2, 256},
    // Every cell type's data is skipped by its own width; a mistake in any of
    // them would put the last cell's row out of reach.
    {"EveryCellTypeIsSkippedByItsWidth",
     [](BodyWriter &b) {
         b.SetFiller(0xA5);
         b.Column(2)
             .ValueCell(0, 1.5)
             .TextCell(1, "abc")
             .TextCell(2, "defgh", kCellTextAlt)
             .FormulaCell(3, Formula::Number(4.0).WithExtra(Bytes(9, 0xEE)))
             .NoteCell(200)
             .RichTextCell(4, RichText::Paragraphs({{"para", 0}, {"two", kAttrText}}))
             .RawCell(5, 0, {})
             .RawCell(6, 7, {})
             .ValueCell(30, 2.5);
     },
     31, 3},
    // Each formula takes the next size of its own cell list's table.
    {"FormulasTakeTheirSizesInOrder",
     [](BodyWriter &b) {
         b.Column(0)
             .FormulaCell(0, Formula::Number(1.0))
             .FormulaCell(1, Formula::String(std::string(40, 's')))
             .FormulaCell(2, Formula::NoResult().WithExtra(Bytes(3, 0)))
             .ValueCell(12, 1)
             .Column(1)
             .FormulaCell(20, Formula::String("t"));
     },
     21, 2},
};

class PrescanCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(PrescanCounts, RowsAndColumns)
{
    const CountCase &c = GetParam();
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    c.columns(b);
    b.EndColumns().Options("S");
    Prescanned p(b.Finish());
    EXPECT_EQ(p.Rows(), c.rows);
    EXPECT_EQ(p.Cols(), c.cols);
    EXPECT_EQ(p.trace, Trace().Name("S").Str());
}

INSTANTIATE_TEST_SUITE_P(Cases, PrescanCounts, ::testing::ValuesIn(kCounts),
                         [](const ::testing::TestParamInfo<CountCase> &i) { return std::string(i.param.name); });

TEST(Prescan, SheetWithoutColumnBlockCountsOneByOne)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().Record(0x4299, Bytes(30, 0)).Options("S");
    Prescanned p(b.Finish());
    EXPECT_EQ(p.Rows(), 1);
    EXPECT_EQ(p.Cols(), 1);
}

// The walk reads one sheet: it stops at the options record, and the next
// sheet's cells and name stay unread. A later sheet is measured from its own
// start, bounded by the document record's end that the index found.
TEST(Prescan, MeasuresOneSheetFromWhereverItStarts)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(1).ValueCell(5, 1).EndColumns().Options("first");
    const uint32_t second = b.Pos();
    b.BeginSheet().BeginColumns().Column(7).ValueCell(70, 1).EndColumns().Options("second");
    const Bytes body = b.Finish();

    Prescanned first(body);
    EXPECT_EQ(first.Rows(), 6);
    EXPECT_EQ(first.Cols(), 2);
    EXPECT_EQ(first.trace, Trace().Name("first").Str());

    Prescanned later(body, second, static_cast<uint32_t>(body.size()));
    EXPECT_EQ(later.Rows(), 71);
    EXPECT_EQ(later.Cols(), 8);
    EXPECT_EQ(later.trace, Trace().Name("second").Str());
}

// A last sheet without an options record ends where the document record
// ends; what follows the document record is not read.
TEST(Prescan, EndsAtTheDocumentRecordsEnd)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(3, 1).EndColumns().EndDocument();
    b.BeginSheet().BeginColumns().Column(4).ValueCell(99, 1).EndColumns().Options("outside");
    Prescanned p(b.Finish());
    EXPECT_EQ(p.Rows(), 4);
    EXPECT_EQ(p.Cols(), 1);
    EXPECT_EQ(p.trace, "");
}

// ---- the name and the flag byte ----------------------------------------------------------

struct NameCase {
    const char *name;
    SheetOptions options;
    std::string trace;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

SheetOptions WithM(SheetOptions o, Bytes m, uint8_t flag)
{
    o.mBytes = std::move(m);
    o.flag = flag;
    o.tail = {0, 0, 0};
    return o;
}

const NameCase kNames[] = {
    {"Plain", SheetOptions("Sheet1"), Trace().Name("Sheet1")},
    {"EmptyName", SheetOptions(""), Trace().Name("")},
    {"ZeroByteEndsTheNameForTheHost", SheetOptions(std::string("ab\0cd", 5)), Trace().Name("ab")},
    {"BytesAsStored", SheetOptions(std::string("\x80\xFFq\"\\", 5)), Trace().Name("\\x80\\xffq\\\"\\\\")},
    {"FlagZeroAsksForASecondSectionKind", SheetOptions("S").WithFlag(0), Trace().Name("S").SecondKind()},
    {"FlagTwo", SheetOptions("S").WithFlag(2), Trace().Name("S")},
    {"FlagFF", SheetOptions("S").WithFlag(0xFF), Trace().Name("S")},
    // The flag lies behind the m bytes: zeros among them are not the flag,
    // and a zero flag behind non-zero ones is.
    {"FlagBehindZeroMBytes", WithM(SheetOptions("S"), Bytes(5, 0), 1), Trace().Name("S")},
    {"ZeroFlagBehindMBytes", WithM(SheetOptions("S"), Bytes(5, 1), 0), Trace().Name("S").SecondKind()},
};

class PrescanName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PrescanName, NameAndSectionKind)
{
    const NameCase &c = GetParam();
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(0, 1).EndColumns().Options(c.options);
    b.BeginSheet().Options("next");
    Prescanned p(b.Finish());
    EXPECT_EQ(p.trace, c.trace);
    EXPECT_EQ(p.Rows(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrescanName, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.name); });

// The name buffer lives only for the host's call, and a refused buffer
// costs the name but nothing else.
TEST(Prescan, NameBufferIsReleasedAndItsRefusalOnlyLosesTheName)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(2).ValueCell(8, 1).EndColumns();
    b.Options(SheetOptions("Sheet").WithFlag(0));
    const Bytes body = b.Finish();
    const int64_t before = navtest::LiveBlocks();
    {
        Prescanned p(body);
        EXPECT_EQ(p.trace, Trace().Name("Sheet").SecondKind().Str());
    }
    EXPECT_EQ(navtest::LiveBlocks(), before);

    Prescanned p(body, 0, 0, 1);
    EXPECT_EQ(p.trace, "");
    EXPECT_EQ(p.Rows(), 9);
    EXPECT_EQ(p.Cols(), 3);
}

// ---- walks that must end ---------------------------------------------------------------------

// A length that would send a walk back onto the record it has just read, or
// a column entry whose end lies at or before its own column byte, ends the
// walk with the counts found so far. Each of these loops forever otherwise.
TEST(PrescanProgress, TopLevelLengthLeadingBackToItsTag)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(1).ValueCell(6, 1).EndColumns();
    b.Out().Header(0x4299, 0xFFFFFFFAu);
    b.Options("never reached");
    Prescanned p(b.Finish());
    EXPECT_EQ(p.Rows(), 7);
    EXPECT_EQ(p.Cols(), 2);
    EXPECT_EQ(p.trace, "");
}

// A column block whose end wraps to before its payload holds no entries; the
// walk goes on from its payload (it has moved past the tag) and meets the
// options record there.
TEST(PrescanProgress, ColumnBlockLengthThatWrapsHoldsNoEntries)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().Out().Header(kTagColumnBlock, 0xFFFFFFFAu);
    b.Options("S");
    Prescanned p(b.Finish());
    EXPECT_EQ(p.Rows(), 1);
    EXPECT_EQ(p.Cols(), 1);
    EXPECT_EQ(p.trace, Trace().Name("S").Str());
}

TEST(PrescanProgress, SubRecordAfterTheCellListLeadingBack)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(3, 1).EndCells();
    b.Begin(0x4321).Length(0xFFFFFFFAu).End();
    b.Column(4).ValueCell(40, 1).EndColumns().Options("S");
    Prescanned p(b.Finish());
    EXPECT_EQ(p.Rows(), 4);
    EXPECT_EQ(p.Cols(), 1);
    EXPECT_EQ(p.trace, "");
}

TEST(PrescanProgress, SubRecordBeforeTheCellListLeadingBack)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(3, 1);
    b.Column(4).Begin(0x4321).Length(0xFFFFFFF0u).End().ValueCell(40, 1).EndColumns().Options("S");
    Prescanned p(b.Finish());
    EXPECT_EQ(p.Rows(), 4);
    EXPECT_EQ(p.Cols(), 1);
    EXPECT_EQ(p.trace, "");
}

TEST(PrescanProgress, EntryEndAtOrBeforeItsColumnByte)
{
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF0u}) {
        SCOPED_TRACE("entry size " + std::to_string(size));
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(3, 1);
        b.Column(4).ValueCell(40, 1).EntrySize(size).Column(6).ValueCell(60, 1).EndColumns().Options("S");
        Prescanned p(b.Finish());
        EXPECT_EQ(p.Rows(), 4);
        EXPECT_EQ(p.Cols(), 1);
        EXPECT_EQ(p.trace, "");
    }
}

// Row 65535 is no cell's: the cell walker's 16-bit row counter would wrap
// past it. A cell there (a note aside) ends the scan as the end of data does,
// with the counts of the cells before it, the fast path over a buffered run
// of cells and the cell-by-cell path alike.
TEST(PrescanProgress, CellInRow65535EndsTheScan)
{
    for (bool inRun : {true, false}) {
        SCOPED_TRACE(inRun ? "inside a run of plain cells" : "after a formula");
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(3, 1);
        b.Column(2).ValueCell(7, 1);
        if (!inRun) b.FormulaCell(8, Formula::Number(1));
        b.TextCell(65535, "x").ValueCell(90, 1).Column(4).ValueCell(100, 1).EndColumns().Options("S");
        Prescanned p(b.Finish());
        EXPECT_EQ(p.Rows(), inRun ? 8 : 9);
        EXPECT_EQ(p.Cols(), 1);
        EXPECT_EQ(p.trace, "");
    }
}

// ---- the end of data inside a sheet -----------------------------------------------------------

struct CutSheet {
    Bytes body;
    uint32_t row50;      // the row word of the cell in row 50
    uint32_t sizes;      // the first u32 of the column size table
    uint32_t nameStart;  // the first byte of the name
};

CutSheet BuildCutSheet()
{
    CutSheet s;
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(2).ValueCell(0, 1);
    s.row50 = b.Pos();
    b.ValueCell(50, 2).Column(5).ValueCell(7, 3).EndColumns();
    s.sizes = b.Pos() - 8;  // two entries
    s.nameStart = b.Pos() + 6 + 2;
    b.Options("Name");
    s.body = b.Finish();
    return s;
}

Bytes Cut(const Bytes &bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

// The column sizes stand behind the column block, so a cut inside the block
// leaves the entries without their sizes: they are read by their own lengths,
// as the cell walker reads them, and every row and column whose cell head was
// read is counted (a cut inside the size table: the entries from the first
// whose size is missing on). A name cut short ends where the data
// ends. Every cut marks the document damaged; the whole sheet does not, nor
// does a cut that removes only the bytes after the flag byte, which the scan
// passes over without reading them.
TEST(PrescanTruncated, CountsWhatWasReadBeforeTheEnd)
{
    const CutSheet s = BuildCutSheet();
    const uint32_t whole = static_cast<uint32_t>(s.body.size());
    struct Case {
        const char *what;
        uint32_t length;
        uint16_t rows, cols;
        std::string trace;
        bool damaged;
    } cases[] = {
        {"before the type of the row-50 cell", s.row50 + 2, 1, 3, "", true},
        {"inside the data of the row-50 cell", s.row50 + 6, 51, 3, "", true},
        {"inside the first column size", s.sizes + 2, 51, 6, "", true},
        {"inside the second column size", s.sizes + 4 + 3, 51, 6, "", true},
        {"inside the name", s.nameStart + 2, 51, 6, Trace().Name("Na"), true},
        {"before the name", s.nameStart, 51, 6, Trace().Name(""), true},
        {"at the flag byte", whole - 1, 51, 6, Trace().Name("Name"), true},
        {"whole", whole, 51, 6, Trace().Name("Name"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prescanned p(Cut(s.body, c.length));
        EXPECT_EQ(p.Rows(), c.rows);
        EXPECT_EQ(p.Cols(), c.cols);
        EXPECT_EQ(p.trace, c.trace);
        EXPECT_EQ(p.host.Doc().damaged, c.damaged ? 1 : 0);
    }
}

// A column block whose declared end is its column byte: its column size
// table then lies inside the cell list and can be read, so that the stream
// can end inside a cell. Only a cell whose row and type were both read
// counts; one cut short after its type still does.
TEST(PrescanTruncated, CellCountsOnlyOnceItsRowAndTypeWereRead)
{
    Writer w;
    w.Header(kTagColumnBlock, 1).U8(0);  // E = 7: the sizes are read from 13 on
    w.Header(kTagCellList, 100).U16(2);
    w.U16(5).U8(kCellValue).U8(0).F64(1.0);
    const uint32_t second = w.Pos();
    w.U16(9).U8(kCellValue).U8(0).F64(2.0);
    const Bytes whole = w.Finish();
    struct Case {
        uint32_t length;
        uint16_t rows;
    } cases[] = {{second + 1, 6}, {second + 2, 6}, {second + 3, 10}, {second + 5, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE("cut at " + std::to_string(c.length));
        Prescanned p(Cut(whole, c.length));
        EXPECT_EQ(p.Rows(), c.rows);
        EXPECT_EQ(p.Cols(), 1);
    }
}

// Cut anywhere, the walk ends, the reader is back at the start and the
// counts never exceed those of the whole sheet.
TEST(PrescanTruncated, EveryCutEnds)
{
    const CutSheet s = BuildCutSheet();
    for (size_t length = 0; length <= s.body.size(); length++) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        Prescanned p(Cut(s.body, length));
        EXPECT_GE(p.Rows(), 1);
        EXPECT_LE(p.Rows(), 51);
        EXPECT_GE(p.Cols(), 1);
        EXPECT_LE(p.Cols(), 6);
        EXPECT_LE(navtest::CountLines(p.trace, "SONameSection"), 1u);
    }
}

}  // namespace
