// convert_outcome.h - a document converted by the host library, in the
// batch's words: its status and message with the notes a single-file run
// prints on standard error. For the programs that run the host library's
// converter in the batch's workers (sdcdump's batch mode, sdcserve): the
// library sdcbatchconvert, which links the host library and the batch, so
// that sdcbatch itself links none of the filter.
#ifndef SDCBATCH_CONVERT_OUTCOME_H
#define SDCBATCH_CONVERT_OUTCOME_H

#include "batch.h"
#include "sdchost.h"
#include "writer.h"

namespace sdcbatch {

// outputs are left empty: what they are relative to is the caller's.
Outcome ConvertOutcome(const sdchost::Result &r, const sdchost::ConvertInfo &info);

}  // namespace sdcbatch

#endif
