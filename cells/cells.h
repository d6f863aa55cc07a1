/*
 * cells.h - delivering a sheet's cells.
 *
 * The walker reads the body stream one top-level record at a time and hands
 * each cell to the routine for its kind. Each kind ends its cell with the
 * end-of-cell pair, SOEmitSpecial (0x0D) and SOEmitBreak (4, 0), and returns
 * the host's answer to that break; the walker keeps its low 16 bits as the
 * stop word and returns at the next record boundary when it is not 0.
 */
#ifndef SDC_CELLS_H
#define SDC_CELLS_H

#include <stdint.h>

#include "bufreader.h"
#include "sdc_state.h"

/* Reads and delivers the current sheet's records from the body reader's
 * position. SdcEndResult (0, or SDC_DAMAGED for a damaged document) when it
 * sent the end-of-document break, else 0. A walk that ends before the end of
 * the document record (the end of data, a column block's end-of-data and
 * progress tests, a record that makes no progress) marks the document
 * damaged. */
int32_t WalkSheetCells(BufReader *body, BufReader *style, ProcRecord *proc);

/* One number: DeliverValueCell (value_cell.h), inline in the walker. */

/* One counted text (u16 n, n bytes) as a text cell; raises *row by 1 when it
 * opens the cell. A text of the single byte 0xFF is the empty-cell marker:
 * nothing is delivered and the result is 0. Otherwise the answer to the
 * end-of-cell break. */
uint32_t EmitTextCell(BufReader *reader, uint16_t *row, ProcRecord *proc);

/* One counted text (u16 n, n bytes) as one line of the text cell whose state
 * *open holds: after a line break when the cell is open, else the cell opens
 * (*open set, *row raised by 1) before the line's first character. An empty
 * text is an empty line (a line break in an open cell, nothing otherwise);
 * the empty-cell marker is no line and sends nothing. The cell's closing
 * pair is left to CloseTextCell. */
void EmitTextLine(BufReader *reader, bool *open, uint16_t *row, ProcRecord *proc);

/* The same for a text whose length has already been read, except that the
 * text ends at the end of data: no character is sent for bytes that are not
 * there (the attribute pool's texts, which every lookup may read again). */
void EmitPoolTextLine(BufReader *reader, uint32_t length, bool *open, uint16_t *row,
                      ProcRecord *proc);

/* The end-of-cell pair; the host's answer to its break. */
uint32_t CloseTextCell(ProcRecord *proc);

/* The next entry of the attribute record with the given id in the pool of
 * "SfxStyleSheets"; for the text attribute its text goes out as one more line
 * of the text cell whose state *open holds (EmitPoolTextLine). */
void LookUpPoolEntry(BufReader *style, uint16_t id, ProcRecord *proc, bool *open);

/* A rich-text cell: one text cell whose lines are its paragraphs and then the
 * pool text that its attribute names, at the cell's own row. The body reader
 * ends at the end of the cell's data. Returns the stop word to keep: the
 * answer to the cell's end-of-cell break, or stop when nothing was delivered. */
uint16_t EmitRichTextCell(BufReader *body, BufReader *style, ProcRecord *proc, uint16_t stop);

#endif /* SDC_CELLS_H */
