// sdcbench: the benchmark's companion tool.
//
//   sdcbench write KIND CELLS FILE
//       writes the benchmark document of that kind and size as a compound
//       file (KIND: value, text, formula, rich, mix), for sdcdump and for
//       `count`
//   sdcbench count [--buffer-kb N] [--heap] FILE
//       reads a compound file through libgsf with the counting host, the way
//       a conversion host would but delivering nowhere; prints the time, what
//       arrived, and the process's peak resident set (run it under
//       /usr/bin/time -v for the outside view). --heap also measures the
//       filter's heap use (slower)
//   sdcbench read [--buffer-kb N] [--times N] [--raw | --copy] KIND CELLS
//       generates the document in memory and reads it N times (default 1)
//       with the counting host from the in-memory storage, or makes the raw
//       pass (--raw) or the copy pass (--copy) over it: the workload of
//       one benchmark, for a profiler (valgrind --tool=callgrind, perf)
//   sdcbench heap [--buffer-kb N] [KIND...]
//       the filter's heap use at its highest for every size of every kind
//       (or of the kinds named): blocks and bytes should not grow with the
//       document
//   sdcbench digest [--max-cells N] [KIND...]
//       a digest of the complete call trace of every benchmark document up to
//       N cells (default 100000), under several host behaviours: buffer
//       sizes, short and cycling reads, no 64-bit operations, refused seeks,
//       hosts that stop at every n-th cell, rereading of each section, bodies
//       cut short. Two
//       builds that print the same digests make the same calls in the same
//       order on all of these documents; compare them with diff
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "docgen.h"
#include "driver.h"
#include "gsf_stream.h"
#include "gsf_write.h"
#include "memstream.h"
#include "nullhost.h"
#include "recorder.h"
#include "sdc_platform.h"

namespace {

using sdcbench::Kind;

int Usage()
{
    std::fputs("usage: sdcbench write KIND CELLS FILE\n"
               "       sdcbench count [--buffer-kb N] [--heap] FILE\n"
               "       sdcbench read [--buffer-kb N] [--times N] [--raw | --copy] KIND CELLS\n"
               "       sdcbench heap [--buffer-kb N] [KIND...]\n"
               "       sdcbench digest [--max-cells N] [KIND...]\n"
               "KIND: value, text, formula, rich, mix (write and read also take table)\n",
               stderr);
    return 2;
}

long PeakRssKb()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

bool ParseNumber(const char *text, uint64_t *value)
{
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != 0) return false;
    *value = v;
    return true;
}

bool ParseKinds(const std::vector<std::string> &names, std::vector<Kind> *kinds)
{
    if (names.empty()) {
        *kinds = sdcbench::AllKinds();
        return true;
    }
    for (const std::string &n : names) {
        Kind k;
        if (!sdcbench::KindFromName(n, &k)) {
            std::fprintf(stderr, "sdcbench: unknown kind %s\n", n.c_str());
            return false;
        }
        kinds->push_back(k);
    }
    return true;
}

void PrintHeap(const sdcbench::HeapUse &h)
{
    std::printf("heap: peak %lld blocks, %lld bytes above the open; left after close: %lld "
                "blocks, %lld bytes\n",
                static_cast<long long>(h.peakBlocks), static_cast<long long>(h.peakBytes),
                static_cast<long long>(h.leftBlocks), static_cast<long long>(h.leftBytes));
}

int Write(int argc, char **argv)
{
    if (argc != 5) return Usage();
    Kind kind;
    uint64_t cells = 0;
    if (!sdcbench::KindFromName(argv[2], &kind) || !ParseNumber(argv[3], &cells)) return Usage();
    sdcbench::Generated g = sdcbench::Generate(kind, cells);
    std::string error;
    if (!GsfWriteCompound(argv[4], g.streams, &error)) {
        std::fprintf(stderr, "sdcbench: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %s, %llu cells, %u sheet(s) with data, %llu stream bytes\n", argv[4],
                argv[2], static_cast<unsigned long long>(g.cells), g.sheets,
                static_cast<unsigned long long>(g.bytes));
    return 0;
}

int Count(int argc, char **argv)
{
    std::string path;
    bool heap = false;
    for (int i = 2; i < argc; i++) {
        uint64_t kb = 0;
        if (std::strcmp(argv[i], "--buffer-kb") == 0 && i + 1 < argc && ParseNumber(argv[i + 1], &kb)) {
            UTSetGlobalOption(SDC_OPTION_BUFFER_KB, static_cast<uint32_t>(kb));
            i++;
        } else if (std::strcmp(argv[i], "--heap") == 0) {
            heap = true;
        } else if (path.empty()) {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (path.empty()) return Usage();
    HostStream *storage = nullptr;
    std::string detail;
    if (GsfStorageOpen(path, &storage, &detail) != kGsfOpened) {
        std::fprintf(stderr, "sdcbench: %s: not a compound file %s\n", path.c_str(), detail.c_str());
        return 1;
    }
    const long rssBefore = PeakRssKb();
    const sdcbench::FilterApi api = sdcbench::LoadFilterApi(VwGetRtns);
    sdcbench::HeapUse use;
    auto t0 = std::chrono::steady_clock::now();
    sdcbench::ReadResult r = sdcbench::ReadDocument(api, storage, heap ? &use : nullptr);
    auto t1 = std::chrono::steady_clock::now();
    GsfStorageFree(storage);
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("%s: open %d, %u section(s), %llu read call(s), %.3f s\n", path.c_str(),
                r.openResult, r.sections, static_cast<unsigned long long>(r.reads), seconds);
    std::printf("delivered: %llu values, %llu text cells, %llu characters, %llu skips, %llu "
                "output calls\n",
                static_cast<unsigned long long>(r.out.values),
                static_cast<unsigned long long>(r.out.textCells),
                static_cast<unsigned long long>(r.out.chars),
                static_cast<unsigned long long>(r.out.skips),
                static_cast<unsigned long long>(r.out.Calls()));
    if (heap) PrintHeap(use);
    std::printf("peak RSS: %ld KB (%ld KB before the open)\n", PeakRssKb(), rssBefore);
    return r.openResult == 0 ? 0 : 1;
}

int Read(int argc, char **argv)
{
    uint64_t times = 1;
    bool raw = false;
    bool copy = false;
    std::vector<std::string> args;
    for (int i = 2; i < argc; i++) {
        uint64_t v = 0;
        if (std::strcmp(argv[i], "--buffer-kb") == 0 && i + 1 < argc && ParseNumber(argv[i + 1], &v)) {
            UTSetGlobalOption(SDC_OPTION_BUFFER_KB, static_cast<uint32_t>(v));
            i++;
        } else if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc &&
                   ParseNumber(argv[i + 1], &times)) {
            i++;
        } else if (std::strcmp(argv[i], "--raw") == 0) {
            raw = true;
        } else if (std::strcmp(argv[i], "--copy") == 0) {
            copy = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    Kind kind;
    uint64_t cells = 0;
    if (args.size() != 2 || !sdcbench::KindFromName(args[0], &kind) ||
        !ParseNumber(args[1].c_str(), &cells))
        return Usage();
    sdcbench::Generated g = sdcbench::Generate(kind, cells);
    std::vector<std::string> names;
    for (const auto &s : g.streams) names.push_back(s.first);
    sdckit::MemStorage storage(std::move(g.streams));
    storage.ShareStreams(true);
    const sdcbench::FilterApi api = sdcbench::LoadFilterApi(VwGetRtns);
    uint64_t check = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < times; i++) {
        uint64_t bytes = 0;
        if (raw) {
            check += sdcbench::RawPass(storage, names, &bytes);
        } else if (copy) {
            check += sdcbench::CopyPass(storage, names, &bytes);
        } else {
            check += sdcbench::ReadDocument(api, storage.Host()).out.Calls();
        }
    }
    auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("%s %llu cells, %s x %llu: %.3f ms each (check %llx)\n", args[0].c_str(),
                static_cast<unsigned long long>(g.cells), raw ? "raw pass" : copy ? "copy pass" : "filter",
                static_cast<unsigned long long>(times), seconds * 1e3 / static_cast<double>(times),
                static_cast<unsigned long long>(check));
    return 0;
}

int Heap(int argc, char **argv)
{
    std::vector<std::string> names;
    uint32_t kb = 2;
    for (int i = 2; i < argc; i++) {
        uint64_t v = 0;
        if (std::strcmp(argv[i], "--buffer-kb") == 0 && i + 1 < argc && ParseNumber(argv[i + 1], &v)) {
            kb = static_cast<uint32_t>(v);
            i++;
        } else {
            names.push_back(argv[i]);
        }
    }
    std::vector<Kind> kinds;
    if (!ParseKinds(names, &kinds)) return 2;
    UTSetGlobalOption(SDC_OPTION_BUFFER_KB, kb);
    const sdcbench::FilterApi api = sdcbench::LoadFilterApi(VwGetRtns);
    std::printf("%-8s %9s %12s %12s %12s\n", "kind", "cells", "peak_blocks", "peak_bytes",
                "left_blocks");
    for (Kind kind : kinds) {
        for (uint64_t cells : sdcbench::StandardSizes()) {
            sdcbench::Generated g = sdcbench::Generate(kind, cells);
            sdckit::MemStorage storage(std::move(g.streams));
            storage.ShareStreams(true);
            sdcbench::HeapUse use;
            sdcbench::ReadDocument(api, storage.Host(), &use);
            std::printf("%-8s %9llu %12lld %12lld %12lld\n", sdcbench::KindName(kind),
                        static_cast<unsigned long long>(g.cells),
                        static_cast<long long>(use.peakBlocks),
                        static_cast<long long>(use.peakBytes),
                        static_cast<long long>(use.leftBlocks));
        }
    }
    return 0;
}

// ---- trace digests ------------------------------------------------------------

// An output stream that keeps only a 64-bit FNV-1a hash and a line count.
class HashBuf : public std::streambuf {
public:
    uint64_t hash = 0xCBF29CE484222325ull;
    uint64_t lines = 0;

protected:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) Add(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        for (std::streamsize i = 0; i < n; i++) Add(s[i]);
        return n;
    }

private:
    void Add(char c)
    {
        hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
        if (c == '\n') lines++;
    }
};

struct Variant {
    const char *name;
    sdckit::StreamScript script;
    sdchost::DriveOptions drive;
    uint32_t cutPercent;  // the body cut to this share of its bytes; 0: whole
};

std::vector<Variant> Variants(uint64_t cells)
{
    std::vector<Variant> v;
    for (uint32_t kb : {1u, 2u, 8u, 64u, 256u}) {
        Variant x{"", {}, {}, 0};
        x.drive.bufferKb = kb;
        static const char *const names[] = {"buffer-1KB", "buffer-2KB", "buffer-8KB",
                                            "buffer-64KB", "buffer-256KB"};
        x.name = names[kb == 1 ? 0 : kb == 2 ? 1 : kb == 8 ? 2 : kb == 64 ? 3 : 4];
        v.push_back(x);
    }
    Variant cycle{"reads-cycling-1-to-7", {}, {}, 0};
    cycle.script.cycleReadChunk = 7;
    v.push_back(cycle);
    Variant odd{"reads-at-most-1000-no-64-bit", {}, {}, 0};
    odd.script.maxReadChunk = 1000;
    odd.script.noLargeSlots = true;
    v.push_back(odd);
    if (cells <= 10000) {
        Variant one{"reads-of-one-byte", {}, {}, 0};
        one.script.maxReadChunk = 1;
        v.push_back(one);
    }
    Variant refuse{"seeks-refused", {}, {}, 0};
    refuse.script.refuseSeekFrom = 1;
    v.push_back(refuse);
    Variant stop{"stop-every-7th-cell", {}, {}, 0};
    stop.drive.stopCells = 7;
    v.push_back(stop);
    Variant reread{"reread", {}, {}, 0};
    reread.drive.reread = true;
    reread.drive.bufferKb = 8;
    v.push_back(reread);
    Variant section0{"answer-0-to-sections", {}, {}, 0};
    section0.drive.answerSection = 0;
    v.push_back(section0);
    for (uint32_t cut : {13u, 50u, 87u}) {
        static const char *const names[] = {"body-cut-at-13%", "body-cut-at-50%", "body-cut-at-87%"};
        Variant c{names[cut == 13 ? 0 : cut == 50 ? 1 : 2], {}, {}, cut};
        v.push_back(c);
    }
    return v;
}

int Digest(int argc, char **argv)
{
    std::vector<std::string> names;
    uint64_t maxCells = 100000;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--max-cells") == 0 && i + 1 < argc &&
            ParseNumber(argv[i + 1], &maxCells)) {
            i++;
        } else {
            names.push_back(argv[i]);
        }
    }
    std::vector<Kind> kinds;
    if (!ParseKinds(names, &kinds)) return 2;
    for (Kind kind : kinds) {
        for (uint64_t cells : sdcbench::StandardSizes()) {
            if (cells > maxCells) continue;
            const sdcbench::Generated g = sdcbench::Generate(kind, cells);
            for (const Variant &v : Variants(cells)) {
                sdckit::Streams streams = g.streams;
                if (v.cutPercent != 0) {
                    sdckit::Bytes &body = streams[sdckit::kBodyStream];
                    body.resize(body.size() * v.cutPercent / 100);
                }
                sdckit::MemStorage storage(std::move(streams), v.script);
                storage.ShareStreams(true);
                HashBuf hash;
                std::ostream out(&hash);
                sdchost::TraceSink trace(out);
                sdchost::Recorder recorder(trace);
                sdchost::DriveResult r = sdchost::Drive(VwGetRtns, storage.Host(), v.drive, recorder);
                std::printf("%-8s %8llu %-30s %10llu lines %016llx%s\n", sdcbench::KindName(kind),
                            static_cast<unsigned long long>(cells), v.name,
                            static_cast<unsigned long long>(hash.lines),
                            static_cast<unsigned long long>(hash.hash),
                            r.status == sdchost::DriveStatus::Completed ? "" : " (not completed)");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if (command == "write") return Write(argc, argv);
    if (command == "count") return Count(argc, argv);
    if (command == "read") return Read(argc, argv);
    if (command == "heap") return Heap(argc, argv);
    if (command == "digest") return Digest(argc, argv);
    return Usage();
}
