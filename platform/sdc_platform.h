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

#if defined(_WIN32)
#define SDC_PLATFORM_API __declspec(dllimport)
#if defined(SDC_BUILDING_PLATFORM)
#undef SDC_PLATFORM_API
#define SDC_PLATFORM_API __declspec(dllexport)
#endif
#define SDC_PLATFORM_CALL __attribute__((__cdecl__))
#else
#define SDC_PLATFORM_API __attribute__((visibility("default")))
#define SDC_PLATFORM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Host utility library ------------------------------------------------ */

/* The option that gives the reader's buffer size in kilobytes. */
#define SDC_OPTION_BUFFER_KB 112u

/* Copies the option's value into answer (at most *size bytes; the value is one
 * little 32-bit word followed by zeros) and returns 0; returns non-zero when the
 * option is not set or *size is too small for its word. */
SDC_PLATFORM_API int32_t SDC_PLATFORM_CALL UTGetGlobalOption(uint32_t option, void *answer,
                                                             uint32_t *size);
SDC_PLATFORM_API void SDC_PLATFORM_CALL UTSetGlobalOption(uint32_t option, uint32_t value);
SDC_PLATFORM_API void SDC_PLATFORM_CALL UTUnsetGlobalOption(uint32_t option);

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
