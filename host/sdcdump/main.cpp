// sdcdump: the command line over the host library. Options, the table of
// formats and the exit statuses; the reading and writing are the library's.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <iterator>
#include <string>
#include <vector>

#include "batch_mode.h"
#include "driver.h"
#include "sdchost.h"
#include "utf8.h"
#include "writer.h"

namespace {

// Exit statuses, as --help lists them.
enum Exit {
    kExitOk = 0,
    kExitSomeFailed = 1,   // several files, and at least one of them failed
    kExitUsage = 2,
    kExitUnreadable = 3,   // the file is missing or cannot be read
    kExitNotCalc = 4,      // not a compound document, or a required sub-stream is missing
    kExitNoData = 5,       // no sheet holds cell data
    kExitProtected = 6,    // the document is password-protected
    kExitSection = 7,      // a section could not be read
    kExitWrite = 8,        // the output cannot be written
    kExitNoFilter = 9,     // the filter library cannot be loaded
    kExitReadLimit = 10,   // the filter did not finish a section
    kExitNoSheet = 11,     // --sheet names no sheet of the document
    // 12 (memory) and 13 (output past --max-output) come from the host
    // library's outcomes (sdchost::ExitStatus).
};

const char kUsage[] =
    "Reads StarOffice Calc documents (.sdc) and writes their contents as CSV,\n"
    "JSON, an OpenDocument spreadsheet, an Excel workbook, plain text or a\n"
    "short summary. FILE is a compound document, or a folder whose files are\n"
    "the document's sub-streams (StarCalcDocument, ...).\n"
    "\n"
    "Output:\n"
    "  --format FORMAT          csv (the default), json, ods, xlsx, text or info,\n"
    "                           see below\n"
    "  --info                   the same as --format info\n"
    "  --output DIR             write files into DIR instead of standard output:\n"
    "                           CSV as DIR/<n>-<sheet>.csv for every sheet, the\n"
    "                           other formats as DIR/<file>.json, .ods, .xlsx,\n"
    "                           .txt or .info; with several files or a folder:\n"
    "                           the batch mode below\n"
    "  --max-output MB          the most one document may write into files\n"
    "                           (default: 64 times its size, at least 1024 MB;\n"
    "                           0: no bound); past it the document fails (13)\n"
    "                           and nothing of it is kept\n"
    "  --encoding NAME          character set of the document's texts, any\n"
    "                           single-byte set iconv knows (default WINDOWS-1252);\n"
    "                           output is always UTF-8\n"
    "\n"
    "CSV:\n"
    "  --sheet N|NAME           only this sheet: its number (1 for the first\n"
    "                           sheet with data) or its name. Without it, standard\n"
    "                           output gets the first sheet (stderr names the\n"
    "                           others) and --output DIR gets every sheet\n"
    "  --dates display|iso      date and time cells as the document's own format\n"
    "                           (display, the default: MM/DD/YYYY, hh:mm:ss AM/PM)\n"
    "                           or as ISO 8601 (YYYY-MM-DD, hh:mm:ss,\n"
    "                           YYYY-MM-DDThh:mm:ss)\n"
    "  --delimiter C            field delimiter, one character ('\\t' for a tab);\n"
    "                           default ','\n"
    "  --lf                     end records with LF instead of CRLF\n"
    "  The default is RFC 4180: fields holding the delimiter, a quote, CR or LF\n"
    "  are quoted, quotes doubled, records end in CRLF.\n"
    "\n"
    "Several files to standard output: CSV writes a line '==> FILE <==' before\n"
    "each document's table and an empty line between documents (as head(1)\n"
    "does); JSON becomes JSON Lines, one compact document per line; info\n"
    "separates the summaries by an empty line.\n"
    "\n"
    "JSON: every cell with its row, column and kind; a number's value in its\n"
    "shortest exact form; date and time cells also carry \"format\" and \"iso\"\n"
    "(ISO 8601) beside \"text\" (the document's own format). A document that\n"
    "fails part-way on standard output ends with an \"error\" member.\n"
    "\n"
    "ODS and XLSX: every sheet with its name, numbers exact, dates and times as\n"
    "date/time cells in the document's display format, texts with their line\n"
    "breaks, the document's properties (what the format has no field for as\n"
    "custom properties). XLSX sheet names that Excel refuses (over 31\n"
    "characters, []:*?/\\, duplicates) are changed as little as possible, each\n"
    "change listed on stderr. To standard output only when it is not a\n"
    "terminal, and one document at a time; nothing is written for a document\n"
    "that fails.\n"
    "text: the properties (name: value), then each sheet's name on a line of\n"
    "its own and its rows, cells separated by tabs (for search indexers).\n"
    "\n"
    "  --version                the version of sdcdump\n"
    "  --help                   this text\n"
    "\n"
    "For testing the filter's host contract (not needed for conversions):\n"
    "  --format trace           every call the filter makes, one line each\n"
    "  --stop-cells N           answer 1 to every N-th end-of-cell break\n"
    "  --answer-section V       answer V (decimal or 0x hex) to section breaks; default 1\n"
    "  --reread                 save the position, read each section, restore, read again\n"
    "  --buffer-kb N            the reader's buffer in KB (global option 112, set\n"
    "                           once for the whole run); conversions take 256 when\n"
    "                           it is not given, the trace the filter's own (2)\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  several files were given and at least one of them failed\n"
    "  2  usage error\n"
    "  3  a file is missing or cannot be read\n"
    "  4  not a StarOffice Calc document: not a compound document, or a required\n"
    "     sub-stream is missing\n"
    "  5  no sheet of the document holds cell data\n"
    "  6  the document is password-protected\n"
    "  7  a section of the document could not be read\n"
    "  8  the output cannot be written\n"
    "  9  the filter library cannot be loaded\n"
    " 10  the filter did not finish a section (read limit)\n"
    " 11  --sheet names no sheet of the document\n"
    " 12  the document needs more memory than there is\n"
    " 13  the output passes --max-output\n"
    "\n"
    "\n"
    "%s"
    "\n"
    "The filter library is taken from $SDCFILTER_LIBRARY, else libsdcfilter.so\n"
    "next to this program, else from the system's library path.\n";

struct Options {
    const sdchost::WriterInfo *format = nullptr;
    std::string output;
    sdchost::Options read;
    sdchost::WriterOptions write;
    std::optional<uint32_t> bufferKb;
    std::vector<std::string> files;
    sdcdump::BatchArguments batch;
    // What was given, for the check that it applies to the format.
    bool sheetGiven = false, datesGiven = false, delimiterGiven = false, lfGiven = false,
         encodingGiven = false;
};

int Usage(const std::string &why)
{
    std::fprintf(stderr, "sdcdump: %s (see sdcdump --help)\n", why.c_str());
    return kExitUsage;
}

// Names (the file's, sheets') are printed with their control characters
// and stray bytes escaped (PrintableName).
void Fail(const std::string &file, const std::string &why)
{
    std::fprintf(stderr, "sdcdump: %s: %s\n", sdchost::PrintableName(file).c_str(),
                 sdchost::PrintableName(why).c_str());
}

enum OptionId {
    kFormat = 1000, kInfo, kSheet, kOutput, kEncoding, kDates, kDelimiter, kLf,
    kStopCells, kAnswerSection, kReread, kBufferKb, kVersion, kHelp, kMaxOutput,
    kBatch = 2000  // + the index in sdcdump::kBatchOptions
};

const option kLongOptions[] = {
    {"format", required_argument, nullptr, kFormat},
    {"info", no_argument, nullptr, kInfo},
    {"sheet", required_argument, nullptr, kSheet},
    {"output", required_argument, nullptr, kOutput},
    {"encoding", required_argument, nullptr, kEncoding},
    {"dates", required_argument, nullptr, kDates},
    {"delimiter", required_argument, nullptr, kDelimiter},
    {"lf", no_argument, nullptr, kLf},
    {"stop-cells", required_argument, nullptr, kStopCells},
    {"answer-section", required_argument, nullptr, kAnswerSection},
    {"reread", no_argument, nullptr, kReread},
    {"buffer-kb", required_argument, nullptr, kBufferKb},
    {"max-output", required_argument, nullptr, kMaxOutput},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

std::string OptionName(int id)
{
    for (const option *o = kLongOptions; o->name != nullptr; o++)
        if (o->val == id) return std::string("--") + o->name;
    if (id == 'j') return "-j";
    if (id >= kBatch) return std::string("--") + sdcdump::kBatchOptions[id - kBatch].name;
    return "?";
}

std::string FormatNames()
{
    std::string names;
    for (const sdchost::WriterInfo &w : sdchost::Writers())
        names += (names.empty() ? "" : ", ") + std::string(w.name);
    return names;
}

// -1 when the arguments are good, else the exit status.
int ParseArguments(int argc, char **argv, Options *o)
{
    opterr = 0;
    int id;
    // The table with the batch options after sdcdump's own.
    std::vector<option> table(std::begin(kLongOptions), std::end(kLongOptions) - 1);
    int batchCount = 0;
    for (; sdcdump::kBatchOptions[batchCount].name != nullptr; batchCount++)
        table.push_back({sdcdump::kBatchOptions[batchCount].name,
                         sdcdump::kBatchOptions[batchCount].value ? required_argument : no_argument,
                         nullptr, kBatch + batchCount});
    table.push_back({nullptr, 0, nullptr, 0});
    std::string batchError;
    // getopt_long takes --opt value and --opt=value, and ends at "--".
    while ((id = getopt_long(argc, argv, ":hj:", table.data(), nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        uint32_t word = 0;
        switch (id) {
        case kHelp:
        case 'h':
            std::printf("usage: sdcdump [options] FILE...\nsdcdump %s\n\n", sdchost::Version());
            std::printf(kUsage, sdcdump::kBatchUsage);
            return kExitOk;
        case kVersion: std::printf("sdcdump %s\n", sdchost::Version()); return kExitOk;
        case kFormat:
            o->format = sdchost::FindWriter(value);
            if (o->format == nullptr)
                return Usage("unknown format '" + value + "' (" + FormatNames() + ")");
            break;
        case kInfo: o->format = sdchost::FindWriter("info"); break;
        case kSheet:
            if (value.empty()) return Usage("--sheet needs a number or a name");
            o->write.sheet = value;
            o->sheetGiven = true;
            break;
        case kOutput:
            if (value.empty()) return Usage("--output needs a folder");
            o->output = value;
            break;
        case kEncoding:
            o->read.encoding = value;
            o->encodingGiven = true;
            break;
        case kDates:
            if (value == "iso")
                o->write.dates = sdchost::WriterOptions::Dates::Iso;
            else if (value == "display")
                o->write.dates = sdchost::WriterOptions::Dates::Display;
            else
                return Usage("--dates takes display or iso, not '" + value + "'");
            o->datesGiven = true;
            break;
        case kDelimiter:
            if (value == "\\t" || value == "tab")
                o->write.delimiter = '\t';
            else if (value.size() == 1 && value[0] != '"' && value[0] != '\r' && value[0] != '\n')
                o->write.delimiter = value[0];
            else
                return Usage("--delimiter takes one character other than a quote, CR or LF "
                             "('\\t' for a tab), not '" + value + "'");
            o->delimiterGiven = true;
            break;
        case kLf:
            o->write.lf = true;
            o->lfGiven = true;
            break;
        case kStopCells:
            if (!sdckit::ParseWord(value.c_str(), &word)) return Usage("bad --stop-cells " + value);
            o->read.stopCells = word;
            break;
        case kAnswerSection:
            if (!sdckit::ParseWord(value.c_str(), &word))
                return Usage("bad --answer-section " + value);
            o->read.answerSection = word;
            break;
        case kReread: o->read.reread = true; break;
        case kBufferKb:
            if (!sdckit::ParseWord(value.c_str(), &word)) return Usage("bad --buffer-kb " + value);
            o->bufferKb = word;
            break;
        case kMaxOutput:
            if (!sdckit::ParseWord(value.c_str(), &word) || value.find_first_not_of("0123456789") != std::string::npos)
                return Usage("bad --max-output " + value + " (MB; 0 for no bound)");
            o->write.maxOutputMb = word;
            break;
        case ':': return Usage(OptionName(optopt) + " needs a value");
        case 'j':
            if (!sdcdump::TakeBatchOption("jobs", value, &o->batch, &batchError))
                return Usage(batchError);
            break;
        default:
            if (id >= kBatch && id < kBatch + batchCount) {
                if (!sdcdump::TakeBatchOption(sdcdump::kBatchOptions[id - kBatch].name, value,
                                              &o->batch, &batchError))
                    return Usage(batchError);
                break;
            }
            return Usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    for (int i = optind; i < argc; i++) o->files.push_back(argv[i]);
    if (o->format == nullptr) o->format = sdchost::FindWriter("csv");

    // Options that do not apply to the format are refused, not ignored.
    const std::string name = o->format->name;
    const bool csv = o->format->perSheet;
    const char *notHere = o->sheetGiven && !csv       ? "--sheet"
                          : o->datesGiven && !csv     ? "--dates"
                          : o->delimiterGiven && !csv ? "--delimiter"
                          : o->lfGiven && !csv        ? "--lf"
                          : o->encodingGiven && o->format->trace ? "--encoding"
                                                                 : nullptr;
    if (notHere != nullptr) return Usage(std::string(notHere) + " does not apply to --format " + name);
    if (o->files.empty()) return Usage("no file given");
    if (o->batch.asked && o->output.empty()) return Usage("the batch options need --output DIR");
    // A workbook is one binary package: never to a terminal, nor several
    // packages into one stream.
    if (o->format->seekable && o->output.empty()) {
        if (o->files.size() > 1)
            return Usage("--format " + name + " writes one file per document: give --output DIR");
        if (isatty(STDOUT_FILENO))
            return Usage("--format " + name + " is a binary file: redirect standard output or give --output DIR");
    }
    std::string why;
    if (!sdchost::CheckEncoding(o->read.encoding, &why)) return Usage(why);
    return -1;
}

std::string Stem(const std::string &path)
{
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    if (base.empty() || base == "." || base == "..") base = "document";
    return base;
}

class Run {
public:
    Run(const Options &o, const sdchost::Filter &filter) : o_(o), filter_(filter) {}

    int Convert(const std::string &path)
    {
        const sdchost::WriterInfo &format = *o_.format;
        const bool several = o_.files.size() > 1;
        std::string dest;
        if (!o_.output.empty()) {
            std::string folder = o_.output;
            if (several) folder += "/" + UniqueStem(path);
            dest = format.perSheet ? folder : folder + "/" + Stem(path) + format.suffix;
        } else if (several) {
            Separate(path);
        }
        sdchost::WriterOptions write = o_.write;
        write.jsonLines = several && o_.output.empty();
        sdchost::ConvertInfo info;
        sdchost::Result r =
            sdchost::Convert(filter_, path, o_.read, format, write, dest, &info);
        if (!r.ok()) {
            Fail(path, r.message);
            return sdchost::ExitStatus(r.status);
        }
        if (info.replaced != 0)
            Fail(path, std::to_string(info.replaced) +
                           " cell(s) replaced by later cells at the same position");
        if (info.dropped != 0)
            Fail(path, std::to_string(info.dropped) +
                           " cell(s) dropped: they lie outside the sheet");
        if (info.truncated != 0)
            Fail(path, std::to_string(info.truncated) + " text cell(s) cut at 16 MB");
        if (!info.notWritten.empty()) NoteUnwritten(path, info);
        return kExitOk;
    }

private:
    // Several documents on standard output: what tells them apart.
    void Separate(const std::string &path)
    {
        const std::string name = o_.format->name;
        if (name == "json") return;  // JSON Lines: one line each
        if (!first_) std::fputs(o_.format->perSheet && o_.write.lf ? "\n" : o_.format->perSheet ? "\r\n" : "\n", stdout);
        first_ = false;
        if (name != "info") std::printf("==> %s <==%s", path.c_str(),
                                        o_.format->perSheet && !o_.write.lf ? "\r\n" : "\n");
        std::fflush(stdout);
    }

    void NoteUnwritten(const std::string &path, const sdchost::ConvertInfo &info)
    {
        std::string list;
        for (const auto &[index, name] : info.notWritten)
            list += (list.empty() ? "" : ", ") + std::to_string(index) + " (" + name + ")";
        Fail(path, "wrote sheet " + (o_.write.sheet.empty() ? std::string("1") : o_.write.sheet) +
                       " only; not written: sheet" + (info.notWritten.size() == 1 ? " " : "s ") +
                       list + "; choose one with --sheet N|NAME, or write every sheet with "
                              "--output DIR");
    }

    std::string UniqueStem(const std::string &path)
    {
        std::string stem = Stem(path);
        std::string unique = stem;
        for (int n = 2; !stems_.insert(unique).second; n++) unique = stem + "-" + std::to_string(n);
        return unique;
    }

    const Options &o_;
    const sdchost::Filter &filter_;
    std::set<std::string> stems_;
    bool first_ = true;
};

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    int parsed = ParseArguments(argc, argv, &options);
    if (parsed >= 0) return parsed;

    sdchost::Filter filter;
    std::string why;
    if (!filter.Load(&why)) {
        std::fprintf(stderr, "sdcdump: cannot load the filter library: %s\n", why.c_str());
        return kExitNoFilter;
    }
    // Conversions read with a larger buffer than the filter's 2 KB: a tenth
    // less time on a large document (fewer reads through the storage), the
    // same calls and output; the trace, which tests the host contract, keeps
    // the filter's own unless asked.
    constexpr uint32_t kConversionBufferKb = 256;
    sdchost::SetBufferKb(options.bufferKb ? options.bufferKb
                         : options.format->trace ? std::nullopt
                                                 : std::optional<uint32_t>(kConversionBufferKb));
    if (!options.output.empty() && sdcdump::IsBatch(options.files, options.batch))
        return sdcdump::RunBatch(filter, options.read, *options.format, options.write,
                                 options.output, options.files, options.batch, sdchost::ExitStatus);

    // Interrupted, a conversion leaves none of its temporaries behind.
    sdchost::RemoveTemporariesOnSignal();
    Run run(options, filter);
    int last = kExitOk;
    int failures = 0;
    for (const std::string &file : options.files) {
        int rc = run.Convert(file);
        if (rc != kExitOk) {
            failures++;
            last = rc;
        }
    }
    if (failures == 0) return kExitOk;
    return options.files.size() == 1 ? last : kExitSomeFailed;
}
