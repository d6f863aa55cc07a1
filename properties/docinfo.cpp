// The "SfxDocumentInfo" stream: the password flag at open, the document
// properties on the first section.
//
//   0        u16 H, H bytes of header text, u16     (passed over)
//   4+H      u8 password flag (0: not protected)
//   5+H      4 bytes
//   9+H      creation stamp  (slot 31 name -> 0x26, date -> 0x17, time)
//   50+H     change stamp    (slot 31 name -> 0x03, date -> 0x2E, time)
//   91+H     print stamp     (slot 31 name unread, date -> 0x21, time)
//   132+H    title 63 -> 0x06 | subject 63 -> 0x05 | comment 255 -> 0x01 |
//            keywords 127 -> 0x02
//   648+H    four user fields: name slot 19, value slot 19 -> 0x1F5..0x1F8
//   816+H    u16 A, A bytes, u16 B, B bytes, two u32
//   +        u32 time value -> 0x1C, u16 number -> 0x30
//
// Then the three stamps once more, exact (YYYY-MM-DDThh:mm:ss), as 0x1017,
// 0x102E and 0x1021: only when no read has met the end of data.
//
// A text slot of width K is a u16 length L and K bytes of which the first L
// are the text; it always takes 2 + K bytes. A length above K makes the text
// run on into the following fields, and the reader then moves back to the end
// of the slot.
#include "properties.h"

namespace {

constexpr uint32_t kStampNameWidth = 31;
constexpr uint32_t kTitleWidth = 63;
constexpr uint32_t kCommentWidth = 255;
constexpr uint32_t kKeywordsWidth = 127;
constexpr uint32_t kFieldWidth = 19;
constexpr uint32_t kFieldSlot = 2 + kFieldWidth;  // 21: name slot, then value slot
constexpr uint32_t kStampNameSlot = 2 + kStampNameWidth;

constexpr uint32_t kPropCreator = 0x26;
constexpr uint32_t kPropCreated = SO_PROP_CREATED;
constexpr uint32_t kPropChangedBy = 0x03;
constexpr uint32_t kPropChanged = SO_PROP_CHANGED;
constexpr uint32_t kPropPrinted = SO_PROP_PRINTED;
constexpr uint32_t kPropTitle = 0x06;
constexpr uint32_t kPropSubject = 0x05;
constexpr uint32_t kPropComment = 0x01;
constexpr uint32_t kPropKeywords = 0x02;
constexpr uint32_t kPropUserField = 0x1F4;  // + 1 to 4
constexpr uint32_t kPropEditingTime = 0x1C;
constexpr uint32_t kPropRevision = 0x30;

// A text slot of width K as a run of property p when its length is not 0.
void SendSlot(BufReader *r, ProcRecord *proc, uint32_t width, uint32_t property)
{
    uint32_t length = BufReadU16(r);
    if (length != 0) SendTextRun(r, proc, SO_TAG_PROPERTY, property, length);
    BufSeek(r, BufTell(r) + width - length);
}

// A stamp's date and time values, kept for its exact run.
struct Stamp {
    uint32_t property, date, time;
};

// The name (unless nameProperty is 0: not sent) and the date of a stamp.
Stamp SendStamp(BufReader *r, ProcRecord *proc, uint32_t nameProperty, uint32_t dateProperty)
{
    if (nameProperty != 0)
        SendSlot(r, proc, kStampNameWidth, nameProperty);
    else
        BufSkip(r, kStampNameSlot);
    Stamp s;
    s.property = dateProperty;
    s.date = SendDateRun(r, proc, dateProperty);
    s.time = BufReadU32(r);  // only in the exact run
    return s;
}

// A user field: sent only when its value is not empty; its name, when there
// is one, as a nested run of the same property number.
void SendUserField(BufReader *r, ProcRecord *proc, uint32_t property)
{
    uint32_t field = BufTell(r);
    BufSeek(r, field + kFieldSlot);
    uint32_t valueLength = BufReadU16(r);
    if (BufAtEnd(r)) return;
    if (valueLength == 0) {
        BufSkip(r, kFieldWidth);
        return;
    }
    uint32_t word = property;
    SOOpenTagged(proc, SO_TAG_PROPERTY, property, &word);
    BufSeek(r, field);
    uint32_t nameLength = BufReadU16(r);
    if (nameLength != 0) SendTextRun(r, proc, SO_TAG_USER_FIELD_NAME, property, nameLength);
    BufSeek(r, BufTell(r) + kFieldWidth - nameLength);
    valueLength = BufReadU16(r);
    // Ends: valueLength (< 65536) bytes, or the end of data.
    for (uint32_t i = 0; i < valueLength; i++) {
        uint16_t b = BufGetByte(r);
        if (BufAtEnd(r)) break;
        SOEmitChar(proc, b);
    }
    BufSeek(r, BufTell(r) + kFieldWidth - valueLength);
    SOCloseTagged(proc, SO_TAG_PROPERTY, 0xFFFFFFFFu);
}

void SendProperties(BufReader *r, ProcRecord *proc)
{
    BufSkip(r, 4);
    const Stamp stamps[3] = {
        SendStamp(r, proc, kPropCreator, kPropCreated),
        SendStamp(r, proc, kPropChangedBy, kPropChanged),
        SendStamp(r, proc, 0, kPropPrinted),  // the printer's name is not sent
    };
    SendSlot(r, proc, kTitleWidth, kPropTitle);
    SendSlot(r, proc, kTitleWidth, kPropSubject);
    SendSlot(r, proc, kCommentWidth, kPropComment);
    SendSlot(r, proc, kKeywordsWidth, kPropKeywords);
    for (uint32_t n = 1; n <= 4; n++) SendUserField(r, proc, kPropUserField + n);
    BufSkip(r, BufReadU16(r));  // two texts of free length, not sent
    BufSkip(r, BufReadU16(r));
    BufReadU32(r);
    BufReadU32(r);

    char text[TIME_TEXT_SIZE];
    if (FormatTime(r, text) && !BufAtEnd(r)) {
        uint32_t word = kPropEditingTime;
        SOOpenTagged(proc, SO_TAG_PROPERTY, kPropEditingTime, &word);
        for (const char *c = text; *c != 0; c++) SOEmitChar(proc, (uint8_t)*c);
        SOCloseTagged(proc, SO_TAG_PROPERTY, 0xFFFFFFFFu);
    }

    if (BufAtEnd(r)) return;
    uint32_t word = kPropRevision;
    SOOpenTagged(proc, SO_TAG_PROPERTY, kPropRevision, &word);  // sent even for 0
    uint16_t revision = BufReadU16(r);
    if (!BufAtEnd(r)) EmitDecimal(revision, proc);
    SOCloseTagged(proc, SO_TAG_PROPERTY, 0xFFFFFFFFu);

    if (BufAtEnd(r)) return;
    for (const Stamp &s : stamps) SendStampRun(proc, s.property, s.date, s.time);
}

}  // namespace

uint8_t ReadDocumentInfo(BufReader *r, uint32_t mode, ProcRecord *proc)
{
    uint32_t start = BufTell(r);
    BufClearEnd(r);
    uint32_t headerLength = BufReadU16(r);
    BufSkip(r, headerLength + 2);  // the header text and the word behind it
    // A stream too short to hold the flag reads 0xFFFF here: refused, and
    // marked damaged, so that the open answers 12 (cut), not 11 (protected).
    uint8_t flag = (uint8_t)BufGetByte(r);
    if (mode != 0) {
        if (BufAtEnd(r)) SdcMarkDamaged(&proc->doc);  // cut before the flag
        BufSeek(r, start);
        return flag;
    }
    SendProperties(r, proc);
    // A read past the end before the layout's last field (the revision): cut.
    if (BufAtEnd(r)) SdcMarkDamaged(&proc->doc);
    return 0;
}
