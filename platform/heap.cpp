// The stand-in for the Windows process heap on platforms that have none.
//
// Each block carries a small header with its size, so that the live byte count
// stays exact across reallocations. Counters are atomic: several instances of
// the filter may run on several threads at once.
#include "sdc_platform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

struct alignas(16) BlockHeader {
    size_t bytes;  // the caller's size of the block
};

std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gRefusals{0};
std::atomic<int64_t> gLiveBlocks{0};
std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};
std::atomic<uint64_t> gFailCountdown{0};  // 0: refuse none

// True when this allocation is the one that the test asked to refuse.
bool Refuse()
{
    uint64_t left = gFailCountdown.load();
    while (left != 0) {
        if (gFailCountdown.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                gRefusals.fetch_add(1);
                return true;
            }
            return false;
        }
    }
    return false;
}

void AddBytes(int64_t delta)
{
    int64_t now = gLiveBytes.fetch_add(delta) + delta;
    int64_t peak = gPeakBytes.load();
    while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

extern "C" void *SdcHeapAlloc(size_t bytes)
{
    if (Refuse()) return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + bytes));
    if (h == nullptr) return nullptr;
    h->bytes = bytes;
    gAllocations.fetch_add(1);
    gLiveBlocks.fetch_add(1);
    AddBytes(static_cast<int64_t>(bytes));
    return h + 1;
}

extern "C" void *SdcHeapReAlloc(void *block, size_t bytes)
{
    if (block == nullptr) return SdcHeapAlloc(bytes);
    if (Refuse()) return nullptr;
    BlockHeader *old = static_cast<BlockHeader *>(block) - 1;
    size_t oldBytes = old->bytes;
    auto *h = static_cast<BlockHeader *>(std::realloc(old, sizeof(BlockHeader) + bytes));
    if (h == nullptr) return nullptr;  // the old block stays as it was
    h->bytes = bytes;
    gAllocations.fetch_add(1);
    AddBytes(static_cast<int64_t>(bytes) - static_cast<int64_t>(oldBytes));
    return h + 1;
}

extern "C" void SdcHeapFree(void *block)
{
    if (block == nullptr) return;
    BlockHeader *h = static_cast<BlockHeader *>(block) - 1;
    gLiveBlocks.fetch_sub(1);
    AddBytes(-static_cast<int64_t>(h->bytes));
    std::free(h);
}

extern "C" void SdcHeapGetStats(SdcHeapStats *stats)
{
    stats->allocations = gAllocations.load();
    stats->refusals = gRefusals.load();
    stats->liveBlocks = gLiveBlocks.load();
    stats->liveBytes = gLiveBytes.load();
    stats->peakBytes = gPeakBytes.load();
}

extern "C" void SdcHeapResetPeak(void) { gPeakBytes.store(gLiveBytes.load()); }

extern "C" void SdcHeapFailAt(uint64_t n) { gFailCountdown.store(n); }
