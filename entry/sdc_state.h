/*
 * sdc_state.h - the instance record and the one way the filter calls the host.
 *
 * A ProcRecord is all the filter knows about one open document. The host
 * obtains it from VwAllocProc, and every entry point that reads the document is
 * handed it; nothing else holds state, so documents can be read side by side on
 * as many threads as the host likes.
 *
 *   ProcRecord
 *   +-- DocState (first 20 bytes: the SavePoint that VwGetData/VwSetData copy)
 *   +-- routine entries, one per output-routine id 1..145 (none for 119, 120)
 *   +-- userWord1, userWord2
 *   +-- selfPtr (the record's own heap block)
 *
 * The output-call helpers at the end of this file are the only place where the
 * filter calls a host output routine: each takes the routine from the entry of
 * its id, passes its arguments, then userWord1 and userWord2.
 */
#ifndef SDC_STATE_H
#define SDC_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "sdcfilter.h"

typedef struct BufReader BufReader;

/* One sheet of the sheet index. */
typedef struct SheetEntry {
    uint32_t flag;    /* 1: the sheet holds cell data; 2: it holds none */
    uint32_t offset;  /* stream position at which the sheet's records begin */
} SheetEntry;

#define SHEET_HAS_DATA 1u
#define SHEET_NO_DATA 2u

/* The document state at the head of the instance record. Fields bodyPos to
 * lastAttr (20 bytes) form the SavePoint: the reading position and the cell
 * walker's place. Everything after it (readers, sheet table, propsDone) is left
 * alone by a restore, so a restore never reopens a stream or repeats the first
 * section's output. */
typedef struct DocState {
    uint32_t bodyPos;        /* body position saved for the host by VwStreamTell */
    uint32_t tableEnd;       /* end of the payload of the last document record met */
    uint16_t rowNo;          /* walker: next row of the column not yet accounted for */
    uint16_t columnNo;       /* walker: the column being delivered */
    uint16_t curSheet;       /* sheet index entry of the current section; 0xFFFF after open */
    uint16_t rowCount;       /* rows of the current sheet, from the pre-scan */
    uint16_t colCount;       /* columns of the current sheet, from the pre-scan */
    uint16_t lastAttr;       /* attribute id of the pool record the style reader is in */
    BufReader *propReader;   /* "SfxDocumentInfo" or "VersionList" while one is read */
    BufReader *bodyReader;   /* "StarCalcDocument" */
    BufReader *styleReader;  /* "SfxStyleSheets"; null when it holds no attribute pool */
    uint32_t styleDataPos;   /* first attribute record of the pool in "SfxStyleSheets" */
    uint32_t propsDone;      /* PROPS_SENT once the first section sent the document-wide
                                output; PROPS_NO_INFO before it when the open found no
                                "SfxDocumentInfo" */
    uint16_t sheetCount;     /* entries filled in the sheet table */
    uint16_t damaged;        /* DAMAGED once a reader met the end of the data where
                                the document's layout says more must follow, or a
                                record that makes no progress: the document is
                                cut or broken (see SdcMarkDamaged); DAMAGED_PAST_CELLS
                                while the only damage lies where no cell can be */
    SheetEntry *sheetHandle; /* the sheet table's heap block, released at close */
    SheetEntry *sheetTable;  /* the entries; always the same block as sheetHandle */
    uint32_t sheetCapacity;  /* entries the block has room for */
} DocState;

#define PROPS_SENT 1u
#define PROPS_NO_INFO 2u

/* The damage mark. It belongs to the document, not to the reading position:
 * it lies outside the SavePoint, so VwSetData leaves it, and only the next
 * VwStreamOpen clears it. Every call that sends the end-of-document break
 * answers SDC_DAMAGED instead of 0 once it is set (SdcEndResult).
 *
 * Damage that lies where no cell can be (the body's last top-level record
 * running past the end of the stream, found by the sheet index: every sheet's
 * records lie before it) is marked DAMAGED_PAST_CELLS; any other damage,
 * found before or after it, makes the mark DAMAGED. The end-of-document break
 * of a document still so marked is preceded by SOSetParam(SO_PARAM_CELLS_WHOLE),
 * so that a host can say that every cell it received is whole. */
#define DAMAGED 1u
#define DAMAGED_PAST_CELLS 2u
static inline void SdcMarkDamaged(DocState *d) { d->damaged = DAMAGED; }
static inline void SdcMarkDamagedPastCells(DocState *d)
{
    if (d->damaged == 0) d->damaged = DAMAGED_PAST_CELLS;
}
static inline int32_t SdcEndResult(const DocState *d)
{
    return d->damaged != 0 ? SDC_DAMAGED : 0;
}

/* Routine entries: ids 1 to 145 except 119 and 120, and two spare entries. */
#define SO_ROUTINE_ENTRIES 145
#define SO_ID_MAX 145

struct ProcRecord {
    DocState doc;
    SdcRoutine routines[SO_ROUTINE_ENTRIES];
    SdcWord userWord1;
    SdcWord userWord2;
    ProcRecord *selfPtr;  /* the heap block that holds this record */
};

/* The record's state as the entry points check it. A document is open on a
 * record from a VwStreamOpen that answered 0 until VwStreamClose (or until a
 * first section that failed, which closes it); the body reader exists exactly
 * then, since every failed open and every close releases it and clears the
 * field, and VwAllocProc hands out a zero record. The readers and the sheet
 * table are used, and the host's stream and output routines called, only
 * while a document is open: a call in any other state returns at once with
 * its fixed result. */
static inline int SdcDocumentOpen(const ProcRecord *proc)
{
    return proc != NULL && proc->doc.bodyReader != NULL;
}

/* The entry of an output-routine id, or -1 for an id without one (0, negative,
 * above 145, 119 and 120). */
static inline int SoRoutineEntry(int id)
{
    if (id < 1 || id > SO_ID_MAX || id == 119 || id == 120) return -1;
    return id < 119 ? id - 1 : id - 3;
}

#ifdef __cplusplus
static_assert(offsetof(DocState, propReader) >= SDC_SAVEPOINT_SIZE,
              "the SavePoint must be the first 20 bytes of DocState");
static_assert(offsetof(DocState, lastAttr) + sizeof(uint16_t) == SDC_SAVEPOINT_SIZE,
              "the SavePoint ends with lastAttr");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The 32-bit layout that hosts of the 32-bit library rely on. */
static_assert(sizeof(DocState) == 56, "DocState is 56 bytes on 32-bit targets");
static_assert(offsetof(DocState, propReader) == 20, "propReader at 20");
static_assert(offsetof(DocState, bodyReader) == 24, "bodyReader at 24");
static_assert(offsetof(DocState, styleReader) == 28, "styleReader at 28");
static_assert(offsetof(DocState, styleDataPos) == 32, "styleDataPos at 32");
static_assert(offsetof(DocState, propsDone) == 36, "propsDone at 36");
static_assert(offsetof(DocState, sheetCount) == 40, "sheetCount at 40");
static_assert(offsetof(DocState, damaged) == 42, "damaged in the two bytes after sheetCount");
static_assert(offsetof(DocState, sheetHandle) == 44, "sheetHandle at 44");
static_assert(offsetof(DocState, sheetTable) == 48, "sheetTable at 48");
static_assert(offsetof(DocState, sheetCapacity) == 52, "sheetCapacity at 52");
static_assert(offsetof(ProcRecord, routines) == 56, "routine entries follow DocState");
static_assert(sizeof(SdcRoutine) == 4, "32-bit code addresses");
static_assert(offsetof(ProcRecord, userWord1) == 56 + 4 * SO_ROUTINE_ENTRIES,
              "user words follow the routine entries");
static_assert(sizeof(ProcRecord) == 56 + 4 * SO_ROUTINE_ENTRIES + 12,
              "user words and selfPtr close the record");
static_assert(sizeof(SheetEntry) == 8, "SheetEntry is two words");
static_assert(sizeof(FileInfo) == 32, "FileInfo layout");
#endif
#endif

/* ---- Output calls ----------------------------------------------------------
 * The entry is taken as it stands; it is never tested for null (the host calls
 * VwLocalUp before anything that produces output). An entry that still holds
 * the no-op routine is not called at all: SODummy has no result, and the
 * answer the walker reads from a break is then 0. */

#ifdef __cplusplus
extern "C" {
#endif
SDC_EXPORT void SDC_CALL SODummy(void);
#ifdef __cplusplus
}
#endif

#define SO_ROUTINE(proc, id, type) ((type)(proc)->routines[SoRoutineEntry(id)])
#define SO_IS_DUMMY(proc, id) ((proc)->routines[SoRoutineEntry(id)] == (SdcRoutine)SODummy)

static inline uint32_t SOEmitChar(ProcRecord *p, uint32_t ch)
{
    if (SO_IS_DUMMY(p, SO_EMIT_CHAR)) return 0;
    return SO_ROUTINE(p, SO_EMIT_CHAR, SOEmitCharFn)(ch, p->userWord1, p->userWord2);
}

static inline uint32_t SOEmitSpecial(ProcRecord *p, uint32_t code)
{
    if (SO_IS_DUMMY(p, SO_EMIT_SPECIAL)) return 0;
    return SO_ROUTINE(p, SO_EMIT_SPECIAL, SOEmitSpecialFn)(code, p->userWord1, p->userWord2);
}

static inline uint32_t SOEmitBreak(ProcRecord *p, uint32_t kind, uint32_t zero)
{
    if (SO_IS_DUMMY(p, SO_EMIT_BREAK)) return 0;
    return SO_ROUTINE(p, SO_EMIT_BREAK, SOEmitBreakFn)(kind, zero, p->userWord1,
                                                       p->userWord2);
}

static inline uint32_t SOOpenColumnList(ProcRecord *p)
{
    if (SO_IS_DUMMY(p, SO_OPEN_COLUMN_LIST)) return 0;
    return SO_ROUTINE(p, SO_OPEN_COLUMN_LIST, SOOpenColumnListFn)(p->userWord1, p->userWord2);
}

static inline uint32_t SOCloseColumnList(ProcRecord *p)
{
    if (SO_IS_DUMMY(p, SO_CLOSE_COLUMN_LIST)) return 0;
    return SO_ROUTINE(p, SO_CLOSE_COLUMN_LIST, SOCloseColumnListFn)(p->userWord1,
                                                                    p->userWord2);
}

static inline uint32_t SOSetSectionKind(ProcRecord *p, uint32_t a, uint32_t b, uint32_t c)
{
    if (SO_IS_DUMMY(p, SO_SET_SECTION_KIND)) return 0;
    return SO_ROUTINE(p, SO_SET_SECTION_KIND, SOSetSectionKindFn)(a, b, c, p->userWord1,
                                                                  p->userWord2);
}

static inline uint32_t SONameSection(ProcRecord *p, const char *name)
{
    if (SO_IS_DUMMY(p, SO_NAME_SECTION)) return 0;
    return SO_ROUTINE(p, SO_NAME_SECTION, SONameSectionFn)(name, p->userWord1, p->userWord2);
}

static inline uint32_t SOSetSheetGeometry(ProcRecord *p, const SheetGeometry *g)
{
    if (SO_IS_DUMMY(p, SO_SET_SHEET_GEOMETRY)) return 0;
    return SO_ROUTINE(p, SO_SET_SHEET_GEOMETRY, SOSetSheetGeometryFn)(g, p->userWord1,
                                                                      p->userWord2);
}

static inline uint32_t SOOpenTagged(ProcRecord *p, uint32_t kind, uint32_t number,
                                    const uint32_t *numberWord)
{
    if (SO_IS_DUMMY(p, SO_OPEN_TAGGED)) return 0;
    return SO_ROUTINE(p, SO_OPEN_TAGGED, SOOpenTaggedFn)(kind, number, numberWord,
                                                         p->userWord1, p->userWord2);
}

static inline uint32_t SOCloseTagged(ProcRecord *p, uint32_t kind, uint32_t number)
{
    if (SO_IS_DUMMY(p, SO_CLOSE_TAGGED)) return 0;
    return SO_ROUTINE(p, SO_CLOSE_TAGGED, SOCloseTaggedFn)(kind, number, p->userWord1,
                                                           p->userWord2);
}

static inline uint32_t SODefineColumn(ProcRecord *p, const uint16_t *name, uint32_t flags,
                                      uint32_t length, uint32_t *word)
{
    if (SO_IS_DUMMY(p, SO_DEFINE_COLUMN)) return 0;
    return SO_ROUTINE(p, SO_DEFINE_COLUMN, SODefineColumnFn)(name, flags, length, word,
                                                             p->userWord1, p->userWord2);
}

static inline uint32_t SOSetColumnAttr(ProcRecord *p, uint32_t a, uint32_t word, uint32_t c)
{
    if (SO_IS_DUMMY(p, SO_SET_COLUMN_ATTR)) return 0;
    return SO_ROUTINE(p, SO_SET_COLUMN_ATTR, SOSetColumnAttrFn)(a, word, c, p->userWord1,
                                                                p->userWord2);
}

static inline uint32_t SOSkipCells(ProcRecord *p, int32_t count)
{
    if (SO_IS_DUMMY(p, SO_SKIP_CELLS)) return 0;
    return SO_ROUTINE(p, SO_SKIP_CELLS, SOSkipCellsFn)(count, 0, 0, 0, p->userWord1,
                                                       p->userWord2);
}

static inline uint32_t SOOpenTextCell(ProcRecord *p)
{
    if (SO_IS_DUMMY(p, SO_OPEN_TEXT_CELL)) return 0;
    return SO_ROUTINE(p, SO_OPEN_TEXT_CELL, SOOpenTextCellFn)(0, 0, 0, p->userWord1,
                                                              p->userWord2);
}

static inline uint32_t SOSetValueFormat(ProcRecord *p, uint32_t kind, uint32_t zero,
                                        uint32_t format)
{
    if (SO_IS_DUMMY(p, SO_SET_VALUE_FORMAT)) return 0;
    return SO_ROUTINE(p, SO_SET_VALUE_FORMAT, SOSetValueFormatFn)(kind, zero, format,
                                                                  p->userWord1, p->userWord2);
}

static inline uint32_t SOEmitValue(ProcRecord *p, const uint8_t *bytes)
{
    if (SO_IS_DUMMY(p, SO_EMIT_VALUE)) return 0;
    return SO_ROUTINE(p, SO_EMIT_VALUE, SOEmitValueFn)(4, 0, bytes, p->userWord1,
                                                       p->userWord2);
}

static inline uint32_t SOSetParam(ProcRecord *p, uint32_t id, uint32_t value, uint32_t c,
                                  uint32_t d)
{
    if (SO_IS_DUMMY(p, SO_SET_PARAM)) return 0;
    return SO_ROUTINE(p, SO_SET_PARAM, SOSetParamFn)(id, value, c, d, p->userWord1,
                                                     p->userWord2);
}

/* The end-of-document break, with the cells-whole parameter before it for a
 * document whose only damage lies past its cells (see SdcMarkDamaged); the
 * result of the call that sends it (SdcEndResult). */
static inline int32_t SdcEndDocument(ProcRecord *p)
{
    if (p->doc.damaged == DAMAGED_PAST_CELLS) SOSetParam(p, SO_PARAM_CELLS_WHOLE, 1, 0, 0);
    SOEmitBreak(p, SO_BREAK_DOCUMENT, 0);
    return SdcEndResult(&p->doc);
}

#endif /* SDC_STATE_H */
