// The host kit that every document test stands on: the in-memory host
// streams, the recorder's trace lines and answers, and the driving loop (run
// here against a scripted stand-in filter, so that its order of calls is
// checked on its own).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "memstream.h"
#include "recorder.h"
#include "sdc_platform.h"

namespace {

using sdchost::DriveOptions;
using sdchost::DriveResult;
using sdchost::DriveStatus;
using sdckit::MemStorage;
using sdckit::MemStream;
using sdckit::OpCounts;
using sdchost::Recorder;
using sdckit::StreamScript;

// ---- MemStorage and MemStream --------------------------------------------------------------

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Zeroes the whole request first, so fields not set here reach the storage as zero. The copy stops
// one byte short of the name field, which leaves the final NUL from the memset in place: a longer
// name is cut, not left unterminated.
ChildRequest Request(HostStream *parent, const char *name)
{
    ChildRequest req;
    std::memset(&req, 0, sizeof req);
    req.parent = parent;
    std::strncpy(req.name, name, sizeof req.name - 1);
    return req;
}

// Asks the root for a child with kind 11 and flag 1, the pair the storage accepts; the refusal
// cases below show kind 10 and flag 0 turned down. Any refusal comes back as null. The caller must
// close the child it gets, or it stays in the OpenChildren count.
HostStream *Open(MemStorage &st, const char *name)
{
    ChildRequest req = Request(st.Host(), name);
    HostStream *child = nullptr;
    if (st.Host()->OpenChild(&child, 11, &req, 1) != 0) return nullptr;
    return child;
}

// Reads until a call fails or delivers nothing, so the result does not tell a read error from the
// end of the stream. The ask must not exceed the 64-byte buffer. The count starts nonzero, so a
// zero that ends the loop was written by Read itself. The calls value is the number of reads that
// delivered bytes, without the last one that ended the loop.
std::string ReadAll(HostStream *s, uint32_t ask, int *calls = nullptr)
{
    std::string out;
    char buf[64];
    for (int n = 0;; n++) {
        uint32_t got = 0xFFFF;
        int32_t rc = s->Read(s, buf, ask, &got);
        if (rc != 0 || got == 0) {
            if (calls != nullptr) *calls = n;
            return out;
        }
        out.append(buf, got);
    }
}

TEST(MemStorage, RootIsAStorageThatOpensItsStreamsByName)
{
    MemStorage st({{"StarCalcDocument", Bytes("body")}, {"SfxStyleSheets", Bytes("styles")}});
    HostStream *root = st.Host();
    EXPECT_EQ(root->Query(root, SDC_QUERY_STORAGE, 0), 0);
    EXPECT_NE(root->Query(root, 0x99, 0), 0);

    HostStream *body = Open(st, "StarCalcDocument");
    HostStream *styles = Open(st, "SfxStyleSheets");
    ASSERT_NE(body, nullptr);
    ASSERT_NE(styles, nullptr);
    EXPECT_EQ(st.OpenChildren(), 2);
    // A child answers the large-offset query but not the storage query, so code holding a stream
    // can tell the file's root from one of its sub-streams.
    EXPECT_NE(body->Query(body, SDC_QUERY_STORAGE, 0), 0) << "a child is no storage";
    EXPECT_EQ(body->Query(body, SDC_QUERY_LARGE, 0), 0);
    EXPECT_EQ(ReadAll(body, 64), "body");
    EXPECT_EQ(ReadAll(styles, 64), "styles");

    uint32_t at = 0;
    EXPECT_EQ(body->Tell(body, &at), 0);
    EXPECT_EQ(at, 4u);
    // The second argument of Seek is the origin and the third the offset. Offset 1 from the start
    // is then reported by TellLarge, which shows that the 32-bit and 64-bit calls share one
    // position.
    EXPECT_EQ(body->Seek(body, 0, 1), 0);
    uint64_t large = 0;
    EXPECT_EQ(body->TellLarge(body, &large), 0);
    EXPECT_EQ(large, 1u);
    EXPECT_EQ(body->SeekLarge(body, 0, 2), 0);
    EXPECT_EQ(ReadAll(body, 64), "dy");
    EXPECT_NE(body->Seek(body, 1, 0), 0) << "only seeks from the start are served";

    body->Close(body);
    EXPECT_EQ(st.OpenChildren(), 1);
    styles->Close(styles);
    EXPECT_EQ(st.OpenChildren(), 0);
    EXPECT_EQ(st.OpenLog(), (std::vector<std::string>{"StarCalcDocument", "SfxStyleSheets"}));
    EXPECT_EQ(st.RootCounts().openChild, 2u);
    EXPECT_EQ(st.Counts("StarCalcDocument").opened, 1u);
    EXPECT_EQ(st.Counts("StarCalcDocument").close, 1u);
    // Refused calls are counted too: one seek to offset 1 and one with the unsupported origin make
    // two. The counts are looked up by stream name and remain readable after the child is closed.
    EXPECT_EQ(st.Counts("StarCalcDocument").seek, 2u);
    EXPECT_EQ(st.Counts("StarCalcDocument").seekLarge, 1u);
    // One read delivers the six bytes of the styles and a second returns zero to end ReadAll, so
    // two calls are counted for a stream that fits in a single read.
    EXPECT_EQ(st.Counts("SfxStyleSheets").read, 2u);
    EXPECT_EQ(st.Total().read, st.Counts("StarCalcDocument").read + 2u);
}

TEST(MemStorage, ChildrenOfOneNameKeepTheirOwnPositions)
{
    MemStorage st({{"s", Bytes("abcdef")}});
    HostStream *a = Open(st, "s");
    HostStream *b = Open(st, "s");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ReadAll(a, 64), "abcdef");
    char two[2];
    uint32_t got = 0;
    ASSERT_EQ(b->Read(b, two, 2, &got), 0);
    EXPECT_EQ(std::string(two, got), "ab");
    st.SetStream("s", Bytes("xyz"));  // children opened before keep their bytes
    // Offset 5 exists only in the old six-byte content, since the replacement has three bytes.
    // Getting the final letter back shows that this child still reads what it was opened on, while
    // the child opened next sees the new bytes.
    b->Seek(b, 0, 5);
    EXPECT_EQ(ReadAll(b, 64), "f");
    HostStream *c = Open(st, "s");
    EXPECT_EQ(ReadAll(c, 64), "xyz");
    for (HostStream *s : {a, b, c}) s->Close(s);
    EXPECT_EQ(st.Counts("s").opened, 3u);
    EXPECT_EQ(st.OpenChildren(), 0);
}

// One open that must be refused. With foreignParent set, the request names a plain stream as its
// parent while the call itself still goes to the root, so only the parent field is wrong.
struct RefusalCase {
    const char *name;
    const char *stream;
    uint32_t kind;
    uint32_t flag;
    bool foreignParent;
};

class OpenRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OpenRefusal, OpensNothingAndLeavesTheLocationAlone)
{
    const RefusalCase &c = GetParam();
    StreamScript script;
    script.refuseOpen = {"Refused"};
    MemStorage st({{"Present", Bytes("x")}, {"Refused", Bytes("y")}}, script);
    MemStream plain(Bytes("z"));
    ChildRequest req = Request(c.foreignParent ? plain.Host() : st.Host(), c.stream);
    // A marker address that is never dereferenced. If a refused open wrote anything to the output
    // location, null included, the comparison after the call would fail.
    HostStream *sentinel = reinterpret_cast<HostStream *>(0x1234);
    HostStream *child = sentinel;
    EXPECT_NE(st.Host()->OpenChild(&child, c.kind, &req, c.flag), 0);
    EXPECT_EQ(child, sentinel);
    EXPECT_EQ(st.OpenChildren(), 0);
    // The open log lists successful opens only, so a refused name must not show up in it.
    EXPECT_TRUE(st.OpenLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefusal,
    ::testing::Values(RefusalCase{"AbsentName", "Absent", 11, 1, false},
                      RefusalCase{"RefusedName", "Refused", 11, 1, false},
                      RefusalCase{"WrongKind", "Present", 10, 1, false},
                      RefusalCase{"WrongFlag", "Present", 11, 0, false},
                      RefusalCase{"ParentNotAStorage", "Present", 11, 1, true}),
    [](const ::testing::TestParamInfo<RefusalCase> &p) { return std::string(p.param.name); });

// Three scripted refusals at once. Refusing the large query and leaving the large slots null are
// separate switches: the first changes an answer, the second removes the function pointers, so
// calling SeekLarge on such a stream without a check would call null. Refused queries still count,
// as the last two lines verify.
TEST(MemStorage, ScriptedRefusalsOfTheRoot)
{
    StreamScript script;
    script.refuseStorageQuery = true;
    script.refuseLargeQuery = true;
    script.noLargeSlots = true;
    MemStorage st({{"s", Bytes("abc")}}, script);
    EXPECT_NE(st.Host()->Query(st.Host(), SDC_QUERY_STORAGE, 0), 0);
    HostStream *s = Open(st, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->Query(s, SDC_QUERY_LARGE, 0), 0);
    EXPECT_EQ(s->SeekLarge, nullptr);
    EXPECT_EQ(s->TellLarge, nullptr);
    s->Close(s);
    EXPECT_EQ(st.RootCounts().queryStorage, 1u);
    EXPECT_EQ(st.Counts("s").queryLarge, 1u);
}

// One reading pattern: a cap on each read, a cycle of growing sizes, and the counts that must
// result. Zero switches either limit off.
struct ReadScriptCase {
    const char *name;
    uint32_t maxChunk;
    uint32_t cycle;
    std::vector<uint32_t> gots;  // counts of the successive Read calls asking for 5
};

class ReadScript : public ::testing::TestWithParam<ReadScriptCase> {};

TEST_P(ReadScript, DeliversTheScriptedCounts)
{
    const ReadScriptCase &c = GetParam();
    StreamScript script;
    script.maxReadChunk = c.maxChunk;
    script.cycleReadChunk = c.cycle;
    MemStream s(Bytes("0123456789ABCDEFGHIJ"), script);  // 20 bytes
    HostStream *h = s.Host();
    std::vector<uint32_t> gots;
    std::string all;
    char buf[8];
    // Ends on a successful read of zero bytes, which is how the end of the stream is reported. A
    // short count before that is not the end, so the loop must go on until it sees zero.
    for (;;) {
        uint32_t got = 0;
        ASSERT_EQ(h->Read(h, buf, 5, &got), 0);
        if (got == 0) break;
        gots.push_back(got);
        all.append(buf, got);
    }
    EXPECT_EQ(gots, c.gots);
    EXPECT_EQ(all, "0123456789ABCDEFGHIJ");
    // The recorded ask is what the caller requested, not what the script let through: it stays 5
    // even where the reads deliver 1 to 3 bytes.
    EXPECT_EQ(s.Counts().lastReadAsk, 5u);
}

// Each list adds up to the 20 bytes of the stream. A cap of 3 gives six reads of 3 and one of the
// 2 left over. A cycle to 7 gives 1, 2, 3, 4, 5, and then 6 cut to the ask of 5. A cycle to 3 with
// a cap of 2 turns 1, 2, 3 into 1, 2, 2, which is 5 bytes a round, four times over.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ReadScript,
    ::testing::Values(ReadScriptCase{"Whole", 0, 0, {5, 5, 5, 5}},
                      ReadScriptCase{"AtMostThree", 3, 0, {3, 3, 3, 3, 3, 3, 2}},
                      ReadScriptCase{"CycleToSeven", 0, 7, {1, 2, 3, 4, 5, 5}},
                      ReadScriptCase{"CycleToThreeAtMostTwo", 2, 3, {1, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2}}),
    [](const ::testing::TestParamInfo<ReadScriptCase> &p) {
        return std::string(p.param.name);
    });

// The script numbers are 1-based and last from that call on: with failReadFrom at 3, reads one and
// two succeed, and three and four fail.
TEST(MemStream, FailingReadsAndRefusedSeeksFromTheNthCall)
{
    StreamScript script;
    script.failReadFrom = 3;
    script.refuseSeekFrom = 2;
    MemStream s(Bytes("abcdefgh"), script);
    HostStream *h = s.Host();
    char buf[8];
    uint32_t got = 0;
    EXPECT_EQ(h->Read(h, buf, 2, &got), 0);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(h->Read(h, buf, 2, &got), 0);
    // Set to a nonzero value first, so that the zero found after the failing read must have been
    // written by it.
    got = 7;
    EXPECT_NE(h->Read(h, buf, 2, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_NE(h->Read(h, buf, 2, &got), 0);

    EXPECT_EQ(h->Seek(h, 0, 1), 0);
    EXPECT_EQ(s.Position(), 1u);
    EXPECT_NE(h->SeekLarge(h, 0, 5), 0) << "Seek and SeekLarge count together";
    EXPECT_NE(h->Seek(h, 0, 6), 0);
    EXPECT_EQ(s.Position(), 1u) << "a refused seek leaves the position";
    EXPECT_EQ(s.Counts().read, 4u);
    // One accepted seek and two refused ones. The refused calls are counted although they do not
    // move the position.
    EXPECT_EQ(s.Counts().seek + s.Counts().seekLarge, 3u);

    // A plain stream's Close is counted but releases nothing.
    EXPECT_EQ(h->Close(h), 0);
    EXPECT_EQ(s.Counts().close, 1u);
    EXPECT_EQ(h->Query(h, SDC_QUERY_STORAGE, 0) != 0, true);
}

// The lying hosts: a Read that claims more than it was asked for, a Tell that
// lies or fails, a Seek that lands elsewhere; each from its n-th call.
TEST(MemStream, LyingReadsTellsAndSeeksFromTheNthCall)
{
    StreamScript script;
    script.overReportFrom = 2;
    script.overReportBy = 5;
    script.lieTellFrom = 2;
    script.tellOffBy = 100;
    script.misSeekFrom = 2;
    script.seekOffBy = 3;
    MemStream s(Bytes("abcdefgh"), script);
    HostStream *h = s.Host();
    char buf[8];
    uint32_t got = 0;
    EXPECT_EQ(h->Read(h, buf, 2, &got), 0);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(h->Read(h, buf, 2, &got), 0);
    EXPECT_EQ(got, 7u) << "two delivered, seven claimed";
    EXPECT_EQ(std::string(buf, 2), "cd");
    // Script gives access to the live script, so the behaviour can change between calls on an open
    // stream. Here 2 delivered bytes plus the largest 32-bit number would wrap around to 1; the
    // claim is held at the maximum instead.
    s.Script().overReportBy = 0xFFFFFFFFu;
    EXPECT_EQ(h->Read(h, buf, 2, &got), 0);
    EXPECT_EQ(got, 0xFFFFFFFFu) << "the claim stops at 32 bits";

    uint32_t at32 = 0;
    uint64_t at64 = 0;
    EXPECT_EQ(h->Tell(h, &at32), 0);
    // The first tell is still truthful: three reads moved the position by 2 bytes each, whatever
    // they claimed to have delivered. The lie begins with the second tell, which adds 100 to the
    // same 6.
    EXPECT_EQ(at32, 6u);
    EXPECT_EQ(h->TellLarge(h, &at64), 0);
    EXPECT_EQ(at64, 106u) << "Tell and TellLarge count together";
    s.Script().failTell = true;
    at32 = 77;
    EXPECT_NE(h->Tell(h, &at32), 0);
    EXPECT_EQ(at32, 77u) << "a failing Tell writes nothing";

    EXPECT_EQ(h->Seek(h, 0, 1), 0);
    EXPECT_EQ(s.Position(), 1u);
    EXPECT_EQ(h->SeekLarge(h, 0, 2), 0);
    // The call succeeds and the position really is 2 + 3 = 5. The caller gets no hint from the
    // result; a later tell or read is the way to notice.
    EXPECT_EQ(s.Position(), 5u) << "the second seek lands three bytes on";
}

// The log keeps the order across the root and its children. Queries show their number in hex, and
// a read shows the size asked for: 8 here, although the stream holds only 3 bytes.
TEST(MemStorage, LogRecordsEveryOperationInOrder)
{
    MemStorage st({{"s", Bytes("abc")}});
    st.EnableLog(true);
    st.Host()->Query(st.Host(), SDC_QUERY_STORAGE, 0);
    HostStream *s = Open(st, "s");
    char buf[8];
    uint32_t got;
    uint32_t at;
    s->Query(s, SDC_QUERY_LARGE, 0);
    s->Tell(s, &at);
    s->Read(s, buf, 8, &got);
    s->Seek(s, 0, 2);
    s->Close(s);
    EXPECT_EQ(st.Log(), (std::vector<std::string>{"<root> Query 0x4", "<root> OpenChild s",
                                                  "s Query 0x18", "s Tell", "s Read 8",
                                                  "s Seek 2", "s Close"}));
}

// ---- the recorder --------------------------------------------------------------------------

// A stand-in for the filter's registry: collects what Register hands over.
struct Registry {
    std::map<int, SdcRoutine> routines;
    SdcWord user1 = 0, user2 = 0;
};
// The collecting functions receive nothing but a process record, which these tests pass as null,
// so they find their registry through this pointer. It must be set before Register is called, and
// the registry must outlive that call.
Registry *gRegistry;

void SDC_CALL CollectSoRtn(int16_t id, SdcRoutine routine, ProcRecord *)
{
    gRegistry->routines[id] = routine;
}
void SDC_CALL CollectUser(SdcWord u1, SdcWord u2, ProcRecord *)
{
    gRegistry->user1 = u1;
    gRegistry->user2 = u2;
}

// Registers a fresh recorder for each test and calls it through the collected routines, as a
// filter would. The stray-call counter is static and shared by all receivers, so a test compares
// it with the value saved in SetUp and not with zero.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gRegistry = &reg;
        rec.Register(nullptr, CollectSoRtn, CollectUser);
        stray = Recorder::StrayCalls();
    }
    // Casts a collected routine back to its real signature. The cast is unchecked, so Fn must be
    // the type that belongs to the id. An id that was not registered makes at() throw, where the
    // index operator would insert a null routine and the call would crash.
    template <typename Fn>
    Fn R(int id)
    {
        return reinterpret_cast<Fn>(reg.routines.at(id));
    }
    uint32_t Break(uint32_t kind) { return R<SOEmitBreakFn>(SO_EMIT_BREAK)(kind, 0, reg.user1, reg.user2); }

    Registry reg;
    Recorder rec;
    uint64_t stray = 0;
};

// The map hands its ids out in ascending order, so the comparison does not depend on the order in
// which Register sends them.
TEST_F(RecorderTest, RegistersTheSeventeenRoutinesAndItsUserWords)
{
    std::vector<int> ids;
    for (const auto &entry : reg.routines) {
        ids.push_back(entry.first);
        EXPECT_NE(entry.second, nullptr);
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 5, 12, 16, 18, 19, 48, 49, 50, 51, 54, 59, 60, 61,
                                     62, 99}));
    EXPECT_EQ(reg.user1, rec.UserWord1());
    EXPECT_EQ(reg.user2, rec.UserWord2());
}

// Pins the exact text of trace lines, which other tests compare as whole strings. Quotes and
// backslashes are escaped, and bytes outside the printable ASCII range become two-digit hex
// escapes. A newline inside a name is therefore written as an escape, and each call stays on one
// line.
TEST_F(RecorderTest, TextsAndNumbersAreWrittenCanonically)
{
    const SdcWord u1 = reg.user1, u2 = reg.user2;
    R<SONameSectionFn>(SO_NAME_SECTION)("a\"b\\c\x1f ~\x7f\x80\xff\n", u1, u2);
    R<SONameSectionFn>(SO_NAME_SECTION)("", u1, u2);
    const uint16_t units[3] = {'"', '\\', 'Z'};
    uint32_t word = 0;
    // The name is passed with a length and no terminator. A length of 2 must leave out the third
    // unit, and the next call, starting at that unit with length 1, must show it alone.
    R<SODefineColumnFn>(SO_DEFINE_COLUMN)(units, 0x30100, 2, &word, u1, u2);
    R<SODefineColumnFn>(SO_DEFINE_COLUMN)(units + 2, 0x30100, 1, &word, u1, u2);
    R<SOSkipCellsFn>(SO_SKIP_CELLS)(0, 0, 0, 0, u1, u2);
    R<SOSkipCellsFn>(SO_SKIP_CELLS)(6, 0xFFFFFFFFu, 1, 0x10, u1, u2);
    // The first argument of SOSkipCells is signed and written in decimal, the rest in hex. The
    // smallest 32-bit integer checks the sign and the full range.
    R<SOSkipCellsFn>(SO_SKIP_CELLS)(INT32_MIN, 0, 0, 0, u1, u2);
    // A pointer argument is traced by the value it points to, behind an ampersand, and a null
    // pointer as the word null. A pointed-to zero and a missing value thus stay distinct in the
    // trace.
    const uint32_t zero = 0;
    R<SOOpenTaggedFn>(SO_OPEN_TAGGED)(SO_TAG_USER_FIELD_NAME, 0, &zero, u1, u2);
    R<SOOpenTaggedFn>(SO_OPEN_TAGGED)(SO_TAG_DISPLAY_FORMAT, 1, nullptr, u1, u2);
    // The eight bytes of a value are written in memory order, not as a converted number, so two
    // values with different bits give different lines.
    const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    R<SOEmitValueFn>(SO_EMIT_VALUE)(4, 0, bytes, u1, u2);
    R<SOEmitCharFn>(SO_EMIT_CHAR)(0xFFFF, u1, u2);
    R<SOOpenColumnListFn>(SO_OPEN_COLUMN_LIST)(u1, u2);
    R<SOCloseColumnListFn>(SO_CLOSE_COLUMN_LIST)(u1, u2);
    EXPECT_EQ(rec.Trace(),
              "SONameSection \"a\\\"b\\\\c\\x1f ~\\x7f\\x80\\xff\\x0a\"\n"
              "SONameSection \"\"\n"
              "SODefineColumn \"\\\"\\\\\" 0x30100 0x2\n"
              "SODefineColumn \"Z\" 0x30100 0x1\n"
              "SOSkipCells 0 0x0 0x0 0x0\n"
              "SOSkipCells 6 0xffffffff 0x1 0x10\n"
              "SOSkipCells -2147483648 0x0 0x0 0x0\n"
              "SOOpenTagged 0x201c0000 0x0 &0x0\n"
              "SOOpenTagged 0xa0100000 0x1 null\n"
              "SOEmitValue 0x4 0x0 0123456789abcdef\n"
              "SOEmitChar 0xffff\n"
              "SOOpenColumnList\n"
              "SOCloseColumnList\n");
    EXPECT_EQ(Recorder::StrayCalls(), stray);
}

TEST_F(RecorderTest, DefineColumnCountsFromTheLastColumnListOpen)
{
    const SdcWord u1 = reg.user1, u2 = reg.user2;
    const uint16_t name[1] = {'A'};
    auto define = [&]() {
        // Starts from a value that no expected answer has, so a routine that left the word
        // unwritten would be noticed.
        uint32_t word = 0xDEAD;
        EXPECT_EQ(R<SODefineColumnFn>(SO_DEFINE_COLUMN)(name, 0x30100, 1, &word, u1, u2), 0u);
        return word;
    };
    EXPECT_EQ(define(), 0u);  // before any list: counted from the start
    EXPECT_EQ(define(), 1u);
    R<SOOpenColumnListFn>(SO_OPEN_COLUMN_LIST)(u1, u2);
    EXPECT_EQ(define(), 0u);
    EXPECT_EQ(define(), 1u);
    EXPECT_EQ(define(), 2u);
    R<SOCloseColumnListFn>(SO_CLOSE_COLUMN_LIST)(u1, u2);
    EXPECT_EQ(define(), 3u) << "only an open resets the count";
    R<SOOpenColumnListFn>(SO_OPEN_COLUMN_LIST)(u1, u2);
    EXPECT_EQ(define(), 0u);
}

// A series of break kinds with the answer expected for each. An empty sectionAnswer leaves the
// recorder's default of 1 for section breaks in force, which differs from setting 0 explicitly.
struct AnswerCase {
    const char *name;
    uint32_t stopCells;
    std::optional<uint32_t> sectionAnswer;
    std::vector<uint32_t> kinds;
    std::vector<uint32_t> answers;
};

// RecorderTest already derives from the gtest Test class, so the parameter is added through
// WithParamInterface. TestWithParam would bring in a second Test base.
class BreakAnswers : public RecorderTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BreakAnswers, FollowThePolicy)
{
    const AnswerCase &c = GetParam();
    rec.SetStopCells(c.stopCells);
    if (c.sectionAnswer) rec.SetSectionAnswer(*c.sectionAnswer);
    std::vector<uint32_t> answers;
    for (size_t i = 0; i < c.kinds.size(); i++) {
        if (i % 2 == 1) rec.Mark();  // marks do not restart the cell count
        answers.push_back(Break(c.kinds[i]));
    }
    EXPECT_EQ(answers, c.answers);
}

// Only kind 4, the cell break, moves the stop counter. In the every-third case, the cells stand at
// positions 1, 2, 4, 6, 7, 9 and 10 of the list, so the third and the sixth cell, at positions 4
// and 9, get 1. The 1 at position 3 is the default section answer and has nothing to do with the
// count.
INSTANTIATE_TEST_SUITE_P(
    Policies, BreakAnswers,
    ::testing::Values(
        AnswerCase{"Defaults", 0, std::nullopt, {1, 2, 3, 4, 4, 4}, {0, 0, 1, 0, 0, 0}},
        AnswerCase{"StopEveryCell", 1, std::nullopt, {4, 4, 3, 4}, {1, 1, 1, 1}},
        AnswerCase{"StopEveryThirdOverTheWholeLife",
                   3,
                   std::nullopt,
                   {4, 4, 3, 4, 1, 4, 4, 2, 4, 4},
                   {0, 0, 1, 1, 0, 0, 0, 0, 1, 0}},
        AnswerCase{"SectionAnswerZero", 0, 0u, {3, 3}, {0, 0}},
        AnswerCase{"SectionAnswerFull32Bits", 0, 0xFFFF0000u, {3, 4}, {0xFFFF0000u, 0}}),
    [](const ::testing::TestParamInfo<AnswerCase> &p) { return std::string(p.param.name); });

// Before the first Mark, everything sent since construction counts. Mark clears the set of kinds
// seen but not the cell total, which is why CellBreaks still reports the one cell sent before it.
// Asking about a kind as large as 40 must simply give false.
TEST_F(RecorderTest, MarksTellWhichBreakKindsCameSince)
{
    EXPECT_FALSE(rec.SentSinceMark(2));
    Break(4);
    Break(3);
    EXPECT_TRUE(rec.SentSinceMark(3));
    EXPECT_TRUE(rec.SentSinceMark(4));
    EXPECT_FALSE(rec.SentSinceMark(2));
    rec.Mark();
    EXPECT_FALSE(rec.SentSinceMark(3));
    Break(2);
    EXPECT_TRUE(rec.SentSinceMark(2));
    EXPECT_FALSE(rec.SentSinceMark(40));
    EXPECT_EQ(rec.CellBreaks(), 1u);
}

TEST_F(RecorderTest, CallsWithForeignUserWordsAreStrayAndLeaveNoLine)
{
    R<SOEmitCharFn>(SO_EMIT_CHAR)(0x41, reg.user2, reg.user1);  // swapped
    R<SOEmitCharFn>(SO_EMIT_CHAR)(0x41, 0, 0);
    EXPECT_EQ(Break(3), 1u);
    // A stray call is answered with 0, not with the section answer of 1 that the same break gets
    // from the line above. Both words must match: the right first word with a wrong second one is
    // still stray.
    EXPECT_EQ(R<SOEmitBreakFn>(SO_EMIT_BREAK)(3, 0, reg.user1, reg.user1), 0u);
    EXPECT_EQ(Recorder::StrayCalls(), stray + 3);
    EXPECT_EQ(rec.Trace(), "SOEmitBreak 0x3 0x0\n");
}

// Muting suppresses the trace lines only. A filter depends on the column word and the break
// answers, so these must be the same as without muting; otherwise the muted part of a run would
// take another course.
TEST_F(RecorderTest, MutedRecorderStillAnswers)
{
    rec.SetMuted(true);
    rec.SetStopCells(1);
    uint32_t word = 9;
    const uint16_t name[1] = {'A'};
    R<SODefineColumnFn>(SO_DEFINE_COLUMN)(name, 0x30100, 1, &word, reg.user1, reg.user2);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(Break(4), 1u);
    EXPECT_EQ(rec.Trace(), "");
    rec.SetMuted(false);
    Break(1);
    EXPECT_EQ(rec.Trace(), "SOEmitBreak 0x1 0x0\n");
}

// Another sink sees the same calls; an ostream-backed trace writes the same text.
struct CountingSink : sdchost::CallSink {
    int chars = 0, breaks = 0, opened = 0;
    uint32_t lastWord = 0;
    void EmitChar(uint32_t) override { chars++; }
    void EmitBreak(uint32_t, uint32_t) override { breaks++; }
    void DefineColumn(const uint16_t *, uint32_t, uint32_t, const uint32_t *word) override
    {
        lastWord = *word;
    }
    void StreamOpened(int32_t, const FileInfo &) override { opened++; }
};

TEST(RecorderSinks, OtherSinksReceiveTheSameCalls)
{
    Registry reg;
    gRegistry = &reg;
    CountingSink sink;
    Recorder rec(sink);
    rec.Register(nullptr, CollectSoRtn, CollectUser);
    reinterpret_cast<SOEmitCharFn>(reg.routines[1])(0x41, reg.user1, reg.user2);
    const uint16_t name[1] = {'A'};
    uint32_t word = 0;
    auto define = reinterpret_cast<SODefineColumnFn>(reg.routines[51]);
    define(name, 0x30100, 1, &word, reg.user1, reg.user2);
    define(name, 0x30100, 1, &word, reg.user1, reg.user2);
    EXPECT_EQ(reinterpret_cast<SOEmitBreakFn>(reg.routines[5])(3, 0, reg.user1, reg.user2), 1u);
    EXPECT_EQ(sink.chars, 1);
    EXPECT_EQ(sink.breaks, 1);
    EXPECT_EQ(sink.lastWord, 1u) << "the sink sees the word already answered";
    EXPECT_EQ(rec.Trace(), "");

    std::ostringstream out;
    sdchost::TraceSink writer(out);
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    // The field takes 16 characters, so the copy drops the two X and leaves no terminator. The
    // writer must stop at the field's size instead of looking for a NUL, which would read past the
    // array.
    std::memcpy(info.name, "0123456789abcdefXX", sizeof info.name);  // no NUL in the field
    writer.StreamOpened(11, info);
    writer.EntryPoint("VwStreamRead", -3);
    writer.EntryPointDone("VwGetData");
    writer.Note("read limit");
    EXPECT_EQ(out.str(),
              "@VwStreamOpen 11 0x0 0x0 \"0123456789abcdef\"\n"
              "@VwStreamRead -3\n"
              "@VwGetData\n"
              "# read limit\n");
    // Text is empty because this sink was given a stream to write to; it does not keep a second
    // copy of the lines.
    EXPECT_EQ(writer.Text(), "");
}

// A receiver with routines of its own (as the document model's builder has):
// the receiver's bookkeeping gives the answers; words that are not a live
// receiver of its kind (swapped, or a Recorder's) are stray.
class OwnReceiver final : public sdchost::Receiver {
public:
    // This value marks the receiver's kind. Char and Break pass the same value to From, which
    // returns null for words that belong to no live receiver of that kind, and counts the call as
    // stray.
    OwnReceiver() : Receiver(0x54535431u) {}
    int chars = 0, breaks = 0;
    void Register(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser) override
    {
        const SOEmitCharFn chr = Char;
        // Break names two functions here, the static routine and the one-argument method taken
        // over from Receiver. The typed variable selects the static one and makes the compiler
        // check its signature, which the cast to SdcRoutine below would not do.
        const SOEmitBreakFn brk = Break;
        setSoRtn(SO_EMIT_CHAR, reinterpret_cast<SdcRoutine>(chr), proc);
        setSoRtn(SO_EMIT_BREAK, reinterpret_cast<SdcRoutine>(brk), proc);
        setUser(UserWord1(), UserWord2(), proc);
    }
    static uint32_t SDC_CALL Char(uint32_t, SdcWord u1, SdcWord u2)
    {
        auto *r = static_cast<OwnReceiver *>(From(0x54535431u, u1, u2));
        if (r != nullptr && !r->Muted()) r->chars++;
        return 0;
    }
    static uint32_t SDC_CALL Break(uint32_t kind, uint32_t, SdcWord u1, SdcWord u2)
    {
        auto *r = static_cast<OwnReceiver *>(From(0x54535431u, u1, u2));
        if (r == nullptr) return 0;
        // The base class is asked first, muted or not, because asking is also what advances the
        // cell count and the marks. Moving this under the mute check would shift the stops that
        // follow.
        const uint32_t answer = r->Break(kind);
        if (!r->Muted()) r->breaks++;
        return answer;
    }
    using Receiver::Break;
};

TEST(RecorderSinks, ARoutinesOwnReceiverKeepsTheAnswers)
{
    Registry reg;
    gRegistry = &reg;
    OwnReceiver rec;
    rec.Register(nullptr, CollectSoRtn, CollectUser);
    auto emitChar = reinterpret_cast<SOEmitCharFn>(reg.routines[SO_EMIT_CHAR]);
    auto emitBreak = reinterpret_cast<SOEmitBreakFn>(reg.routines[SO_EMIT_BREAK]);
    ASSERT_EQ(emitChar, OwnReceiver::Char);
    rec.SetStopCells(2);
    rec.SetSectionAnswer(7);
    rec.Mark();
    emitChar(0x41, reg.user1, reg.user2);
    EXPECT_EQ(emitBreak(SO_BREAK_CELL, 0, reg.user1, reg.user2), 0u);
    EXPECT_EQ(emitBreak(SO_BREAK_CELL, 0, reg.user1, reg.user2), 1u) << "every 2nd cell stops";
    EXPECT_EQ(emitBreak(SO_BREAK_SECTION, 0, reg.user1, reg.user2), 7u);
    EXPECT_TRUE(rec.SentSinceMark(SO_BREAK_CELL));
    EXPECT_TRUE(rec.SentSinceMark(SO_BREAK_SECTION));
    EXPECT_FALSE(rec.SentSinceMark(SO_BREAK_DOCUMENT));
    EXPECT_EQ(rec.CellBreaks(), 2u);
    rec.SetMuted(true);
    emitChar(0x41, reg.user1, reg.user2);
    EXPECT_EQ(emitBreak(SO_BREAK_CELL, 0, reg.user1, reg.user2), 0u);
    // Cell counting went on while muted: this is the fourth cell, and with a stop on each second
    // one it must get 1.
    EXPECT_EQ(emitBreak(SO_BREAK_CELL, 0, reg.user1, reg.user2), 1u) << "muted, still answered";
    EXPECT_EQ(rec.chars, 1);
    EXPECT_EQ(rec.breaks, 3);
    // Two characters, four cell breaks and one section break. Muted calls are included, while the
    // receiver's own counters stopped at 1 character and 3 breaks.
    EXPECT_EQ(rec.Calls(), 7u);
    const uint64_t stray = Recorder::StrayCalls();
    emitChar(0x41, reg.user2, reg.user1);  // not this receiver's words
    Recorder other;
    emitChar(0x41, other.UserWord1(), other.UserWord2());  // a live receiver of another kind
    EXPECT_EQ(Recorder::StrayCalls(), stray + 2);
    EXPECT_EQ(rec.chars, 1);
}

// ---- the driver ----------------------------------------------------------------------------

// A scripted stand-in for the filter, reached only through its routine table.
// Each sheet takes a number of reads; every read delivers one character and an
// end-of-cell break, the last read of a sheet the section break (or, for the
// last sheet when endInRead, the end-of-document break); a section call past
// the last sheet sends the end-of-document break.
struct FakeFilter {
    // script
    int32_t openResult = 0;
    bool fillInfo = true;
    std::vector<int> readsPerSheet = {2, 1};
    bool endInRead = true;
    int sectionFailsAt = -1;  // the section call (0-based) that answers 9
    bool neverEnds = false;
    bool refuseAlloc = false;
    int nullSlot = -1;
    // observations
    uint16_t tableCount = 0;
    bool infoWasClear = false;
    // Stays empty when the option was unset at open time, which is different from a buffer size of
    // 0.
    std::optional<uint32_t> optionAtOpen;
    std::vector<uint32_t> cellAnswers, sectionAnswers;
    int allocs = 0, frees = 0, localUps = 0, localDowns = 0, closes = 0, opens = 0;
    HostStream *fileSeen = nullptr;
};
// The allocation routine and the routine-table call take no context argument, so the script and
// the observations are reached through this pointer. DriverTest points it at its own object before
// each test.
FakeFilter *gFake;

struct FakeRecord {
    SdcRoutine routines[146];
    SdcWord u1, u2;
    int sections = 0;  // section calls so far
    int sheet = -1;
    int readInSheet = 0;
    int told = 0;      // position saved by Tell
    int restored = 0;  // position handed back by SetData
};

FakeRecord *Fake(ProcRecord *p) { return reinterpret_cast<FakeRecord *>(p); }

// Calls a registered host routine and puts the record's two user words after the given arguments,
// where these routines expect them. A routine that was not registered answers 0 and the call is
// dropped.
template <typename Fn, typename... Args>
uint32_t Emit(FakeRecord *r, int id, Args... args)
{
    if (r->routines[id] == nullptr) return 0;
    return reinterpret_cast<Fn>(r->routines[id])(args..., r->u1, r->u2);
}

ProcRecord *SDC_CALL FakeAlloc()
{
    if (gFake->refuseAlloc) return nullptr;
    gFake->allocs++;
    // The parentheses matter: they zero the record before its member defaults apply, so the
    // routine table and the user words start out null and not indeterminate.
    return reinterpret_cast<ProcRecord *>(new FakeRecord());
}
void SDC_CALL FakeFree(ProcRecord *p)
{
    gFake->frees++;
    delete Fake(p);
}
void SDC_CALL FakeLocalUp(SdcWord handle, SdcWord *out, ProcRecord *p)
{
    gFake->localUps++;
    *out = handle;
    // Wipes the routine table, so anything registered before this call is lost. A driver that
    // registered its routines too early would produce a run without any emitted lines.
    for (SdcRoutine &r : Fake(p)->routines) r = nullptr;
}
void SDC_CALL FakeLocalDown(SdcWord handle, SdcWord *out)
{
    gFake->localDowns++;
    *out = handle;
}
void SDC_CALL FakeSetSoRtn(int16_t id, SdcRoutine r, ProcRecord *p)
{
    if (id >= 1 && id <= 145) Fake(p)->routines[id] = r;
}
void SDC_CALL FakeSetUser(SdcWord u1, SdcWord u2, ProcRecord *p)
{
    Fake(p)->u1 = u1;
    Fake(p)->u2 = u2;
}
// Takes its observations before it writes anything: whether the driver handed over a zeroed info
// record, and which buffer option was in force at that moment. The fields are filled in afterwards
// if the script asks for it, even when the scripted result is a refusal.
int32_t SDC_CALL FakeOpen(HostStream *file, SdcWord, SdcWord, FileInfo *info, ProcRecord *)
{
    gFake->opens++;
    gFake->fileSeen = file;
    std::vector<uint8_t> zero(sizeof *info, 0);
    gFake->infoWasClear = std::memcmp(info, zero.data(), sizeof *info) == 0;
    uint8_t answer[16] = {0};
    uint32_t size = sizeof answer;
    if (UTGetGlobalOption(SDC_OPTION_BUFFER_KB, answer, &size) == 0) {
        uint32_t kb;
        std::memcpy(&kb, answer, sizeof kb);
        gFake->optionAtOpen = kb;
    }
    if (gFake->fillInfo) {
        info->formatId = 121;
        info->flags = 0x30100;
        std::strcpy(info->name, "StarOffice Calc");
    }
    return gFake->openResult;
}
// A scripted failure returns before the sheet advances or anything is emitted. The call after the
// last sheet sends the end-of-document break and still returns 0, so success alone does not mean
// there is a sheet to read: the driver has to look at the breaks sent. A read after that would
// index past the end of readsPerSheet.
int32_t SDC_CALL FakeSection(HostStream *, ProcRecord *p)
{
    FakeRecord *r = Fake(p);
    int call = r->sections++;
    if (call == gFake->sectionFailsAt) return 9;
    r->sheet++;
    r->readInSheet = 0;
    if (r->sheet >= static_cast<int>(gFake->readsPerSheet.size())) {
        Emit<SOEmitBreakFn>(r, SO_EMIT_BREAK, 2u, 0u);
        return 0;
    }
    Emit<SOSetSectionKindFn>(r, SO_SET_SECTION_KIND, 1u, 0u, 0u);
    return 0;
}
// The character is derived from the read number within the sheet, 'a' for the first read and 'b'
// for the second, so a trace shows where a reading started. With neverEnds set, it returns before
// the sheet's length is consulted and no closing break is ever sent.
int32_t SDC_CALL FakeRead(HostStream *, ProcRecord *p)
{
    FakeRecord *r = Fake(p);
    r->readInSheet++;
    Emit<SOEmitCharFn>(r, SO_EMIT_CHAR, static_cast<uint32_t>('a' + r->readInSheet - 1));
    gFake->cellAnswers.push_back(Emit<SOEmitBreakFn>(r, SO_EMIT_BREAK, 4u, 0u));
    if (gFake->neverEnds) return 0;
    const bool last = r->sheet + 1 == static_cast<int>(gFake->readsPerSheet.size());
    if (r->readInSheet == gFake->readsPerSheet[static_cast<size_t>(r->sheet)]) {
        if (last && gFake->endInRead)
            Emit<SOEmitBreakFn>(r, SO_EMIT_BREAK, 2u, 0u);
        else
            gFake->sectionAnswers.push_back(Emit<SOEmitBreakFn>(r, SO_EMIT_BREAK, 3u, 0u));
    }
    return 0;
}
// First of four steps that carry a position through the driver's buffer: Tell stores it in the
// record, GetData copies it out, SetData copies it back into a separate field, and Seek makes that
// the current position. The buffer must hold at least an int.
int32_t SDC_CALL FakeTell(HostStream *, ProcRecord *p)
{
    Fake(p)->told = Fake(p)->readInSheet;
    return 0;
}
void SDC_CALL FakeGetData(void *buffer, ProcRecord *p)
{
    std::memcpy(buffer, &Fake(p)->told, sizeof(int));
}
void SDC_CALL FakeSetData(const void *buffer, ProcRecord *p)
{
    std::memcpy(&Fake(p)->restored, buffer, sizeof(int));
}
int32_t SDC_CALL FakeSeek(HostStream *, ProcRecord *p)
{
    Fake(p)->readInSheet = Fake(p)->restored;
    return 0;
}
void SDC_CALL FakeClose(HostStream *, ProcRecord *) { gFake->closes++; }

// The position in the table is the contract, so these entries must keep their order. Slot 5 is
// null and the runs still complete, so the driver does not insist on it. The scripted null goes in
// last, over the normal entry.
void SDC_CALL FakeGetRtns(SdcRoutine *table, uint16_t count)
{
    gFake->tableCount = count;
    const SdcRoutine slots[15] = {
        reinterpret_cast<SdcRoutine>(FakeOpen),    reinterpret_cast<SdcRoutine>(FakeSection),
        reinterpret_cast<SdcRoutine>(FakeRead),    reinterpret_cast<SdcRoutine>(FakeTell),
        reinterpret_cast<SdcRoutine>(FakeSeek),    nullptr,
        reinterpret_cast<SdcRoutine>(FakeGetData), reinterpret_cast<SdcRoutine>(FakeSetData),
        reinterpret_cast<SdcRoutine>(FakeLocalUp), reinterpret_cast<SdcRoutine>(FakeLocalDown),
        reinterpret_cast<SdcRoutine>(FakeAlloc),   reinterpret_cast<SdcRoutine>(FakeFree),
        reinterpret_cast<SdcRoutine>(FakeSetUser), reinterpret_cast<SdcRoutine>(FakeSetSoRtn),
        reinterpret_cast<SdcRoutine>(FakeClose)};
    for (int i = 0; i < 15; i++) table[i] = slots[i];
    if (gFake->nullSlot >= 0) table[gFake->nullSlot] = nullptr;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gFake = &fake;
        UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
    }
    void TearDown() override
    {
        UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
        EXPECT_EQ(fake.allocs, fake.frees) << "the record was not released";
    }
    DriveResult Run(const DriveOptions &options = {})
    {
        return sdchost::Drive(FakeGetRtns, file.Host(), options);
    }
    FakeFilter fake;
    MemStorage file{{}};
};

TEST_F(DriverTest, ATwoSheetDocumentInOrder)
{
    DriveResult res = Run();
    EXPECT_EQ(res.status, DriveStatus::Completed);
    EXPECT_EQ(res.openResult, 0);
    // An entry point's line comes after the lines it caused, because it carries the result, known
    // only once the call has returned. With sheets of 2 and 1 reads, the second read ends in a
    // section break and the third in the end-of-document break, so there is no further section
    // call.
    EXPECT_EQ(res.trace,
              "@VwStreamOpen 0 0x79 0x30100 \"StarOffice Calc\"\n"
              "SOSetSectionKind 0x1 0x0 0x0\n"
              "@VwStreamSection 0\n"
              "SOEmitChar 0x61\n"
              "SOEmitBreak 0x4 0x0\n"
              "@VwStreamRead 0\n"
              "SOEmitChar 0x62\n"
              "SOEmitBreak 0x4 0x0\n"
              "SOEmitBreak 0x3 0x0\n"
              "@VwStreamRead 0\n"
              "SOSetSectionKind 0x1 0x0 0x0\n"
              "@VwStreamSection 0\n"
              "SOEmitChar 0x61\n"
              "SOEmitBreak 0x4 0x0\n"
              "SOEmitBreak 0x2 0x0\n"
              "@VwStreamRead 0\n"
              "@VwStreamClose\n");
    EXPECT_EQ(fake.tableCount, SDC_ROUTINE_TABLE_SLOTS);
    EXPECT_TRUE(fake.infoWasClear);
    EXPECT_EQ(fake.fileSeen, file.Host());
    EXPECT_EQ(fake.localUps, 1);
    EXPECT_EQ(fake.localDowns, 1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(res.sections, 2u);
    EXPECT_EQ(res.reads, 3u);
}

TEST_F(DriverTest, EndOfDocumentFromTheSectionCallEndsTheLoop)
{
    fake.readsPerSheet = {1};
    fake.endInRead = false;
    DriveResult res = Run();
    EXPECT_EQ(res.trace,
              "@VwStreamOpen 0 0x79 0x30100 \"StarOffice Calc\"\n"
              "SOSetSectionKind 0x1 0x0 0x0\n"
              "@VwStreamSection 0\n"
              "SOEmitChar 0x61\n"
              "SOEmitBreak 0x4 0x0\n"
              "SOEmitBreak 0x3 0x0\n"
              "@VwStreamRead 0\n"
              "SOEmitBreak 0x2 0x0\n"
              "@VwStreamSection 0\n"
              "@VwStreamClose\n");
}

// A refused open must not be followed by a close, but the instance record still has to be freed.
// The zeros and the empty name in the line come from the info record that the driver cleared
// beforehand.
TEST_F(DriverTest, RefusedOpenIsTheOnlyLine)
{
    fake.openResult = 11;
    fake.fillInfo = false;
    DriveResult res = Run();
    EXPECT_EQ(res.status, DriveStatus::OpenRefused);
    EXPECT_EQ(res.openResult, 11);
    EXPECT_EQ(res.trace, "@VwStreamOpen 11 0x0 0x0 \"\"\n");
    EXPECT_EQ(fake.closes, 0);
    EXPECT_EQ(fake.frees, 1);
}

// The second section call fails, so no read follows it although the script has a second sheet. The
// document was opened successfully and must therefore still be closed.
TEST_F(DriverTest, FailingSectionLeavesTheLoopAndCloses)
{
    fake.sectionFailsAt = 1;
    fake.readsPerSheet = {1, 1};
    DriveResult res = Run();
    EXPECT_EQ(res.trace,
              "@VwStreamOpen 0 0x79 0x30100 \"StarOffice Calc\"\n"
              "SOSetSectionKind 0x1 0x0 0x0\n"
              "@VwStreamSection 0\n"
              "SOEmitChar 0x61\n"
              "SOEmitBreak 0x4 0x0\n"
              "SOEmitBreak 0x3 0x0\n"
              "@VwStreamRead 0\n"
              "@VwStreamSection 9\n"
              "@VwStreamClose\n");
}

// The position is saved after the section call and before the first read, so going back repeats
// the whole sheet. The first reading already ends with the end-of-document break, and the driver
// must still do the second one before it stops.
TEST_F(DriverTest, RereadSavesReadsRestoresAndReadsAgain)
{
    fake.readsPerSheet = {2};
    DriveOptions options;
    options.reread = true;
    DriveResult res = Run(options);
    const std::string reading =
        "SOEmitChar 0x61\n"
        "SOEmitBreak 0x4 0x0\n"
        "@VwStreamRead 0\n"
        "SOEmitChar 0x62\n"
        "SOEmitBreak 0x4 0x0\n"
        "SOEmitBreak 0x2 0x0\n"
        "@VwStreamRead 0\n";
    EXPECT_EQ(res.trace,
              "@VwStreamOpen 0 0x79 0x30100 \"StarOffice Calc\"\n"
              "SOSetSectionKind 0x1 0x0 0x0\n"
              "@VwStreamSection 0\n"
              "@VwStreamTell 0\n"
              "@VwGetData\n" +
                  reading +
                  "@VwSetData\n"
                  "@VwStreamSeek 0\n" +
                  reading + "@VwStreamClose\n");
}

TEST_F(DriverTest, ReadLimitIsTheLastLineAndTheDocumentIsStillReleased)
{
    fake.neverEnds = true;
    DriveOptions options;
    options.readLimit = 3;
    DriveResult res = Run(options);
    EXPECT_EQ(res.status, DriveStatus::ReadLimit);
    std::string expected = "@VwStreamOpen 0 0x79 0x30100 \"StarOffice Calc\"\n"
                           "SOSetSectionKind 0x1 0x0 0x0\n"
                           "@VwStreamSection 0\n";
    // The three reads deliver 0x61, 0x62 and 0x63, so the digit alone tells the lines apart.
    for (char c : {'1', '2', '3'}) {
        expected += "SOEmitChar 0x6" + std::string(1, c) + "\nSOEmitBreak 0x4 0x0\n@VwStreamRead 0\n";
    }
    expected += "# read limit\n";
    EXPECT_EQ(res.trace, expected);
    // The close leaves no line of its own here, which keeps the limit note last in the trace.
    EXPECT_EQ(fake.closes, 1) << "closed silently";
    EXPECT_EQ(res.reads, 3u);
}

TEST_F(DriverTest, HostAnswersReachTheFilter)
{
    fake.readsPerSheet = {3, 2, 2};
    DriveOptions options;
    options.stopCells = 2;
    options.answerSection = 0x10002;
    Run(options);
    // End-of-cell breaks are counted over the whole run, across sheets.
    EXPECT_EQ(fake.cellAnswers, (std::vector<uint32_t>{0, 1, 0, 1, 0, 1, 0}));
    // Two answers for three sheets, because the last one ends with the end-of-document break
    // instead of a section break.
    EXPECT_EQ(fake.sectionAnswers, (std::vector<uint32_t>{0x10002, 0x10002}));
}

TEST_F(DriverTest, BufferOptionHoldsForTheRunAndIsPutBackAfterwards)
{
    DriveOptions options;
    options.bufferKb = 8;
    Run(options);
    EXPECT_EQ(fake.optionAtOpen, 8u);
    uint8_t answer[16];
    uint32_t size = sizeof answer;
    // A nonzero result means the option is unset again, as it was before the run.
    EXPECT_NE(UTGetGlobalOption(SDC_OPTION_BUFFER_KB, answer, &size), 0);

    // Without the option the run sees none, even when the process had one.
    UTSetGlobalOption(SDC_OPTION_BUFFER_KB, 4);
    // Drops the 8 observed in the first run; left in place, it would look as if the second run had
    // seen an option.
    fake.optionAtOpen.reset();
    Run();
    EXPECT_FALSE(fake.optionAtOpen.has_value());
    // The size is both input and output of the query, so it is set to the full buffer again before
    // each use.
    size = sizeof answer;
    ASSERT_EQ(UTGetGlobalOption(SDC_OPTION_BUFFER_KB, answer, &size), 0);
    EXPECT_EQ(answer[0], 4u);
}

TEST_F(DriverTest, NoRecordOrAMissingEntryPointStopsBeforeAnyDocumentCall)
{
    fake.refuseAlloc = true;
    DriveResult res = Run();
    EXPECT_EQ(res.status, DriveStatus::NoRecord);
    EXPECT_EQ(res.trace, "");
    EXPECT_EQ(fake.opens, 0);

    fake.refuseAlloc = false;
    // Takes away the read routine. The table is checked before a record is requested, so the
    // allocation count must stay at zero; the refused allocation of the first run was not counted
    // either.
    fake.nullSlot = 2;
    res = Run();
    EXPECT_EQ(res.status, DriveStatus::MissingRoutine);
    EXPECT_EQ(fake.allocs, 0);
    EXPECT_EQ(fake.opens, 0);
}

TEST_F(DriverTest, CallersRecorderKeepsItsSink)
{
    CountingSink sink;
    Recorder rec(sink);
    DriveResult res = sdchost::Drive(FakeGetRtns, file.Host(), DriveOptions{}, rec);
    EXPECT_EQ(res.trace, "");
    EXPECT_EQ(sink.opened, 1);
    EXPECT_EQ(sink.chars, 3);
    // Three cell breaks, one section break and one end-of-document break from the default script
    // of 2 and 1 reads.
    EXPECT_EQ(sink.breaks, 5);
}

// The largest 32-bit number passes in both notations and one more is refused rather than wrapped.
// A leading blank and a minus sign must fail as well, although strtoul would accept both.
TEST(ParseWord, DecimalOrHexWithinThirtyTwoBits)
{
    struct Case {
        const char *text;
        bool ok;
        uint32_t value;
    };
    for (const Case &c : {Case{"0", true, 0}, Case{"1", true, 1}, Case{"0x10", true, 16},
                          Case{"0X1f", true, 31}, Case{"4294967295", true, 0xFFFFFFFFu},
                          Case{"0xffffffff", true, 0xFFFFFFFFu}, Case{"4294967296", false, 0},
                          Case{"0x100000000", false, 0}, Case{"", false, 0},
                          Case{"0x", false, 0}, Case{"-1", false, 0}, Case{"12a", false, 0},
                          Case{" 1", false, 0}}) {
        uint32_t v = 0xABCD;
        EXPECT_EQ(sdchost::ParseWord(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The driver and the storage over the real filter: opens that must fail
// leave the single open line and no sub-stream open.
TEST(DriverOverFilter, OpensThatFailReleaseEverySubStream)
{
    struct Case {
        const char *name;
        MemStorage::Streams streams;
        bool storage;
    };
    // The first case has a body but a root that denies being a storage; the other two are storages
    // that lack one stream. The streams that do exist are empty.
    std::vector<Case> cases = {
        {"NotAStorage", {{"StarCalcDocument", {}}}, false},
        {"NoBody", {{"SfxStyleSheets", {}}, {"SfxDocumentInfo", {}}}, true},
        {"NoStyles", {{"StarCalcDocument", {}}, {"SfxDocumentInfo", {}}}, true},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamScript script;
        script.refuseStorageQuery = !c.storage;
        MemStorage st(c.streams, script);
        DriveResult res = sdchost::Drive(VwGetRtns, st.Host(), DriveOptions{});
        EXPECT_EQ(res.status, DriveStatus::OpenRefused);
        // All three causes give the same result, 9, with an info record still zero. The
        // open-children check after it covers sub-streams opened before the failure was found.
        EXPECT_EQ(res.trace, "@VwStreamOpen 9 0x0 0x0 \"\"\n");
        EXPECT_EQ(st.OpenChildren(), 0);
        EXPECT_EQ(st.RootCounts().close, 0u) << "the file's own object is never closed";
    }
}

}  // namespace
