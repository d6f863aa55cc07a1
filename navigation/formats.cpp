// The date base and the three built-in display formats that value cells
// refer to by number: 1 date (MM/DD/YY), 2 time of day, 3 date and time.
// The same 32 calls for every document, on its first section.
#include "navigation.h"

namespace {

constexpr uint32_t kParamDateBase = 0x54;    // the host's date-base parameter
constexpr uint32_t kDateBase = 2415019;      // its value

// Format elements, as the host numbers them.
constexpr uint32_t kDateFirst = 0x123;
constexpr uint32_t kDateSecond = 0x121;
constexpr uint32_t kDateThird = 0x128;
constexpr uint32_t kTimeFirst = 0x129;
constexpr uint32_t kTimeSecond = 0x12B;
constexpr uint32_t kTimeThird = 0x12D;
constexpr uint32_t kTimeLast = 0x12F;

constexpr uint32_t kSlash = 0x2F;
constexpr uint32_t kColon = 0x3A;
constexpr uint32_t kSpace = 0x20;

void DatePart(ProcRecord *p)
{
    SOEmitSpecial(p, kDateFirst);
    SOEmitChar(p, kSlash);
    SOEmitSpecial(p, kDateSecond);
    SOEmitChar(p, kSlash);
    SOEmitSpecial(p, kDateThird);
}

void TimePart(ProcRecord *p)
{
    SOEmitSpecial(p, kTimeFirst);
    SOEmitChar(p, kColon);
    SOEmitSpecial(p, kTimeSecond);
    SOEmitChar(p, kColon);
    SOEmitSpecial(p, kTimeThird);
    SOEmitChar(p, kSpace);
    SOEmitSpecial(p, kTimeLast);
}

}  // namespace

void DefineDateTimeFormats(ProcRecord *p)
{
    SOSetParam(p, kParamDateBase, kDateBase, 0, 0);

    SOOpenTagged(p, SO_TAG_DISPLAY_FORMAT, 1, nullptr);
    DatePart(p);
    SOCloseTagged(p, SO_TAG_DISPLAY_FORMAT, 1);

    SOOpenTagged(p, SO_TAG_DISPLAY_FORMAT, 2, nullptr);
    TimePart(p);
    SOCloseTagged(p, SO_TAG_DISPLAY_FORMAT, 2);

    SOOpenTagged(p, SO_TAG_DISPLAY_FORMAT, 3, nullptr);
    DatePart(p);
    SOEmitChar(p, kSpace);
    TimePart(p);
    SOCloseTagged(p, SO_TAG_DISPLAY_FORMAT, 3);
}
