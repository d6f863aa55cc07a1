// http_status.h - the HTTP status of a response, by its document's status.
// The statuses and their HTTP statuses are the host library's table of
// outcomes (host/lib/outcomes.h); the service adds only queue-full, for a
// request it turns away before any document is read, and Tika's calls
// answer a document of a type they do not read with 422, as Tika does.
#ifndef SDCSERVE_HTTP_STATUS_H
#define SDCSERVE_HTTP_STATUS_H

#include "outcomes.h"

namespace sdcserve {

// The word the service answers with when it cannot take a request now (its
// queue or spool area full, the drain): kBusyHttp with Retry-After.
constexpr const char *kQueueFull = "queue-full";
constexpr unsigned kBusyHttp = 503;

// The HTTP status for a status: the table's row (500 for a run's, which has
// no response); on Tika's calls (tika) 422 where the row says 415.
unsigned HttpStatus(sdchost::Status status, bool tika = false);

}  // namespace sdcserve

#endif
