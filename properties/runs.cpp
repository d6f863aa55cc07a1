// Tagged runs and the small formatters shared by the document information
// and version list readers.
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

void SendCharsRun(ProcRecord *proc, uint32_t number, const char *text)
{
    uint32_t word = number;  // the host is handed the number by address too
    SOOpenTagged(proc, SO_TAG_PROPERTY, number, &word);
    SendChars(proc, text);
    SOCloseTagged(proc, SO_TAG_PROPERTY, 0xFFFFFFFFu);
}

struct Date {
    uint32_t year, month, day;
};

// The day is not checked against its month.
int DateParts(uint32_t v, Date *d)
{
    d->day = v % 100;
    d->month = v / 100 % 100;
    d->year = v / 10000 % 65536;
    return d->month >= 1 && d->month <= 12 && d->day >= 1 && d->day <= 31 && d->year != 0;
}

}  // namespace

void SendTextRun(BufReader *r, ProcRecord *proc, uint32_t kind, uint32_t number,
                 uint32_t length)
{
    if (BufAtEnd(r)) return;
    uint32_t word = number;
    SOOpenTagged(proc, kind, number, &word);
    // Ends: length (< 65536) bytes, or the end of data.
    for (uint32_t i = 0; i < length; i++) {
        uint16_t b = BufGetByte(r);
        if (BufAtEnd(r)) break;
        SOEmitChar(proc, b);
    }
    SOCloseTagged(proc, kind, 0xFFFFFFFFu);
}

uint32_t SendDateRun(BufReader *r, ProcRecord *proc, uint32_t number)
{
    char text[DATE_TEXT_SIZE];
    uint32_t v = BufReadU32(r);
    if (DateText(v, text) && !BufAtEnd(r)) SendCharsRun(proc, number, text);
    return v;
}

void SendStampRun(ProcRecord *proc, uint32_t number, uint32_t date, uint32_t time)
{
    char text[STAMP_TEXT_SIZE];
    if (StampText(date, time, text)) SendCharsRun(proc, number + SO_PROP_EXACT, text);
}

int FormatDate(BufReader *r, char text[DATE_TEXT_SIZE]) { return DateText(BufReadU32(r), text); }

int FormatTime(BufReader *r, char text[TIME_TEXT_SIZE]) { return TimeText(BufReadU32(r), text); }

// The year is shown by its last two digits.
int DateText(uint32_t v, char text[DATE_TEXT_SIZE])
{
    Date d;
    if (!DateParts(v, &d)) {
        text[0] = 0;
        return 0;
    }
    TwoDigits(text, d.month);
    text[2] = '/';
    TwoDigits(text + 3, d.day);
    text[5] = '/';
    TwoDigits(text + 6, d.year % 100);
    text[8] = 0;
    return 1;
}

// Every hour that two digits can show is valid (an editing time runs past
// 23 hours); the hundredths are dropped.
int TimeText(uint32_t v, char text[TIME_TEXT_SIZE])
{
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

// The whole year, zero-padded to four digits (five for years from 10000);
// a time TimeText does not take stands as midnight.
int StampText(uint32_t date, uint32_t time, char text[STAMP_TEXT_SIZE])
{
    Date d;
    if (!DateParts(date, &d)) {
        text[0] = 0;
        return 0;
    }
    char *at = text;
    if (d.year >= 10000) *at++ = (char)('0' + d.year / 10000);
    TwoDigits(at, d.year / 100 % 100);
    TwoDigits(at + 2, d.year % 100);
    at += 4;
    *at++ = '-';
    TwoDigits(at, d.month);
    at[2] = '-';
    TwoDigits(at + 3, d.day);
    at[5] = 'T';
    at += 6;
    if (!TimeText(time, at)) TimeText(0, at);  // 00:00:00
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
