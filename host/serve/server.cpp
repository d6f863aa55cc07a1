// server.cpp - sdcserve's HTTP side (server.h).
#include "server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "jobs.h"
#include "http_status.h"
#include "place.h"
#include "pool.h"
#include "progress.h"
#include "routes.h"
#include "sdchost.h"
#include "utf8.h"
#include "walk.h"
#include "writer.h"

namespace sdcserve {

extern const char kPage[];       // page/index.html, embedded at build time (page.cpp)
// The length travels beside the array because Begin builds the page as a string from pointer and
// size, so the page needs no terminating zero and may hold zero bytes.
extern const size_t kPageSize;

namespace {

// ---- media types beside the formats' own (writer.h) -----------------------------

constexpr const char *kZipType = "application/zip";

// The log's and the metrics' word for a request without a document's status.
constexpr const char *kNoStatus = "-";
constexpr const char *kJsonType = "application/json";

// ---- a spooled body ------------------------------------------------------------------

// The body in a memfd up to a size, then in an unlinked file in the spool
// folder (the memfd's bytes copied over); the worker opens it by
// /proc/<server>/fd/N. Closed with the request: nothing has a name.
class Body {
public:
    // Nothing is opened here: the memfd is made by the first Append, or by Path when no byte ever
    // arrived. spoolFd is borrowed and must stay open as long as bodies may still spill to disk;
    // the destructor closes just fd_.
    Body(int spoolFd, uint64_t memoryLimit) : spoolFd_(spoolFd), memoryLimit_(memoryLimit) {}
    ~Body()
    {
        if (fd_ >= 0) close(fd_);
    }
    Body(const Body &) = delete;
    Body &operator=(const Body &) = delete;

    // Adds n bytes at the end, moving the body from memory to disk when it would outgrow
    // memoryLimit_. With a limit of 1000 and 900 bytes held, a chunk of 100 stays in the memfd
    // (1000 is not over the limit), while one of 101 first copies the 900 to a file and then
    // writes there. On failure size_ keeps its old value and error holds the reason.
    bool Append(const char *data, size_t n, std::string *error)
    {
        if (fd_ < 0) {
            fd_ = memfd_create("sdcserve-body", MFD_CLOEXEC);
            if (fd_ < 0) return Fail("cannot hold the body: ", error);
        }
        if (!onDisk_ && size_ + n > memoryLimit_) {
            // O_TMPFILE makes a file with no name in the spool folder, so there is nothing to
            // unlink and the kernel frees it when the last descriptor closes.
            int file = openat(spoolFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (file < 0) return Fail("cannot spool the body: ", error);
            off_t from = 0;
            // Ends: every pass copies at least one byte, or fails.
            while (uint64_t(from) < size_) {
                // With an explicit offset, sendfile reads the memfd from byte 0 and leaves its own
                // file position, which stands at the end after the writes, untouched. The file's
                // position does advance, so the writes below continue right after the copied
                // bytes.
                ssize_t k = sendfile(file, fd_, &from, size_t(size_ - uint64_t(from)));
                if (k <= 0) {
                    close(file);
                    return Fail("cannot spool the body: ", error);
                }
            }
            // The memfd is given up once the copy is complete. fd_ changes its value here, so a
            // path built by Path before this point would no longer name the body.
            close(fd_);
            fd_ = file;
            onDisk_ = true;
        }
        size_t done = 0;
        // Ends: every pass writes at least one byte, or fails.
        while (done < n) {
            // write may take less than asked, so done moves on by what was written and the rest is
            // tried again; an interrupted call is repeated without counting as a failure.
            ssize_t k = write(fd_, data + done, n - done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return Fail("cannot spool the body: ", error);
            done += size_t(k);
        }
        size_ += n;
        return true;
    }
    uint64_t Size() const { return size_; }
    // How a worker reaches it (an empty body is an empty memfd all the same).
    std::string Path()
    {
        // Submit is reached for a request without a body too, and the worker still needs something
        // to open. Opening the /proc path of a regular file gives a new open file with its own
        // position at 0, so the reader starts at the first byte although fd_ stands at the end.
        if (fd_ < 0) fd_ = memfd_create("sdcserve-body", MFD_CLOEXEC);
        return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
    }

private:
    // Reads errno, so it has to run right after the call that failed. It returns false to let
    // callers leave with a single return statement.
    bool Fail(const char *what, std::string *error)
    {
        *error = what + std::string(std::strerror(errno));
        return false;
    }
    int spoolFd_;
    uint64_t memoryLimit_;
    int fd_ = -1;
    uint64_t size_ = 0;
    bool onDisk_ = false;
};

// 16 MiB, or 16777216 bytes: how much of a refused body Take may drop before Access returns MHD_NO
// and the connection is closed without an answer.
constexpr uint64_t kDiscardLimit = 16u << 20;

// Everything the server prints goes out in one write(2) per line, never
// through stdio: lines of several threads do not mix, and a worker forked
// while another thread prints finds no stdio lock held in its copy.
void Say(const std::string &line)
{
    // The newline is part of the one string, so that text and line end leave in the same write.
    // The result is ignored, since there is nowhere else to report a failure to print.
    std::string text = "sdcserve: " + line + "\n";
    ssize_t n = write(2, text.data(), text.size());
    (void)n;
}

// libmicrohttpd's own messages (a socket error, a refused connection).
void LibraryLog(void *, const char *format, va_list args)
{
    char text[512];
    // vsnprintf returns the length the full message would have had, which can exceed the buffer.
    // The min below caps it at 511 characters, the part that was really written; Say adds its own
    // newline, so the message's trailing ones are dropped.
    int n = vsnprintf(text, sizeof text, format, args);
    if (n <= 0) return;
    std::string line(text, std::min(size_t(n), sizeof text - 1));
    while (!line.empty() && line.back() == '\n') line.pop_back();
    Say(line);
}

// ---- a request's life ----------------------------------------------------------------

// A request's phases, in the order they follow one another on a connection.
enum class Phase {
    Headers,    // the connection waits for a request's headers (deadline: --header-timeout)
    Body,       // the headers are in, the route is found; the body arrives (deadline: --body-timeout)
    Refused,    // the answer is an error, given once the body is read past (deadline: --body-timeout)
    Queued,     // the body is whole: it waits for a worker or converts (suspended; bound: --timeout)
    Converted,  // the worker's result is in; the connection is resumed for the answer
    Answered,   // a response is queued and goes out (bound: --idle-timeout)
};

// A connection as its deadlines see it (libmicrohttpd's socket context).
struct Link {
    int fd = -1;              // the socket duplicated: shutdown(2) on it ends the connection
    Phase phase = Phase::Headers;
    double since = 0;         // when the phase began
    double deadline = 0;      // when it must have ended (0: no deadline)
    const char *cut = nullptr;  // why the deadlines ended the connection (for the log), or nullptr
};

// An error's answer: a document's status, or the service's refusal of a
// request it cannot take now (queue-full), with the HTTP status the outcome
// table gives unless the protocol has its own (404, 405, 406, 408, 501).
struct Refusal {
    sdchost::Status status = sdchost::Status::Usage;
    std::string message;
    unsigned http = 0;        // 0: the outcome table's row
    bool busy = false;        // queue-full: 503 with Retry-After
    bool close = false;       // the connection ends after the answer
    std::vector<std::pair<std::string, std::string>> headers;
};

// A file of the page's converter (--web): its route (the kind of file) and bytes.
struct WebFile {
    const RouteRow *row = nullptr;
    std::string bytes;
};

// --web's files are the folder's, so their paths are not the table's: a row
// of their own for each kind of file, found through the folder's names.
const RouteRow kWebScript{.path = "", .method = "GET", .answer = Answer::WebFile,
                          .mediaType = "text/javascript", .charset = "UTF-8"};
const RouteRow kWebModule{.path = "", .method = "GET", .answer = Answer::WebFile,
                          .mediaType = "application/wasm"};

struct Exchange {
    MHD_Connection *connection = nullptr;
    Link *link = nullptr;
    std::string method, target;  // target: the path and query, as logged
    const RouteRow *route = nullptr;
    const WebFile *file = nullptr;  // Answer::WebFile's
    double started = 0;
    bool counted = false;        // in flight: the drain waits for it
    std::optional<Refusal> refusal;  // decided: answered once the body is read past
    // The body.
    std::unique_ptr<Body> body;
    std::unique_ptr<Multipart> multipart;
    uint64_t charged = 0;        // its bytes counted in the spool area
    uint64_t discarded = 0;      // the bytes read past after a refusal
    // The job.
    Request request;
    std::string suffix, type;    // the download's suffix, the answer's Content-Type
    sdcbatch::JobResult result;
    int output = -1;             // the output, unlinked, for the response
    // The response as logged.
    unsigned http = 0;
    std::string word;            // the document's status; kNoStatus ("-") for requests without one
    std::string message;         // an error's
    uint64_t bytesOut = 0;
};

// A header's value made safe (no CR, LF or other control characters).
std::string HeaderSafe(const std::string &s)
{
    std::string out;
    for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    return Capped(out, 512);
}

// Content-Disposition for a download: an ASCII fallback name and the UTF-8
// name percent-encoded (RFC 6266).
std::string Disposition(const std::string &name)
{
    // Both forms are built byte by byte from the UTF-8 name. "é.csv" (bytes C3 A9 for the letter)
    // gives the fallback "__.csv" and the encoded name "%C3%A9.csv"; a space stays in the fallback
    // and becomes %20 in the other. Quotes and backslashes turn into '_', so the fallback cannot
    // end its quoted string early.
    std::string ascii, encoded;
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        ascii += plain || c == ' ' ? char(c) : '_';
        if (plain) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// A row's Content-Type: its media type (a document's: its writer's) with the charset.
std::string ContentType(const RouteRow &row, const char *mediaType)
{
    std::string type = mediaType;
    if (row.charset != nullptr) type += std::string("; charset=") + row.charset;
    return type;
}

// ---- metrics ---------------------------------------------------------------------------

const double kBuckets[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};
// Upper bounds in seconds, which must stay in ascending order: Log stops at the first bound that
// is not exceeded, and MetricsText sums the buckets in this order.
constexpr size_t kBucketCount = sizeof kBuckets / sizeof kBuckets[0];

// Totals over the finished requests, written by Log and read by MetricsText, both under lock
// because the daemon runs several threads. buckets holds plain counts per range, with one extra
// slot at the end for requests slower than the last bound.
struct Metrics {
    std::mutex lock;
    std::map<std::pair<std::string, unsigned>, uint64_t> requests;  // (status word, HTTP status)
    uint64_t buckets[kBucketCount + 1] = {};
    double seconds = 0;
    uint64_t count = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
};

// ---- the server --------------------------------------------------------------------------

class Server {
public:
    // Keeps a reference to the filter but copies the settings, so the filter must outlive the
    // server. No resource is taken until Start.
    Server(const sdchost::Filter &filter, const Settings &s) : filter_(filter), s_(s) {}
    ~Server();
    // Makes the spool folder, the worker pool, the dispatcher and the
    // deadlines' thread, and listens; false with *error when any cannot be had.
    bool Start(std::string *error);
    // New requests get 503; waits for those in flight (bounded), then stops
    // the daemon.
    void Drain();

private:
    // libmicrohttpd's callbacks, handed on to the methods below.
    static MHD_Result OnAccess(void *cls, MHD_Connection *c, const char *url, const char *method,
                               const char *version, const char *data, size_t *size, void **state);
    static void OnCompleted(void *cls, MHD_Connection *c, void **state, MHD_RequestTerminationCode why);
    static void OnConnection(void *cls, MHD_Connection *c, void **socket, MHD_ConnectionNotificationCode what);
    // Every call for one request: the first (x == nullptr) makes its
    // Exchange and begins it; then its body's pieces; then, with no data,
    // its end: the answer (an error, a GET's, the worker's) or the job queued.
    MHD_Result Access(MHD_Connection *c, const char *url, const char *method, const char *data,
                      size_t *size, Exchange *&x);
    // The headers are in: the framing checked, the route found, the media
    // type chosen, the document's request filled in. A refusal that must
    // not wait for the body (bad framing, a body too large by its
    // Content-Length, Expect: 100-continue) is answered now and ends the
    // connection; any other is kept for the body's end, so that an HTTP/1.1
    // connection goes on. MHD_NO ends the connection.
    MHD_Result Begin(MHD_Connection *c, const char *url, const char *method, Exchange *x);
    // Begin's decisions; a refusal it keeps for the body's end, Begin
    // answers now when the client waits for a word before sending the body.
    MHD_Result Examine(MHD_Connection *c, const char *url, const char *method, Exchange *x);
    // Fills x->request (and the answer's type) for a document's route; false
    // with x->refusal set when the request cannot be one.
    bool Prepare(MHD_Connection *c, Exchange *x, const std::vector<const RouteRow *> &rows,
                 const std::string &key);
    // A piece of the body: into the spool (or the multipart reader), or read
    // past once the request is refused; false when too much has been read past.
    bool Take(Exchange *x, const char *data, size_t size);
    // The body is whole: the job queued (the connection suspended), or the
    // refusal answered.
    MHD_Result Submit(Exchange *x);
    // The answer of a route that is not a document's (the page, /health, ...).
    MHD_Result Serve(Exchange *x);
    // The dispatcher's result is in: the response from the worker's output,
    // or the error its status says.
    MHD_Result Answer(Exchange *x);
    // Queues a response with a body from memory; logged as http once queued.
    MHD_Result Send(Exchange *x, unsigned http, const std::string &type, std::string body,
                    const std::vector<std::pair<std::string, std::string>> &headers = {});
    // Queues the answer of a refusal: {"status": WORD, "message": TEXT}.
    MHD_Result Error(Exchange *x, const Refusal &r);
    void Refuse(Exchange *x, sdchost::Status status, const std::string &message, unsigned http = 0);
    void Busy(Exchange *x, const std::string &message);
    // The HTTP status of a status on x's route (Tika's: 422 for a type not read).
    unsigned HttpOf(const Exchange *x, sdchost::Status status) const;
    // Moves a connection to a phase, with that phase's deadline (under links_'s lock).
    void Enter(Link *link, Phase phase);
    // Ends the connections whose deadline passed, every quarter second, until stop_.
    void Watch();
    std::string MetricsText();
    void Dispatcher();
    void Log(const Exchange &x);
    void Wake();

    const sdchost::Filter &filter_;
    Settings s_;
    sdcbatch::Options poolOptions_;
    MHD_Daemon *daemon_ = nullptr;
    std::string spool_;   // the spool folder
    int spoolFd_ = -1;    // it, for the bodies' unlinked files
    std::string page_;    // the page, converting in the browser with --web
    std::map<std::string, WebFile> web_;  // --web's files by path ("/sdcweb.wasm")
    int outFd_ = -1;      // spool/out: where the workers place outputs
    std::unique_ptr<sdcbatch::Pool> pool_;
    std::thread dispatcher_;
    std::thread watcher_;
    int wake_ = -1;       // an eventfd: a job queued, or the end
    std::mutex lock_;     // the queue and the jobs out
    std::deque<Exchange *> queue_;
    std::map<uint64_t, Exchange *> out_;
    uint64_t nextId_ = 1;
    unsigned queueLimit_ = 0;
    std::mutex linksLock_;  // links_ and every Link's phase and deadline
    std::condition_variable watchWake_;
    std::map<MHD_Connection *, Link *> links_;
    size_t crowded_ = 0;  // connections at once past which the oldest still sending headers goes
    std::atomic<bool> stop_{false};
    std::atomic<bool> draining_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<size_t> busy_{0}, queued_{0};
    std::atomic<uint64_t> spooled_{0};  // bytes of the bodies held, in memory and on disk
    std::atomic<uint64_t> endedHeaders_{0}, endedBody_{0}, endedCrowded_{0};
    Metrics metrics_;
};

Server::~Server()
{
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
    stop_ = true;
    Wake();
    watchWake_.notify_all();
    if (dispatcher_.joinable()) dispatcher_.join();
    if (watcher_.joinable()) watcher_.join();
    pool_.reset();
    if (wake_ >= 0) close(wake_);
    if (outFd_ >= 0) close(outFd_);
    if (spoolFd_ >= 0) close(spoolFd_);
    if (!spool_.empty()) sdcbatch::RemoveTree(spool_);
}

// Adds 1 to the eventfd, which ends the dispatcher's Pool::Wait before its second is up. Several
// wakes before the next read merge into one, which is enough because the dispatcher looks at the
// whole queue after each wait.
void Server::Wake()
{
    if (wake_ < 0) return;
    uint64_t one = 1;
    ssize_t n = write(wake_, &one, sizeof one);
    (void)n;  // a full counter wakes the dispatcher all the same
}

namespace {

// --web's files: every *.js and *.wasm of the folder, read once.
bool LoadWeb(const std::string &folder, std::map<std::string, WebFile> *files, std::string *error)
{
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) {
        *error = "--web " + folder + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    while (struct dirent *e = readdir(d)) {  // ends: readdir gives each entry once
        const std::string name = e->d_name;
        const bool js = name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0;
        const bool wasm = name.size() > 5 && name.compare(name.size() - 5, 5, ".wasm") == 0;
        if (!js && !wasm) continue;
        std::FILE *f = std::fopen((folder + "/" + name).c_str(), "rb");
        WebFile file{js ? &kWebScript : &kWebModule, {}};
        char chunk[1 << 16];
        size_t n;
        // Each read takes the next part of the file; it ends at its end.
        while (f != nullptr && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) file.bytes.append(chunk, n);
        if (f == nullptr || std::ferror(f)) {
            *error = "--web: cannot read " + folder + "/" + name;
            ok = false;
        }
        if (f != nullptr) std::fclose(f);
        (*files)["/" + name] = std::move(file);
    }
    closedir(d);
    if (ok && files->count("/worker.js") == 0) {
        *error = "--web " + folder + " holds no worker.js (make web builds it in build/web)";
        ok = false;
    }
    return ok;
}

}  // namespace

bool Server::Start(std::string *error)
{
    page_.assign(kPage, kPageSize);
    if (!s_.web.empty()) {
        if (!LoadWeb(s_.web, &web_, error)) return false;
        const std::string server = "<meta name=\"sdc-converter\" content=\"server\">";
        const size_t at = page_.find(server);
        if (at == std::string::npos) {
            *error = "the page has no converter setting";
            return false;
        }
        page_.replace(at, server.size(), "<meta name=\"sdc-converter\" content=\"both\">");
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string parent = !s_.spool.empty() ? s_.spool : (tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
    std::string pattern = parent + "/sdcserve-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        *error = "cannot make a spool folder in " + parent + ": " + std::strerror(errno);
        return false;
    }
    spool_ = pattern;
    if (mkdir((spool_ + "/out").c_str(), 0700) != 0 || mkdir((spool_ + "/work").c_str(), 0700) != 0 ||
        (spoolFd_ = open(spool_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 ||
        (outFd_ = open((spool_ + "/out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
        *error = "cannot prepare the spool folder " + spool_ + ": " + std::strerror(errno);
        return false;
    }
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        *error = std::string("cannot make an eventfd: ") + std::strerror(errno);
        return false;
    }
    poolOptions_.jobs = s_.workers;
    poolOptions_.timeout = s_.timeout;
    poolOptions_.memoryLimitMb = s_.memoryLimitMb;
    // A request waits for a free worker, never behind another's document.
    poolOptions_.queuedPerWorker = 1;
    poolOptions_.program = "sdcserve";
    const sdchost::Filter &filter = filter_;
    // Its fork server starts here, before any thread (pool.h).
    pool_ = std::make_unique<sdcbatch::Pool>(
        poolOptions_, [&filter](const sdcbatch::Job &job) { return RunJob(filter, job); }, outFd_,
        spool_ + "/work", std::vector<int>{});
    if (!pool_->Ready(error)) return false;
    queueLimit_ = s_.queue != 0 ? s_.queue : 16 * pool_->Size();

    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(s_.port);
    if (inet_pton(AF_INET, s_.host.c_str(), &addr.sin_addr) != 1) {
        *error = "--listen: " + s_.host + " is not an IPv4 address";
        return false;
    }
    // The workers are started by the dispatcher thread, through the fork
    // server, before and while the daemon's threads run (pool.h).
    dispatcher_ = std::thread([this] { Dispatcher(); });
    watcher_ = std::thread([this] { Watch(); });
    // Past this many connections, each new one ends the oldest still sending
    // its headers: an eighth of --connections stays free for requests that
    // come whole.
    crowded_ = s_.connections - std::max(1u, s_.connections / 8);
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    daemon_ = MHD_start_daemon(
        flags, s_.port, nullptr, nullptr, &Server::OnAccess, this,
        MHD_OPTION_EXTERNAL_LOGGER, &LibraryLog, nullptr,  // first: before any message
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<struct sockaddr *>(&addr),
        MHD_OPTION_THREAD_POOL_SIZE, s_.threads,
        MHD_OPTION_CONNECTION_LIMIT, s_.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, s_.perAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, s_.idleTimeout,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(64 * 1024),
        MHD_OPTION_NOTIFY_COMPLETED, &Server::OnCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Server::OnConnection, this,
        MHD_OPTION_END);
    if (daemon_ == nullptr) {
        *error = "cannot listen on " + s_.host + ":" + std::to_string(s_.port) + ": " +
                 std::strerror(errno != 0 ? errno : EADDRINUSE);
        return false;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    unsigned port = info != nullptr ? info->port : s_.port;
    Say("listening on http://" + s_.host + ":" + std::to_string(port) + "/ with " +
        std::to_string(pool_->Size()) + " workers");
    return true;
}

// ---- libmicrohttpd's callbacks ---------------------------------------------------------------

MHD_Result Server::OnAccess(void *cls, MHD_Connection *c, const char *url, const char *method,
                            const char *, const char *data, size_t *size, void **state)
{
    // libmicrohttpd calls this several times per request: once with the headers, then for the
    // pieces of the body, then with size 0 at its end, and again after a resume. The state pointer
    // is null on the first call and carries the Exchange from then on.
    auto *server = static_cast<Server *>(cls);
    Exchange *x = static_cast<Exchange *>(*state);
    MHD_Result r = server->Access(c, url, method, data, size, x);
    *state = x;
    return r;
}

void Server::OnCompleted(void *cls, MHD_Connection *, void **state, MHD_RequestTerminationCode why)
{
    auto *server = static_cast<Server *>(cls);
    Exchange *x = static_cast<Exchange *>(*state);
    if (x == nullptr) return;
    *state = nullptr;
    const char *cut = nullptr;
    if (x->link != nullptr) {
        std::lock_guard<std::mutex> hold(server->linksLock_);
        cut = x->link->cut;
    }
    if (why != MHD_REQUEST_TERMINATED_COMPLETED_OK && x->http == 0) {
        x->http = cut != nullptr ? 408 : 499;  // 499: the client went away before the answer (as nginx logs it)
        x->word = x->word.empty() ? kNoStatus : x->word;
        if (cut != nullptr) {
            x->word = sdchost::StatusWord(sdchost::Status::Usage);
            x->message = cut;
        }
    }
    server->Log(*x);
    if (x->output >= 0) close(x->output);
    if (x->counted) server->inFlight_--;
    server->spooled_ -= x->charged;
    // The next request on the connection has its headers' deadline from now.
    if (x->link != nullptr) server->Enter(x->link, Phase::Headers);
    delete x;
}

void Server::OnConnection(void *cls, MHD_Connection *c, void **socket, MHD_ConnectionNotificationCode what)
{
    auto *server = static_cast<Server *>(cls);
    if (what == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto *link = static_cast<Link *>(*socket);
        if (link == nullptr) return;
        {
            std::lock_guard<std::mutex> hold(server->linksLock_);
            server->links_.erase(c);
        }
        if (link->fd >= 0) close(link->fd);
        delete link;
        *socket = nullptr;
        return;
    }
    auto *link = new Link;
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) link->fd = fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 3);
    *socket = link;
    std::lock_guard<std::mutex> hold(server->linksLock_);
    server->links_[c] = link;
    link->phase = Phase::Headers;
    link->since = sdcbatch::Now();
    link->deadline = server->s_.headerTimeout > 0 ? link->since + server->s_.headerTimeout : 0;
    // Crowded: the connection that has waited longest for its headers gives
    // way, so that clients holding connections open with a byte now and then
    // cannot keep out a request that comes whole (/health, a document).
    if (server->links_.size() <= server->crowded_) return;
    Link *oldest = nullptr;
    for (auto &kv : server->links_)
        if (kv.second != link && kv.second->phase == Phase::Headers && kv.second->cut == nullptr &&
            (oldest == nullptr || kv.second->since < oldest->since))
            oldest = kv.second;
    if (oldest == nullptr || oldest->fd < 0) return;
    oldest->cut = "the connection gave way to a newer one while its headers were not yet in";
    shutdown(oldest->fd, SHUT_RDWR);
    server->endedCrowded_++;
}

void Server::Enter(Link *link, Phase phase)
{
    std::lock_guard<std::mutex> hold(linksLock_);
    link->phase = phase;
    link->since = sdcbatch::Now();
    double limit = phase == Phase::Headers                             ? s_.headerTimeout
                   : phase == Phase::Body || phase == Phase::Refused ? s_.bodyTimeout
                                                                     : 0;
    link->deadline = limit > 0 ? link->since + limit : 0;
}

void Server::Watch()
{
    std::unique_lock<std::mutex> hold(linksLock_);
    // Ends: when stop_ is set; every pass waits a quarter of a second.
    while (!stop_) {
        watchWake_.wait_for(hold, std::chrono::milliseconds(250));
        const double now = sdcbatch::Now();
        for (auto &kv : links_) {
            Link *link = kv.second;
            if (link->deadline == 0 || now < link->deadline || link->cut != nullptr || link->fd < 0) continue;
            const bool headers = link->phase == Phase::Headers;
            link->cut = headers ? "the request's headers took longer than --header-timeout"
                                : "the body took longer than --body-timeout";
            (headers ? endedHeaders_ : endedBody_)++;
            shutdown(link->fd, SHUT_RDWR);
        }
    }
}

MHD_Result Server::Access(MHD_Connection *c, const char *url, const char *method, const char *data,
                          size_t *size, Exchange *&x)
{
    if (x == nullptr) {
        x = new Exchange;
        x->connection = c;
        x->method = method;
        x->started = sdcbatch::Now();
        const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        x->link = info != nullptr ? static_cast<Link *>(info->socket_context) : nullptr;
        if (x->link == nullptr) {  // every connection has one (OnConnection): never, but not a crash
            delete x;
            x = nullptr;
            return MHD_NO;
        }
        Enter(x->link, Phase::Body);
        return Begin(c, url, method, x);
    }
    if (*size > 0) {
        bool more = Take(x, data, *size);
        *size = 0;
        return more ? MHD_YES : MHD_NO;
    }
    Phase phase = Phase::Body;
    if (x->link != nullptr) {
        std::lock_guard<std::mutex> hold(linksLock_);  // the dispatcher moves it to Converted
        phase = x->link->phase;
    }
    if (phase == Phase::Converted) return Answer(x);
    if (phase == Phase::Queued || phase == Phase::Answered) return MHD_YES;  // resumed early: nothing yet
    if (x->refusal) return Error(x, *x->refusal);
    if (x->route->answer != Answer::Document) return Serve(x);
    return Submit(x);
}

// The request's header lines as received, in order.
std::vector<std::pair<std::string, std::string>> HeaderLines(MHD_Connection *c)
{
    std::vector<std::pair<std::string, std::string>> lines;
    auto add = [](void *cls, MHD_ValueKind, const char *key, const char *value) -> MHD_Result {
        static_cast<std::vector<std::pair<std::string, std::string>> *>(cls)->emplace_back(
            key != nullptr ? key : "", value != nullptr ? value : "");
        return MHD_YES;
    };
    MHD_get_connection_values(c, MHD_HEADER_KIND, add, &lines);
    return lines;
}

void Server::Refuse(Exchange *x, sdchost::Status status, const std::string &message, unsigned http)
{
    Refusal r;
    r.status = status;
    r.message = message;
    r.http = http;
    x->refusal = std::move(r);
    if (x->link != nullptr) Enter(x->link, Phase::Refused);
}

void Server::Busy(Exchange *x, const std::string &message)
{
    Refuse(x, sdchost::Status::Usage, message);
    x->refusal->busy = true;
    x->refusal->headers.emplace_back("Retry-After", "1");
}

unsigned Server::HttpOf(const Exchange *x, sdchost::Status status) const
{
    return HttpStatus(status, x->route != nullptr && x->route->tika);
}

MHD_Result Server::Begin(MHD_Connection *c, const char *url, const char *method, Exchange *x)
{
    const MHD_Result r = Examine(c, url, method, x);
    // Refused, not yet answered, and the client waits for 100 Continue: the
    // answer now, so that it does not send a body only to have it dropped.
    if (r == MHD_YES && x->refusal && x->http == 0 &&
        MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT) != nullptr)
        return Error(x, *x->refusal);
    return r;
}

MHD_Result Server::Examine(MHD_Connection *c, const char *url, const char *method, Exchange *x)
{
    const std::string path = url;
    x->target = path;
    struct Query {
        std::string *target;
        static MHD_Result Add(void *cls, MHD_ValueKind, const char *key, const char *value)
        {
            auto *q = static_cast<Query *>(cls);
            *q->target += (q->target->find('?') == std::string::npos ? "?" : "&") + std::string(key) +
                          (value != nullptr ? "=" + std::string(value) : "");
            return MHD_YES;
        }
    } query{&x->target};
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &Query::Add, &query);
    x->target = Capped(x->target, 2048);

    std::string why;
    if (unsigned http = CheckFraming(HeaderLines(c), &why); http != 0) {
        Refuse(x, sdchost::Status::Usage, why, http);
        x->refusal->close = true;
        return Error(x, *x->refusal);
    }
    std::string allow, key;
    std::vector<const RouteRow *> rows = FindRoutes(path, method, &allow, &key);
    if (const auto file = web_.find(path); rows.empty() && allow.empty() && file != web_.end()) {
        if (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0) {
            rows = {file->second.row};
            x->file = &file->second;
        } else {
            allow = "GET, HEAD";
        }
    }
    if (rows.empty()) {
        if (allow.empty()) {
            Refuse(x, sdchost::Status::Usage, "no such path: " + sdchost::PrintableName(Capped(path, 256)), 404);
        } else {
            std::string shown = Capped(method, kMethodMax);
            if (shown.size() < x->method.size()) shown += "...";
            Refuse(x, sdchost::Status::Usage,
                   sdchost::PrintableName(shown) + " is not allowed here; allowed: " + allow, 405);
            x->refusal->headers.emplace_back("Allow", allow);
        }
        return MHD_YES;
    }
    x->route = rows[0];
    if (draining_ && x->route->answer != Answer::Metrics && x->route->answer != Answer::Version) {
        Busy(x, "the server is shutting down");
        x->refusal->headers = {{"Retry-After", "5"}};
        x->refusal->close = true;
        return Error(x, *x->refusal);
    }
    x->counted = true;
    inFlight_++;
    x->word = kNoStatus;
    if (x->route->answer == Answer::Document) {
        if (!Prepare(c, x, rows, key)) return MHD_YES;
    } else {
        std::vector<const char *> offered;
        for (const RouteRow *r : rows) offered.push_back(r->mediaType);
        std::optional<size_t> pick =
            Negotiate(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT), offered);
        if (!pick) {
            Refuse(x, sdchost::Status::Usage, std::string("this path answers ") + rows[0]->mediaType + " only", 406);
            return MHD_YES;
        }
        x->route = rows[*pick];
        return MHD_YES;  // answered at the request's end (Serve), when any body is read past
    }

    const uint64_t maxBody = uint64_t(s_.maxBodyMb) << 20;
    const char *length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const uint64_t declared = length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
    // Refused before the body comes: the client is not made to send it.
    if (declared > maxBody) {
        Refuse(x, sdchost::Status::TooLarge, "the body is larger than --max-body " + std::to_string(s_.maxBodyMb) + " MB");
        return Error(x, *x->refusal);
    }
    if (declared + spooled_ > (uint64_t(s_.spoolMaxMb) << 20)) {
        Busy(x, "the bodies and outputs held fill the spool area (--spool-max " + std::to_string(s_.spoolMaxMb) +
                    " MB); try again");
        return Error(x, *x->refusal);
    }
    x->body = std::make_unique<Body>(spoolFd_, s_.spoolMemoryKb << 10);
    const char *ctype = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    const bool multipart = ctype != nullptr && MultipartBoundary(ctype).has_value();
    std::string lowerType = ctype != nullptr ? ctype : "";
    for (char &ch : lowerType) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const bool formType = lowerType.find("multipart/form-data") != std::string::npos;
    if (x->route->accepts == Accepts::Multipart && !formType) {
        Refuse(x, sdchost::Status::Usage, "this call takes the document as a multipart/form-data body");
    } else if (x->route->accepts != Accepts::Body && formType && !multipart) {
        Refuse(x, sdchost::Status::Usage, "the multipart body has no boundary (1 to 70 characters)");
    } else if (x->route->accepts != Accepts::Body && multipart) {
        x->multipart = std::make_unique<Multipart>(*MultipartBoundary(ctype));
    }
    return MHD_YES;
}

bool Server::Prepare(MHD_Connection *c, Exchange *x, const std::vector<const RouteRow *> &rows,
                     const std::string &key)
{
    Request &rq = x->request;
    rq.maxOutputMb = s_.maxOutputMb;
    rq.key = key;
    const char *arg = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "name");
    if (arg != nullptr)
        rq.name = ClientFileName(arg);
    else
        rq.name = ClientFileName(DispositionName(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Disposition")));
    // The rows' media types (a writer's own for a row without one).
    const RouteRow &first = *rows[0];
    const sdchost::WriterInfo *w = nullptr;
    std::vector<const char *> offered;
    if (first.kind == Kind::Convert) {
        const char *f = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "format");
        rq.format = f != nullptr ? f : first.writer;
        w = sdchost::FindWriter(rq.format);
        if (w == nullptr) {
            Refuse(x, sdchost::Status::Usage, "unknown format " + sdchost::PrintableName(Capped(rq.format, 64)) +
                                                  " (" + sdchost::FormatList(false) + ")");
            return false;
        }
        const char *sheet = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "sheet");
        if (sheet != nullptr && !w->perSheet) {
            Refuse(x, sdchost::Status::Usage, "sheet= is for csv; " + rq.format + " holds every sheet");
            return false;
        }
        // CSV answers with one type whatever the document holds: one sheet (the
        // first unless sheet= names one), or with sheet=all every sheet as a
        // zip of their files (of one file too).
        const bool all = w->perSheet && sheet != nullptr && std::strcmp(sheet, "all") == 0;
        if (w->perSheet && !all) rq.sheet = sheet != nullptr ? sheet : "";
        offered.push_back(all ? kZipType : w->mediaType);
    } else {
        for (const RouteRow *r : rows) offered.push_back(r->mediaType);
    }
    std::optional<size_t> pick =
        Negotiate(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT), offered);
    if (!pick) {
        std::string list;
        for (const char *t : offered) list += (list.empty() ? "" : ", ") + std::string(t);
        Refuse(x, sdchost::Status::Usage, "Accept names none of what this call answers: " + list, 406);
        return false;
    }
    if (first.kind == Kind::Convert) {
        x->suffix = w->suffix;
        x->type = w->mediaType;
        return true;
    }
    x->route = rows[*pick];
    rq.kind = x->route->kind;
    rq.format = x->route->writer != nullptr ? x->route->writer : "";
    const sdchost::WriterInfo *content = x->route->writer != nullptr ? sdchost::FindWriter(x->route->writer) : nullptr;
    x->suffix = rq.kind == Kind::Content && content != nullptr ? content->suffix : "";
    x->type = ContentType(*x->route, x->route->mediaType);
    return true;
}

bool Server::Take(Exchange *x, const char *data, size_t size)
{
    if (x->refusal || x->body == nullptr) {
        // A body refused, or one a route without a document does not take,
        // is read on to its end, for its client to get the answer, but not
        // past kDiscardLimit.
        x->discarded += size;
        return x->discarded <= kDiscardLimit;
    }
    if (spooled_ + size > (uint64_t(s_.spoolMaxMb) << 20)) {
        Busy(x, "the bodies and outputs held fill the spool area (--spool-max " + std::to_string(s_.spoolMaxMb) +
                    " MB); try again");
        x->discarded += size;
        return true;
    }
    // Counted as it arrives (a multipart body's framing too: at most a little more).
    spooled_ += size;
    x->charged += size;
    // A spool that cannot take the body (a full disk) is full, not the
    // client's fault: queue-full, as when --spool-max is reached.
    std::string error;
    if (x->multipart != nullptr) {
        std::string why;
        if (!x->multipart->Take(data, size, [&](const char *p, size_t n) { return x->body->Append(p, n, &error); },
                                &why)) {
            if (error.empty()) Refuse(x, sdchost::Status::Usage, why);
            else Busy(x, error + "; try again");
        }
    } else if (!x->body->Append(data, size, &error)) {
        Busy(x, error + "; try again");
    }
    if (!x->refusal && x->body->Size() > (uint64_t(s_.maxBodyMb) << 20))
        Refuse(x, sdchost::Status::TooLarge, "the body is larger than --max-body " + std::to_string(s_.maxBodyMb) + " MB");
    return true;
}

MHD_Result Server::Submit(Exchange *x)
{
    if (x->multipart != nullptr) {
        std::string why;
        if (!x->multipart->Finish(&why)) {
            Refuse(x, sdchost::Status::Usage, why);
            return Error(x, *x->refusal);
        }
        if (x->request.name.empty()) x->request.name = x->multipart->FileName();
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (queue_.size() >= queueLimit_) {
            Busy(x, "every worker is busy and " + std::to_string(queueLimit_) + " documents are waiting; try again");
        } else {
            if (x->link != nullptr) Enter(x->link, Phase::Queued);
            MHD_suspend_connection(x->connection);
            queue_.push_back(x);
            queued_ = queue_.size();
        }
    }
    if (x->refusal) return Error(x, *x->refusal);
    Wake();
    return MHD_YES;
}

MHD_Result Server::Serve(Exchange *x)
{
    const std::string type = ContentType(*x->route, x->route->mediaType);
    switch (x->route->answer) {
    case Answer::Page: return Send(x, 200, type, page_);
    case Answer::WebFile: return Send(x, 200, type, x->file->bytes);
    case Answer::Health:
        return Send(x, 200, type, std::string("{\"status\": \"") + sdchost::StatusWord(sdchost::Status::Ok) +
                                      "\", \"workers\": " + std::to_string(pool_->Size()) + "}\n");
    case Answer::Version: return Send(x, 200, type, std::string("sdcserve ") + sdchost::Version() + "\n");
    case Answer::Metrics: return Send(x, 200, type, MetricsText());
    case Answer::Greeting:
        return Send(x, 200, type,
                    std::string("This is sdcserve ") + sdchost::Version() +
                        ", answering Tika's calls for StarOffice Calc documents. Please PUT\n");
    case Answer::Document: break;
    }
    return Submit(x);
}

MHD_Result Server::Answer(Exchange *x)
{
    if (x->link != nullptr) Enter(x->link, Phase::Answered);
    const sdcbatch::Outcome &o = x->result.outcome;
    x->word = sdchost::StatusWord(o.status);
    if (x->output < 0) {
        // A metadata field the document does not have: Tika answers 404.
        if (o.status == sdchost::Status::Ok && !x->request.key.empty()) {
            Refuse(x, sdchost::Status::Usage, o.message, 404);
            x->word = kNoStatus;
            return Error(x, *x->refusal);
        }
        Refusal r;
        r.status = o.status;
        r.message = o.message.empty() ? x->word : o.message;
        return Error(x, r);
    }
    std::string suffix = x->suffix, type = x->type;
    struct stat st;
    if (fstat(x->output, &st) != 0) {
        Refusal r;
        r.status = sdchost::Status::WriteFailed;
        r.message = std::strerror(errno);
        return Error(x, r);
    }
    if (x->request.kind == Kind::Convert && x->request.format == "csv" && !x->request.sheet) {
        suffix = ".zip";  // sheet=all: every sheet's file in a zip, whatever the document holds
        type = kZipType;
    }
    MHD_Response *r = MHD_create_response_from_fd(size_t(st.st_size), x->output);
    if (r == nullptr) {
        Refusal e;
        e.status = sdchost::Status::Memory;
        e.message = "cannot make the response";
        return Error(x, e);
    }
    x->output = -1;  // the response closes it
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    MHD_add_response_header(r, "X-Sdc-Status", x->word.c_str());
    if (!o.message.empty()) MHD_add_response_header(r, "X-Sdc-Message", HeaderSafe(o.message).c_str());
    if (x->request.kind == Kind::Convert) {
        std::string stem = sdcbatch::OutputStem(x->request.name.empty() ? "document" : x->request.name);
        MHD_add_response_header(r, "Content-Disposition", Disposition(stem + suffix).c_str());
    }
    const unsigned http = HttpOf(x, o.status);
    MHD_Result q = MHD_queue_response(x->connection, http, r);
    MHD_destroy_response(r);
    if (q == MHD_YES) {
        x->http = http;
        x->bytesOut = uint64_t(st.st_size);
    } else {
        x->message = "the response could not be queued";
    }
    return q;
}

MHD_Result Server::Send(Exchange *x, unsigned http, const std::string &type, std::string body,
                        const std::vector<std::pair<std::string, std::string>> &headers)
{
    if (x->link != nullptr) Enter(x->link, Phase::Answered);
    if (x->word.empty()) x->word = kNoStatus;
    MHD_Response *r = MHD_create_response_from_buffer(body.size(), &body[0], MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    for (const auto &h : headers) MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    MHD_Result q = MHD_queue_response(x->connection, http, r);
    MHD_destroy_response(r);
    if (q == MHD_YES) {
        x->http = http;
        x->bytesOut = body.size();
    } else {
        x->message = "the response could not be queued";
    }
    return q;
}

MHD_Result Server::Error(Exchange *x, const Refusal &r)
{
    const std::string word = r.busy ? kQueueFull : sdchost::StatusWord(r.status);
    std::string body = "{\"status\": ";
    sdchost::AppendJsonString(body, word);
    body += ", \"message\": ";
    sdchost::AppendJsonString(body, r.message);
    body += "}\n";
    if (x->word.empty() || x->word == kNoStatus) x->word = word;
    x->message = r.message;
    std::vector<std::pair<std::string, std::string>> headers = r.headers;
    headers.emplace_back("X-Sdc-Status", word);
    if (r.close) headers.emplace_back("Connection", "close");
    const unsigned http = r.http != 0 ? r.http : r.busy ? kBusyHttp : HttpOf(x, r.status);
    return Send(x, http, kJsonType, body, headers);
}

// ---- the dispatcher -------------------------------------------------------------------------

void Server::Dispatcher()
{
    // Ends: when stop_ is set (the server's end); every pass waits at most a
    // second.
    while (!stop_) {
        std::vector<Exchange *> refused;
        std::vector<std::pair<Exchange *, std::string>> failed;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Ends: every pass takes one queued document off the queue, or stops.
            while (!queue_.empty() && pool_->CanStart()) {
                Exchange *x = queue_.front();
                sdcbatch::Job job;
                job.id = nextId_++;
                job.path = x->body->Path();
                job.dest = std::to_string(job.id);
                job.output = job.dest;
                job.params = EncodeRequest(x->request);
                std::string why;
                sdcbatch::Pool::Started started = pool_->Start(job, &why);
                if (started == sdcbatch::Pool::Started::Full) break;
                queue_.pop_front();
                if (started == sdcbatch::Pool::Started::Failed) {
                    failed.emplace_back(x, why);
                    continue;
                }
                out_[job.id] = x;
            }
            queued_ = queue_.size();
        }
        for (auto &f : failed) {
            f.first->result.outcome.status = sdchost::Status::Memory;
            f.first->result.outcome.message = f.second;
            Enter(f.first->link, Phase::Converted);
            MHD_resume_connection(f.first->connection);
        }
        busy_ = pool_->Busy();
        std::vector<sdcbatch::Pool::Done> done = pool_->Wait(1.0, wake_);
        uint64_t count;
        while (read(wake_, &count, sizeof count) > 0) {  // ends: the eventfd is non-blocking
        }
        for (sdcbatch::Pool::Done &d : done) {
            Exchange *x = nullptr;
            {
                std::lock_guard<std::mutex> hold(lock_);
                auto it = out_.find(d.job.id);
                if (it == out_.end()) continue;
                x = it->second;
                out_.erase(it);
            }
            x->result = d.result;
            if (!d.result.outcome.outputs.empty()) {
                x->output = openat(outFd_, d.job.output.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                // The output takes spool room until its response is sent
                // (OnCompleted gives back what is charged).
                struct stat st;
                if (x->output >= 0 && fstat(x->output, &st) == 0) {
                    x->charged += uint64_t(st.st_size);
                    spooled_ += uint64_t(st.st_size);
                }
            }
            sdcbatch::RemoveBeneath(outFd_, d.job.output);  // the response holds it open
            Enter(x->link, Phase::Converted);
            MHD_resume_connection(x->connection);
        }
        busy_ = pool_->Busy();
    }
}

// ---- the drain, the log, the metrics ------------------------------------------------------------

void Server::Drain()
{
    draining_ = true;
    // In flight: bodies still arriving (bounded by --body-timeout or the idle
    // timeout), documents queued or converting (bounded by --timeout).
    double limit = sdcbatch::Now() + s_.bodyTimeout + s_.idleTimeout +
                   (s_.timeout > 0 ? s_.timeout * (1 + double(queueLimit_) / pool_->Size()) : 3600) + 5;
    // Ends: the requests in flight finish, or the limit passes.
    while (inFlight_ > 0 && sdcbatch::Now() < limit) usleep(20000);
    if (inFlight_ > 0) {
        // Past the limit (no --timeout): the documents still waiting or
        // converting are answered now, since the daemon must not stop with a
        // connection suspended.
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Exchange *> left(queue_.begin(), queue_.end());
        for (auto &kv : out_) left.push_back(kv.second);
        queue_.clear();
        out_.clear();
        for (Exchange *x : left) {
            x->result.outcome.status = sdchost::Status::Timeout;
            x->result.outcome.message = "the server stopped before the document was converted";
            Enter(x->link, Phase::Converted);
            MHD_resume_connection(x->connection);
        }
    }
    double end = sdcbatch::Now() + 2;
    // Ends: the answers just given go out, or two seconds pass.
    while (inFlight_ > 0 && sdcbatch::Now() < end) usleep(20000);
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

void Server::Log(const Exchange &x)
{
    double seconds = sdcbatch::Now() - x.started;
    uint64_t in = x.body ? x.body->Size() : 0;
    {
        std::lock_guard<std::mutex> hold(metrics_.lock);
        metrics_.requests[{x.word.empty() ? kNoStatus : x.word, x.http}]++;
        size_t b = 0;
        while (b < kBucketCount && seconds > kBuckets[b]) b++;  // ends: b counts up to kBucketCount
        metrics_.buckets[b]++;
        metrics_.seconds += seconds;
        metrics_.count++;
        metrics_.bytesIn += in;
        metrics_.bytesOut += x.bytesOut;
    }
    if (s_.quiet) return;
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", seconds * 1000);
    std::string method = Capped(x.method, kMethodMax);
    if (method.size() < x.method.size()) method += "...";
    std::string line = sdchost::PrintableName(method) + " " + sdchost::PrintableName(x.target) + " " +
                       std::to_string(x.http) + " in=" + std::to_string(in) +
                       " out=" + std::to_string(x.bytesOut) + " ms=" + ms +
                       " status=" + (x.word.empty() ? kNoStatus : x.word);
    const std::string &message = x.message.empty() ? x.result.outcome.message : x.message;
    if (x.word != sdchost::StatusWord(sdchost::Status::Ok) && x.word != kNoStatus && !message.empty())
        line += " message=\"" + sdchost::PrintableName(message) + "\"";
    Say(line);
}

std::string Server::MetricsText()
{
    std::string out;
    std::lock_guard<std::mutex> hold(metrics_.lock);
    out += "# HELP sdcserve_requests_total Requests answered, by the document's status and the HTTP status.\n"
           "# TYPE sdcserve_requests_total counter\n";
    for (const auto &kv : metrics_.requests)
        out += "sdcserve_requests_total{status=\"" + kv.first.first + "\",code=\"" +
               std::to_string(kv.first.second) + "\"} " + std::to_string(kv.second) + "\n";
    out += "# HELP sdcserve_request_duration_seconds Time from a request's headers to its end.\n"
           "# TYPE sdcserve_request_duration_seconds histogram\n";
    uint64_t cumulative = 0;
    for (size_t b = 0; b <= kBucketCount; b++) {
        cumulative += metrics_.buckets[b];
        char le[32];
        if (b < kBucketCount) std::snprintf(le, sizeof le, "%g", kBuckets[b]);
        else std::snprintf(le, sizeof le, "+Inf");
        out += "sdcserve_request_duration_seconds_bucket{le=\"" + std::string(le) + "\"} " +
               std::to_string(cumulative) + "\n";
    }
    char sum[64];
    std::snprintf(sum, sizeof sum, "%.6f", metrics_.seconds);
    out += "sdcserve_request_duration_seconds_sum " + std::string(sum) + "\n";
    out += "sdcserve_request_duration_seconds_count " + std::to_string(metrics_.count) + "\n";
    out += "# HELP sdcserve_workers Worker processes the pool may run.\n# TYPE sdcserve_workers gauge\n";
    out += "sdcserve_workers " + std::to_string(pool_->Size()) + "\n";
    out += "# HELP sdcserve_connections_ended_total Connections the server ended: a deadline passed "
           "(headers, body), or a newer connection needed the room (crowded).\n"
           "# TYPE sdcserve_connections_ended_total counter\n";
    out += "sdcserve_connections_ended_total{why=\"headers\"} " + std::to_string(endedHeaders_.load()) + "\n";
    out += "sdcserve_connections_ended_total{why=\"body\"} " + std::to_string(endedBody_.load()) + "\n";
    out += "sdcserve_connections_ended_total{why=\"crowded\"} " + std::to_string(endedCrowded_.load()) + "\n";
    out += "# HELP sdcserve_workers_busy Workers converting a document now.\n# TYPE sdcserve_workers_busy gauge\n";
    out += "sdcserve_workers_busy " + std::to_string(busy_.load()) + "\n";
    out += "# HELP sdcserve_queue_length Documents waiting for a worker.\n# TYPE sdcserve_queue_length gauge\n";
    out += "sdcserve_queue_length " + std::to_string(queued_.load()) + "\n";
    out += "# HELP sdcserve_in_flight Requests begun and not yet answered.\n# TYPE sdcserve_in_flight gauge\n";
    out += "sdcserve_in_flight " + std::to_string(inFlight_.load()) + "\n";
    out += "# HELP sdcserve_received_bytes_total Bytes of document bodies received.\n"
           "# TYPE sdcserve_received_bytes_total counter\n";
    out += "sdcserve_received_bytes_total " + std::to_string(metrics_.bytesIn) + "\n";
    out += "# HELP sdcserve_sent_bytes_total Bytes of response bodies sent.\n"
           "# TYPE sdcserve_sent_bytes_total counter\n";
    out += "sdcserve_sent_bytes_total " + std::to_string(metrics_.bytesOut) + "\n";
    return out;
}

}  // namespace

// Runs the server until SIGTERM or SIGINT and returns the exit code: 1 if it could not start, 0
// after a drain. Both signals must already be blocked in the calling thread, since sigwait takes
// pending signals; the threads begun by Start inherit that mask.
int Serve(const sdchost::Filter &filter, const Settings &settings)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Without this, writing to a connection its client has closed could end the whole process; now
    // the write fails with EPIPE instead. It is set before any server thread exists.
    signal(SIGPIPE, SIG_IGN);
    Server server(filter, settings);
    std::string why;
    if (!server.Start(&why)) {
        Say(why);
        return 1;
    }
    int sig = 0;
    // Ends: sigwait returns with SIGTERM or SIGINT (EINTR: again).
    while (sigwait(&stop, &sig) != 0) {
    }
    Say(std::string(strsignal(sig)) + ": finishing the requests in flight");
    // Returns with the daemon stopped; the dispatcher, the pool and the spool folder go when
    // server leaves scope, after the last message.
    server.Drain();
    Say("stopped");
    return 0;
}

}  // namespace sdcserve
