// outcomes.cpp - document statuses as HTTP statuses (outcomes.h).
#include "outcomes.h"

namespace sdcserve {

// A damaged document is 422 even though its body holds what could be read
// (the response says so in X-Sdc-Status): a client that looks only at the
// status does not take a partial document for a whole one.
const HttpOutcome kHttpOutcomes[] = {
    {"ok", 200},
    {"not-sdc", 415},        // not a StarOffice Calc document: an unsupported media type
    {"password", 422},
    {"no-data", 422},
    {"damaged", 422},
    {"unreadable", 500},     // the spooled body could not be read: the server's fault
    {"crashed", 500},
    {"timeout", 504},
    {"memory", 500},
    {"too-large", 413},      // the body past --max-body, or the output past --max-output
    {"output-failed", 500},
    {"no-sheet", 422},       // sheet= names no sheet of the document
    {"usage", 400},          // a request the service does not take (a bad parameter, ...)
    {"no-filter", 503},
    {"queue-full", 503},
};
const unsigned kHttpOutcomeCount = sizeof kHttpOutcomes / sizeof kHttpOutcomes[0];

unsigned HttpStatus(const std::string &word)
{
    for (const HttpOutcome &o : kHttpOutcomes)
        if (word == o.word) return o.http;
    return 500;
}

}  // namespace sdcserve
