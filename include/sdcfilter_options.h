/*
 * sdcfilter_options.h - the host utility library's global options, as a host
 * program sets them for the filter (libsdcplatform, sdcplatform.dll).
 *
 * The filter reads two options. SDC_OPTION_BUFFER_KB is the size in kilobytes of
 * the buffer that each of its readers takes when a document is opened (one
 * for the body, one for the style pool, one at a time for the document
 * information and the version list). Unset, the buffer is 2 KB. A larger
 * buffer means fewer Read calls into the host stream. A reader may take a
 * second block of the same size (for a value that straddles its buffer's end),
 * so an open document holds at most six such blocks, four outside the first
 * section. SDC_OPTION_EMPTY_DOCUMENTS set to 1 opens a document none of whose
 * sheets holds cell data (VwStreamOpen answers 0 where it answers
 * SDC_OPEN_NO_DATA without it): its first section sends the document-wide
 * output and the end-of-document break.
 *
 * Options are process-wide: every filter instance in the process sees the same
 * value, and a reader takes it when it is created (at VwStreamOpen and at the
 * first VwStreamSection), as the open takes SDC_OPTION_EMPTY_DOCUMENTS, so set
 * them before opening documents. The store is
 * safe to use from several threads. See docs/hosting.md, "The reader's
 * buffer".
 */
#ifndef SDCFILTER_OPTIONS_H
#define SDCFILTER_OPTIONS_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(SDC_BUILDING_PLATFORM)
#define SDC_PLATFORM_API __declspec(dllexport)
#else
#define SDC_PLATFORM_API __declspec(dllimport)
#endif
#if defined(__GNUC__)
#define SDC_PLATFORM_CALL __attribute__((__cdecl__))
#else
#define SDC_PLATFORM_CALL __cdecl
#endif
#else
#define SDC_PLATFORM_API __attribute__((visibility("default")))
#define SDC_PLATFORM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The option that gives the reader's buffer size in kilobytes, 1 to 65536.
 * A value of 0 or above 65536 counts as unset: 2 KB. */
#define SDC_OPTION_BUFFER_KB 112u

/* The option that opens documents without cell data: 1 opens them, any other
 * value (or none) refuses them with SDC_OPEN_NO_DATA, as before the option.
 * The filter reads it at VwStreamOpen. Opened so, the first VwStreamSection
 * sends the document-wide output (properties, exact stamps, version entries,
 * the sheet list, the built-in formats), then SOEmitBreak(2, 0), and answers
 * 0 (SDC_DAMAGED for a damaged document), with no section kind, name, column
 * list or geometry; every later call ends as after the last sheet. See
 * docs/hosting.md, "Documents without cells". */
#define SDC_OPTION_EMPTY_DOCUMENTS 113u

/* Copies the option's value into answer (at most *size bytes; the value is one
 * little-endian 32-bit word followed by zeros) and returns 0; returns non-zero
 * when the option is not set or *size is too small for its word. The filter
 * asks with a 16-byte answer and *size 16. */
SDC_PLATFORM_API int32_t SDC_PLATFORM_CALL UTGetGlobalOption(uint32_t option, void *answer,
                                                             uint32_t *size);
/* Sets (or replaces) an option's value for the whole process. The store holds
 * 32 options; setting a 33rd distinct option is ignored. */
SDC_PLATFORM_API void SDC_PLATFORM_CALL UTSetGlobalOption(uint32_t option, uint32_t value);
/* Removes an option: UTGetGlobalOption then answers non-zero for it. */
SDC_PLATFORM_API void SDC_PLATFORM_CALL UTUnsetGlobalOption(uint32_t option);

#ifdef __cplusplus
}
#endif

#endif /* SDCFILTER_OPTIONS_H */
