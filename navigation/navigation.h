/*
 * navigation.h - opening a document and moving through its sheets.
 *
 * VwStreamOpen makes readers over the body and style streams, finds the
 * attribute pool, refuses a protected document and builds the sheet index.
 * VwStreamSection then goes from sheet to sheet: it places the body reader at
 * the sheet's first record, lets the pre-scan measure the sheet and name it,
 * sends the document-wide output on the first section, and describes the
 * columns and the geometry. The cell walker reads on from there.
 */
#ifndef SDC_NAVIGATION_H
#define SDC_NAVIGATION_H

#include <stdint.h>

#include "bufreader.h"
#include "sdc_state.h"

/* Sub-stream names. */
#define STREAM_BODY "StarCalcDocument"
#define STREAM_STYLES "SfxStyleSheets"
#define STREAM_INFO "SfxDocumentInfo"
#define STREAM_VERSIONS "VersionList"

/* Opens the named sub-stream of file and makes a reader over it. 0 with *out
 * set, or SDC_OPEN_FAILED with nothing left open (a sub-stream over which no
 * reader could be made is closed again); *missing, when given, tells the host's
 * refusal to open the sub-stream (true) from a reader that could not be had. */
int32_t OpenSubStreamReader(HostStream *file, const char *name, BufReader **out,
                            bool *missing = nullptr);

/* Destroys *reader, closes the sub-stream it hands back, clears *reader. */
void CloseSubStreamReader(BufReader **reader);

/* Walks the body stream once from the body reader's position and lists its
 * sheets in the sheet table. 0 when a sheet holds cell data, SDC_OPEN_NO_DATA
 * when none does, SDC_OPEN_FAILED when the table cannot be had. The reader is
 * put back where it stood. */
int32_t BuildSheetIndex(ProcRecord *proc);

/* The sheet list: one property run per entry of the sheet table, in order,
 * SO_PROP_SHEET for a sheet with data and SO_PROP_SHEET_EMPTY for one
 * without, holding the sheet's name. Marks the document damaged where a
 * name is cut. The reader is put back where it stood. */
void SendSheetList(ProcRecord *proc);

/* Whether the host set SDC_OPTION_EMPTY_DOCUMENTS to 1: a document without
 * cell data then opens. */
bool EmptyDocumentsOpen();

/* Measures the sheet whose first record the body reader stands at: sets
 * rowCount and colCount (each at least 1), sends the sheet's name (and a
 * second section kind for some sheets), and puts the reader back. */
void PrescanSheet(BufReader *body, ProcRecord *proc);

/* The date base and the three built-in display formats, once per document. */
void DefineDateTimeFormats(ProcRecord *proc);

#endif /* SDC_NAVIGATION_H */
