// Fuzz target: the input taken as a compound file, opened with libgsf
// through the reference host's adapter and read from VwStreamOpen to
// VwStreamClose with the host's default answers. The adapter hands the filter
// one byte per Read, so that the output bound of harness.h applies.
#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "gsf_stream.h"
#include "harness.h"

// libgsf 1.14 leaks a directory entry (the entry, its name and its sorting
// key) of some malformed compound files while gsf_infile_msole_new reads the
// directory, before the filter or the adapter has done anything
// (fuzz/regressions/ole2/libgsf-directory-entry-leak). That leak is the
// library's and is left out; every other leak still fails the run. glib and
// libgsf are built without frame pointers, so the stacks that the suppression
// is matched against must be unwound the slow way.
extern "C" const char *__lsan_default_suppressions() { return "leak:gsf_infile_msole_new\n"; }
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {
void Quiet(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}
}  // namespace

// libgsf says what it finds wrong with a damaged file on standard error,
// several lines per input; the fuzzer's own report is what matters here.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_log_set_default_handler(Quiet, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HostStream *storage = nullptr;
    if (GsfStorageOpenMemory(data, size, &storage) == kGsfUnreadable || storage == nullptr)
        return 0;
    // A sub-stream of a compound file is no longer than the file's sectors
    // can hold, so the file's size bounds the body stream's.
    sdchostile::Outcome o = sdchostile::RunFile(storage, sdchost::DriveOptions{}, size, 1, true);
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
