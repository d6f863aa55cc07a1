// http_status.cpp - document statuses as HTTP statuses (http_status.h).
#include "http_status.h"

#include "outcomes.h"

namespace sdcserve {

unsigned HttpStatus(const std::string &word)
{
    if (word == kQueueFull) return 503;
    const sdchost::OutcomeRow *row = sdchost::FindOutcome(word.c_str());
    return row != nullptr && row->http != 0 ? unsigned(row->http) : 500;
}

}  // namespace sdcserve
