// Iteration over a sheet's column store in column order and in row order.
#include <algorithm>
#include <queue>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdchost.h"
#include "store.h"

namespace sdchost {

namespace {

// Gives the whole pages inside [begin, end) back to the system. The
// allocation stays as it is; what those pages held is gone (they read as
// zeros if touched again), which is what freeing the memory later expects.
void ReleasePages(const void *begin, const void *end)
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t b = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t e = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (e > b) madvise(reinterpret_cast<void *>(b), e - b, MADV_DONTNEED);
}

}  // namespace

void *MapLarge(size_t bytes)
{
    // A mapping one large page longer, cut to the boundaries inside it.
    const size_t length = bytes + kLargePage;
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start) munmap(p, aligned - start);
    const uintptr_t end = start + length;
    if (end > aligned + bytes) munmap(reinterpret_cast<void *>(aligned + bytes), end - (aligned + bytes));
#ifdef MADV_HUGEPAGE
    (void)madvise(reinterpret_cast<void *>(aligned), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void *>(aligned);
}

void UnmapLarge(void *block, size_t bytes)
{
    if (block != nullptr) munmap(block, bytes);
}

TextArena::~TextArena()
{
    if (mapped_)
        munmap(data_, capacity_);
    else
        std::free(data_);
}

bool TextArena::Reserve(size_t bytes)
{
    if (bytes <= capacity_) return true;
    if (bytes < kMapped) {
        // Doubling from 4 KB: a sheet of a few texts stays small.
        size_t want = std::max<size_t>(capacity_ * 2, 4096);
        while (want < bytes) want *= 2;
        void *p = std::realloc(data_, want);
        if (p == nullptr) return false;
        data_ = static_cast<char *>(p);
        capacity_ = want;
        return true;
    }
    // Whole large pages, at least twice the block before.
    const size_t huge = kMapped;
    size_t want = std::max(bytes, capacity_ * 2);
    want = (want + huge - 1) / huge * huge;
    void *p;
    if (mapped_) {
        // The pages move with their contents; nothing is copied.
        p = mremap(data_, capacity_, want, MREMAP_MAYMOVE);
        if (p == MAP_FAILED && want > bytes) {
            want = (bytes + huge - 1) / huge * huge;
            p = mremap(data_, capacity_, want, MREMAP_MAYMOVE);
        }
        if (p == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
        (void)madvise(p, want, MADV_HUGEPAGE);
#endif
    } else {
        p = MapLarge(want);
        if (p == nullptr) return false;
        if (size_ > 0) std::memcpy(p, data_, size_);  // a heap block below 2 MB, once
        std::free(data_);
    }
    data_ = static_cast<char *>(p);
    capacity_ = want;
    mapped_ = true;
    return true;
}

void TextArena::Shrink()
{
    if (!mapped_) return;
    const size_t keep = std::max(kMapped, (size_ + kMapped - 1) / kMapped * kMapped);
    if (keep >= capacity_) return;
    // The block's end is unmapped; its start and contents stay where they are.
    if (munmap(data_ + keep, capacity_ - keep) == 0) capacity_ = keep;
}

void Sheet::Store::Trim()
{
    texts.Shrink();
    constexpr size_t kLarge = 1u << 20;
    if (cells.capacity() * sizeof(Entry) < kLarge) {
        cells.shrink_to_fit();
        return;
    }
    ReleasePages(cells.data() + cells.size(), cells.data() + cells.capacity());
}

uint64_t Sheet::CellCount() const { return store ? store->cells.size() : 0; }

void Sheet::ForEachByColumn(const std::function<bool(const CellView &)> &visit) const
{
    if (!store) return;
    const Store &s = *store;
    CellView v;
    for (size_t k = 0; k < s.runs.size(); k++) {
        for (size_t i = s.runs[k].begin; i < s.RunEnd(k); i++) {
            s.View(s.cells[i], s.runs[k].column, &v);
            if (!visit(v)) return;
        }
    }
}

void Sheet::DrainByColumn(const std::function<bool(const CellView &)> &visit)
{
    if (!store) return;
    if (store.use_count() > 1) {  // another Sheet still reads this store
        ForEachByColumn(visit);
        return;
    }
    const Store &s = *store;
    constexpr size_t kStep = size_t{1} << 14;  // entries between releases: 192 KB
    size_t released = 0;                       // entries before this are given back
    CellView v;
    bool more = true;
    for (size_t k = 0; k < s.runs.size() && more; k++) {
        for (size_t i = s.runs[k].begin; i < s.RunEnd(k); i++) {
            s.View(s.cells[i], s.runs[k].column, &v);
            if (!visit(v)) {
                more = false;
                break;
            }
            if (i + 1 - released >= kStep) {
                ReleasePages(s.cells.data() + released, s.cells.data() + i + 1);
                released = i + 1;
            }
        }
    }
    store.reset();
}

std::vector<char> Sheet::NumberColumns(uint32_t first, uint32_t columns) const
{
    std::vector<char> numeric(columns, 1);
    if (!store) return numeric;
    const Store &s = *store;
    for (size_t k = 0; k < s.runs.size(); k++) {
        const uint32_t column = s.runs[k].column;
        if (column >= columns) continue;
        // A run's cells, up to its first that is not a number.
        for (size_t i = s.runs[k].begin; i < s.RunEnd(k); i++) {
            const Entry &e = s.cells[i];
            if (e.Row() >= first && (e.IsText() || e.Format() != 0)) {
                numeric[column] = 0;
                break;
            }
        }
    }
    return numeric;
}

void Sheet::ForEachByRow(const std::function<bool(const CellView &)> &visit) const
{
    ForEachRow(*this, visit);
}

}  // namespace sdchost
