/*
 * records.h - what the filter knows of the record streams it reads.
 *
 * "StarCalcDocument" and "SfxStyleSheets" are sequences of records, at every
 * level framed the same way:
 *
 *   offset  width   field
 *   0       u16     tag
 *   2       u32     length of the payload that follows
 *   6       length  payload
 *
 * A container's payload is itself a sequence of records; a reader that meets
 * one reads the next header from inside it. Every other record is passed over
 * by its length. All values are little-endian; positions are unsigned 32-bit
 * offsets from the start of the sub-stream.
 *
 * Body stream, as far as the readers go:
 *
 *   0x422D document record (container: all sheets; its end is tableEnd)
 *     0x4222 sheet record (container)
 *       0x4240 column block: column entries up to its end E, then at E a size
 *              table record whose payload holds one u32 per entry (first at E+6)
 *         column entry: u8 column number, then
 *           0x4250 cell list: u16 count, cell entries; then at its end F a
 *                  size table record with one u32 per formula cell (at F+6)
 *           further sub-records up to the entry's end (cell list tag + size)
 *       0x4242 sheet options record: u16 n, name[n], 7 bytes, u16 m, m bytes,
 *              3 bytes, u8 flag, rest; followed by 0x4222 or 0x4243 when
 *              another sheet begins
 *
 *   cell entry: u16 row, u8 type, u8 (first byte a formula size counts), data
 *     1 value     8-byte IEEE-754 double
 *     2, 6 text   u16 n, n bytes
 *     3 formula   Q = the byte at offset 3, S its size: Q+1 u8 flags, Q+2 u16
 *                 format word, Q+4 a double (flag 0x08) or a counted text
 *                 (flag 0x10 without 0x08); the formula ends at Q + S
 *     4 note      nothing
 *     5 rich text u16, u32 L, L bytes
 *     other       nothing is read
 *   (how each type's length is found: the table of cell_layout.h, which the
 *   pre-scan and the cell walker share)
 */
#ifndef SDC_RECORDS_H
#define SDC_RECORDS_H

#include <stdint.h>

/* Framing. */
#define REC_HEADER_SIZE 6u          /* u16 tag + u32 length */
#define REC_SIZE_TABLE_FIRST 6u     /* first u32 of a size table: its record's start + 6 */
#define REC_SIZE_TABLE_TAG_SIZE 2u  /* what a reader skips before a size table's length */

/* Body stream tags. */
#define TAG_DOCUMENT 0x422Du       /* container of all sheets */
#define TAG_SHEET 0x4222u          /* container of one sheet */
#define TAG_SHEET_ALT 0x4243u      /* skipped; after sheet options it starts a sheet */
#define TAG_COLUMN_BLOCK 0x4240u   /* the sheet's cell data */
#define TAG_SHEET_OPTIONS 0x4242u  /* name and flag; closes the sheet */
#define TAG_CELL_LIST 0x4250u      /* first sub-record of a column entry */
#define TAG_END_OF_DATA 0xFFFFu    /* what a tag read past the end yields */

/* Cell types. */
#define CELL_VALUE 1u
#define CELL_TEXT 2u
#define CELL_FORMULA 3u
#define CELL_NOTE 4u
#define CELL_RICH_TEXT 5u
#define CELL_TEXT_ALT 6u

#define CELL_ENTRY_HEAD 4u    /* row, type and the uninterpreted byte */
/* The row that no cell can take: the row counter is 16-bit and would wrap to
 * 0 past it (a sheet of the application has far fewer rows). A cell there, or
 * a text that would open there, ends the column block as the end of data. */
#define CELL_ROW_NONE 0xFFFFu
#define CELL_VALUE_SIZE 8u    /* an IEEE-754 double */

/* Formula result flags and format words. */
#define FORMULA_HAS_VALUE 0x08u
#define FORMULA_HAS_TEXT 0x10u
#define FORMULA_FORMAT_DATE 2u
#define FORMULA_FORMAT_TIME 4u
#define FORMULA_FORMAT_DATE_TIME 6u

/* Display format numbers (the built-in formats). */
#define FORMAT_NONE 0u
#define FORMAT_DATE 1u
#define FORMAT_TIME 2u
#define FORMAT_DATE_TIME 3u

/* Sheet options record: what lies around the name and the flag byte. */
#define OPTIONS_AFTER_NAME 7u   /* bytes between the name and m */
#define OPTIONS_BEFORE_FLAG 3u  /* bytes between the m bytes and the flag */
#define OPTIONS_FIXED_BYTES 15u /* u16 n + 7 + u16 m + 3 + flag: L - (n + m + 15) follow */

/* Style stream. */
#define TAG_POOLS 0x4213u       /* container of the pools */
#define TAG_ATTR_POOL 0x4214u   /* the attribute pool: header, then attribute records */

/* Pool header (0x4214 payload, or a rich-text cell's own pool):
 *   0  20 bytes   | 20 u16 n | 22 n bytes | 22+n 8 bytes | 30+n u16 m | 32+n u32 k
 * first attribute record at k + 4*m + 14. */
#define POOL_HEAD_SKIP 20u
#define POOL_AFTER_N 8u
#define POOL_FIRST_RECORD_BIAS 14u

/* Attribute record at R:
 *   0 2 bytes | 2 u16 id | 4 12 bytes | 16 u16 c | 18 u32 o | 22 entries
 * next record at o + 4*c. */
#define ATTR_ID_OFFSET 2u
#define ATTR_SKIP_TO_COUNT 12u
#define ATTR_ENTRIES_OFFSET 22u

/* Pool entry:
 *   0 13 bytes | 13 u16 s1 | s1 bytes | u16 s2 | s2 bytes of text | 4 bytes |
 *   u16 s3 | s3 bytes | 6 bytes */
#define ENTRY_HEAD_SKIP 13u
#define ENTRY_AFTER_TEXT 4u
#define ENTRY_TAIL 6u

#define ATTR_TEXT 0x0FB6u       /* the text attribute: its text lies in the pool */
#define ATTR_RANGE_FIRST 0x0F9Au /* own-pool walk: ids 0x0F9A up to ATTR_TEXT */

#endif /* SDC_RECORDS_H */
