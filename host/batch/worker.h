// worker.h - the worker processes of a batch and what passes between them
// and the parent.
//
// A worker is forked from the parent's fork server (WorkerStarter: so it
// shares the loaded filter) and converts documents one after the other: the parent writes a job to its
// pipe, the worker answers with one result. Frames on both pipes are a
// 32-bit length and fields (64-bit numbers, length-prefixed strings). The
// worker holds no state of the batch: the parent notices a worker that dies
// (its pipe ends) or runs too long (it kills it), records the document, and
// starts a new one.
#ifndef SDCBATCH_WORKER_H
#define SDCBATCH_WORKER_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch.h"

namespace sdcbatch {

struct Job {
    uint64_t id = 0;
    std::string path;       // the input to open
    std::string dest;       // where the converter writes (in the partial folder)
    std::string final;      // where the outputs go when complete (for messages)
    std::string output;     // final relative to the output folder: where they go
    std::string expectSha;  // resume: the SHA-256 of the last good run ("" = none)
    bool folderForm = false;
    bool sniff = false;     // convert only if it looks like a Calc document
    bool perSheet = false;  // dest and final are folders
    std::string params;     // what the converter is to make of it (sdcserve: the
                            // format and its choices); the batch's is empty
};

// The converter as a worker calls it, with the whole job (the batch's
// Converter takes only the input and dest).
using JobConverter = std::function<Outcome(const Job &job)>;

struct JobResult {
    uint64_t id = 0;
    // Hashed: not the end of the job but its input's size and SHA-256, sent
    // before the conversion starts (on the pipe of hashes, WorkerProcess), so
    // that the parent has them when the worker is lost (a crash, a timeout)
    // and never reads the input itself.
    enum Kind : uint64_t { Converted = 0, Unchanged = 1, Skipped = 2, Hashed = 3 } kind = Converted;
    uint64_t bytes = 0;
    std::string sha256;
    Outcome outcome;
    bool last = false;  // the worker ends after this result (its count, or memory)
};

// A frame's encoding (the parent and the worker share these).
std::string EncodeJob(const Job &job);
bool DecodeJob(const std::string &frame, Job *job);
std::string EncodeResult(const JobResult &result);
bool DecodeResult(const std::string &frame, JobResult *result);

// A worker's process and its two pipes.
struct WorkerProcess {
    pid_t pid = -1;
    int toWorker = -1;    // the parent writes jobs here
    int fromWorker = -1;  // and reads results here
    // The worker's hash of each input as it begins it, which the parent
    // needs only when the worker is lost: a pipe the parent does not wait
    // on (not blocking), read with each result, so that the hash wakes no
    // one (a wake-up of the parent per document, one of two).
    int hashes = -1;
};

// The fork server: a process forked from the owner while the owner is still
// one thread, which forks every worker after that. A process that has other
// threads must never fork: the child starts with a copy of every lock as
// some thread held it at that moment (glibc's time-zone lock, the
// allocator's), and a worker that takes one of those waits for good. The
// fork server has one thread all its life, so its children start with no
// lock held; it holds the loaded filter, the converter and the descriptors
// the workers keep, and a freshly started worker is as small as it is.
//
// Each worker reads jobs from one new pipe and answers on another. It closes
// every descriptor but standard input, output and error, its two pipes and
// keep (the output folder's, ...): it holds no other worker's pipe (so that
// a pipe ends when its worker does), nor anything else the owner has open (a
// server's connections, other jobs' files). The workers are the fork
// server's children: the owner ends and reaps them through it (End). The
// fork server ends when the owner closes it or dies, and its workers with it.
//
// Driven by one thread of the owner (the pool's).
class WorkerStarter {
public:
    WorkerStarter() = default;
    ~WorkerStarter();
    WorkerStarter(const WorkerStarter &) = delete;
    WorkerStarter &operator=(const WorkerStarter &) = delete;

    // Forks the fork server: call it while this process has one thread (it
    // refuses otherwise). output: a descriptor of the output folder, which
    // the workers place below.
    bool Begin(const Options &options, const JobConverter &convert, int output,
               const std::vector<int> &keep, std::string *error);
    bool Running() const { return socket_ >= 0; }
    // A new worker, or false with *error.
    bool Start(WorkerProcess *out, std::string *error);
    // Kills the worker first when kill, then reaps it: its wait status, or
    // -1 when it is not known (the fork server is gone).
    int End(pid_t pid, bool kill);

private:
    bool Ask(const char *what, int64_t value, const int *fds, int nfds, int64_t *answer);
    int socket_ = -1;
    pid_t pid_ = -1;
    uint64_t sequence_ = 0;
};

// The threads of this process (1 when /proc cannot tell).
unsigned ThreadCount();

// The size and SHA-256 of a file, or of a folder-form document's files
// (each: its name, a zero byte, its size in decimal, a zero byte, its bytes,
// in name order). false when it cannot be read.
bool HashInput(const std::string &path, bool folderForm, uint64_t *bytes, std::string *sha256);

}  // namespace sdcbatch

#endif
