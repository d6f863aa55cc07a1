// pool.h - a pool of worker processes, each converting one job at a time:
// the batch's parent and sdcserve hand their documents to one.
//
//     sdcbatch::Pool pool(options, convert, outputFd, "/spool/partial", {});
//     if (!pool.Ready(&why)) ...                  // the fork server did not start
//     pool.Start(job, &why);                     // an idle worker, or a new one
//     for (const auto &d : pool.Wait(1.0, -1))   // results, lost workers, timeouts
//         ...d.job, d.result, d.lost...
//
// A worker is started when a job finds no idle one and fewer than the pool's
// size are alive. When every worker is busy, each takes up to
// Options::queuedPerWorker jobs (the next one waits in its pipe), so that
// no worker idles a round trip to the parent between two documents; a job
// queued behind one that is lost goes to another worker. A worker lives for
// many jobs (Options::workerDocuments ends it
// earlier). A worker that dies, sends what does not parse or runs past
// Options::timeout is killed and its job finished as crashed or timeout (its
// folder emptied: whatever the job wrote there, and its output), and the next
// job gets a fresh worker; a
// worker that ran out of memory under its address-space limit ends after its
// result (memory) and is replaced the same way.
//
// The pool is made while its owner is one thread: it forks its fork server
// then (worker.h's WorkerStarter), which forks every worker after that, so
// that the owner may run threads of its own (sdcserve's HTTP threads) and
// no worker is ever forked from a threaded process. The pool is driven by
// one thread. Workers close every descriptor but their pipes, the output
// folder's and the ones the owner names (keep), so that they hold no
// connection, body or output of another job.
#ifndef SDCBATCH_POOL_H
#define SDCBATCH_POOL_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "worker.h"

namespace sdcbatch {

// The processors this process may run on (the default size of a pool).
unsigned Processors();

class Pool {
public:
    // output: a descriptor of the folder the workers place outputs below;
    // folder: where each worker gets a folder of its own to write into
    // (folder/<slot>/, made when the worker starts); keep: descriptors the
    // workers keep open (the batch's partial folder, which they reach by
    // /proc/self/fd/N). Call it while this process has one thread.
    Pool(const Options &options, const JobConverter &convert, int output, std::string folder,
         std::vector<int> keep);
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // Whether the fork server runs; false with *error when it did not start.
    bool Ready(std::string *error) const;
    unsigned Size() const { return size_; }
    void Shrink(unsigned size) { size_ = size == 0 ? 1 : size; }
    size_t Busy() const;  // workers with a job (and jobs to send again)
    size_t Alive() const;
    // Whether Start would find a worker now (an idle one, or room for one).
    bool CanStart() const;

    enum class Started { Yes, Full, Failed };
    // Hands job to an idle worker, starting one when there is room; job.dest
    // is a name, which the pool puts in the worker's own folder. Full: every
    // worker is busy; Failed: no worker could be started (*error).
    Started Start(Job job, std::string *error);

    struct Done {
        Job job;           // as handed to the worker (dest in its folder)
        JobResult result;  // a lost worker's: its size and hash as it sent them
        bool lost = false; // crashed or timed out: the pool removed the leftovers
        double seconds = 0;
    };
    // Waits up to seconds for results (also until wake, a descriptor, is
    // readable, when it is not -1) and gives back the jobs that ended.
    std::vector<Done> Wait(double seconds, int wake);
    // Every worker killed; their jobs are dropped.
    void StopAll();

private:
    struct Sent {
        Job job;            // as sent (dest in the worker's folder)
        std::string name;   // dest as the owner gave it
        JobResult hashed;   // what the worker sent before converting
        double started = 0; // when the worker began it (the one before ended)
    };
    struct Slot {
        WorkerProcess process;
        std::deque<Sent> jobs;  // in the worker's order: the first converting
        uint64_t sent = 0;      // jobs sent to this worker
        bool closed = false;    // its pipe took no job: it is ending (Wait sees it go)
        std::string buffer;     // bytes read from the worker, not yet a whole frame
        std::string hashBuffer; // the same, from its pipe of hashes
    };
    // Whether the worker may take another job now.
    bool Takes(const Slot &s) const;
    Started Place(const Job &job, std::string *error);
    bool Send(Slot &s, const Job &job);
    void Again(std::vector<Done> &done);
    void Stop(Slot &s);
    std::string FolderOf(const Slot &s) const;
    void Lose(Slot &s, Status status, int signal, const std::string &message,
              std::vector<Done> &done);
    void OnFrame(Slot &s, const std::string &frame, std::vector<Done> &done);
    bool ReadHashes(Slot &s);

    const Options &o_;
    JobConverter convert_;
    int output_;
    std::string folder_;
    unsigned size_;
    std::vector<Slot> slots_;
    std::deque<Job> again_;   // queued behind a lost job: for another worker first
    std::vector<Done> failed_;  // of those, the ones no worker could take (for Wait)
    WorkerStarter starter_;
    std::string startError_;  // why the fork server did not start
};

}  // namespace sdcbatch

#endif
