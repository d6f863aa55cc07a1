// The host utility library's global options, as a host process keeps them.
//
// Options are process-wide, like the host's own settings: a host sets them once
// and every filter instance reads them. A small table behind a lock is plenty.
#include "sdc_platform.h"

#include <cstring>
#include <atomic>

namespace {

constexpr int kMaxOptions = 32;

struct OptionSlot {
    uint32_t option;
    uint32_t value;
    bool used;
};

// A spin lock: options are set once and read rarely (one read per reader
// created), and it needs no thread library on any target.
std::atomic_flag gLock = ATOMIC_FLAG_INIT;
OptionSlot gOptions[kMaxOptions];

struct Hold {
    Hold() { while (gLock.test_and_set(std::memory_order_acquire)) {} }
    ~Hold() { gLock.clear(std::memory_order_release); }
};

}  // namespace

extern "C" int32_t SDC_PLATFORM_CALL UTGetGlobalOption(uint32_t option, void *answer,
                                                       uint32_t *size)
{
    if (answer == nullptr || size == nullptr || *size < sizeof(uint32_t)) return 1;
    Hold hold;
    for (const OptionSlot &slot : gOptions) {
        if (slot.used && slot.option == option) {
            std::memset(answer, 0, *size);
            std::memcpy(answer, &slot.value, sizeof slot.value);
            return 0;
        }
    }
    return 1;
}

extern "C" void SDC_PLATFORM_CALL UTSetGlobalOption(uint32_t option, uint32_t value)
{
    Hold hold;
    OptionSlot *free = nullptr;
    for (OptionSlot &slot : gOptions) {
        if (slot.used && slot.option == option) {
            slot.value = value;
            return;
        }
        if (!slot.used && free == nullptr) free = &slot;
    }
    if (free != nullptr) *free = OptionSlot{option, value, true};
}

extern "C" void SDC_PLATFORM_CALL UTUnsetGlobalOption(uint32_t option)
{
    Hold hold;
    for (OptionSlot &slot : gOptions) {
        if (slot.used && slot.option == option) slot.used = false;
    }
}
