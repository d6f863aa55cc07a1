// Opening and closing a document: the result codes, what each failure leaves
// behind (nothing), the FileInfo record, the search for the attribute pool in
// "SfxStyleSheets", and the saved body position of VwStreamTell/VwStreamSeek.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "memstream.h"
#include "nav_helpers.h"
#include "navigation.h"

namespace {

using namespace sdckit;
using navtest::Host;
using navtest::LiveBlocks;

FileInfo Untouched()
{
    FileInfo info;
    std::memset(&info, 0xCC, sizeof info);
    return info;
}

bool IsUntouched(const FileInfo &info)
{
    const FileInfo pattern = Untouched();
    return std::memcmp(&info, &pattern, sizeof info) == 0;
}

// Filled as the host expects it, bytes 8 to 15 left as they were.
void ExpectFilled(const FileInfo &info)
{
    EXPECT_EQ(info.formatId, 121u);
    EXPECT_EQ(info.flags, 0x30100u);
    for (uint8_t b : info.reserved) EXPECT_EQ(b, 0xCC);
    EXPECT_EQ(std::memcmp(info.name, "StarOffice Calc", 16), 0);
}

// A body whose sheets hold no cell data: one sheet with an options record
// only, one whose column block is empty.
Bytes BodyWithoutData()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().Options("Empty");
    b.BeginSheet().BeginColumns().EndColumns().Options("Also empty");
    return b.Finish();
}

// A body of `boundaries` + 1 sheets, the last one holding a cell.
Bytes ManySheets(int boundaries)
{
    BodyWriter b;
    b.BeginDocument();
    for (int i = 0; i < boundaries; i++) b.BeginSheet().Options("s");
    b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 1.0).EndColumns().Options("last");
    return b.Finish();
}

// A document without sheet data whose style stream is `style`.
std::function<void(Document &, StreamScript &)> NoDataWithStyle(Bytes style)
{
    return [style](Document &d, StreamScript &) {
        d.style = style;
        d.body = BodyWithoutData();
    };
}

// A style stream whose attribute pool is found, cut two bytes into its first
// attribute record.
Bytes CutPool()
{
    sdckit::AttrPool pool;
    pool.records = {sdckit::AttrRecord(sdckit::kAttrText, {"text"})};
    sdckit::PoolLayout layout;
    Bytes style = sdckit::StyleStream(pool, &layout);
    style.resize(layout.firstRecord + 2);
    return style;
}

struct OpenCase {
    const char *name;
    std::function<void(Document &, StreamScript &)> setup;
    int32_t result;
    int32_t replaced = -1;  // for 12: the code it stands for (FileInfo as for that code)
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

const OpenCase kOpenCases[] = {
    {"Good", [](Document &, StreamScript &) {}, 0},
    {"NotAStorage", [](Document &, StreamScript &s) { s.refuseStorageQuery = true; }, 9},
    {"NoBodyStream", [](Document &d, StreamScript &) { d.body.reset(); }, 9},
    {"NoStyleStream", [](Document &d, StreamScript &) { d.style.reset(); }, 9},
    {"BodyRefusedByHost", [](Document &, StreamScript &s) { s.refuseOpen.insert(kBodyStream); }, 9},
    {"Protected",
     [](Document &d, StreamScript &) {
         DocInfo info;
         info.password = 1;
         d.info = info.Build();
     },
     11},
    {"ProtectedByAnyNonZeroByte",
     [](Document &d, StreamScript &) {
         DocInfo info;
         info.header = "fifteen bytes!!";
         info.password = 0x80;
         d.info = info.Build();
     },
     11},
    // No flag can be read: the information stream is cut, not protected.
    {"InfoTooShortForTheFlag", [](Document &d, StreamScript &) { d.info = FromHex("03 00 61 62 63 00"); }, 12, 11},
    {"InfoEndsRightBeforeTheFlag", [](Document &d, StreamScript &) { d.info = FromHex("03 00 61 62 63 00 00"); }, 12, 11},
    {"InfoEndsRightAfterTheFlag", [](Document &d, StreamScript &) { d.info = FromHex("03 00 61 62 63 00 00 00"); }, 0},
    {"InfoHeaderLengthPastTheEnd",
     [](Document &d, StreamScript &) {
         DocInfo info;
         info.headerLength = 0xFFF0;
         d.info = info.Build();
     },
     12, 11},
    {"ProtectedWithoutSheetData",
     [](Document &d, StreamScript &) {
         DocInfo info;
         info.password = 1;
         d.info = info.Build();
         d.body = BodyWithoutData();
     },
     11},
    {"NoSheetHoldsData", [](Document &d, StreamScript &) { d.body = BodyWithoutData(); }, 10},
    // The sheet index meets the end of data at its first header: cut, not empty.
    {"EmptyBodyStream", [](Document &d, StreamScript &) { d.body = Bytes{}; }, 12, 10},
    {"BodyCutInsideAHeader", [](Document &d, StreamScript &) { d.body = FromHex("2d 42 10 00"); }, 12, 10},
    {"StylePoolCutInsideThePoolsRecord", NoDataWithStyle(FromHex("13 42 40 00 00 00 | 01 42")), 12, 10},
    {"StylePoolLengthCut", NoDataWithStyle(FromHex("13 42 40 00")), 12, 10},
    // A style stream without a whole record header: cut (every document
    // writes its pools record there).
    {"StyleStreamEmpty", NoDataWithStyle(Bytes{}), 12, 10},
    // The pool's header is whole and the pool is kept, but its records are
    // cut: the scan reads the pools record's last byte.
    {"StylePoolKeptButCutInsideItsRecords", NoDataWithStyle(CutPool()), 12, 10},
    {"StyleStreamWithoutPool", NoDataWithStyle(FromHex("13 42 06 00 00 00 | 01 42 00 00 00 00")), 10},
};

class OpenResult : public ::testing::TestWithParam<OpenCase> {};

// Each outcome of the open: its code, no output, FileInfo written exactly on
// 0 and 10 (and on the 12 that stands for 10), and after a failure no
// sub-stream open and no block left.
TEST_P(OpenResult, CodeOutputFileInfoAndWhatStaysOpen)
{
    const OpenCase &c = GetParam();
    Document d;
    StreamScript script;
    c.setup(d, script);
    MemStorage storage(d.Build(), script);
    Host host;
    const int64_t before = LiveBlocks();
    FileInfo info = Untouched();

    const int32_t rc = VwStreamOpen(storage.Host(), 0, 0, &info, host.proc);

    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(host.rec.Calls(), 0u) << "the open called output routines:\n" << host.Take();
    const int32_t as = rc == SDC_DAMAGED ? c.replaced : rc;
    if (as == 0 || as == 10)
        ExpectFilled(info);
    else
        EXPECT_TRUE(IsUntouched(info));
    EXPECT_EQ(host.Doc().propReader, nullptr);
    if (rc != 0) {
        EXPECT_EQ(storage.OpenChildren(), 0);
        EXPECT_EQ(LiveBlocks(), before);
        EXPECT_EQ(host.Doc().bodyReader, nullptr);
        EXPECT_EQ(host.Doc().styleReader, nullptr);
        EXPECT_EQ(host.Doc().sheetHandle, nullptr);
    } else {
        EXPECT_EQ(storage.OpenChildren(), 1);  // the body; the minimal style stream has no pool
        EXPECT_EQ(host.Doc().curSheet, 0xFFFF);
        EXPECT_EQ(host.Doc().propsDone, 0u);
        EXPECT_EQ(BufTell(host.Doc().bodyReader), 0u);
    }

    // Closing, also after a failure and also twice, releases the rest once
    // and never touches the file's own object.
    VwStreamClose(storage.Host(), host.proc);
    VwStreamClose(storage.Host(), host.proc);
    EXPECT_EQ(storage.OpenChildren(), 0);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(storage.RootCounts().close, 0u);
    EXPECT_EQ(host.rec.Calls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenResult, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase> &i) { return std::string(i.param.name); });

TEST(Open, RefusedStorageQueryOpensNothing)
{
    StreamScript script;
    script.refuseStorageQuery = true;
    MemStorage storage(MinimalDocument(), script);
    Host host;
    FileInfo info = Untouched();
    EXPECT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 9);
    EXPECT_EQ(storage.RootCounts().queryStorage, 1u);
    EXPECT_EQ(storage.RootCounts().openChild, 0u);
}

// The sub-streams are opened in the order of the checks, and the information
// stream a second time, with the version list, by the first section only.
TEST(Open, SubStreamsAreOpenedInOrder)
{
    Document d;
    MemStorage storage(d.Build());
    Host host;
    FileInfo info = Untouched();
    ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);
    EXPECT_EQ(storage.OpenLog(), (std::vector<std::string>{kBodyStream, kStyleStream, kInfoStream}));
    EXPECT_EQ(VwStreamSection(storage.Host(), host.proc), 0);
    EXPECT_EQ(VwStreamSection(storage.Host(), host.proc), 0);
    EXPECT_EQ(storage.OpenLog(), (std::vector<std::string>{kBodyStream, kStyleStream, kInfoStream, kInfoStream,
                                                           kVersionStream}));
    VwStreamClose(storage.Host(), host.proc);
}

TEST(Open, MissingStyleStreamClosesTheBodyStreamAgain)
{
    Document d;
    d.style.reset();
    MemStorage storage(d.Build());
    Host host;
    FileInfo info = Untouched();
    EXPECT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 9);
    EXPECT_EQ(storage.Counts(kBodyStream).opened, 1u);
    EXPECT_EQ(storage.Counts(kBodyStream).close, 1u);
    EXPECT_EQ(storage.OpenChildren(), 0);
}

// The information stream is probed and closed during the open, whatever the
// probe answers.
TEST(Open, InformationStreamIsClosedBeforeTheOpenReturns)
{
    for (uint8_t password : {uint8_t{0}, uint8_t{1}}) {
        Document d;
        DocInfo info;
        info.password = password;
        d.info = info.Build();
        MemStorage storage(d.Build());
        Host host;
        FileInfo fi = Untouched();
        VwStreamOpen(storage.Host(), 0, 0, &fi, host.proc);
        EXPECT_EQ(storage.Counts(kInfoStream).opened, 1u);
        EXPECT_EQ(storage.Counts(kInfoStream).close, 1u);
        VwStreamClose(storage.Host(), host.proc);
    }
}

// Every allocation that a good open makes, refused in turn: each refusal is
// result 9 with nothing left behind. The documents are a minimal one and one
// whose sheet table must grow once and whose style stream holds a pool, so
// that every reader, the table's first block and its growth are each refused
// once.
TEST(Open, RefusingEachAllocationOfTheOpenFailsCleanly)
{
    AttrPool pool;
    pool.records = {AttrRecord(kAttrText, {"x"})};
    Document grown;
    grown.body = ManySheets(201);
    grown.style = StyleStream(pool);
    const Streams documents[] = {MinimalDocument(), grown.Build()};

    for (const Streams &streams : documents) {
        MemStorage storage(streams);
        Host host;
        const int64_t before = LiveBlocks();
        FileInfo info = Untouched();
        const uint64_t start = navtest::Allocations();
        ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);
        const uint64_t count = navtest::Allocations() - start;
        const bool grew = host.Doc().sheetCapacity == 400;
        ASSERT_EQ(grew, &streams == &documents[1]) << "the second document's table grows once";
        VwStreamClose(storage.Host(), host.proc);
        ASSERT_GE(count, 7u) << "three readers of two blocks each and the sheet table";

        for (uint64_t n = 1; n <= count; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
            info = Untouched();
            SdcHeapFailAt(n);
            const int32_t rc = VwStreamOpen(storage.Host(), 0, 0, &info, host.proc);
            SdcHeapFailAt(0);
            EXPECT_EQ(rc, 9);
            EXPECT_TRUE(IsUntouched(info)) << "FileInfo written on a failed open";
            EXPECT_EQ(storage.OpenChildren(), 0);
            EXPECT_EQ(LiveBlocks(), before);
            EXPECT_EQ(host.Doc().bodyReader, nullptr);
            EXPECT_EQ(host.Doc().styleReader, nullptr);
            EXPECT_EQ(host.Doc().sheetHandle, nullptr);
            VwStreamClose(storage.Host(), host.proc);  // finds nothing to release
            EXPECT_EQ(LiveBlocks(), before);
        }
        EXPECT_EQ(host.rec.Calls(), 0u);
    }
}

// ---- the attribute pool of "SfxStyleSheets" --------------------------------------------

AttrPool SmallPool()
{
    AttrPool pool;
    pool.m = 2;
    pool.records = {AttrRecord(kAttrText, {"pooled"})};
    return pool;
}

// 0x4213 { 0x4214 { the pool, its first record put at `first` } }.
Bytes PoolPointingAt(uint32_t first)
{
    AttrPool pool = SmallPool();
    pool.k = first - 4u * pool.m - 14u;
    return StyleStream(pool);
}

uint32_t PoolStreamSize() { return static_cast<uint32_t>(StyleStream(SmallPool()).size()); }

struct StyleCase {
    const char *name;
    std::function<Bytes()> style;
    bool kept;
    std::function<uint32_t()> dataPos;  // where the kept reader stands
};

void PrintTo(const StyleCase &c, std::ostream *os) { *os << c.name; }

const StyleCase kStyleCases[] = {
    {"PoolInsideTheContainer",
     [] { return StyleStream(SmallPool()); }, true,
     [] {
         PoolLayout where;
         StyleStream(SmallPool(), &where);
         return where.firstRecord;
     }},
    {"OtherRecordsBeforeThePoolAreSkipped",
     [] {
         StyleWriter s;
         s.Pools().Record(0x4220, Bytes(10, 0xA5)).Record(0x4221, {}).Pool(SmallPool());
         return s.Finish();
     },
     true,
     [] {
         StyleWriter s;
         s.Pools().Record(0x4220, Bytes(10, 0xA5)).Record(0x4221, {}).Pool(SmallPool());
         return s.Layout().firstRecord;
     }},
    {"PoolPositionOneBeforeTheContainerEnd", [] { return PoolPointingAt(PoolStreamSize() - 1); }, true,
     [] { return PoolStreamSize() - 1; }},
    // The pool record is exempt from the forward-progress rule: a first
    // record before the pool's own header is kept as it stands.
    {"PoolPositionBeforeItsOwnRecord", [] { return PoolPointingAt(6); }, true, [] { return 6u; }},
    {"PoolPositionAtTheContainerEnd", [] { return PoolPointingAt(PoolStreamSize()); }, false, nullptr},
    {"PoolPositionPastTheEnd", [] { return PoolPointingAt(0x00100000); }, false, nullptr},
    {"NoPoolInTheContainer", [] { return EmptyStyleStream(); }, false, nullptr},
    {"FirstRecordIsNotTheContainer",
     [] {
         StyleWriter s;
         s.Record(0x4220, {});
         s.Pools().Pool(SmallPool());
         return s.Finish();
     },
     false, nullptr},
    {"PoolWithoutTheContainer",
     [] {
         StyleWriter s;
         s.Pool(SmallPool());
         return s.Finish();
     },
     false, nullptr},
    {"ContainerLengthPastTheEndWithoutPool",
     [] {
         StyleWriter s;
         s.Pools().Record(0x4220, {1, 2, 3}).Length(0x00100000);
         return s.Finish();
     },
     false, nullptr},
    {"ContainerLengthThatWraps",
     [] {
         StyleWriter s;
         s.Pools().Length(0xFFFFFFFCu).Pool(SmallPool());
         return s.Finish();
     },
     false, nullptr},
    // A record whose length sends the skip back onto its own tag would be
    // read again and again; the scan ends there instead.
    {"RecordLengthThatLeadsBackToItsTag",
     [] {
         StyleWriter s;
         s.Pools().Out().Header(0x4220, 0xFFFFFFFAu);
         s.Pool(SmallPool());
         return s.Finish();
     },
     false, nullptr},
    {"RecordLengthThatLeadsBeforeItsTag",
     [] {
         StyleWriter s;
         s.Pools().Record(0x4221, Bytes(4, 0)).Out().Header(0x4220, 0xFFFFFFF0u);
         s.Pool(SmallPool());
         return s.Finish();
     },
     false, nullptr},
    {"EmptyStream", [] { return Bytes{}; }, false, nullptr},
};

class StyleScan : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StyleScan, KeepsTheReaderOnlyForAPoolInsideTheContainer)
{
    const StyleCase &c = GetParam();
    Document d;
    d.style = c.style();
    MemStorage storage(d.Build());
    Host host;
    const int64_t before = LiveBlocks();
    FileInfo info = Untouched();
    ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);

    const DocState &doc = host.Doc();
    if (c.kept) {
        ASSERT_NE(doc.styleReader, nullptr);
        EXPECT_EQ(doc.styleDataPos, c.dataPos());
        EXPECT_EQ(BufTell(doc.styleReader), c.dataPos());
        EXPECT_EQ(storage.OpenChildren(), 2);
    } else {
        EXPECT_EQ(doc.styleReader, nullptr);
        EXPECT_EQ(storage.Counts(kStyleStream).opened, 1u);
        EXPECT_EQ(storage.Counts(kStyleStream).close, 1u);
        EXPECT_EQ(storage.OpenChildren(), 1);
    }
    VwStreamClose(storage.Host(), host.proc);
    EXPECT_EQ(storage.OpenChildren(), 0);
    EXPECT_EQ(LiveBlocks(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, StyleScan, ::testing::ValuesIn(kStyleCases),
                         [](const ::testing::TestParamInfo<StyleCase> &i) { return std::string(i.param.name); });

// ---- the saved body position --------------------------------------------------------------

// A body longer than the reader's buffer, so that going back to a saved
// position must leave the buffered window.
Bytes LongBody()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0);
    for (uint16_t row = 0; row < 600; row++) b.ValueCell(row, row * 0.5);
    b.EndColumns().Options("Long");
    return b.Finish();
}

bool SameExceptBodyPos(const DocState &a, const DocState &b)
{
    return a.tableEnd == b.tableEnd && a.rowNo == b.rowNo && a.columnNo == b.columnNo &&
           a.curSheet == b.curSheet && a.rowCount == b.rowCount && a.colCount == b.colCount &&
           a.lastAttr == b.lastAttr && a.propReader == b.propReader &&
           a.bodyReader == b.bodyReader && a.styleReader == b.styleReader &&
           a.styleDataPos == b.styleDataPos && a.propsDone == b.propsDone &&
           a.sheetCount == b.sheetCount && a.sheetHandle == b.sheetHandle &&
           a.sheetTable == b.sheetTable && a.sheetCapacity == b.sheetCapacity;
}

TEST(SavedPosition, SeekReturnsToTheByteThatTellSaved)
{
    Document d;
    d.body = LongBody();
    const Bytes body = *d.body;
    ASSERT_GT(body.size(), 4096u);
    MemStorage storage(d.Build());
    Host host;
    FileInfo info = Untouched();
    ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);
    DocState &doc = host.Doc();

    for (uint32_t saved : {0u, 17u, 2047u, 2048u, 4000u}) {
        SCOPED_TRACE("saved at " + std::to_string(saved));
        BufSeek(doc.bodyReader, saved);
        const DocState around = doc;
        EXPECT_EQ(VwStreamTell(storage.Host(), host.proc), 0);
        EXPECT_EQ(doc.bodyPos, saved);
        // Read on elsewhere, far outside the window of the saved position.
        BufSeek(doc.bodyReader, static_cast<uint32_t>(body.size()) - 8);
        BufReadU32(doc.bodyReader);
        EXPECT_EQ(VwStreamSeek(storage.Host(), host.proc), 0);
        EXPECT_EQ(BufTell(doc.bodyReader), saved);
        EXPECT_EQ(BufGetByte(doc.bodyReader), body[saved]);
        EXPECT_EQ(BufGetByte(doc.bodyReader), body[saved + 1]);
        // Nothing but bodyPos is theirs to change.
        EXPECT_TRUE(SameExceptBodyPos(doc, around));
    }
    EXPECT_EQ(host.rec.Calls(), 0u);
    VwStreamClose(storage.Host(), host.proc);
}

TEST(SavedPosition, SeekAnswersZeroEvenWhenTheHostRefuses)
{
    Document d;
    d.body = LongBody();
    MemStorage storage(d.Build());
    Host host;
    FileInfo info = Untouched();
    ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);
    BufSeek(host.Doc().bodyReader, 3000);
    BufGetByte(host.Doc().bodyReader);
    host.Doc().bodyPos = 10;
    storage.Script().refuseSeekFrom = 1;
    EXPECT_EQ(VwStreamSeek(storage.Host(), host.proc), 0);
    EXPECT_EQ(BufGetByte(host.Doc().bodyReader), BUF_END_OF_DATA);  // the refill cannot get there
    storage.Script().refuseSeekFrom = 0;
    VwStreamClose(storage.Host(), host.proc);
}

}  // namespace
