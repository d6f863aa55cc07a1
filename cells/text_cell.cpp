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

// One character to the host: a line feed as a line break, a tab as the tab
// code, any other byte (or 0xFFFF) as itself.
inline void EmitCharacter(ProcRecord *proc, uint16_t b)
{
    if (b == kLineFeed)
        SOEmitBreak(proc, SO_BREAK_LINE, 0);
    else if (b == kTab)
        SOEmitSpecial(proc, SO_SPECIAL_TAB);
    else
        SOEmitChar(proc, b);
}

// The characters of a counted text whose length has been read. toEndOfData:
// stop at the end of data instead of sending the missing characters.
//
// The first byte decides whether a cell opens (the empty-cell marker, the end
// of data of a pool text); every later one is a character. Those that the
// buffer already holds are taken in place, each passed over (BufConsumeAt)
// before it goes to the host, just as the byte read would leave the reader;
// the byte read itself is used only where the buffer runs dry.
template <bool toEndOfData>
uint32_t DeliverText(BufReader *r, uint32_t length, uint16_t *row, ProcRecord *proc)
{
    if (length != 0) {
        uint16_t b = BufGetByte(r);
        if (toEndOfData && b == BUF_END_OF_DATA) goto close;
        if (length == 1 && b == kEmptyMarker) return 0;
        SOOpenTextCell(proc);
        (*row)++;
        EmitCharacter(proc, b);
        // Ends: length (< 65536) bytes, each pass takes at least one; bytes
        // past the end of data arrive as 0xFFFF.
        for (uint32_t i = 1; i < length;) {
            const int32_t left = BufBuffered(r);
            if (left > 0) {
                const uint8_t *p = BufPeek(r);
                const uint32_t n = length - i < (uint32_t)left ? length - i : (uint32_t)left;
                for (uint32_t k = 0; k < n; k++) {
                    BufConsumeAt(r, p, left, p + k + 1);
                    EmitCharacter(proc, p[k]);
                }
                i += n;
            } else {
                b = BufGetByte(r);
                if (toEndOfData && b == BUF_END_OF_DATA) break;
                EmitCharacter(proc, b);
                i++;
            }
        }
    }
close:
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
