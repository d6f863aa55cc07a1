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

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <queue>
#include <functional>
#include <string>
#include <vector>

#include "sdchost.h"
#include "utf8.h"

namespace sdchost {

constexpr uint32_t kMaxRow = (1u << 29) - 1;       // rows a store can hold
// Columns a store takes: far beyond the format's 256, and a bound on what a
// writer's output of the used range can grow to.
constexpr uint32_t kMaxColumn = 65535;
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

// Mapped memory on a large page's boundary, in whole large pages (2 MB) that
// the system is asked to back with large pages: a fault every 2 MB over the
// whole block. Null when the system has none.
constexpr size_t kLargePage = 2u << 20;
void *MapLarge(size_t bytes);
void UnmapLarge(void *block, size_t bytes);

// The allocator of a sheet's cell array: from 2 MB on the memory is
// MapLarge's (a block from the heap or a plain mapping starts anywhere in a
// large page, and its first and last 2 MB then fault 4 KB at a time: 3,500
// faults for a million cells); below, the heap's.
template <class T>
struct CellAllocator {
    using value_type = T;
    CellAllocator() = default;
    template <class U>
    CellAllocator(const CellAllocator<U> &) {}
    static size_t Mapped(size_t n) { return (n * sizeof(T) + kLargePage - 1) / kLargePage * kLargePage; }
    T *allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T) / 2) throw std::bad_alloc();
        if (n * sizeof(T) < kLargePage) return std::allocator<T>().allocate(n);
        void *p = MapLarge(Mapped(n));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n)
    {
        if (n * sizeof(T) < kLargePage)
            std::allocator<T>().deallocate(p, n);
        else
            UnmapLarge(p, Mapped(n));
    }
    template <class U>
    bool operator==(const CellAllocator<U> &) const { return true; }
    template <class U>
    bool operator!=(const CellAllocator<U> &) const { return false; }
};

// The UTF-8 of a sheet's text cells, in one block that only grows. Small
// blocks are the heap's; from 2 MB on the block is mapped memory in large
// pages where the system gives them, and it grows by remapping, which moves
// no byte (a block of texts copied each time it doubled cost a tenth of
// reading a text-heavy sheet). The builder writes into the room between
// size() and capacity() itself and then says how far it wrote (SetSize).
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena &) = delete;
    TextArena &operator=(const TextArena &) = delete;
    ~TextArena();
    const char *data() const { return data_; }
    char *data() { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void SetSize(size_t size) { size_ = size; }
    // Room for at least bytes in all (the contents kept); false when the
    // system has no memory for it (the block is then as it was).
    bool Reserve(size_t bytes);
    // The mapped room beyond the texts given back (in place, nothing moves):
    // a kept sheet holds no more address space than its texts take.
    void Shrink();

private:
    static constexpr size_t kMapped = 2u << 20;  // from here on, mapped memory
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool mapped_ = false;
};

struct Sheet::Store {
    struct Run {
        uint32_t column;
        size_t begin;  // first entry of the column; it ends where the next run begins
    };
    std::vector<Entry, CellAllocator<Entry>> cells;  // column order
    std::vector<Run> runs;     // ascending columns
    TextArena texts;           // UTF-8 of the text cells

    size_t RunEnd(size_t k) const { return k + 1 < runs.size() ? runs[k + 1].begin : cells.size(); }
    std::string_view Text(const Entry &e) const
    {
        // An offset within texts fits its size_t (a 32-bit build's too).
        return std::string_view(texts.data(), texts.size())
            .substr(static_cast<size_t>(e.TextOffset()), e.TextLength());
    }
    void View(const Entry &e, uint32_t column, CellView *v) const;
    // At the sheet's end, for a store that is kept: the room beyond the
    // cells given back. A large array keeps its place and hands back its
    // untouched and faulted-ahead pages (a copy to the exact size would
    // hold both arrays at once); a small one is copied to its size.
    void Trim();
};

inline void Sheet::Store::View(const Entry &e, uint32_t column, CellView *v) const
{
    v->row = e.Row();
    v->column = column;
    if (e.IsText()) {
        v->kind = Kind::Text;
        v->format = 0;
        v->number = 0;
        v->text = Text(e);
    } else {
        v->format = e.Format();
        v->kind = static_cast<Kind>(v->format);  // Number, Date, Time, DateTime in order
        v->number = e.Number();
        v->text = {};
    }
}

// The cells of rows [rowBegin, rowEnd) in row order, for the writers: the
// same as Sheet::ForEachByRow without a call through std::function per cell,
// and for a range of rows (writers format ranges on several threads).
//
// Row order from the column runs, without sorting or copying them: a merge of
// the runs' fronts. A dense range takes every row and looks at the front of
// each run still open (a cost of rows x runs, about the cells); a sparse one,
// where that would be far more than the cells, takes its fronts from a heap
// ordered by (row, column).
template <typename Visit>
void ForEachRow(const Sheet &sheet, Visit &&visit, uint32_t rowBegin = 0,
                uint32_t rowEnd = UINT32_MAX)
{
    if (!sheet.store) return;
    const Sheet::Store &s = *sheet.store;
    rowEnd = std::min(rowEnd, sheet.usedRows);
    if (rowBegin >= rowEnd) return;
    const size_t runs = s.runs.size();
    std::vector<size_t> front(runs), end(runs);
    uint64_t cells = 0;
    using Iterator = std::vector<Entry, CellAllocator<Entry>>::const_iterator;
    // The first cell of [first, last) at row r or beyond. A run without gaps
    // holds row r at r - (its first row) on: one look at that cell instead
    // of a search through a run far larger than the caches (rows rise
    // strictly within a run, so a cell found at row r is the first one).
    auto seek = [](Iterator first, Iterator last, uint32_t r) {
        if (first == last || first->Row() >= r) return first;
        const size_t at = r - first->Row();
        if (at < static_cast<size_t>(last - first)) {
            if (first[static_cast<std::ptrdiff_t>(at)].Row() == r) return first + static_cast<std::ptrdiff_t>(at);
        } else if ((last - 1)->Row() < r) {
            return last;
        }
        return std::lower_bound(first, last, r, [](const Entry &e, uint32_t row) { return e.Row() < row; });
    };
    for (size_t k = 0; k < runs; k++) {
        Iterator first = s.cells.begin() + static_cast<std::ptrdiff_t>(s.runs[k].begin);
        Iterator last = s.cells.begin() + static_cast<std::ptrdiff_t>(s.RunEnd(k));
        if (rowBegin > 0) first = seek(first, last, rowBegin);
        if (rowEnd < sheet.usedRows) last = seek(first, last, rowEnd);
        front[k] = static_cast<size_t>(first - s.cells.begin());
        end[k] = static_cast<size_t>(last - s.cells.begin());
        cells += end[k] - front[k];
    }
    CellView v;
    if (uint64_t{rowEnd - rowBegin} * runs <= 4 * cells + 65536) {
        std::vector<size_t> open;  // runs with cells left, in column order
        open.reserve(runs);
        for (size_t k = 0; k < runs; k++)
            if (front[k] < end[k]) open.push_back(k);
        // Each row visits the runs still open; a run leaves when its last cell
        // in the range is taken, so the loop ends after the range's last row.
        for (uint32_t row = rowBegin; row < rowEnd && !open.empty(); row++) {
            size_t kept = 0;
            for (size_t k : open) {
                size_t &f = front[k];
                if (s.cells[f].Row() == row) {
                    s.View(s.cells[f], s.runs[k].column, &v);
                    if (!visit(v)) return;
                    f++;
                }
                if (f < end[k]) open[kept++] = k;
            }
            open.resize(kept);
        }
        return;
    }
    using Front = std::pair<uint64_t, size_t>;  // (row << 32 | column, run)
    std::priority_queue<Front, std::vector<Front>, std::greater<Front>> heap;
    auto key = [&](size_t k) { return uint64_t{s.cells[front[k]].Row()} << 32 | s.runs[k].column; };
    for (size_t k = 0; k < runs; k++)
        if (front[k] < end[k]) heap.push({key(k), k});
    // Every pop takes one cell; a run is pushed back only while it has cells.
    while (!heap.empty()) {
        const size_t k = heap.top().second;
        heap.pop();
        s.View(s.cells[front[k]], s.runs[k].column, &v);
        if (!visit(v)) return;
        if (++front[k] < end[k]) heap.push({key(k), k});
    }
}

// The rows [rowBegin, rowEnd) that hold cells as the rows of a grid, for the
// writers that draw one (HTML, Markdown): begin(row) opens a row, cell(view)
// takes each cell and empty() each position before it without one, so that
// every row is as wide as the sheet's used columns; end() closes the row.
template <typename Begin, typename Empty, typename Cell, typename End>
void ForEachGridRow(const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd, Begin &&begin, Empty &&empty,
                    Cell &&cell, End &&end)
{
    bool rowOpen = false;
    uint32_t row = 0, next = 0;  // next: the first column not yet drawn in the row
    auto close = [&] {
        for (; next < sheet.usedColumns; next++) empty();
        end();
    };
    ForEachRow(
        sheet,
        [&](const CellView &view) {
            if (!rowOpen || view.row != row) {
                if (rowOpen) close();
                rowOpen = true;
                row = view.row;
                next = 0;
                begin(row);
            }
            for (; next < view.column; next++) empty();
            next = view.column + 1;
            cell(view);
            return true;
        },
        rowBegin, rowEnd);
    if (rowOpen) close();
}

// A single-byte character set: each byte value to the UTF-8 of its code point.
class Charset {
public:
    // false with *error; *memory then tells whether the system lacked the
    // memory (or descriptors) to load it rather than not knowing the name.
    bool Load(const std::string &name, std::string *error, bool *memory = nullptr);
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
    // The same for a character whose UTF-8 is one byte; false (nothing
    // appended) for any other.
    bool AppendOne(std::string &out, uint32_t ch) const
    {
        if (ch > 0xFF || codes_[ch].size != 1) return false;
        out.push_back(codes_[ch].bytes[0]);
        return true;
    }
    // The byte of a character whose UTF-8 is one byte, else -1.
    int One(uint32_t ch) const { return ch > 0xFF || codes_[ch].size != 1 ? -1 : codes_[ch].bytes[0]; }
    // The UTF-8 of one character, as Append gives it.
    std::string_view Utf8(uint32_t ch) const
    {
        if (ch > 0xFF) return "\xEF\xBF\xBD";
        return std::string_view(codes_[ch].bytes, codes_[ch].size);
    }
    std::string Decode(const char *bytes) const;

private:
    struct Code {
        char bytes[4];
        uint8_t size;
    };
    std::array<Code, 256> codes_{};
};


}  // namespace sdchost

#endif
