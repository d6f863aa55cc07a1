// Reading in several calls: the host's stop answers, a saved position read
// again, and a host without a break routine. The walker keeps its place only
// in the body reader's position and the SavePoint, so however the reading is
// cut into calls, and however often a stretch is read again, the host sees
// the same cells (the attribute pool's cursor aside, which the SavePoint does
// not hold).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cell_trace.h"
#include "recorder.h"

namespace {

using namespace celltrace;
using sdckit::AttrPool;
using sdckit::AttrRecord;
using sdckit::BodyWriter;
using sdckit::Bytes;
using sdchost::DriveOptions;
using sdckit::Formula;
using sdckit::kAttrText;
using sdckit::RichText;

// Three sheets of every cell kind; sheet 1 has two column blocks with a
// record between them, sheet 2 holds only notes, sheet 3 starts with 0x4243.
sdckit::Streams ThreeSheets()
{
    AttrPool pool;
    pool.records = {AttrRecord(0x0FA0, {"a"}), AttrRecord(kAttrText, {"e1", "e2", "e3", "e4"})};
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 1).TextCell(1, "one\ttwo").NoteCell(2).ValueCell(4, 2);
    b.Column(1).FormulaCell(0, Formula::Number(3, 2)).FormulaCell(2, Formula::String("f"));
    b.FormulaCell(3, Formula::String("")).FormulaCell(4, Formula::NoResult());
    b.EndColumns();
    b.Record(0x4300, {0x01, 0x02});
    b.BeginColumns();
    b.Column(2).RichTextCell(0, RichText::Paragraphs({{"p1"}, {"p2", kAttrText}}));
    b.RichTextCell(1, RichText::Paragraphs({{"\xFF", kAttrText}})).ValueCell(5, 4);
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(0).NoteCell(3);
    b.EndColumns().Options("S2");
    b.SheetAlt({0x09}).BeginColumns();
    b.Column(1).TextCell(0, "last").RichTextCell(1, RichText::Paragraphs({{"r", kAttrText}}));
    b.EndColumns().Options("S3");
    sdckit::Document d;
    d.body = b.Finish();
    d.style = sdckit::StyleStream(pool);
    d.versions.reset();
    return d.Build();
}

// Stop answers at every N-th end of cell change nothing but where the calls
// end: the same output calls arrive in the same order, and with N = 1 a call
// ends after every column block.
TEST(Resume, StopAnswersMoveOnlyTheCallBoundaries)
{
    const sdckit::Streams doc = ThreeSheets();
    const std::string plain = TraceOf(doc);
    ASSERT_EQ(CountLines(plain, ReadCall()), 3u) << plain;
    for (uint32_t n : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(n);
        DriveOptions o;
        o.stopCells = n;
        std::string stopped = TraceOf(doc, o);
        EXPECT_EQ(WithoutReads(stopped), WithoutReads(plain));
        if (n == 1) {
            // Sheet 1: after each column block and at the section break; sheet
            // 2 (no cell break) and sheet 3: at their breaks only, and after
            // sheet 3's block.
            EXPECT_EQ(CountLines(stopped, ReadCall()), 6u) << stopped;
        }
    }
}

// Stands in for the host's loop where a test needs to call the entry points
// one by one.
class Host {
public:
    explicit Host(const sdckit::Streams &streams) : storage_(streams)
    {
        proc_ = VwAllocProc();
        SdcWord handle = 0;
        VwLocalUp(0, &handle, proc_);
        recorder_.Register(proc_, VwSetSoRtn, VwSetUser);
        FileInfo info;
        std::memset(&info, 0, sizeof info);
        open_ = VwStreamOpen(storage_.Host(), 0, 0, &info, proc_);
    }
    ~Host()
    {
        if (open_ == 0) VwStreamClose(storage_.Host(), proc_);
        SdcWord handle = 0;
        VwLocalDown(0, &handle);
        VwFreeProc(proc_);
        EXPECT_EQ(storage_.OpenChildren(), 0);
    }
    int32_t OpenResult() const { return open_; }
    sdchost::Recorder &Recorder() { return recorder_; }
    ProcRecord *Proc() { return proc_; }
    HostStream *File() { return storage_.Host(); }

    // The output of one call, with its own line as the driver writes it.
    std::string Section()
    {
        int32_t rc = VwStreamSection(File(), proc_);
        return FoldDocumentWide(recorder_.TakeTrace()) + "@VwStreamSection " + std::to_string(rc) +
               "\n";
    }
    std::string Read()
    {
        int32_t rc = VwStreamRead(File(), proc_);
        return recorder_.TakeTrace() + "@VwStreamRead " + std::to_string(rc) + "\n";
    }

private:
    sdckit::MemStorage storage_;
    sdchost::Recorder recorder_;
    ProcRecord *proc_ = nullptr;
    int32_t open_ = -1;
};

// A position saved between two calls in the middle of a sheet, restored after
// the host has read on into the next sheet: the rest of the sheet is
// delivered again exactly as the first time (the counters that decide the
// sheet's closing skip, and rowCount, come back with the SavePoint), and the
// next section start goes to the same next sheet.
TEST(Resume, SavedPositionInsideASheetResumesExactly)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 1).ValueCell(3, 2);
    b.EndColumns().BeginColumns();
    // The closing pair of an empty formula text moves no counter, so the
    // sheet's end has to complete column 0 with a skip of rowCount.
    b.Column(0).FormulaCell(0, Formula::String(""));
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(1).ValueCell(1, 5);
    b.EndColumns().Options("S2");
    sdckit::Document d;
    d.body = b.Finish();
    d.versions.reset();

    Host host(d.Build());
    ASSERT_EQ(host.OpenResult(), 0);
    host.Recorder().SetStopCells(1);
    EXPECT_EQ(host.Section(), Section("S1", 1, 4, true));
    EXPECT_EQ(host.Read(), Value(1) + Skip(2) + Value(2) + ReadCall());
    EXPECT_EQ(host.Read(), CellEnd() + ReadCall());

    ASSERT_EQ(VwStreamTell(host.File(), host.Proc()), 0);
    uint8_t saved[SDC_SAVEPOINT_SIZE];
    VwGetData(saved, host.Proc());

    const std::string rest = Skip(4) + SectionBreak() + ReadCall();
    EXPECT_EQ(host.Read(), rest);
    const std::string second = Section("S2", 2, 2, false);
    EXPECT_EQ(host.Section(), second);
    EXPECT_EQ(host.Read(), Skip(2) + Skip(1) + Value(5) + ReadCall());
    EXPECT_EQ(host.Read(), DocumentEnd() + ReadCall());

    VwSetData(saved, host.Proc());
    ASSERT_EQ(VwStreamSeek(host.File(), host.Proc()), 0);
    EXPECT_EQ(host.Read(), rest);
    EXPECT_EQ(host.Section(), second);
}

// A reread trace split into its readings: each runs from @VwGetData or
// @VwStreamSeek to its last @VwStreamRead.
std::vector<std::string> Readings(const std::string &trace)
{
    std::vector<std::string> readings;
    size_t at = 0;
    // Ends: each pass moves `at` past a reading's last line, or stops.
    for (;;) {
        size_t a = trace.find("@VwGetData\n", at);
        size_t s = trace.find("@VwStreamSeek 0\n", at);
        size_t from = std::min(a, s);
        if (from == std::string::npos) break;
        from = trace.find('\n', from) + 1;
        size_t next =
            std::min({trace.find("@VwSetData\n", from), trace.find("@VwStreamSection", from),
                      trace.find("@VwStreamClose\n", from)});
        size_t to = trace.rfind(ReadCall(), next) + ReadCall().size();
        readings.push_back(trace.substr(from, to - from));
        at = to;
    }
    return readings;
}

// The host's reread: each section read, its start restored, and read again.
// The second reading equals the first, line for line.
TEST(Resume, RereadSectionsDeliverTheSameCells)
{
    for (uint32_t n : {0u, 1u, 3u}) {
        SCOPED_TRACE(n);
        sdckit::Document d;
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns();
        b.Column(0).ValueCell(1, 1).TextCell(2, "x").FormulaCell(3, Formula::Number(2, 6));
        b.Column(3).NoteCell(0);
        b.EndColumns().Options("S1");
        b.BeginSheet().BeginColumns();
        b.Column(0).NoteCell(2);  // both counters stay 0: rowCount comes back restored
        b.EndColumns().BeginColumns();
        b.Column(1).ValueCell(4, 3);
        b.EndColumns().BeginColumns();
        b.Column(0).NoteCell(0);
        b.EndColumns().Options("S2");
        d.body = b.Finish();
        d.versions.reset();
        DriveOptions o;
        o.reread = true;
        o.stopCells = n;
        std::string trace = TraceOf(d.Build(), o);
        std::vector<std::string> readings = Readings(trace);
        ASSERT_EQ(readings.size(), 4u) << trace;
        EXPECT_EQ(WithoutReads(readings[0]), Skip(1) + Value(1) + Text("x") + Value(2, 3) +
                                                 Skip(0) + Skip(4) + Skip(4) + SectionBreak());
        EXPECT_EQ(WithoutReads(readings[2]),
                  Skip(5) + Skip(4) + Value(3) + Skip(5) + DocumentEnd());
        EXPECT_EQ(WithoutReads(readings[1]), WithoutReads(readings[0]));
        EXPECT_EQ(WithoutReads(readings[3]), WithoutReads(readings[2]));
        if (n <= 1) {  // the same answers in both readings: the same calls too
            EXPECT_EQ(readings[1], readings[0]);
            EXPECT_EQ(readings[3], readings[2]);
        }
    }
}

// The SavePoint holds the pool cursor's record id but not the style reader's
// position: a section that starts with the cursor inside the text record and
// is read again continues in that record from where the latest lookup left
// the reader, one entry further on. A section that starts with no cursor
// searches again and reads the same entries.
TEST(Resume, RereadAfterPoolLookupsContinuesThePoolRecord)
{
    AttrPool pool;
    pool.records = {AttrRecord(kAttrText, {"e1", "e2", "e3", "e4"})};
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).RichTextCell(0, RichText::Paragraphs({{"\xFF", kAttrText}}));
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(0).RichTextCell(0, RichText::Paragraphs({{"\xFF", kAttrText}}));
    b.EndColumns().Options("S2");
    sdckit::Document d;
    d.body = b.Finish();
    d.style = sdckit::StyleStream(pool);
    d.versions.reset();
    DriveOptions o;
    o.reread = true;
    const std::string saved = "@VwStreamTell 0\n@VwGetData\n";
    const std::string restored = "@VwSetData\n@VwStreamSeek 0\n";
    EXPECT_EQ(TraceOf(d.Build(), o), First("S1", 1, 1) + saved + Text("e1") + SectionBreak() +
                                         ReadCall() + restored + Text("e1") + SectionBreak() +
                                         ReadCall() + Section("S2", 1, 1, false) + saved +
                                         Text("e2") + DocumentEnd() + ReadCall() + restored +
                                         Text("e3") + DocumentEnd() + ReadCall() + Closed());
}

// A host that registers no break routine: its "answers" are all 0, so the
// first call reads the whole document, on through every sheet, and ends at
// the end of the document record.
TEST(Resume, NoBreakRoutineMeansNoStop)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 1).ValueCell(1, 2);
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(0).TextCell(1, "t");
    b.EndColumns().Options("S2");
    sdckit::Document d;
    d.body = b.Finish();
    d.versions.reset();
    Host host(d.Build());
    ASSERT_EQ(host.OpenResult(), 0);
    VwSetSoRtn(static_cast<int16_t>(SO_EMIT_BREAK), reinterpret_cast<SdcRoutine>(SODummy),
               host.Proc());
    EXPECT_EQ(host.Section(), Section("S1", 1, 2, true));
    const std::string closing = "SOEmitSpecial 0xd\n";
    EXPECT_EQ(host.Read(),
              "SOSetValueFormat 0x0 0x0 0x0\nSOEmitValue 0x4 0x0 000000000000f03f\n" + closing +
                  "SOSetValueFormat 0x0 0x0 0x0\nSOEmitValue 0x4 0x0 0000000000000040\n" + closing +
                  Skip(1) + "SOOpenTextCell 0x0 0x0 0x0\n" + Chars("t") + closing + ReadCall());
}

// Rich-text cells of several lines (empty ones and markers among them, a
// pool text, one directly above an occupied cell) are one cell each however
// the reading is cut into calls: a stop at every end of cell, one after
// another, and the reread of every section deliver the same cells as one
// uninterrupted reading. The one pool lookup is made in the first sheet,
// whose SavePoint holds no pool cursor, so the reread finds the same text.
TEST(Resume, RichTextCellsAreTheSameWhereverTheReadingStops)
{
    AttrPool pool;
    pool.records = {AttrRecord(kAttrText, {"e1", "e2"})};
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).RichTextCell(0, RichText::Paragraphs({{"a"}, {"b"}})).ValueCell(1, 1);
    b.RichTextCell(2, RichText::Paragraphs({{""}, {"c"}, {""}})).TextCell(3, "t");
    b.RichTextCell(4, RichText::Paragraphs({{"\xFF"}})).ValueCell(5, 2);
    b.Column(1).RichTextCell(0, RichText::Paragraphs({{"x"}, {"y", kAttrText}}));
    b.RichTextCell(1, RichText::Paragraphs({{"z"}, {"w"}})).TextCell(2, "below");
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(0).RichTextCell(0, RichText::Paragraphs({{"m"}, {"n"}})).ValueCell(1, 3);
    b.EndColumns().Options("S2");
    sdckit::Document d;
    d.body = b.Finish();
    d.style = sdckit::StyleStream(pool);
    d.versions.reset();
    const sdckit::Streams doc = d.Build();

    const std::string plain = TraceOf(doc);
    const std::string sheet1 = Lines({"a", "b"}) + Value(1) + Lines({"c", ""}) + Text("t") +
                               Skip(1) + Value(2) + Skip(0) + Lines({"x", "y", "e1"}) +
                               Lines({"z", "w"}) + Text("below");
    ASSERT_NE(plain.find(sheet1 + SectionBreak()), std::string::npos) << plain;
    ASSERT_NE(plain.find(Lines({"m", "n"}) + Value(3) + DocumentEnd()), std::string::npos)
        << plain;
    EXPECT_EQ(plain.find("SOSkipCells -"), std::string::npos) << "a cell took more than its row";

    const uint32_t cellEnds = static_cast<uint32_t>(CountLines(plain, "SOEmitBreak 0x4 0x0\n"));
    ASSERT_EQ(cellEnds, 10u);
    for (uint32_t n = 1; n <= cellEnds; n++) {
        SCOPED_TRACE(n);
        DriveOptions o;
        o.stopCells = n;
        EXPECT_EQ(WithoutReads(TraceOf(doc, o)), WithoutReads(plain));
    }
    for (uint32_t n : {0u, 1u, 2u}) {
        SCOPED_TRACE("reread " + std::to_string(n));
        DriveOptions o;
        o.reread = true;
        o.stopCells = n;
        std::vector<std::string> readings = Readings(TraceOf(doc, o));
        ASSERT_EQ(readings.size(), 4u);
        for (size_t i = 0; i < readings.size(); i += 2) {
            EXPECT_EQ(WithoutReads(readings[i + 1]), WithoutReads(readings[i]));
            EXPECT_NE(WithoutReads(plain).find(WithoutReads(readings[i])), std::string::npos)
                << readings[i];
        }
    }
}

}  // namespace
