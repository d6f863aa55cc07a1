// pool.cpp - the worker pool (pool.h): starting workers, handing out jobs,
// reading results, and the workers lost to a crash or a timeout.
#include "pool.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "place.h"
#include "progress.h"

namespace sdcbatch {

namespace {

// Gives, for example, "signal 11, Segmentation fault"; the name is left out when strsignal has
// none.
std::string SignalText(int sig)
{
    const char *name = strsignal(sig);
    return "signal " + std::to_string(sig) + (name != nullptr ? std::string(", ") + name : "");
}

// Reads the length that precedes each frame, low byte first: 2C 01 00 00 is 300. The buffer must
// hold at least four bytes. The casts keep a byte of 0x80 or more from being sign-extended over
// the others.
uint32_t FrameLength(const std::string &b)
{
    return uint32_t(static_cast<unsigned char>(b[0])) |
           uint32_t(static_cast<unsigned char>(b[1])) << 8 |
           uint32_t(static_cast<unsigned char>(b[2])) << 16 |
           uint32_t(static_cast<unsigned char>(b[3])) << 24;
}

}  // namespace

// The affinity mask comes first because the process may be allowed fewer processors than are
// online. If it cannot be read, the online count serves, and 1 if that fails too.
unsigned Processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? unsigned(n) : 1;
}

Pool::Pool(const Options &options, const JobConverter &convert, int output, std::string folder,
           std::vector<int> keep)
    : o_(options), convert_(convert), output_(output), folder_(std::move(folder)),
      size_(options.jobs != 0 ? options.jobs : Processors())
{
    // Slots stay where they are: the workers' folders are numbered by them.
    slots_.reserve(size_);
    starter_.Begin(o_, convert_, output_, keep, &startError_);
}

bool Pool::Ready(std::string *error) const
{
    if (starter_.Running()) return true;
    *error = startError_.empty() ? "the fork server has ended" : startError_;
    return false;
}

std::string Pool::FolderOf(const Slot &s) const
{
    return folder_ + "/" + std::to_string(&s - &slots_[0]);
}

// Jobs still running are killed without a Done for them; the owner has to Wait until Busy is 0 to
// get their results.
Pool::~Pool() { StopAll(); }

size_t Pool::Busy() const
{
    size_t n = again_.size();  // (they go out at the next Start or Wait)
    for (const Slot &s : slots_) n += s.jobs.empty() ? 0 : 1;
    return n;
}

size_t Pool::Alive() const
{
    size_t n = 0;
    for (const Slot &s : slots_) n += s.process.pid > 0 ? 1 : 0;
    return n;
}

bool Pool::Takes(const Slot &s) const
{
    if (s.process.pid <= 0 || s.closed) return false;
    if (s.jobs.size() >= (o_.queuedPerWorker == 0 ? 1u : o_.queuedPerWorker)) return false;
    // Never more than its count: the worker ends after it.
    return o_.workerDocuments == 0 || s.sent < o_.workerDocuments;
}

bool Pool::CanStart() const
{
    if (!again_.empty()) return false;  // those go first
    if (Alive() < size_) return true;
    for (const Slot &s : slots_)
        if (Takes(s)) return true;
    return false;
}

void Pool::Stop(Slot &s)
{
    if (s.process.toWorker >= 0) close(s.process.toWorker);
    if (s.process.fromWorker >= 0) close(s.process.fromWorker);
    if (s.process.hashes >= 0) close(s.process.hashes);
    if (s.process.pid > 0) starter_.End(s.process.pid, true);  // killed and reaped
    s.process = WorkerProcess();
    s.jobs.clear();
    s.sent = 0;
    s.closed = false;
    s.buffer.clear();
    s.hashBuffer.clear();
}

void Pool::StopAll()
{
    for (Slot &s : slots_) Stop(s);
    again_.clear();
}

bool Pool::Send(Slot &s, const Job &job)
{
    Sent out;
    out.job = job;
    out.name = job.dest;
    out.job.dest = FolderOf(s) + "/" + job.dest;
    std::string payload = EncodeJob(out.job);
    std::string frame;
    uint32_t n = uint32_t(payload.size());
    for (int i = 0; i < 4; i++) frame += char((n >> (8 * i)) & 0xFF);
    frame += payload;
    size_t put = 0;
    // Ends: every pass writes at least one byte, or the worker is gone.
    while (put < frame.size()) {
        ssize_t w = write(s.process.toWorker, frame.data() + put, frame.size() - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        put += size_t(w);
    }
    if (put != frame.size()) return false;
    out.started = Now();
    s.jobs.push_back(std::move(out));
    s.sent++;
    return true;
}

Pool::Started Pool::Place(const Job &job, std::string *error)
{
    // Ends: a pass either hands the job out, or starts a worker and goes
    // round once more, or gives up; a worker that cannot take the job (it
    // is ending) takes no other, and fresh workers are started at most
    // size_ + 1 times.
    for (unsigned tries = 0; tries <= size_ + 1; tries++) {
        Slot *to = nullptr;
        for (Slot &s : slots_)
            if (s.process.pid > 0 && s.jobs.empty() && Takes(s)) {
                to = &s;
                break;
            }
        if (to == nullptr && Alive() < size_) {
            Slot *slot = nullptr;
            for (Slot &s : slots_)
                if (s.process.pid <= 0) {
                    slot = &s;
                    break;
                }
            if (slot == nullptr && slots_.size() < slots_.capacity()) {
                slots_.emplace_back();
                slot = &slots_.back();
            }
            if (slot != nullptr) {
                if (!starter_.Running()) {
                    *error = "cannot start a worker: " +
                             (startError_.empty() ? "the fork server has ended" : startError_);
                    return Started::Failed;
                }
                // A fresh worker starts in an empty folder: nothing a worker
                // before it left there counts against the spool.
                std::string folder = FolderOf(*slot);
                if (!RemoveTree(folder) || mkdir(folder.c_str(), 0700) != 0) {
                    *error = "cannot create " + folder + ": " + std::strerror(errno);
                    return Started::Failed;
                }
                if (!starter_.Start(&slot->process, error)) return Started::Failed;
                to = slot;
            }
        }
        if (to == nullptr) {
            // Every worker busy: the one with the fewest jobs queues it.
            for (Slot &s : slots_)
                if (Takes(s) && (to == nullptr || s.jobs.size() < to->jobs.size())) to = &s;
        }
        if (to == nullptr) return Started::Full;
        if (Send(*to, job)) return Started::Yes;
        // The worker ended between jobs (its count, or memory): a fresh one
        // takes it. One that ended with jobs is left for Wait, which sees
        // its pipe end and reports (or sends again) what it held.
        if (to->jobs.empty())
            Stop(*to);
        else
            to->closed = true;
    }
    *error = "no worker takes the document";
    return Started::Failed;
}

void Pool::Again(std::vector<Done> &done)
{
    // Ends: every pass takes a job off again_, or stops.
    while (!again_.empty()) {
        std::string why;
        Started started = Place(again_.front(), &why);
        if (started == Started::Full) return;
        if (started == Started::Failed) {
            Done d;
            d.job = again_.front();
            d.lost = true;
            d.result.id = d.job.id;
            d.result.outcome.status = Status::Crashed;
            d.result.outcome.signal = SIGABRT;
            d.result.outcome.message = why;
            done.push_back(std::move(d));
        }
        again_.pop_front();
    }
}

Pool::Started Pool::Start(Job job, std::string *error)
{
    if (!again_.empty()) {
        Again(failed_);  // (a failure there is reported by the next Wait)
        if (!again_.empty()) return Started::Full;
    }
    return Place(job, error);
}

// Takes the hashes the worker has sent so far into its jobs; false when one
// does not parse.
bool Pool::ReadHashes(Slot &s)
{
    char buffer[4096];
    // Ends: the pipe does not block, so a read returns what is there (a few
    // frames: the worker sends one a job, and they are read with every
    // result), nothing, or the pipe's end; a read short of the buffer took
    // all there was.
    for (;;) {
        ssize_t got = read(s.process.hashes, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        s.hashBuffer.append(buffer, size_t(got));
        if (size_t(got) < sizeof buffer) break;
    }
    // Ends: every pass takes one whole frame off the buffer.
    while (s.hashBuffer.size() >= 4) {
        uint32_t len = FrameLength(s.hashBuffer);
        if (s.hashBuffer.size() - 4 < len) break;
        JobResult r;
        if (!DecodeResult(s.hashBuffer.substr(4, len), &r) || r.kind != JobResult::Hashed)
            return false;
        s.hashBuffer.erase(0, 4 + size_t(len));
        for (Sent &j : s.jobs)
            if (j.job.id == r.id) j.hashed = r;
    }
    return true;
}

void Pool::Lose(Slot &s, Status status, int signal, const std::string &message,
                std::vector<Done> &done)
{
    const bool busy = !s.jobs.empty();
    // What the worker hashed before it was lost (a frame cut short by its
    // end does not count).
    ReadHashes(s);
    Done d;
    if (busy) {
        const Sent &first = s.jobs.front();
        d.job = first.job;
        d.seconds = Now() - first.started;
        d.result = first.hashed;  // the size and hash the worker sent before it started
        d.result.id = first.job.id;
    }
    d.lost = true;
    d.result.kind = JobResult::Converted;
    d.result.outcome = Outcome();
    d.result.outcome.status = status;
    d.result.outcome.signal = signal;
    d.result.outcome.message = message;
    // What was queued behind it never started: another worker takes it.
    for (size_t i = 1; i < s.jobs.size(); i++) {
        Job back = s.jobs[i].job;
        back.dest = s.jobs[i].name;
        again_.push_back(back);
    }
    Stop(s);
    // Whatever the job wrote beside its dest (a converter's temporary
    // files, a half-written output) goes with the worker's folder.
    RemoveTree(FolderOf(s));
    if (!busy) return;  // ended between jobs: nothing lost
    RemoveBeneath(output_, d.job.output);
    done.push_back(std::move(d));
}

void Pool::OnFrame(Slot &s, const std::string &frame, std::vector<Done> &done)
{
    JobResult r;
    if (s.jobs.empty() || !DecodeResult(frame, &r) || r.id != s.jobs.front().job.id ||
        !ReadHashes(s)) {
        Lose(s, Status::Crashed, SIGABRT, "the worker sent a result that does not parse", done);
        return;
    }
    if (r.kind == JobResult::Hashed) {
        s.jobs.front().hashed = r;
        return;
    }
    Done d;
    d.job = s.jobs.front().job;
    d.result = std::move(r);
    const double now = Now();
    d.seconds = now - s.jobs.front().started;
    s.jobs.pop_front();
    if (!s.jobs.empty()) s.jobs.front().started = now;  // the worker begins the next one now
    if (d.result.last) {
        // The worker ends after this result (its count, or memory).
        for (const Sent &q : s.jobs) {
            Job back = q.job;
            back.dest = q.name;
            again_.push_back(back);
        }
        s.jobs.clear();
        Stop(s);
    }
    done.push_back(std::move(d));
}

std::vector<Pool::Done> Pool::Wait(double seconds, int wake)
{
    std::vector<Done> done = std::move(failed_);
    failed_.clear();
    std::vector<struct pollfd> fds;
    std::vector<size_t> index;
    double now = Now();
    double until = now + seconds;
    for (size_t i = 0; i < slots_.size(); i++) {
        Slot &s = slots_[i];
        if (s.process.pid <= 0) continue;
        fds.push_back({s.process.fromWorker, POLLIN, 0});
        index.push_back(i);
        if (!s.jobs.empty() && o_.timeout > 0 && s.jobs.front().started + o_.timeout < until)
            until = s.jobs.front().started + o_.timeout;
    }
    if (wake >= 0) fds.push_back({wake, POLLIN, 0});
    int ms = int((until - now) * 1000) + 1;
    if (ms < 0 || !done.empty()) ms = 0;  // results in hand go out at once
    if (poll(fds.data(), nfds_t(fds.size()), ms) < 0) return done;  // a signal: the owner looks
    for (size_t k = 0; k < index.size(); k++) {
        if (fds[k].revents == 0) continue;
        Slot &s = slots_[index[k]];
        char buffer[65536];
        ssize_t got = read(s.process.fromWorker, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The pipe has ended, so the worker is exiting: reaped.
            int status = starter_.End(s.process.pid, false);
            s.process.pid = -1;  // reaped: Stop only closes the pipes
            std::string message;
            int signal = SIGABRT;  // no signal known: as an abort
            if (status < 0) {
                message = "the converter ended without a result (the fork server is gone)";
            } else if (WIFSIGNALED(status)) {
                signal = WTERMSIG(status);
                message = "the converter crashed (" + SignalText(WTERMSIG(status)) + ")";
            } else {
                message = "the converter ended without a result (exit " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
            }
            Lose(s, Status::Crashed, signal, message, done);
            continue;
        }
        s.buffer.append(buffer, size_t(got));
        // Ends: every pass takes one whole frame off the buffer.
        while (s.buffer.size() >= 4) {
            uint32_t len = FrameLength(s.buffer);
            if (s.buffer.size() - 4 < len) break;
            std::string frame = s.buffer.substr(4, len);
            s.buffer.erase(0, 4 + size_t(len));
            OnFrame(s, frame, done);
            if (s.process.pid <= 0) break;
        }
    }
    now = Now();
    for (Slot &s : slots_) {
        if (s.process.pid <= 0 || s.jobs.empty() || o_.timeout <= 0) continue;
        if (now - s.jobs.front().started >= o_.timeout) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", o_.timeout);
            Lose(s, Status::Timeout, 0, std::string("no result after ") + text + " s (--timeout)",
                 done);
        }
    }
    Again(done);
    return done;
}

}  // namespace sdcbatch
