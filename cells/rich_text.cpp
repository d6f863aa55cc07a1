// Rich-text cells (cell type 5).
//
//   S0+0  2 bytes | S0+2 u32 L | S0+6 L bytes of rich-text data; ends at S0+6+L
//   data: 2 bytes | u8 own-pool flag | ...
//     flag 0: 2 bytes, u16 P, P paragraphs:
//             u16 n, n bytes of text | u16 x | x + 6 bytes | u16 attribute id | 6 bytes
//     else:   the cell's own pool: a pool header, then attribute records
//
// The cell is one text cell at its own row, whose lines are its paragraphs
// (cells/text_cell.cpp): it opens before the first character of the first
// paragraph that has any; each later paragraph, an empty one included, is a
// line break and its characters; the empty-cell marker is no paragraph. The
// attribute looked up in "SfxStyleSheets" afterwards is that of the last
// paragraph, or the text attribute when the cell's own pool has a record for
// it; the text found for the text attribute is one more paragraph of the same
// cell, and always comes from the pool of "SfxStyleSheets", never from the
// cell. The closing pair comes once, after the last line, and its answer is
// the stop word; a cell without a character delivers nothing.
//
// The row counter rises once, when the cell opens, and the cell entry's row
// is never 0xFFFF (the walker ends before such an entry), so the cell cannot
// take the counter past 0xFFFF (see cells/walker.cpp).
#include "cells.h"
#include "records.h"

namespace {

// Walks the cell's own attribute records through the ids 0x0F9A up to the
// text attribute; the text attribute's id when a record for it is met, else 0.
uint16_t FindOwnTextAttribute(BufReader *r)
{
    BufSkip(r, POOL_HEAD_SKIP);
    uint32_t n = BufReadU16(r);
    BufSkip(r, n + POOL_AFTER_N);
    uint32_t m = BufReadU16(r);
    uint32_t k = BufReadU32(r);
    BufSeek(r, k + 4u * m + POOL_FIRST_RECORD_BIAS);
    // Ends: record positions strictly increase; the end of data reads the id
    // 0xFFFF, which lies outside the range.
    for (;;) {
        uint32_t record = BufTell(r);
        BufSkip(r, ATTR_ID_OFFSET);
        uint16_t id = BufReadU16(r);
        if (id == ATTR_TEXT) return ATTR_TEXT;
        if (id < ATTR_RANGE_FIRST || id > ATTR_TEXT) return 0;
        BufSkip(r, ATTR_SKIP_TO_COUNT);
        uint32_t count = BufReadU16(r);
        uint32_t entries = BufReadU32(r);
        uint32_t next = entries + 4u * count;
        if (next <= record) return 0;
        BufSeek(r, next);
    }
}

}  // namespace

uint16_t EmitRichTextCell(BufReader *body, BufReader *style, ProcRecord *proc, uint16_t stop)
{
    DocState *d = &proc->doc;
    BufSkip(body, 2);
    uint32_t length = BufReadU32(body);
    uint32_t end = BufTell(body) + length;
    BufSkip(body, 2);
    uint16_t ownPool = BufGetByte(body);
    uint16_t lookup = 0;
    bool open = false;  // the cell's one text cell, opened by its first character

    uint32_t reached;  // how far the cell's delivered bytes go
    if (ownPool == 0) {
        BufSkip(body, 2);
        uint32_t paragraphs = BufReadU16(body);
        // Ends: at most 65535 paragraphs; none is read once the end of data
        // has been met.
        for (uint32_t i = 0; i < paragraphs && !BufAtEnd(body); i++) {
            EmitTextLine(body, &open, &d->rowNo, proc);
            BufSkip(body, (uint32_t)BufReadU16(body) + 6);
            lookup = BufReadU16(body);
            BufSkip(body, 6);
        }
        reached = BufTell(body);
    } else {
        reached = BufTell(body);  // the own pool delivers nothing itself
        lookup = FindOwnTextAttribute(body);
    }
    // An attribute id read past the end of data names nothing.
    if (BufAtEnd(body)) lookup = 0;

    BufSeek(body, end);
    // An end before the paragraphs' end would make the walker deliver them
    // again: the cell's data ends there as at the end of data (cells/walker.cpp).
    if (end < reached) BufMarkEnd(body);
    if (style != nullptr && lookup != 0) LookUpPoolEntry(style, lookup, proc, &open);
    if (open) stop = (uint16_t)CloseTextCell(proc);
    return stop;
}
