// The "VersionList" stream: one entry per stored version, sent as up to
// four runs: 0x39 the first text, 0x3A the second, 0x38 the date, 0x1038
// the exact stamp (YYYY-MM-DDThh:mm:ss, when the time was read whole).
//
//   0  u16 (passed over) | 2 u16 count N | 4 N entries:
//   entry: u16 L1, L1 bytes | u16 L2, L2 bytes | stamp name slot (33 bytes,
//          never sent) | u32 date | u32 time               = 45 + L1 + L2
//
// Unlike the information stream's slots, the texts take only their length.
#include "properties.h"

namespace {

constexpr uint32_t kPropFirstText = 0x39;
constexpr uint32_t kPropSecondText = 0x3A;
constexpr uint32_t kPropDate = SO_PROP_VERSION_DATE;
constexpr uint32_t kStampNameSlot = 33;

void SendCounted(BufReader *r, ProcRecord *proc, uint32_t property)
{
    uint32_t length = BufReadU16(r);
    if (length != 0) SendTextRun(r, proc, SO_TAG_PROPERTY, property, length);
}

}  // namespace

void ReadVersionList(BufReader *r, ProcRecord *proc)
{
    BufClearEnd(r);
    BufReadU16(r);
    uint32_t count = BufReadU16(r);
    // Ends: count (< 65536) entries, or the end of data, after which nothing
    // more would be real: a stream too short for its count sends no entries.
    for (uint32_t i = 0; i < count && !BufAtEnd(r); i++) {
        SendCounted(r, proc, kPropFirstText);
        SendCounted(r, proc, kPropSecondText);
        BufSeek(r, BufTell(r) + kStampNameSlot);
        uint32_t date = SendDateRun(r, proc, kPropDate);
        uint32_t time = BufReadU32(r);
        if (!BufAtEnd(r)) SendStampRun(proc, kPropDate, date, time);
    }
    // Shorter than its 4-byte header or than its entries: cut.
    if (BufAtEnd(r)) SdcMarkDamaged(&proc->doc);
}
