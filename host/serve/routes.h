// routes.h - what sdcserve answers, as data: the table of routes, the
// choice among a path's media types by Accept, the checks of a request's
// framing, a client's file name, and the multipart reader of uploads.
//
// Nothing here touches a connection: the server (server.cpp) asks these with
// what libmicrohttpd parsed, and the unit tests (tests/serve) ask them with
// tables of cases. A new endpoint is one row of kRoutes (and a writer of the
// host library's table when it needs a new output); a path answering several
// media types is one row per type, in the order of preference.
#ifndef SDCSERVE_ROUTES_H
#define SDCSERVE_ROUTES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs.h"

namespace sdcserve {

// Who answers a route.
enum class Answer {
    Page,      // the page (page/index.html)
    Health,    // {"status": "ok", "workers": N}
    Version,   // "sdcserve VERSION"
    Metrics,   // Prometheus' text
    Greeting,  // GET /tika: Tika's greeting line
    WebFile,   // a file of the page's converter (--web), by its name in the folder
    Document,  // a worker converts the body (Kind)
};

// What a route takes as its document.
enum class Accepts {
    Nothing,    // no document (a body is read and dropped)
    Body,       // the body itself
    Multipart,  // the file field of a multipart/form-data body
    Either,     // either one, by the Content-Type
};

struct RouteRow {
    const char *path;       // exact, or ending in "/*": one more segment (/meta/{key})
    const char *method;     // GET answers HEAD too
    Answer answer;
    Kind kind = Kind::Convert;       // Document: what the worker makes
    const char *writer = nullptr;    // the host library's writer (Convert: ?format=, the default)
    const char *mediaType = nullptr; // what Accept names; nullptr: the writer's own
    const char *charset = nullptr;   // "UTF-8": the Content-Type's charset parameter
    Accepts accepts = Accepts::Nothing;
    bool tika = false;               // one of Tika's calls: an unsupported type is 422 as Tika answers it
    bool optional = false;           // its writer may be missing from the table: then the row is not there
};

// Every route, in the order of preference of a path's media types.
const std::vector<RouteRow> &Routes();

// The rows of path for method (HEAD as GET), in table order, the rows whose
// writer is missing left out; *allow lists the methods the path answers
// ("GET, HEAD, PUT"), empty when the path is none of the table's; *key is
// the last segment of a "/*" row's path.
std::vector<const RouteRow *> FindRoutes(const std::string &path, const std::string &method,
                                         std::string *allow, std::string *key);

// The row among offers that an Accept header chooses: the highest q, the
// earlier row on a tie; a range naming the type itself wins over a wildcard.
// No header: the first. nullopt when the header names none of them (406).
std::optional<size_t> Negotiate(const char *accept, const std::vector<const char *> &offered);

// The request's framing, from its header lines (name, value) as received:
// 0 when it is sound, else the HTTP status to refuse it with (400: a
// Content-Length with a Transfer-Encoding, Content-Lengths that differ or do
// not parse; 501: a transfer coding other than chunked), *why saying which.
// A proxy in front that read the framing otherwise would see other requests
// in the same bytes, so such a request is answered and its connection ended.
unsigned CheckFraming(const std::vector<std::pair<std::string, std::string>> &headers,
                      std::string *why);

// Text cut to at most max bytes at a character's boundary (a UTF-8 sequence
// is not split; a byte that is not UTF-8 counts as one).
std::string Capped(std::string_view text, size_t max);

// The longest client file name kept, and the longest method echoed in a
// message: both go into headers and the log line, which libmicrohttpd
// holds in a bounded buffer.
constexpr size_t kNameMax = 512;
constexpr size_t kMethodMax = 32;

// A file name a client gives (name=, a multipart field's, Content-Disposition):
// only its last part, after '/' or '\\' (Windows browsers send the whole
// path), so that no client's name reaches the output's name with a folder in
// it; at most kNameMax bytes.
std::string ClientFileName(const std::string &path);

// The filename parameter of a Content-Disposition value ("" when none),
// quoted or not, as Tika's clients and browsers send it.
std::string DispositionName(const char *header);

// The boundary of a multipart/form-data Content-Type: 1 to 70 characters
// (RFC 2046), quoted or not; nullopt when the type is not multipart or the
// boundary is missing or too long.
std::optional<std::string> MultipartBoundary(const char *contentType);

// Reads a multipart/form-data body as it arrives and hands on the bytes of
// its one file field (the first part with a filename); the other fields are
// read past. Memory: the headers of one part (at most kHeadMax) and the
// delimiter's length in hand, whatever the body's size.
class Multipart {
public:
    explicit Multipart(std::string boundary) : delimiter_("\r\n--" + std::move(boundary)) {}

    // Takes the next bytes; the file's bytes go to file(data, n), which
    // returns false to stop (its error is its own). False when the body does
    // not parse (*why) or file failed.
    bool Take(const char *data, size_t n, const std::function<bool(const char *, size_t)> &file,
              std::string *why);

    // At the body's end: false (*why) when the body was cut short or holds
    // no file or several.
    bool Finish(std::string *why) const;

    const std::string &FileName() const { return fileName_; }

private:
    enum class State {
        Preamble,  // before the first delimiter
        Head,      // a part's header lines, up to the empty line
        File,      // the file's bytes, up to the next delimiter
        Skip,      // another field's bytes, up to the next delimiter
        After,     // just past a delimiter: "--" ends the body, CRLF starts a part
        Epilogue,  // past the closing delimiter: read and dropped
    };
    static constexpr size_t kHeadMax = 16384;
    std::string delimiter_;
    std::string held_ = "\r\n";  // the bytes not yet decided on; the body is read as if after a line break
    State state_ = State::Preamble;
    std::string fileName_;
    int files_ = 0;
};

}  // namespace sdcserve

#endif
