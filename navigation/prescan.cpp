// The sheet pre-scan: measures a sheet before it is described to the host.
//
// The body stream stores no row or column counts, only cells column by column
// with their row numbers. The pre-scan walks the sheet's records once, from
// its first record to its sheet options record, reading only column numbers,
// row numbers, cell types and the sheet's name and flag, and seeks over every
// other byte. It sends the name, sets rowCount and colCount, and puts the
// reader back at the sheet's start for the cell walker.
//
// The scan sends nothing while it passes over records and cells, so its skips
// read on into the next block where a payload runs past the buffer's end
// (BufSkipAhead) instead of seeking there: passing over the cells costs the
// host no seek.
//
// Damaged streams: a read that meets the end of data inside a column block
// ends the scan as the end of data does at the top level, and so does a record
// that does not move the reader forward (a length that wraps a skip
// backwards) or a column entry whose end lies at or before its own start.
// Within a cell list the scan only moves forward, as the cell walker does: a
// cell or a formula size table whose stored length leads back ends it too.
// So does a cell in row 0xFFFF (CELL_ROW_NONE; a note aside), where the cell
// walker ends its walk because its 16-bit row counter would wrap past it
// (cells/walker.cpp): the scan counts only rows the walk delivers, so the row
// count, the highest row plus one, is at most 0xFFFF.
#include <string.h>

#include "navigation.h"
#include "records.h"
#include "sdc_platform.h"

namespace {

struct Scan {
    BufReader *r;
    DocState *d;
    uint16_t rows;  // highest row of a cell that is not a note (the +1 comes last)
    uint16_t cols;  // highest column number of an entry with a cell list
};

// One cell, read and skipped through the reader's operations. False when the
// end of data was met, or when the cell's stored end (a formula's size, a
// rich-text cell's length) leads back before the bytes the scan has read of
// it: the next cell would be read again from there, up to the list's count of
// 65,535 times.
bool ScanCell(Scan *s, uint32_t *formulaCursor)
{
    BufReader *r = s->r;
    uint16_t row = BufReadU16(r);
    uint16_t type = BufGetByte(r);
    if (BufAtEnd(r)) return false;  // no cell: its head is cut off
    if (type != CELL_NOTE && row == CELL_ROW_NONE) return false;  // ends the walk: see above
    if (type != CELL_NOTE && row > s->rows) s->rows = row;
    BufSkipAhead(r, 1);
    switch (type) {
    case CELL_VALUE:
        BufSkipAhead(r, CELL_VALUE_SIZE);
        break;
    case CELL_TEXT:
    case CELL_TEXT_ALT:
        BufSkipAhead(r, BufReadU16(r));
        break;
    case CELL_FORMULA: {
        // The size counts from the byte skipped above.
        uint32_t reached = BufTell(r);
        BufSkipAhead(r, BufReadU32At(r, formulaCursor) - 1);
        if (BufTell(r) < reached) return false;  // leads back: see above
        break;
    }
    case CELL_RICH_TEXT: {
        BufSkipAhead(r, 2);
        uint32_t length = BufReadU32(r);
        uint32_t reached = BufTell(r);
        BufSkipAhead(r, length);
        if (BufTell(r) < reached) return false;
        break;
    }
    default:  // notes and unknown types carry no data
        break;
    }
    return !BufAtEnd(r);
}

// The cells of one cell list. False when ScanCell says so for one of them.
//
// Most cells are passed over on a local cursor: a number, a text, a note or a
// type without data whose head gives its whole length, and that lies in the
// buffer with at least one byte to spare. For such a cell ScanCell would make
// no refill, meet no end of data and seek only forward inside the buffer, so
// moving the cursor by the cell's length is exactly what it does. Any other
// cell (formulas, rich texts, a cell at the buffer's end) goes through
// ScanCell.
bool ScanCells(Scan *s, uint32_t formulaCursor)
{
    BufReader *r = s->r;
    uint16_t count = BufReadU16(r);
    if (BufAtEnd(r)) return false;
    uint32_t i = 0;
    // Ends: at most count (< 65536) cells; every pass of either loop below
    // takes one.
    while (i < count) {
        uint8_t *p = r->next;
        int32_t left = r->remaining;
        uint16_t rows = s->rows;
        for (; i < count && left > (int32_t)CELL_ENTRY_HEAD; i++) {
            const uint32_t type = p[2];
            uint32_t size;
            if (type == CELL_VALUE) {
                size = CELL_ENTRY_HEAD + CELL_VALUE_SIZE;
            } else if (type == CELL_TEXT || type == CELL_TEXT_ALT) {
                if (left <= (int32_t)(CELL_ENTRY_HEAD + 2)) break;
                size = CELL_ENTRY_HEAD + 2 + (p[4] | (uint32_t)p[5] << 8);
            } else if (type == CELL_FORMULA || type == CELL_RICH_TEXT) {
                break;
            } else {
                size = CELL_ENTRY_HEAD;
            }
            if ((int32_t)size >= left) break;
            const uint16_t row = (uint16_t)(p[0] | (uint32_t)p[1] << 8);
            if (type != CELL_NOTE && row > rows) {
                if (row == CELL_ROW_NONE) break;  // ScanCell ends the scan there
                rows = row;
            }
            p += size;
            left -= (int32_t)size;
        }
        r->next = p;
        r->remaining = left;
        s->rows = rows;
        if (i == count) break;
        if (!ScanCell(s, &formulaCursor)) return false;
        i++;
    }
    return true;
}

// A column block whose payload runs from the current position for length
// bytes. False when the scan must end (end of data, no forward progress).
bool ScanColumnBlock(Scan *s, uint32_t length)
{
    BufReader *r = s->r;
    uint32_t end = BufTell(r) + length;
    uint32_t sizeCursor = end + REC_SIZE_TABLE_FIRST;  // the column size table's first u32
    uint32_t entryEnd = 0;
    // Ends: every entry moves the position strictly forward (its column byte,
    // then sub-records that each move it past their own header) or the scan
    // ends; the position is bounded by the block's end.
    while (BufTell(r) < end) {
        uint32_t columnPos = BufTell(r);
        uint16_t column = BufGetByte(r);
        if (BufAtEnd(r)) return false;
        uint32_t size = BufReadU32At(r, &sizeCursor);
        // Sub-records up to the entry's end, at least one; the end is known
        // from the cell list, which the entry begins with.
        do {
            uint32_t headerPos = BufTell(r);
            uint16_t tag;
            uint32_t subLength;
            BufReadHeader(r, &tag, &subLength);
            if (BufAtEnd(r)) return false;
            if (tag == TAG_CELL_LIST) {
                uint32_t formulaCursor = BufTell(r) + subLength + REC_SIZE_TABLE_FIRST;
                entryEnd = headerPos + size;
                if (entryEnd <= columnPos) return false;
                if (!ScanCells(s, formulaCursor)) return false;
                BufSkipAhead(r, REC_SIZE_TABLE_TAG_SIZE);  // the formula size table record
                uint32_t tableLength = BufReadU32(r);
                uint32_t afterLength = BufTell(r);
                BufSkipAhead(r, tableLength);
                if (BufTell(r) < afterLength) return false;  // a length that leads back
                if (column > s->cols) s->cols = column;
            } else {
                BufSkipAhead(r, subLength);
            }
            if (BufTell(r) <= headerPos) return false;
        } while (BufTell(r) < entryEnd);
    }
    return true;
}

// The sheet options record: the name goes to the host, and a flag byte of 0
// asks for a second section kind.
//
//   0 u16 n | 2 name[n] | 2+n 7 bytes | 9+n u16 m | 11+n m bytes | 3 bytes |
//   14+n+m u8 flag | up to the record's end
void ScanSheetOptions(Scan *s, ProcRecord *proc, uint32_t length)
{
    BufReader *r = s->r;
    uint32_t n = BufReadU16(r);
    auto *name = static_cast<char *>(SdcHeapAlloc(n + 1));
    if (name == nullptr) {
        BufSkip(r, length - 2);
        return;
    }
    uint32_t i = 0;
    for (; i < n; i++) {
        uint16_t b = BufGetByte(r);
        if (BufAtEnd(r)) break;
        name[i] = (char)b;
    }
    // Past the end of data every byte reads as 0xFF; fill those in without
    // asking the host once per byte.
    if (i < n) memset(name + i, 0xFF, n - i);
    name[n] = 0;
    SONameSection(proc, name);

    BufSkip(r, OPTIONS_AFTER_NAME);
    uint32_t m = BufReadU16(r);
    BufSkip(r, m);
    BufSkip(r, OPTIONS_BEFORE_FLAG);
    if (BufGetByte(r) == 0) SOSetSectionKind(proc, 1, 1, 0);
    BufSkip(r, length - (n + m + OPTIONS_FIXED_BYTES));
    SdcHeapFree(name);
}

}  // namespace

void PrescanSheet(BufReader *r, ProcRecord *proc)
{
    DocState *d = &proc->doc;
    uint32_t start = BufTell(r);
    Scan s = {r, d, 0, 0};
    BufClearEnd(r);
    bool stop = false;
    // Ends: each record moves the position strictly past its tag or sets the
    // stop mark; the walk also ends at tableEnd.
    do {
        uint32_t tagPos = BufTell(r);
        uint16_t tag;
        uint32_t length;
        BufReadHeader(r, &tag, &length);
        switch (tag) {
        case TAG_SHEET:
            break;
        case TAG_DOCUMENT:
            d->tableEnd = BufTell(r) + length;
            break;
        case TAG_COLUMN_BLOCK:
            if (!ScanColumnBlock(&s, length)) stop = true;
            break;
        case TAG_SHEET_OPTIONS:
            ScanSheetOptions(&s, proc, length);
            stop = true;
            break;
        case TAG_END_OF_DATA:
            stop = true;
            break;
        default:
            BufSkipAhead(r, length);
            break;
        }
        if (BufTell(r) <= tagPos) stop = true;
    } while (!stop && BufTell(r) < d->tableEnd);

    // No counted row is 0xFFFF (see above), so the 16-bit count cannot wrap.
    d->rowCount = (uint16_t)(s.rows + 1);
    d->colCount = (uint16_t)(s.cols + 1);
    BufSeek(r, start);
}
