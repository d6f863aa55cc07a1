// Text cells: texts, the text results of formulas, and the lines of
// rich-text cells (their paragraphs and the texts of the attribute pool).
//
// One byte per character, passed on as its value: a line feed becomes a line
// break, a tab the tab code, every other byte a character (a carriage return
// included). The cell opens before its first character, so an empty text
// sends only the closing pair.
//
// A rich-text cell is one text cell whose lines are its paragraphs: each text
// goes in as one line (EmitTextLine), the cell opening before the first
// character of the first line that has any and each later line starting
// with a line break; the cell's closing pair comes once, after its last line
// (CloseTextCell).
//
// A text cut short by the end of data: a text of the body stream still sends
// its missing characters, as 0xFFFF each (the walk ends right after its cell,
// so a document pays for that at most once per reading); a text of the
// attribute pool stops at the end of data (EmitPoolTextLine), because every
// lookup may read the same entry again.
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

// The characters of a counted text whose length has been read, as one line
// of the text cell that *open tells the state of: a line break first when
// the cell is open already, the cell opened (and *row raised) before the
// first character when it is not. toEndOfData: stop at the end of data
// instead of sending the missing characters. False for the empty-cell marker
// (the single byte 0xFF), which is no line: nothing is sent for it.
//
// The first byte decides whether there is a line (the empty-cell marker);
// every later one is a character. Those that the buffer already holds are
// taken in place, each passed over (BufConsumeAt) before it goes to the host,
// just as the byte read would leave the reader; the byte read itself is used
// only where the buffer runs dry.
template <bool toEndOfData>
bool DeliverLine(BufReader *r, uint32_t length, bool *open, uint16_t *row, ProcRecord *proc)
{
    if (length == 0) {
        if (*open) SOEmitBreak(proc, SO_BREAK_LINE, 0);  // an empty line
        return true;
    }
    uint16_t b = BufGetByte(r);
    if (length == 1 && b == kEmptyMarker) return false;
    if (*open) SOEmitBreak(proc, SO_BREAK_LINE, 0);
    if (toEndOfData && b == BUF_END_OF_DATA) return true;  // no character is there
    if (!*open) {
        SOOpenTextCell(proc);
        (*row)++;
        *open = true;
    }
    EmitCharacter(proc, b);
    // Ends: length (< 65536) bytes, each pass takes at least one; bytes past
    // the end of data arrive as 0xFFFF.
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
    return true;
}

}  // namespace

uint32_t CloseTextCell(ProcRecord *proc)
{
    SOEmitSpecial(proc, SO_SPECIAL_END_OF_CELL);
    return SOEmitBreak(proc, SO_BREAK_CELL, 0);
}

uint32_t EmitTextCell(BufReader *r, uint16_t *row, ProcRecord *proc)
{
    bool open = false;
    if (!DeliverLine<false>(r, BufReadU16(r), &open, row, proc)) return 0;
    return CloseTextCell(proc);
}

void EmitTextLine(BufReader *r, bool *open, uint16_t *row, ProcRecord *proc)
{
    DeliverLine<false>(r, BufReadU16(r), open, row, proc);
}

void EmitPoolTextLine(BufReader *r, uint32_t length, bool *open, uint16_t *row,
                      ProcRecord *proc)
{
    DeliverLine<true>(r, length, open, row, proc);
}
