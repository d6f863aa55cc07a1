// http_status.h - the HTTP status of a response, by its status word. The words
// and their HTTP statuses are the host library's table of outcomes
// (host/lib/outcomes.h); the service adds only queue-full, for a request it
// turns away before any document is read.
#ifndef SDCSERVE_HTTP_STATUS_H
#define SDCSERVE_HTTP_STATUS_H

#include <string>

namespace sdcserve {

// The word the service answers with when its queue is full (503 with Retry-After).
constexpr const char *kQueueFull = "queue-full";

// The HTTP status for a status word: the table's, 503 for queue-full, 500
// for a word that is no row's (or a run's, which has no response).
unsigned HttpStatus(const std::string &word);

}  // namespace sdcserve

#endif
