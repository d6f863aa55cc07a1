// nullhost.h - the cheapest host there is: output routines that only count,
// the driving loop a conversion host runs, and the raw pass that bounds what
// any reader of the same bytes can do.
//
// The filter is reached through its routine table (VwGetRtns) only, as a host
// that loaded the library would reach it. Every output routine increments a
// counter and returns; SOEmitBreak answers 1 to a section break (so that a
// reading stops at the end of its sheet) and 0 to every end of cell, and
// SODefineColumn numbers the columns of a list. Nothing is allocated while a
// document is read.
//
// Two passes over the same bytes bound what the filter could do:
//
//   the raw pass opens each sub-stream of the same host storage, puts one
//   buffered reader over it (the filter's own reader, over the same host
//   stream, sized by option 112 like the filter's) and folds every byte into
//   a checksum, one byte read (BufGetByte) at a time: what merely reading
//   every byte costs, before a reader does anything with it. This is the
//   bound the benchmark's ratio is taken against.
//
//   the copy pass reads each sub-stream in blocks of the same size straight
//   through the host stream's Read and folds every byte of every block into
//   the checksum in a plain loop over the block: what having the bytes in
//   memory costs, without the byte read's bookkeeping.
#ifndef SDC_BENCH_NULLHOST_H
#define SDC_BENCH_NULLHOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "memstream.h"
#include "sdcfilter.h"

namespace sdcbench {

// What the host received, per routine and in sum.
struct OutputCounts {
    uint64_t chars = 0;        // SOEmitChar
    uint64_t specials = 0;     // SOEmitSpecial
    uint64_t breaks = 0;       // SOEmitBreak, every kind
    uint64_t skips = 0;        // SOSkipCells
    uint64_t textCells = 0;    // SOOpenTextCell
    uint64_t values = 0;       // SOEmitValue
    uint64_t formats = 0;      // SOSetValueFormat
    uint64_t other = 0;        // every other routine
    uint32_t kindsSinceMark = 0;  // break kinds since the driving loop last looked
    uint32_t columnsInList = 0;   // SODefineColumn calls since SOOpenColumnList

    uint64_t Calls() const
    {
        return chars + specials + breaks + skips + textCells + values + formats + other;
    }
};

// The filter's document entry points, fetched once from its routine table.
struct FilterApi {
    VwStreamOpenFn open;
    VwStreamSectionFn section;
    VwStreamReadFn read;
    VwStreamCloseFn close;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwSetSoRtnFn setSoRtn;
    VwSetUserFn setUser;
};
FilterApi LoadFilterApi(VwGetRtnsFn getRtns);

// Heap use of the filter during one document (the platform heap serves the
// filter alone): blocks and bytes at their highest above what was live
// before the open, and what is left after the close.
struct HeapUse {
    int64_t peakBlocks = 0;  // sampled at every output call, so it sees the sheet
                             // name of a pre-scan and the readers of the first section
    int64_t peakBytes = 0;   // exact: the heap's own high-water mark
    int64_t leftBlocks = 0;
    int64_t leftBytes = 0;
};

struct ReadResult {
    int32_t openResult = -1;
    uint32_t sections = 0;
    uint64_t reads = 0;  // VwStreamRead calls
    OutputCounts out;
};

// Reads the whole document as a conversion host does: open, then every
// section and VwStreamRead until its section (or the document) ends, close.
// With heap, the filter's heap use is measured too (slower: every output
// call samples the heap's counters).
ReadResult ReadDocument(const FilterApi &api, HostStream *file, HeapUse *heap = nullptr);

// The raw pass over the named sub-streams: one byte read at a time through a
// buffered reader over each. Returns a checksum of all the bytes (to keep the
// work real) and their count in *bytes.
uint64_t RawPass(sdckit::MemStorage &storage, const std::vector<std::string> &names,
                 uint64_t *bytes);

// The copy pass: the same bytes in blocks of the buffer size that option 112
// gives the filter, through the host stream's Read.
uint64_t CopyPass(sdckit::MemStorage &storage, const std::vector<std::string> &names,
                  uint64_t *bytes);

}  // namespace sdcbench

#endif  // SDC_BENCH_NULLHOST_H
