/*
 * Fixed-answer entry points that use none of their arguments: open reports failure, the calls
 * after it return 0, and close does nothing.
 */
#include "sdc_state.h"
extern "C" {
// 9 is the value of SDC_OPEN_FAILED.
SDC_EXPORT int32_t SDC_CALL VwStreamOpen(HostStream *, SdcWord, SdcWord, FileInfo *, ProcRecord *) { return 9; }
// Has the same C name as the function in navigation/section.cpp, so link only one of them.
SDC_EXPORT int32_t SDC_CALL VwStreamSection(HostStream *, ProcRecord *) { return 0; }
SDC_EXPORT int32_t SDC_CALL VwStreamRead(HostStream *, ProcRecord *) { return 0; }
SDC_EXPORT int32_t SDC_CALL VwStreamTell(HostStream *, ProcRecord *) { return 0; }
SDC_EXPORT int32_t SDC_CALL VwStreamSeek(HostStream *, ProcRecord *) { return 0; }
SDC_EXPORT void SDC_CALL VwStreamClose(HostStream *, ProcRecord *) {}
}
