// http_status.cpp - document statuses as HTTP statuses (http_status.h).
#include "http_status.h"

namespace sdcserve {

unsigned HttpStatus(sdchost::Status status, bool tika)
{
    const int http = sdchost::Outcome(status).http;
    if (http == 0) return 500;
    if (tika && http == 415) return 422;
    return unsigned(http);
}

}  // namespace sdcserve
