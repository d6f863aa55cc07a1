// store.h - the column store of a sheet, and the character set that decodes
// the document's texts (sdchost internal).
//
// Cells are 12-byte entries in one array in column order: one run per column
// (columns ascending), each run from its lowest row upwards, which is the
// order the filter delivers them in. A text cell's UTF-8 lies in the sheet's
// text arena, which the entry points into.
//
//   entry word 0   bits 0-28 the row, bit 29 text, bits 30-31 the display
//                  format (0 none, 1 date, 2 time, 3 date and time)
//   words 1-2      a number: the stored double
//                  a text: the arena offset (40 bits: word 1 and the low byte
//                  of word 2) and the length in bytes (word 2's upper 24 bits)
//
// A text longer than 16 MB of UTF-8 keeps its first 16 MB (Sheet::truncated
// counts such cells); the filter's texts are far shorter.
#ifndef SDCHOST_STORE_H
#define SDCHOST_STORE_H

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sdchost.h"

namespace sdchost {

constexpr uint32_t kMaxRow = (1u << 29) - 1;       // rows a store can hold
constexpr uint64_t kMaxTextOffset = (1ull << 40) - 1;  // UTF-8 bytes of a sheet's texts
constexpr uint32_t kMaxTextLength = (1u << 24) - 1;    // UTF-8 bytes of one text cell

struct Entry {
    uint32_t head;  // row | text flag | format
    uint32_t lo;    // the double's low word, or the text's offset (low 32 bits)
    uint32_t hi;    // the double's high word, or offset bits 32-39 and the length

    static constexpr uint32_t kText = 1u << 29;
    uint32_t Row() const { return head & kMaxRow; }
    bool IsText() const { return (head & kText) != 0; }
    uint32_t Format() const { return head >> 30; }
    double Number() const
    {
        uint64_t bits = uint64_t{hi} << 32 | lo;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    uint64_t TextOffset() const { return uint64_t{hi & 0xFF} << 32 | lo; }
    uint32_t TextLength() const { return hi >> 8; }

    static Entry MakeNumber(uint32_t row, uint32_t format, double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return Entry{row | (format & 3u) << 30, static_cast<uint32_t>(bits),
                     static_cast<uint32_t>(bits >> 32)};
    }
    static Entry MakeText(uint32_t row, uint64_t offset, uint32_t length)
    {
        return Entry{row | kText, static_cast<uint32_t>(offset),
                     static_cast<uint32_t>(offset >> 32 & 0xFF) | length << 8};
    }
};
static_assert(sizeof(Entry) == 12, "a cell entry is 12 bytes");

struct Sheet::Store {
    struct Run {
        uint32_t column;
        size_t begin;  // first entry of the column; it ends where the next run begins
    };
    std::vector<Entry> cells;  // column order
    std::vector<Run> runs;     // ascending columns
    std::string texts;         // UTF-8 of the text cells

    size_t RunEnd(size_t k) const { return k + 1 < runs.size() ? runs[k + 1].begin : cells.size(); }
    std::string_view Text(const Entry &e) const
    {
        return std::string_view(texts).substr(e.TextOffset(), e.TextLength());
    }
    void View(const Entry &e, uint32_t column, CellView *v) const;
};

// A single-byte character set: each byte value to the UTF-8 of its code point.
class Charset {
public:
    bool Load(const std::string &name, std::string *error);
    // UTF-8 of one byte of the document's set; a character past the end of its
    // stream (the filter's 0xFFFF) or beyond one byte becomes U+FFFD.
    void Append(std::string &out, uint32_t ch) const
    {
        if (ch > 0xFF) {
            out += "\xEF\xBF\xBD";
            return;
        }
        const Code &c = codes_[ch];
        out.append(c.bytes, c.size);
    }
    std::string Decode(const char *bytes) const;

private:
    struct Code {
        char bytes[4];
        uint8_t size;
    };
    std::array<Code, 256> codes_{};
};

// UTF-8 of a code point.
void AppendUtf8(std::string &out, uint32_t cp);

}  // namespace sdchost

#endif
