// worker.cpp - a batch's worker process: the job loop, the test-only fault
// hook, the address-space limit, and the frames it exchanges with the parent.
#include "worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
// ThreadSanitizer's runtime runs a thread of its own from the start (and
// makes fork safe for its own locks).
#if defined(__SANITIZE_THREAD__)
#define SDCBATCH_OWN_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SDCBATCH_OWN_THREADS 1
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

enum class Fault { None, Crash, Hang, Litter, Memory, Slow };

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
            if (what == "litter") return Fault::Litter;
            if (what == "memory") return Fault::Memory;
            if (what == "slow") return Fault::Slow;
        }
        start = end + 1;
    }
    return Fault::None;
}

void Inject(Fault fault, bool limited, const Job &job)
{
    switch (fault) {
    case Fault::None: return;
    case Fault::Litter: {
        // A converter's files beside its dest, half-written when it is killed.
        std::FILE *f = std::fopen((job.dest + ".part").c_str(), "wb");
        if (f != nullptr) {
            std::vector<char> block(1 << 20, 'x');
            std::fwrite(block.data(), 1, block.size(), f);
            std::fclose(f);
        }
        for (;;) pause();  // until the parent's timeout kills the worker
    }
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
            o->message = why;
            o->outputs.clear();
        }
    }
    if (o->outputs.empty()) RemoveBeneath(output, job.output);
    RemoveTree(job.dest);
}

void WorkerLoop(const Options &options, const JobConverter &convert, int output, int in, int out,
                int hashes, bool limited)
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
            if (!WriteAll(hashes, Framed(EncodeResult(hashed)))) return;
        }
        bool memory = false;
        if (!job.expectSha.empty() && job.expectSha == r.sha256) {
            r.kind = JobResult::Unchanged;
        } else if (job.sniff && !LooksLikeCalc(job.path)) {
            r.kind = JobResult::Skipped;
        } else {
            try {
                Inject(FaultFor(job.path + "\n" + job.params), limited, job);
                if (job.perSheet && mkdir(job.dest.c_str(), 0777) != 0) {
                    r.outcome.status = Status::WriteFailed;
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
    PutNumber(out, uint64_t(r.outcome.signal));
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
    uint64_t kind, last, status, signal, sheets, count;
    if (!f.Number(&r->id) || !f.Number(&kind) || kind > 3 || !f.Number(&last) ||
        !f.Number(&r->bytes) ||
        !f.String(&r->sha256) || !f.Number(&status) || status >= uint64_t(Status::Count) || !f.Number(&signal) || signal > 255 ||
        !f.String(&r->outcome.message) || !f.Number(&sheets) || !f.Number(&r->outcome.cells) ||
        !f.Number(&count))
        return false;
    r->kind = JobResult::Kind(kind);
    r->last = last != 0;
    r->outcome.status = Status(status);
    r->outcome.signal = int(signal);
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

unsigned ThreadCount()
{
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return 1;
    unsigned n = 0;
    while (struct dirent *e = readdir(d))  // ends: readdir returns each entry once
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n == 0 ? 1 : n;
}

namespace {

// The process's address space now, in bytes (0 when /proc cannot tell).
[[maybe_unused]] uint64_t AddressSpace()
{
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long long pages = 0;
    int got = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    return got == 1 ? uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

// The worker, in the fork server's child: in and out are its pipes.
[[noreturn]] void RunWorker(const Options &options, const JobConverter &convert, int output,
                            std::vector<int> kept, int in, int out, int hashes, pid_t server)
{
    // The worker ends with the fork server, which ends with the owner.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server) _exit(0);
    // Ctrl-C reaches the whole process group: the parent alone decides.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // The owner may block signals it waits for (sdcserve's SIGTERM).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    kept.push_back(in);
    kept.push_back(out);
    kept.push_back(hashes);
    CloseOthers(kept);
    // One step below the owner's priority: when the workers take every
    // processor, the owner (the batch's parent handing out the documents,
    // sdcserve's threads taking the requests) still runs when it has work,
    // and all the workers wait less for it (the batch at -j 15 on 15
    // processors was slower than at -j 12).
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && niceness < 19) setpriority(PRIO_PROCESS, 0, niceness + 1);
    // A worker converts one document after another: the heap a document
    // freed is kept for the next one (up to 64 MB free at its top)
    // instead of going back to the system after every document, which
    // made each small workbook fault its zlib and XML buffers in anew
    // (about 150 page faults a document, a third of its time).
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Setting the trim threshold turns off glibc's sliding of the mmap
    // threshold, which left every block from 128 KB up mapped and unmapped
    // anew on each document (a reader's 260 KB buffers four times a small
    // document: a mmap, a munmap and their page faults each): blocks up to
    // 4 MB come from the heap, and are kept with it.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    bool limited = false;
#ifndef SDCBATCH_SANITIZED
    // (The sanitizers reserve terabytes of address space; their builds
    // run without the limit.) The limit counts above what the worker holds
    // at its start (the program and its libraries), so that it means the
    // same whatever the owner's size.
    if (options.memoryLimitMb != 0) {
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = rlim_t(AddressSpace() + (options.memoryLimitMb << 20));
        limited = setrlimit(RLIMIT_AS, &rl) == 0;
    }
#endif
    WorkerLoop(options, convert, output, in, out, hashes, limited);
    _exit(0);
}

// A request to the fork server: a letter, a sequence number and a value;
// its answer: the sequence number and a value.
struct Message {
    char what;
    uint64_t sequence;
    int64_t value;
};

// The fork server's loop, in the owner's child: ends when the owner closes
// its end or dies.
[[noreturn]] void ServeForks(const Options &options, const JobConverter &convert, int output,
                             const std::vector<int> &keep, int sock, pid_t owner)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != owner) _exit(0);
    // Signals are the owner's to take: the fork server ends with it.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    std::vector<int> kept = keep;
    kept.push_back(sock);
    CloseOthers(kept);
    const pid_t self = getpid();
    // Ends: when the owner's end of the socket closes (recvmsg returns 0).
    for (;;) {
        Message m;
        struct iovec io = {&m, sizeof m};
        alignas(struct cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
        struct msghdr h = {};
        h.msg_iov = &io;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        ssize_t n = recvmsg(sock, &h, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n != ssize_t(sizeof m)) _exit(0);
        int fds[3] = {-1, -1, -1};
        int nfds = 0;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c))  // ends: the control data is finite
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                nfds = int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                if (nfds > 3) nfds = 3;
                std::memcpy(fds, CMSG_DATA(c), size_t(nfds) * sizeof(int));
            }
        Message answer = {m.what, m.sequence, -1};
        if (m.what == 'S' && nfds == 3) {
            pid_t pid = fork();
            if (pid == 0) {
                close(sock);
                RunWorker(options, convert, output, keep, fds[0], fds[1], fds[2], self);
            }
            answer.value = pid < 0 ? -int64_t(errno) : int64_t(pid);
        } else if (m.what == 'E' && m.value > 0) {
            pid_t pid = pid_t(m.value);
            int status = 0;
            kill(pid, SIGKILL);
            // Ends: SIGKILL cannot be caught or ignored.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            answer.value = status;
        } else if (m.what == 'W' && m.value > 0) {
            int status = 0;
            // Ends: the owner asks only once the worker's pipe has ended, so
            // it is exiting.
            while (waitpid(pid_t(m.value), &status, 0) < 0 && errno == EINTR) {
            }
            answer.value = status;
        }
        for (int i = 0; i < nfds; i++) close(fds[i]);
        if (send(sock, &answer, sizeof answer, MSG_NOSIGNAL) != ssize_t(sizeof answer)) _exit(0);
    }
}

}  // namespace

WorkerStarter::~WorkerStarter()
{
    if (socket_ >= 0) close(socket_);
    if (pid_ > 0) {
        // Killed rather than left to see its socket end, which a child the
        // owner forked since (the batch's counting walk) may still hold;
        // any worker left goes with it (its parent-death signal).
        kill(pid_, SIGKILL);
        int status;
        // Ends: SIGKILL cannot be caught or ignored.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool WorkerStarter::Begin(const Options &options, const JobConverter &convert, int output,
                          const std::vector<int> &keep, std::string *error)
{
    unsigned threads = ThreadCount();
#ifdef SDCBATCH_OWN_THREADS
    threads = 1;
#endif
    if (threads != 1) {
        *error = "the fork server must start before any thread (this process has " +
                 std::to_string(threads) + ")";
        return false;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    std::vector<int> kept = keep;
    kept.push_back(output);
    pid_t owner = getpid();
    std::fflush(nullptr);  // nothing buffered is written again by a copy
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start the fork server: ") + std::strerror(errno);
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    if (pid == 0) {
        close(sv[0]);
        ServeForks(options, convert, output, kept, sv[1], owner);
    }
    close(sv[1]);
    socket_ = sv[0];
    pid_ = pid;
    return true;
}

bool WorkerStarter::Ask(const char *what, int64_t value, const int *fds, int nfds, int64_t *answer)
{
    if (socket_ < 0) return false;
    Message m = {what[0], ++sequence_, value};
    struct iovec io = {&m, sizeof m};
    alignas(struct cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
    struct msghdr h = {};
    h.msg_iov = &io;
    h.msg_iovlen = 1;
    if (nfds > 0) {
        h.msg_control = control;
        h.msg_controllen = CMSG_SPACE(size_t(nfds) * sizeof(int));
        struct cmsghdr *c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(size_t(nfds) * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds, size_t(nfds) * sizeof(int));
    }
    ssize_t n;
    // Ends: a signal only repeats the call.
    while ((n = sendmsg(socket_, &h, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n != ssize_t(sizeof m)) {
        close(socket_);
        socket_ = -1;
        return false;
    }
    Message a;
    // Ends: the fork server answers every request at once, in order (a fork,
    // or the reaping of a worker that is ending), or its socket ends.
    for (;;) {
        n = recv(socket_, &a, sizeof a, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != ssize_t(sizeof a) || a.sequence != m.sequence) {
            close(socket_);
            socket_ = -1;
            return false;
        }
        *answer = a.value;
        return true;
    }
}

bool WorkerStarter::Start(WorkerProcess *out, std::string *error)
{
    if (socket_ < 0) {
        *error = "cannot start a worker: the fork server has ended";
        return false;
    }
    int toWorker[2], fromWorker[2], hashes[2];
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
    // The parent's end does not block: it reads what is there.
    if (pipe2(hashes, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (int fd : {toWorker[0], toWorker[1], fromWorker[0], fromWorker[1]}) close(fd);
        return false;
    }
    // The worker's end blocks (it waits for room rather than drop a hash).
    fcntl(hashes[1], F_SETFL, 0);
    int theirs[3] = {toWorker[0], fromWorker[1], hashes[1]};
    int64_t pid = -1;
    bool asked = Ask("S", 0, theirs, 3, &pid);
    close(toWorker[0]);
    close(fromWorker[1]);
    close(hashes[1]);
    if (!asked || pid <= 0) {
        *error = !asked ? std::string("cannot start a worker: the fork server has ended")
                        : std::string("cannot start a worker: ") + std::strerror(int(-pid));
        close(toWorker[1]);
        close(fromWorker[0]);
        close(hashes[0]);
        return false;
    }
    out->pid = pid_t(pid);
    out->toWorker = toWorker[1];
    out->fromWorker = fromWorker[0];
    out->hashes = hashes[0];
    return true;
}

int WorkerStarter::End(pid_t pid, bool killFirst)
{
    int64_t status = -1;
    if (!Ask(killFirst ? "E" : "W", pid, nullptr, 0, &status)) {
        // The fork server is gone, and its workers with it (they die with it).
        if (killFirst) kill(pid, SIGKILL);
        return -1;
    }
    return int(status);
}

}  // namespace sdcbatch
