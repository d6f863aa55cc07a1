// batch.cpp - the parent of a batch: the walk, names, the pool of workers,
// placing outputs, the manifest, resume and the status line (batch.h).
//
// The parent is one thread. Its loop: take candidates from the walk while the
// queue is short, hand queued documents to idle workers, wait on the busy
// workers' pipes until a result, a worker's end or the next deadline (a
// document's timeout, the status line's tick), and repeat until the walk is
// over and no document is queued or out.
//
// Memory: the queue holds at most a few documents per worker; the names
// already given out (to keep outputs apart) and, with resume, the earlier
// manifest's last entry per input are held for the whole run, so memory grows
// with the number of inputs (some hundred bytes each), not with their size.
#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "gsf_stream.h"
#include <gsf/gsf.h>

#include "utf8.h"

#include "manifest.h"
#include "names.h"
#include "place.h"
#include "progress.h"
#include "walk.h"
#include "pool.h"
#include "worker.h"

namespace sdcbatch {

namespace {

// Whether the walk's candidate is an input of the run (converted, or recorded
// as unreadable), as the total counts it; links not followed and special
// files are only named on stderr.
bool Converts(const Candidate &c)
{
    return c.kind != Candidate::Kind::LinkOut && c.kind != Candidate::Kind::Special &&
           c.kind != Candidate::Kind::PassedOver;
}

// Opens the manifest without following a link at its name and without
// blocking on a FIFO: -1 with errno when it cannot be opened (ENOENT: there
// is none), -2 with *error when something other than a regular file is there
// (it is left alone).
int OpenManifest(const std::string &path, int flags, std::string *error)
{
    int fd = open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP) {
        *error = "the manifest " + path + " is a symbolic link: not followed";
        return -2;
    }
    if (fd < 0 && errno == ENXIO) {  // a FIFO without a reader, opened to write
        *error = "the manifest " + path + " is not a regular file";
        return -2;
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = "the manifest " + path + " is not a regular file";
        return -2;
    }
    // Emptied only now that it is known to be a regular file.
    if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
        *error = "cannot write the manifest " + path + ": " + std::strerror(errno);
        close(fd);
        return -2;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

volatile sig_atomic_t gStop = 0;

void OnStop(int) { gStop = 1; }

struct Pending {
    Job job;
    std::string input;     // the manifest's input: the relative path
    std::string output;    // the output name, relative to OUTPUT, without suffix
    std::string display;   // the path for messages
    uint64_t bytes = 0;    // from the walk (the worker's hash has the real size)
};

class Batch {
public:
    Batch(const Options &o, const Converter &convert)
        : o_(o), convert_([&convert](const Job &job) { return convert(job.path, job.dest); }),
          progress_(stderr, ShowProgress(o), o.quiet), namer_(o.suffix, o.perSheet)
    {
    }
    ~Batch();
    int Run(const std::vector<std::string> &paths);

private:
    static bool ShowProgress(const Options &o)
    {
        if (o.progress == Progress::On) return true;
        if (o.progress == Progress::Off) return false;
        return isatty(2) != 0;
    }
    bool Prepare(const std::vector<std::string> &paths, std::string *error);
    void Take(const Candidate &c);
    bool Dispatch();
    void Wait();
    void Finish(const Pending &p, const JobResult &r, double seconds);
    void Record(const Entry &e, const std::string &display);
    void Error(const std::string &display, const std::string &message);
    std::string Dest(const Pending &p) const;
    bool OutputsThere(const std::vector<std::string> &outputs, const std::string &output) const;
    std::string Final(const Pending &p) const;
    void Summary();
    struct Remaining {
        uint64_t count = 0;
        bool atLeast = false;  // the count was stopped before the walk's end
    };
    Remaining CountRemaining();
    void Tick(bool force = false)
    {
        ReadCount();
        const bool known = walkDone_ || counted_ >= 0;
        const uint64_t total = walkDone_ || counted_ < 0 ? taken_
                                                         : std::max<uint64_t>(taken_, uint64_t(counted_));
        progress_.Update(done_, total, known, failed_, bytes_, force);
    }
    void StartCount(const std::vector<std::string> &paths, std::pair<dev_t, ino_t> exclude);
    void ReadCount();
    void StopCount();

    const Options &o_;
    JobConverter convert_;
    ProgressLine progress_;
    std::string outputFolder_;  // OUTPUT without a trailing '/'
    std::string partial_;       // OUTPUT/.sdcdump-partial
    int partialFd_ = -1;        // the folder made there
    std::string partialPath_;   // how the workers reach it: /proc/self/fd/N where
                                // there is /proc (a link swapped in for it leads nowhere)
    std::string manifestPath_;
    int lockFd_ = -1;
    int outFd_ = -1;       // OUTPUT, which every output is placed below (place.h)
    int manifestFd_ = -1;
    // The count of the whole tree, walked by names in a child process so that
    // the first conversion does not wait for it: -1 until it is known.
    pid_t countPid_ = -1;
    int countFd_ = -1;
    int64_t counted_ = -1;
    std::unique_ptr<Walker> walker_;
    bool walkDone_ = false;
    std::deque<Pending> queue_;
    std::unique_ptr<Pool> pool_;
    std::map<uint64_t, Pending> out_;  // handed to a worker, by job id
    std::map<std::string, Entry> previous_;  // resume: the last entry per input
    Namer namer_;                            // the inputs' names in the manifest and OUTPUT
    uint64_t nextId_ = 1;
    uint64_t taken_ = 0;   // documents taken from the walk
    uint64_t done_ = 0;    // documents finished (any status, unchanged, skipped)
    uint64_t failed_ = 0;
    uint64_t bytes_ = 0;   // bytes of the documents finished
    uint64_t unchanged_ = 0, skipped_ = 0, links_ = 0, specials_ = 0, passedOver_ = 0;
    std::map<std::string, uint64_t> counts_;
    bool outputBroken_ = false;  // the manifest cannot be written: stop
};

Batch::~Batch()
{
    StopCount();
    pool_.reset();
    if (!partial_.empty()) RemoveTree(partial_);
    if (partialFd_ >= 0) close(partialFd_);
    if (manifestFd_ >= 0) close(manifestFd_);
    if (lockFd_ >= 0) close(lockFd_);
    if (outFd_ >= 0) close(outFd_);
}

bool Batch::Prepare(const std::vector<std::string> &paths, std::string *error)
{
    // libgsf's types are set up once here, so that every worker forked later
    // inherits them instead of setting them up again.
    GsfSetup();
    outputFolder_ = o_.output;
    while (outputFolder_.size() > 1 && outputFolder_.back() == '/') outputFolder_.pop_back();
    if (!MakeFolders(outputFolder_, error)) return false;
    std::string realOutput = RealPath(outputFolder_);
    for (const std::string &p : paths) {
        std::string real = RealPath(p);
        if (!real.empty() && !realOutput.empty() &&
            (real == realOutput || real.compare(0, realOutput.size() + 1, realOutput + "/") == 0)) {
            *error = "the input " + p + " lies in the output folder " + o_.output;
            return false;
        }
    }
    lockFd_ = open(outputFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd_ < 0 || flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        *error = lockFd_ < 0 ? "cannot open the output folder " + o_.output + ": " +
                                   std::strerror(errno)
                             : "another batch is writing into " + o_.output;
        if (lockFd_ >= 0) close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    // What a killed run left half-done goes first.
    partial_ = outputFolder_ + "/" + kPartialName;
    if (!RemoveTree(partial_) || mkdir(partial_.c_str(), 0700) != 0 ||
        (partialFd_ = open(partial_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
        *error = "cannot prepare " + partial_ + ": " + std::strerror(errno);
        partial_.clear();
        return false;
    }
    // The workers write below the folder made, by its descriptor: a link
    // put in its place during the run sends nothing elsewhere.
    partialPath_ = "/proc/self/fd/" + std::to_string(partialFd_);
    struct stat byFd, byName;
    if (stat(partialPath_.c_str(), &byFd) != 0 || stat(partial_.c_str(), &byName) != 0 ||
        byFd.st_ino != byName.st_ino || byFd.st_dev != byName.st_dev)
        partialPath_ = partial_;  // no /proc: by name
    outFd_ = open(outputFolder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (outFd_ < 0) {
        *error = "cannot open the output folder " + o_.output + ": " + std::strerror(errno);
        return false;
    }
    manifestPath_ = o_.manifest.empty() ? outputFolder_ + "/" + kManifestName : o_.manifest;
    if (o_.resume) {
        int fd = OpenManifest(manifestPath_, O_RDONLY, error);
        if (fd == -2) return false;
        if (fd >= 0) {
            std::string text;
            char buffer[65536];
            ssize_t n;
            // Ends: every pass reads at least one byte, or the file ends.
            while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
            close(fd);
            previous_ = LastEntries(text);
            // A killed run may have left half a line: the next line starts on its own.
            if (!text.empty() && text.back() != '\n') {
                int afd = OpenManifest(manifestPath_, O_WRONLY | O_APPEND, error);
                if (afd == -2) return false;
                if (afd >= 0) {
                    bool ok = write(afd, "\n", 1) == 1;
                    close(afd);
                    if (!ok) {
                        *error = "cannot write the manifest " + manifestPath_;
                        return false;
                    }
                }
            }
        }
    }
    manifestFd_ = OpenManifest(manifestPath_, O_WRONLY | O_CREAT | O_APPEND | (o_.resume ? 0 : O_TRUNC), error);
    if (manifestFd_ < 0) {
        if (manifestFd_ == -1)
            *error = "cannot write the manifest " + manifestPath_ + ": " + std::strerror(errno);
        manifestFd_ = -1;
        return false;
    }
    namer_.Reserve(kPartialName);
    namer_.Reserve(kManifestName);
    if (!o_.manifest.empty()) {
        // --manifest inside OUTPUT: its name there is kept too.
        std::string folder = RealPath(FolderOf(o_.manifest));
        std::string realOut = RealPath(outputFolder_);
        std::string name = o_.manifest.substr(o_.manifest.rfind('/') + 1);
        if (!folder.empty() && folder == realOut) namer_.Reserve(name);
        else if (!folder.empty() && folder.compare(0, realOut.size() + 1, realOut + "/") == 0)
            namer_.Hold(folder.substr(realOut.size() + 1) + "/" + name);
    }
    struct stat st;
    std::pair<dev_t, ino_t> exclude{0, 0};
    if (stat(outputFolder_.c_str(), &st) == 0) exclude = {st.st_dev, st.st_ino};
    walker_ = std::make_unique<Walker>(paths, o_.sniff, exclude);
    // The pool's fork server starts here, while the batch is one thread.
    pool_ = std::make_unique<Pool>(o_, convert_, outFd_, partialPath_, std::vector<int>{partialFd_});
    if (!pool_->Ready(error)) return false;
    StartCount(paths, exclude);
    return true;
}

void Batch::StartCount(const std::vector<std::string> &paths, std::pair<dev_t, ino_t> exclude)
{
    if (!ShowProgress(o_)) return;  // only the status line uses the total
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        Walker walk(paths, o_.sniff, exclude);
        Candidate c;
        uint64_t n = 0;
        // Ends: the walk ends (walk.cpp).
        while (walk.Next(&c))
            if (Converts(c)) n++;
        ssize_t put = write(fds[1], &n, sizeof n);
        _exit(put == ssize_t(sizeof n) ? 0 : 1);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    countPid_ = pid;
    countFd_ = fds[0];
}

void Batch::ReadCount()
{
    if (countFd_ < 0) return;
    uint64_t n = 0;
    ssize_t got = read(countFd_, &n, sizeof n);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;  // not yet
    if (got == ssize_t(sizeof n)) counted_ = int64_t(n);
    StopCount();
}

void Batch::StopCount()
{
    if (countFd_ >= 0) close(countFd_);
    countFd_ = -1;
    if (countPid_ <= 0) return;
    kill(countPid_, SIGKILL);
    int status;
    // Ends: SIGKILL cannot be caught or ignored.
    while (waitpid(countPid_, &status, 0) < 0 && errno == EINTR) {
    }
    countPid_ = -1;
}

void Batch::Take(const Candidate &c)
{
    if (c.kind == Candidate::Kind::PassedOver) {  // counted in the summary, not named
        passedOver_++;
        return;
    }
    if (!Converts(c)) {
        (c.kind == Candidate::Kind::LinkOut ? links_ : specials_)++;
        if (!o_.quiet) progress_.Print(o_.program + ": " + sdchost::PrintableName(c.path) + ": " + c.message);
        return;
    }
    taken_++;
    std::string input, output, clash;
    bool named = namer_.Assign(c.relative, &input, &output, &clash);
    if (c.kind == Candidate::Kind::Unreadable || !named) {
        Entry e;
        e.input = input;
        const Status status = named ? Status::Unreadable : Status::WriteFailed;
        e.status = sdchost::StatusWord(status);
        e.exit = ExitStatus(status);
        e.message = named ? c.message : clash;
        done_++;
        Record(e, c.path);
        return;
    }
    Pending p;
    p.input = input;
    p.output = output;
    p.display = c.path;
    p.bytes = c.bytes;
    p.job.id = nextId_++;
    p.job.path = c.path;
    p.job.folderForm = c.folderForm;
    p.job.sniff = !c.byName;
    p.job.final = Final(p);
    p.job.output = output + (o_.perSheet ? "" : o_.suffix);
    p.job.perSheet = o_.perSheet;
    if (o_.resume) {
        auto it = previous_.find(input);
        if (it != previous_.end() && it->second.bytes == c.bytes && !it->second.sha256.empty()) {
            const Entry &last = it->second;
            const sdchost::OutcomeRow *was = sdchost::FindOutcome(last.status.c_str());
            const bool ok = was != nullptr && was->status == Status::Ok;
            const bool permanent = was != nullptr && was->permanent;
            if (ok ? OutputsThere(last.outputs, p.job.output) : permanent && !o_.retryFailed)
                p.job.expectSha = last.sha256;
        }
    }
    queue_.push_back(std::move(p));
}

// Whether an ok line's outputs are what this run would have: at least one,
// each a regular file at the input's output (or in its folder), reached
// without a link. A line that says otherwise (edited, or from a run with
// other names) is converted again.
bool Batch::OutputsThere(const std::vector<std::string> &outputs, const std::string &output) const
{
    if (outputs.empty()) return false;
    for (const std::string &out : outputs) {
        bool here = o_.perSheet ? out.compare(0, output.size() + 1, output + "/") == 0 &&
                                      out.find('/', output.size() + 1) == std::string::npos
                                : out == output;
        if (!here) return false;
        std::string why;
        int folder = OpenFolderBeneath(outFd_, ParentOf(out), false, &why);
        if (folder < 0) return false;
        struct stat st;
        std::string name = out.substr(out.rfind('/') + 1);
        bool file = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        close(folder);
        if (!file) return false;
    }
    return true;
}

// The name in the worker's own folder (the pool's: the workers do not queue
// on one folder's lock).
std::string Batch::Dest(const Pending &p) const
{
    return std::to_string(p.job.id) + (o_.perSheet ? "" : o_.suffix);
}

std::string Batch::Final(const Pending &p) const
{
    return outputFolder_ + "/" + p.output + (o_.perSheet ? "" : o_.suffix);
}

void Batch::Error(const std::string &display, const std::string &message)
{
    progress_.Print(o_.program + ": " + sdchost::PrintableName(display) + ": " +
                    sdchost::PrintableName(message));
}

void Batch::Record(const Entry &e, const std::string &display)
{
    std::string line = FormatEntry(e);
    // One write per line: a kill leaves whole lines and at most one cut short.
    ssize_t n = write(manifestFd_, line.data(), line.size());
    if (n != ssize_t(line.size()) && !outputBroken_) {
        // A short write sets no errno: it says what was written.
        const std::string why = n < 0 ? std::string(std::strerror(errno))
                                      : "only " + std::to_string(n) + " of " +
                                            std::to_string(line.size()) + " bytes written (disk full?)";
        outputBroken_ = true;
        progress_.Print(o_.program + ": cannot write the manifest " + manifestPath_ + ": " + why);
    }
    counts_[e.status]++;
    if (e.status != sdchost::StatusWord(Status::Ok)) {
        failed_++;
        Error(display, e.message);
    }
    Tick();
}

// Records a finished document (the worker placed its outputs; the pool
// removed the leftovers of one whose worker was lost).
void Batch::Finish(const Pending &p, const JobResult &r, double seconds)
{
    // No hash (the worker was lost before it sent one): the walk's size.
    const uint64_t bytes = r.sha256.empty() ? p.bytes : r.bytes;
    done_++;
    bytes_ += bytes;
    if (r.kind == JobResult::Unchanged) {
        unchanged_++;
        Tick();
        return;
    }
    if (r.kind == JobResult::Skipped) {
        skipped_++;
        Tick();
        return;
    }
    Entry e;
    e.input = p.input;
    e.bytes = bytes;
    e.sha256 = r.sha256;
    e.status = sdchost::StatusWord(r.outcome.status);
    e.exit = r.outcome.Exit();
    e.message = r.outcome.message;
    e.sheets = r.outcome.sheets;
    e.cells = r.outcome.cells;
    e.outputs = r.outcome.outputs;
    e.seconds = seconds;
    Record(e, p.display);
}

bool Batch::Dispatch()
{
    // Ends: every pass hands out one queued document, or stops.
    while (!queue_.empty()) {
        Pending &p = queue_.front();
        p.job.dest = Dest(p);
        std::string why;
        Pool::Started started = pool_->Start(p.job, &why);
        if (started == Pool::Started::Full) return true;
        if (started == Pool::Started::Failed) {
            // With workers still running the batch goes on with those.
            size_t alive = pool_->Alive();
            if (alive > 0) {
                progress_.Print(o_.program + ": " + why + "; going on with " +
                                std::to_string(alive) + " worker" + (alive == 1 ? "" : "s"));
                pool_->Shrink(unsigned(alive));
                return true;
            }
            progress_.Print(o_.program + ": " + why);
            return false;
        }
        uint64_t id = p.job.id;
        out_[id] = std::move(p);
        queue_.pop_front();
    }
    return true;
}

void Batch::Wait()
{
    // The status line's clock: at least once a second.
    for (Pool::Done &d : pool_->Wait(1.0, -1)) {
        auto it = out_.find(d.job.id);
        if (it == out_.end()) continue;
        Pending p = std::move(it->second);
        out_.erase(it);
        Finish(p, d.result, d.seconds);
    }
}

// The documents an interrupted run did not finish: those taken from the
// walk and not done, and the rest of the walk, counted by names (the total
// from the counting process when it had ended), for at most two seconds.
Batch::Remaining Batch::CountRemaining()
{
    Remaining left;
    left.count = taken_ - done_;
    if (walkDone_) return left;
    ReadCount();
    if (counted_ >= 0) {
        left.count = uint64_t(counted_) > done_ ? uint64_t(counted_) - done_ : left.count;
        return left;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    Candidate c;
    // Ends: the walk ends (walk.cpp), or the deadline passes.
    while (walker_->Next(&c)) {
        if (Converts(c)) left.count++;
        if (std::chrono::steady_clock::now() > deadline) {
            left.atLeast = true;
            break;
        }
    }
    return left;
}

void Batch::Summary()
{
    progress_.Finish();
    if (o_.quiet) return;
    std::string line = o_.program + ": " + std::to_string(done_) + " document" +
                       (done_ == 1 ? "" : "s") + ":";
    bool first = true;
    auto add = [&](const std::string &what, uint64_t n) {
        if (n == 0) return;
        line += (first ? " " : ", ") + std::to_string(n) + " " + what;
        first = false;
    };
    // In the table's order, each word once (rows may share one).
    for (const sdchost::OutcomeRow &row : sdchost::kOutcomes) {
        auto it = counts_.find(row.word);
        if (it == counts_.end() || sdchost::FindOutcome(row.word) != &row) continue;
        add(row.word, it->second);
    }
    add("unchanged", unchanged_);
    add("skipped (not documents)", skipped_);
    add("links not followed", links_);
    add("special files not read", specials_);
    if (first) line += " none";
    if (passedOver_ != 0)
        line += "; " + std::to_string(passedOver_) + " file" + (passedOver_ == 1 ? "" : "s") +
                " passed over for " + (passedOver_ == 1 ? "its name" : "their names") +
                " (not .sdc or .vor; --sniff reads every file)";
    // The workers finish in any order; the lines follow.
    line += "; manifest " + manifestPath_ +
            " (a line per document as it finished; sorted by \"input\" they keep one order)";
    std::fprintf(stderr, "%s\n", line.c_str());
}

int Batch::Run(const std::vector<std::string> &paths)
{
    std::string why;
    if (!Prepare(paths, &why)) {
        std::fprintf(stderr, "%s: %s\n", o_.program.c_str(), why.c_str());
        return ExitStatus(Status::WriteFailed);
    }
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    struct sigaction oldInt, oldTerm, oldPipe;
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    gStop = 0;

    size_t ahead = size_t(pool_->Size()) * 4 + 16;  // documents queued ahead of the workers
    bool started = true;
    Tick(true);
    // Ends: the walk ends (walk.cpp), every document queued is handed out
    // once, and every document handed out ends in a result, a worker's end
    // or its timeout.
    for (;;) {
        if (gStop || outputBroken_) break;
        while (!walkDone_ && queue_.size() < ahead) {
            Candidate c;
            if (!walker_->Next(&c)) {
                walkDone_ = true;
                Tick(true);
                break;
            }
            Take(c);
        }
        if (!Dispatch()) {
            started = false;
            break;
        }
        bool busy = pool_->Busy() > 0;
        if (!busy && queue_.empty() && walkDone_) break;
        if (busy) Wait();
        Tick();
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    pool_->StopAll();
    bool stopped = gStop != 0;
    Tick(true);
    Summary();
    if (stopped) {
        const Remaining left = CountRemaining();
        std::fprintf(stderr, "%s: interrupted after %llu documents; %s%llu remain%s; the manifest "
                             "holds the documents that finished; run again with --resume to "
                             "convert the rest\n",
                     o_.program.c_str(), (unsigned long long)done_, left.atLeast ? "at least " : "",
                     (unsigned long long)left.count,
                     left.atLeast ? " (the walk was stopped before its end)" : "");
        return ExitStatus(Status::Interrupted);
    }
    if (outputBroken_) return ExitStatus(Status::WriteFailed);
    if (!started) {
        std::fprintf(stderr, "%s: stopped: %llu of %llu documents taken so far not converted\n",
                     o_.program.c_str(), (unsigned long long)(taken_ - done_),
                     (unsigned long long)taken_);
        return ExitStatus(Status::SomeFailed);
    }
    return ExitStatus(failed_ == 0 ? Status::Ok : Status::SomeFailed);
}

}  // namespace

int Run(const Options &options, const std::vector<std::string> &paths, const Converter &convert)
{
    Batch batch(options, convert);
    return batch.Run(paths);
}

}  // namespace sdcbatch
