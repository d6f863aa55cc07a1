/*
 * sdcfilter.h - the host's view of the StarOffice Calc filter.
 *
 * The whole contract is docs/hosting.md (installed in share/doc/sdcfilter);
 * the comments here are its short form, and "guide: X" names the section that
 * says more. examples/host.c is a complete host.
 *
 * The filter is a library with no user interface. A host loads it, fetches its
 * entry points (by name or through the routine table of VwGetRtns), and drives
 * it one document at a time (guide: The call order):
 *
 *     VwGetRtns                      once per load
 *     VwAllocProc                    one ProcRecord per open document
 *     VwLocalUp                      resets every output-routine entry to SODummy
 *     VwSetSoRtn ... , VwSetUser     register output routines and user words
 *     VwStreamOpen                   0 open, 9 cannot open, 10 no sheet with data,
 *                                    11 password-protected, 12 damaged
 *     VwStreamSection, VwStreamRead  repeatedly, until the end-of-document break,
 *                                    which either of them may send (guide: The
 *                                    reading loop and its ends); the call that
 *                                    sends it answers 0, or 12 for a damaged
 *                                    document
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
 *
 * Threads: one ProcRecord per document and per thread; records share nothing.
 * The reader's buffer (sdcfilter_options.h) is the one process-wide setting.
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
 * A result of 0 is success. Slot 2 is never called. The file's own object is
 * asked only Query (code 4) and OpenChild, and never closed by the filter;
 * each sub-stream made by OpenChild is read, then closed once with its Close.
 * (guide: The host stream object)                                           */
typedef struct HostStream HostStream;
typedef struct ChildRequest ChildRequest;

/* Releases a sub-stream; called once per OpenChild that answered 0. */
typedef int32_t(SDC_CALL *HostCloseFn)(HostStream *self);
/* Reads up to count bytes to the buffer's start and stores how many came.
 * A non-zero result or a count of 0 is the end of data; so is a stored count
 * above the one asked for (the filter cannot tell which bytes came). */
typedef int32_t(SDC_CALL *HostReadFn)(HostStream *self, void *buffer, uint32_t count,
                                      uint32_t *got);
/* Origin 0 (from the start); the next Read starts at offset. Non-zero:
 * refused, which the filter reads as the end of data there. */
typedef int32_t(SDC_CALL *HostSeekFn)(HostStream *self, uint32_t origin, uint32_t offset);
/* The current position; the result is not looked at. */
typedef int32_t(SDC_CALL *HostTellFn)(HostStream *self, uint32_t *position);
/* Code 4: 0 when the object is a storage. Code 0x18: 0 when SeekLarge and
 * TellLarge may be used (where they are not null). Non-zero for other codes. */
typedef int32_t(SDC_CALL *HostQueryFn)(HostStream *self, uint32_t code, uint32_t zero);
/* Opens request->name below request->parent; kind 11, flag 1. On 0 *child is a
 * new HostStream that the filter closes with its Close; non-zero: nothing
 * opened. Names: StarCalcDocument, SfxStyleSheets (required), SfxDocumentInfo
 * (without it the document is damaged: no properties, its password flag
 * unread), VersionList (optional). */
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

/* Filled by VwStreamOpen on success and on result 10. Clear it before the
 * call: reserved is never written. */
typedef struct FileInfo {
    uint32_t formatId;    /* 121 */
    uint32_t flags;       /* 0x30100 */
    uint8_t reserved[8];  /* never written by the filter */
    char name[16];        /* "StarOffice Calc" and its NUL */
} FileInfo;

#define SDC_FORMAT_ID 121u
#define SDC_FORMAT_FLAGS 0x30100u
#define SDC_FORMAT_NAME "StarOffice Calc"

/* Passed by address to SOSetSheetGeometry at the end of each section start;
 * a column of the sheet is rowCount cell positions long (guide: How cells take
 * positions). */
typedef struct SheetGeometry {
    uint32_t size;      /* 12, the record's size in bytes */
    uint32_t rowCount;  /* rows of the sheet */
    uint32_t one;       /* 1 */
} SheetGeometry;

#define SDC_SAVEPOINT_SIZE 20  /* bytes exchanged by VwGetData / VwSetData
                                  (guide: Saving and restoring a position) */

/* Open results. */
#define SDC_OPEN_OK 0
#define SDC_OPEN_FAILED 9
/* No sheet holds cell data; with global option SDC_OPTION_EMPTY_DOCUMENTS
 * set to 1 such a document opens with 0 instead (sdcfilter_options.h). */
#define SDC_OPEN_NO_DATA 10
#define SDC_OPEN_PROTECTED 11
/* The document is damaged: cut short, or holding a record that makes no
 * progress, where its layout says more must follow (guide: A damaged
 * document). The result of every call that sends the end-of-document break
 * (SOEmitBreak(2, 0)) for such a document, in place of 0, and of VwStreamOpen
 * in place of 10 or 11 when the open itself met the damage. */
#define SDC_DAMAGED 12

/* ---- Output routines -----------------------------------------------------
 * Ids accepted by VwSetSoRtn are 1 to 145 (119 and 120 are accepted and change
 * nothing). These are the 17 that the filter calls; the guide's "Output
 * routines" gives what each receives, and "How cells take positions" how the
 * host places cells: a skip moves the position by its count, a value
 * (SOEmitValue) or a text (SOOpenTextCell) takes it and moves it by one. */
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

/* Parameter ids of SOSetParam the filter sends on its own (0x4F after each
 * column and 0x54, the date base, are described with the section start). */
#define SO_PARAM_CELLS_WHOLE 0x60u  /* (0x60, 1, 0, 0) right before the end-of-
                                       document break of a damaged document whose
                                       damage lies past every sheet's records:
                                       every cell sent is whole and none is missing */

/* Special codes of SOEmitSpecial. */
#define SO_SPECIAL_TAB 1u
#define SO_SPECIAL_END_OF_CELL 0x0Du

/* Tag kinds of SOOpenTagged / SOCloseTagged. */
#define SO_TAG_PROPERTY 0xA0010004u
#define SO_TAG_USER_FIELD_NAME 0x201C0000u
#define SO_TAG_DISPLAY_FORMAT 0xA0100000u

/* Property numbers of the stamps (docs/hosting.md lists every number). Each
 * stamp with a valid date comes twice: as MM/DD/YY (two-digit year, no time)
 * in its place among the properties, and exactly as YYYY-MM-DDThh:mm:ss under
 * its number + SO_PROP_EXACT. The exact text has the whole year (at least four
 * digits, zero-padded; up to 65535), month and day as stored (not checked
 * against each other), the stamp's time when the time is valid (hours up to
 * 99), else 00:00:00, hundredths dropped. The exact document stamps follow the
 * revision (0x30) in the order created, changed, printed; a version's exact
 * date follows its 0x38 run. No exact run is sent once a read of its stream
 * has met the end of data (a version's, once its own time could not be read).
 * A stamp holding 1601-01-01T00:00:00 is one that was never set. */
#define SO_PROP_CREATED 0x17u
#define SO_PROP_CHANGED 0x2Eu
#define SO_PROP_PRINTED 0x21u
#define SO_PROP_VERSION_DATE 0x38u
#define SO_PROP_EXACT 0x1000u
#define SO_PROP_CREATED_EXACT 0x1017u
#define SO_PROP_CHANGED_EXACT 0x102Eu
#define SO_PROP_PRINTED_EXACT 0x1021u
#define SO_PROP_VERSION_DATE_EXACT 0x1038u

/* The sheet list: the first section's document-wide output holds, after the
 * version entries and before the built-in formats, one property run per sheet
 * of the document, in document order, the run's characters being the bytes of
 * the sheet's name as SONameSection gets them. SO_PROP_SHEET is the number of
 * a sheet that holds cell data (it has a section, in the same order),
 * SO_PROP_SHEET_EMPTY that of a sheet that holds none (it has no section).
 * A host that ignores unknown property numbers sees nothing new; one that
 * wants the whole workbook pairs its sections, in order, with the
 * SO_PROP_SHEET runs (guide: The sheet list). */
#define SO_PROP_SHEET 0x1040u
#define SO_PROP_SHEET_EMPTY 0x1041u

/* A byte's value 0-255 (0xFFFF: past the end of its stream); in a text cell
 * or inside a tagged run. */
typedef uint32_t(SDC_CALL *SOEmitCharFn)(uint32_t ch, SdcWord user1, SdcWord user2);
/* 0x0D end of cell, 1 tab; 0x121-0x12F format elements inside a format run. */
typedef uint32_t(SDC_CALL *SOEmitSpecialFn)(uint32_t code, SdcWord user1, SdcWord user2);
/* Kinds 1-4 (SO_BREAK_*). The answer's low 16 bits are read for kinds 3 and 4:
 * non-zero returns from VwStreamRead at the next record boundary. Answer 1 to
 * kind 3 to stop at each sheet's end. Always register it. */
typedef uint32_t(SDC_CALL *SOEmitBreakFn)(uint32_t kind, uint32_t zero, SdcWord user1,
                                          SdcWord user2);
/* Around the section's column list: SODefineColumn, SOSetColumnAttr and
 * SOSetParam(0x4F) per column. */
typedef uint32_t(SDC_CALL *SOOpenColumnListFn)(SdcWord user1, SdcWord user2);
typedef uint32_t(SDC_CALL *SOCloseColumnListFn)(SdcWord user1, SdcWord user2);
/* (1, 0, 0) starts a section (a sheet); (1, 1, 0) may follow the name for the
 * same sheet. */
typedef uint32_t(SDC_CALL *SOSetSectionKindFn)(uint32_t a, uint32_t b, uint32_t c,
                                               SdcWord user1, SdcWord user2);
/* The sheet's name, NUL-terminated stored bytes, valid during the call. */
typedef uint32_t(SDC_CALL *SONameSectionFn)(const char *name, SdcWord user1, SdcWord user2);
/* The last call of a section start; the section's cells follow. */
typedef uint32_t(SDC_CALL *SOSetSheetGeometryFn)(const SheetGeometry *geometry,
                                                 SdcWord user1, SdcWord user2);
/* Opens a run: a property or version field (SO_TAG_PROPERTY, numberWord points
 * to the number), a user field's name nested in its field, or a display format
 * (numberWord null). Characters up to SOCloseTagged belong to the run. */
typedef uint32_t(SDC_CALL *SOOpenTaggedFn)(uint32_t kind, uint32_t number,
                                           const uint32_t *numberWord, SdcWord user1,
                                           SdcWord user2);
/* Closes the innermost run: 0xFFFFFFFF for properties, the format's number for
 * display formats. */
typedef uint32_t(SDC_CALL *SOCloseTaggedFn)(uint32_t kind, uint32_t number, SdcWord user1,
                                            SdcWord user2);
/* One column of the list: name of length 1 or 2 units (A ... IV), 0x30100. The
 * host writes *word (not cleared before); it comes back in SOSetColumnAttr. */
typedef uint32_t(SDC_CALL *SODefineColumnFn)(const uint16_t *name, uint32_t flags,
                                             uint32_t length, uint32_t *word,
                                             SdcWord user1, SdcWord user2);
/* (0x505, the word the host wrote in SODefineColumn, 2). */
typedef uint32_t(SDC_CALL *SOSetColumnAttrFn)(uint32_t a, uint32_t word, uint32_t c,
                                              SdcWord user1, SdcWord user2);
/* Moves the cell position by count, which may be 0 or negative. */
typedef uint32_t(SDC_CALL *SOSkipCellsFn)(int32_t count, uint32_t b, uint32_t c, uint32_t d,
                                          SdcWord user1, SdcWord user2);
/* A text cell takes the position; its characters follow up to SOEmitSpecial
 * 0x0D. An end of cell without it (an empty text) takes no position. */
typedef uint32_t(SDC_CALL *SOOpenTextCellFn)(uint32_t a, uint32_t b, uint32_t c,
                                             SdcWord user1, SdcWord user2);
/* Before each number: (0, 0, 0) plain, or (2, 0, n) built-in format n = 1
 * date, 2 time, 3 date and time. */
typedef uint32_t(SDC_CALL *SOSetValueFormatFn)(uint32_t kind, uint32_t zero, uint32_t format,
                                               SdcWord user1, SdcWord user2);
/* A number cell takes the position: bytes are the stored little-endian IEEE-754
 * double, valid during the call. */
typedef uint32_t(SDC_CALL *SOEmitValueFn)(uint32_t kind, uint32_t zero,
                                          const uint8_t *bytes, SdcWord user1,
                                          SdcWord user2);
/* (0x54, 2415019): the date base, the Julian day of value 0; (0x4F, 1) after
 * each column. */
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

/* Fills the routine table as above (guide: The routine table). */
SDC_EXPORT void SDC_CALL VwGetRtns(SdcRoutine *table, uint16_t count);
/* Items 1-13: writes 2, 4, 12 (item 8) or 9 (item 9) bytes and returns 1;
 * item 1 is the SavePoint's size. Other items: 0 (guide: Information items). */
SDC_EXPORT uint32_t SDC_CALL VwGetInfo(void *buffer, uint16_t item);
/* Does nothing and returns 0, whatever it is given. */
SDC_EXPORT uint32_t SDC_CALL VwDoSpecial(void);
/* The no-op routine; also exported as VwGetSectionDataFunc,
 * VwSetSectionDataFunc and VwStreamReadRecord. Any arguments, no result. */
SDC_EXPORT void SDC_CALL SODummy(void);
SDC_EXPORT void SDC_CALL VwGetSectionDataFunc(void);
SDC_EXPORT void SDC_CALL VwSetSectionDataFunc(void);
SDC_EXPORT void SDC_CALL VwStreamReadRecord(void);

/* A new zero-filled instance record, or null when memory is short. */
SDC_EXPORT ProcRecord *SDC_CALL VwAllocProc(void);
/* Releases the record; close its document first. Null does nothing. */
SDC_EXPORT void SDC_CALL VwFreeProc(ProcRecord *proc);
/* *result = handle; every routine entry becomes SODummy. Call it before the
 * registrations: it undoes them. */
SDC_EXPORT void SDC_CALL VwLocalUp(SdcWord handle, SdcWord *result, ProcRecord *proc);
/* *result = handle; nothing else. */
SDC_EXPORT void SDC_CALL VwLocalDown(SdcWord handle, SdcWord *result);
/* Registers an output routine by id (1-145); null stands for SODummy; other
 * ids, and 119 and 120, change nothing. */
SDC_EXPORT void SDC_CALL VwSetSoRtn(int16_t id, SdcRoutine routine, ProcRecord *proc);
/* The two words passed last to every output routine. */
SDC_EXPORT void SDC_CALL VwSetUser(SdcWord user1, SdcWord user2, ProcRecord *proc);
/* Copies the 20-byte SavePoint out (after VwStreamTell) ... */
SDC_EXPORT void SDC_CALL VwGetData(void *buffer, ProcRecord *proc);
/* ... and back in (before VwStreamSeek). */
SDC_EXPORT void SDC_CALL VwSetData(const void *buffer, ProcRecord *proc);

/* Opens the document in file (a storage); the host words are ignored. 0 open
 * (also without SfxDocumentInfo, damaged), 9 cannot open, 10 no sheet with data, 11 password-protected (SDC_OPEN_*),
 * 12 damaged (SDC_DAMAGED): in place of 10 when the open met damage, in place
 * of 11 when the password flag lies past the end of data; FileInfo as for the
 * code it replaces. On 9-12 everything is released again. Sends no output. */
SDC_EXPORT int32_t SDC_CALL VwStreamOpen(HostStream *file, SdcWord hostWord1,
                                         SdcWord hostWord2, FileInfo *info,
                                         ProcRecord *proc);
/* Starts the next sheet with data (name, on the first one the properties and
 * formats, the column list, the geometry), or sends SOEmitBreak(2) when none is
 * left. 0, or 9 when the first section cannot read SfxDocumentInfo that was
 * there at open (the document is then closed); 12 in place of 0 when it sends SOEmitBreak(2) for
 * a damaged document. */
SDC_EXPORT int32_t SDC_CALL VwStreamSection(HostStream *file, ProcRecord *proc);
/* Delivers cells, whole records at a time, until the host's answer to a break
 * asks it to return or the document ends (SOEmitBreak(3) or (2)). 0, or 12
 * when it sends SOEmitBreak(2) for a damaged document. */
SDC_EXPORT int32_t SDC_CALL VwStreamRead(HostStream *file, ProcRecord *proc);
/* Saves the reading position into the SavePoint. Always 0. */
SDC_EXPORT int32_t SDC_CALL VwStreamTell(HostStream *file, ProcRecord *proc);
/* Returns to the SavePoint's position (after VwSetData). Always 0. */
SDC_EXPORT int32_t SDC_CALL VwStreamSeek(HostStream *file, ProcRecord *proc);
/* Closes every sub-stream and releases the document's memory; safe to repeat.
 * The file's own object is the host's to close. */
SDC_EXPORT void SDC_CALL VwStreamClose(HostStream *file, ProcRecord *proc);

#ifdef __cplusplus
}
#endif

#endif /* SDCFILTER_H */
