// The sheet index: one entry per sheet with the position of its first record
// and whether it holds cell data, built in one walk over the body stream.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "nav_helpers.h"
#include "navigation.h"

namespace {

using namespace sdckit;
using navtest::LiveBlocks;

struct Entry {
    uint32_t flag;
    uint32_t offset;
    bool operator==(const Entry &o) const { return flag == o.flag && offset == o.offset; }
};

std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << "{flag " << e.flag << ", offset " << e.offset << "}";
}

// BuildSheetIndex over a body stream, the reader standing at `start`.
struct Indexed {
    navtest::Reader body;
    ProcRecord *proc;
    uint32_t start;
    int32_t rc;

    explicit Indexed(Bytes bytes, uint32_t at = 0, StreamScript script = {})
        : body(std::move(bytes), script), proc(VwAllocProc()), start(at)
    {
        proc->doc.bodyReader = body.r;
        BufSeek(body.r, start);
        rc = BuildSheetIndex(proc);
    }
    ~Indexed()
    {
        SdcHeapFree(proc->doc.sheetHandle);
        VwFreeProc(proc);
    }
    Indexed(const Indexed &) = delete;
    Indexed &operator=(const Indexed &) = delete;

    std::vector<Entry> Entries() const
    {
        std::vector<Entry> out;
        for (uint32_t i = 0; i < proc->doc.sheetCount; i++)
            out.push_back({proc->doc.sheetTable[i].flag, proc->doc.sheetTable[i].offset});
        return out;
    }
    // The index puts the reader back where it found it, whatever its result.
    void ExpectReaderBack() const { EXPECT_EQ(BufTell(body.r), start); }
};

BodyWriter &DataSheet(BodyWriter &b, const char *name)
{
    return b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 1.0).EndColumns().Options(name);
}

TEST(SheetIndex, OneSheetWithData)
{
    BodyWriter b;
    b.BeginDocument();
    DataSheet(b, "Sheet1");
    const Bytes body = b.Finish();
    Indexed ix(body);
    EXPECT_EQ(ix.rc, 0);
    EXPECT_EQ(ix.Entries(), (std::vector<Entry>{{1, 0}}));
    EXPECT_EQ(ix.proc->doc.tableEnd, body.size());
    EXPECT_EQ(ix.proc->doc.sheetCapacity, 200u);
    EXPECT_EQ(ix.proc->doc.sheetHandle, ix.proc->doc.sheetTable);
    ix.ExpectReaderBack();
}

// Three sheets of which only the second holds data; each later sheet begins
// at the sheet record that follows the previous sheet's options record.
TEST(SheetIndex, FlagsTwoOneTwoWithTheirOffsets)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().Record(0x4299, {1, 2, 3}).Options("first");
    const uint32_t second = b.Pos();
    DataSheet(b, "second");
    const uint32_t third = b.Pos();
    b.BeginSheet().BeginColumns().EndColumns().Options("third");
    const Bytes body = b.Finish();
    // Also through hosts that deliver a few bytes per read.
    for (uint32_t chunk : {0u, 1u, 5u}) {
        SCOPED_TRACE("reads of at most " + std::to_string(chunk));
        StreamScript script;
        script.maxReadChunk = chunk;
        Indexed ix(body, 0, script);
        EXPECT_EQ(ix.rc, 0);
        EXPECT_EQ(ix.Entries(), (std::vector<Entry>{{2, 0}, {1, second}, {2, third}}));
        ix.ExpectReaderBack();
    }
}

// Which records make a sheet boundary and which mark a sheet as holding data.
struct ShapeCase {
    const char *name;
    std::function<Bytes(std::vector<uint32_t> *offsets)> body;  // offsets of sheets 1...
    std::vector<uint32_t> flags;
    int32_t rc;
};

void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

const ShapeCase kShapes[] = {
    {"EmptyColumnBlockIsNoData",
     [](std::vector<uint32_t> *) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().BeginColumns().EndColumns().Options("a");
         return b.Finish();
     },
     {2}, 10},
    {"AnyNonEmptyColumnBlockOfTheSheetMarksIt",
     [](std::vector<uint32_t> *) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().BeginColumns().EndColumns();
         b.Record(0x4299, {}).BeginColumns().Column(3).EndColumns().Options("a");
         return b.Finish();
     },
     {1}, 0},
    {"RecordAfterTheOptionsIsNoBoundary",
     [](std::vector<uint32_t> *) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().Options("a").Record(0x4299, {9});
         DataSheet(b, "b");  // its data belongs to the one sheet that the index knows
         return b.Finish();
     },
     {1}, 0},
    {"OptionsAtTheEndOfTheStreamIsNoBoundary",
     [](std::vector<uint32_t> *) {
         BodyWriter b;
         b.BeginDocument();
         DataSheet(b, "a");
         return b.Finish();
     },
     {1}, 0},
    {"RecordAltStartsASheetToo",
     [](std::vector<uint32_t> *offsets) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().Options("a");
         offsets->push_back(b.Pos());
         b.SheetAlt({7, 7}).BeginColumns().Column(0).ValueCell(0, 2.0).EndColumns().Options("b");
         return b.Finish();
     },
     {2, 1}, 0},
    {"NoSheetHoldsData",
     [](std::vector<uint32_t> *offsets) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().Options("a");
         offsets->push_back(b.Pos());
         b.BeginSheet().BeginColumns().EndColumns().Options("b");
         return b.Finish();
     },
     {2, 2}, 10},
    {"EmptyStream", [](std::vector<uint32_t> *) { return Bytes{}; }, {2}, 10},
    // Without a document record first, tableEnd stays 0 and the walk ends
    // after the first record: here a column block, so the one sheet has data.
    {"StreamWithoutDocumentRecordFirst",
     [](std::vector<uint32_t> *) {
         BodyWriter b;
         b.BeginColumns().Column(0).ValueCell(0, 1.0).EndColumns();
         b.BeginDocument().BeginSheet().Options("a").BeginSheet().Options("b");
         return b.Finish();
     },
     {1}, 0},
    // The walk ends with the document record: a sheet record right after it
    // still makes the last options record a boundary (the tag is peeked), but
    // the records of that sheet are not read.
    {"NothingReadAfterTheDocumentRecord",
     [](std::vector<uint32_t> *offsets) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().Options("a").EndDocument();
         offsets->push_back(b.Pos());
         b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 1.0).EndColumns().Options("b");
         return b.Finish();
     },
     {2, 2}, 10},
    // A document record that claims more than the stream holds: the walk ends
    // at the end of data with the sheets found so far.
    {"StreamEndsBeforeTheDocumentRecord",
     [](std::vector<uint32_t> *offsets) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().Options("a");
         offsets->push_back(b.Pos());
         b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 1.0);
         Bytes body = b.Finish();
         body.resize(body.size() - 20);  // into the cell list, past the column block's header
         return body;
     },
     {2, 1}, 0},
    // Lengths that send the walk back onto or before the record's tag end it
    // as the end of data would: the last sheet is closed with what it had.
    {"LengthLeadingBackToTheTag",
     [](std::vector<uint32_t> *offsets) {
         BodyWriter b;
         b.BeginDocument();
         DataSheet(b, "a");
         offsets->push_back(b.Pos());
         b.BeginSheet().Out().Header(0x4299, 0xFFFFFFFAu);
         b.BeginColumns().Column(0).ValueCell(0, 1.0).EndColumns().Options("b");
         return b.Finish();
     },
     {1, 2}, 0},
    {"LengthLeadingBeforeTheTag",
     [](std::vector<uint32_t> *offsets) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().Options("a");
         offsets->push_back(b.Pos());
         b.BeginSheet().Out().Header(0x4299, 0xFFFFFFF4u);  // back onto the sheet record
         b.BeginColumns().Column(0).ValueCell(0, 1.0).EndColumns().Options("b");
         return b.Finish();
     },
     {2, 2}, 10},
    {"ColumnBlockLengthLeadingBackToTheTag",
     [](std::vector<uint32_t> *) {
         BodyWriter b;
         b.BeginDocument().BeginSheet().Out().Header(kTagColumnBlock, 0xFFFFFFFAu);
         b.Options("a").BeginSheet().Options("b");
         return b.Finish();
     },
     {1}, 0},
};

class SheetShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SheetShapes, FlagsOffsetsAndResult)
{
    const ShapeCase &c = GetParam();
    std::vector<uint32_t> offsets{0};
    const Bytes body = c.body(&offsets);
    Indexed ix(body);
    ASSERT_EQ(offsets.size(), c.flags.size()) << "the case names an offset per later sheet";
    std::vector<Entry> expected;
    for (size_t i = 0; i < c.flags.size(); i++) expected.push_back({c.flags[i], offsets[i]});
    EXPECT_EQ(ix.rc, c.rc);
    EXPECT_EQ(ix.Entries(), expected);
    ix.ExpectReaderBack();
}

INSTANTIATE_TEST_SUITE_P(Cases, SheetShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase> &i) { return std::string(i.param.name); });

TEST(SheetIndex, StartsWhereTheReaderStandsAndReturnsThere)
{
    BodyWriter b;
    b.Out().Raw(Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    b.BeginDocument();
    DataSheet(b, "a");
    const uint32_t second = b.Pos();
    b.BeginSheet().Options("b");
    Indexed ix(b.Finish(), 5);
    EXPECT_EQ(ix.rc, 0);
    EXPECT_EQ(ix.Entries(), (std::vector<Entry>{{1, 5}, {2, second}}));
    ix.ExpectReaderBack();
}

// The table starts with room for 200 sheets and grows by 200 when the next
// sheet would not fit.
TEST(SheetIndex, TableGrowsBy200)
{
    for (auto [boundaries, capacity] : {std::pair{199, 200u}, {200, 400u}, {201, 400u}, {400, 600u}}) {
        SCOPED_TRACE(std::to_string(boundaries) + " sheet boundaries");
        BodyWriter b;
        b.BeginDocument();
        std::vector<Entry> expected;
        for (int i = 0; i < boundaries; i++) {
            expected.push_back({2, b.Pos()});
            b.BeginSheet().Options("s");
        }
        expected.push_back({1, b.Pos()});
        DataSheet(b, "last");
        expected.front().offset = 0;
        Indexed ix(b.Finish());
        EXPECT_EQ(ix.rc, 0);
        EXPECT_EQ(ix.proc->doc.sheetCount, boundaries + 1);
        EXPECT_EQ(ix.proc->doc.sheetCapacity, capacity);
        EXPECT_EQ(ix.Entries(), expected);
        ix.ExpectReaderBack();
    }
}

// sheetCount is 16-bit and 0xFFFF is the section's "before the first sheet"
// mark, so the index stops at 0xFFFE sheets: what follows is not looked at.
TEST(SheetIndex, StopsAt0xFFFESheets)
{
    BodyWriter b(2u << 20);
    b.BeginDocument();
    for (int i = 0; i < 0x10000; i++) b.BeginSheet().Options("");
    DataSheet(b, "beyond");
    Indexed ix(b.Finish());
    EXPECT_EQ(ix.proc->doc.sheetCount, 0xFFFE);
    EXPECT_EQ(ix.rc, 10);
    ix.ExpectReaderBack();
}

TEST(SheetIndex, RefusedFirstBlockIsAFailureWithNothingTaken)
{
    BodyWriter b;
    b.BeginDocument();
    DataSheet(b, "a");
    navtest::Reader body(b.Finish());
    ProcRecord *proc = VwAllocProc();
    proc->doc.bodyReader = body.r;
    const int64_t before = LiveBlocks();
    SdcHeapFailAt(1);
    EXPECT_EQ(BuildSheetIndex(proc), 9);
    SdcHeapFailAt(0);
    EXPECT_EQ(proc->doc.sheetHandle, nullptr);
    EXPECT_EQ(proc->doc.sheetCapacity, 0u);
    EXPECT_EQ(LiveBlocks(), before);
    VwFreeProc(proc);
}

// A refused growth leaves the old block in the record, where the close
// releases it.
TEST(SheetIndex, RefusedGrowthIsAFailureAndKeepsTheOldBlockForTheClose)
{
    BodyWriter b;
    b.BeginDocument();
    for (int i = 0; i < 200; i++) b.BeginSheet().Options("s");
    DataSheet(b, "last");
    navtest::Reader body(b.Finish());
    ProcRecord *proc = VwAllocProc();
    proc->doc.bodyReader = body.r;
    const int64_t before = LiveBlocks();
    SdcHeapFailAt(2);
    EXPECT_EQ(BuildSheetIndex(proc), 9);
    SdcHeapFailAt(0);
    ASSERT_NE(proc->doc.sheetHandle, nullptr);
    EXPECT_EQ(proc->doc.sheetTable, proc->doc.sheetHandle);
    EXPECT_EQ(LiveBlocks(), before + 1);
    SdcHeapFree(proc->doc.sheetHandle);
    EXPECT_EQ(LiveBlocks(), before);
    VwFreeProc(proc);
}

}  // namespace
