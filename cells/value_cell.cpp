// Value cells: numbers and the value results of formulas.
//
// The 8 bytes of the IEEE-754 double pass to the host exactly as stored,
// without conversion or validation; NaNs and infinities included. The body is
// in value_cell.h, which the cell walker includes for its own calls.
#include "cells.h"
#include "value_cell.h"

uint32_t EmitValueCell(BufReader *r, uint32_t format, ProcRecord *proc)
{
    return DeliverValueCell(r, format, proc);
}
