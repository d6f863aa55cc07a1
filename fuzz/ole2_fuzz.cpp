// Fuzz target: the input taken as a compound file, opened with libgsf
// through the reference host's adapter and read from VwStreamOpen to
// VwStreamClose with the host's default answers. The adapter hands the filter
// one byte per Read, so that the output bound of harness.h applies.
#include <cstdio>
#include <cstdlib>

#include "gsf_stream.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HostStream *storage = nullptr;
    if (GsfStorageOpenMemory(data, size, &storage) == kGsfUnreadable || storage == nullptr)
        return 0;
    // A sub-stream of a compound file is no longer than the file's sectors
    // can hold, so the file's size bounds the body stream's.
    sdchostile::Outcome o = sdchostile::RunFile(storage, sdckit::DriveOptions{}, size, 1, true);
    int left = GsfStorageOpenChildren(storage);
    GsfStorageFree(storage);
    if (left != 0) o.failure += (o.failure.empty() ? "" : "; ") + std::to_string(left) +
                                " sub-streams of the compound file left open";
    if (!o.failure.empty()) {
        std::fprintf(stderr, "ole2: %s\n", o.failure.c_str());
        std::abort();
    }
    return 0;
}
