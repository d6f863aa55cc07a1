// The entry interface: routine table, information items, the instance record
// and its output-routine registry, and the output-call helpers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "recorder.h"
#include "sdc_platform.h"
#include "sdc_state.h"

namespace {

// A code address that is never called, distinct per n.
SdcRoutine Marker(uintptr_t n) { return reinterpret_cast<SdcRoutine>(0x10000u + n * 16u); }

// Tests compare this count with one taken before their own step, not with zero, so blocks held
// elsewhere in the process do not disturb them.
int64_t LiveBlocks()
{
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    return stats.liveBlocks;
}

// Every id that has a routine entry.
std::vector<int> EntryIds()
{
    std::vector<int> ids;
    // Ids run from 1 to 145 with a gap at 119 and 120, which leaves 143. The tests below that
    // register ids lean on this list, so an id that gains or loses an entry must change here too.
    for (int id = 1; id <= 145; id++)
        if (id != 119 && id != 120) ids.push_back(id);
    return ids;
}

// A record from VwAllocProc, released at the end of the test.
struct Record {
    // One Record owns one block. Copying a Record would make two destructors release the same
    // block, so the tests pass r.p around instead.
    ProcRecord *p = VwAllocProc();
    ~Record()
    {
        if (p != nullptr) VwFreeProc(p);
    }
};

// Byte i becomes seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. As 7 is odd, no
// value repeats within 256 bytes, and a field that was moved, cleared or restored by mistake shows
// up in a comparison.
void FillDocState(DocState *d, uint32_t seed)
{
    uint8_t *bytes = reinterpret_cast<uint8_t *>(d);
    for (size_t i = 0; i < sizeof *d; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
}

// ---- VwGetRtns ---------------------------------------------------------------------------

struct RtnsCase {
    // The flags say which slots this count lets VwGetRtns write. For the two groups a set flag
    // means null is written there, not a routine.
    uint16_t count;
    bool base;      // slots 0 to 17
    bool special;   // slot 18
    bool group19;   // slots 19 to 22
    bool group23;   // slots 23 to 33
};

class GetRtnsTest : public ::testing::TestWithParam<RtnsCase> {};

// Each slot starts with its own marker. A slot that still holds it was left alone, while null
// counts as a write, which is how the unlocked null slots are told from the locked ones.
TEST_P(GetRtnsTest, WritesOnlyTheSlotsItsCountUnlocks)
{
    const RtnsCase c = GetParam();
    const SdcRoutine base[18] = {
        (SdcRoutine)VwStreamOpen, (SdcRoutine)VwStreamSection, (SdcRoutine)VwStreamRead,
        (SdcRoutine)VwStreamTell, (SdcRoutine)VwStreamSeek,    (SdcRoutine)VwGetInfo,
        (SdcRoutine)VwGetData,    (SdcRoutine)VwSetData,       (SdcRoutine)VwLocalUp,
        (SdcRoutine)VwLocalDown,  (SdcRoutine)VwAllocProc,     (SdcRoutine)VwFreeProc,
        (SdcRoutine)VwSetUser,    (SdcRoutine)VwSetSoRtn,      (SdcRoutine)VwStreamClose,
        nullptr,                  nullptr,                     (SdcRoutine)SODummy};

    // 40 slots: the four past the table's 36 must never be touched.
    SdcRoutine table[40];
    // The marker depends on the slot, for example 0x10030 for slot 3, so a marker copied from one
    // slot to another would be noticed as well.
    for (int i = 0; i < 40; i++) table[i] = Marker(static_cast<uintptr_t>(i));
    VwGetRtns(table, c.count);

    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE("slot " + std::to_string(i));
        SdcRoutine untouched = Marker(static_cast<uintptr_t>(i));
        if (i < 18)
            EXPECT_EQ(table[i], c.base ? base[i] : untouched);
        else if (i == 18)
            EXPECT_EQ(table[i], c.special ? (SdcRoutine)VwDoSpecial : untouched);
        else if (i <= 22)
            EXPECT_EQ(table[i], c.group19 ? nullptr : untouched);
        else if (i <= 33)
            EXPECT_EQ(table[i], c.group23 ? nullptr : untouched);
        else if (i <= 35)
            EXPECT_EQ(table[i], nullptr);  // written whatever the count
        else
            EXPECT_EQ(table[i], untouched);
    }
}

// The counts sit on both sides of each threshold: 0 and 1, 18 and 19, 22 and 23, 29 and 30. A
// group opens only as a whole, so count 22 still leaves slots 19 to 22 alone, and count 30 already
// opens slots up to 33. 0xFFFF shows that a huge count writes no further than 36 does.
INSTANTIATE_TEST_SUITE_P(Counts, GetRtnsTest,
                         ::testing::Values(RtnsCase{0, false, false, false, false},
                                           RtnsCase{1, true, false, false, false},
                                           RtnsCase{18, true, false, false, false},
                                           RtnsCase{19, true, true, false, false},
                                           RtnsCase{22, true, true, false, false},
                                           RtnsCase{23, true, true, true, false},
                                           RtnsCase{29, true, true, true, false},
                                           RtnsCase{30, true, true, true, true},
                                           RtnsCase{36, true, true, true, true},
                                           RtnsCase{0xFFFF, true, true, true, true}),
                         [](const ::testing::TestParamInfo<RtnsCase> &p) {
                             // The count becomes part of the test's name, so two cases with the
                             // same count would collide.
                             return "count" + std::to_string(p.param.count);
                         });

// ---- VwGetInfo ---------------------------------------------------------------------------

struct InfoCase {
    uint16_t item;
    std::vector<uint8_t> bytes;  // exactly what the item writes
};

class GetInfoTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(GetInfoTest, WritesExactlyItsBytes)
{
    const InfoCase &c = GetParam();
    uint8_t buffer[32];
    // The fill makes the length of the write visible: everything after the expected bytes must
    // still read 0xCC.
    std::memset(buffer, 0xCC, sizeof buffer);
    EXPECT_EQ(VwGetInfo(buffer, c.item), 1u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.bytes.size()), c.bytes);
    for (size_t i = c.bytes.size(); i < sizeof buffer; i++)
        EXPECT_EQ(buffer[i], 0xCC) << "guard byte " << i << " overwritten";
}

// The item is a 16-bit number whose high byte is expected to be 0, so this narrowing holds only
// while DocState stays below 256 bytes.
const uint8_t kDocStateSize = static_cast<uint8_t>(sizeof(DocState));

// Numbers are listed low byte first: 400 is 0x0190 and so appears as 0x90, 0x01. Items 8 and 9 are
// absent because their text varies with the build; a separate test checks their form.
INSTANTIATE_TEST_SUITE_P(
    Items, GetInfoTest,
    ::testing::Values(InfoCase{1, {20, 0}}, InfoCase{2, {kDocStateSize, 0}},
                      InfoCase{3, {0, 0}}, InfoCase{4, {0x90, 0x01}},    // 400
                      InfoCase{5, {0xB8, 0x01}},                         // 440
                      InfoCase{6, {1, 0}}, InfoCase{7, {0xA9, 0x05}},    // 1449
                      InfoCase{10, {0, 0}}, InfoCase{11, {0, 0}},
                      InfoCase{12, {0x78, 0x56, 0x34, 0x12}},  // 0x5678 first, then 0x1234
                      InfoCase{13, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<InfoCase> &p) {
        return "item" + std::to_string(p.param.item);
    });

TEST(GetInfo, DocStateSizeIs56OnThe32BitTargets)
{
    uint16_t size = 0;
    ASSERT_EQ(VwGetInfo(&size, 2), 1u);
    EXPECT_EQ(size, sizeof(DocState));
    // The fixed size applies only where pointers take 4 bytes. On other targets the test asks no
    // more than that the item agrees with sizeof.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(size, 56u);
    }
}

TEST(GetInfo, BuildDateAndTimeHaveTheirFixedForms)
{
    char buffer[32];
    // 0x7F is neither a digit, a space nor NUL, so a position that the item failed to write cannot
    // pass the checks below.
    std::memset(buffer, 0x7F, sizeof buffer);
    ASSERT_EQ(VwGetInfo(buffer, 8), 1u);
    // "Jul  9 2018": month abbreviation, day padded with a space, year, NUL.
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::string month(buffer, 3);
    // A month starts at a multiple of 3, as "Jul" does at 18, while a straddling match such as
    // "anF" at 1 is refused. A failed search gives npos, which is itself divisible by 3, so the
    // next check is needed to catch an unknown name.
    EXPECT_EQ(months.find(month) % 3, 0u) << month;
    EXPECT_NE(months.find(month), std::string::npos) << month;
    EXPECT_EQ(buffer[3], ' ');
    // This is the tens digit of the day, a space for days 1 to 9.
    EXPECT_TRUE(buffer[4] == ' ' || (buffer[4] >= '1' && buffer[4] <= '3')) << buffer;
    // The cast matters because isdigit is undefined for a negative char.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(buffer[5]))) << buffer;
    EXPECT_EQ(buffer[6], ' ');
    for (int i = 7; i < 11; i++) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(buffer[i])));
    EXPECT_EQ(buffer[11], '\0');
    EXPECT_EQ(buffer[12], 0x7F) << "item 8 writes 12 bytes";

    // Refilling removes the date, whose leftover characters could otherwise stand in for bytes
    // that item 9 did not write.
    std::memset(buffer, 0x7F, sizeof buffer);
    ASSERT_EQ(VwGetInfo(buffer, 9), 1u);
    // "07:30:48", NUL.
    for (int i : {0, 1, 3, 4, 6, 7})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(buffer[i]))) << buffer;
    EXPECT_EQ(buffer[2], ':');
    EXPECT_EQ(buffer[5], ':');
    EXPECT_EQ(buffer[8], '\0');
    EXPECT_EQ(buffer[9], 0x7F) << "item 9 writes 9 bytes";
}

TEST(GetInfo, UnknownItemsAnswerZeroAndWriteNothing)
{
    // 0 and 14 lie just outside the range of known items, 1 to 13; the others probe further off.
    for (uint16_t item : {uint16_t{0}, uint16_t{14}, uint16_t{15}, uint16_t{255}, uint16_t{0xFFFF}}) {
        uint8_t buffer[32];
        std::memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(VwGetInfo(buffer, item), 0u) << item;
        for (uint8_t b : buffer) ASSERT_EQ(b, 0xCC) << "item " << item;
    }
}

// ---- SODummy and the entry points without document logic --------------------------------

TEST(NoOpRoutines, AliasesAreTheNoOpAndIgnoreAnyArguments)
{
    using SixWords = void(SDC_CALL *)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                      uintptr_t);
    for (SdcRoutine r : {(SdcRoutine)SODummy, (SdcRoutine)VwGetSectionDataFunc,
                         (SdcRoutine)VwSetSectionDataFunc, (SdcRoutine)VwStreamReadRecord}) {
        reinterpret_cast<SixWords>(r)(1, 2, 3, 4, 5, 6);
        // Comparing addresses proves that these names are SODummy itself. The call above shows
        // only that it takes six words without harm.
        EXPECT_EQ(r, (SdcRoutine)SODummy);
    }
    EXPECT_EQ(VwDoSpecial(), 0u);
}

// ---- the instance record -------------------------------------------------------------------

TEST(ProcRecordLife, FreshRecordIsZeroExceptItsOwnAddress)
{
    Record r;
    ASSERT_NE(r.p, nullptr);
    EXPECT_EQ(r.p->selfPtr, r.p);
    // The own address is cleared in a copy, because the record still needs its selfPtr when the
    // Record's destructor releases it.
    ProcRecord copy;
    std::memcpy(&copy, r.p, sizeof copy);
    copy.selfPtr = nullptr;
    std::vector<uint8_t> zero(sizeof copy, 0);
    // The comparison covers the raw bytes, so padding has to be zero as well as the fields.
    EXPECT_EQ(std::memcmp(&copy, zero.data(), sizeof copy), 0);
}

TEST(ProcRecordLife, FreeReleasesTheBlockAlsoThroughACopy)
{
    const int64_t before = LiveBlocks();
    // A bare pointer is used here because the block is released by hand; a Record would release it
    // a second time.
    ProcRecord *p = VwAllocProc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LiveBlocks(), before + 1);
    ProcRecord copy;
    std::memcpy(&copy, p, sizeof copy);
    // VwFreeProc releases the block that selfPtr names, not the address it is given. That is why a
    // copy on the stack can be passed, and why p must not be used after this.
    VwFreeProc(&copy);
    EXPECT_EQ(LiveBlocks(), before);

    // A record whose selfPtr is null names no block.
    ProcRecord none;
    std::memset(&none, 0, sizeof none);
    VwFreeProc(&none);
    EXPECT_EQ(LiveBlocks(), before);
}

TEST(ProcRecordLife, RefusedAllocationGivesNullAndTakesNothing)
{
    const int64_t before = LiveBlocks();
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    const uint64_t refusals = stats.refusals;
    // The refusal is armed just before the call and switched off right after it, so that later
    // allocations succeed again.
    SdcHeapFailAt(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    SdcHeapFailAt(0);
    SdcHeapGetStats(&stats);
    // The counter carries over from earlier refusals, so only its growth by one is checked.
    EXPECT_EQ(stats.refusals, refusals + 1);
    EXPECT_EQ(LiveBlocks(), before);
}

TEST(ProcRecordLife, LocalUpAndDownHandTheHandleBack)
{
    Record r;
    SdcWord out = 0;
    VwLocalUp(static_cast<SdcWord>(0x89ABCDEFu), &out, r.p);
    EXPECT_EQ(out, static_cast<SdcWord>(0x89ABCDEFu));
    out = 0;
    VwLocalDown(static_cast<SdcWord>(0x1234u), &out);
    EXPECT_EQ(out, static_cast<SdcWord>(0x1234u));
}

TEST(ProcRecordLife, LocalUpResetsEveryEntryAndKeepsEverythingElse)
{
    Record r;
    SdcWord out;
    VwLocalUp(0, &out, r.p);
    // Every entry gets a marker first; otherwise the reset below would have nothing to undo and
    // the test would pass without it.
    for (int id : EntryIds()) VwSetSoRtn(static_cast<int16_t>(id), Marker(static_cast<uintptr_t>(id)), r.p);
    VwSetUser(0x1111, 0x2222, r.p);
    // The document state is filled with a pattern so that a reset running past the routine table
    // would be seen.
    FillDocState(&r.p->doc, 3);
    DocState before = r.p->doc;

    VwLocalUp(0, &out, r.p);
    for (int id : EntryIds())
        EXPECT_EQ(r.p->routines[SoRoutineEntry(id)], (SdcRoutine)SODummy) << "id " << id;
    EXPECT_EQ(std::memcmp(&before, &r.p->doc, sizeof before), 0);
    EXPECT_EQ(r.p->userWord1, 0x1111u);
    EXPECT_EQ(r.p->userWord2, 0x2222u);
    // Losing selfPtr here would leave VwFreeProc with no block to release.
    EXPECT_EQ(r.p->selfPtr, r.p);
}

// ---- VwSetSoRtn ------------------------------------------------------------------------------

TEST(SetSoRtn, EachIdOwnsExactlyOneEntry)
{
    Record r;
    SdcWord out;
    VwLocalUp(0, &out, r.p);
    std::set<int> changed;
    for (int id : EntryIds()) {
        ProcRecord before;
        // The snapshot is renewed for each id, so only the change made by this one registration is
        // counted.
        std::memcpy(&before, r.p, sizeof before);
        VwSetSoRtn(static_cast<int16_t>(id), Marker(static_cast<uintptr_t>(id)), r.p);
        int differing = 0;
        for (int e = 0; e < SO_ROUTINE_ENTRIES; e++) {
            if (before.routines[e] != r.p->routines[e]) {
                differing++;
                EXPECT_EQ(r.p->routines[e], Marker(static_cast<uintptr_t>(id)));
                changed.insert(e);
            }
        }
        EXPECT_EQ(differing, 1) << "id " << id;
    }
    // Two ids sharing an entry would each still change exactly one, since their markers differ.
    // Only the number of distinct entries, 143 for 143 ids, gives such a pair away.
    EXPECT_EQ(changed.size(), EntryIds().size()) << "two ids share an entry";
}

TEST(SetSoRtn, IdsWithoutAnEntryChangeNothing)
{
    Record r;
    SdcWord out;
    VwLocalUp(0, &out, r.p);
    VwSetUser(5, 6, r.p);
    ProcRecord before;
    std::memcpy(&before, r.p, sizeof before);
    // These are the neighbours of the valid range, the two ids in the gap, and both ends of
    // int16_t.
    for (int id : {0, -1, 146, 119, 120, 32767, -32768}) {
        VwSetSoRtn(static_cast<int16_t>(id), Marker(7), r.p);
        // The whole record is compared, not just the table, because an id used unchecked as an
        // index could land in a neighbouring field.
        EXPECT_EQ(std::memcmp(&before, r.p, sizeof before), 0) << "id " << id;
    }
}

TEST(SetSoRtn, NullStandsForTheNoOpAndTheLastRegistrationWins)
{
    Record r;
    SdcWord out;
    VwLocalUp(0, &out, r.p);
    const int entry = SoRoutineEntry(SO_EMIT_BREAK);
    VwSetSoRtn(SO_EMIT_BREAK, Marker(1), r.p);
    VwSetSoRtn(SO_EMIT_BREAK, Marker(2), r.p);
    EXPECT_EQ(r.p->routines[entry], Marker(2));
    // Null is stored as SODummy, so an entry never holds a null address after this call.
    VwSetSoRtn(SO_EMIT_BREAK, nullptr, r.p);
    EXPECT_EQ(r.p->routines[entry], (SdcRoutine)SODummy);
}

TEST(SetUser, StoresBothWordsInOrder)
{
    Record r;
    VwSetUser(static_cast<SdcWord>(0xA1u), static_cast<SdcWord>(0xB2u), r.p);
    EXPECT_EQ(r.p->userWord1, 0xA1u);
    EXPECT_EQ(r.p->userWord2, 0xB2u);
}

// ---- the SavePoint -----------------------------------------------------------------------------

TEST(SavePoint, RoundTripBringsBackExactlyTheEightFields)
{
    Record r;
    SdcWord out;
    VwLocalUp(0, &out, r.p);
    DocState &d = r.p->doc;
    // No byte value occurs twice in these eight fields, so a swapped, shifted or truncated field
    // cannot compare equal.
    d.bodyPos = 0x11223344u;
    d.tableEnd = 0x55667788u;
    d.rowNo = 0x0102;
    d.columnNo = 0x0304;
    d.curSheet = 0x0506;
    d.rowCount = 0x0708;
    d.colCount = 0x090A;
    d.lastAttr = 0x0B0C;
    const DocState saved = d;

    uint8_t buffer[48];
    std::memset(buffer, 0xEE, sizeof buffer);
    VwGetData(buffer, r.p);
    // The SavePoint is the leading part of DocState, byte for byte. Moving one of the eight
    // fields, or putting another among them, would break this.
    EXPECT_EQ(std::memcmp(buffer, &saved, SDC_SAVEPOINT_SIZE), 0);
    for (size_t i = SDC_SAVEPOINT_SIZE; i < sizeof buffer; i++)
        EXPECT_EQ(buffer[i], 0xEE) << "VwGetData wrote byte " << i;

    // Everything changes; the restore must bring back the SavePoint only.
    FillDocState(&d, 0x40);
    const DocState changed = d;
    ProcRecord whole;
    std::memcpy(&whole, r.p, sizeof whole);
    VwSetData(buffer, r.p);

    EXPECT_EQ(d.bodyPos, saved.bodyPos);
    EXPECT_EQ(d.tableEnd, saved.tableEnd);
    EXPECT_EQ(d.rowNo, saved.rowNo);
    EXPECT_EQ(d.columnNo, saved.columnNo);
    EXPECT_EQ(d.curSheet, saved.curSheet);
    EXPECT_EQ(d.rowCount, saved.rowCount);
    EXPECT_EQ(d.colCount, saved.colCount);
    EXPECT_EQ(d.lastAttr, saved.lastAttr);
    const uint8_t *now = reinterpret_cast<const uint8_t *>(r.p);
    const uint8_t *was = reinterpret_cast<const uint8_t *>(&whole);
    // Offsets in the record serve as offsets in the SavePoint, which works only while doc is the
    // first member of ProcRecord.
    for (size_t i = SDC_SAVEPOINT_SIZE; i < sizeof(ProcRecord); i++)
        ASSERT_EQ(now[i], was[i]) << "byte " << i << " of the record outside the SavePoint";
    EXPECT_EQ(d.propsDone, changed.propsDone);
}

// ---- output calls --------------------------------------------------------------------------

TEST(OutputCalls, NoOpEntriesAreSkippedAndAnswerZero)
{
    Record r;
    SdcWord out;
    VwLocalUp(0, &out, r.p);
    const uint16_t name[2] = {'A', 'B'};
    // No routine runs to fill in the column word, so it must keep this value. With the recorder
    // registered, the same call below leaves 0.
    uint32_t word = 0xDEADu;
    const SheetGeometry g = {12, 3, 1};
    const uint8_t value[8] = {0};
    EXPECT_EQ(SOEmitChar(r.p, 0x41), 0u);
    EXPECT_EQ(SOEmitSpecial(r.p, 0x0D), 0u);
    EXPECT_EQ(SOEmitBreak(r.p, 3, 0), 0u);
    EXPECT_EQ(SOOpenColumnList(r.p), 0u);
    EXPECT_EQ(SOCloseColumnList(r.p), 0u);
    EXPECT_EQ(SOSetSectionKind(r.p, 1, 0, 0), 0u);
    EXPECT_EQ(SONameSection(r.p, "x"), 0u);
    EXPECT_EQ(SOSetSheetGeometry(r.p, &g), 0u);
    EXPECT_EQ(SOOpenTagged(r.p, 1, 2, nullptr), 0u);
    EXPECT_EQ(SOCloseTagged(r.p, 1, 2), 0u);
    EXPECT_EQ(SODefineColumn(r.p, name, 0x30100, 2, &word), 0u);
    EXPECT_EQ(word, 0xDEADu);
    EXPECT_EQ(SOSetColumnAttr(r.p, 0x505, 1, 2), 0u);
    EXPECT_EQ(SOSkipCells(r.p, -2), 0u);
    EXPECT_EQ(SOOpenTextCell(r.p), 0u);
    EXPECT_EQ(SOSetValueFormat(r.p, 2, 0, 3), 0u);
    EXPECT_EQ(SOEmitValue(r.p, value), 0u);
    EXPECT_EQ(SOSetParam(r.p, 0x54, 2415019, 0, 0), 0u);
}

// What one registered routine received, for the argument-order check.
struct BreakCapture {
    // The members are static because a routine is registered as a plain function address, with no
    // object behind it.
    static uint32_t kind, zero;
    static SdcWord user1, user2;
    static uint32_t SDC_CALL Routine(uint32_t k, uint32_t z, SdcWord u1, SdcWord u2)
    {
        kind = k;
        zero = z;
        user1 = u1;
        user2 = u2;
        // Both halves of the result are nonzero, so a helper that kept only the low 16 bits would
        // return 3 and fail.
        return 0x00070003u;
    }
};
uint32_t BreakCapture::kind, BreakCapture::zero;
SdcWord BreakCapture::user1, BreakCapture::user2;

TEST(OutputCalls, ARegisteredRoutineGetsItsArgumentsThenBothUserWords)
{
    Record r;
    SdcWord out;
    VwLocalUp(0, &out, r.p);
    // The typed pointer lets the compiler check the routine's signature before the cast to
    // SdcRoutine discards it.
    SOEmitBreakFn fn = BreakCapture::Routine;
    VwSetSoRtn(SO_EMIT_BREAK, reinterpret_cast<SdcRoutine>(fn), r.p);
    VwSetUser(static_cast<SdcWord>(0xAAAA0001u), static_cast<SdcWord>(0xBBBB0002u), r.p);
    EXPECT_EQ(SOEmitBreak(r.p, 4, 0), 0x00070003u);  // the full result comes back
    EXPECT_EQ(BreakCapture::kind, 4u);
    EXPECT_EQ(BreakCapture::zero, 0u);
    EXPECT_EQ(BreakCapture::user1, static_cast<SdcWord>(0xAAAA0001u));
    EXPECT_EQ(BreakCapture::user2, static_cast<SdcWord>(0xBBBB0002u));
}

// Every helper reaches the routine of its own id, with its arguments.
TEST(OutputCalls, EachHelperReachesTheRoutineOfItsId)
{
    Record r;
    SdcWord out;
    VwLocalUp(0, &out, r.p);
    sdchost::Recorder rec;
    rec.SetStopCells(2);
    // Registration has to follow VwLocalUp, which would set the entries back to the no-op.
    rec.Register(r.p, VwSetSoRtn, VwSetUser);
    // The stray count belongs to the class, not to this recorder, so it is compared with its value
    // at the start.
    const uint64_t stray = sdchost::Recorder::StrayCalls();

    const uint16_t name[2] = {'A', 'B'};
    uint32_t word = 0xDEADu;
    const SheetGeometry g = {12, 6, 1};
    // These bytes are the double 1.0, low byte first.
    const uint8_t value[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    const uint32_t number = 0x26;
    SOEmitChar(r.p, 0x41);
    SOEmitSpecial(r.p, 0x0D);
    EXPECT_EQ(SOEmitBreak(r.p, 4, 0), 0u);
    EXPECT_EQ(SOEmitBreak(r.p, 4, 0), 1u);  // every second end of cell stops
    EXPECT_EQ(SOEmitBreak(r.p, 3, 0), 1u);  // the default section answer
    SOOpenColumnList(r.p);
    SODefineColumn(r.p, name, 0x30100, 2, &word);
    EXPECT_EQ(word, 0u);
    // The word passed on is the one SODefineColumn just filled in, which is why the trace shows
    // 0x0 as the second argument.
    SOSetColumnAttr(r.p, 0x505, word, 2);
    SOCloseColumnList(r.p);
    SOSetSectionKind(r.p, 1, 2, 3);
    SONameSection(r.p, "Sheet1");
    SOSetSheetGeometry(r.p, &g);
    SOOpenTagged(r.p, SO_TAG_PROPERTY, 0x26, &number);
    SOCloseTagged(r.p, SO_TAG_PROPERTY, 0xFFFFFFFFu);
    // The caller gives only the count; the three zeros after it in the trace are not the caller's.
    // The same holds for the 0x4 0x0 ahead of the value in SOEmitValue.
    SOSkipCells(r.p, -2);
    SOOpenTextCell(r.p);
    SOSetValueFormat(r.p, 2, 0, 3);
    SOEmitValue(r.p, value);
    SOSetParam(r.p, 0x54, 2415019, 5, 6);

    // One comparison of the full text checks the order of the calls along with their arguments.
    // Numbers appear in hexadecimal, so 2415019 reads 0x24d9ab, while the skip count stays signed
    // decimal.
    EXPECT_EQ(rec.Trace(),
              "SOEmitChar 0x41\n"
              "SOEmitSpecial 0xd\n"
              "SOEmitBreak 0x4 0x0\n"
              "SOEmitBreak 0x4 0x0\n"
              "SOEmitBreak 0x3 0x0\n"
              "SOOpenColumnList\n"
              "SODefineColumn \"AB\" 0x30100 0x2\n"
              "SOSetColumnAttr 0x505 0x0 0x2\n"
              "SOCloseColumnList\n"
              "SOSetSectionKind 0x1 0x2 0x3\n"
              "SONameSection \"Sheet1\"\n"
              "SOSetSheetGeometry 0xc 0x6 0x1\n"
              "SOOpenTagged 0xa0010004 0x26 &0x26\n"
              "SOCloseTagged 0xa0010004 0xffffffff\n"
              "SOSkipCells -2 0x0 0x0 0x0\n"
              "SOOpenTextCell 0x0 0x0 0x0\n"
              "SOSetValueFormat 0x2 0x0 0x3\n"
              "SOEmitValue 0x4 0x0 000000000000f03f\n"
              "SOSetParam 0x54 0x24d9ab 0x5 0x6\n");
    EXPECT_EQ(sdchost::Recorder::StrayCalls(), stray) << "user words did not lead back";

    // After a reset nothing reaches the recorder any more.
    VwLocalUp(0, &out, r.p);
    rec.TakeTrace();
    SOEmitChar(r.p, 0x42);
    // The recorder answered 1 to this same break above; 0 shows that it is no longer asked.
    EXPECT_EQ(SOEmitBreak(r.p, 3, 0), 0u);
    EXPECT_EQ(rec.Trace(), "");
}

}  // namespace
