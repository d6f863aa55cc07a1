// Text cells: texts, the text results of formulas, the paragraphs of
// rich-text cells and the texts of the attribute pool.
//
// One byte per character, passed on as its value: a line feed becomes a line
// break, a tab the tab code, every other byte a character (a carriage return
// included). The cell opens before its first character, so an empty text
// sends only the closing pair.
//
// A text cut short by the end of data: a cell of the body stream still sends
// its missing characters, as 0xFFFF each (the walk ends right after it, so a
// document pays for that at most once per reading); a text of the attribute
// pool stops at the end of data (EmitTextToEndOfData), because every lookup
// may read the same entry again.
#include "cells.h"

namespace {
constexpr uint16_t kLineFeed = 10;
constexpr uint16_t kTab = 9;
constexpr uint16_t kEmptyMarker = 0xFF;

// The characters of a counted text whose length has been read. toEndOfData:
// stop at the end of data instead of sending the missing characters.
template <bool toEndOfData>
uint32_t DeliverText(BufReader *r, uint32_t length, uint16_t *row, ProcRecord *proc)
{
    bool opened = false;
    uint16_t b = 0;
    // Ends: length (< 65536) bytes; bytes past the end of data arrive as 0xFFFF.
    for (uint32_t i = 0; i < length; i++) {
        b = BufGetByte(r);
        if (toEndOfData && b == BUF_END_OF_DATA) break;
        if (length == 1 && b == kEmptyMarker) break;
        if (!opened) {
            SOOpenTextCell(proc);
            (*row)++;
            opened = true;
        }
        if (b == kLineFeed)
            SOEmitBreak(proc, SO_BREAK_LINE, 0);
        else if (b == kTab)
            SOEmitSpecial(proc, SO_SPECIAL_TAB);
        else
            SOEmitChar(proc, b);
    }
    if (length == 1 && b == kEmptyMarker) return 0;
    SOEmitSpecial(proc, SO_SPECIAL_END_OF_CELL);
    return SOEmitBreak(proc, SO_BREAK_CELL, 0);
}

}  // namespace

uint32_t EmitTextCell(BufReader *r, uint16_t *row, ProcRecord *proc)
{
    return DeliverText<false>(r, BufReadU16(r), row, proc);
}

uint32_t EmitTextToEndOfData(BufReader *r, uint32_t length, uint16_t *row, ProcRecord *proc)
{
    return DeliverText<true>(r, length, row, proc);
}
