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
#include <cstdarg>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "jobs.h"
#include "http_status.h"
#include "place.h"
#include "pool.h"
#include "progress.h"
#include "sdchost.h"
#include "utf8.h"
#include "walk.h"
#include "writer.h"

namespace sdcserve {

extern const char kPage[];       // page/index.html, embedded at build time (page.cpp)
extern const size_t kPageSize;

namespace {

// ---- media types beside the formats' own (writer.h) -----------------------------

constexpr const char *kZipType = "application/zip";
constexpr const char *kJsonType = "application/json";
constexpr const char *kTextType = "text/plain; charset=utf-8";

// ---- a spooled body ------------------------------------------------------------------

// The body in a memfd up to a size, then in an unlinked file in the spool
// folder (the memfd's bytes copied over); the worker opens it by
// /proc/<server>/fd/N. Closed with the request: nothing has a name.
class Body {
public:
    Body(int spoolFd, uint64_t memoryLimit) : spoolFd_(spoolFd), memoryLimit_(memoryLimit) {}
    ~Body()
    {
        if (fd_ >= 0) close(fd_);
    }
    Body(const Body &) = delete;
    Body &operator=(const Body &) = delete;

    bool Append(const char *data, size_t n, std::string *error)
    {
        if (fd_ < 0) {
            fd_ = memfd_create("sdcserve-body", MFD_CLOEXEC);
            if (fd_ < 0) return Fail("cannot hold the body: ", error);
        }
        if (!onDisk_ && size_ + n > memoryLimit_) {
            int file = openat(spoolFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (file < 0) return Fail("cannot spool the body: ", error);
            off_t from = 0;
            // Ends: every pass copies at least one byte, or fails.
            while (uint64_t(from) < size_) {
                ssize_t k = sendfile(file, fd_, &from, size_t(size_ - uint64_t(from)));
                if (k <= 0) {
                    close(file);
                    return Fail("cannot spool the body: ", error);
                }
            }
            close(fd_);
            fd_ = file;
            onDisk_ = true;
        }
        size_t done = 0;
        // Ends: every pass writes at least one byte, or fails.
        while (done < n) {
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
        if (fd_ < 0) fd_ = memfd_create("sdcserve-body", MFD_CLOEXEC);
        return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
    }

private:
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

constexpr uint64_t kDiscardLimit = 16u << 20;

// Everything the server prints goes out in one write(2) per line, never
// through stdio: lines of several threads do not mix, and a worker forked
// while another thread prints finds no stdio lock held in its copy.
void Say(const std::string &line)
{
    std::string text = "sdcserve: " + line + "\n";
    ssize_t n = write(2, text.data(), text.size());
    (void)n;
}

// libmicrohttpd's own messages (a socket error, a refused connection).
void LibraryLog(void *, const char *format, va_list args)
{
    char text[512];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n <= 0) return;
    std::string line(text, std::min(size_t(n), sizeof text - 1));
    while (!line.empty() && line.back() == '\n') line.pop_back();
    Say(line);
}

// ---- the request ----------------------------------------------------------------------

enum class Route { Page, Health, Version, Metrics, Convert, TikaGreeting, Tika, Meta, Rmeta, Detect, WebFile };

// A file of the page's converter (--web): its type and bytes.
struct WebFile {
    std::string type, bytes;
};

struct Exchange {
    MHD_Connection *connection = nullptr;
    std::string method, target;  // target: the path and query, as logged
    Route route = Route::Health;
    const WebFile *file = nullptr;  // Route::WebFile's
    double started = 0;
    bool counted = false;        // in flight: the drain waits for it
    // The body.
    std::unique_ptr<Body> body;
    MHD_PostProcessor *post = nullptr;
    bool fileSeen = false, secondFile = false;
    std::string spoolError;
    bool tooLarge = false;
    bool full = false;           // the spool area had no room for it (--spool-max)
    uint64_t charged = 0;        // its bytes counted in the spool area
    uint64_t discarded = 0;
    bool late = false;           // past --body-timeout
    // The job.
    Request request;
    std::string extension;       // the download's suffix
    bool queued = false;
    bool done = false;           // the dispatcher has a result (resumed)
    sdcbatch::JobResult result;
    int output = -1;             // the output, unlinked, for the response
    // The response as logged.
    unsigned http = 0;
    std::string word;            // the document's status; "-" for requests without one
    std::string message;         // an error's
    uint64_t bytesOut = 0;
};

std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The best of offered (media types in the service's order of preference)
// for an Accept header: the highest q, the earlier offer on a tie; 0 when
// there is no header or nothing in it matches (the service is lenient: it
// answers with its first type rather than 406).
size_t Negotiate(const char *accept, const std::vector<const char *> &offered)
{
    if (accept == nullptr) return 0;
    std::string header = Lower(accept);
    double best = 0;
    size_t choice = 0;
    bool any = false;
    for (size_t i = 0; i < offered.size(); i++) {
        std::string type = offered[i];
        std::string major = type.substr(0, type.find('/'));
        double q = -1;
        size_t start = 0;
        // Ends: every pass moves start past a comma or to the end.
        while (start <= header.size()) {
            size_t end = header.find(',', start);
            if (end == std::string::npos) end = header.size();
            std::string item = header.substr(start, end - start);
            start = end + 1;
            size_t semi = item.find(';');
            std::string range = item.substr(0, semi);
            range.erase(0, range.find_first_not_of(" \t"));
            range.erase(range.find_last_not_of(" \t") + 1);
            double weight = 1;
            if (semi != std::string::npos) {
                size_t qa = item.find("q=", semi);
                if (qa != std::string::npos) weight = std::atof(item.c_str() + qa + 2);
            }
            bool match = range == type || range == "*/*" || range == major + "/*";
            // A more specific range wins over a wildcard for the same type.
            if (match && (range == type || q < 0)) q = range == type ? weight : std::max(q, weight);
        }
        if (q > best) {
            best = q;
            choice = i;
            any = true;
        }
    }
    return any ? choice : 0;
}

// A header's value made safe (no CR, LF or other control characters).
std::string HeaderSafe(const std::string &s)
{
    std::string out;
    for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    return out.size() > 512 ? out.substr(0, 512) : out;
}

// Content-Disposition for a download: an ASCII fallback name and the UTF-8
// name percent-encoded (RFC 6266).
std::string Disposition(const std::string &name)
{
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

// The file name a request gives its document: the multipart field's, else
// ?name=, else a Content-Disposition header's (as Tika's clients send it).
std::string DispositionName(const char *header)
{
    if (header == nullptr) return "";
    std::string h = header;
    size_t at = Lower(h).find("filename=");
    if (at == std::string::npos) return "";
    std::string v = h.substr(at + 9);
    if (!v.empty() && v[0] == '"') {
        size_t end = v.find('"', 1);
        return v.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return v.substr(0, v.find(';'));
}

// A file name a client gives (name=, a multipart field's, Content-Disposition):
// only its last part, after '/' or '\\' (Windows browsers send the whole path),
// so that no client's name reaches the output's name with a folder in it.
std::string ClientFileName(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- metrics ---------------------------------------------------------------------------

const double kBuckets[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};
constexpr size_t kBucketCount = sizeof kBuckets / sizeof kBuckets[0];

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
    Server(const sdchost::Filter &filter, const Settings &s) : filter_(filter), s_(s) {}
    ~Server();
    bool Start(std::string *error);
    void Drain();

private:
    static MHD_Result OnAccess(void *cls, MHD_Connection *c, const char *url, const char *method,
                               const char *version, const char *data, size_t *size, void **state);
    static void OnCompleted(void *cls, MHD_Connection *c, void **state, MHD_RequestTerminationCode why);
    static MHD_Result OnPost(void *cls, MHD_ValueKind kind, const char *key, const char *filename,
                             const char *type, const char *encoding, const char *data, uint64_t off,
                             size_t size);
    MHD_Result Access(MHD_Connection *c, const char *url, const char *method, const char *data,
                      size_t *size, Exchange *&x);
    MHD_Result Begin(MHD_Connection *c, const char *url, const char *method, Exchange *x);
    void Take(Exchange *x, const char *data, size_t size);
    MHD_Result Submit(Exchange *x);
    MHD_Result SpoolFull(Exchange *x);
    MHD_Result Answer(Exchange *x);
    MHD_Result Send(Exchange *x, unsigned http, const std::string &type, std::string body,
                    const std::vector<std::pair<std::string, std::string>> &headers = {});
    MHD_Result Error(Exchange *x, const std::string &word, const std::string &message,
                     unsigned http = 0,
                     std::vector<std::pair<std::string, std::string>> headers = {});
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
    int wake_ = -1;       // an eventfd: a job queued, or the end
    std::mutex lock_;     // the queue and the jobs out
    std::deque<Exchange *> queue_;
    std::map<uint64_t, Exchange *> out_;
    uint64_t nextId_ = 1;
    unsigned queueLimit_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> draining_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<size_t> busy_{0}, queued_{0};
    std::atomic<uint64_t> spooled_{0};  // bytes of the bodies held, in memory and on disk
    Metrics metrics_;
};

Server::~Server()
{
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
    stop_ = true;
    Wake();
    if (dispatcher_.joinable()) dispatcher_.join();
    pool_.reset();
    if (wake_ >= 0) close(wake_);
    if (outFd_ >= 0) close(outFd_);
    if (spoolFd_ >= 0) close(spoolFd_);
    if (!spool_.empty()) sdcbatch::RemoveTree(spool_);
}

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
        WebFile file{js ? "text/javascript; charset=utf-8" : "application/wasm", {}};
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
    poolOptions_.program = "sdcserve";
    const sdchost::Filter &filter = filter_;
    pool_ = std::make_unique<sdcbatch::Pool>(
        poolOptions_, [&filter](const sdcbatch::Job &job) { return RunJob(filter, job); }, outFd_,
        spool_ + "/work");
    queueLimit_ = s_.queue != 0 ? s_.queue : 16 * pool_->Size();

    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(s_.port);
    if (inet_pton(AF_INET, s_.host.c_str(), &addr.sin_addr) != 1) {
        *error = "--listen: " + s_.host + " is not an IPv4 address";
        return false;
    }
    // The workers are forked by the dispatcher thread, before and while the
    // daemon's threads run; each closes what it does not need (pool.h).
    dispatcher_ = std::thread([this] { Dispatcher(); });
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
    if (why != MHD_REQUEST_TERMINATED_COMPLETED_OK && x->http == 0) {
        x->http = 499;  // the client went away before the answer (as nginx logs it)
        x->word = x->word.empty() ? "-" : x->word;
    }
    server->Log(*x);
    if (x->post != nullptr) MHD_destroy_post_processor(x->post);
    if (x->output >= 0) close(x->output);
    if (x->counted) server->inFlight_--;
    server->spooled_ -= x->charged;
    delete x;
}

MHD_Result Server::OnPost(void *cls, MHD_ValueKind, const char *, const char *filename,
                          const char *, const char *, const char *data, uint64_t off, size_t size)
{
    auto *x = static_cast<Exchange *>(cls);
    if (filename == nullptr) return MHD_YES;  // another field: not the document
    if (off == 0) {
        if (x->fileSeen) {
            x->secondFile = true;
            return MHD_YES;
        }
        x->fileSeen = true;
        if (x->request.name.empty()) x->request.name = ClientFileName(filename);
    } else if (x->secondFile) {
        return MHD_YES;
    }
    if (size == 0 || x->tooLarge || !x->spoolError.empty()) return MHD_YES;
    if (!x->body->Append(data, size, &x->spoolError)) return MHD_YES;
    return MHD_YES;
}

MHD_Result Server::Access(MHD_Connection *c, const char *url, const char *method, const char *data,
                          size_t *size, Exchange *&x)
{
    if (x == nullptr) {
        x = new Exchange;
        x->connection = c;
        x->method = method;
        x->started = sdcbatch::Now();
        return Begin(c, url, method, x);
    }
    if (*size > 0) {
        Take(x, data, *size);
        *size = 0;
        // A body refused (too large, too late) is read on to its end, for its
        // client to get the answer, but not past another kDiscardLimit.
        if (x->discarded > kDiscardLimit) return MHD_NO;
        return MHD_YES;
    }
    if (x->done) return Answer(x);
    if (x->queued) return MHD_YES;  // resumed early: nothing yet
    return Submit(x);
}

MHD_Result Server::Begin(MHD_Connection *c, const char *url, const char *method, Exchange *x)
{
    std::string path = url;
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

    // The routes: path, method, what it is.
    struct RouteInfo {
        const char *path;
        const char *method;
        Route route;
    };
    static const RouteInfo kRoutes[] = {
        {"/", "GET", Route::Page},           {"/health", "GET", Route::Health},
        {"/version", "GET", Route::Version}, {"/metrics", "GET", Route::Metrics},
        {"/convert", "POST", Route::Convert}, {"/tika", "PUT", Route::Tika},
        {"/tika/text", "PUT", Route::Tika},  {"/tika/html", "PUT", Route::Tika},
        {"/tika/xml", "PUT", Route::Tika},
        {"/tika/json", "PUT", Route::Tika},
        {"/meta", "PUT", Route::Meta},       {"/rmeta", "PUT", Route::Rmeta},
        {"/rmeta/text", "PUT", Route::Rmeta}, {"/rmeta/html", "PUT", Route::Rmeta},
        {"/rmeta/xml", "PUT", Route::Rmeta},
        {"/detect/stream", "PUT", Route::Detect},
    };
    std::string allow;
    const RouteInfo *found = nullptr;
    for (const RouteInfo &r : kRoutes) {
        if (path != r.path) continue;
        std::string m = r.method;
        if (m == method || (m == "GET" && std::strcmp(method, "HEAD") == 0)) found = &r;
        allow += (allow.empty() ? "" : ", ") + m + (m == "GET" ? ", HEAD" : "");
    }
    if (path == "/tika") allow += ", GET";
    auto webFile = web_.find(path);
    if (found == nullptr && webFile != web_.end() &&
        (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0)) {
        x->route = Route::WebFile;
        x->file = &webFile->second;
    } else if (found == nullptr && path == "/tika" && std::strcmp(method, "GET") == 0) {
        x->route = Route::TikaGreeting;
    } else if (found == nullptr) {
        if (allow.empty()) return Error(x, "usage", "no such path: " + sdchost::PrintableName(path), 404);
        return Error(x, "usage", std::string(method) + " is not allowed here; allowed: " + allow, 405,
                     {{"Allow", allow}});
    } else {
        x->route = found->route;
    }
    if (draining_ && x->route != Route::Metrics && x->route != Route::Version)
        return Error(x, kQueueFull, "the server is shutting down", 0,
                     {{"Retry-After", "5"}, {"Connection", "close"}});
    x->counted = true;
    inFlight_++;
    x->word = "-";
    switch (x->route) {
    case Route::Page: return Send(x, 200, "text/html; charset=utf-8", page_);
    case Route::WebFile: return Send(x, 200, x->file->type, x->file->bytes);
    case Route::Health:
        return Send(x, 200, kJsonType, "{\"status\": \"ok\", \"workers\": " +
                                           std::to_string(pool_->Size()) + "}\n");
    case Route::Version:
        return Send(x, 200, kTextType, std::string("sdcserve ") + sdchost::Version() + "\n");
    case Route::Metrics: return Send(x, 200, "text/plain; version=0.0.4; charset=utf-8", MetricsText());
    case Route::TikaGreeting:
        return Send(x, 200, kTextType,
                    std::string("This is sdcserve ") + sdchost::Version() +
                        ", answering Tika's calls for StarOffice Calc documents. Please PUT\n");
    default: break;
    }

    // A document's request: what it asks for, then its body.
    const char *accept = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
    Request &rq = x->request;
    rq.maxOutputMb = s_.maxOutputMb;
    const char *arg = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "name");
    if (arg != nullptr) rq.name = ClientFileName(arg);
    else
        rq.name = ClientFileName(DispositionName(
            MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Disposition")));
    std::string &type = x->extension;  // set below with the media type as "ext|type"
    if (x->route == Route::Convert) {
        const char *f = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "format");
        rq.format = f != nullptr ? f : "json";
        const sdchost::WriterInfo *w = sdchost::FindWriter(rq.format);
        if (w == nullptr)
            return Error(x, "usage", "unknown format " + sdchost::PrintableName(rq.format) + " (" +
                                         sdchost::FormatList(false) + ")");
        const char *sheet = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "sheet");
        if (sheet != nullptr && !w->perSheet)
            return Error(x, "usage", "sheet= is for csv; " + rq.format + " holds every sheet");
        if (sheet != nullptr) rq.sheet = sheet;
        type = std::string(w->suffix) + "|" + w->mediaType;
    } else if (x->route == Route::Tika) {
        // The HTML page is XHTML as well (well-formed, the XHTML namespace):
        // asked for as XML (/tika/xml, Accept: application/xhtml+xml or
        // text/xml), it is the same bytes under XHTML's media type.
        size_t pick = path == "/tika/text"   ? 0
                      : path == "/tika/html" ? 1
                      : path == "/tika/json" ? 2
                      : path == "/tika/xml"  ? 3
                      : Negotiate(accept, {"text/plain", "text/html", "application/json",
                                           "application/xhtml+xml", "text/xml"});
        if (pick == 2) {
            rq.kind = Kind::TikaJson;
            rq.format = "text";
            type = ".json|application/json";
        } else {
            rq.format = pick == 0 ? "text" : "html";
            type = pick == 0   ? ".txt|text/plain; charset=UTF-8"
                   : pick == 1 ? ".html|text/html; charset=UTF-8"
                               : ".xhtml|application/xhtml+xml; charset=UTF-8";
        }
    } else if (x->route == Route::Meta) {
        bool csv = Negotiate(accept, {"application/json", "text/csv"}) == 1;
        rq.kind = csv ? Kind::MetaCsv : Kind::MetaJson;
        type = csv ? ".csv|text/csv; charset=UTF-8" : ".json|application/json";
    } else if (x->route == Route::Rmeta) {
        rq.kind = Kind::Rmeta;
        rq.format = path == "/rmeta/text" ? "text" : "html";
        type = ".json|application/json";
    } else if (x->route == Route::Detect) {
        rq.kind = Kind::Detect;
        type = ".txt|text/plain";
    }
    const char *length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length != nullptr && std::strtoull(length, nullptr, 10) > (uint64_t(s_.maxBodyMb) << 20)) {
        x->word = "too-large";
        return Error(x, "too-large", "the body is larger than --max-body " + std::to_string(s_.maxBodyMb) + " MB");
    }
    if (length != nullptr && std::strtoull(length, nullptr, 10) + spooled_ > (uint64_t(s_.spoolMaxMb) << 20))
        return SpoolFull(x);
    x->body = std::make_unique<Body>(spoolFd_, s_.spoolMemoryKb << 10);
    const char *ctype = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (ctype != nullptr && Lower(ctype).compare(0, 19, "multipart/form-data") == 0) {
        x->post = MHD_create_post_processor(c, 64 * 1024, &Server::OnPost, x);
        if (x->post == nullptr) return Error(x, "usage", "the multipart body has no boundary");
    }
    return MHD_YES;
}

void Server::Take(Exchange *x, const char *data, size_t size)
{
    if (s_.bodyTimeout > 0 && sdcbatch::Now() - x->started > s_.bodyTimeout) x->late = true;
    if (!x->full && spooled_ + size > (uint64_t(s_.spoolMaxMb) << 20)) x->full = true;
    if (x->tooLarge || x->late || x->full || !x->spoolError.empty()) {
        x->discarded += size;
        return;
    }
    // Counted as it arrives (a multipart body's framing too: at most a little more).
    spooled_ += size;
    x->charged += size;
    if (x->post != nullptr) {
        if (MHD_post_process(x->post, data, size) != MHD_YES && x->spoolError.empty())
            x->spoolError = "the multipart body does not parse";
    } else {
        x->body->Append(data, size, &x->spoolError);
    }
    if (x->body->Size() > (uint64_t(s_.maxBodyMb) << 20)) x->tooLarge = true;
}

MHD_Result Server::SpoolFull(Exchange *x)
{
    return Error(x, kQueueFull, "the bodies being received fill the spool area (--spool-max " +
                                    std::to_string(s_.spoolMaxMb) + " MB); try again",
                 0, {{"Retry-After", "1"}});
}

MHD_Result Server::Submit(Exchange *x)
{
    if (x->tooLarge)
        return Error(x, "too-large", "the body is larger than --max-body " + std::to_string(s_.maxBodyMb) + " MB");
    if (x->full) return SpoolFull(x);
    if (x->late)
        return Error(x, "usage", "the body took longer than --body-timeout " +
                                     std::to_string(int(s_.bodyTimeout)) + " s", 408);
    if (x->post != nullptr && x->spoolError.empty()) {
        if (MHD_post_process(x->post, nullptr, 0) != MHD_YES) x->spoolError = "the multipart body does not parse";
        if (!x->fileSeen && x->spoolError.empty()) x->spoolError = "the multipart body holds no file";
        if (x->secondFile) x->spoolError = "one document per request: the multipart body holds several files";
    }
    if (!x->spoolError.empty()) return Error(x, "usage", x->spoolError);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (queue_.size() >= queueLimit_) {
            return Error(x, kQueueFull, "every worker is busy and " + std::to_string(queueLimit_) +
                                            " documents are waiting; try again",
                         0, {{"Retry-After", "1"}});
        }
        x->queued = true;
        MHD_suspend_connection(x->connection);
        queue_.push_back(x);
        queued_ = queue_.size();
    }
    Wake();
    return MHD_YES;
}

// The dispatcher's result is in: the response.
MHD_Result Server::Answer(Exchange *x)
{
    const sdcbatch::Outcome &o = x->result.outcome;
    const std::string word = sdchost::StatusWord(o.status);
    x->word = word;
    unsigned http = HttpStatus(word);
    std::string ext = x->extension.substr(0, x->extension.find('|'));
    std::string type = x->extension.substr(x->extension.find('|') + 1);
    if (x->output < 0) return Error(x, word, o.message.empty() ? word : o.message);
    struct stat st;
    if (fstat(x->output, &st) != 0) return Error(x, "output-failed", std::strerror(errno));
    if (x->request.kind == Kind::Convert && x->request.format == "csv" && !x->request.sheet) {
        char head[4] = {};
        if (pread(x->output, head, 4, 0) == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) {
            ext = ".zip";
            type = kZipType;
        }
    }
    MHD_Response *r = MHD_create_response_from_fd(size_t(st.st_size), x->output);
    if (r == nullptr) return Error(x, "memory", "cannot make the response");
    x->output = -1;  // the response closes it
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    MHD_add_response_header(r, "X-Sdc-Status", word.c_str());
    if (!o.message.empty()) MHD_add_response_header(r, "X-Sdc-Message", HeaderSafe(o.message).c_str());
    if (x->route == Route::Convert) {
        std::string stem = sdcbatch::OutputStem(x->request.name.empty() ? "document" : x->request.name);
        MHD_add_response_header(r, "Content-Disposition", Disposition(stem + ext).c_str());
    }
    x->http = http;
    x->bytesOut = uint64_t(st.st_size);
    MHD_Result q = MHD_queue_response(x->connection, http, r);
    MHD_destroy_response(r);
    return q;
}

MHD_Result Server::Send(Exchange *x, unsigned http, const std::string &type, std::string body,
                        const std::vector<std::pair<std::string, std::string>> &headers)
{
    MHD_Response *r = MHD_create_response_from_buffer(body.size(), &body[0], MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    for (const auto &h : headers) MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    x->http = http;
    x->bytesOut = body.size();
    if (x->word.empty()) x->word = "-";
    MHD_Result q = MHD_queue_response(x->connection, http, r);
    MHD_destroy_response(r);
    return q;
}

MHD_Result Server::Error(Exchange *x, const std::string &word, const std::string &message, unsigned http,
                         std::vector<std::pair<std::string, std::string>> headers)
{
    std::string body = "{\"status\": ";
    sdchost::AppendJsonString(body, word);
    body += ", \"message\": ";
    sdchost::AppendJsonString(body, message);
    body += "}\n";
    if (x->word.empty() || x->word == "-") x->word = word;
    x->message = message;
    headers.emplace_back("X-Sdc-Status", word);
    return Send(x, http != 0 ? http : HttpStatus(word), kJsonType, body, headers);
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
            f.first->done = true;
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
            }
            sdcbatch::RemoveBeneath(outFd_, d.job.output);  // the response holds it open
            x->done = true;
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
            x->done = true;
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
        metrics_.requests[{x.word.empty() ? "-" : x.word, x.http}]++;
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
    std::string line = x.method + " " + sdchost::PrintableName(x.target) + " " +
                       std::to_string(x.http) + " in=" + std::to_string(in) +
                       " out=" + std::to_string(x.bytesOut) + " ms=" + ms +
                       " status=" + (x.word.empty() ? "-" : x.word);
    const std::string &message = x.message.empty() ? x.result.outcome.message : x.message;
    if (x.word != "ok" && x.word != "-" && !message.empty())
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

int Serve(const sdchost::Filter &filter, const Settings &settings)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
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
    server.Drain();
    Say("stopped");
    return 0;
}

}  // namespace sdcserve
