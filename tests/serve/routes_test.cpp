// sdcserve's request decoding and its table of routes, without a server:
// the rows against the writers' table, the lookup of a path and method, the
// choice by Accept, the framing refused, the multipart reader fed in every
// split, a client's file name, and the job's parameters there and back.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "jobs.h"
#include "routes.h"
#include "writer.h"

namespace {

using sdcserve::Accepts;
using sdcserve::Answer;
using sdcserve::Kind;
using sdcserve::RouteRow;

// Holds the fields of each route row against one another, so a new row that contradicts itself
// fails here, with its method and path in the message.
TEST(ServeRoutes, RowsAreWhole)
{
    // The key is path, method and media type. A null media type is filed as "", so two rows
    // without one on the same path and method collide as well.
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    for (const RouteRow &r : sdcserve::Routes()) {
        const std::string where = std::string(r.method) + " " + r.path;
        EXPECT_EQ(r.path[0], '/') << where;
        // HEAD is not among the methods a row may carry: the lookup answers it from the GET row,
        // as the /health cases below show.
        EXPECT_TRUE(std::string(r.method) == "GET" || std::string(r.method) == "PUT" ||
                    std::string(r.method) == "POST")
            << where;
        // A row's writer is the table's, unless the row says it may be missing.
        if (r.writer != nullptr && !r.optional) { EXPECT_NE(sdchost::FindWriter(r.writer), nullptr) << where; }
        // A row may leave out its media type only if it names a writer, and the other way round.
        EXPECT_TRUE(r.mediaType != nullptr || r.writer != nullptr) << where;
        if (r.answer == Answer::Document) { EXPECT_NE(r.accepts, Accepts::Nothing) << where; }
        else EXPECT_EQ(r.accepts, Accepts::Nothing) << where;
        // The content kinds need a writer; the metadata kinds have none.
        if (r.kind == Kind::Content || r.kind == Kind::TikaJson) { EXPECT_NE(r.writer, nullptr) << where; }
        if (r.kind == Kind::MetaCsv || r.kind == Kind::MetaJson || r.kind == Kind::MetaText) {
            EXPECT_EQ(r.writer, nullptr) << where;
        }
        // One row per path, method and media type: a second could never be chosen.
        EXPECT_TRUE(seen.insert({r.path, r.method, r.mediaType ? r.mediaType : ""}).second) << where;
        // Tika's calls are Tika's (422 for a type they do not read); the service's own are not.
        const std::string p = r.path;
        // rfind with position 0 can match only at the start, so each test asks for a prefix.
        // "/rmeta" needs a test of its own because "/meta" stands at its second character, not its
        // first.
        const bool tikaPath = p.rfind("/tika", 0) == 0 || p.rfind("/meta", 0) == 0 || p.rfind("/rmeta", 0) == 0 ||
                              p.rfind("/detect", 0) == 0;
        // The flag must be true exactly when both halves hold. A row under one of these paths that
        // answers with something other than a document must have it false.
        EXPECT_EQ(r.tika, tikaPath && r.answer == Answer::Document) << where;
    }
}

// FindRoutes gives back the matching rows and fills in the allowed methods and the key taken from
// the path. The allowed methods are checked even where no row matches, because they tell the two
// failures apart: PUT /health finds the path and lists "GET, HEAD", while GET /nowhere leaves the
// list empty.
TEST(ServeRoutes, Lookup)
{
    struct Case {
        const char *path, *method;
        size_t rows;              // 0: none (404 or 405)
        // Null leaves the type uncompared, as for /convert and the cases that find no row.
        const char *first;        // the first row's media type
        const char *allow, *key;
    };
    // A key is exactly one path segment that is not empty, so /meta/ and /meta/a/b match nothing.
    // /meta/form fits two patterns: POST takes the form's two rows, PUT the three keyed rows with
    // "form" as the key, and the allowed methods join both. Paths are compared with regard to
    // case, so /Health is unknown.
    const Case cases[] = {
        {"/health", "GET", 1, "application/json", "GET, HEAD", ""},
        {"/health", "HEAD", 1, "application/json", "GET, HEAD", ""},
        {"/health", "PUT", 0, nullptr, "GET, HEAD", ""},
        {"/tika", "GET", 1, "text/plain", "GET, HEAD, PUT", ""},
        {"/tika", "PUT", 0, "text/plain", "GET, HEAD, PUT", ""},  // rows: as many as the writers give
        {"/tika", "POST", 0, nullptr, "GET, HEAD, PUT", ""},
        {"/meta", "PUT", 2, "text/csv", "PUT", ""},
        {"/meta/dc:creator", "PUT", 3, "text/csv", "PUT", "dc:creator"},
        {"/meta/form", "POST", 2, "text/csv", "PUT, POST", ""},
        {"/meta/form", "PUT", 3, "text/csv", "PUT, POST", "form"},
        {"/meta/a/b", "PUT", 0, nullptr, "", ""},
        {"/meta/", "PUT", 0, nullptr, "", ""},
        {"/rmeta/ignore", "PUT", 1, "application/json", "PUT", ""},
        {"/tika/form", "POST", 4, "text/plain", "POST", ""},
        {"/convert", "POST", 1, nullptr, "POST", ""},
        {"/nowhere", "GET", 0, nullptr, "", ""},
        {"/Health", "GET", 0, nullptr, "", ""},
    };
    for (const Case &c : cases) {
        // Declared inside the loop so that an expected "" cannot be met or spoiled by what the
        // case before left behind.
        std::string allow, key;
        auto rows = sdcserve::FindRoutes(c.path, c.method, &allow, &key);
        const std::string where = std::string(c.method) + " " + c.path;
        EXPECT_EQ(allow, c.allow) << where;
        EXPECT_EQ(key, c.key) << where;
        if (std::string(c.path) == "/tika" && std::string(c.method) == "PUT") {
            // The 0 in the table is not used for this case. Only a lower bound is checked, since
            // the number of rows changes with the writers built in.
            EXPECT_GE(rows.size(), 5u) << where;
        } else {
            EXPECT_EQ(rows.size(), c.rows) << where;
        }
        // An EXPECT that fails lets the test go on, so the check for empty is what keeps rows[0]
        // from being read when the lookup found nothing.
        if (!rows.empty() && c.first != nullptr) { EXPECT_STREQ(rows[0]->mediaType, c.first) << where; }
    }
    // A row whose writer is missing is not there: /tika/md only with the Markdown writer.
    std::string allow, key;
    EXPECT_EQ(sdcserve::FindRoutes("/tika/md", "PUT", &allow, &key).empty(), sdchost::FindWriter("md") == nullptr);
}

// Negotiate returns an index into the offered types, or no value when the header rules all of them
// out. The order of the offer matters, since it settles ties.
TEST(ServeRoutes, Negotiate)
{
    const std::vector<const char *> tika = {"text/plain", "text/html", "application/json"};
    struct Case {
        const char *accept;
        int pick;  // -1: none (406)
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"*/*", 0},
        {"text/html", 1},
        {"TEXT/HTML", 1},
        {"application/json, text/html;q=0.9", 2},
        {"text/*;q=0.5, application/json;q=0.4", 0},
        {"text/*, text/plain;q=0", 1},      // the type itself wins over its wildcard
        {"application/rdf+xml", -1},
        {"image/*", -1},
        {"text/plain;q=0, text/html;q=0", -1},
        {"application/xml, */*;q=0.1", 0},  // a browser's: the first on a tie
    };
    for (const Case &c : cases) {
        auto pick = sdcserve::Negotiate(c.accept, tika);
        EXPECT_EQ(pick ? int(*pick) : -1, c.pick) << (c.accept ? c.accept : "(none)");
    }
    // With nothing on offer even a full wildcard has nothing to pick.
    EXPECT_FALSE(sdcserve::Negotiate("*/*", {}).has_value());
    // Parameters of the offered type do not hinder the match. The 9 is no index of a list of one,
    // so a missing result fails the comparison.
    EXPECT_EQ(sdcserve::Negotiate("text/plain", {"text/plain; version=0.0.4"}).value_or(9), 0u);
}

// CheckFraming returns 0 for headers it accepts and otherwise the HTTP status to refuse with,
// putting the reason in why.
TEST(ServeRequest, Framing)
{
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Headers headers;
        unsigned http;
    };
    // A repeated length passes only if the values agree once the space is trimmed. A length beside
    // a transfer coding is refused with 400 in either order, because the two could put the end of
    // the body in different places. Of the transfer codings only a single "chunked", in any case,
    // is accepted; the others get 501.
    const Case cases[] = {
        {{}, 0},
        {{{"Content-Length", "12"}}, 0},
        {{{"Content-Length", "12"}, {"content-length", " 12"}}, 0},
        {{{"Content-Length", "12"}, {"Content-Length", "13"}}, 400},
        {{{"Content-Length", "1x"}}, 400},
        {{{"Content-Length", "-1"}}, 400},
        {{{"Transfer-Encoding", "chunked"}}, 0},
        {{{"Transfer-Encoding", "Chunked"}}, 0},
        {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, 400},
        {{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 400},
        {{{"Transfer-Encoding", "gzip"}}, 501},
        {{{"Transfer-Encoding", "gzip, chunked"}}, 501},
        {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 501},
        {{{"Transfer-Encoding", "identity"}}, 501},
    };
    for (const Case &c : cases) {
        std::string why;
        std::string shown;
        for (const auto &h : c.headers) shown += h.first + ": " + h.second + "; ";
        EXPECT_EQ(sdcserve::CheckFraming(c.headers, &why), c.http) << shown;
        if (c.http != 0) { EXPECT_FALSE(why.empty()) << shown; }
    }
}

TEST(ServeRequest, Names)
{
    // Both kinds of slash separate folders, whatever system the service runs on, and only the last
    // part is kept.
    EXPECT_EQ(sdcserve::ClientFileName("C:\\docs\\a.sdc"), "a.sdc");
    EXPECT_EQ(sdcserve::ClientFileName("../../etc/passwd"), "passwd");
    EXPECT_EQ(sdcserve::ClientFileName(std::string(40000, 'n')).size(), sdcserve::kNameMax);
    // Cut at a character's boundary: no half of a two-byte character stays.
    std::string e;
    for (int i = 0; i < 400; i++) e += "\xC3\xA9";
    // The 400 characters are 800 bytes. The limit falls between two characters here, so 512 bytes
    // stay, which is 256 whole characters.
    EXPECT_EQ(sdcserve::ClientFileName(e).size(), 512u);
    // The leading "a" shifts the pairs by one: 1 + 255 * 2 = 511, and the next character would
    // need bytes 512 and 513, so it is dropped whole.
    EXPECT_EQ(sdcserve::Capped("a" + e, 512).size(), 511u);
    // 0xFF occurs in no UTF-8 character, so there is no boundary to go back to and the cut stays
    // at the limit.
    EXPECT_EQ(sdcserve::Capped("\xFF\xFF\xFF", 2), "\xFF\xFF");
    struct Case {
        const char *header, *name;
    };
    // DispositionName only extracts the name: backslashes in quotes are kept as they are, and the
    // folders stay for ClientFileName to remove. The text filename= inside another parameter's
    // quoted value must not be taken for the parameter, and a quote left open runs to the end of
    // the header.
    const Case cases[] = {
        {"attachment; filename=a.sdc", "a.sdc"},
        {"attachment; filename=\"my file.sdc\"", "my file.sdc"},
        {"attachment; filename=\"C:\\docs\\a.sdc\"", "C:\\docs\\a.sdc"},
        {"form-data; name=\"f\"; filename=\"b.sdc\"", "b.sdc"},
        {"form-data; name=\"xfilename=\"; filename=c.sdc", "c.sdc"},
        {"attachment; filename=d.sdc; size=3", "d.sdc"},
        {"attachment", ""},
        {"attachment; filename=\"cut", "cut"},
    };
    for (const Case &c : cases) EXPECT_EQ(sdcserve::DispositionName(c.header), c.name) << c.header;
    EXPECT_EQ(sdcserve::DispositionName(nullptr), "");
}

TEST(ServeRequest, MultipartBoundary)
{
    struct Case {
        const char *type, *boundary;  // nullptr: none
    };
    // 70 characters is the longest boundary that is accepted, so these two stand on either side of
    // the limit.
    const std::string seventy(70, 'b'), seventyOne(71, 'b');
    // Kept in named strings because the table stores only their c_str() pointers, which must stay
    // valid until the loop is done.
    const std::string long70 = "multipart/form-data; boundary=" + seventy;
    const std::string long71 = "multipart/form-data; boundary=" + seventyOne;
    const Case cases[] = {
        {"multipart/form-data; boundary=z", "z"},
        {"multipart/form-data; boundary=\"z\"", "z"},
        {"Multipart/Form-Data; boundary=----WebKitFormBoundaryX; charset=x", "----WebKitFormBoundaryX"},
        {long70.c_str(), seventy.c_str()},
        {long71.c_str(), nullptr},
        {"multipart/form-data; boundary=", nullptr},
        {"multipart/form-data", nullptr},
        {"multipart/mixed; boundary=z", nullptr},
        {"application/octet-stream", nullptr},
    };
    for (const Case &c : cases) {
        auto b = sdcserve::MultipartBoundary(c.type);
        EXPECT_EQ(b.has_value(), c.boundary != nullptr) << c.type;
        if (b && c.boundary) { EXPECT_EQ(*b, c.boundary) << c.type; }
    }
}

TEST(ServeRequest, MultipartInEverySplit)
{
    // Near-delimiters inside the file (a boundary's client never lets the whole one in).
    const std::string bytes = "PK\r\n-\r\n--\r\nz--z\r\n-";
    // For the boundary "zz" these tails agree with the delimiter up to its last character. The
    // reader has to give back the bytes it held and start matching again, the second time directly
    // before the real delimiter.
    const std::string nearZz = bytes + "\r\n--z-\r\n--z";
    struct Case {
        const char *what;
        std::string boundary, body;
        bool ok;
        // For a refused body, bytes is what must have reached the callback before the refusal, as
        // the "1" of the first of two files. If it is empty there, neither the content nor the
        // name is compared.
        std::string name, bytes;
    };
    const Case cases[] = {
        {"one file", "z", "--z\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.sdc\"\r\n\r\n" + bytes +
                              "\r\n--z--\r\n",
         true, "a.sdc", bytes},
        {"a field before, a preamble, padding", "zz",
         "preamble\r\n--zz  \r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nvalue\r\n--zz\r\n"
         "Content-Disposition: form-data; name=\"f\"; filename=\"C:\\d\\b.sdc\"\r\nContent-Type: x\r\n\r\n" +
             nearZz + "\r\n--zz--",
         true, "b.sdc", nearZz},
        {"an empty file", "z", "--z\r\nContent-Disposition: form-data; name=\"f\"; filename=\"e\"\r\n\r\n\r\n--z--\r\n",
         true, "e", ""},
        {"no file", "z", "--z\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n--z--\r\n", false, "", ""},
        {"two files", "z",
         "--z\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n1\r\n--z\r\n"
         "Content-Disposition: form-data; name=\"g\"; filename=\"b\"\r\n\r\n2\r\n--z--\r\n",
         false, "a", "1"},
        {"cut short", "z", "--z\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n" + bytes, false,
         "a", ""},
        {"no delimiter at all", "z", "just bytes", false, "", ""},
        {"garbage after a delimiter", "z", "--z\r\nContent-Disposition: form-data; filename=a\r\n\r\n1\r\n--zXY\r\n",
         false, "a", "1"},
    };
    for (const Case &c : cases) {
        // Every split of the body into two pieces, and one byte at a time.
        for (size_t split = 0; split <= c.body.size() + 1; split++) {
            // A reader carries its state from one Take to the next, so each split needs a fresh
            // one.
            sdcserve::Multipart m(c.boundary);
            std::string got, why;
            auto file = [&](const char *p, size_t n) {
                got.append(p, n);
                return true;
            };
            bool ok = true;
            // Splits 0 to the body's size cut it in two, the first and last with an empty piece.
            // The one value beyond that feeds single bytes: the 10 bytes of "just bytes" give 11
            // cuts and one bytewise run.
            if (split <= c.body.size()) {
                ok = m.Take(c.body.data(), split, file, &why) &&
                     m.Take(c.body.data() + split, c.body.size() - split, file, &why);
            } else {
                for (size_t i = 0; ok && i < c.body.size(); i++) ok = m.Take(&c.body[i], 1, file, &why);
            }
            // Finish is asked only if each Take succeeded, so why keeps the reason of the first
            // failure. It is also what notices a body that merely stops early.
            ok = ok && m.Finish(&why);
            EXPECT_EQ(ok, c.ok) << c.what << " split " << split << ": " << why;
            if (!c.ok) { EXPECT_FALSE(why.empty()) << c.what; }
            if (c.ok || !c.bytes.empty()) {
                // Only the beginning is compared here, since a refused body may have delivered
                // more than the expected bytes; an accepted one must match exactly, which is
                // checked below.
                EXPECT_EQ(got.substr(0, c.bytes.size()), c.bytes) << c.what << " split " << split;
                EXPECT_EQ(m.FileName(), c.name) << c.what;
            }
            if (c.ok) { EXPECT_EQ(got, c.bytes) << c.what << " split " << split; }
        }
    }
}

TEST(ServeRequest, JobParametersThereAndBack)
{
    // The values contain '=' and ':' on purpose, the same characters that frame an entry as
    // key=length:value. "Sheet=1:2" must be read by its length of 9, not by searching for the next
    // mark.
    sdcserve::Request full;
    full.kind = Kind::MetaText;
    full.format = "";
    full.sheet = "Sheet=1:2";
    full.maxOutputMb = 7;
    full.name = "a=b:c.sdc";
    full.key = "dc:creator";
    sdcserve::Request plain;
    for (const sdcserve::Request &r : {full, plain}) {
        sdcserve::Request back;
        // ASSERT rather than EXPECT: after a failed decoding the field comparisons below would
        // mean nothing.
        ASSERT_TRUE(sdcserve::DecodeRequest(sdcserve::EncodeRequest(r), &back));
        EXPECT_EQ(back.kind, r.kind);
        EXPECT_EQ(back.format, r.format);
        EXPECT_EQ(back.sheet, r.sheet);
        EXPECT_EQ(back.maxOutputMb, r.maxOutputMb);
        EXPECT_EQ(back.name, r.name);
        EXPECT_EQ(back.key, r.key);
    }
    // The kinds are written out by hand, so one added to the enum is tested here only after it is
    // added to this list.
    for (Kind k : {Kind::Convert, Kind::Content, Kind::TikaJson, Kind::Rmeta, Kind::MetaJson, Kind::MetaCsv,
                   Kind::MetaText, Kind::Detect}) {
        sdcserve::Request r, back;
        r.kind = k;
        ASSERT_TRUE(sdcserve::DecodeRequest(sdcserve::EncodeRequest(r), &back));
        EXPECT_EQ(back.kind, k);
    }
    // "convert" has 7 letters, so a length of 8 reaches past the end. In "kind=6:nokind" the
    // length is right and the name itself is refused.
    const char *bad[] = {
        "kind=8:convert",        // the length past the value
        "kind=6:nokind",         // no such kind
        "kind=x:convert",        // not a length
        "kind=9999999999:a",     // a length too long
        "kind",                  // no '='
        "kind=7",                // no ':'
        "other=1:a",             // no such key
        "max-output=2:1x",       // not a number
        "max-output=0:",         // empty
    };
    for (const char *p : bad) {
        sdcserve::Request r;
        EXPECT_FALSE(sdcserve::DecodeRequest(p, &r)) << p;
    }
    sdcserve::Request r;
    // Text without any entry is valid, unlike an entry that is malformed.
    EXPECT_TRUE(sdcserve::DecodeRequest("", &r));
}

}  // namespace
