// batch.h - sdcdump's batch mode: converting whole folder trees of documents
// into a mirrored output folder, in isolated worker processes, with a
// manifest that a later run can resume from.
//
//     sdcbatch::Options o;                 // --output DIR, -j, --timeout, ...
//     o.output = "out"; o.suffix = ".json";
//     int status = sdcbatch::Run(o, {"archive/"}, convert);
//
// The walk: a folder given is walked recursively in name order; a folder
// that holds a file named StarCalcDocument is a document in folder form and
// is not walked into. Files are taken by their name (.sdc, .vor, any case), or
// with sniff by their content. Symbolic links to files are followed only when
// they resolve inside the folder given; links to folders are never followed,
// and folders already on the walk's path (a bind mount of an ancestor) are
// left out, so the walk ends.
//
// Names: an input's relative path is its path below the folder given (a
// file given: its own name). Its outputs are OUTPUT/<relative path><suffix>,
// or the folder OUTPUT/<relative path>/ for per-sheet formats. Control
// characters in a name become '_'; a relative path that another input already
// has, or whose output name differs from another's only in letter case (a
// case-insensitive file share; simple case folding for UTF-8 names), gets
// "~2", "~3", ... so no two inputs write the same output. The names the batch
// keeps in OUTPUT (the manifest, the partial folder) get the same rule. The
// rule is names.h's, which the Python package's convert_many uses too.
//
// Outputs: every document is written into OUTPUT/.sdcdump-partial/ and moved
// into place only when complete, replacing the document's earlier outputs as a
// whole (a folder by an exchange of the two folders). A document that fails
// leaves no output, and no earlier one either. The partial folder is removed
// when the run ends and, after a run that was killed, when the next run into
// OUTPUT starts; two runs into one OUTPUT at once are refused (a lock on it).
// Everything below OUTPUT is reached without following a link (place.h); the
// manifest only when it is a regular file. FIFOs, devices and sockets among
// the inputs are never opened.
//
// The manifest: one JSON line per input as it finishes (see manifest.h).
// Resume: inputs whose last line says "ok" with the same size and SHA-256 and
// whose outputs are all there (regular files where this run would put them)
// are left alone, and so are inputs whose last line is a permanent failure
// (password, not-sdc, no-data, damaged) with the same size and SHA-256,
// unless retryFailed; the rest are converted again and get a new line.
// Without resume a run starts a new manifest.
//
// Workers: each conversion runs in a forked worker process that converts
// documents in turn (workerDocuments of them, or as many as come). The
// parent does the walk, hands out documents and writes the manifest; the
// worker hashes its document and moves its outputs into place (worker.cpp,
// Settle) before it answers. A worker that dies, runs past the
// timeout or runs out of memory under its address-space limit is replaced,
// and its document recorded as crashed, timeout or memory.
#ifndef SDCBATCH_BATCH_H
#define SDCBATCH_BATCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outcomes.h"

namespace sdcbatch {

using sdchost::ExitStatus;
using sdchost::Status;

// What converting one document gave, as the converter reports it.
struct Outcome {
    Status status = Status::Ok;  // the manifest gives its word (outcomes.h)
    int signal = 0;              // Crashed: the signal that ended the worker, if one did
    std::string message;        // one line for people; when ok, notes or empty
    uint32_t sheets = 0;
    uint64_t cells = 0;
    std::vector<std::string> outputs;  // files written, relative to dest

    // The exit status a single-file run would give: the table's for the
    // status, and for a worker a signal ended kSignalExit + the signal (as
    // a shell reports it). Derived, never set: no path can forget it.
    int Exit() const { return ExitStatus(status) + (status == Status::Crashed ? signal : 0); }
};

// Converts the document at input into dest: a file path for per-document
// formats, an existing empty folder for per-sheet ones. Runs in a worker
// process; it may throw std::bad_alloc (recorded as memory).
using Converter = std::function<Outcome(const std::string &input, const std::string &dest)>;

enum class Progress { Auto, On, Off };

struct Options {
    std::string output;          // OUTPUT: the folder to mirror the inputs into
    std::string manifest;        // "" = OUTPUT/manifest.jsonl
    std::string suffix;          // per-document formats: ".json", ".trace", ...
    bool perSheet = false;       // per-sheet formats (CSV): a folder per document
    bool sniff = false;          // take every file, keep the compound documents
    bool resume = false;
    bool retryFailed = false;    // resume: convert permanent failures again too
    unsigned jobs = 0;           // 0 = the number of processors
    double timeout = 120;        // seconds per document; 0 = none
    uint64_t memoryLimitMb = 4096;  // each worker's address space; 0 = none
    uint64_t workerDocuments = 0;   // documents per worker before a fresh one; 0 = no end
    unsigned queuedPerWorker = 2;   // jobs a busy worker holds (the one converting and the next)
    Progress progress = Progress::Auto;  // Auto: when standard error is a terminal
    bool quiet = false;          // only errors on standard error
    std::string program = "sdcdump";  // the name messages begin with
};

// The batch over paths (folders and files); returns the exit status, from
// the table of outcomes: Ok when every input converted, SomeFailed when at
// least one failed (the manifest says which), WriteFailed when OUTPUT or the
// manifest cannot be written, Interrupted on SIGINT or SIGTERM (the manifest
// holds what finished). To a document the batch itself gives Crashed
// (kSignalExit + the signal, as a shell reports it), Timeout (124, as
// timeout(1)) and Memory (the address-space limit was reached).
int Run(const Options &options, const std::vector<std::string> &paths, const Converter &convert);

// The environment variable a test sets to make a worker fail on inputs whose
// path (or job's parameters: sdcserve's name=) contains a text: "crash:TEXT" (abort), "hang:TEXT" (sleep for good),
// "litter:TEXT" (write a file beside the dest, then sleep for good),
// "memory:TEXT" (allocate until the limit) or "slow:TEXT" (take 30 ms first),
// several separated by commas. Read only in the worker, and only by tests.
constexpr const char *kFaultVariable = "SDCDUMP_TEST_WORKER_FAULT";

}  // namespace sdcbatch

#endif
