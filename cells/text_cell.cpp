// Text cells: texts, the text results of formulas, the paragraphs of
// rich-text cells and the texts of the attribute pool.
//
// One byte per character, passed on as its value: a line feed becomes a line
// break, a tab the tab code, every other byte a character (a carriage return
// included). The cell opens before its first character, so an empty text
// sends only the closing pair.
#include "cells.h"

namespace {
constexpr uint16_t kLineFeed = 10;
constexpr uint16_t kTab = 9;
constexpr uint16_t kEmptyMarker = 0xFF;
}  // namespace

uint32_t EmitTextCell(BufReader *r, uint16_t *row, ProcRecord *proc)
{
    uint32_t length = BufReadU16(r);
    bool opened = false;
    uint16_t b = 0;
    // Ends: length (< 65536) bytes; bytes past the end of data arrive as 0xFFFF.
    for (uint32_t i = 0; i < length; i++) {
        b = BufGetByte(r);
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
