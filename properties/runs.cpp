// Tagged runs and the three small formatters shared by the document
// information and version list readers.
#include "properties.h"

namespace {

void TwoDigits(char *at, uint32_t value)
{
    at[0] = (char)('0' + value / 10 % 10);
    at[1] = (char)('0' + value % 10);
}

void SendChars(ProcRecord *proc, const char *text)
{
    for (; *text != 0; text++) SOEmitChar(proc, (uint8_t)*text);
}

}  // namespace

void SendTextRun(BufReader *r, ProcRecord *proc, uint32_t kind, uint32_t number,
                 uint32_t length)
{
    if (BufAtEnd(r)) return;
    uint32_t word = number;  // the host is handed the number by address too
    SOOpenTagged(proc, kind, number, &word);
    // Ends: length (< 65536) bytes, or the end of data.
    for (uint32_t i = 0; i < length; i++) {
        uint16_t b = BufGetByte(r);
        if (BufAtEnd(r)) break;
        SOEmitChar(proc, b);
    }
    SOCloseTagged(proc, kind, 0xFFFFFFFFu);
}

void SendDateRun(BufReader *r, ProcRecord *proc, uint32_t number)
{
    char text[DATE_TEXT_SIZE];
    if (!FormatDate(r, text) || BufAtEnd(r)) return;
    uint32_t word = number;
    SOOpenTagged(proc, SO_TAG_PROPERTY, number, &word);
    SendChars(proc, text);
    SOCloseTagged(proc, SO_TAG_PROPERTY, 0xFFFFFFFFu);
}

// The day is not checked against its month; the year is shown by its last
// two digits.
int FormatDate(BufReader *r, char text[DATE_TEXT_SIZE])
{
    uint32_t v = BufReadU32(r);
    uint32_t day = v % 100;
    uint32_t month = v / 100 % 100;
    uint32_t year = v / 10000 % 65536;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year == 0) {
        text[0] = 0;
        return 0;
    }
    TwoDigits(text, month);
    text[2] = '/';
    TwoDigits(text + 3, day);
    text[5] = '/';
    TwoDigits(text + 6, year % 100);
    text[8] = 0;
    return 1;
}

// Every hour that two digits can show is valid (an editing time runs past
// 23 hours); the hundredths are dropped.
int FormatTime(BufReader *r, char text[TIME_TEXT_SIZE])
{
    uint32_t v = BufReadU32(r);
    uint32_t hour = v / 1000000 % 256;
    uint32_t minute = v / 10000 % 100;
    uint32_t second = v / 100 % 100;
    if (hour > 99 || minute > 59 || second > 59) {
        text[0] = 0;
        return 0;
    }
    TwoDigits(text, hour);
    text[2] = ':';
    TwoDigits(text + 3, minute);
    text[5] = ':';
    TwoDigits(text + 6, second);
    text[8] = 0;
    return 1;
}

void EmitDecimal(uint32_t value, ProcRecord *proc)
{
    char digits[10];  // a 32-bit value has at most 10
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) SOEmitChar(proc, (uint8_t)digits[--count]);
}
