// The filter's face to the host loader: the routine table, the information
// items and the two entry points that carry no document logic.
#include <string.h>

#include "sdc_state.h"

extern "C" {

// The no-op routine. Every output-routine entry holds it until the host
// registers another; it is also the routine behind three exported names that
// hosts look up but this format has no use for.
SDC_EXPORT void SDC_CALL SODummy(void) {}

#if !defined(_WIN32)
// On ELF the three other names are aliases of the one routine; the DLL gets
// them from its .def file.
SDC_EXPORT void SDC_CALL VwGetSectionDataFunc(void) __attribute__((alias("SODummy")));
SDC_EXPORT void SDC_CALL VwSetSectionDataFunc(void) __attribute__((alias("SODummy")));
SDC_EXPORT void SDC_CALL VwStreamReadRecord(void) __attribute__((alias("SODummy")));
#endif

SDC_EXPORT uint32_t SDC_CALL VwDoSpecial(void) { return 0; }

// Slots 0 to 17 for any count but 0, slot 18 from 19, slots 19 to 22 from 23,
// slots 23 to 33 from 30; slots 34 and 35 always. Nothing past slot 35, and
// nothing at all into a null table.
SDC_EXPORT void SDC_CALL VwGetRtns(SdcRoutine *table, uint16_t count)
{
    if (table == nullptr) return;
    table[34] = nullptr;
    table[35] = nullptr;
    if (count == 0) return;
    table[0] = (SdcRoutine)VwStreamOpen;
    table[1] = (SdcRoutine)VwStreamSection;
    table[2] = (SdcRoutine)VwStreamRead;
    table[3] = (SdcRoutine)VwStreamTell;
    table[4] = (SdcRoutine)VwStreamSeek;
    table[5] = (SdcRoutine)VwGetInfo;
    table[6] = (SdcRoutine)VwGetData;
    table[7] = (SdcRoutine)VwSetData;
    table[8] = (SdcRoutine)VwLocalUp;
    table[9] = (SdcRoutine)VwLocalDown;
    table[10] = (SdcRoutine)VwAllocProc;
    table[11] = (SdcRoutine)VwFreeProc;
    table[12] = (SdcRoutine)VwSetUser;
    table[13] = (SdcRoutine)VwSetSoRtn;
    table[14] = (SdcRoutine)VwStreamClose;
    table[15] = nullptr;
    table[16] = nullptr;
    table[17] = (SdcRoutine)SODummy;
    if (count >= 19) table[18] = (SdcRoutine)VwDoSpecial;
    if (count >= 23) {
        for (int i = 19; i <= 22; i++) table[i] = nullptr;
    }
    if (count >= 30) {
        for (int i = 23; i <= 33; i++) table[i] = nullptr;
    }
}

}  // extern "C"

namespace {

void Put16(void *buffer, uint16_t value) { memcpy(buffer, &value, sizeof value); }
void Put32(void *buffer, uint32_t value) { memcpy(buffer, &value, sizeof value); }

// The build's own date and time, in the compiler's forms "Jul  9 2018" and
// "07:30:48" (11 and 8 characters), each written with its NUL.
const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;
static_assert(sizeof kBuildDate == 12, "build date is 11 characters and a NUL");
static_assert(sizeof kBuildTime == 9, "build time is 8 characters and a NUL");

}  // namespace

// Information items 1 to 13; any other item, or a null buffer, writes nothing
// and answers 0.
extern "C" SDC_EXPORT uint32_t SDC_CALL VwGetInfo(void *buffer, uint16_t item)
{
    if (buffer == nullptr) return 0;
    switch (item) {
    case 1: Put16(buffer, SDC_SAVEPOINT_SIZE); break;
    case 2: Put16(buffer, (uint16_t)sizeof(DocState)); break;
    case 3: Put16(buffer, 0); break;
    case 4: Put16(buffer, 400); break;
    case 5: Put16(buffer, 440); break;
    case 6: Put16(buffer, 1); break;
    case 7: Put16(buffer, 1449); break;
    case 8: memcpy(buffer, kBuildDate, sizeof kBuildDate); break;
    case 9: memcpy(buffer, kBuildTime, sizeof kBuildTime); break;
    case 10: Put16(buffer, 0); break;
    case 11: Put16(buffer, 0); break;
    case 12: Put32(buffer, 0x12345678u); break;  // little-endian: 0x5678 first
    case 13: Put32(buffer, 0); break;
    default: return 0;
    }
    return 1;
}
