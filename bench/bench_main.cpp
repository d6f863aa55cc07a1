// sdc_bench: the filter's throughput against the raw-read bound.
//
// One benchmark per document (kind x size) and buffer size (option 112 at 2,
// 8, 64 and 256 KB), named KIND/SIZE/BUFFER, e.g. value/1M/2KB. Each
// iteration reads the whole document through the filter's entry points with
// the counting host (nullhost.h), from an in-memory storage, then makes the
// raw pass over the same sub-streams through the same storage and buffer size
// (every byte through the filter's buffered reader, one byte read each, into
// a checksum), then the copy pass (host reads of the buffer's size, every
// byte of each block into the checksum). The reported time is the filter's;
// the counters are
//
//   Mcells/s      cell entries of the document per second, in millions
//   ns/cell       the filter's time per cell entry
//   MB/s          all sub-stream bytes per second (MB = 10^6 bytes)
//   raw_MB/s      the raw pass over the same bytes
//   ratio         filter time / raw pass time, both summed over the iterations
//   copy_MB/s     the copy pass over the same bytes
//   ratio_copy    filter time / copy pass time
//   query/MB, tell/MB, read/MB, seek/MB
//                 host stream calls of one filter run per MB of sub-streams
//                 (tell and seek count the 32- and 64-bit forms together)
//   heap_blocks, heap_bytes
//                 the filter's heap use at its highest during one document,
//                 above what was live before the open
//
// Use --benchmark_repetitions=N (and --benchmark_report_aggregates_only=true)
// for medians; the ratio, measured within each iteration, holds up under load.
// Documents are generated on first use and kept while their benchmarks run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docgen.h"
#include "memstream.h"
#include "nullhost.h"
#include "sdc_platform.h"

namespace {

using sdcbench::Kind;

const uint32_t kBufferKb[] = {2, 8, 64, 256};

std::string SizeLabel(uint64_t cells)
{
    if (cells % 1000000 == 0) return std::to_string(cells / 1000000) + "M";
    if (cells % 1000 == 0) return std::to_string(cells / 1000) + "K";
    return std::to_string(cells);
}

struct Doc {
    sdcbench::Generated g;
    std::unique_ptr<sdckit::MemStorage> storage;
    std::vector<std::string> names;
};

// One document at a time: the largest ones take hundreds of megabytes, and
// the benchmarks of one document are registered next to each other.
Doc &GetDoc(Kind kind, uint64_t cells)
{
    static std::unique_ptr<Doc> current;
    static Kind currentKind;
    static uint64_t currentCells = 0;
    if (!current || currentKind != kind || currentCells != cells) {
        current.reset();
        auto d = std::make_unique<Doc>();
        d->g = sdcbench::Generate(kind, cells);
        for (const auto &s : d->g.streams) d->names.push_back(s.first);
        d->storage = std::make_unique<sdckit::MemStorage>(std::move(d->g.streams));
        d->storage->ShareStreams(true);
        current = std::move(d);
        currentKind = kind;
        currentCells = cells;
    }
    return *current;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void BM_Read(benchmark::State &state, Kind kind, uint64_t cells, uint32_t kb)
{
    Doc &doc = GetDoc(kind, cells);
    UTSetGlobalOption(SDC_OPTION_BUFFER_KB, kb);
    const sdcbench::FilterApi api = sdcbench::LoadFilterApi(VwGetRtns);
    HostStream *file = doc.storage->Host();
    const double mb = static_cast<double>(doc.g.bytes) / 1e6;

    // One measured run first: host calls, heap use, and a check that the
    // document reads to its end.
    doc.storage->ResetCounts();
    sdcbench::HeapUse heap;
    sdcbench::ReadResult first = sdcbench::ReadDocument(api, file, &heap);
    const sdckit::OpCounts calls = doc.storage->Total();
    if (first.openResult != 0 || first.sections != doc.g.sheets) {
        state.SkipWithError("the document did not read to its end");
        return;
    }

    double filterSeconds = 0;
    double rawSeconds = 0;
    double copySeconds = 0;
    uint64_t rawBytes = 0;
    uint64_t copyBytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        sdcbench::ReadResult r = sdcbench::ReadDocument(api, file);
        auto t1 = std::chrono::steady_clock::now();
        uint64_t sum = sdcbench::RawPass(*doc.storage, doc.names, &rawBytes);
        auto t2 = std::chrono::steady_clock::now();
        sum += sdcbench::CopyPass(*doc.storage, doc.names, &copyBytes);
        auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(sum);
        filterSeconds += Seconds(t0, t1);
        rawSeconds += Seconds(t1, t2);
        copySeconds += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);

    const double n = static_cast<double>(state.iterations());
    const double perRun = filterSeconds / n;
    state.counters["Mcells/s"] = static_cast<double>(doc.g.cells) / perRun / 1e6;
    state.counters["ns/cell"] = perRun * 1e9 / static_cast<double>(doc.g.cells);
    state.counters["MB/s"] = mb / perRun;
    state.counters["raw_MB/s"] = static_cast<double>(rawBytes) / 1e6 / (rawSeconds / n);
    state.counters["ratio"] = filterSeconds / rawSeconds;
    state.counters["copy_MB/s"] = static_cast<double>(copyBytes) / 1e6 / (copySeconds / n);
    state.counters["ratio_copy"] = filterSeconds / copySeconds;
    state.counters["query/MB"] = static_cast<double>(calls.query) / mb;
    state.counters["tell/MB"] = static_cast<double>(calls.tell + calls.tellLarge) / mb;
    state.counters["read/MB"] = static_cast<double>(calls.read) / mb;
    state.counters["seek/MB"] = static_cast<double>(calls.seek + calls.seekLarge) / mb;
    state.counters["heap_blocks"] = static_cast<double>(heap.peakBlocks);
    state.counters["heap_bytes"] = static_cast<double>(heap.peakBytes);
    state.SetLabel(std::to_string(doc.g.cells) + " cells, " +
                   std::to_string(doc.g.bytes) + " bytes");
}

void RegisterAll()
{
    for (Kind kind : sdcbench::AllKinds()) {
        for (uint64_t cells : sdcbench::StandardSizes()) {
            for (uint32_t kb : kBufferKb) {
                std::string name = std::string(sdcbench::KindName(kind)) + "/" +
                                   SizeLabel(cells) + "/" + std::to_string(kb) + "KB";
                benchmark::RegisterBenchmark(name.c_str(), BM_Read, kind, cells, kb)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
