// Calls out of order: every entry point called by a host in a state that does
// not allow the call, with null arguments, and with stale state (a record
// whose document failed to open, was closed or has ended; a SavePoint that
// no longer fits the document).
//
// One table. Each case brings a record into a state, makes its call and
// checks the result, the output, and, where the call is refused, that the
// host's stream saw no operation and the record is the same byte for byte.
// Every case then closes the record and finds no sub-stream open and no
// block left; under the sanitizers any read through a stale pointer fails
// the case.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "memstream.h"
#include "nav_helpers.h"

namespace {

using namespace sdckit;
using namespace sdchost;
using navtest::Host;
using navtest::LiveBlocks;
using navtest::Trace;

// The state the record is in when the call under test comes.
enum class State {
    Fresh,               // from VwAllocProc, never opened
    Failed9,             // VwStreamOpen answered 9 (the style stream refused)
    Failed10,            // VwStreamOpen answered 10 (no sheet with data)
    Failed11,            // VwStreamOpen answered 11 (password-protected)
    FirstSectionFailed,  // open, then the first section answered 9
    Closed,              // open, one section read, VwStreamClose
    AtEnd,               // read to the end-of-document break, not closed
    Open,                // open, no section yet
    InSection,           // open, first section started, SavePoint taken there
};

const char *StateName(State s)
{
    switch (s) {
    case State::Fresh: return "BeforeAnyOpen";
    case State::Failed9: return "AfterOpenFailedWith9";
    case State::Failed10: return "AfterOpenFailedWith10";
    case State::Failed11: return "AfterOpenFailedWith11";
    case State::FirstSectionFailed: return "AfterAFailedFirstSection";
    case State::Closed: return "AfterClose";
    case State::AtEnd: return "AfterTheEndOfDocument";
    case State::Open: return "WhileOpen";
    case State::InSection: return "InTheFirstSection";
    }
    return "?";
}

// Two sheets with data, "A" (a cell in column 1, row 4) and "C" (one cell),
// with "B" between them holding none.
Document TwoSheetDocument()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(1).ValueCell(4, 1).EndColumns().Options("A");
    b.BeginSheet().BeginColumns().EndColumns().Options("B");
    b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 2).EndColumns().Options("C");
    Document d;
    d.body = b.Finish();
    return d;
}

const std::string kEnd = Trace().EndOfDocument();

// A host with one document and one record, brought into a state.
struct World {
    std::unique_ptr<MemStorage> storage;
    Host host;
    FileInfo info;
    uint8_t savePoint[SDC_SAVEPOINT_SIZE] = {};  // taken at the first section (InSection)
    int64_t liveBefore = 0;

    explicit World(State s)
    {
        Document d = TwoSheetDocument();
        StreamScript script;
        if (s == State::Failed9) script.refuseOpen.insert(kStyleStream);
        if (s == State::Failed10) {
            BodyWriter b;
            b.BeginDocument().BeginSheet().BeginColumns().EndColumns().Options("Empty");
            d.body = b.Finish();
        }
        if (s == State::Failed11) {
            DocInfo protectedInfo;
            protectedInfo.password = 1;
            d.info = protectedInfo.Build();
        }
        storage = std::make_unique<MemStorage>(d.Build(), script);
        liveBefore = LiveBlocks();
        if (s == State::Fresh) return;

        const int32_t opened = VwStreamOpen(File(), 0, 0, &info, host.proc);
        switch (s) {
        case State::Failed9: EXPECT_EQ(opened, 9); break;
        case State::Failed10: EXPECT_EQ(opened, 10); break;
        case State::Failed11: EXPECT_EQ(opened, 11); break;
        default: EXPECT_EQ(opened, 0); break;
        }
        if (s == State::FirstSectionFailed) {
            storage->Script().refuseOpen.insert(kInfoStream);
            EXPECT_EQ(VwStreamSection(File(), host.proc), 9);
        }
        if (s == State::Closed) {
            EXPECT_EQ(VwStreamSection(File(), host.proc), 0);
            EXPECT_EQ(VwStreamRead(File(), host.proc), 0);
            VwStreamClose(File(), host.proc);
        }
        if (s == State::InSection) {
            EXPECT_EQ(VwStreamSection(File(), host.proc), 0);
            EXPECT_EQ(VwStreamTell(File(), host.proc), 0);
            VwGetData(savePoint, host.proc);
        }
        if (s == State::AtEnd) {
            EXPECT_TRUE(ReadToTheEnd()) << "no end-of-document break";
        }
        host.Take();
    }

    HostStream *File() { return storage->Host(); }
    ProcRecord *Proc() { return host.proc; }
    uint64_t HostCalls() const { return storage->Total().Calls(); }

    // Sections and reads until the end-of-document break; false when it does
    // not come within a bound far above what the document needs.
    bool ReadToTheEnd(std::string *trace = nullptr)
    {
        for (int call = 0; call < 64; call++) {
            const int32_t rc = call % 2 == 0 ? VwStreamSection(File(), host.proc)
                                             : VwStreamRead(File(), host.proc);
            EXPECT_EQ(rc, 0) << "call " << call;
            const std::string out = host.Take();
            if (trace != nullptr) *trace += out;
            if (out.find(kEnd) != std::string::npos) return true;
        }
        return false;
    }

    // Reads on from where the record stands until the end-of-document break.
    bool ReadOnToTheEnd(std::string *trace = nullptr)
    {
        for (int call = 0; call < 64; call++) {
            EXPECT_EQ(VwStreamRead(File(), host.proc), 0);
            const std::string out = host.Take();
            if (trace != nullptr) *trace += out;
            if (out.find(kEnd) != std::string::npos) return true;
        }
        return false;
    }
};

// The whole output of the document read by a correct host, for comparison.
std::string WholeRun()
{
    World w(State::Open);
    std::string trace;
    EXPECT_TRUE(w.ReadToTheEnd(&trace));
    VwStreamClose(w.File(), w.Proc());
    return trace;
}

// The SavePoint of a record in the first section with some fields replaced.
struct SavePoint {
    uint32_t bodyPos, tableEnd;
    uint16_t rowNo, columnNo, curSheet, rowCount, colCount, lastAttr;
};
static_assert(sizeof(SavePoint) == SDC_SAVEPOINT_SIZE, "the SavePoint's fields");

void Restore(World &w, const std::function<void(SavePoint &)> &change)
{
    SavePoint sp;
    std::memcpy(&sp, w.savePoint, sizeof sp);
    change(sp);
    VwSetData(&sp, w.Proc());
}

SdcRoutine Marker(uintptr_t n) { return reinterpret_cast<SdcRoutine>(0x10000u + n * 16u); }

struct Case {
    std::string name;
    State state;
    std::function<int32_t(World &)> call;  // the call under test; 0 for one without a result
    int32_t result;
    const char *output;  // what the call sends; nullptr: the call checks it itself
    bool refused;        // no host operation, the record unchanged byte for byte
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> Cases()
{
    std::vector<Case> cases;

    // Read, tell, seek and section in every state in which no document is
    // open: 0, 0, 0 and 9, nothing sent, nothing asked of the host.
    for (State s : {State::Fresh, State::Failed9, State::Failed10, State::Failed11,
                    State::FirstSectionFailed, State::Closed}) {
        const std::string at = StateName(s);
        cases.push_back({"Read" + at, s, [](World &w) { return VwStreamRead(w.File(), w.Proc()); }, 0, "", true});
        cases.push_back({"Tell" + at, s, [](World &w) { return VwStreamTell(w.File(), w.Proc()); }, 0, "", true});
        cases.push_back({"Seek" + at, s, [](World &w) { return VwStreamSeek(w.File(), w.Proc()); }, 0, "", true});
        cases.push_back({"Section" + at, s, [](World &w) { return VwStreamSection(w.File(), w.Proc()); }, 9, "", true});
        cases.push_back({"Close" + at, s, [](World &w) { VwStreamClose(w.File(), w.Proc()); return 0; }, 0, "", true});
    }

    // After the end-of-document break the document is still open: reading on
    // and asking for a section send that break again; tell and seek work.
    {
        const State s = State::AtEnd;
        const std::string at = StateName(s);
        cases.push_back({"Read" + at, s, [](World &w) { return VwStreamRead(w.File(), w.Proc()); }, 0, kEnd.c_str(), false});
        cases.push_back({"Section" + at, s, [](World &w) { return VwStreamSection(w.File(), w.Proc()); }, 0, kEnd.c_str(), false});
        cases.push_back({"TellAndSeek" + at, s,
                         [](World &w) {
                             EXPECT_EQ(VwStreamTell(w.File(), w.Proc()), 0);
                             EXPECT_EQ(VwStreamSeek(w.File(), w.Proc()), 0);
                             EXPECT_EQ(VwStreamRead(w.File(), w.Proc()), 0);
                             EXPECT_EQ(w.host.Take(), kEnd);
                             return 0;
                         },
                         0, "", false});
        cases.push_back({"CloseTwice" + at, s,
                         [](World &w) {
                             VwStreamClose(w.File(), w.Proc());
                             VwStreamClose(w.File(), w.Proc());
                             EXPECT_EQ(w.storage->OpenChildren(), 0);
                             return 0;
                         },
                         0, "", false});
    }

    // A second open on a record whose document is open: refused, FileInfo
    // and the record untouched, and the first document reads on as before.
    cases.push_back({"OpenTwiceWithoutAClose", State::Open,
                     [](World &w) {
                         std::memset(&w.info, 0xCC, sizeof w.info);
                         const FileInfo before = w.info;
                         const int32_t rc = VwStreamOpen(w.File(), 0, 0, &w.info, w.Proc());
                         EXPECT_EQ(std::memcmp(&before, &w.info, sizeof before), 0) << "FileInfo written";
                         return rc;
                     },
                     9, "", true});
    cases.push_back({"FirstDocumentReadsOnAfterASecondOpen", State::Open,
                     [](World &w) {
                         FileInfo other;
                         EXPECT_EQ(VwStreamOpen(w.File(), 0, 0, &other, w.Proc()), 9);
                         std::string trace;
                         EXPECT_TRUE(w.ReadToTheEnd(&trace));
                         EXPECT_EQ(trace, WholeRun());
                         return 0;
                     },
                     0, nullptr, false});

    // Null arguments where the host passes them.
    cases.push_back({"OpenWithNullRecord", State::Fresh,
                     [](World &w) { return VwStreamOpen(w.File(), 0, 0, &w.info, nullptr); }, 9, "", true});
    cases.push_back({"OpenWithNullFile", State::Fresh,
                     [](World &w) { return VwStreamOpen(nullptr, 0, 0, &w.info, w.Proc()); }, 9, "", true});
    cases.push_back({"OpenWithNullFileInfo", State::Fresh,
                     [](World &w) { return VwStreamOpen(w.File(), 0, 0, nullptr, w.Proc()); }, 9, "", true});
    cases.push_back({"SectionWithNullRecord", State::Open,
                     [](World &w) { return VwStreamSection(w.File(), nullptr); }, 9, "", true});
    cases.push_back({"ReadWithNullRecord", State::InSection,
                     [](World &w) { return VwStreamRead(w.File(), nullptr); }, 0, "", true});
    cases.push_back({"TellWithNullRecord", State::InSection,
                     [](World &w) { return VwStreamTell(w.File(), nullptr); }, 0, "", true});
    cases.push_back({"SeekWithNullRecord", State::InSection,
                     [](World &w) { return VwStreamSeek(w.File(), nullptr); }, 0, "", true});
    cases.push_back({"CloseWithNullRecord", State::InSection,
                     [](World &w) { VwStreamClose(w.File(), nullptr); return 0; }, 0, "", true});
    cases.push_back({"SectionWithNullFile", State::Open,
                     [](World &w) { return VwStreamSection(nullptr, w.Proc()); }, 9, "", true});
    cases.push_back({"DocumentReadsOnAfterASectionWithNullFile", State::Open,
                     [](World &w) {
                         EXPECT_EQ(VwStreamSection(nullptr, w.Proc()), 9);
                         std::string trace;
                         EXPECT_TRUE(w.ReadToTheEnd(&trace));
                         EXPECT_EQ(trace, WholeRun());
                         return 0;
                     },
                     0, nullptr, false});
    // Read, tell, seek and close work on the sub-streams the open made and
    // take no notice of the file argument: a null one reads as the real one.
    cases.push_back({"ReadTellSeekCloseWithNullFile", State::Open,
                     [](World &w) {
                         std::string trace;
                         EXPECT_EQ(VwStreamSection(w.File(), w.Proc()), 0);
                         trace += w.host.Take();
                         EXPECT_EQ(VwStreamTell(nullptr, w.Proc()), 0);
                         EXPECT_EQ(VwStreamSeek(nullptr, w.Proc()), 0);
                         for (int call = 0; call < 64 && trace.find(kEnd) == std::string::npos; call++) {
                             EXPECT_EQ(call % 2 == 0 ? VwStreamRead(nullptr, w.Proc())
                                                     : VwStreamSection(w.File(), w.Proc()),
                                       0);
                             trace += w.host.Take();
                         }
                         EXPECT_EQ(trace, WholeRun());
                         VwStreamClose(nullptr, w.Proc());
                         EXPECT_EQ(w.storage->OpenChildren(), 0);
                         return 0;
                     },
                     0, nullptr, false});
    cases.push_back({"InstanceCallsWithNullRecord", State::Open,
                     [](World &w) {
                         uint8_t buffer[SDC_SAVEPOINT_SIZE] = {0x5A};
                         SdcWord out = 0;
                         VwLocalUp(0x77, &out, nullptr);
                         EXPECT_EQ(out, 0x77u) << "the handle comes back all the same";
                         VwSetSoRtn(SO_EMIT_CHAR, Marker(1), nullptr);
                         VwSetUser(1, 2, nullptr);
                         VwGetData(buffer, nullptr);
                         EXPECT_EQ(buffer[0], 0x5A);
                         VwSetData(buffer, nullptr);
                         (void)w;
                         return 0;
                     },
                     0, "", true});
    cases.push_back({"NullBuffersAndResults", State::InSection,
                     [](World &w) {
                         VwGetData(nullptr, w.Proc());
                         VwSetData(nullptr, w.Proc());
                         VwLocalDown(0x77, nullptr);
                         VwGetRtns(nullptr, SDC_ROUTINE_TABLE_SLOTS);
                         VwGetRtns(nullptr, 0);
                         for (uint16_t item = 0; item <= 14; item++) EXPECT_EQ(VwGetInfo(nullptr, item), 0u) << item;
                         return 0;
                     },
                     0, "", true});
    cases.push_back({"LocalUpWithNullResultStillResets", State::InSection,
                     [](World &w) {
                         VwLocalUp(0x77, nullptr, w.Proc());
                         for (int e = 0; e < SO_ROUTINE_ENTRIES; e++)
                             EXPECT_EQ(w.Proc()->routines[e], (SdcRoutine)SODummy) << "entry " << e;
                         return 0;
                     },
                     0, "", false});

    // The record's own release.
    cases.push_back({"FreeProcNull", State::Fresh, [](World &) { VwFreeProc(nullptr); return 0; }, 0, "", true});
    cases.push_back({"FreeProcTheSameCopyTwice", State::Fresh,
                     [](World &) {
                         const int64_t before = LiveBlocks();
                         ProcRecord *p = VwAllocProc();
                         EXPECT_NE(p, nullptr);
                         ProcRecord copy;
                         std::memcpy(&copy, p, sizeof copy);
                         VwFreeProc(&copy);
                         EXPECT_EQ(LiveBlocks(), before);
                         VwFreeProc(&copy);  // names no block any more
                         EXPECT_EQ(LiveBlocks(), before);
                         return 0;
                     },
                     0, "", true});

    // Output-routine registration out of bounds, and a null routine, which
    // stands for the no-op: the read sends no character and calls nothing null.
    cases.push_back({"SetSoRtnIdsOutsideTheTable", State::InSection,
                     [](World &w) {
                         for (int id : {0, -1, 119, 120, 146, 32767, -32768})
                             VwSetSoRtn(static_cast<int16_t>(id), Marker(static_cast<uintptr_t>(id & 0xFF)), w.Proc());
                         return 0;
                     },
                     0, "", true});
    cases.push_back({"SetSoRtnNullRoutineThenRead", State::InSection,
                     [](World &w) {
                         for (int id : {SO_EMIT_CHAR, SO_EMIT_VALUE, SO_SKIP_CELLS, SO_EMIT_BREAK})
                             VwSetSoRtn(static_cast<int16_t>(id), nullptr, w.Proc());
                         EXPECT_EQ(w.Proc()->routines[SoRoutineEntry(SO_EMIT_CHAR)], (SdcRoutine)SODummy);
                         EXPECT_EQ(VwStreamRead(w.File(), w.Proc()), 0);
                         const std::string out = w.host.Take();
                         for (const char *gone : {"SOEmitChar", "SOEmitValue", "SOSkipCells", "SOEmitBreak"})
                             EXPECT_EQ(navtest::CountLines(out, gone), 0u) << gone;
                         return 0;
                     },
                     0, nullptr, false});

    // Stale SavePoints, each followed by seek and read: the reads end with
    // the end-of-document break, within a bound.
    cases.push_back({"SavePointPositionBeyondTheStream", State::InSection,
                     [](World &w) {
                         Restore(w, [](SavePoint &sp) { sp.bodyPos = 0xFFFFFFF0u; });
                         EXPECT_EQ(VwStreamSeek(w.File(), w.Proc()), 0);
                         EXPECT_EQ(VwStreamRead(w.File(), w.Proc()), 0);
                         EXPECT_EQ(w.host.Take(), kEnd);
                         return 0;
                     },
                     0, nullptr, false});
    cases.push_back({"SavePointSheetIndexOutOfRange", State::InSection,
                     [](World &w) {
                         for (uint16_t sheet : {uint16_t{3}, uint16_t{0x7FFF}, uint16_t{0xFFFE}}) {
                             Restore(w, [sheet](SavePoint &sp) { sp.curSheet = sheet; });
                             EXPECT_EQ(VwStreamSeek(w.File(), w.Proc()), 0);
                             EXPECT_TRUE(w.ReadOnToTheEnd()) << "sheet " << sheet;
                             Restore(w, [sheet](SavePoint &sp) { sp.curSheet = sheet; });
                             EXPECT_EQ(VwStreamSection(w.File(), w.Proc()), 0);
                             EXPECT_EQ(w.host.Take(), kEnd) << "sheet " << sheet;
                         }
                         return 0;
                     },
                     0, nullptr, false});
    cases.push_back({"SavePointCountersAtTheirMaxima", State::InSection,
                     [](World &w) {
                         Restore(w, [](SavePoint &sp) {
                             sp.tableEnd = 0xFFFFFFFFu;
                             sp.rowNo = sp.columnNo = sp.rowCount = sp.colCount = sp.lastAttr = 0xFFFF;
                         });
                         EXPECT_EQ(VwStreamSeek(w.File(), w.Proc()), 0);
                         EXPECT_TRUE(w.ReadOnToTheEnd());
                         return 0;
                     },
                     0, nullptr, false});
    cases.push_back({"SavePointAllOnes", State::InSection,
                     [](World &w) {
                         uint8_t ones[SDC_SAVEPOINT_SIZE];
                         std::memset(ones, 0xFF, sizeof ones);
                         VwSetData(ones, w.Proc());
                         EXPECT_EQ(VwStreamSeek(w.File(), w.Proc()), 0);
                         EXPECT_TRUE(w.ReadOnToTheEnd());
                         // A sheet index of 0xFFFF is the mark of a record just
                         // opened: the next section is the first sheet again.
                         VwSetData(ones, w.Proc());
                         EXPECT_TRUE(w.ReadToTheEnd());
                         return 0;
                     },
                     0, nullptr, false});
    // A SavePoint given to a record whose document is closed is kept, and
    // nothing is read through it.
    cases.push_back({"SavePointAfterCloseThenSeekAndRead", State::Closed,
                     [](World &w) {
                         uint8_t sp[SDC_SAVEPOINT_SIZE];
                         std::memset(sp, 0x11, sizeof sp);
                         VwSetData(sp, w.Proc());
                         const uint64_t calls = w.HostCalls();
                         EXPECT_EQ(VwStreamSeek(w.File(), w.Proc()), 0);
                         EXPECT_EQ(VwStreamRead(w.File(), w.Proc()), 0);
                         EXPECT_EQ(VwStreamSection(w.File(), w.Proc()), 9);
                         EXPECT_EQ(w.HostCalls(), calls);
                         return 0;
                     },
                     0, "", false});
    return cases;
}

class OutOfOrder : public ::testing::TestWithParam<Case> {};

TEST_P(OutOfOrder, ResultOutputAndNothingLeft)
{
    const Case &c = GetParam();
    int64_t liveAfter = 0;
    {
        World w(c.state);
        ProcRecord before;
        std::memcpy(&before, w.Proc(), sizeof before);
        const uint64_t hostCalls = w.HostCalls();
        const uint64_t outputCalls = w.host.rec.Calls();
        const uint64_t stray = sdchost::Recorder::StrayCalls();

        EXPECT_EQ(c.call(w), c.result);
        if (c.output != nullptr) {
            EXPECT_EQ(w.host.Take(), c.output);
        }
        if (c.refused) {
            EXPECT_EQ(w.HostCalls(), hostCalls) << "the host's stream was called";
            EXPECT_EQ(w.host.rec.Calls(), outputCalls) << "an output routine was called";
            EXPECT_EQ(std::memcmp(&before, w.Proc(), sizeof before), 0) << "the record changed";
        }
        EXPECT_EQ(sdchost::Recorder::StrayCalls(), stray);

        VwStreamClose(w.File(), w.Proc());
        EXPECT_EQ(w.storage->OpenChildren(), 0) << "a sub-stream left open";
        EXPECT_EQ(LiveBlocks(), w.liveBefore) << "a block left behind";
        liveAfter = w.liveBefore;
    }
    EXPECT_EQ(LiveBlocks(), liveAfter - 1) << "the record itself not released";
}

INSTANTIATE_TEST_SUITE_P(Cases, OutOfOrder, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

}  // namespace
