// The instance record: allocation, the output-routine registry, the user
// words and the SavePoint exchange.
#include <string.h>

#include "sdc_platform.h"
#include "sdc_state.h"

extern "C" {

// One zero-filled block from the process heap, holding its own address.
SDC_EXPORT ProcRecord *SDC_CALL VwAllocProc(void)
{
    ProcRecord *p = static_cast<ProcRecord *>(SdcHeapAlloc(sizeof(ProcRecord)));
    if (p == nullptr) return nullptr;
    memset(p, 0, sizeof *p);
    p->selfPtr = p;
    return p;
}

// Released through selfPtr, so a host may hand back a copy of the record.
// selfPtr is cleared first, so that the same copy handed back again names no
// block and is left alone. (A second free of the record itself cannot be told
// apart: its block is gone by then.) Null does nothing.
SDC_EXPORT void SDC_CALL VwFreeProc(ProcRecord *proc)
{
    if (proc == nullptr) return;
    ProcRecord *block = proc->selfPtr;
    proc->selfPtr = nullptr;
    if (block != nullptr) SdcHeapFree(block);
}

// Every routine entry back to the no-op; the state and user words stay.
// A null result or record is skipped, each on its own.
SDC_EXPORT void SDC_CALL VwLocalUp(SdcWord handle, SdcWord *result, ProcRecord *proc)
{
    if (result != nullptr) *result = handle;
    if (proc == nullptr) return;
    for (int i = 0; i < SO_ROUTINE_ENTRIES; i++) proc->routines[i] = (SdcRoutine)SODummy;
}

SDC_EXPORT void SDC_CALL VwLocalDown(SdcWord handle, SdcWord *result)
{
    if (result != nullptr) *result = handle;
}

// Ids 1 to 145 have an entry each, but 119 and 120, which are accepted and
// change nothing, like every id outside that range. Null stands for SODummy.
SDC_EXPORT void SDC_CALL VwSetSoRtn(int16_t id, SdcRoutine routine, ProcRecord *proc)
{
    int entry = SoRoutineEntry(id);
    if (entry < 0 || proc == nullptr) return;
    proc->routines[entry] = routine != nullptr ? routine : (SdcRoutine)SODummy;
}

SDC_EXPORT void SDC_CALL VwSetUser(SdcWord user1, SdcWord user2, ProcRecord *proc)
{
    if (proc == nullptr) return;
    proc->userWord1 = user1;
    proc->userWord2 = user2;
}

// The SavePoint can be had and given back in any state: it is only numbers,
// and nothing is read through them until a document is open. Each value the
// walker and the sections take from it is bounded where it is used.
SDC_EXPORT void SDC_CALL VwGetData(void *buffer, ProcRecord *proc)
{
    if (buffer == nullptr || proc == nullptr) return;
    memcpy(buffer, &proc->doc, SDC_SAVEPOINT_SIZE);
}

SDC_EXPORT void SDC_CALL VwSetData(const void *buffer, ProcRecord *proc)
{
    if (buffer == nullptr || proc == nullptr) return;
    memcpy(&proc->doc, buffer, SDC_SAVEPOINT_SIZE);
}

}  // extern "C"
