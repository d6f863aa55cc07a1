// Fuzz target: a whole document, its four sub-streams and the host's
// behaviour chosen by the input (see ParseDocumentCase in harness.h), read
// through the reference host's loop from VwStreamOpen to VwStreamClose.
// Any check of harness.h that fails aborts with the reason.
#include <cstdio>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sdchostile::DocumentCase dc = sdchostile::ParseDocumentCase(data, size);
    sdchostile::Outcome o = sdchostile::RunDocumentCase(dc);
    if (!o.failure.empty()) {
        std::fprintf(stderr, "document: %s\n  (%s)\n", o.failure.c_str(), dc.summary.c_str());
        std::abort();
    }
    return 0;
}
