// outcomes.h - the one place where sdcserve turns a document's status into
// an HTTP status. The words are the host library's (sdchost::StatusWord) and
// the batch's (crashed, timeout, memory); the service adds only queue-full.
#ifndef SDCSERVE_OUTCOMES_H
#define SDCSERVE_OUTCOMES_H

#include <string>

namespace sdcserve {

struct HttpOutcome {
    const char *word;  // the status word, as the manifest and error bodies give it
    unsigned http;     // the HTTP status of a response with that outcome
};

// Every status word with its HTTP status, in the order of the manifest's summary.
extern const HttpOutcome kHttpOutcomes[];
extern const unsigned kHttpOutcomeCount;

// The HTTP status for a status word; 500 for a word not in the table.
unsigned HttpStatus(const std::string &word);

// The word the service answers with when its queue is full (503 with Retry-After).
constexpr const char *kQueueFull = "queue-full";

}  // namespace sdcserve

#endif
