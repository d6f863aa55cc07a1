/*
 * sdc_platform.h - the two services that the filter takes from its platform:
 * the process heap and the host utility library's global options.
 *
 * On Windows the heap is the real process heap (kernel32) and the filter calls
 * it directly through the inline wrappers below. Elsewhere the platform layer
 * (libsdcplatform) stands in for it with the same semantics: blocks come
 * uninitialised, a failed reallocation leaves the old block in place, releasing
 * null does nothing. That stand-in also counts what it hands out, and can be
 * told to refuse one allocation, so that tests can prove every path releases
 * what it took; those seams live here, never in the filter's export list.
 *
 * UTGetGlobalOption belongs to the host's utility library. The filter links
 * against it as it would against the host's own; hosts set the options with
 * UTSetGlobalOption and remove them with UTUnsetGlobalOption.
 */
#ifndef SDC_PLATFORM_H
#define SDC_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

/* The host utility library's options (UTGetGlobalOption and its setters),
 * the part of this layer that hosts see: */
#include "sdcfilter_options.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Process heap ---------------------------------------------------------- */
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
static inline void *SdcHeapAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
static inline void *SdcHeapReAlloc(void *block, size_t bytes)
{
    return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
}
static inline void SdcHeapFree(void *block)
{
    if (block != NULL) HeapFree(GetProcessHeap(), 0, block);
}
#else
SDC_PLATFORM_API void *SdcHeapAlloc(size_t bytes);
SDC_PLATFORM_API void *SdcHeapReAlloc(void *block, size_t bytes);
SDC_PLATFORM_API void SdcHeapFree(void *block);

/* Test seams of the stand-in heap. Counters are process-wide and atomic. */
typedef struct SdcHeapStats {
    uint64_t allocations;  /* successful allocations and reallocations so far */
    uint64_t refusals;     /* allocations refused on purpose */
    int64_t liveBlocks;    /* blocks handed out and not yet released */
    int64_t liveBytes;     /* their bytes */
    int64_t peakBytes;     /* highest liveBytes seen since the last reset */
} SdcHeapStats;
SDC_PLATFORM_API void SdcHeapGetStats(SdcHeapStats *stats);
SDC_PLATFORM_API void SdcHeapResetPeak(void);
/* Refuses the n-th allocation or reallocation from now on (1 = the next one);
 * 0 refuses none. Only one refusal is pending at a time. */
SDC_PLATFORM_API void SdcHeapFailAt(uint64_t n);
#endif

#ifdef __cplusplus
}
#endif

#endif /* SDC_PLATFORM_H */
