// routes.cpp - the table of routes and the decoding of a request (routes.h).
#include "routes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "utf8.h"
#include "writer.h"

namespace sdcserve {

namespace {

// Holds the table of routes and the functions that decide what a request asks for before its
// document is converted. FindRoutes picks the rows for a path and method, Negotiate chooses among
// media types by the Accept header, and CheckFraming judges the headers that say how long the body
// is. MultipartBoundary and Multipart take the document out of a form: Take is fed the body in
// pieces of any size and keeps its state between calls, and Finish gives the verdict after the
// last piece. The table is constant and the other functions share no state, so only a Multipart
// object has an order of calls to keep.
constexpr const char *kUtf8 = "UTF-8";

// Changes ASCII letters only, whatever the locale, and keeps the length. DispositionName and
// MultipartBoundary rely on that: they search the lowered copy and cut the original at the same
// offset.
std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Takes off spaces and tabs, not line breaks. Text of blanks alone returns early, because substr
// would throw on the npos that the search gives.
std::string Trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") + 1 - a);
}

// The rows. Tika's calls as its server documents them: /tika (text, the
// XHTML page, JSON with the content; Tika 4's Markdown when the table has
// it), /meta and /meta/{key} (CSV first, as Tika answers without Accept),
// /rmeta/{handler}, /detect/stream, and the multipart forms of the three.
const std::vector<RouteRow> kRoutes = {
    {.path = "/", .method = "GET", .answer = Answer::Page, .mediaType = "text/html", .charset = kUtf8},
    {.path = "/health", .method = "GET", .answer = Answer::Health, .mediaType = "application/json"},
    {.path = "/version", .method = "GET", .answer = Answer::Version, .mediaType = "text/plain", .charset = kUtf8},
    {.path = "/metrics", .method = "GET", .answer = Answer::Metrics,
     .mediaType = "text/plain; version=0.0.4", .charset = kUtf8},
    {.path = "/convert", .method = "POST", .answer = Answer::Document, .kind = Kind::Convert,
     .writer = "json", .accepts = Accepts::Either},

    {.path = "/tika", .method = "GET", .answer = Answer::Greeting, .mediaType = "text/plain", .charset = kUtf8},
    {.path = "/tika", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "text",
     .mediaType = "text/plain", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/tika", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "html",
     .mediaType = "text/html", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/tika", .method = "PUT", .answer = Answer::Document, .kind = Kind::TikaJson, .writer = "text",
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/tika", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "html",
     .mediaType = "application/xhtml+xml", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/tika", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "html",
     .mediaType = "text/xml", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/tika", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "md",
     .mediaType = "text/markdown", .charset = kUtf8, .accepts = Accepts::Body, .tika = true, .optional = true},
    {.path = "/tika/text", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "text",
     .mediaType = "text/plain", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/tika/html", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "html",
     .mediaType = "text/html", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/tika/xml", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "html",
     .mediaType = "application/xhtml+xml", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/tika/json", .method = "PUT", .answer = Answer::Document, .kind = Kind::TikaJson, .writer = "text",
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/tika/md", .method = "PUT", .answer = Answer::Document, .kind = Kind::Content, .writer = "md",
     .mediaType = "text/markdown", .charset = kUtf8, .accepts = Accepts::Body, .tika = true, .optional = true},
    {.path = "/tika/form", .method = "POST", .answer = Answer::Document, .kind = Kind::Content, .writer = "text",
     .mediaType = "text/plain", .charset = kUtf8, .accepts = Accepts::Multipart, .tika = true},
    {.path = "/tika/form", .method = "POST", .answer = Answer::Document, .kind = Kind::Content, .writer = "html",
     .mediaType = "text/html", .charset = kUtf8, .accepts = Accepts::Multipart, .tika = true},
    {.path = "/tika/form", .method = "POST", .answer = Answer::Document, .kind = Kind::TikaJson, .writer = "text",
     .mediaType = "application/json", .accepts = Accepts::Multipart, .tika = true},
    {.path = "/tika/form", .method = "POST", .answer = Answer::Document, .kind = Kind::Content, .writer = "html",
     .mediaType = "application/xhtml+xml", .charset = kUtf8, .accepts = Accepts::Multipart, .tika = true},

    {.path = "/meta", .method = "PUT", .answer = Answer::Document, .kind = Kind::MetaCsv,
     .mediaType = "text/csv", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/meta", .method = "PUT", .answer = Answer::Document, .kind = Kind::MetaJson,
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/meta/*", .method = "PUT", .answer = Answer::Document, .kind = Kind::MetaCsv,
     .mediaType = "text/csv", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/meta/*", .method = "PUT", .answer = Answer::Document, .kind = Kind::MetaJson,
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/meta/*", .method = "PUT", .answer = Answer::Document, .kind = Kind::MetaText,
     .mediaType = "text/plain", .charset = kUtf8, .accepts = Accepts::Body, .tika = true},
    {.path = "/meta/form", .method = "POST", .answer = Answer::Document, .kind = Kind::MetaCsv,
     .mediaType = "text/csv", .charset = kUtf8, .accepts = Accepts::Multipart, .tika = true},
    {.path = "/meta/form", .method = "POST", .answer = Answer::Document, .kind = Kind::MetaJson,
     .mediaType = "application/json", .accepts = Accepts::Multipart, .tika = true},

    {.path = "/rmeta", .method = "PUT", .answer = Answer::Document, .kind = Kind::Rmeta, .writer = "html",
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/rmeta/xml", .method = "PUT", .answer = Answer::Document, .kind = Kind::Rmeta, .writer = "html",
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/rmeta/html", .method = "PUT", .answer = Answer::Document, .kind = Kind::Rmeta, .writer = "html",
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/rmeta/text", .method = "PUT", .answer = Answer::Document, .kind = Kind::Rmeta, .writer = "text",
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/rmeta/ignore", .method = "PUT", .answer = Answer::Document, .kind = Kind::Rmeta,
     .mediaType = "application/json", .accepts = Accepts::Body, .tika = true},
    {.path = "/rmeta/form", .method = "POST", .answer = Answer::Document, .kind = Kind::Rmeta, .writer = "html",
     .mediaType = "application/json", .accepts = Accepts::Multipart, .tika = true},

    {.path = "/detect/stream", .method = "PUT", .answer = Answer::Document, .kind = Kind::Detect,
     .mediaType = "text/plain", .accepts = Accepts::Body, .tika = true},
};

// Whether a row's path takes path; *key: the segment a "/*" row takes.
bool PathMatches(const char *pattern, const std::string &path, std::string *key)
{
    size_t n = std::strlen(pattern);
    if (n >= 2 && pattern[n - 1] == '*' && pattern[n - 2] == '/') {
        if (path.size() <= n - 1 || path.compare(0, n - 1, pattern, n - 1) != 0) return false;
        std::string rest = path.substr(n - 1);
        // The key is one segment, so a path with a further slash matches no pattern row.
        if (rest.find('/') != std::string::npos) return false;
        *key = rest;
        return true;
    }
    // *key is left alone here. FindRoutes passes an empty string and takes a key still empty as
    // the sign of an exact row.
    return path == pattern;
}

}  // namespace

const std::vector<RouteRow> &Routes() { return kRoutes; }

// Returns the rows for a path and method, in table order, one for each media type on offer. *allow
// lists the methods the path has at all, so an empty result with a filled *allow means a wrong
// method, and with an empty one an unknown path. The pointers lead into the constant table and
// stay good while the program runs.
std::vector<const RouteRow *> FindRoutes(const std::string &path, const std::string &method,
                                         std::string *allow, std::string *key)
{
    std::vector<const RouteRow *> exact, pattern;
    std::vector<std::string> methods;
    allow->clear();
    key->clear();
    // HEAD has no rows of its own and finds those of GET.
    const std::string asked = method == "HEAD" ? "GET" : method;
    // An exact path's rows hide a pattern's for their method (PUT /meta/form is
    // the key "form", POST /meta/form the form).
    for (const RouteRow &r : kRoutes) {
        std::string k;
        if (!PathMatches(r.path, path, &k)) continue;
        // An optional row whose writer the host does not have is passed over before its method is
        // noted. Without that writer "/tika/md" looks like any unknown path, with nothing in
        // *allow.
        if (r.optional && r.writer != nullptr && sdchost::FindWriter(r.writer) == nullptr) continue;
        bool isPattern = !k.empty();
        // Noted before the method is compared, so that *allow also covers methods that were not
        // asked for. The check for duplicates is needed because a path has a row for each media
        // type: "/tika" has several for PUT.
        if (std::find(methods.begin(), methods.end(), r.method) == methods.end()) methods.push_back(r.method);
        if (r.method != asked) continue;
        if (isPattern) {
            pattern.push_back(&r);
            *key = k;
        } else {
            exact.push_back(&r);
        }
    }
    // For "/tika" the methods are GET and PUT, which gives "GET, HEAD, PUT".
    for (const std::string &m : methods) *allow += (allow->empty() ? "" : ", ") + m + (m == "GET" ? ", HEAD" : "");
    // When exact rows win, a key left by a pattern row must not go out with them.
    if (!exact.empty()) key->clear();
    return !exact.empty() ? exact : pattern;
}

// Returns the index of the offered type that the Accept header weighs highest, or nothing when it
// accepts none of them. Without a header, or with a blank one, the first type wins, so the order
// of offered (and of the rows in the table) sets the default answer.
std::optional<size_t> Negotiate(const char *accept, const std::vector<const char *> &offered)
{
    if (offered.empty()) return std::nullopt;
    if (accept == nullptr || Trim(accept).empty()) return 0;
    const std::string header = Lower(accept);
    double best = 0;
    std::optional<size_t> choice;
    for (size_t i = 0; i < offered.size(); i++) {
        std::string type = Lower(offered[i]);
        // Parameters of the offered type do not count in the comparison: "text/plain;
        // version=0.0.4" is matched as "text/plain".
        type = Trim(type.substr(0, type.find(';')));
        const std::string major = type.substr(0, type.find('/'));
        // Stays at -1 when no range of the header covers this type, which can never beat best.
        double q = -1;
        bool exact = false;
        size_t start = 0;
        // Ends: every pass moves start past a comma or to the end.
        while (start <= header.size()) {
            size_t end = header.find(',', start);
            if (end == std::string::npos) end = header.size();
            const std::string item = header.substr(start, end - start);
            start = end + 1;
            const size_t semi = item.find(';');
            // Both sides are in lower case by now, so the comparison ignores case. Without a ';'
            // semi is npos and substr takes the whole item.
            const std::string range = Trim(item.substr(0, semi));
            double weight = 1;
            if (semi != std::string::npos) {
                size_t qa = item.find("q=", semi);
                // atof stops at the first character that is not part of the number, and gives 0
                // when there is none.
                if (qa != std::string::npos) weight = std::atof(item.c_str() + qa + 2);
            }
            if (range == type) {
                q = exact ? std::max(q, weight) : weight;
                exact = true;
            } else if (!exact && (range == "*/*" || range == major + "/*")) {
                q = std::max(q, weight);
            }
        }
        // Strictly greater: on a tie the type offered first stays, and since best starts at 0 a
        // type with q=0 is never chosen.
        if (q > best) {
            best = q;
            choice = i;
        }
    }
    return choice;
}

// Returns 0 when the headers leave one clear reading of the body's length, else the HTTP status to
// answer with and the reason in *why. Headers with neither a length nor a transfer coding pass
// too.
unsigned CheckFraming(const std::vector<std::pair<std::string, std::string>> &headers, std::string *why)
{
    std::optional<std::string> length;
    bool coded = false;
    std::string codings;
    for (const auto &h : headers) {
        const std::string name = Lower(h.first);
        if (name == "content-length") {
            const std::string v = Trim(h.second);
            // At most 19 digits keeps the number below 2^64, so it can be read into 64 bits
            // without overflow. A list such as "10, 10" fails on its comma.
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 19) {
                *why = "the Content-Length is not a number";
                return 400;
            }
            // A repeated length passes only when its text is the same; "10" and "010" count as
            // different.
            if (length && *length != v) {
                *why = "two different Content-Lengths";
                return 400;
            }
            length = v;
        } else if (name == "transfer-encoding") {
            // Kept apart from codings, so that a Transfer-Encoding with an empty value is still
            // seen and refused below.
            coded = true;
            codings += (codings.empty() ? "" : ",") + Lower(h.second);
        }
    }
    if (!coded) return 0;
    // The two headers could put the end of the body in different places, so the pair is refused
    // even when the coding is chunked.
    if (length) {
        *why = "a Content-Length with a Transfer-Encoding";
        return 400;
    }
    // Several headers were joined by commas, so "gzip" and "chunked" become "gzip,chunked" and are
    // refused. The client's text is cut to 64 bytes for the message.
    if (Trim(codings) != "chunked") {
        *why = "the transfer coding " + sdchost::PrintableName(Capped(codings, 64)) +
               " is not supported (only chunked)";
        return 501;
    }
    return 0;
}

// Cuts text to at most max bytes without splitting a UTF-8 character: "aé" is 3 bytes, and with
// max 2 only "a" is left.
std::string Capped(std::string_view text, size_t max)
{
    if (text.size() <= max) return std::string(text);
    size_t at = 0;
    // Ends: every pass takes 1 to 4 bytes, and stops before passing max.
    while (at < text.size()) {
        uint32_t cp;
        size_t n = sdchost::Utf8At(text, at, &cp);
        // A byte that does not decode counts as a character of one byte; with 0 the loop would not
        // move on.
        if (n == 0) n = 1;
        if (at + n > max) break;
        at += n;
    }
    return std::string(text.substr(0, at));
}

// Keeps what follows the last slash or backslash, since a client may send a whole path in either
// style: "C:\docs\a.sdc" becomes "a.sdc". A path ending in a separator gives an empty name.
std::string ClientFileName(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return Capped(slash == std::string::npos ? path : path.substr(slash + 1), kNameMax);
}

// Gets the file name out of a Content-Disposition value, as sent, folders included; "" when there
// is no header or no "filename=". The form "filename*=" is not read, as its asterisk keeps it from
// matching.
std::string DispositionName(const char *header)
{
    if (header == nullptr) return "";
    const std::string h = header;
    const std::string lower = Lower(h);
    size_t at = 0;
    // Ends: every pass moves at past one match of "filename=".
    while ((at = lower.find("filename=", at)) != std::string::npos) {
        // A parameter's own name, not the end of another's (no "xfilename=").
        if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t') break;
        // 9 is the length of "filename=", here and where the value is cut out.
        at += 9;
    }
    if (at == std::string::npos) return "";
    std::string v = h.substr(at + 9);
    // Quoted: up to the next quote, backslashes as they are (browsers send a
    // Windows path so, and escape a quote as %22, not with a backslash).
    if (!v.empty() && v[0] == '"') {
        size_t end = v.find('"', 1);
        // A missing closing quote is tolerated: the rest of the header is then the name. Inside
        // quotes a semicolon belongs to the name.
        return v.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return Trim(v.substr(0, v.find(';')));
}

// Returns the boundary of a multipart/form-data body, or nothing when the type is another or the
// boundary cannot be used.
std::optional<std::string> MultipartBoundary(const char *contentType)
{
    if (contentType == nullptr) return std::nullopt;
    const std::string t = contentType;
    const std::string lower = Lower(t);
    if (Trim(lower.substr(0, lower.find(';'))) != "multipart/form-data") return std::nullopt;
    size_t at = lower.find("boundary=");
    if (at == std::string::npos) return std::nullopt;
    // Cut from the original and not the lowered copy, because a boundary is compared byte by byte
    // with the body and its case matters.
    std::string v = t.substr(at + 9);
    if (!v.empty() && v[0] == '"') {
        size_t end = v.find('"', 1);
        // Stricter than DispositionName: a boundary with a missing quote is refused, as a wrong
        // one would match nowhere in the body.
        if (end == std::string::npos) return std::nullopt;
        v = v.substr(1, end - 1);
    } else {
        v = Trim(v.substr(0, v.find(';')));
    }
    // 70 characters is the most the MIME standard allows for a boundary.
    if (v.empty() || v.size() > 70) return std::nullopt;
    return v;
}

// Takes the next piece of the body, which may be split anywhere, even inside a delimiter. The
// states go from Preamble to After at the first delimiter, then through Head to File or Skip and
// back to After, until "--" leads to Epilogue. Bytes of the first file go to the callback as they
// are decided. False means the body does not parse, with the reason in *why, or that the callback
// refused the bytes, and then *why is left alone.
bool Multipart::Take(const char *data, size_t n, const std::function<bool(const char *, size_t)> &file,
                     std::string *why)
{
    held_.append(data, n);
    // Ends: every pass either returns (more bytes are needed) or takes bytes
    // off held_ as it moves to the next state.
    for (;;) {
        switch (state_) {
        case State::Epilogue: held_.clear(); return true;
        case State::Preamble:
        case State::File:
        case State::Skip: {
            // Bytes that cannot begin a delimiter are decided on; the last
            // delimiter-length-1 are held until the next bytes say.
            const size_t at = held_.find(delimiter_);
            // With a delimiter of 10 bytes and 100 bytes held without a match, 91 are decided and
            // 9 stay, since those could be the start of a delimiter. With fewer than 10 held,
            // nothing is decided yet.
            const size_t upto = at != std::string::npos                ? at
                                : held_.size() >= delimiter_.size() ? held_.size() - delimiter_.size() + 1
                                                                    : 0;
            // The callback never gets an empty piece, so for an empty file it is not called at
            // all.
            if (state_ == State::File && upto > 0 && !file(held_.data(), upto)) return false;
            if (at == std::string::npos) {
                held_.erase(0, upto);
                return true;
            }
            // What follows the delimiter stays in held_, and the loop goes on with it in the same
            // call.
            held_.erase(0, at + delimiter_.size());
            state_ = State::After;
            break;
        }
        case State::After: {
            // "--" closes the body; else optional padding (spaces, tabs), then a line break.
            if (held_.size() < 2) return true;
            if (held_.compare(0, 2, "--") == 0) {
                state_ = State::Epilogue;
                break;
            }
            const size_t end = held_.find_first_not_of(" \t");
            // Two bytes are needed after the padding, as a piece may end between the carriage
            // return and the line feed. kHeadMax keeps endless padding from piling up in memory.
            if (end == std::string::npos || held_.size() - end < 2) {
                if (held_.size() > kHeadMax) {
                    *why = "the multipart body does not parse (padding after a delimiter)";
                    return false;
                }
                return true;
            }
            if (held_.compare(end, 2, "\r\n") != 0) {
                *why = "the multipart body does not parse (a delimiter without a line break)";
                return false;
            }
            held_.erase(0, end + 2);
            state_ = State::Head;
            break;
        }
        case State::Head: {
            // The header lines end with an empty line; none at all is the empty line alone.
            const size_t end = held_.compare(0, 2, "\r\n") == 0 ? 0 : held_.find("\r\n\r\n");
            // The end of the headers has not arrived yet, so they are held whole; the limit below
            // bounds what one part can make this keep.
            if (end == std::string::npos) {
                if (held_.size() > kHeadMax) {
                    *why = "the multipart body does not parse (a part's headers are too long)";
                    return false;
                }
                return true;
            }
            const std::string head = held_.substr(0, end);
            // end is 0 only for a part without headers, whose empty line is 2 bytes. Otherwise the
            // last header's line break and the empty line go together, 4 bytes.
            held_.erase(0, end == 0 ? 2 : end + 4);
            std::string name;
            bool hasFile = false;
            size_t start = 0;
            // Ends: every pass moves start past a line break or to the end.
            while (start < head.size()) {
                size_t eol = head.find("\r\n", start);
                // The last line has no line break of its own, since head was cut before it.
                if (eol == std::string::npos) eol = head.size();
                const std::string line = head.substr(start, eol - start);
                start = eol + 2;
                const size_t colon = line.find(':');
                if (colon == std::string::npos || Lower(Trim(line.substr(0, colon))) != "content-disposition")
                    continue;
                const std::string value = line.substr(colon + 1);
                // Looks for the bare word, so a part with "filename*=" or an empty name counts as
                // a file as well, though its name comes out empty.
                hasFile = Lower(value).find("filename") != std::string::npos;
                name = DispositionName(value.c_str());
            }
            if (hasFile) files_++;
            // Only the first file is passed on. Later ones are skipped but counted, so that Finish
            // can refuse the request.
            if (hasFile && files_ == 1) {
                fileName_ = ClientFileName(name);
                state_ = State::File;
            } else {
                state_ = State::Skip;
            }
            break;
        }
        }
    }
}

// To be called once the whole body has gone through Take. Several files show only here, after the
// first one's bytes have already reached the callback, so that file must not be used before this
// returns true.
bool Multipart::Finish(std::string *why) const
{
    if (state_ != State::Epilogue) {
        *why = "the multipart body does not parse (it ends before its closing delimiter)";
        return false;
    }
    if (files_ == 0) {
        *why = "the multipart body holds no file";
        return false;
    }
    if (files_ > 1) {
        *why = "one document per request: the multipart body holds several files";
        return false;
    }
    return true;
}

}  // namespace sdcserve
