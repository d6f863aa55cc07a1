// Value cells: numbers and the value results of formulas.
//
// The 8 bytes of the IEEE-754 double pass to the host exactly as stored,
// without conversion or validation; NaNs and infinities included.
#include "cells.h"
#include "records.h"

uint32_t EmitValueCell(BufReader *r, uint32_t format, ProcRecord *proc)
{
    if (format == FORMAT_NONE)
        SOSetValueFormat(proc, 0, 0, 0);
    else
        SOSetValueFormat(proc, 2, 0, format);
    uint8_t value[CELL_VALUE_SIZE];
    for (uint32_t i = 0; i < CELL_VALUE_SIZE; i++) value[i] = (uint8_t)BufGetByte(r);
    SOEmitValue(proc, value);
    SOEmitSpecial(proc, SO_SPECIAL_END_OF_CELL);
    return SOEmitBreak(proc, SO_BREAK_CELL, 0);
}
