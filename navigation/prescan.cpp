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
// A name read that meets the end of data ends there (nothing stands for the
// bytes that are not there).
//
// Damaged streams: a read that meets the end of data inside a column block
// ends the scan as the end of data does at the top level, and so does a record
// that does not move the reader forward (a length that wraps a skip
// backwards: the rule of every top-level walk, stream/record_walk.h) or a
// column entry whose end lies at or before its own start.
// Within a cell list the scan only moves forward, as the cell walker does: a
// cell or a formula size table whose stored length leads back ends it too.
// So does a cell in row 0xFFFF (CELL_ROW_NONE; a note aside), where the cell
// walker ends its walk because its 16-bit row counter would wrap past it
// (cells/walker.cpp): the scan counts only rows the walk delivers, so the row
// count, the highest row plus one, is at most 0xFFFF.

#include "cell_layout.h"
#include "navigation.h"
#include "record_walk.h"
#include "records.h"
#include "sdc_platform.h"

namespace {

struct Scan {
    BufReader *r;
    DocState *d;
    uint16_t rows;  // highest row of a cell that is not a note (the +1 comes last)
    uint16_t cols;  // highest column number of an entry with a cell list
};

// One cell, read and passed over through the reader's operations, by its
// layout (stream/cell_layout.h). False when the end of data was met, or when
// the cell's stored end (a formula's size, a rich-text cell's length) leads
// back before the bytes the scan has read of it: the next cell would be read
// again from there, up to the list's count of 65,535 times.
bool ScanCell(Scan *s, uint32_t *formulaCursor)
{
    BufReader *r = s->r;
    uint16_t row = BufReadU16(r);
    uint16_t type = BufGetByte(r);
    if (BufAtEnd(r)) return false;  // no cell: its head is cut off
    if (type != CELL_NOTE && row == CELL_ROW_NONE) return false;  // ends the walk: see above
    if (type != CELL_NOTE && row > s->rows) s->rows = row;
    BufSkipAhead(r, 1);
    if (!PassOverCellData<true>(r, CellLayoutOf((uint8_t)type), formulaCursor)) return false;
    return !BufAtEnd(r);
}

// The cells of one cell list. False when ScanCell says so for one of them.
//
// Most cells are passed over in the buffer (BufPeek, BufConsumeAt): a cell
// whose head gives its whole length (a fixed or a counted layout: numbers,
// texts, notes, types without data) and that lies in the buffer with at least
// one byte to spare. For such a cell ScanCell would make no refill, meet no
// end of data and seek only forward inside the buffer, so passing over the
// cell's length is exactly what it does. Any other cell (formulas, rich
// texts, a cell at the buffer's end) goes through ScanCell.
bool ScanCells(Scan *s, uint32_t formulaCursor)
{
    BufReader *r = s->r;
    uint16_t count = BufReadU16(r);
    if (BufAtEnd(r)) return false;
    uint32_t i = 0;
    // Ends: at most count (< 65536) cells; every pass of either loop below
    // takes one.
    while (i < count) {
        const uint8_t *const span = BufPeek(r);
        const int32_t avail = BufBuffered(r);
        const uint8_t *p = span;
        int32_t left = avail;
        uint16_t rows = s->rows;
        for (; i < count && left > (int32_t)CELL_ENTRY_HEAD; i++) {
            const uint8_t type = p[2];
            const CellLayout layout = CellLayoutOf(type);
            uint32_t size;
            if (layout.length == kCellFixed) {
                size = CELL_ENTRY_HEAD + layout.fixed;
            } else if (layout.length == kCellCounted) {
                if (left <= (int32_t)(CELL_ENTRY_HEAD + 2)) break;
                size = CELL_ENTRY_HEAD + 2 + (p[4] | (uint32_t)p[5] << 8);
            } else {
                break;  // the length lies elsewhere: ScanCell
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
        BufConsumeAt(r, span, avail, p);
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
    int32_t previous = -1;  // the column number of the entry before
    // Ends: every entry moves the position strictly forward (its column byte,
    // then sub-records that each move it past their own header) or the scan
    // ends; the position is bounded by the block's end.
    while (BufTell(r) < end) {
        uint32_t columnPos = BufTell(r);
        uint16_t column = BufGetByte(r);
        if (BufAtEnd(r)) return false;
        uint32_t size = BufReadU32At(r, &sizeCursor);
        // No size: the entry is read by the rule of stream/cell_layout.h, as
        // the cell walker reads it; the fetch's end of data alone ends nothing.
        const bool cut = BufAtEnd(r) != 0;
        if (cut) {
            BufClearEnd(r);
            if ((int32_t)column <= previous) return false;
        }
        previous = column;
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
                if (!cut && entryEnd <= columnPos) return false;
                // The walker may deliver this entry's cells up to the cut:
                // its column is counted before them.
                if (cut && column > s->cols) s->cols = column;
                if (!ScanCells(s, formulaCursor)) return false;
                BufSkipAhead(r, REC_SIZE_TABLE_TAG_SIZE);  // the formula size table record
                uint32_t tableLength = BufReadU32(r);
                uint32_t afterLength = BufTell(r);
                BufSkipAhead(r, tableLength);
                if (BufTell(r) < afterLength) return false;  // a length that leads back
                if (column > s->cols) s->cols = column;
                if (cut) entryEnd = BufTell(r);
            } else if (cut) {
                return false;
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
    // Ends: n (< 65536) bytes, or the end of data, where the name ends.
    for (; i < n; i++) {
        uint16_t b = BufGetByte(r);
        if (BufAtEnd(r)) break;
        name[i] = (char)b;
    }
    name[i] = 0;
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
    bool options = false;
    BufClearEnd(r);
    // The walk ends at the sheet options record, at the end of the data or
    // of the document record, or where a record breaks the rule of
    // stream/record_walk.h; the counts stand as far as it got either way.
    const RecordWalkEnd end = WalkRecords(r, d->tableEnd, [&](uint16_t tag, uint32_t length) {
        switch (tag) {
        case TAG_SHEET:
            break;
        case TAG_DOCUMENT:
            d->tableEnd = BufTell(r) + length;  // read on inside its payload
            break;
        case TAG_COLUMN_BLOCK:
            if (!ScanColumnBlock(&s, length)) return RecordStep::kStop;
            break;
        case TAG_SHEET_OPTIONS:
            ScanSheetOptions(&s, proc, length);
            options = true;
            return RecordStep::kStop;
        default:
            BufSkipAhead(r, length);
            break;
        }
        return RecordStep::kNext;
    });

    // Damage: any read that met the end of data (a sheet options record's
    // name, m or flag byte among them), or an end before the sheet options
    // record other than the end of the document record.
    if (BufAtEnd(r) || (!options && end != RecordWalkEnd::kLimit)) SdcMarkDamaged(d);
    // No counted row is 0xFFFF (see above), so the 16-bit count cannot wrap.
    d->rowCount = (uint16_t)(s.rows + 1);
    d->colCount = (uint16_t)(s.cols + 1);
    BufSeek(r, start);
}
