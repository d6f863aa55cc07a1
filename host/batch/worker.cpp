// worker.cpp - a batch's worker process: the job loop, the test-only fault
// hook, the address-space limit, and the frames it exchanges with the parent.
#include "worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "place.h"
#include "sha256.h"
#include "sniff.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SDCBATCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SDCBATCH_SANITIZED 1
#endif
#endif

namespace sdcbatch {

namespace {

// ---- frames -------------------------------------------------------------

void PutNumber(std::string &out, uint64_t v)
{
    for (int i = 0; i < 8; i++) out += char((v >> (8 * i)) & 0xFF);
}

void PutString(std::string &out, const std::string &s)
{
    PutNumber(out, s.size());
    out += s;
}

class FrameReader {
public:
    explicit FrameReader(const std::string &s) : s_(s) {}
    bool Number(uint64_t *v)
    {
        if (s_.size() - pos_ < 8) return false;
        *v = 0;
        for (int i = 0; i < 8; i++) *v |= uint64_t(static_cast<unsigned char>(s_[pos_ + size_t(i)])) << (8 * i);
        pos_ += 8;
        return true;
    }
    bool String(std::string *out)
    {
        uint64_t n;
        if (!Number(&n) || n > s_.size() - pos_) return false;
        out->assign(s_, pos_, size_t(n));
        pos_ += size_t(n);
        return true;
    }
    bool Done() const { return pos_ == s_.size(); }

private:
    const std::string &s_;
    size_t pos_ = 0;
};

std::string Framed(const std::string &payload)
{
    std::string out;
    uint32_t n = uint32_t(payload.size());
    for (int i = 0; i < 4; i++) out += char((n >> (8 * i)) & 0xFF);
    return out + payload;
}

bool WriteAll(int fd, const std::string &data)
{
    size_t done = 0;
    // Ends: every pass writes at least one byte or fails.
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool ReadAll(int fd, char *buffer, size_t size)
{
    size_t done = 0;
    // Ends: every pass reads at least one byte, or the pipe ends.
    while (done < size) {
        ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A frame from the parent, or false when the pipe ends.
bool ReadFrame(int fd, std::string *payload)
{
    unsigned char head[4];
    if (!ReadAll(fd, reinterpret_cast<char *>(head), 4)) return false;
    uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                 uint32_t(head[3]) << 24;
    if (n > (64u << 20)) return false;  // no job is this large: not the parent talking
    payload->resize(n);
    return n == 0 || ReadAll(fd, &(*payload)[0], n);
}

// close_range(2) where the kernel has it, else one descriptor at a time up
// to the process's limit.
void CloseRange(unsigned first, unsigned last)
{
    if (syscall(SYS_close_range, first, last, 0) == 0) return;
    long limit = sysconf(_SC_OPEN_MAX);
    unsigned end = limit > 0 ? unsigned(limit) : 1024u;
    if (last < end) end = last + 1;
    // Ends: first counts up to end.
    for (unsigned fd = first; fd < end; fd++) close(int(fd));
}

// ---- the fault hook (tests only) ---------------------------------------------

enum class Fault { None, Crash, Hang, Memory, Slow };

Fault FaultFor(const std::string &path)
{
    const char *faults = std::getenv(kFaultVariable);
    if (faults == nullptr || *faults == 0) return Fault::None;
    std::string s = faults;
    size_t start = 0;
    // Ends: every pass moves start past a comma or to the end.
    while (start <= s.size()) {
        size_t end = s.find(',', start);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(start, end - start);
        size_t colon = item.find(':');
        if (colon != std::string::npos && colon + 1 < item.size() &&
            path.find(item.substr(colon + 1)) != std::string::npos) {
            std::string what = item.substr(0, colon);
            if (what == "crash") return Fault::Crash;
            if (what == "hang") return Fault::Hang;
            if (what == "memory") return Fault::Memory;
            if (what == "slow") return Fault::Slow;
        }
        start = end + 1;
    }
    return Fault::None;
}

void Inject(Fault fault, bool limited)
{
    switch (fault) {
    case Fault::None: return;
    case Fault::Slow: usleep(30000); return;  // long enough for a test to stop the run mid-way
    case Fault::Crash: std::abort();
    case Fault::Hang:
        for (;;) pause();  // until the parent's timeout kills the worker
    case Fault::Memory: {
        if (!limited) return;  // without a limit this would only take the machine's memory
        std::vector<std::unique_ptr<char[]>> blocks;
        // Ends: the address-space limit makes new throw std::bad_alloc.
        for (;;) {
            blocks.emplace_back(new char[64u << 20]);
            std::memset(blocks.back().get(), 1, 4096);
        }
    }
    }
}

bool HashFile(const std::string &path, Sha256 &hash, uint64_t *bytes)
{
    // Not blocking on a FIFO put in the file's place: only a regular file is read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    // Ends: every pass reads at least one byte, or the file ends or fails.
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        hash.Update(buffer, size_t(n));
        *bytes += uint64_t(n);
    }
    close(fd);
    return ok;
}

// A converted document's outputs into place (what the converter says it
// wrote: a document that failed may still have written one whole output, as
// a trace of its refusal), or, when it wrote none, no output left of it, not
// even an earlier run's.
void Settle(const Job &job, int output, Outcome *o)
{
    if (!o->outputs.empty()) {
        std::string why;
        if (Place(job.dest, output, job.output, job.perSheet, &why)) {
            std::vector<std::string> outputs;
            if (job.perSheet) {
                for (const std::string &name : o->outputs) {
                    size_t slash = name.rfind('/');
                    outputs.push_back(job.output + "/" +
                                      (slash == std::string::npos ? name : name.substr(slash + 1)));
                }
            } else {
                outputs.push_back(job.output);
            }
            o->outputs = outputs;
        } else {
            o->status = Status::WriteFailed;
            o->exit = ExitStatus(Status::WriteFailed);
            o->message = why;
            o->outputs.clear();
        }
    }
    if (o->outputs.empty()) RemoveBeneath(output, job.output);
    RemoveTree(job.dest);
}

void WorkerLoop(const Options &options, const JobConverter &convert, int output, int in, int out,
                bool limited)
{
    uint64_t done = 0;
    std::string frame;
    // Ends: when the parent closes the pipe, or after workerDocuments jobs.
    while (ReadFrame(in, &frame)) {
        Job job;
        if (!DecodeJob(frame, &job)) return;
        JobResult r;
        r.id = job.id;
        if (!HashInput(job.path, job.folderForm, &r.bytes, &r.sha256)) r.sha256.clear();
        {
            JobResult hashed = r;
            hashed.kind = JobResult::Hashed;
            if (!WriteAll(out, Framed(EncodeResult(hashed)))) return;
        }
        bool memory = false;
        if (!job.expectSha.empty() && job.expectSha == r.sha256) {
            r.kind = JobResult::Unchanged;
        } else if (job.sniff && !LooksLikeCalc(job.path)) {
            r.kind = JobResult::Skipped;
        } else {
            try {
                Inject(FaultFor(job.path + "\n" + job.params), limited);
                if (job.perSheet && mkdir(job.dest.c_str(), 0777) != 0) {
                    r.outcome.status = Status::WriteFailed;
                    r.outcome.exit = ExitStatus(Status::WriteFailed);
                    r.outcome.message = "cannot create " + job.dest + ": " + std::strerror(errno);
                } else {
                    r.outcome = convert(job);
                }
            } catch (const std::bad_alloc &) {
                memory = true;
            } catch (const std::system_error &) {  // a thread that cannot be had
                memory = true;
            }
        }
        // The converter's own Status::Memory, too: a fresh worker goes on.
        if (memory || r.outcome.status == Status::Memory) {
            memory = true;
            r.outcome = Outcome();
            r.outcome.status = Status::Memory;
            r.outcome.exit = ExitStatus(Status::Memory);
            r.outcome.message = options.memoryLimitMb == 0
                                    ? std::string("the document needs more memory (or threads) than the system gives")
                                    : "the document needs more memory than --memory-limit " +
                                          std::to_string(options.memoryLimitMb) + " MB";
        }
        if (r.kind == JobResult::Converted) Settle(job, output, &r.outcome);
        // After running out of memory the heap may be in pieces: a fresh
        // worker takes the next document.
        r.last = memory || (options.workerDocuments != 0 && ++done >= options.workerDocuments);
        if (!WriteAll(out, Framed(EncodeResult(r))) || r.last) return;
    }
}

}  // namespace

// ---- shared with the parent -----------------------------------------------------

std::string EncodeJob(const Job &j)
{
    std::string out;
    PutNumber(out, j.id);
    PutString(out, j.path);
    PutString(out, j.dest);
    PutString(out, j.final);
    PutString(out, j.output);
    PutString(out, j.expectSha);
    PutNumber(out, (j.folderForm ? 1u : 0u) | (j.sniff ? 2u : 0u) | (j.perSheet ? 4u : 0u));
    PutString(out, j.params);
    return out;
}

bool DecodeJob(const std::string &frame, Job *j)
{
    FrameReader r(frame);
    uint64_t flags = 0;
    if (!r.Number(&j->id) || !r.String(&j->path) || !r.String(&j->dest) ||
        !r.String(&j->final) || !r.String(&j->output) || !r.String(&j->expectSha) || !r.Number(&flags) || !r.String(&j->params) || !r.Done())
        return false;
    j->folderForm = (flags & 1) != 0;
    j->sniff = (flags & 2) != 0;
    j->perSheet = (flags & 4) != 0;
    return true;
}

std::string EncodeResult(const JobResult &r)
{
    std::string out;
    PutNumber(out, r.id);
    PutNumber(out, r.kind);
    PutNumber(out, r.last ? 1 : 0);
    PutNumber(out, r.bytes);
    PutString(out, r.sha256);
    PutNumber(out, uint64_t(r.outcome.status));
    PutNumber(out, uint64_t(int64_t(r.outcome.exit)));
    PutString(out, r.outcome.message);
    PutNumber(out, r.outcome.sheets);
    PutNumber(out, r.outcome.cells);
    PutNumber(out, r.outcome.outputs.size());
    for (const std::string &o : r.outcome.outputs) PutString(out, o);
    return out;
}

bool DecodeResult(const std::string &frame, JobResult *r)
{
    FrameReader f(frame);
    uint64_t kind, last, status, exit, sheets, count;
    if (!f.Number(&r->id) || !f.Number(&kind) || kind > 3 || !f.Number(&last) ||
        !f.Number(&r->bytes) ||
        !f.String(&r->sha256) || !f.Number(&status) || status >= uint64_t(Status::Count) || !f.Number(&exit) ||
        !f.String(&r->outcome.message) || !f.Number(&sheets) || !f.Number(&r->outcome.cells) ||
        !f.Number(&count))
        return false;
    r->kind = JobResult::Kind(kind);
    r->last = last != 0;
    r->outcome.status = Status(status);
    r->outcome.exit = int(int64_t(exit));
    r->outcome.sheets = uint32_t(sheets);
    r->outcome.outputs.clear();
    // Ends: count strings, each at least 8 bytes of the frame, or a failure.
    for (uint64_t i = 0; i < count; i++) {
        std::string o;
        if (!f.String(&o)) return false;
        r->outcome.outputs.push_back(o);
    }
    return f.Done();
}

bool HashInput(const std::string &path, bool folderForm, uint64_t *bytes, std::string *sha256)
{
    Sha256 hash;
    *bytes = 0;
    if (!folderForm) {
        if (!HashFile(path, hash, bytes)) return false;
        *sha256 = hash.HexDigest();
        return true;
    }
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return false;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {  // ends: readdir returns each entry once
        std::string name = e->d_name;
        struct stat st;
        if (stat((path + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        struct stat st;
        std::string file = path + "/" + name;
        if (stat(file.c_str(), &st) != 0) return false;
        std::string head = name + '\0' + std::to_string(st.st_size) + '\0';
        hash.Update(head.data(), head.size());
        uint64_t n = 0;
        if (!HashFile(file, hash, &n)) return false;
        *bytes += n;
    }
    *sha256 = hash.HexDigest();
    return true;
}

// Closes every descriptor from 3 up but those in keep.
static void CloseOthers(std::vector<int> keep)
{
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    // Ends: every pass closes the range below the next kept descriptor and
    // moves past it; the kept ones are finitely many.
    for (int fd : keep) {
        if (fd < int(from)) continue;
        if (unsigned(fd) > from) CloseRange(from, unsigned(fd) - 1);
        from = unsigned(fd) + 1;
    }
    CloseRange(from, ~0u);
}

bool StartWorker(const Options &options, const JobConverter &convert, int output,
                 const std::vector<int> &keep, WorkerProcess *out, std::string *error)
{
    int toWorker[2], fromWorker[2];
    if (pipe2(toWorker, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(fromWorker, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(toWorker[0]);
        close(toWorker[1]);
        return false;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start a worker: ") + std::strerror(errno);
        for (int fd : {toWorker[0], toWorker[1], fromWorker[0], fromWorker[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        // The worker ends with the parent, even when the parent is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        // Ctrl-C reaches the whole process group: the parent alone decides.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // A parent thread may block signals it waits for (sdcserve's SIGTERM).
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<int> kept = keep;
        kept.push_back(toWorker[0]);
        kept.push_back(fromWorker[1]);
        CloseOthers(kept);
        // A worker converts one document after another: the heap a document
        // freed is kept for the next one (up to 64 MB free at its top)
        // instead of going back to the system after every document, which
        // made each small workbook fault its zlib and XML buffers in anew
        // (about 150 page faults a document, a third of its time).
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        bool limited = false;
#ifndef SDCBATCH_SANITIZED
        // (The sanitizers reserve terabytes of address space; their builds
        // run without the limit.)
        if (options.memoryLimitMb != 0) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = rlim_t(options.memoryLimitMb) << 20;
            limited = setrlimit(RLIMIT_AS, &rl) == 0;
        }
#endif
        WorkerLoop(options, convert, output, toWorker[0], fromWorker[1], limited);
        _exit(0);
    }
    close(toWorker[0]);
    close(fromWorker[1]);
    out->pid = pid;
    out->toWorker = toWorker[1];
    out->fromWorker = fromWorker[0];
    return true;
}

}  // namespace sdcbatch
