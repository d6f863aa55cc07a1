// convert_outcome.h - a document converted by the host library, in the
// batch's words: its status word, exit status and message with the notes a
// single-file run prints on standard error. For the programs that run the
// host library's converter in the batch's workers (sdcdump's batch mode,
// sdcserve); header only, so that sdcbatch itself links none of the filter.
#ifndef SDCBATCH_CONVERT_OUTCOME_H
#define SDCBATCH_CONVERT_OUTCOME_H

#include <string>

#include "batch.h"
#include "sdchost.h"
#include "writer.h"

namespace sdcbatch {

// outputs are left empty: what they are relative to is the caller's.
inline Outcome ConvertOutcome(const sdchost::Result &r, const sdchost::ConvertInfo &info, int exit)
{
    Outcome out;
    out.status = sdchost::StatusWord(r.status);
    out.exit = exit;
    out.message = r.message;
    auto note = [&out](const std::string &n) {
        out.message += (out.message.empty() ? "" : "; ") + n;
    };
    if (r.delivered()) {
        if (info.replaced != 0)
            note(std::to_string(info.replaced) + " cell(s) replaced by later cells at the same position");
        if (info.dropped != 0) note(std::to_string(info.dropped) + " cell(s) dropped: they lie outside the sheet");
        if (info.truncated != 0) note(std::to_string(info.truncated) + " text cell(s) cut at 16 MB");
        for (const std::string &n : info.notes) note(n);
    }
    out.sheets = info.sheets;
    out.cells = info.cells;
    return out;
}

}  // namespace sdcbatch

#endif
