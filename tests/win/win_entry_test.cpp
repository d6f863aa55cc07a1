// sdc_win_tests: the 32-bit Windows DLL as a host sees it.
//
// The program loads sdcfilter.dll by name, finds every exported name with
// GetProcAddress and drives the entry points that carry no document logic
// through those addresses only: the routine table, the information items, the
// instance record's life, the handle exchange and the SavePoint exchange, and
// the stream entry points called out of order or with null arguments. It
// links nothing of the filter. Every failed check is printed; the exit status
// is the number of failures (capped), 0 when all passed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "sdcfilter.h"
#include "sdc_state.h"

namespace {

// Both counters run for the whole program; main derives the number passed as gChecks - gFailures,
// so a failure has to be counted in both.
int gChecks = 0;
int gFailures = 0;

// Records one result and carries on, so a failed check doesn't stop the test around it. A caller
// that would go on to use a null pointer must return by itself. detail is read even for an empty
// text, so it must not be null; pass "" or leave it out.
void Check(bool ok, const char *what, const char *detail = "")
{
    ++gChecks;
    if (ok) return;
    ++gFailures;
    printf("FAIL: %s%s%s\n", what, detail[0] ? ": " : "", detail);
}

// The position of a name here is its index in gProc, and the loops in FindExports rely on that
// pairing. A routine that a test asks for by name must be listed here, or Proc won't find it.
const char *const kExports[] = {
    "VwGetRtns",     "VwGetInfo",     "VwDoSpecial",     "SODummy",
    "VwGetSectionDataFunc", "VwSetSectionDataFunc", "VwStreamReadRecord",
    "VwAllocProc",   "VwFreeProc",    "VwLocalUp",       "VwLocalDown",
    "VwSetSoRtn",    "VwSetUser",     "VwGetData",       "VwSetData",
    "VwStreamOpen",  "VwStreamSection", "VwStreamRead",  "VwStreamTell",
    "VwStreamSeek",  "VwStreamClose",
};
const int kExportCount = sizeof kExports / sizeof kExports[0];

HMODULE gDll;
// Filled by FindExports and read through Proc. The addresses are valid only while gDll stays
// loaded.
FARPROC gProc[kExportCount];

// Looks the name up in kExports rather than asking the DLL again. Null means either that the
// export was not found or that the name is not in the list; once FindExports has returned true,
// only the second is left.
FARPROC Proc(const char *name)
{
    for (int i = 0; i < kExportCount; i++)
        if (strcmp(kExports[i], name) == 0) return gProc[i];
    return nullptr;
}

// Gives the stored address the function type the caller names. Nothing checks that type against
// the routine, so a wrong signature or calling convention shows up only when the call is made. The
// step through void * lets the cast go between unrelated function pointer types.
template <typename Fn>
Fn Entry(const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(Proc(name)));
}

// Brings routines of different signatures to the one type the table slots have, so that addresses
// can be compared with ==. The tests compare the result and do not call through it.
SdcRoutine AsRoutine(FARPROC p) { return reinterpret_cast<SdcRoutine>(reinterpret_cast<void *>(p)); }

// ---- exports ---------------------------------------------------------------

bool FindExports()
{
    // The loop goes on after a missing name so that one run reports all the missing exports.
    bool all = true;
    for (int i = 0; i < kExportCount; i++) {
        gProc[i] = GetProcAddress(gDll, kExports[i]);
        Check(gProc[i] != nullptr, "GetProcAddress finds the export", kExports[i]);
        all = all && gProc[i] != nullptr;
    }
    // Leaving here keeps null addresses out of the comparisons below, where two missing names
    // would count as equal. The false result also makes main skip the tests, which call through
    // these addresses without testing them.
    if (!all) return false;

    const char *const aliases[] = {"VwGetSectionDataFunc", "VwSetSectionDataFunc",
                                   "VwStreamReadRecord"};
    for (const char *alias : aliases)
        Check(Proc(alias) == Proc("SODummy"), "alias has the address of SODummy", alias);

    // The 18 routines other than the aliases are distinct.
    for (int i = 0; i < kExportCount; i++)
        for (int j = i + 1; j < kExportCount; j++) {
            // SODummy and its three aliases are four names for one address, which makes 6 pairs
            // that are meant to be equal. With 21 names there are 210 pairs, so 204 are left to
            // compare.
            bool aliasPair = Proc(kExports[i]) == Proc("SODummy") &&
                             Proc(kExports[j]) == Proc("SODummy");
            if (aliasPair) continue;
            char pair[96];
            snprintf(pair, sizeof pair, "%s and %s", kExports[i], kExports[j]);
            Check(gProc[i] != gProc[j], "distinct routines have distinct addresses", pair);
        }

    // Names are matched exactly: no decorated or case-folded look-up succeeds.
    Check(GetProcAddress(gDll, "_VwGetRtns") == nullptr, "no underscore-decorated name");
    Check(GetProcAddress(gDll, "vwgetrtns") == nullptr, "names are case-sensitive");
    return true;
}

// ---- routine table -----------------------------------------------------------

// What VwGetRtns must leave in each slot for a count, with kKeep for a slot
// that must keep the host's marker.
const int kSlots = SDC_ROUTINE_TABLE_SLOTS;  // 36
const int kGuardSlots = 4;                   // past the table: never touched
// A value to compare with, not an address to call. It differs from null, so a slot that VwGetRtns
// cleared can be told from one it left alone.
SdcRoutine const kKeep = reinterpret_cast<SdcRoutine>(static_cast<uintptr_t>(0xA5A5A5A5u));
SdcRoutine const kMarker = kKeep;

// Builds the whole expected table, guard slots included, so expect must have room for kSlots +
// kGuardSlots entries. It starts with the marker everywhere and overwrites what the count calls
// for; for count 22, slots 0 to 18 are set, 19 to 33 keep the marker, and 34 and 35 are null.
void ExpectedTable(uint16_t count, SdcRoutine *expect)
{
    for (int i = 0; i < kSlots + kGuardSlots; i++) expect[i] = kKeep;
    // The last two slots are expected to be null for every count, 0 included, which is why they
    // are set before the early return.
    expect[34] = nullptr;
    expect[35] = nullptr;
    if (count == 0) return;
    const char *const fixed[15] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead",
                                   "VwStreamTell", "VwStreamSeek",    "VwGetInfo",
                                   "VwGetData",    "VwSetData",       "VwLocalUp",
                                   "VwLocalDown",  "VwAllocProc",     "VwFreeProc",
                                   "VwSetUser",    "VwSetSoRtn",      "VwStreamClose"};
    // The order of fixed is the slot order. These entries do not depend on the count beyond its
    // being nonzero: a count of 1 is expected to fill slots 0 to 17 just as 18 does, so a host's
    // array has to be larger than a small count suggests.
    for (int i = 0; i < 15; i++) expect[i] = AsRoutine(Proc(fixed[i]));
    expect[15] = nullptr;
    expect[16] = nullptr;
    expect[17] = AsRoutine(Proc("SODummy"));
    // The count selects a group of slots and is not a plain upper limit. From 19 on slot 18 is
    // filled, from 23 on slots 19 to 22 are cleared, and from 30 on slots 23 to 33, so a count of
    // 30 also clears slots 30 to 33.
    if (count >= 19) expect[18] = AsRoutine(Proc("VwDoSpecial"));
    if (count >= 23)
        for (int i = 19; i <= 22; i++) expect[i] = nullptr;
    if (count >= 30)
        for (int i = 23; i <= 33; i++) expect[i] = nullptr;
}

void TestRoutineTable()
{
    auto getRtns = Entry<VwGetRtnsFn>("VwGetRtns");
    // The values stand on both sides of each step in ExpectedTable (18 and 19, 22 and 23, 29 and
    // 30), together with 0, the table size, and the largest value a uint16_t holds.
    const uint16_t counts[] = {0, 1, 17, 18, 19, 22, 23, 29, 30, 36, 0xFFFF};
    for (uint16_t count : counts) {
        SdcRoutine table[kSlots + kGuardSlots];
        SdcRoutine expect[kSlots + kGuardSlots];
        // The table is marked afresh for each count; otherwise entries left by the previous call
        // would pass for entries written by this one.
        for (SdcRoutine &slot : table) slot = kMarker;
        ExpectedTable(count, expect);
        getRtns(table, count);
        for (int i = 0; i < kSlots + kGuardSlots; i++) {
            // A matching slot is counted here directly, without formatting a detail text. A
            // mismatch goes through Check, which does its own counting, so each slot adds exactly
            // one to gChecks.
            if (table[i] == expect[i]) {
                ++gChecks;
                continue;
            }
            char detail[128];
            snprintf(detail, sizeof detail, "count %u slot %d holds %p, expected %p%s",
                     count, i, reinterpret_cast<void *>(table[i]),
                     reinterpret_cast<void *>(expect[i]),
                     expect[i] == kKeep ? " (the host's marker)" : "");
            Check(false, "VwGetRtns slot", detail);
        }
    }
}

// ---- information items -------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "Jul  9 2018": month abbreviation, day padded with a space to two places,
// four-digit year.
bool IsBuildDate(const char *s)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool month = false;
    for (const char *m : months) month = month || memcmp(s, m, 3) == 0;
    if (!month || s[3] != ' ') return false;
    // A one-digit day has a space in front and may not be 0; a two-digit day starts with 1 to 3.
    // So " 9" and "31" pass, while "09" and " 0" do not.
    bool day = (s[4] == ' ' && IsDigit(s[5]) && s[5] != '0') ||
               (s[4] >= '1' && s[4] <= '3' && IsDigit(s[5]));
    // The NUL at index 11 fixes the length at 12 bytes, the size given for item 8 in
    // TestInfoItems.
    return day && s[6] == ' ' && IsDigit(s[7]) && IsDigit(s[8]) && IsDigit(s[9]) &&
           IsDigit(s[10]) && s[11] == '\0';
}

// "07:30:48": two-digit hours, minutes, seconds.
bool IsBuildTime(const char *s)
{
    // The digit tests come first, so the arithmetic on the hours works on real digits. "23:59:59"
    // passes; "24:00:00" fails because 2 * 10 + 4 is not below 24, and "07:60:00" fails on s[3].
    return IsDigit(s[0]) && IsDigit(s[1]) && s[2] == ':' && IsDigit(s[3]) && IsDigit(s[4]) &&
           s[5] == ':' && IsDigit(s[6]) && IsDigit(s[7]) && s[8] == '\0' &&
           (s[0] - '0') * 10 + (s[1] - '0') < 24 && s[3] < '6' && s[6] < '6';
}

void TestInfoItems()
{
    auto getInfo = Entry<VwGetInfoFn>("VwGetInfo");
    struct Item {
        uint16_t item;
        // The exact number of bytes the item may write. It is both the length copied out for the
        // comparison and the start of the guard area.
        size_t bytes;
        uint32_t value;  // for the numeric items
    };
    // Items 8 and 9 are left out because they are text; they have their own table further down.
    const Item numeric[] = {
        {1, 2, 20},  {2, 2, 56},    {3, 2, 0},  {4, 2, 400},         {5, 2, 440},
        {6, 2, 1},   {7, 2, 1449},  {10, 2, 0}, {11, 2, 0},          {12, 4, 0x12345678u},
        {13, 4, 0},
    };
    const unsigned char kGuard = 0xCC;
    char detail[128];

    for (const Item &it : numeric) {
        unsigned char buf[32];
        memset(buf, kGuard, sizeof buf);
        uint32_t answer = getInfo(buf, it.item);
        snprintf(detail, sizeof detail, "item %u answers %u", it.item, answer);
        Check(answer == 1, "VwGetInfo answers 1 for a known item", detail);
        // Starting from zero lets one comparison serve both widths. A 2-byte item fills only the
        // low half on this little-endian platform: item 7 gives the bytes A9 05, which read back
        // as 0x000005A9, or 1449.
        uint32_t value = 0;
        memcpy(&value, buf, it.bytes);
        snprintf(detail, sizeof detail, "item %u is %u, expected %u", it.item, value, it.value);
        Check(value == it.value, "VwGetInfo item value", detail);
        // Only a stray byte is put through Check, and the loop stops at the first one, so an item
        // that overruns its size gives one failure rather than one for each byte.
        for (size_t i = it.bytes; i < sizeof buf; i++) {
            if (buf[i] == kGuard) continue;
            snprintf(detail, sizeof detail, "item %u wrote byte %u (writes %u bytes)", it.item,
                     static_cast<unsigned>(i), static_cast<unsigned>(it.bytes));
            Check(false, "VwGetInfo writes no more than its bytes", detail);
            break;
        }
    }

    // Item 12 in memory order: a reader of 16-bit words sees 0x5678 first.
    {
        unsigned char buf[4] = {0, 0, 0, 0};
        getInfo(buf, 12);
        Check(buf[0] == 0x78 && buf[1] == 0x56 && buf[2] == 0x34 && buf[3] == 0x12,
              "VwGetInfo item 12 is the bytes 78 56 34 12");
    }

    // Items 8 and 9: the build date and time with their NUL, and no more.
    struct Text {
        uint16_t item;
        size_t bytes;
        // Tests the form of the text, since the actual date and time depend on when the DLL was
        // built.
        bool (*valid)(const char *);
        const char *form;
    };
    const Text texts[] = {{8, 12, IsBuildDate, "\"Mmm dd yyyy\" and NUL"},
                          {9, 9, IsBuildTime, "\"hh:mm:ss\" and NUL"}};
    for (const Text &t : texts) {
        char buf[32];
        memset(buf, static_cast<char>(kGuard), sizeof buf);
        uint32_t answer = getInfo(buf, t.item);
        Check(answer == 1, "VwGetInfo answers 1 for the build date and time");
        // The answer may lack its NUL, so it is copied and terminated here before it is printed.
        // The longest item has 12 bytes, which leaves room for the terminator; an item of 16 bytes
        // or more would need a larger array.
        char shown[16];
        memcpy(shown, buf, t.bytes);
        shown[t.bytes] = '\0';
        snprintf(detail, sizeof detail, "item %u is \"%s\", expected %s", t.item, shown, t.form);
        Check(t.valid(buf), "VwGetInfo build text form", detail);
        bool guard = true;
        for (size_t i = t.bytes; i < sizeof buf; i++)
            guard = guard && static_cast<unsigned char>(buf[i]) == kGuard;
        snprintf(detail, sizeof detail, "item %u wrote past its %u bytes", t.item,
                 static_cast<unsigned>(t.bytes));
        Check(guard, "VwGetInfo writes no more than its bytes", detail);
    }

    // Unknown items answer 0 and write nothing.
    const uint16_t unknown[] = {0, 14, 15, 255, 0xFFFF};
    for (uint16_t item : unknown) {
        unsigned char buf[32];
        memset(buf, kGuard, sizeof buf);
        uint32_t answer = getInfo(buf, item);
        bool untouched = true;
        for (unsigned char b : buf) untouched = untouched && b == kGuard;
        snprintf(detail, sizeof detail, "item %u answers %u", item, answer);
        Check(answer == 0, "VwGetInfo answers 0 for an unknown item", detail);
        snprintf(detail, sizeof detail, "item %u", item);
        Check(untouched, "VwGetInfo writes nothing for an unknown item", detail);
    }
}

// ---- no-op routines ------------------------------------------------------------

void TestNoOps()
{
    typedef uint32_t(SDC_CALL * AnyArgs)(uint32_t, uint32_t, uint32_t, uint32_t);
    // cdecl: the caller removes the arguments, so extra ones are harmless.
    auto doSpecial = Entry<AnyArgs>("VwDoSpecial");
    Check(doSpecial(1, 2, 3, 4) == 0, "VwDoSpecial returns 0");
    Check(Entry<VwDoSpecialFn>("VwDoSpecial")() == 0, "VwDoSpecial returns 0 without arguments");
    typedef void(SDC_CALL * AnyArgsVoid)(uint32_t, uint32_t, uint32_t);
    const char *const dummies[] = {"SODummy", "VwGetSectionDataFunc", "VwSetSectionDataFunc",
                                   "VwStreamReadRecord"};
    // These routines return nothing to compare, so coming back from the call is the result. The
    // check after the loop only records that this point was reached.
    for (const char *name : dummies) Entry<AnyArgsVoid>(name)(7, 8, 9);
    Check(true, "SODummy and its other names return with any arguments");
}

// ---- instance record -------------------------------------------------------------

void TestInstanceRecord()
{
    // One record goes through all the blocks up to its release, and their order matters. The
    // all-zero check has to come before VwLocalUp fills the routine entries, and the first
    // SavePoint block relies on the document state still being zero.
    auto allocProc = Entry<VwAllocProcFn>("VwAllocProc");
    auto freeProc = Entry<VwFreeProcFn>("VwFreeProc");
    auto localUp = Entry<VwLocalUpFn>("VwLocalUp");
    auto localDown = Entry<VwLocalDownFn>("VwLocalDown");
    auto getData = Entry<VwGetDataFn>("VwGetData");
    auto setData = Entry<VwSetDataFn>("VwSetData");
    char detail[128];

    ProcRecord *proc = allocProc();
    Check(proc != nullptr, "VwAllocProc returns a record");
    if (proc == nullptr) return;
    // HeapSize is asked only after HeapValidate has accepted the pointer as the start of a block
    // in this heap.
    Check(HeapValidate(GetProcessHeap(), 0, proc) != 0 &&
              HeapSize(GetProcessHeap(), 0, proc) >= sizeof(ProcRecord),
          "the record is one block of the process heap");

    // A fresh record is zero but for selfPtr.
    {
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(proc);
        bool zero = true;
        // The scan ends at selfPtr, which is nonzero by design and gets its own check below.
        for (size_t i = 0; i < offsetof(ProcRecord, selfPtr); i++) zero = zero && bytes[i] == 0;
        Check(zero, "a fresh record is all zero");
        Check(proc->selfPtr == proc, "selfPtr holds the record's own address");
    }

    // VwLocalUp stores the handle and sets every routine entry to SODummy.
    {
        // The start value differs from the handle, so a call that stores nothing is noticed.
        SdcWord result = 0xDEADBEEFu;
        const SdcWord handle = 0x1234ABCDu;
        localUp(handle, &result, proc);
        snprintf(detail, sizeof detail, "result 0x%lx", static_cast<unsigned long>(result));
        Check(result == handle, "VwLocalUp stores the handle", detail);
        SdcRoutine dummy = AsRoutine(Proc("SODummy"));
        int wrong = 0;
        // Each comparison adds 0 or 1, so wrong is the number of entries that are not SODummy.
        for (int i = 0; i < SO_ROUTINE_ENTRIES; i++) wrong += proc->routines[i] != dummy;
        snprintf(detail, sizeof detail, "%d of %d entries differ", wrong, SO_ROUTINE_ENTRIES);
        Check(wrong == 0, "VwLocalUp sets every routine entry to SODummy", detail);
        Check(proc->userWord1 == 0 && proc->userWord2 == 0 && proc->selfPtr == proc,
              "VwLocalUp leaves the user words and selfPtr");

        result = 0;
        localDown(0xCAFE0001u, &result);
        Check(result == 0xCAFE0001u, "VwLocalDown stores the handle");
    }

    // SavePoint: a fresh record gives 20 zero bytes and writes no more.
    {
        unsigned char out[32];
        memset(out, 0xCC, sizeof out);
        getData(out, proc);
        bool zero = true, guard = true;
        for (int i = 0; i < SDC_SAVEPOINT_SIZE; i++) zero = zero && out[i] == 0;
        for (size_t i = SDC_SAVEPOINT_SIZE; i < sizeof out; i++) guard = guard && out[i] == 0xCC;
        Check(zero, "VwGetData of a fresh record gives 20 zero bytes");
        Check(guard, "VwGetData writes 20 bytes only");
    }

    // Round trip of 20 bytes; the rest of the document state is not touched.
    {
        unsigned char in[SDC_SAVEPOINT_SIZE + 8], out[SDC_SAVEPOINT_SIZE + 8];
        // The 28 values run from 0x11 to 0xCE in steps of 7, so no two are equal and none is zero.
        // The 8 bytes after the SavePoint are nonzero as well: if VwSetData copied too much, they
        // would show up in the document state, which is expected to be zero there.
        for (size_t i = 0; i < sizeof in; i++) in[i] = static_cast<unsigned char>(0x11 + 7 * i);
        setData(in, proc);
        // out is overwritten before the call, so a match with in can only come from VwGetData.
        memset(out, 0xCC, sizeof out);
        getData(out, proc);
        Check(memcmp(in, out, SDC_SAVEPOINT_SIZE) == 0, "VwSetData then VwGetData round trip");
        bool guard = true;
        for (size_t i = SDC_SAVEPOINT_SIZE; i < sizeof out; i++) guard = guard && out[i] == 0xCC;
        Check(guard, "VwGetData after VwSetData writes 20 bytes only");
        const unsigned char *doc = reinterpret_cast<const unsigned char *>(&proc->doc);
        bool rest = true;
        // This holds because nothing earlier in the test has stored anything in this part of the
        // fresh record.
        for (size_t i = SDC_SAVEPOINT_SIZE; i < sizeof(DocState); i++) rest = rest && doc[i] == 0;
        Check(rest, "VwSetData leaves the document state past the SavePoint");
        Check(memcmp(doc, in, SDC_SAVEPOINT_SIZE) == 0,
              "the SavePoint is the head of the document state");
    }

    // VwFreeProc releases the block through selfPtr, also when handed a copy.
    {
        ProcRecord *copy = static_cast<ProcRecord *>(HeapAlloc(GetProcessHeap(), 0, sizeof *proc));
        Check(copy != nullptr, "HeapAlloc for a copy of the record");
        if (copy != nullptr) {
            // The copy takes over selfPtr unchanged, so it still points at the original record.
            memcpy(copy, proc, sizeof *proc);
            // This releases the original block, not the one passed in. proc must not be used after
            // this call; the copy remains the test's own and is freed with HeapFree.
            freeProc(copy);
            Check(HeapValidate(GetProcessHeap(), 0, copy) != 0,
                  "VwFreeProc of a copy leaves the copy alone");
            HeapFree(GetProcessHeap(), 0, copy);
        }
    }

    // Many records, each its own block; all released.
    {
        ProcRecord *many[64];
        bool ok = true;
        // All 64 records are allocated before the first is released, so they exist side by side
        // and a freed block can't be handed out again in between.
        for (ProcRecord *&p : many) {
            p = allocProc();
            ok = ok && p != nullptr && p->selfPtr == p;
        }
        Check(ok, "64 records at once, each with its own selfPtr");
        for (ProcRecord *p : many)
            if (p != nullptr) freeProc(p);
    }
    // With a null block pointer HeapValidate goes through the whole heap, so it can also notice
    // damage done by the earlier calls in this test.
    Check(HeapValidate(GetProcessHeap(), 0, nullptr) != 0, "the process heap is sound");
}

// ---- calls out of order ----------------------------------------------------

// A host stream whose every operation is only counted: a call refused by the
// filter's state checks must reach none of them.
int gStreamCalls = 0;
// Shared by all the counting operations. The tally is never reset, so one look at it covers every
// call made up to that point.
int32_t Counted()
{
    ++gStreamCalls;
    return 1;
}
int32_t SDC_CALL CountClose(HostStream *) { return Counted(); }
// Also sets the byte count, so a caller that did get this far would read 0 and not an
// uninitialised value.
int32_t SDC_CALL CountRead(HostStream *, void *, uint32_t, uint32_t *got)
{
    *got = 0;
    return Counted();
}
int32_t SDC_CALL CountSeek(HostStream *, uint32_t, uint32_t) { return Counted(); }
int32_t SDC_CALL CountTell(HostStream *, uint32_t *) { return Counted(); }
int32_t SDC_CALL CountQuery(HostStream *, uint32_t, uint32_t) { return Counted(); }
int32_t SDC_CALL CountOpenChild(HostStream **, uint32_t, ChildRequest *, uint32_t)
{
    return Counted();
}

void TestOutOfOrder()
{
    // The initialisers are matched by position, so they must follow the member order of
    // HostStream.
    HostStream file = {CountClose, CountRead, nullptr, CountSeek, CountTell,
                       CountQuery, CountOpenChild, nullptr, nullptr};
    auto allocProc = Entry<VwAllocProcFn>("VwAllocProc");
    auto freeProc = Entry<VwFreeProcFn>("VwFreeProc");
    auto open = Entry<VwStreamOpenFn>("VwStreamOpen");
    auto section = Entry<VwStreamSectionFn>("VwStreamSection");
    auto read = Entry<VwStreamReadFn>("VwStreamRead");
    auto tell = Entry<VwStreamTellFn>("VwStreamTell");
    auto seek = Entry<VwStreamSeekFn>("VwStreamSeek");
    auto close = Entry<VwStreamCloseFn>("VwStreamClose");

    ProcRecord *proc = allocProc();
    Check(proc != nullptr, "VwAllocProc returns a record");
    if (proc == nullptr) return;
    ProcRecord before;
    // The record is copied as raw bytes, padding included, so that the later memcmp calls compare
    // like with like.
    memcpy(&before, proc, sizeof before);
    FileInfo info;
    memset(&info, 0xCC, sizeof info);

    // No document open: fixed results, nothing asked of the host.
    Check(read(&file, proc) == 0, "VwStreamRead before any open answers 0");
    Check(tell(&file, proc) == 0, "VwStreamTell before any open answers 0");
    Check(seek(&file, proc) == 0, "VwStreamSeek before any open answers 0");
    Check(section(&file, proc) == 9, "VwStreamSection before any open answers 9");
    close(&file, proc);
    // The second close checks that closing with nothing open can be repeated. Neither call returns
    // a value, so their effect is judged by comparing the record and by gStreamCalls.
    close(&file, proc);
    Check(memcmp(&before, proc, sizeof before) == 0, "the record is unchanged by refused calls");

    // Null arguments.
    Check(open(&file, 0, 0, nullptr, proc) == 9, "VwStreamOpen with a null FileInfo answers 9");
    Check(open(nullptr, 0, 0, &info, proc) == 9, "VwStreamOpen with a null file answers 9");
    Check(open(&file, 0, 0, &info, nullptr) == 9, "VwStreamOpen with a null record answers 9");
    Check(section(&file, nullptr) == 9 && read(&file, nullptr) == 0 && tell(&file, nullptr) == 0 &&
              seek(&file, nullptr) == 0,
          "section, read, tell and seek with a null record");
    close(&file, nullptr);
    // Covers the calls made before any open as well as those with null arguments.
    Check(gStreamCalls == 0, "no host stream operation was called");
    Check(memcmp(&before, proc, sizeof before) == 0, "the record is unchanged by calls with nulls");
    bool untouched = true;
    for (size_t i = 0; i < sizeof info; i++)
        untouched = untouched && reinterpret_cast<const uint8_t *>(&info)[i] == 0xCC;
    Check(untouched, "a refused open leaves FileInfo alone");

    SdcWord out = 0;
    uint8_t buffer[SDC_SAVEPOINT_SIZE] = {0x5A};
    // Several calls from here on return nothing; for those, getting past the call is the test, and
    // the checks in between look at the memory they might have changed.
    Entry<VwGetRtnsFn>("VwGetRtns")(nullptr, SDC_ROUTINE_TABLE_SLOTS);
    Check(Entry<VwGetInfoFn>("VwGetInfo")(nullptr, 1) == 0, "VwGetInfo with a null buffer answers 0");
    Entry<VwLocalUpFn>("VwLocalUp")(0x1234u, &out, nullptr);
    Check(out == 0x1234u, "VwLocalUp with a null record still hands the handle back");
    Entry<VwLocalUpFn>("VwLocalUp")(0x1234u, nullptr, nullptr);
    Entry<VwLocalDownFn>("VwLocalDown")(0x1234u, nullptr);
    Entry<VwSetSoRtnFn>("VwSetSoRtn")(SO_EMIT_CHAR, nullptr, nullptr);
    Entry<VwSetUserFn>("VwSetUser")(1, 2, nullptr);
    Entry<VwGetDataFn>("VwGetData")(buffer, nullptr);
    Entry<VwSetDataFn>("VwSetData")(buffer, nullptr);
    // Here the record is real and the buffer is null, the reverse of the two calls above. The
    // comparison with before shows whether the record was altered.
    Entry<VwGetDataFn>("VwGetData")(nullptr, proc);
    Entry<VwSetDataFn>("VwSetData")(nullptr, proc);
    Check(buffer[0] == 0x5A, "VwGetData with a null record writes nothing");
    Check(memcmp(&before, proc, sizeof before) == 0, "the record is unchanged by null buffers");

    // A null record must be accepted without effect; the real one is released after it, and the
    // heap is then checked as a whole.
    freeProc(nullptr);
    freeProc(proc);
    Check(HeapValidate(GetProcessHeap(), 0, nullptr) != 0, "the process heap is sound");
}

}  // namespace

int main()
{
    // Without buffering, the lines already printed are not lost if a call into the DLL brings the
    // process down.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // A 64-bit process can't load a 32-bit DLL, so a build for the wrong target stops at compile
    // time and not at LoadLibraryA.
    static_assert(sizeof(void *) == 4, "the filter DLL is a 32-bit library");

    gDll = LoadLibraryA("sdcfilter.dll");
    if (gDll == nullptr) {
        printf("FAIL: LoadLibraryA(\"sdcfilter.dll\") failed, error %lu\n", GetLastError());
        return 1;
    }
    char path[MAX_PATH];
    // The DLL is loaded by bare name, so the search order decides which copy is used; printing the
    // full path shows which one was tested. If the call returns 0, path is not used and the bare
    // name is printed.
    DWORD n = GetModuleFileNameA(gDll, path, sizeof path);
    printf("loaded %s\n", n ? path : "sdcfilter.dll");

    if (FindExports()) {
        TestRoutineTable();
        TestInfoItems();
        TestNoOps();
        TestInstanceRecord();
        TestOutOfOrder();
    }

    // Comes after the last use of the stored addresses and before the summary, so that its own
    // result is included in the totals.
    Check(FreeLibrary(gDll) != 0, "FreeLibrary");
    printf("sdc_win_tests: %d passed, %d failed\n", gChecks - gFailures, gFailures);
    // 3 failures give status 3, and 250 give 100.
    return gFailures == 0 ? 0 : (gFailures < 100 ? gFailures : 100);
}
