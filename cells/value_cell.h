/*
 * value_cell.h - the delivery of one number, inline for the cell walker.
 *
 * A number costs the host four calls and the filter little else, so in a
 * sheet of numbers a call into a routine of its own would be a good part of
 * the filter's own work: the walker takes the body here instead.
 *
 * The 8 bytes of the IEEE-754 double pass to the host exactly as stored,
 * without conversion or validation; NaNs and infinities included.
 */
#ifndef SDC_VALUE_CELL_H
#define SDC_VALUE_CELL_H

#include <string.h>

#include "bufreader.h"
#include "records.h"
#include "sdc_state.h"

/* The display format (0 none, 1 date, 2 time, 3 date and time), the 8 stored
 * bytes exactly as they stand (0xFF for a byte past the end of data), the
 * end-of-cell pair; the answer to the end-of-cell break. The reader stands at
 * the first value byte and ends after the eighth. */
static inline uint32_t DeliverValueCell(BufReader *r, uint32_t format, ProcRecord *proc)
{
    if (format == FORMAT_NONE)
        SOSetValueFormat(proc, 0, 0, 0);
    else
        SOSetValueFormat(proc, 2, 0, format);
    uint8_t value[CELL_VALUE_SIZE];
    if (BufBuffered(r) >= (int32_t)CELL_VALUE_SIZE) {
        /* All eight in the buffer: no byte read could refill or meet the end. */
        memcpy(value, BufPeek(r), CELL_VALUE_SIZE);
        BufConsume(r, CELL_VALUE_SIZE);
    } else {
        for (uint32_t i = 0; i < CELL_VALUE_SIZE; i++) value[i] = (uint8_t)BufGetByte(r);
    }
    SOEmitValue(proc, value);
    SOEmitSpecial(proc, SO_SPECIAL_END_OF_CELL);
    return SOEmitBreak(proc, SO_BREAK_CELL, 0);
}

#endif /* SDC_VALUE_CELL_H */
