// convert_outcome.cpp - the host library's result in the batch's words
// (convert_outcome.h).
#include "convert_outcome.h"

#include <string>

namespace sdcbatch {

// Starts from the status and message in r and appends the losses that info counted, each only when
// its count is not zero, then info's own notes in their order.
Outcome ConvertOutcome(const sdchost::Result &r, const sdchost::ConvertInfo &info)
{
    Outcome out;
    out.status = r.status;
    out.message = r.message;
    auto note = [&out](const std::string &n) {
        // The separator needs text before it: an empty message given notes "a" and "b" becomes "a;
        // b".
        out.message += (out.message.empty() ? "" : "; ") + n;
    };
    // Without delivery the message stays as r gave it; sheets and cells are copied either way.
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
