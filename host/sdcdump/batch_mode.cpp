// batch_mode.cpp - the command-line side of sdcdump's batch mode.
#include "batch_mode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "walk.h"

namespace sdcdump {

// Turns sdcdump's batch options into an sdcbatch::Options, decides whether a run is a batch, and
// starts it. The command line's parser hands over the batch options one at a time, and they gather
// in one BatchArguments, which IsBatch then reads and RunBatchWith completes with the output
// folder, suffix and layout before the run. Values are checked while they are taken, so a bad one
// ends in a message before any document is opened. The help text, the option table and the chain
// of names in TakeBatchOption are separate lists, so a new option has to go into all three.
const char kBatchUsage[] =
    "Batch mode (--output DIR with folders, several files, or any option below):\n"
    "  A folder is walked recursively; the files taken end in .sdc or .vor (any\n"
    "  case), and a folder holding StarCalcDocument is a document in folder form;\n"
    "  the other files are passed over and counted in the summary.\n"
    "  Outputs mirror the tree below each folder given: DIR/<path>.<ext>, or\n"
    "  DIR/<path>/<n>-<sheet>.csv for CSV. DIR/manifest.jsonl gets one JSON line\n"
    "  per input as it finishes (sort by input for one order): input, bytes,\n"
    "  sha256, status, exit, message, sheets, cells, outputs, seconds.\n"
    "  --sniff                  take every file; keep the compound documents that\n"
    "                           hold a StarCalcDocument stream (others: skipped)\n"
    "  --manifest FILE          the manifest elsewhere than DIR/manifest.jsonl\n"
    "  --resume                 leave alone the inputs the manifest has as ok with\n"
    "                           the same size and SHA-256 and whose outputs exist,\n"
    "                           and those it has as password, not-sdc, no-data or\n"
    "                           damaged with the same size and SHA-256\n"
    "  --retry-failed           with --resume: convert those failures again too\n"
    "  -j N, --jobs N           N conversions at once (default: the processors)\n"
    "  --timeout SECONDS        a document taking longer is recorded as timeout\n"
    "                           (default 120; 0: no limit)\n"
    "  --memory-limit MB        each worker's address space above its size at its\n"
    "                           start (default 4096; 0: none)\n"
    "  --worker-documents N     a fresh worker process after N documents (default:\n"
    "                           workers live for the whole run; 1: one per document)\n"
    "  --progress               the status line even when stderr is no terminal\n"
    "                           (--quiet: none, nor the summary)\n";

namespace {

// Reads plain decimal digits; a sign, a blank or a unit makes it fail and leaves *out as it was.
bool ParseCount(const std::string &text, uint64_t *out)
{
    // Eighteen digits are at most 999999999999999999, well below 2^64, so the sum below cannot
    // overflow and needs no check of its own. Leading zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *out = v;
    return true;
}

// Takes what strtod takes, so fractions and exponents work: 1.5 and 1e3 are both good.
bool ParseSeconds(const std::string &text, double *out)
{
    char *end = nullptr;
    // strtod reports a value out of range through errno but does not clear it on success, so an
    // older error would otherwise refuse a good number.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // The empty text needs its own test, since strtod then stops at the terminating zero just as
    // after a whole number. Writing !(v >= 0) also refuses NaN, which fails every comparison, and
    // the upper bound refuses infinity. For 5s the end points at the s, so it is refused.
    if (text.empty() || end == nullptr || *end != 0 || errno != 0 || !(v >= 0) || v > 1e7)
        return false;
    *out = v;
    return true;
}

}  // namespace

// The position matters: main.cpp gives an option the id kBatch plus its index here and finds the
// name again by that index. The null name ends its loop.
const BatchOptionName kBatchOptions[] = {
    {"sniff", false},  {"manifest", true},     {"resume", false}, {"retry-failed", false},
    {"jobs", true},    {"timeout", true},      {"memory-limit", true},
    {"worker-documents", true}, {"progress", false}, {"quiet", false},
    {nullptr, false},
};

bool TakeBatchOption(const std::string &name, const std::string &value, BatchArguments *batch,
                     std::string *error)
{
    sdcbatch::Options &o = batch->options;
    uint64_t n = 0;
    // progress and quiet return before asked is set, so they do not turn a single document into a
    // batch. Of the two, the one given last decides the status line, while quiet stays set once
    // given.
    if (name == "progress") {
        o.progress = sdcbatch::Progress::On;
        return true;
    }
    if (name == "quiet") {
        o.quiet = true;
        o.progress = sdcbatch::Progress::Off;
        return true;
    }
    batch->asked = true;
    if (name == "sniff") {
        o.sniff = true;
    } else if (name == "resume") {
        o.resume = true;
    } else if (name == "retry-failed") {
        o.retryFailed = true;
    } else if (name == "jobs") {
        // The bound also keeps the cast to unsigned below from losing anything.
        if (!ParseCount(value, &n) || n == 0 || n > 1024) {
            *error = "bad --jobs " + value + " (1 to 1024)";
            return false;
        }
        o.jobs = unsigned(n);
    } else if (name == "manifest") {
        if (value.empty()) {
            *error = "--manifest needs a file";
            return false;
        }
        o.manifest = value;
    } else if (name == "timeout") {
        if (!ParseSeconds(value, &o.timeout)) {
            *error = "bad --timeout " + value + " (seconds; 0 for none)";
            return false;
        }
    } else if (name == "memory-limit") {
        // Zero is let through and means no limit. The bound, 2^30 MB, is 2^50 bytes, so the limit
        // still fits 64 bits when counted in bytes.
        if (!ParseCount(value, &n) || n > (uint64_t(1) << 30)) {
            *error = "bad --memory-limit " + value + " (MB; 0 for none)";
            return false;
        }
        o.memoryLimitMb = n;
    } else if (name == "worker-documents") {
        if (!ParseCount(value, &n)) {
            *error = "bad --worker-documents " + value;
            return false;
        }
        o.workerDocuments = n;
    } else {
        *error = "unknown option --" + name;
        return false;
    }
    return true;
}

bool IsBatch(const std::vector<std::string> &paths, const BatchArguments &batch)
{
    // Several paths make a batch without a look at the disk. A single path that does not exist
    // fails the stat below and is no batch, so the single-document run gets to report it.
    if (batch.asked || paths.size() > 1) return true;
    struct stat st;
    return paths.size() == 1 && stat(paths[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           !sdcbatch::IsFolderForm(paths[0]);
}

int RunBatchWith(const sdcbatch::Converter &convert, const std::string &suffix, bool perSheet,
                 const std::string &output, const std::vector<std::string> &paths,
                 BatchArguments &batch)
{
    // Writes into the caller's BatchArguments, which is why it is not const; whatever these fields
    // held before is replaced.
    sdcbatch::Options &o = batch.options;
    o.output = output;
    o.suffix = suffix;
    o.perSheet = perSheet;
    o.program = "sdcdump";
    return sdcbatch::Run(o, paths, convert);
}

}  // namespace sdcdump
