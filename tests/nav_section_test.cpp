// Section starts: which sheets become sections, the whole output of the
// first section and of later ones, the end-of-document break, restored
// SavePoints, missing property streams, and the column list.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "fixture.h"
#include "memstream.h"
#include "nav_helpers.h"
#include "navigation.h"

namespace {

using namespace sdckit;
using namespace sdchost;
using navtest::Host;
using navtest::LiveBlocks;
using navtest::Trace;

// An open document on a host of its own.
struct Opened {
    MemStorage storage;
    Host host;
    int64_t liveBefore;

    explicit Opened(Streams streams) : storage(std::move(streams)), liveBefore(LiveBlocks())
    {
        FileInfo info;
        const int32_t rc = VwStreamOpen(storage.Host(), 0, 0, &info, host.proc);
        EXPECT_EQ(rc, 0);
    }
    ~Opened() { VwStreamClose(storage.Host(), host.proc); }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    int32_t Section() { return VwStreamSection(storage.Host(), host.proc); }
    std::string Take() { return host.Take(); }
    DocState &Doc() { return host.Doc(); }
};

// Three sheets: "A" with cells in column 1 up to row 4, "B" without data,
// "C" with a cell in column 0, row 0.
struct ThreeSheets {
    Bytes body;
    uint32_t third;
};

ThreeSheets OneTwoOne()
{
    ThreeSheets s;
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(1).ValueCell(4, 1).EndColumns().Options("A");
    b.BeginSheet().BeginColumns().EndColumns().Options("B");
    s.third = b.Pos();
    b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 1).EndColumns().Options("C");
    s.body = b.Finish();
    return s;
}

// Flags 1, 2, 1: two sections, then the end-of-document break on every
// further call.
TEST(Section, SheetsWithDataInTurnThenTheEndOfTheDocument)
{
    const ThreeSheets sheets = OneTwoOne();
    Document d;
    d.body = sheets.body;
    Opened doc(d.Build());

    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(),
              Trace().Kind().Name("A").ZeroInfo().Sheets({"+A", "-B", "+C"}).Formats().Columns({"A", "B"}).Geometry(5).Str());
    EXPECT_EQ(doc.Doc().curSheet, 0);
    EXPECT_EQ(BufTell(doc.Doc().bodyReader), 0u);
    EXPECT_EQ(doc.Doc().propsDone, 1u);

    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), Trace().Kind().Name("C").Columns({"A"}).Geometry(1).Str());
    EXPECT_EQ(doc.Doc().curSheet, 2);
    EXPECT_EQ(BufTell(doc.Doc().bodyReader), sheets.third);

    for (int call = 3; call <= 4; call++) {
        SCOPED_TRACE("call " + std::to_string(call));
        EXPECT_EQ(doc.Section(), 0);
        EXPECT_EQ(doc.Take(), Trace().EndOfDocument().Str());
    }
}

// The end of the document stays the end, however often the host asks: the
// sheet counter must not run on until it wraps to the first sheet again.
TEST(Section, EndOfTheDocumentLastsForEveryFurtherCall)
{
    Opened doc(MinimalDocument());
    EXPECT_EQ(doc.Section(), 0);
    doc.Take();
    const std::string end = Trace().EndOfDocument();
    size_t others = 0;
    for (uint32_t call = 0; call < 0x10002; call++) {
        EXPECT_EQ(doc.Section(), 0);
        if (doc.Take() != end) others++;
    }
    EXPECT_EQ(others, 0u) << "calls after the end that sent more than the end-of-document break";
}

// The first section carries everything in its fixed order: the section
// kind, what the pre-scan sends, the properties, the version entries, the
// built-in formats, the column list and the geometry.
TEST(Section, FirstSectionOutputInOrder)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(0, 1).Column(2).ValueCell(9, 2);
    b.EndColumns().Options(SheetOptions("Sheet1").WithFlag(0));
    DocInfo info;
    info.created = {"Ann", DateValue(2018, 7, 9), TimeValue(1, 2, 3)};
    info.title = "T";
    info.user[1] = {"Key", "Val"};
    info.time = TimeValue(12, 34, 56);
    info.number = 7;
    VersionList versions;
    versions.entries = {{"1.0", "first", {"Bo", DateValue(1999, 12, 31)}},
                        {"2.0", "second", {"Cy", DateValue(2001, 2, 31)}}};
    Document d;
    d.body = b.Finish();
    d.info = info.Build();
    d.versions = versions.Build();
    Opened doc(d.Build());

    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), Trace()
                              .Kind()
                              .Name("Sheet1")
                              .SecondKind()
                              .Prop(0x26, "Ann")
                              .Prop(0x17, "07/09/18")
                              .Prop(0x06, "T")
                              .Field(0x1F6, "Key", "Val")
                              .Prop(0x1C, "12:34:56")
                              .Prop(0x30, "7")
                              .Prop(0x1017, "2018-07-09T01:02:03")
                              .Prop(0x39, "1.0")
                              .Prop(0x3A, "first")
                              .Prop(0x38, "12/31/99")
                              .Prop(0x1038, "1999-12-31T00:00:00")
                              .Prop(0x39, "2.0")
                              .Prop(0x3A, "second")
                              .Prop(0x38, "02/31/01")
                              .Prop(0x1038, "2001-02-31T00:00:00")
                              .Sheets({"+Sheet1"})
                              .Formats()
                              .Columns({"A", "B", "C"})
                              .Geometry(10)
                              .Str());
    EXPECT_EQ(doc.storage.OpenChildren(), 1) << "the property streams are closed again";
    EXPECT_EQ(doc.Doc().propReader, nullptr);
}

TEST(Section, MissingVersionListSendsNoEntriesAndSucceeds)
{
    Document d;
    d.versions.reset();
    Opened doc(d.Build());
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), Trace().Kind().Name("Sheet1").ZeroInfo().Sheets({"+Sheet1"}).Formats().Columns({"A"}).Geometry(1).Str());
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), Trace().EndOfDocument().Str());
}

// A SavePoint restored to before the first section starts that section again,
// but the document-wide output stays with the first time; one restored to
// after it goes on with the next sheet.
TEST(Section, RestoredSavePointNeverRepeatsTheDocumentWideOutput)
{
    const ThreeSheets sheets = OneTwoOne();
    Document d;
    d.body = sheets.body;
    Opened doc(d.Build());
    uint8_t afterOpen[SDC_SAVEPOINT_SIZE];
    uint8_t afterFirst[SDC_SAVEPOINT_SIZE];
    HostStream *file = doc.storage.Host();

    EXPECT_EQ(VwStreamTell(file, doc.host.proc), 0);
    VwGetData(afterOpen, doc.host.proc);
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(navtest::CountLines(doc.Take(), "SOSetParam 0x54"), 1u);
    EXPECT_EQ(VwStreamTell(file, doc.host.proc), 0);
    VwGetData(afterFirst, doc.host.proc);

    const std::string firstAgain = Trace().Kind().Name("A").Columns({"A", "B"}).Geometry(5);
    const std::string third = Trace().Kind().Name("C").Columns({"A"}).Geometry(1);

    VwSetData(afterOpen, doc.host.proc);
    EXPECT_EQ(VwStreamSeek(file, doc.host.proc), 0);
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), firstAgain);

    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), third);

    VwSetData(afterFirst, doc.host.proc);
    EXPECT_EQ(VwStreamSeek(file, doc.host.proc), 0);
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), third);
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), Trace().EndOfDocument().Str());
    EXPECT_EQ(doc.storage.Counts(kInfoStream).opened, 2u) << "probed at open, read once";
}

// The reference host's whole loop, reading every section twice: the
// document-wide output still comes once, each sheet with data is announced
// once, and only the readings of the last sheet end the document.
TEST(Section, WholeRunWithRereadsSendsTheDocumentWideOutputOnce)
{
    Document d;
    d.body = OneTwoOne().body;
    VersionList versions;
    versions.entries = {{"1.0", "", {"", DateValue(2018, 7, 9)}}};
    d.versions = versions.Build();
    MemStorage storage(d.Build());
    DriveOptions options;
    options.reread = true;
    const DriveResult run = Drive(VwGetRtns, storage.Host(), options);
    EXPECT_EQ(run.status, DriveStatus::Completed);
    EXPECT_EQ(navtest::CountLines(run.trace, "@VwSetData"), 2u);
    EXPECT_EQ(navtest::CountLines(run.trace, "SOSetParam 0x54 "), 1u);
    EXPECT_EQ(navtest::CountLines(run.trace, "SOOpenTagged 0xa0010004 0x30 "), 1u);
    EXPECT_EQ(navtest::CountLines(run.trace, "SOOpenTagged 0xa0010004 0x39 "), 1u);
    EXPECT_EQ(navtest::CountLines(run.trace, "SOOpenTagged 0xa0100000 "), 3u);
    EXPECT_EQ(navtest::CountLines(run.trace, "SONameSection"), 2u);
    EXPECT_EQ(navtest::CountLines(run.trace, "SOEmitBreak 0x2 0x0"), 2u) << "both readings of the last sheet";
    EXPECT_EQ(storage.OpenChildren(), 0);
}

// "SfxDocumentInfo" gone by the first section: result 9, what was sent
// stays sent, and the document is closed so that the host's own close later
// finds nothing to release.
TEST(Section, MissingInformationStreamAtTheFirstSectionClosesTheDocument)
{
    MemStorage storage(MinimalDocument());
    Host host;
    const int64_t before = LiveBlocks();
    FileInfo info;
    ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);
    storage.Script().refuseOpen.insert(kInfoStream);

    EXPECT_EQ(VwStreamSection(storage.Host(), host.proc), 9);
    EXPECT_EQ(host.Take(), Trace().Kind().Name("Sheet1").Str());
    EXPECT_EQ(host.Doc().propsDone, 0u);
    EXPECT_EQ(host.Doc().bodyReader, nullptr);
    EXPECT_EQ(host.Doc().styleReader, nullptr);
    EXPECT_EQ(host.Doc().propReader, nullptr);
    EXPECT_EQ(host.Doc().sheetHandle, nullptr);
    EXPECT_EQ(host.Doc().sheetTable, nullptr);
    EXPECT_EQ(storage.OpenChildren(), 0);
    EXPECT_EQ(LiveBlocks(), before);

    VwStreamClose(storage.Host(), host.proc);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(host.rec.Calls(), 2u);
}

// After that failure a host that asks for another section all the same is
// refused with 9 and sees no output: no document is open any more, and
// nothing is read from the released table, although more sheets with data
// were indexed.
TEST(Section, SectionAfterAFailedFirstSectionIsRefused)
{
    BodyWriter b;
    b.BeginDocument();
    for (const char *name : {"One", "Two", "Three"})
        b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 1).EndColumns().Options(name);
    Document d;
    d.body = b.Finish();
    MemStorage storage(d.Build());
    Host host;
    FileInfo info;
    ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);
    storage.Script().refuseOpen.insert(kInfoStream);
    ASSERT_EQ(VwStreamSection(storage.Host(), host.proc), 9);
    host.Take();
    const uint64_t calls = storage.Total().Calls();
    EXPECT_EQ(VwStreamSection(storage.Host(), host.proc), 9);
    EXPECT_EQ(host.Take(), "");
    EXPECT_EQ(storage.Total().Calls(), calls);
    VwStreamClose(storage.Host(), host.proc);
}

// Each allocation of the first section refused in turn: the sheet name's
// buffer costs the name, a reader of "SfxDocumentInfo" fails the section
// with 9 and closes the document, a reader of "VersionList" costs the
// version entries. Nothing is left behind in any case.
TEST(Section, RefusingEachAllocationOfTheFirstSection)
{
    VersionList versions;
    versions.entries = {{"v", "", {"", DateValue(2018, 7, 9)}}};
    Document d;
    d.versions = versions.Build();
    const Streams streams = d.Build();

    const std::string entry =
        Trace().Prop(0x39, "v").Prop(0x38, "07/09/18").Prop(0x1038, "2018-07-09T00:00:00").Str();
    const std::string whole =
        Trace().Kind().Name("Sheet1").ZeroInfo().Lines(entry).Sheets({"+Sheet1"}).Formats().Columns({"A"}).Geometry(1);
    struct Outcome {
        int32_t rc;
        std::string trace;
    };
    const Outcome outcomes[] = {
        {0, Trace().Kind().ZeroInfo().Lines(entry).Sheets({"+Sheet1"}).Formats().Columns({"A"}).Geometry(1)},
        {9, Trace().Kind().Name("Sheet1")},
        {9, Trace().Kind().Name("Sheet1")},
        {0, Trace().Kind().Name("Sheet1").ZeroInfo().Sheets({"+Sheet1"}).Formats().Columns({"A"}).Geometry(1)},
        {0, Trace().Kind().Name("Sheet1").ZeroInfo().Sheets({"+Sheet1"}).Formats().Columns({"A"}).Geometry(1)},
    };

    {
        Opened doc(streams);
        const uint64_t start = navtest::Allocations();
        EXPECT_EQ(doc.Section(), 0);
        EXPECT_EQ(navtest::Allocations() - start, std::size(outcomes))
            << "the name, and two blocks for each of the two readers";
        EXPECT_EQ(doc.Take(), whole);
    }
    for (size_t n = 1; n <= std::size(outcomes); n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        MemStorage storage(streams);
        Host host;
        const int64_t before = LiveBlocks();
        FileInfo info;
        ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);
        SdcHeapFailAt(n);
        const int32_t rc = VwStreamSection(storage.Host(), host.proc);
        SdcHeapFailAt(0);
        EXPECT_EQ(rc, outcomes[n - 1].rc);
        EXPECT_EQ(host.Take(), outcomes[n - 1].trace);
        EXPECT_EQ(host.Doc().propReader, nullptr);
        EXPECT_EQ(storage.OpenChildren(), rc == 0 ? 1 : 0);
        VwStreamClose(storage.Host(), host.proc);
        EXPECT_EQ(storage.OpenChildren(), 0);
        EXPECT_EQ(LiveBlocks(), before);
    }
}

// A column entry with no cells, or with notes only, still makes column A
// and a geometry record of one row.
TEST(Section, SheetOfEmptyOrNoteOnlyColumnsHasColumnAAndOneRow)
{
    for (bool notes : {false, true}) {
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns().Column(0);
        if (notes) b.NoteCell(0).NoteCell(30);
        b.EndColumns().Options("S");
        Document d;
        d.body = b.Finish();
        Opened doc(d.Build());
        EXPECT_EQ(doc.Section(), 0);
        EXPECT_EQ(doc.Take(), Trace().Kind().Name("S").ZeroInfo().Sheets({"+S"}).Formats().Columns({"A"}).Geometry(1).Str());
    }
}

// ---- the sheet list and documents without cells --------------------------------------

// Option 113 for the length of a test, put back (unset) afterwards.
struct EmptyDocumentsOption {
    explicit EmptyDocumentsOption(uint32_t value) { UTSetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS, value); }
    ~EmptyDocumentsOption() { UTUnsetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS); }
    EmptyDocumentsOption(const EmptyDocumentsOption &) = delete;
    EmptyDocumentsOption &operator=(const EmptyDocumentsOption &) = delete;
};

// Two sheets without data: "X", and one whose name holds a NUL after "Y".
Streams TwoEmptySheets()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().EndColumns().Options("X");
    b.BeginSheet().BeginColumns().EndColumns().Options(std::string("Y\0z", 3));
    Document d;
    d.body = b.Finish();
    return d.Build();
}

// With the option at 1 a document without cell data opens (FileInfo as
// for 10), and its first section sends the document-wide output and the
// end-of-document break, nothing of a section; later calls end as after the
// last sheet. Any other value, or none, refuses it with 10 as before.
TEST(EmptyDocument, OpensWithTheOptionAndEndsAtItsFirstSection)
{
    const Streams streams = TwoEmptySheets();
    struct Case {
        std::optional<uint32_t> option;
        int32_t open;
    };
    for (const Case &c : {Case{std::nullopt, 10}, Case{0u, 10}, Case{2u, 10}, Case{1u, 0}}) {
        SCOPED_TRACE(c.option ? std::to_string(*c.option) : std::string("unset"));
        std::optional<EmptyDocumentsOption> option;
        if (c.option) option.emplace(*c.option);
        MemStorage storage(streams);
        Host host;
        const int64_t before = LiveBlocks();
        FileInfo info{};
        EXPECT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), c.open);
        EXPECT_EQ(info.formatId, SDC_FORMAT_ID);
        if (c.open == 0) {
            EXPECT_EQ(VwStreamSection(storage.Host(), host.proc), 0);
            EXPECT_EQ(host.Take(),
                      Trace().ZeroInfo().Sheets({"-X", "-Y"}).Formats().EndOfDocument().Str());
            EXPECT_EQ(storage.OpenChildren(), 1) << "the property streams are closed again";
            for (int call = 2; call <= 3; call++) {
                EXPECT_EQ(VwStreamSection(storage.Host(), host.proc), 0);
                EXPECT_EQ(host.Take(), Trace().EndOfDocument().Str());
            }
            EXPECT_EQ(VwStreamRead(storage.Host(), host.proc), 0);
            EXPECT_EQ(host.Take(), Trace().EndOfDocument().Str()) << "no cell, no section break";
        }
        VwStreamClose(storage.Host(), host.proc);
        EXPECT_EQ(storage.OpenChildren(), 0);
        EXPECT_EQ(LiveBlocks(), before);
    }
}

// Damage met at the open of a document without cell data (its style stream
// is empty): with the option
// it opens all the same, and the first section says 12 where the open said
// it without the option.
TEST(EmptyDocument, DamagedOpensAndItsFirstSectionAnswers12)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().EndColumns().Options("Cut");
    Document d;
    d.body = b.Finish();
    d.style = Bytes{};  // an empty style stream: cut before its first header
    const Streams streams = d.Build();
    {
        MemStorage storage(streams);
        Host host;
        FileInfo info{};
        EXPECT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), SDC_DAMAGED);
    }
    EmptyDocumentsOption option(1);
    MemStorage storage(streams);
    Host host;
    FileInfo info{};
    ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, host.proc), 0);
    EXPECT_EQ(VwStreamSection(storage.Host(), host.proc), SDC_DAMAGED);
    EXPECT_EQ(host.Take(), Trace().ZeroInfo().Sheets({"-Cut"}).Formats().EndOfDocument().Str());
    EXPECT_EQ(VwStreamSection(storage.Host(), host.proc), SDC_DAMAGED);
    VwStreamClose(storage.Host(), host.proc);
}

// The sheet list names every sheet in document order, those with data as
// 0x1040 and those without as 0x1041, each name as SONameSection gets it
// (up to a NUL); a name cut by the end of data ends there, and the
// document is damaged.
TEST(SheetList, EverySheetInOrderAndACutNameEndsThere)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().EndColumns().Options(std::string("N\0ul", 4));
    b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 1).EndColumns().Options("Data");
    b.BeginSheet().BeginColumns().EndColumns().Options("Lastname");
    Bytes body = b.Finish();
    Document whole;
    whole.body = body;
    {
        Opened doc(whole.Build());
        EXPECT_EQ(doc.Section(), 0);
        EXPECT_EQ(doc.Take(), Trace()
                                  .Kind()
                                  .Name("Data")
                                  .ZeroInfo()
                                  .Sheets({"-N", "+Data", "-Lastname"})
                                  .Formats()
                                  .Columns({"A"})
                                  .Geometry(1)
                                  .Str());
        EXPECT_EQ(doc.Doc().damaged, 0);
    }
    // Cut four bytes into the last name: "Last" is all there is of it.
    const size_t lastName = std::search(body.begin(), body.end(), std::begin("Lastname"),
                                        std::end("Lastname") - 1) - body.begin();
    Document cut;
    cut.body = Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(lastName + 4));
    Opened doc(cut.Build());
    EXPECT_EQ(doc.Section(), 0);
    const std::string trace = doc.Take();
    EXPECT_NE(trace.find(Trace().Sheets({"-N", "+Data", "-Last"}).Str()), std::string::npos) << trace;
    EXPECT_EQ(doc.Doc().damaged, 1);
}

// ---- column names ------------------------------------------------------------------------

// What SODefineColumn receives: both units of the name and its length.
struct ColumnSink : sdchost::CallSink {
    struct Column {
        uint16_t units[2];
        uint32_t length;
    };
    std::vector<Column> columns;
    void DefineColumn(const uint16_t *name, uint32_t, uint32_t length, const uint32_t *) override
    {
        columns.push_back({{name[0], name[1]}, length});
    }
};

std::vector<ColumnSink::Column> ColumnsFor(uint8_t highest)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(highest).ValueCell(0, 1).EndColumns().Options("S");
    Document d;
    d.body = b.Finish();
    MemStorage storage(d.Build());
    ColumnSink sink;
    Recorder rec(sink);
    ProcRecord *proc = VwAllocProc();
    SdcWord handle = 0;
    VwLocalUp(0, &handle, proc);
    rec.Register(proc, VwSetSoRtn, VwSetUser);
    FileInfo info;
    EXPECT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, proc), 0);
    EXPECT_EQ(VwStreamSection(storage.Host(), proc), 0);
    VwStreamClose(storage.Host(), proc);
    VwFreeProc(proc);
    return std::move(sink.columns);
}

// One-letter names carry a second unit of 0; two-letter names have no
// terminating unit, only their length.
TEST(ColumnNames, LettersUnitsAndLengths)
{
    const std::vector<ColumnSink::Column> all = ColumnsFor(255);
    ASSERT_EQ(all.size(), 256u);
    struct Expected {
        size_t index;
        uint16_t first, second;
        uint32_t length;
    } expected[] = {
        {0, 'A', 0, 1},     {1, 'B', 0, 1},     {25, 'Z', 0, 1},    {26, 'A', 'A', 2},
        {27, 'A', 'B', 2},  {51, 'A', 'Z', 2},  {52, 'B', 'A', 2},  {77, 'B', 'Z', 2},
        {78, 'C', 'A', 2},  {234, 'I', 'A', 2}, {255, 'I', 'V', 2},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE("column " + std::to_string(e.index));
        EXPECT_EQ(all[e.index].units[0], e.first);
        EXPECT_EQ(all[e.index].units[1], e.second);
        EXPECT_EQ(all[e.index].length, e.length);
    }
}

// The list ends with the sheet's highest column, however high.
TEST(ColumnNames, ListEndsAtTheHighestColumn)
{
    struct Case {
        uint8_t highest;
        uint16_t first, second;
    } cases[] = {{25, 'Z', 0}, {26, 'A', 'A'}, {51, 'A', 'Z'}, {52, 'B', 'A'}, {255, 'I', 'V'}};
    for (const Case &c : cases) {
        SCOPED_TRACE("highest column " + std::to_string(c.highest));
        const std::vector<ColumnSink::Column> columns = ColumnsFor(c.highest);
        ASSERT_EQ(columns.size(), c.highest + 1u);
        EXPECT_EQ(columns.back().units[0], c.first);
        EXPECT_EQ(columns.back().units[1], c.second);
    }
}

// A host that has not registered SODefineColumn fills no word; each
// column's attribute then carries 0.
TEST(ColumnNames, WithoutTheHostsDefineColumnTheAttributeWordIsZero)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(1).ValueCell(0, 1).EndColumns().Options("S");
    Document d;
    d.body = b.Finish();
    Opened doc(d.Build());
    VwSetSoRtn(SO_DEFINE_COLUMN, nullptr, doc.host.proc);
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.Take(), Trace()
                              .Kind()
                              .Name("S")
                              .ZeroInfo()
                              .Sheets({"+S"})
                              .Formats()
                              .Line("SOOpenColumnList")
                              .Line("SOSetColumnAttr 0x505 0x0 0x2")
                              .Line("SOSetParam 0x4f 0x1 0x0 0x0")
                              .Line("SOSetColumnAttr 0x505 0x0 0x2")
                              .Line("SOSetParam 0x4f 0x1 0x0 0x0")
                              .Line("SOCloseColumnList")
                              .Geometry(1)
                              .Str());
}

// The built-in formats, on their own: the date base, then format 1 (7
// calls), format 2 (9) and format 3 (15), 32 calls in all.
TEST(BuiltInFormats, TheThirtyTwoCalls)
{
    Host host;
    DefineDateTimeFormats(host.proc);
    const std::string trace = host.Take();
    EXPECT_EQ(trace, Trace().Formats().Str());
    EXPECT_EQ(navtest::CountLines(trace, ""), 32u);
}

}  // namespace
