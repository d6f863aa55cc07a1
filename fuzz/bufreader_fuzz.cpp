// Fuzz target: the buffered reader alone, a byte program of its operations
// checked against a model of the stream (reader_model.h).
#include <cstdio>
#include <cstdlib>

#include "reader_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string failure = sdchostile::RunReaderProgram(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "bufreader: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
