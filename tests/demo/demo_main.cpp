// sdc_demo: a host's first conversation with the filter, without a document.
//
// It fetches the routine table as a host does once per load, prints the slots
// that the filter filled, reads the information items, and takes one instance
// record through its life: allocation, the reset of its output routines, the
// registration of one routine and the user words, a SavePoint exchange, and
// release. The exit status is 0 when every step gave what the host expects.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "sdcfilter.h"

namespace {

struct Named {
    SdcRoutine routine;
    const char *name;
};

const Named kRoutines[] = {
    {(SdcRoutine)VwStreamOpen, "VwStreamOpen"},   {(SdcRoutine)VwStreamSection, "VwStreamSection"},
    {(SdcRoutine)VwStreamRead, "VwStreamRead"},   {(SdcRoutine)VwStreamTell, "VwStreamTell"},
    {(SdcRoutine)VwStreamSeek, "VwStreamSeek"},   {(SdcRoutine)VwGetInfo, "VwGetInfo"},
    {(SdcRoutine)VwGetData, "VwGetData"},         {(SdcRoutine)VwSetData, "VwSetData"},
    {(SdcRoutine)VwLocalUp, "VwLocalUp"},         {(SdcRoutine)VwLocalDown, "VwLocalDown"},
    {(SdcRoutine)VwAllocProc, "VwAllocProc"},     {(SdcRoutine)VwFreeProc, "VwFreeProc"},
    {(SdcRoutine)VwSetUser, "VwSetUser"},         {(SdcRoutine)VwSetSoRtn, "VwSetSoRtn"},
    {(SdcRoutine)VwStreamClose, "VwStreamClose"}, {(SdcRoutine)SODummy, "SODummy"},
    {(SdcRoutine)VwDoSpecial, "VwDoSpecial"},
};

const char *NameOf(SdcRoutine r)
{
    if (r == nullptr) return "null";
    for (const Named &n : kRoutines)
        if (n.routine == r) return n.name;
    return "?";
}

// A host output routine: counts the characters it is given.
unsigned gChars;
uint32_t SDC_CALL CountChar(uint32_t ch, SdcWord user1, SdcWord user2)
{
    (void)ch;
    (void)user1;
    (void)user2;
    ++gChars;
    return 0;
}

}  // namespace

int main()
{
    int failures = 0;

    // The routine table, with a marker in every slot so that the slots the
    // filter leaves alone show.
    const uint16_t count = 30;
    SdcRoutine table[SDC_ROUTINE_TABLE_SLOTS];
    SdcRoutine const marker = reinterpret_cast<SdcRoutine>(static_cast<uintptr_t>(0x5A5A5A5Au));
    for (SdcRoutine &slot : table) slot = marker;
    VwGetRtns(table, count);
    printf("VwGetRtns(table, %u) wrote:\n", count);
    int named = 0, nulls = 0;
    for (int i = 0; i < SDC_ROUTINE_TABLE_SLOTS; i++) {
        if (table[i] == marker) continue;
        if (table[i] == nullptr) {
            ++nulls;
            continue;
        }
        ++named;
        printf("  slot %2d  %s\n", i, NameOf(table[i]));
        if (strcmp(NameOf(table[i]), "?") == 0) ++failures;
    }
    printf("  and %d null slots\n", nulls);
    if (named != 17) ++failures;

    // The information items.
    printf("VwGetInfo:\n");
    for (uint16_t item = 0; item <= 14; item++) {
        unsigned char buf[16];
        memset(buf, 0, sizeof buf);
        uint32_t known = VwGetInfo(buf, item);
        if (!known) {
            printf("  item %2u  (not an item)\n", item);
            if (item >= 1 && item <= 13) ++failures;
            continue;
        }
        if (item == 8 || item == 9) {
            printf("  item %2u  \"%s\"\n", item, reinterpret_cast<const char *>(buf));
        } else if (item == 12 || item == 13) {
            uint32_t v;
            memcpy(&v, buf, sizeof v);
            printf("  item %2u  0x%08x  (bytes %02x %02x %02x %02x)\n", item, v, buf[0], buf[1],
                   buf[2], buf[3]);
        } else {
            uint16_t v;
            memcpy(&v, buf, sizeof v);
            printf("  item %2u  %u\n", item, v);
        }
    }

    // One instance record through its life.
    ProcRecord *proc = VwAllocProc();
    if (proc == nullptr) {
        printf("VwAllocProc: no record\n");
        return 1;
    }
    SdcWord handle = 0;
    VwLocalUp(0x1000, &handle, proc);
    VwSetSoRtn(SO_EMIT_CHAR, reinterpret_cast<SdcRoutine>(CountChar), proc);
    VwSetUser(1, 2, proc);
    printf("VwAllocProc: a record; VwLocalUp handed back handle 0x%lx\n",
           static_cast<unsigned long>(handle));
    if (handle != 0x1000) ++failures;

    unsigned char save[SDC_SAVEPOINT_SIZE], back[SDC_SAVEPOINT_SIZE];
    for (int i = 0; i < SDC_SAVEPOINT_SIZE; i++) save[i] = static_cast<unsigned char>(i + 1);
    VwSetData(save, proc);
    VwGetData(back, proc);
    bool same = memcmp(save, back, sizeof save) == 0;
    printf("VwSetData / VwGetData: %d bytes %s\n", SDC_SAVEPOINT_SIZE,
           same ? "came back unchanged" : "DIFFER");
    if (!same) ++failures;

    VwLocalDown(0x1000, &handle);
    VwFreeProc(proc);
    printf("VwLocalDown, VwFreeProc: done\n");

    printf("%s\n", failures == 0 ? "demo: all steps as expected" : "demo: FAILED");
    return failures == 0 ? 0 : 1;
}
