// The cell walker behind VwStreamRead.
//
// From the body reader's position it reads the sheet's records one top-level
// record at a time. A column block delivers the sheet's cells column by
// column, each column rowCount rows long: a delivered cell takes its row, the
// empty positions before it go to the host as one count, a column that is
// left is completed by a count, and a column without an entry is one count of
// rowCount. The sheet options record ends the sheet; when another sheet
// follows, the section break is sent. The end of the document record, or of
// the data, sends the end-of-document break.
//
// A call returns only at a record boundary: after a record, when the host's
// last answer to an end-of-cell or section break was not 0, or when the
// document has ended. A whole column block is delivered within one call. The
// walker's place between calls is the body reader's position and the DocState
// counters, all inside the SavePoint.
//
// The end of data inside a column block: the reader's atEnd flag is cleared
// at the start of every call and, since seeks leave it alone, tells at each
// check whether any read since then has met the end of data (a formula's
// size-table fetch included). A column size that the fetch cannot have is
// the one exception: the size table lies behind the block, so a block cut
// short has lost it while the cells before the cut are there. Such an entry
// is read by its own lengths (the rule in stream/cell_layout.h), and each of
// its cells is delivered only when it lies whole: every cell before the cut
// comes at its row and column, and the walk ends at the first that does not.
// The flag is checked after each column number, sub-record header and cell
// list count, after each cell's row and type (a cell whose head is cut off is
// not delivered) and after each cell (a cell cut short in an entry whose size
// is there, which only failing host reads can bring about, is still delivered
// first). Any of them ends the walk as the end-of-data tag does.
//
// Within a cell list the walker only moves forward. A cell whose stored end
// (a formula's Q + S, a rich-text cell's S0 + 6 + L) lies before the point
// that reading it reached, or a formula size table whose length leads back,
// would have the walker read and deliver again bytes that it has delivered
// already, up to 65,535 times for one cell list (its count); such a cell
// raises the reader's end-of-data mark, and the walk ends after it as at the
// end of data. So the walker delivers every byte of a column block at most
// once in a reading.
//
// The row counter is 16-bit. A cell in row 0xFFFF (CELL_ROW_NONE) would take
// it back to 0 once delivered, and every later skip of the column block would
// be counted from there, placing the cells after it in the wrong rows. No
// cell can take that row: a cell entry there (a note aside, which takes no
// row) ends the walk before it as the end of data does. Every kind of cell,
// a rich-text cell with several paragraphs included, takes the one row of its
// entry (cells/rich_text.cpp). The pre-scan
// ends its scan at the same cell, so the row count it gives the host (at most
// 0xFFFF) covers every row the walk delivers.
#include "cell_layout.h"
#include "cells.h"
#include "record_walk.h"
#include "records.h"
#include "value_cell.h"

namespace {

// The kinds delivered below read their data as the layout table says it lies
// (the pre-scan passes over them by the same table).
static_assert(CellLayoutOf(CELL_VALUE).length == kCellFixed &&
                  CellLayoutOf(CELL_VALUE).fixed == CELL_VALUE_SIZE,
              "DeliverValueCell reads the 8 bytes of a double");
static_assert(CellLayoutOf(CELL_TEXT).length == kCellCounted &&
                  CellLayoutOf(CELL_TEXT_ALT).length == kCellCounted,
              "EmitTextCell reads a counted text");
static_assert(CellLayoutOf(CELL_FORMULA).length == kCellSized,
              "WalkFormula ends a formula at Q + S");
static_assert(CellLayoutOf(CELL_RICH_TEXT).length == kCellPrefixed,
              "EmitRichTextCell ends a rich-text cell at S0 + 6 + L");

enum Walk { kGoOn, kEnded };

struct Walker {
    BufReader *body;
    BufReader *style;
    ProcRecord *proc;
    DocState *d;
    uint16_t stop;  // low 16 bits of the host's last answer to a break
};

void Skip(Walker *w, int32_t count) { SOSkipCells(w->proc, count); }

// A formula cell: its stored result, with a display format from its format
// word. Q is the position of the byte its size counts from.
void WalkFormula(Walker *w, uint32_t *formulaCursor)
{
    BufReader *r = w->body;
    uint32_t q = BufTell(r) - 1;
    uint32_t size = BufReadU32At(r, formulaCursor);
    uint16_t flags = BufGetByte(r);
    uint16_t formatWord = BufReadU16(r);
    if (flags & FORMULA_HAS_VALUE) {
        uint32_t format = formatWord == FORMULA_FORMAT_DATE        ? FORMAT_DATE
                          : formatWord == FORMULA_FORMAT_TIME      ? FORMAT_TIME
                          : formatWord == FORMULA_FORMAT_DATE_TIME ? FORMAT_DATE_TIME
                                                                   : FORMAT_NONE;
        w->stop = (uint16_t)DeliverValueCell(r, format, w->proc);
        w->d->rowNo++;
    } else if (flags & FORMULA_HAS_TEXT) {
        w->stop = (uint16_t)EmitTextCell(r, &w->d->rowNo, w->proc);
    }
    // Without a result nothing is delivered; the next skip covers the row.
    // Nothing goes to the host before the next read, so the rest of the
    // formula is passed over without a seek when it runs into the next block.
    uint32_t reached = BufTell(r);
    BufSkipAhead(r, q + size - reached);
    if (q + size < reached) BufMarkEnd(r);  // an end inside what was read: see above
}

// A cell list; F, its payload's end, is followed by the formula size table.
// cut: the list's column entry has no size (stream/cell_layout.h), so the
// stream may end inside the list: a cell is delivered only when it lies whole.
// A template parameter, so that the walk of a whole column entry, where all
// the cells of a document go, carries no test for it.
template <bool cut>
Walk WalkCellList(Walker *w, uint32_t length)
{
    BufReader *r = w->body;
    DocState *d = w->d;
    uint32_t formulaCursor = BufTell(r) + length + REC_SIZE_TABLE_FIRST;
    uint16_t count = BufReadU16(r);
    if (BufAtEnd(r)) return kEnded;
    // Ends: at most count (< 65536) cells.
    for (uint32_t i = 0; i < count; i++) {
        uint16_t row;
        uint16_t type;
        // The head (row, type, the byte at offset 3) lies in the buffer with a
        // byte to spare: its reads and the skip can neither refill nor meet
        // the end of data (which no read since the last check has met
        // either), so they are taken in place. The reader moves past the
        // type before the skip of the empty positions is sent and past the
        // fourth byte after it, as the reads and the skip would move it.
        const bool inPlace = BufBuffered(r) > (int32_t)CELL_ENTRY_HEAD;
        if (inPlace) {
            const uint8_t *p = BufPeek(r);
            row = (uint16_t)(p[0] | (uint32_t)p[1] << 8);
            type = p[2];
            BufConsume(r, CELL_ENTRY_HEAD - 1);
        } else {
            row = BufReadU16(r);
            type = BufGetByte(r);
            if (BufAtEnd(r)) return kEnded;
        }
        if (row == CELL_ROW_NONE && type != CELL_NOTE) return kEnded;  // see above
        if (row != d->rowNo && type != CELL_NOTE) {
            Skip(w, (int32_t)row - (int32_t)d->rowNo);
            d->rowNo = row;
        }
        if (inPlace) {
            BufConsume(r, 1);
        } else {
            BufSkip(r, 1);
        }
        if constexpr (cut) {
            if (!CellLiesWhole(r, CellLayoutOf((uint8_t)type), formulaCursor)) return kEnded;
        }
        if (type == CELL_VALUE) {  // the common case first, before the switch
            w->stop = (uint16_t)DeliverValueCell(r, FORMAT_NONE, w->proc);
            d->rowNo++;
            if (BufAtEnd(r)) return kEnded;
            continue;
        }
        switch (type) {
        case CELL_TEXT:
        case CELL_TEXT_ALT:
            w->stop = (uint16_t)EmitTextCell(r, &d->rowNo, w->proc);
            break;
        case CELL_FORMULA:
            WalkFormula(w, &formulaCursor);
            break;
        case CELL_RICH_TEXT:
            w->stop = EmitRichTextCell(r, w->style, w->proc, w->stop);
            break;
        default:  // a note, or a type the walker does not deliver: passed over
            if (!PassOverCellData<false>(r, CellLayoutOf((uint8_t)type), &formulaCursor))
                BufMarkEnd(r);  // an end inside what was read: see above
            break;
        }
        if (BufAtEnd(r)) return kEnded;
    }
    BufSkip(r, REC_SIZE_TABLE_TAG_SIZE);  // pass over the formula size table
    uint32_t tableLength = BufReadU32(r);
    uint32_t afterLength = BufTell(r);
    BufSkip(r, tableLength);
    if (BufTell(r) < afterLength) return kEnded;  // a length that leads back: see above
    return kGoOn;
}

// A column block of the given payload length, from the current position.
Walk WalkColumnBlock(Walker *w, uint32_t length)
{
    BufReader *r = w->body;
    DocState *d = w->d;
    uint32_t end = BufTell(r) + length;
    uint32_t sizeCursor = end + REC_SIZE_TABLE_FIRST;
    uint32_t entryEnd = 0;
    int32_t previous = -1;  // the column number of the entry before
    d->rowNo = 0;
    d->columnNo = 0;
    // Ends: each entry moves the position strictly forward (its column byte,
    // then sub-records that each move it past their header) or the walk ends.
    while (BufTell(r) < end) {
        uint32_t columnPos = BufTell(r);
        uint16_t column = BufGetByte(r);
        if (BufAtEnd(r)) return kEnded;
        // Complete the column being left, then every column without an entry.
        while (d->columnNo < column) {
            Skip(w, (int32_t)d->rowCount - (int32_t)d->rowNo);
            d->columnNo++;
            d->rowNo = 0;
        }
        uint32_t size = BufReadU32At(r, &sizeCursor);
        // No size: the entry is read by the rule of stream/cell_layout.h.
        // The end of data met by the fetch alone does not end the walk.
        const bool cut = BufAtEnd(r) != 0;
        if (cut) {
            BufClearEnd(r);
            if ((int32_t)column <= previous) return kEnded;
        }
        previous = column;
        // Sub-records up to the entry's end, at least one. The end is known
        // from the cell list; an entry that does not begin with one keeps the
        // end of the previous entry (one without its size ends the walk).
        do {
            uint32_t headerPos = BufTell(r);
            uint16_t tag;
            uint32_t subLength;
            BufReadHeader(r, &tag, &subLength);
            if (BufAtEnd(r)) return kEnded;
            if (tag == TAG_CELL_LIST) {
                const Walk walk = cut ? WalkCellList<true>(w, subLength) : WalkCellList<false>(w, subLength);
                if (walk == kEnded) return kEnded;
                entryEnd = cut ? BufTell(r) : headerPos + size;
                if (entryEnd <= columnPos) return kEnded;
            } else if (cut) {
                return kEnded;
            } else {
                BufSeek(r, BufTell(r) + subLength);
            }
            if (BufTell(r) <= headerPos) return kEnded;
        } while (BufTell(r) < entryEnd);
    }
    return kGoOn;
}

// The sheet options record: the end of the sheet.
void EndSheet(Walker *w, uint32_t length)
{
    BufReader *r = w->body;
    DocState *d = w->d;
    if (d->rowNo == 0 && d->columnNo == 0) {  // nothing moved either counter
        Skip(w, d->rowCount);
        d->rowNo = d->rowCount;
    }
    d->rowCount = 0;
    d->colCount = 0;
    BufSkip(r, length);
    uint16_t next = BufPeekTag(r);
    if (next == TAG_SHEET || next == TAG_SHEET_ALT)
        w->stop = (uint16_t)SOEmitBreak(w->proc, SO_BREAK_SECTION, 0);
}

// One top-level record.
RecordStep HandleRecord(Walker *w, uint16_t tag, uint32_t length)
{
    switch (tag) {
    case TAG_DOCUMENT:
        w->d->tableEnd = BufTell(w->body) + length;  // read on inside its payload
        break;
    case TAG_SHEET:
        break;
    case TAG_COLUMN_BLOCK:
        if (WalkColumnBlock(w, length) == kEnded) return RecordStep::kStop;
        break;
    case TAG_SHEET_OPTIONS:
        EndSheet(w, length);
        break;
    default:
        BufSkip(w->body, length);
        break;
    }
    return w->stop != 0 ? RecordStep::kReturn : RecordStep::kNext;
}

}  // namespace

int32_t WalkSheetCells(BufReader *body, BufReader *style, ProcRecord *proc)
{
    Walker w = {body, style, proc, &proc->doc, 0};
    BufClearEnd(body);
    uint32_t headerAt = BufTell(body);  // where the walk reads its next header
    uint32_t recordAt = headerAt;       // where the record handled last begins
    // The walk ends with the end-of-document break at the end of the data or
    // of the document record, or where a record breaks the rule of
    // stream/record_walk.h; it returns without one after a record when the
    // host's last answer to a break was not 0.
    const RecordWalkEnd end = WalkRecords(body, w.d->tableEnd, [&](uint16_t tag, uint32_t length) {
        recordAt = headerAt;
        const RecordStep step = HandleRecord(&w, tag, length);
        headerAt = BufTell(body);
        return step;
    });
    if (end == RecordWalkEnd::kReturned) return 0;
    // Only the end of the document record is a whole document's end. The end
    // of data (the tag 0xFFFF), a column block's own end-of-data and
    // progress tests, and a record that makes no progress, met before it,
    // mean the document is cut or broken. (A call after the end reads its
    // first header at or past the end of the document record: no damage.)
    const uint32_t at = end == RecordWalkEnd::kEndOfData ? headerAt : recordAt;
    if (end != RecordWalkEnd::kLimit && at < w.d->tableEnd) SdcMarkDamaged(w.d);
    return SdcEndDocument(proc);
}

extern "C" SDC_EXPORT int32_t SDC_CALL VwStreamRead(HostStream *file, ProcRecord *proc)
{
    (void)file;
    if (!SdcDocumentOpen(proc)) return 0;  // nothing open: nothing read, no output
    return WalkSheetCells(proc->doc.bodyReader, proc->doc.styleReader, proc);
}
