// The attribute pool of "SfxStyleSheets": rich-text cells name attributes by
// id; for the text attribute (0x0FB6) the text lies here, and it goes out as
// one more line of the rich-text cell that names it.
//
// lastAttr is the id of the record the style reader stands in, just after the
// entry read last: asking for that id again reads the record's next entry
// without a search; another id searches from the pool's first record and
// starts at that record's first entry. The style reader's position is not
// part of the SavePoint (lastAttr is).
#include "cells.h"
#include "records.h"

namespace {

// Positions the style reader at the first entry of the record with the id.
// Records are chained by absolute positions; the search ends without a match
// at the end of data, at a seek the host refuses, or when the next record
// would not lie beyond the current one (a chain that turns back on itself).
bool FindRecord(BufReader *r, DocState *d, uint16_t id)
{
    BufClearEnd(r);
    if (BufSeek(r, d->styleDataPos) != 0) return false;
    // Ends: record positions strictly increase, and positions are 32-bit.
    for (;;) {
        uint32_t record = BufTell(r);
        if (BufSkip(r, ATTR_ID_OFFSET) != 0) return false;
        uint16_t found = BufReadU16(r);
        if (BufAtEnd(r)) return false;
        if (found == id) return BufSeek(r, record + ATTR_ENTRIES_OFFSET) == 0;
        if (BufSkip(r, ATTR_SKIP_TO_COUNT) != 0) return false;
        uint32_t count = BufReadU16(r);
        uint32_t entries = BufReadU32(r);
        if (BufAtEnd(r)) return false;
        uint32_t next = entries + 4u * count;
        if (next <= record) return false;
        if (BufSeek(r, next) != 0) return false;
    }
}

}  // namespace

void LookUpPoolEntry(BufReader *r, uint16_t id, ProcRecord *proc, bool *open)
{
    DocState *d = &proc->doc;
    if (id != d->lastAttr) {
        if (!FindRecord(r, d, id)) {
            d->lastAttr = 0;
            return;
        }
        d->lastAttr = id;
    }
    // The entry: 13 bytes, u16 s1 + s1 bytes, u16 s2 + s2 bytes of text,
    // 4 bytes, u16 s3 + s3 bytes, 6 bytes. An entry that the stream ends
    // before its text (its head, s1 or s2 read past the end of data) is no
    // entry: nothing is delivered and the cursor is forgotten, as after a
    // search without a match. Without this a lookup past the pool's end sent
    // 65,535 characters for the length 0xFFFF, and every further lookup of
    // the same id did so again from where the first had left the cursor. A
    // text cut short delivers the characters that are there.
    BufClearEnd(r);
    BufSkip(r, ENTRY_HEAD_SKIP);
    BufSkip(r, BufReadU16(r));
    uint32_t textLength = BufReadU16(r);
    if (BufAtEnd(r)) {
        d->lastAttr = 0;
        return;
    }
    if (id == ATTR_TEXT)
        EmitPoolTextLine(r, textLength, open, &d->rowNo, proc);
    else
        BufSkip(r, textLength);
    BufSkip(r, ENTRY_AFTER_TEXT);
    BufSkip(r, (uint32_t)BufReadU16(r) + ENTRY_TAIL);
}
