// The damaged-input driver: the same program for the x86-64 and i386 Linux
// builds (over the static filter) and for Windows (over sdcfilter.dll,
// loaded by name and driven through VwGetRtns only).
//
//   sdc_hostile_driver GOLDEN_DIR [--count N] [--seed S] [--corpus DIR]...
//
// Reads every file of each corpus folder as a document fuzz input (the
// regression corpus, fuzz/regressions/document), then the N damaged inputs
// of tests/hostile_inputs.h made from the golden documents of GOLDEN_DIR
// with seed S (default 3000 and 0x5DC0FF1E), each under the checks of
// fuzz/harness.h: every reading ends within its read limit, no sub-stream is
// left open, no output call carries foreign user words, the output stays
// within its bound, and (Linux) no heap block is left. A crash ends the
// program, which its caller sees.
//
// Prints one line per input, "<index> <trace hash> <what was done>", in the
// order above; every build must print the same lines (scripts/compare-builds).
// Failed checks go to stderr; the exit status is 1 when any failed, 2 on bad
// arguments, 0 otherwise.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "hostile_golden.h"
#include "hostile_inputs.h"

namespace {

std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") files.push_back(n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

VwGetRtnsFn FilterEntry()
{
#if defined(_WIN32)
    HMODULE filter = LoadLibraryA("sdcfilter.dll");
    if (filter == nullptr) return nullptr;
    return reinterpret_cast<VwGetRtnsFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(filter, "VwGetRtns")));
#else
    return VwGetRtns;
#endif
}

}  // namespace

int main(int argc, char **argv)
{
    std::string golden;
    std::vector<std::string> corpora;
    unsigned long count = 3000;
    unsigned long long seed = 0x5DC0FF1Eull;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--count" && i + 1 < argc) {
            count = std::strtoul(argv[++i], nullptr, 0);
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--corpus" && i + 1 < argc) {
            corpora.push_back(argv[++i]);
        } else if (golden.empty() && !a.empty() && a[0] != '-') {
            golden = a;
        } else {
            std::fprintf(stderr, "sdc_hostile_driver: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    if (golden.empty()) {
        std::fprintf(stderr,
                     "usage: sdc_hostile_driver GOLDEN_DIR [--count N] [--seed S] [--corpus DIR]...\n");
        return 2;
    }
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as the Linux builds print
#endif
    VwGetRtnsFn getRtns = FilterEntry();
    if (getRtns == nullptr) {
        std::fprintf(stderr, "sdc_hostile_driver: cannot load the filter\n");
        return 2;
    }
    const std::vector<sdchostile::Golden> docs = sdchostile::GoldenDocumentsIn(golden);
    if (docs.empty()) {
        std::fprintf(stderr, "sdc_hostile_driver: no golden documents in %s\n", golden.c_str());
        return 2;
    }

    std::vector<sdchostile::Damaged> inputs;
    for (const std::string &dir : corpora) {
        for (const std::string &name : FilesIn(dir)) {
            std::ifstream in(dir + "/" + name, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            inputs.push_back({"corpus " + name, sdchostile::ParseDocumentCase(bytes.data(), bytes.size())});
        }
    }
    for (sdchostile::Damaged &d : sdchostile::DamagedSet(docs, seed, static_cast<uint32_t>(count)))
        inputs.push_back(std::move(d));

    const auto start = std::chrono::steady_clock::now();
    unsigned long failed = 0, opened = 0;
    unsigned long long calls = 0;
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string trace;
        sdchostile::Outcome o = sdchostile::RunDocumentCase(inputs[i].dc, getRtns, &trace);
        std::printf("%05zu %016llx %s\n", i,
                    static_cast<unsigned long long>(sdchostile::TraceHash(trace)),
                    inputs[i].label.c_str());
        if (o.drive.openResult == 0) opened++;
        calls += o.calls;
        if (!o.failure.empty()) {
            failed++;
            std::fprintf(stderr, "FAILED %05zu %s: %s\n", i, inputs[i].label.c_str(),
                         o.failure.c_str());
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr,
                 "sdc_hostile_driver: %zu inputs (%zu of the corpus), %lu opened, %llu output "
                 "calls, %lu failed, %.1f s\n",
                 inputs.size(), inputs.size() - static_cast<size_t>(count), opened, calls, failed, seconds);
    return failed == 0 ? 0 : 1;
}
