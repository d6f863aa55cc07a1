/*
 * sdcfilter.h - the host's view of the StarOffice Calc filter.
 *
 * The filter is a library with no user interface. A host loads it, fetches its
 * entry points (by name or through the routine table of VwGetRtns), and drives
 * it one document at a time:
 *
 *     VwGetRtns                      once per load
 *     VwAllocProc                    one ProcRecord per open document
 *     VwLocalUp                      resets every output-routine entry to SODummy
 *     VwSetSoRtn ... , VwSetUser     register output routines and user words
 *     VwStreamOpen                   0 open, 9 cannot open, 10 no sheet with data,
 *                                    11 password-protected
 *     VwStreamSection, VwStreamRead  repeatedly, until the end-of-document break
 *     VwStreamClose, VwLocalDown, VwFreeProc
 *
 * Calls out of order: every entry point checks the record's state first. Where
 * no document is open (before VwStreamOpen, after an open that failed, after
 * VwStreamClose or a first section that answered 9), or given a null record,
 * file or buffer, a call returns at once without calling the host or any
 * output routine: VwStreamRead, VwStreamTell and VwStreamSeek answer 0,
 * VwStreamSection and VwStreamOpen answer 9, the others do nothing. A second
 * VwStreamOpen on a record whose document is open answers 9 and leaves that
 * document open. VwStreamClose may be called any number of times.
 *
 * Calling convention: every exported entry point, every output routine that the
 * host registers and every operation of a HostStream uses the platform's C
 * default convention, cdecl (the caller removes the arguments). SDC_CALL spells
 * it out where a compiler needs to be told.
 *
 * Widths: the file format and the SavePoint are fixed-width. Code addresses,
 * routine-table slots, the two user words and the handles of VwLocalUp are
 * pointer-sized: 32 bits on the 32-bit targets, 64 bits on x86-64.
 *
 * Output routines: every call passes the routine's own arguments, then the
 * host's userWord1, then userWord2. The filter looks only at the result of
 * SOEmitBreak with kinds 3 and 4 (its low 16 bits; non-zero asks the cell walker
 * to return at the next record boundary); every other result is ignored.
 */
#ifndef SDCFILTER_H
#define SDCFILTER_H

#include <stdint.h>

#if defined(_WIN32) && defined(__GNUC__)
#define SDC_CALL __attribute__((__cdecl__))
#elif defined(_WIN32)
#define SDC_CALL __cdecl
#else
#define SDC_CALL
#endif

/* The DLL's exports come from its .def file; the ELF library marks them. */
#if defined(SDC_BUILDING_FILTER) && !defined(_WIN32)
#define SDC_EXPORT __attribute__((visibility("default")))
#else
#define SDC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t SdcWord;                 /* a host word: user words, handles */
typedef void(SDC_CALL *SdcRoutine)(void);  /* a code address, cast to its type */
typedef struct ProcRecord ProcRecord;      /* the instance record, opaque here */

/* ---- Host stream object --------------------------------------------------
 * The host hands the filter its file as a HostStream: an object whose leading
 * words are the addresses of its operations. The host's own data may follow.
 * A result of 0 is success. Slot 2 is never called.                         */
typedef struct HostStream HostStream;
typedef struct ChildRequest ChildRequest;

typedef int32_t(SDC_CALL *HostCloseFn)(HostStream *self);
/* Reads up to count bytes to the buffer's start and stores how many came.
 * A non-zero result or a count of 0 is the end of data; so is a stored count
 * above the one asked for (the filter cannot tell which bytes came). */
typedef int32_t(SDC_CALL *HostReadFn)(HostStream *self, void *buffer, uint32_t count,
                                      uint32_t *got);
typedef int32_t(SDC_CALL *HostSeekFn)(HostStream *self, uint32_t origin, uint32_t offset);
typedef int32_t(SDC_CALL *HostTellFn)(HostStream *self, uint32_t *position);
/* Code 4: 0 when the object is a storage. Code 0x18: 0 when SeekLarge and
 * TellLarge may be used (where they are not null). */
typedef int32_t(SDC_CALL *HostQueryFn)(HostStream *self, uint32_t code, uint32_t zero);
/* Opens request->name below request->parent; kind 11, flag 1. On 0 *child is a
 * new HostStream that the filter closes with its Close. */
typedef int32_t(SDC_CALL *HostOpenChildFn)(HostStream **child, uint32_t kind,
                                           ChildRequest *request, uint32_t flag);
typedef int32_t(SDC_CALL *HostSeekLargeFn)(HostStream *self, uint32_t origin,
                                           uint64_t offset);
typedef int32_t(SDC_CALL *HostTellLargeFn)(HostStream *self, uint64_t *position);

struct HostStream {
    HostCloseFn Close;         /* slot 0 */
    HostReadFn Read;           /* slot 1 */
    void *reserved;            /* slot 2, never called */
    HostSeekFn Seek;           /* slot 3: origin 0 = from the start */
    HostTellFn Tell;           /* slot 4 */
    HostQueryFn Query;         /* slot 5 */
    HostOpenChildFn OpenChild; /* slot 6 */
    HostSeekLargeFn SeekLarge; /* slot 7, may be null */
    HostTellLargeFn TellLarge; /* slot 8, may be null */
};

#define SDC_QUERY_STORAGE 4u     /* Query code: is this a storage? */
#define SDC_QUERY_LARGE 0x18u    /* Query code: may the 64-bit operations be used? */
#define SDC_OPEN_CHILD_KIND 11u  /* OpenChild request kind */
#define SDC_OPEN_CHILD_FLAG 1u   /* OpenChild flag */
#define SDC_CHILD_NAME_SIZE 256

struct ChildRequest {
    HostStream *parent;              /* the file's own object */
    char name[SDC_CHILD_NAME_SIZE];  /* NUL-terminated sub-stream name */
};

/* ---- Records that cross the boundary ------------------------------------ */

/* Filled by VwStreamOpen on success and on result 10. */
typedef struct FileInfo {
    uint32_t formatId;    /* 121 */
    uint32_t flags;       /* 0x30100 */
    uint8_t reserved[8];  /* never written by the filter */
    char name[16];        /* "StarOffice Calc" and its NUL */
} FileInfo;

#define SDC_FORMAT_ID 121u
#define SDC_FORMAT_FLAGS 0x30100u
#define SDC_FORMAT_NAME "StarOffice Calc"

/* Passed by address to SOSetSheetGeometry. */
typedef struct SheetGeometry {
    uint32_t size;      /* 12, the record's size in bytes */
    uint32_t rowCount;  /* rows of the sheet */
    uint32_t one;       /* 1 */
} SheetGeometry;

#define SDC_SAVEPOINT_SIZE 20  /* bytes exchanged by VwGetData / VwSetData */

/* Open results. */
#define SDC_OPEN_OK 0
#define SDC_OPEN_FAILED 9
#define SDC_OPEN_NO_DATA 10
#define SDC_OPEN_PROTECTED 11

/* ---- Output routines -----------------------------------------------------
 * Ids accepted by VwSetSoRtn are 1 to 145 (119 and 120 are accepted and change
 * nothing). These are the 17 that the filter calls. */
enum SdcOutputId {
    SO_EMIT_CHAR = 1,
    SO_EMIT_SPECIAL = 2,
    SO_EMIT_BREAK = 5,
    SO_OPEN_COLUMN_LIST = 12,
    SO_CLOSE_COLUMN_LIST = 16,
    SO_SET_SECTION_KIND = 18,
    SO_NAME_SECTION = 19,
    SO_SET_SHEET_GEOMETRY = 48,
    SO_OPEN_TAGGED = 49,
    SO_CLOSE_TAGGED = 50,
    SO_DEFINE_COLUMN = 51,
    SO_SET_COLUMN_ATTR = 54,
    SO_SKIP_CELLS = 59,
    SO_OPEN_TEXT_CELL = 60,
    SO_SET_VALUE_FORMAT = 61,
    SO_EMIT_VALUE = 62,
    SO_SET_PARAM = 99
};

/* Break kinds of SOEmitBreak. */
#define SO_BREAK_LINE 1u
#define SO_BREAK_DOCUMENT 2u
#define SO_BREAK_SECTION 3u
#define SO_BREAK_CELL 4u

/* Special codes of SOEmitSpecial. */
#define SO_SPECIAL_TAB 1u
#define SO_SPECIAL_END_OF_CELL 0x0Du

/* Tag kinds of SOOpenTagged / SOCloseTagged. */
#define SO_TAG_PROPERTY 0xA0010004u
#define SO_TAG_USER_FIELD_NAME 0x201C0000u
#define SO_TAG_DISPLAY_FORMAT 0xA0100000u

typedef uint32_t(SDC_CALL *SOEmitCharFn)(uint32_t ch, SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOEmitSpecialFn)(uint32_t code, SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOEmitBreakFn)(uint32_t kind, uint32_t zero, SdcWord user1,
                                          SdcWord user2);
typedef uint32_t(SDC_CALL *SOOpenColumnListFn)(SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOCloseColumnListFn)(SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOSetSectionKindFn)(uint32_t a, uint32_t b, uint32_t c,
                                               SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SONameSectionFn)(const char *name, SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOSetSheetGeometryFn)(const SheetGeometry *geometry,
                                                 SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOOpenTaggedFn)(uint32_t kind, uint32_t number,
                                           const uint32_t *numberWord, SdcWord user1,
                                           SdcWord user2);
typedef uint32_t(SDC_CALL *SOCloseTaggedFn)(uint32_t kind, uint32_t number, SdcWord user1,
                                            SdcWord user2);
typedef uint32_t(SDC_CALL *SODefineColumnFn)(const uint16_t *name, uint32_t flags,
                                             uint32_t length, uint32_t *word,
                                             SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOSetColumnAttrFn)(uint32_t a, uint32_t word, uint32_t c,
                                              SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOSkipCellsFn)(int32_t count, uint32_t b, uint32_t c, uint32_t d,
                                          SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOOpenTextCellFn)(uint32_t a, uint32_t b, uint32_t c,
                                             SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOSetValueFormatFn)(uint32_t kind, uint32_t zero, uint32_t format,
                                               SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOEmitValueFn)(uint32_t kind, uint32_t zero,
                                          const uint8_t *bytes, SdcWord user1,
                                          SdcWord user2);
typedef uint32_t(SDC_CALL *SOSetParamFn)(uint32_t id, uint32_t value, uint32_t c,
                                         uint32_t d, SdcWord user1, SdcWord user2);

/* ---- Entry points ----------------------------------------------------------
 * Routine table slots written by VwGetRtns: 0 VwStreamOpen, 1 VwStreamSection,
 * 2 VwStreamRead, 3 VwStreamTell, 4 VwStreamSeek, 5 VwGetInfo, 6 VwGetData,
 * 7 VwSetData, 8 VwLocalUp, 9 VwLocalDown, 10 VwAllocProc, 11 VwFreeProc,
 * 12 VwSetUser, 13 VwSetSoRtn, 14 VwStreamClose, 15 and 16 null, 17 SODummy
 * (count not 0); 18 VwDoSpecial (count 19 or more); 19-22 null (23 or more);
 * 23-33 null (30 or more); 34 and 35 null always. The table holds 36 slots.
 * The host's table must have room for all 36 whatever count it passes: slots
 * 34 and 35 are written at every count, as they always have been, and hosts
 * in use size their tables by this contract, so that stays. */
#define SDC_ROUTINE_TABLE_SLOTS 36

typedef void(SDC_CALL *VwGetRtnsFn)(SdcRoutine *table, uint16_t count);
typedef uint32_t(SDC_CALL *VwGetInfoFn)(void *buffer, uint16_t item);
typedef ProcRecord *(SDC_CALL *VwAllocProcFn)(void);
typedef void(SDC_CALL *VwFreeProcFn)(ProcRecord *proc);
typedef void(SDC_CALL *VwLocalUpFn)(SdcWord handle, SdcWord *result, ProcRecord *proc);
typedef void(SDC_CALL *VwLocalDownFn)(SdcWord handle, SdcWord *result);
typedef void(SDC_CALL *VwSetSoRtnFn)(int16_t id, SdcRoutine routine, ProcRecord *proc);
typedef void(SDC_CALL *VwSetUserFn)(SdcWord user1, SdcWord user2, ProcRecord *proc);
typedef void(SDC_CALL *VwGetDataFn)(void *buffer, ProcRecord *proc);
typedef void(SDC_CALL *VwSetDataFn)(const void *buffer, ProcRecord *proc);
typedef int32_t(SDC_CALL *VwStreamOpenFn)(HostStream *file, SdcWord hostWord1,
                                          SdcWord hostWord2, FileInfo *info,
                                          ProcRecord *proc);
typedef int32_t(SDC_CALL *VwStreamSectionFn)(HostStream *file, ProcRecord *proc);
typedef int32_t(SDC_CALL *VwStreamReadFn)(HostStream *file, ProcRecord *proc);
typedef int32_t(SDC_CALL *VwStreamTellFn)(HostStream *file, ProcRecord *proc);
typedef int32_t(SDC_CALL *VwStreamSeekFn)(HostStream *file, ProcRecord *proc);
typedef void(SDC_CALL *VwStreamCloseFn)(HostStream *file, ProcRecord *proc);
typedef uint32_t(SDC_CALL *VwDoSpecialFn)(void);

SDC_EXPORT void SDC_CALL VwGetRtns(SdcRoutine *table, uint16_t count);
SDC_EXPORT uint32_t SDC_CALL VwGetInfo(void *buffer, uint16_t item);
/* Does nothing and returns 0, whatever it is given. */
SDC_EXPORT uint32_t SDC_CALL VwDoSpecial(void);
/* The no-op routine; also exported as VwGetSectionDataFunc,
 * VwSetSectionDataFunc and VwStreamReadRecord. Any arguments, no result. */
SDC_EXPORT void SDC_CALL SODummy(void);
SDC_EXPORT void SDC_CALL VwGetSectionDataFunc(void);
SDC_EXPORT void SDC_CALL VwSetSectionDataFunc(void);
SDC_EXPORT void SDC_CALL VwStreamReadRecord(void);

SDC_EXPORT ProcRecord *SDC_CALL VwAllocProc(void);
SDC_EXPORT void SDC_CALL VwFreeProc(ProcRecord *proc);
SDC_EXPORT void SDC_CALL VwLocalUp(SdcWord handle, SdcWord *result, ProcRecord *proc);
SDC_EXPORT void SDC_CALL VwLocalDown(SdcWord handle, SdcWord *result);
SDC_EXPORT void SDC_CALL VwSetSoRtn(int16_t id, SdcRoutine routine, ProcRecord *proc);
SDC_EXPORT void SDC_CALL VwSetUser(SdcWord user1, SdcWord user2, ProcRecord *proc);
SDC_EXPORT void SDC_CALL VwGetData(void *buffer, ProcRecord *proc);
SDC_EXPORT void SDC_CALL VwSetData(const void *buffer, ProcRecord *proc);

SDC_EXPORT int32_t SDC_CALL VwStreamOpen(HostStream *file, SdcWord hostWord1,
                                         SdcWord hostWord2, FileInfo *info,
                                         ProcRecord *proc);
SDC_EXPORT int32_t SDC_CALL VwStreamSection(HostStream *file, ProcRecord *proc);
SDC_EXPORT int32_t SDC_CALL VwStreamRead(HostStream *file, ProcRecord *proc);
SDC_EXPORT int32_t SDC_CALL VwStreamTell(HostStream *file, ProcRecord *proc);
SDC_EXPORT int32_t SDC_CALL VwStreamSeek(HostStream *file, ProcRecord *proc);
SDC_EXPORT void SDC_CALL VwStreamClose(HostStream *file, ProcRecord *proc);

#ifdef __cplusplus
}
#endif

#endif /* SDCFILTER_H */
