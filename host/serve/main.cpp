// sdcserve: StarOffice Calc documents converted over HTTP - the native API,
// Tika's calls, and a page to look at a document in the browser. The command
// line: options, then the server (server.h).
#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http_status.h"
#include "outcomes.h"

#include "gsf_stream.h"
#include "sdchost.h"
#include "server.h"

namespace {

// Turns the command line into a sdcserve::Settings and hands it to the server. main walks the
// options with getopt_long and passes numbers through Count or Seconds; the first bad value ends
// the program through Usage, before anything is loaded. Once the line is accepted the order
// matters: the stop signals are blocked, the filter is loaded, libgsf is set up, and then Serve
// runs, its result being the exit code. The help is this constant plus a list of statuses that
// UsageText builds from the outcome table, so the words "By status:" at a line's end must stay, or
// the list is left out.
const char kUsage[] =
    "Converts StarOffice Calc documents (.sdc) over HTTP: the native API, the\n"
    "calls of Apache Tika's server, and a page to look at a document.\n"
    "\n"
    "  sdcserve [options]\n"
    "\n"
    "Endpoints:\n"
    "  POST /convert?format=F   the document as the body, or as a multipart file\n"
    "                           field; F is a format of sdcdump --format (csv,\n"
    "                           json (the default), ods, xlsx, text, html, ...);\n"
    "                           csv of several sheets is a zip, one sheet with\n"
    "                           &sheet=N|NAME; &name=FILE names the document\n"
    "  PUT /tika                the sheets' text (Accept: text/html or\n"
    "                           application/xhtml+xml the page, application/json\n"
    "                           metadata and X-TIKA:content); /tika/text,\n"
    "                           /tika/html, /tika/xml, /tika/json; POST /tika/form\n"
    "                           (multipart)\n"
    "  PUT /meta                the metadata as CSV (Accept: application/json:\n"
    "                           JSON); /meta/KEY one field (also text/plain)\n"
    "  PUT /rmeta               [metadata with X-TIKA:content]; /rmeta/text,\n"
    "                           /rmeta/html, /rmeta/xml, /rmeta/ignore\n"
    "  PUT /detect/stream       application/vnd.stardivision.calc, or\n"
    "                           application/octet-stream\n"
    "  GET /                    the page; GET /tika a greeting\n"
    "  GET /health, /metrics, /version\n"
    "  Errors: {\"status\": WORD, \"message\": TEXT}; an Accept naming none of\n"
    "  a call's types 406; on Tika's calls not-sdc is 422; a damaged document's\n"
    "  body holds what could be read. By status:\n"
    "Options:\n"
    "  --listen HOST:PORT       the address to listen on (default 127.0.0.1:9980;\n"
    "                           port 0: any free port, named on stderr)\n"
    "  --workers N              worker processes converting at once (default: the\n"
    "                           processors)\n"
    "  --timeout SECONDS        a document taking longer gets 504 (default 120;\n"
    "                           0: no limit)\n"
    "  --memory-limit MB        each worker's address space above its size at its\n"
    "                           start (default 4096; 0: none)\n"
    "  --max-body MB            larger bodies get 413 (default 256)\n"
    "  --max-output MB          the most one document may write (default: 64 times\n"
    "                           its size, at least 1024 MB; 0: no bound)\n"
    "  --queue N                documents waiting for a worker before 503 (default:\n"
    "                           16 per worker)\n"
    "  --connections N          connections at once (default 256)\n"
    "  --per-address N          connections at once from one address (default 64)\n"
    "  --idle-timeout SECONDS   a connection sending nothing for this long is\n"
    "                           closed (default 30)\n"
    "  --header-timeout SECONDS a request's headers taking longer in all end the\n"
    "                           connection (default 20; 0: no bound)\n"
    "  --body-timeout SECONDS   a body taking longer in all ends the connection\n"
    "                           (default 300; 0: no bound)\n"
    "  --spool-memory KB        bodies up to this size stay in memory, larger ones\n"
    "                           go to an unlinked file (default 1024)\n"
    "  --spool-max MB           the bodies and outputs of all requests at once, in\n"
    "                           memory and on disk; past it 503 (default 2048)\n"
    "  --spool DIR              the spool folder's place (default: $TMPDIR, else\n"
    "                           /tmp)\n"
    "  --web DIR                also serve the page's converter from DIR (make web's\n"
    "                           build/web): the page then converts in the browser\n"
    "                           by default, on the server when asked\n"
    "  --threads N              the HTTP library's polling threads (default 4)\n"
    "  --quiet                  no request log on stderr\n"
    "  --version, --help\n"
    "\n"
    "Each request is logged as one line on stderr: method, path, HTTP status,\n"
    "bytes in and out, milliseconds, the document's status. SIGTERM or SIGINT:\n"
    "new requests get 503, those in flight finish, then exit 0.\n";

// The usage text: kUsage with the statuses' HTTP statuses (the table of
// outcomes) after its "By status:" line.
std::string UsageText()
{
    // Works in two passes: the first joins the words and their HTTP statuses into one long list,
    // the second breaks that list into lines to insert after the mark.
    std::string text = kUsage;
    const std::string mark = "By status:\n";
    std::string list;
    for (const sdchost::OutcomeRow &row : sdchost::kOutcomes) {
        // Ok is left out because the list stands under the help's paragraph on errors; rows of the
        // Run scope are left out too.
        if (row.scope == sdchost::Scope::Run || row.status == sdchost::Status::Ok) continue;
        const std::string item = std::string(row.word) + " " + std::to_string(sdcserve::HttpStatus(row.status));
        // Rows that share both word and HTTP status are listed once. The same word with a
        // different status would still get an item of its own.
        if (list.find(item) != std::string::npos) continue;
        list += (list.empty() ? "  " : ", ") + item;
    }
    // The service's own word does not come from the loop over the host's table, so it is added by
    // hand. The line break at the end stays attached to the last word while wrapping.
    list += std::string(", ") + sdcserve::kQueueFull + " " + std::to_string(sdcserve::kBusyHttp) +
            " with Retry-After.\n";
    // Wrapped at 78 columns, indented by two.
    std::string wrapped, line;
    size_t at = 0;
    // Ends: every pass takes one word of list.
    while (at < list.size()) {
        // at stands on the space before a word, so the search starts one past it. Each word
        // therefore carries its leading space with it, and every pass moves on by at least one
        // character.
        size_t end = list.find(' ', at + 1);
        if (end == std::string::npos) end = list.size();
        std::string word = list.substr(at, end - at);
        at = end;
        // A full line is closed and the next starts with one space; the word's own leading space
        // makes the indent two. With 75 characters on the line, " 415," would make 80, so it goes
        // down to the next line.
        if (line.size() + word.size() > 78) {
            wrapped += line + "\n";
            line = " ";
        }
        line += word;
    }
    wrapped += line;
    size_t place = text.find(mark);
    // The last word already brings a line break; the one added here leaves an empty line before
    // "Options:".
    if (place != std::string::npos) text.insert(place + mark.size(), wrapped + "\n");
    return text;
}

// Reads a whole decimal number from 0 to max. False for empty text, a sign, leading blanks,
// trailing characters or a number too large, and *out is then left as it was.
bool Count(const char *text, uint64_t max, uint64_t *out)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // The first character is checked by hand because strtoull itself skips blanks and takes a
    // minus sign, turning "-1" into the largest value instead of failing. errno catches numbers
    // past 64 bits, *end catches endings such as "10s".
    if (*text < '0' || *text > '9' || *end != 0 || errno != 0 || v > max) return false;
    *out = v;
    return true;
}

// Reads a time in seconds, fractions allowed ("0.5"). Zero passes, since the options that use this
// take it as "no limit".
bool Seconds(const char *text, double *out)
{
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    // Written as !(v >= 0) and not v < 0 so that "nan", which strtod accepts, is refused as well:
    // every comparison with it is false. "inf" fails the upper bound of 1e7 seconds, about 115
    // days.
    if (*text == 0 || *end != 0 || errno != 0 || !(v >= 0) || v > 1e7) return false;
    *out = v;
    return true;
}

// Prints the one line on stderr and returns the exit status for a bad command line, so that main
// can end with "return Usage(...)".
int Usage(const std::string &why)
{
    std::fprintf(stderr, "sdcserve: %s (see sdcserve --help)\n", why.c_str());
    return sdchost::ExitStatus(sdchost::Status::Usage);
}

}  // namespace

int main(int argc, char **argv)
{
    // The values start at 256, above every character, so none of them can be mistaken for the '?'
    // that getopt_long returns for an error.
    enum { kListen = 256, kWorkers, kTimeout, kMemory, kMaxBody, kMaxOutput, kQueue, kConnections,
           kPerAddress, kIdle, kHeaderTimeout, kBodyTimeout, kSpoolMemory, kSpoolMax, kSpool, kWeb, kThreads, kQuiet, kVersion, kHelp };
    static const struct option kOptions[] = {
        {"listen", required_argument, nullptr, kListen},
        {"workers", required_argument, nullptr, kWorkers},
        {"timeout", required_argument, nullptr, kTimeout},
        {"memory-limit", required_argument, nullptr, kMemory},
        {"max-body", required_argument, nullptr, kMaxBody},
        {"max-output", required_argument, nullptr, kMaxOutput},
        {"queue", required_argument, nullptr, kQueue},
        {"connections", required_argument, nullptr, kConnections},
        {"per-address", required_argument, nullptr, kPerAddress},
        {"idle-timeout", required_argument, nullptr, kIdle},
        {"header-timeout", required_argument, nullptr, kHeaderTimeout},
        {"body-timeout", required_argument, nullptr, kBodyTimeout},
        {"spool-memory", required_argument, nullptr, kSpoolMemory},
        {"spool-max", required_argument, nullptr, kSpoolMax},
        {"spool", required_argument, nullptr, kSpool},
        {"web", required_argument, nullptr, kWeb},
        {"threads", required_argument, nullptr, kThreads},
        {"quiet", no_argument, nullptr, kQuiet},
        {"version", no_argument, nullptr, kVersion},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    sdcserve::Settings s;
    // Scratch for numbers that end up in a narrower field: Count checks the range here first, so
    // the casts below cannot cut anything off.
    uint64_t n = 0;
    int opt;
    // Silences getopt's own messages; the default case reports the error through Usage instead.
    opterr = 0;
    // Ends: getopt_long walks argv once.
    while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        const char *v = optarg;
        switch (opt) {
        case kListen: {
            std::string a = v;
            // The last colon splits host and port, so an IPv6 address keeps its own: "[::1]:9980"
            // gives the host "[::1]" and port 9980. An empty host is refused, and port 0 passes.
            size_t colon = a.rfind(':');
            if (colon == std::string::npos || colon == 0 || !Count(v + colon + 1, 65535, &n))
                return Usage("bad --listen " + a + " (HOST:PORT)");
            s.host = a.substr(0, colon);
            s.port = uint16_t(n);
            break;
        }
        case kWorkers:
            // Zero is refused apart from the range, since Count itself accepts it; the same goes
            // for the other counts that need at least 1.
            if (!Count(v, 1024, &n) || n == 0) return Usage(std::string("bad --workers ") + v + " (1 to 1024)");
            s.workers = unsigned(n);
            break;
        case kTimeout:
            if (!Seconds(v, &s.timeout)) return Usage(std::string("bad --timeout ") + v);
            break;
        case kMemory:
            // The bound of 2^30 MB is 2^50 bytes, so the amount still fits in 64 bits when counted
            // in bytes.
            if (!Count(v, uint64_t(1) << 30, &s.memoryLimitMb)) return Usage(std::string("bad --memory-limit ") + v);
            break;
        case kMaxBody:
            // Count may already have stored a 0 by the time it is refused; that does no harm,
            // because main returns without using the settings.
            if (!Count(v, uint64_t(1) << 20, &s.maxBodyMb) || s.maxBodyMb == 0)
                return Usage(std::string("bad --max-body ") + v + " (MB, at least 1)");
            break;
        case kMaxOutput:
            // 0 is a value of its own here (no bound) and differs from leaving the option out,
            // which keeps the default that grows with the document.
            if (!Count(v, uint64_t(1) << 30, &n)) return Usage(std::string("bad --max-output ") + v);
            s.maxOutputMb = n;
            break;
        case kQueue:
            if (!Count(v, 1u << 20, &n) || n == 0) return Usage(std::string("bad --queue ") + v);
            s.queue = unsigned(n);
            break;
        case kConnections:
            if (!Count(v, 65536, &n) || n == 0) return Usage(std::string("bad --connections ") + v);
            s.connections = unsigned(n);
            break;
        case kPerAddress:
            if (!Count(v, 65536, &n) || n == 0) return Usage(std::string("bad --per-address ") + v);
            s.perAddress = unsigned(n);
            break;
        case kIdle:
            // Whole seconds up to a day, and never 0: unlike the timeouts read by Seconds, this
            // one cannot be turned off.
            if (!Count(v, 86400, &n) || n == 0) return Usage(std::string("bad --idle-timeout ") + v);
            s.idleTimeout = unsigned(n);
            break;
        case kHeaderTimeout:
            if (!Seconds(v, &s.headerTimeout)) return Usage(std::string("bad --header-timeout ") + v);
            break;
        case kBodyTimeout:
            if (!Seconds(v, &s.bodyTimeout)) return Usage(std::string("bad --body-timeout ") + v);
            break;
        case kSpoolMemory:
            if (!Count(v, uint64_t(1) << 22, &s.spoolMemoryKb)) return Usage(std::string("bad --spool-memory ") + v);
            break;
        case kSpoolMax:
            if (!Count(v, uint64_t(1) << 30, &s.spoolMaxMb) || s.spoolMaxMb == 0)
                return Usage(std::string("bad --spool-max ") + v + " (MB, at least 1)");
            break;
        case kSpool: s.spool = v; break;
        case kWeb: s.web = v; break;
        case kThreads:
            if (!Count(v, 256, &n) || n == 0) return Usage(std::string("bad --threads ") + v);
            s.threads = unsigned(n);
            break;
        case kQuiet: s.quiet = true; break;
        // --version and --help end the program at once, so later options are not looked at, but a
        // bad option before them is still reported. Neither needs the filter.
        case kVersion: std::printf("sdcserve %s\n", sdchost::Version()); return sdchost::ExitStatus(sdchost::Status::Ok);
        case kHelp: std::fputs(UsageText().c_str(), stdout); return sdchost::ExitStatus(sdchost::Status::Ok);
        default:
            // An unknown long option leaves optopt at 0, and the argument just passed, argv[optind
            // - 1], names it. For a known option used wrongly, such as --workers without its
            // number, optopt is set and the message stays general.
            return Usage(optopt != 0 || optind < 1 ? "bad option" : std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // getopt_long moves arguments that are not options to the end of argv, so one anywhere on the
    // line is found here.
    if (optind < argc) return Usage(std::string("no arguments are taken: ") + argv[optind]);

    // Blocked before any thread starts, so that only the main thread's
    // sigwait takes them (the workers unblock them).
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    sdchost::Filter filter;
    std::string why;
    // Loaded before Serve is called, so a missing filter shows as an exit status of its own and
    // the server never starts.
    if (!filter.Load(&why)) {
        std::fprintf(stderr, "sdcserve: %s\n", why.c_str());
        return sdchost::ExitStatus(sdchost::Status::NoFilter);
    }
    // libgsf's types once, so that every worker forked later inherits them.
    GsfSetup();
    return sdcserve::Serve(filter, s);
}
