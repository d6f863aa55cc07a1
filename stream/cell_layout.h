/*
 * cell_layout.h - how long a cell entry is, by its type: the one table that
 * the pre-scan and the cell walker both go by.
 *
 * A cell entry is a 4-byte head (u16 row, u8 type, the byte Q) followed by
 * data whose length its type gives in one of four ways:
 *
 *   type          data                     its length is found
 *   1 value       8-byte double            fixed: 8
 *   2, 6 text     u16 n, n bytes           counted: 2 + n, n at the data's start
 *   3 formula     flags, format, result    sized: to Q + S, S the formula size
 *                                           table's next entry
 *   5 rich text   u16, u32 L, L bytes      prefixed: 6 + L, L at the data's offset 2
 *   4 note, other nothing                  fixed: 0
 *
 * The walker delivers the kinds it knows and passes over every other cell by
 * this table (PassOverCellData); the pre-scan measures the cells of its fast
 * path from it and passes over the rest by it. A kind that carries data is
 * therefore added here first: known to one walk only, its data would be read
 * by the other as the next cell.
 */
#ifndef SDC_CELL_LAYOUT_H
#define SDC_CELL_LAYOUT_H

#include <stdint.h>

#include "bufreader.h"
#include "records.h"

enum CellLength : uint8_t {
    kCellFixed,     // `fixed` bytes
    kCellCounted,   // u16 n at the data's start, then n bytes
    kCellSized,     // up to Q + S, S from the formula size table
    kCellPrefixed,  // 2 bytes, u32 L, then L bytes
};

struct CellLayout {
    CellLength length;  // how the data's length is found
    uint8_t fixed;      // kCellFixed: the data's length in bytes
};

// By type, for every value of the type byte, so that a walk indexes the
// table with the byte as it stands; a type not named here carries nothing.
struct CellLayoutTable {
    CellLayout byType[256];
};

constexpr CellLayoutTable MakeCellLayoutTable()
{
    CellLayoutTable t{};  // every entry {kCellFixed, 0}
    t.byType[CELL_VALUE] = {kCellFixed, CELL_VALUE_SIZE};
    t.byType[CELL_TEXT] = {kCellCounted, 0};
    t.byType[CELL_FORMULA] = {kCellSized, 0};
    t.byType[CELL_NOTE] = {kCellFixed, 0};
    t.byType[CELL_RICH_TEXT] = {kCellPrefixed, 0};
    t.byType[CELL_TEXT_ALT] = {kCellCounted, 0};
    return t;
}

inline constexpr CellLayoutTable kCellLayouts = MakeCellLayoutTable();

constexpr CellLayout CellLayoutOf(uint8_t type) { return kCellLayouts.byType[type]; }

// Passes over a cell's data by its layout, from the data's start (the byte
// after Q) to its end; formulaCursor is the cell list's next size-table entry.
// ahead: the walk sends nothing before its next read, so a skip past the
// buffer's end may read the next block instead of seeking (BufSkipAhead).
// False when the stored length leads back before the bytes already read of
// the cell (a formula's S below 1, a length that wraps): the walks end there
// rather than read the same cells again. A cell of no data reads nothing.
template <bool ahead>
inline bool PassOverCellData(BufReader *r, CellLayout layout, uint32_t *formulaCursor)
{
    auto skip = [r](uint32_t n) { return ahead ? BufSkipAhead(r, n) : BufSkip(r, n); };
    switch (layout.length) {
    case kCellFixed:
        if (layout.fixed != 0) skip(layout.fixed);
        return true;
    case kCellCounted:
        skip(BufReadU16(r));
        return true;
    case kCellSized: {
        // S counts from Q, the byte before the data.
        uint32_t reached = BufTell(r);
        skip(BufReadU32At(r, formulaCursor) - 1);
        return BufTell(r) >= reached;
    }
    case kCellPrefixed: {
        skip(2);
        uint32_t length = BufReadU32(r);
        uint32_t reached = BufTell(r);
        skip(length);
        return BufTell(r) >= reached;
    }
    }
    return true;
}

// A column entry whose size the column size table cannot give: the table
// lies behind the column block, so a block cut short has lost it (and a
// table cut short the sizes of its last entries). Such an entry is read by
// its own lengths instead, and both walks take it by the same rule, so that
// the pre-scan measures every row and column the cell walker delivers:
//
//   - it must begin with its cell list, and its column number must exceed
//     that of the entry before it (entries stand in increasing column order);
//     otherwise nothing tells where it is, and the walk ends there;
//   - its end is the end of its cell list's formula size table, where every
//     entry of the format's writers ends. An entry that held further
//     sub-records would be read on from the first of them as the next
//     column entry, but a sub-record's tag (0x42xx, high byte 0x42 second)
//     cannot pass for a column number followed by the cell list's tag
//     (0x50 0x42), so the walk ends there instead of reading one as cells;
//   - the cell walker delivers a cell of it only when the cell's last byte
//     is in the stream (CellEndOf, BufHasByte): every cell that lies whole
//     before the cut, never one cut short.

// The end of a cell's data by its layout, for a reader standing at the data's
// start (the byte after Q), which it is put back at. formulaCursor is the
// list's next formula size entry, read here without moving the caller's
// cursor. False when the length cannot be had: a count or a length that lies
// past the end of data, a formula whose size entry does (its size table cut
// off), a formula size of 0 (an end before the data's start), or an end past
// 4 GiB. The caller's
// atEnd must be clear; it is left raised when a length was cut.
inline bool CellEndOf(BufReader *r, CellLayout layout, uint32_t formulaCursor, uint32_t *end)
{
    const uint32_t start = BufTell(r);
    uint64_t length = 0;  // in 64 bits: a stored length near 2^32 must not wrap
    switch (layout.length) {
    case kCellFixed:
        length = layout.fixed;
        break;
    case kCellCounted:
        length = 2u + (uint64_t)BufReadU16(r);
        break;
    case kCellSized: {
        const uint32_t size = BufReadU32At(r, &formulaCursor);  // counts from Q = start - 1
        if (size == 0) return false;
        length = (uint64_t)size - 1;
        break;
    }
    case kCellPrefixed:
        BufSkip(r, 2);
        length = 6u + (uint64_t)BufReadU32(r);
        break;
    }
    BufSeek(r, start);
    if (BufAtEnd(r)) return false;
    if (start + length > 0xFFFFFFFFu) return false;  // past what a position can say
    *end = (uint32_t)(start + length);
    return true;
}

// Whether a cell's data lies whole in the stream: its length can be had and
// its last byte is there. Used only for a column entry without its size.
inline bool CellLiesWhole(BufReader *r, CellLayout layout, uint32_t formulaCursor)
{
    uint32_t end;
    if (!CellEndOf(r, layout, formulaCursor, &end)) return false;
    return end == BufTell(r) || BufHasByte(r, end - 1);
}

#endif /* SDC_CELL_LAYOUT_H */
