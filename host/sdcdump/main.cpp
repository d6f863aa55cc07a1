// sdcdump: the command line over the host library. Options, the table of
// formats; the exit statuses are the host library's table of outcomes, the
// reading and writing the library's.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "walk.h"
#include "writer.h"

namespace {

using sdchost::ExitStatus;
using sdchost::Status;

// Parses the command line into one Options, loads the filter library, and converts the documents
// singly or hands them all to the batch mode. ParseArguments settles the format, the output and
// the conflicts between options first, so that a usage error is reported before the filter is
// loaded or a document read. For single documents main calls Run::Convert per file; it picks the
// destination, calls the host library and prints the notes on stderr. Run keeps what has to last
// from one document to the next: the copy of standard input and whether a separator is due. The
// exit status is the document's own for one file, and a common one when some of several failed.
const char kUsage[] =
    "Reads StarOffice Calc documents (.sdc) and writes their contents in one\n"
    "of the formats below (CSV, JSON, workbooks, text, HTML, a summary). FILE\n"
    "is a compound document, or a folder whose files are the document's\n"
    "sub-streams (StarCalcDocument, ...).\n"
    "\n"
    "  sdcdump [options] IN OUT      IN converted into the file OUT, the format\n"
    "                                from OUT's suffix (see Formats) unless\n"
    "                                --format is given; OUT - is standard\n"
    "                                output. An OUT with a suffix no format\n"
    "                                has (not .sdc or .vor) is refused: -o FILE\n"
    "                                names any file\n"
    "  FILE - is standard input.\n"
    "\n"
    "Formats (--format NAME, or the suffix of OUT):\n"
    "%s"
    "\n"
    "Output:\n"
    "  --format FORMAT          one of the formats above; csv by default\n"
    "  --info                   the same as --format info\n"
    "  -o, --output-file FILE   write the one document into FILE (- is standard\n"
    "                           output); the format from its suffix as for OUT\n"
    "  --output DIR             write files into DIR instead of standard output:\n"
    "                           DIR/<name> and the format's suffix, CSV as\n"
    "                           DIR/<name>/<n>-<sheet>.csv for\n"
    "                           every sheet (<name>: the file's name without its\n"
    "                           extension); with several files or a folder: the\n"
    "                           batch mode\n"
    "  --max-output MB          the most one document may write into files\n"
    "                           (default: 64 times its size, at least 1024 MB;\n"
    "                           0: no bound); past it the document fails (13)\n"
    "                           and nothing of it is kept\n"
    "  --list-sheets            one line per sheet: number, name, used rows x\n"
    "                           columns, separated by tabs; with --format json\n"
    "                           a JSON array of the sheets, a line per document\n"
    "  --quiet                  nothing on stderr but errors (no notes)\n"
    "  --encoding NAME          character set of the document's texts, any\n"
    "                           single-byte set iconv knows (default WINDOWS-1252);\n"
    "                           output is always UTF-8\n"
    "\n"
    "CSV:\n"
    "  --sheet N|NAME           only this sheet: its number (its place in the\n"
    "                           document, empty sheets counted: 1 for the first)\n"
    "                           or its name. Without it, standard\n"
    "                           output gets the first sheet (stderr names the\n"
    "                           others) and --output DIR gets every sheet\n"
    "  --dates display|iso      date and time cells as the document's own format\n"
    "                           (display, the default: MM/DD/YYYY, hh:mm:ss AM/PM)\n"
    "                           or as ISO 8601 (YYYY-MM-DD, hh:mm:ss,\n"
    "                           YYYY-MM-DDThh:mm:ss); text takes it too\n"
    "  --delimiter C            field delimiter, one character ('\\t' for a tab);\n"
    "                           default ','\n"
    "  --lf                     end records with LF instead of CRLF\n"
    "  -S, --sheet-template T   every sheet (or --sheet's) to its own file named\n"
    "                           by T: %%n the sheet's number, %%s its name (made\n"
    "                           safe), %%f the document's name, %%%% a percent\n"
    "                           sign; e.g. -S 'out.%%n.%%s.csv'. Below --output DIR\n"
    "                           when given, else the current folder\n"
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
    "fails part-way on standard output ends with an \"error\" member. The\n"
    "stamps (created, changed, printed, a version's date) are exact\n"
    "(YYYY-MM-DDThh:mm:ss), the document's own MM/DD/YY under createdText etc.;\n"
    "one that no calendar holds (02-31, 25:00:00) is given by that text alone;\n"
    "a stamp never set (1601-01-01T00:00:00) is left out; revision is a number.\n"
    "A user field without a name is \"Field N\" (its number) in every format.\n"
    "\n"
    "ODS and XLSX: every sheet with its name, numbers, dates and times exact\n"
    "(dates and times as date/time cells in the document's display format),\n"
    "NaN and infinities as #NUM!, texts with their line breaks, the document's\n"
    "properties (what the format has no field for as custom properties). Sheet\n"
    "names that the target's readers refuse ([]:*?/\\, an apostrophe at either\n"
    "end, duplicates; XLSX also over 31 characters) are changed as little as\n"
    "possible, each change listed on stderr. To standard output only when it is not a\n"
    "terminal, and one document at a time; nothing is written for a document\n"
    "that fails.\n"
    "text: the properties (name: value), then each sheet's name on a line of\n"
    "its own and its rows, cells separated by tabs (for search indexers); dates\n"
    "and times as CSV writes them (--dates).\n"
    "html: one self-contained page (no scripts, nothing loaded from elsewhere):\n"
    "the properties as a list, each sheet as a table of the texts the document\n"
    "displays, shown as it holds them (line breaks, tabs, runs of spaces).\n"
    "md: GitHub-flavoured Markdown: the title as a heading, each sheet as a\n"
    "heading and a table whose header row is the column letters, each row with\n"
    "its number, the texts the document displays (| \\ and the characters of\n"
    "Markdown's markup escaped, line breaks as <br>); a sheet without cells is\n"
    "said to be empty.\n"
    "  --header-row             the sheet's first row as the table's header row\n"
    "                           instead of the column letters\n"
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
    "%s"
    "\n"
    "\n"
    "%s"
    "\n"
    "The filter library is taken from $SDCFILTER_LIBRARY, else libsdcfilter.so\n"
    "next to this program, else from the system's library path.\n";

// What ParseArguments fills and the rest of the program reads. read and write are passed on to the
// host library; Run::Convert copies them per document before it changes anything. format is null
// until the suffix or the default settles it near the end of parsing. bufferKb is optional so that
// a value of 0 given by the user differs from none given.
struct Options {
    const sdchost::WriterInfo *format = nullptr;
    std::string output;
    std::string outputFile;  // -o FILE, or OUT of IN OUT ("-": standard output)
    bool listSheets = false;
    bool formatGiven = false;  // --format or --info
    sdchost::Options read;
    sdchost::WriterOptions write;
    std::optional<uint32_t> bufferKb;
    std::vector<std::string> files;
    sdcdump::BatchArguments batch;
    // What was given, for the check that it applies to the format.
    bool sheetGiven = false, datesGiven = false, delimiterGiven = false, lfGiven = false,
         headerRowGiven = false,
         encodingGiven = false, templateGiven = false;
};

// Prints the reason and returns the status, so that ParseArguments can report and stop in one
// return statement.
int Usage(const std::string &why)
{
    std::fprintf(stderr, "sdcdump: %s (see sdcdump --help)\n", why.c_str());
    return ExitStatus(Status::Usage);
}

// The "Exit status" section of --help: the table of outcomes' lines,
// wrapped, the options in them without their backquotes.
std::string ExitSection()
{
    // kWidth is the longest line and kIndent the column where the descriptions start, both on the
    // first line of an entry and on those wrapped below it.
    constexpr size_t kWidth = 78, kIndent = 7;
    std::string out = "Exit status:\n";
    for (const sdchost::ExitLine &line : sdchost::ExitLines()) {
        // Sets the status flush right in five columns, then two blanks: 13 gives three blanks, 13
        // and two blanks, seven columns in all. The min keeps the unsigned subtraction from
        // wrapping round when the status text is longer than five.
        std::string row = std::string(kIndent - 2 - std::min(line.exit.size(), kIndent - 2), ' ') +
                          line.exit + "  ";
        size_t column = row.size();
        std::string text;
        for (char c : line.text)
            if (c != '`') text += c;
        // Ends: every pass takes one word and the blank after it off text.
        for (size_t at = 0; at < text.size();) {
            // For the last word find gives npos, which min turns into the text's size; at then
            // becomes one more than the size and the loop ends.
            size_t end = std::min(text.find(' ', at), text.size());
            const std::string word = text.substr(at, end - at);
            // Breaks only when the line already holds something after the indent, so a word wider
            // than the line still gets printed on a line of its own rather than being wrapped
            // again.
            if (column > kIndent && column + 1 + word.size() > kWidth) {
                row += "\n" + std::string(kIndent, ' ');
                column = kIndent;
            } else if (column > kIndent) {
                row += ' ';
                column++;
            }
            row += word;
            column += word.size();
            at = end + 1;
        }
        out += row + "\n";
    }
    return out;
}

// The table of outcomes, one row a line, fields separated by tabs: word,
// exit status, scope, Python exception, HTTP status, permanent, description.
// Not in --help: for the check that docs/sdcdump.md and the man page list the
// exit statuses as the table has them (tests/outcomes).
void ListOutcomes()
{
    for (const sdchost::OutcomeRow &row : sdchost::kOutcomes)
        std::printf("%s\t%d\t%s\t%s\t%d\t%d\t%s\n", row.word, row.exit, sdchost::ScopeWord(row.scope),
                    row.python, row.http, row.permanent ? 1 : 0, row.description);
}

// Names (the file's, sheets') are printed with their control characters
// and stray bytes escaped (PrintableName).
void Fail(const std::string &file, const std::string &why)
{
    // Prints and nothing more: the exit status is left to the caller. Run::Convert uses it for its
    // notes as well as for errors.
    std::fprintf(stderr, "sdcdump: %s: %s\n", sdchost::PrintableName(file).c_str(),
                 sdchost::PrintableName(why).c_str());
}

// The ids start at 1000, above any character code, so that they cannot be taken for the short
// options or for the ':' and '?' that getopt_long returns. The batch ids start at 2000 and must
// stay the highest, because OptionName and ParseArguments recognise them by comparing with kBatch.
enum OptionId {
    kFormat = 1000, kInfo, kSheet, kOutput, kEncoding, kDates, kDelimiter, kLf, kHeaderRow,
    kStopCells, kAnswerSection, kReread, kBufferKb, kVersion, kHelp, kMaxOutput, kListSheets,
    kListOutcomes,
    kBatch = 2000  // + the index in sdcdump::kBatchOptions
};

// The null third field makes getopt_long return the fourth as the id. output-file and
// sheet-template share their ids with -o and -S, so one case handles both spellings.
// ParseArguments drops the closing null row, adds the batch options and closes the table again.
const option kLongOptions[] = {
    {"format", required_argument, nullptr, kFormat},
    {"info", no_argument, nullptr, kInfo},
    {"sheet", required_argument, nullptr, kSheet},
    {"output", required_argument, nullptr, kOutput},
    {"output-file", required_argument, nullptr, 'o'},
    {"sheet-template", required_argument, nullptr, 'S'},
    {"list-sheets", no_argument, nullptr, kListSheets},
    {"encoding", required_argument, nullptr, kEncoding},
    {"dates", required_argument, nullptr, kDates},
    {"delimiter", required_argument, nullptr, kDelimiter},
    {"lf", no_argument, nullptr, kLf},
    {"header-row", no_argument, nullptr, kHeaderRow},
    {"stop-cells", required_argument, nullptr, kStopCells},
    {"answer-section", required_argument, nullptr, kAnswerSection},
    {"reread", no_argument, nullptr, kReread},
    {"buffer-kb", required_argument, nullptr, kBufferKb},
    {"max-output", required_argument, nullptr, kMaxOutput},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, kHelp},
    {"list-outcomes", no_argument, nullptr, kListOutcomes},
    {nullptr, 0, nullptr, 0},
};

// Names the option for the message that a value is missing, from the id getopt_long leaves in
// optopt.
std::string OptionName(int id)
{
    for (const option *o = kLongOptions; o->name != nullptr; o++)
        if (o->val == id) return std::string("--") + o->name;
    // The long --jobs comes back as a batch id and not as 'j', so the short form needs its own
    // line.
    if (id == 'j') return "-j";
    if (id == 'o') return "-o";
    if (id == 'S') return "-S";
    // The index is not checked here: the id has to come from the table ParseArguments built.
    if (id >= kBatch) return std::string("--") + sdcdump::kBatchOptions[id - kBatch].name;
    return "?";
}

// The formats as --help lists them, from the table: name, suffix and
// description, the description wrapped at 79 columns.
std::string FormatHelp()
{
    std::string text;
    for (const sdchost::WriterInfo &w : sdchost::Writers()) {
        char head[64];
        // Name and suffix are padded to seven columns each, so the descriptions line up at column
        // 17 unless one of them is longer. The indent for wrapped lines is taken from the actual
        // length of this head.
        std::snprintf(head, sizeof head, "  %-7s %-7s", w.name, w.suffix);
        std::string line = head;
        const std::string indent(line.size(), ' ');
        const std::string words = w.description;
        // Ends: each pass takes the next word (up to a space or the end).
        for (size_t at = 0; at < words.size();) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(at, end - at);
            // A line may be exactly 79 long: at 75 columns a word of three letters still fits (75
            // + 1 + 3), one of four starts a new line. The first test keeps a very long word from
            // leaving an empty line before it.
            if (line.size() > indent.size() && line.size() + 1 + word.size() > 79) {
                text += line + "\n";
                line = indent;
            }
            line += " " + word;
            at = end + 1;
        }
        text += line + "\n";
    }
    return text;
}

// The format whose file suffix path ends in (any case), or nullptr.
const sdchost::WriterInfo *FormatOfSuffix(const std::string &path)
{
    // A slash after the last dot means that the dot belongs to a folder's name, as in out.d/file,
    // and the file has no suffix.
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return nullptr;
    std::string suffix = path.substr(dot);
    // Lowers ASCII letters alone, independent of the locale. The table's suffixes carry their dot
    // and have to be in lower case to match: a/OUT.CSV is looked up as .csv.
    for (char &c : suffix)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const sdchost::WriterInfo &w : sdchost::Writers())
        if (w.suffix != nullptr && suffix == w.suffix) return &w;
    return nullptr;
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as one; a path that cannot be
    // examined does not.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that holds none of a document's sub-streams: a folder of
// documents, for the batch mode, not one document in folder form (a folder
// with some of the sub-streams is a document, reported for what it lacks).
bool IsFolderOfDocuments(const std::string &path)
{
    if (!IsFolder(path)) return false;
    // One of these names is enough to make the folder a document. An empty folder has none of them
    // and so counts as a folder of documents.
    for (const char *stream : {"StarCalcDocument", "SfxDocumentInfo", "SfxStyleSheets", "VersionList"}) {
        struct stat st;
        if (stat((path + "/" + stream).c_str(), &st) == 0) return false;
    }
    return true;
}

// -1 when the arguments are good, else the exit status.
int ParseArguments(int argc, char **argv, Options *o)
{
    // Keeps getopt_long from printing its own messages; with the ':' that begins the short options
    // it then returns ':' for a missing value and '?' for an unknown option, and both are worded
    // here.
    opterr = 0;
    int id;
    // The table with the batch options after sdcdump's own.
    std::vector<option> table(std::begin(kLongOptions), std::end(kLongOptions) - 1);
    // Also the upper bound for the batch ids accepted in the switch below.
    int batchCount = 0;
    for (; sdcdump::kBatchOptions[batchCount].name != nullptr; batchCount++)
        table.push_back({sdcdump::kBatchOptions[batchCount].name,
                         sdcdump::kBatchOptions[batchCount].value ? required_argument : no_argument,
                         nullptr, kBatch + batchCount});
    // getopt_long finds the end of the table by this null row, so it has to come after the batch
    // options.
    table.push_back({nullptr, 0, nullptr, 0});
    std::string batchError;
    // getopt_long takes --opt value and --opt=value, and ends at "--".
    while ((id = getopt_long(argc, argv, ":hj:o:S:", table.data(), nullptr)) != -1) {
        // An option without a value leaves optarg null. A value may also be given and empty, as in
        // --sheet=, which is why several cases test for that.
        const std::string value = optarg != nullptr ? optarg : "";
        uint32_t word = 0;
        switch (id) {
        // Help, the outcomes and the version answer as soon as they are met: a bad option before
        // them is still reported, one after them is never looked at.
        case kHelp:
        case 'h':
            std::printf("usage: sdcdump [options] FILE...\nsdcdump %s\n\n", sdchost::Version());
            // kUsage is itself the format string. Its three %s take the formats, the exit statuses
            // and the batch options in this order, and a percent sign meant for the reader has to
            // be doubled in it.
            std::printf(kUsage, FormatHelp().c_str(), ExitSection().c_str(), sdcdump::kBatchUsage);
            return ExitStatus(Status::Ok);
        case kListOutcomes: ListOutcomes(); return ExitStatus(Status::Ok);
        case kVersion: std::printf("sdcdump %s\n", sdchost::Version()); return ExitStatus(Status::Ok);
        // --format and --info write the same two fields, so the last one given decides.
        case kFormat:
            o->format = sdchost::FindWriter(value);
            if (o->format == nullptr)
                return Usage("unknown format '" + value + "' (" + sdchost::FormatList(false) + ")");
            o->formatGiven = true;
            break;
        case kInfo:
            o->format = sdchost::FindWriter("info");
            o->formatGiven = true;
            break;
        case 'o':
            if (value.empty()) return Usage("-o needs a file");
            o->outputFile = value;
            break;
        case 'S':
            if (value.empty()) return Usage("--sheet-template needs a file name");
            // Checked here so that a bad template is a usage error and not a failure in the middle
            // of the writing.
            if (!sdchost::CheckSheetTemplate(value, &batchError)) return Usage(batchError);
            o->write.sheetTemplate = value;
            o->templateGiven = true;
            break;
        case kListSheets: o->listSheets = true; break;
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
            // The first form is the two characters backslash and t, as they arrive from a quoted
            // shell argument. The size counts bytes, so a character that takes several in UTF-8 is
            // refused. A quote, CR or LF would be mistaken for CSV's own quoting and record ends.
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
        case kHeaderRow:
            o->write.headerRow = true;
            o->headerRowGiven = true;
            break;
        case kStopCells:
            if (!sdchost::ParseWord(value.c_str(), &word)) return Usage("bad --stop-cells " + value);
            o->read.stopCells = word;
            break;
        case kAnswerSection:
            if (!sdchost::ParseWord(value.c_str(), &word))
                return Usage("bad --answer-section " + value);
            o->read.answerSection = word;
            break;
        case kReread: o->read.reread = true; break;
        case kBufferKb:
            if (!sdchost::ParseWord(value.c_str(), &word)) return Usage("bad --buffer-kb " + value);
            o->bufferKb = word;
            break;
        case kMaxOutput:
            // The digits are tested as well as the number, so a form such as 0x10 is refused for
            // this option.
            if (!sdchost::ParseWord(value.c_str(), &word) || value.find_first_not_of("0123456789") != std::string::npos)
                return Usage("bad --max-output " + value + " (MB; 0 for no bound)");
            o->write.maxOutputMb = word;
            break;
        // getopt_long has put the id of the option that lacks its value into optopt.
        case ':': return Usage(OptionName(optopt) + " needs a value");
        case 'j':
            if (!sdcdump::TakeBatchOption("jobs", value, &o->batch, &batchError))
                return Usage(batchError);
            break;
        default:
            // Turns the id back into an index of kBatchOptions, so id 2000 is the first row,
            // sniff. The '?' of an unknown option is far below kBatch and falls through to the
            // message.
            if (id >= kBatch && id < kBatch + batchCount) {
                if (!sdcdump::TakeBatchOption(sdcdump::kBatchOptions[id - kBatch].name, value,
                                              &o->batch, &batchError))
                    return Usage(batchError);
                break;
            }
            return Usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // By now getopt_long has moved the names behind the options, so options may also follow the
    // files, as in a.sdc --lf. A lone - is a name to it, not an option.
    for (int i = optind; i < argc; i++) o->files.push_back(argv[i]);
    // IN OUT, as in ssconvert: a second name that is "-" (standard output), or
    // that has an output format's suffix and is no folder, is the output
    // file. One with another suffix that is no document's (.sdc, .vor) is a
    // usage error naming the suffixes known, rather than a second document to
    // read; also with --format, so that a document of another name is never
    // overwritten as OUT (-o FILE names any file).
    if (o->files.size() == 2 && o->outputFile.empty() && o->output.empty() && !o->listSheets) {
        const std::string &second = o->files[1];
        // Both positions are needed to tell a suffix from a dot in a folder's name (dir.d/name) or
        // one that begins a name in a folder (dir/.name). A dot at the very end is no suffix
        // either.
        const size_t slash = second.rfind('/');
        const size_t dot = second.rfind('.');
        const bool otherSuffix = dot != std::string::npos && dot + 1 < second.size() &&
                                 (slash == std::string::npos || dot > slash + 1) &&
                                 !sdcbatch::HasDocumentSuffix(second) && !IsFolder(second);
        if (second == "-" || (FormatOfSuffix(second) != nullptr && !IsFolder(second))) {
            // The copy has to come before pop_back, which destroys the string that second refers
            // to. After in.sdc out.xlsx, files holds in.sdc alone, as the check for one document
            // below expects.
            o->outputFile = second;
            o->files.pop_back();
        } else if (otherSuffix) {
            return Usage("cannot tell the format from the name " + second + " (" +
                         sdchost::FormatList(true) + "): name OUT with one of these, or give "
                         "-o " + second + " with --format");
        }
    }
    if (!o->outputFile.empty()) {
        // Catches -o given with several files or with none; the IN OUT form has left exactly one
        // name.
        if (o->files.size() != 1) return Usage("-o FILE takes one document");
        if (!o->output.empty()) return Usage("give -o FILE or --output DIR, not both");
        if (o->templateGiven) return Usage("give -o FILE or --sheet-template, not both");
        // An explicit --format wins over the suffix. For - there is no suffix to go by, so the
        // format stays open and becomes csv below.
        if (o->format == nullptr && o->outputFile != "-") {
            o->format = FormatOfSuffix(o->outputFile);
            if (o->format == nullptr)
                return Usage("cannot tell the format from the name " + o->outputFile + " (" +
                             sdchost::FormatList(true) + "): give --format");
        }
    }
    // From here on format is set, and the checks below and the code after parsing use it without a
    // test for null.
    if (o->format == nullptr) o->format = sdchost::FindWriter("csv");

    // Options that do not apply to the format (its row in the table says
    // which do) are refused, not ignored.
    const std::string name = o->format->name;
    // A set of bits, one per option the format can honour. The chain below names the first option
    // given that lacks its bit, so several misplaced options are reported one run at a time.
    const unsigned takes = o->format->takes;
    const char *notHere = o->sheetGiven && !(takes & sdchost::kTakesSheet)             ? "--sheet"
                          : o->datesGiven && !(takes & sdchost::kTakesDates)           ? "--dates"
                          : o->delimiterGiven && !(takes & sdchost::kTakesDelimiter)   ? "--delimiter"
                          : o->lfGiven && !(takes & sdchost::kTakesLf)                 ? "--lf"
                          : o->headerRowGiven && !(takes & sdchost::kTakesHeaderRow)   ? "--header-row"
                          : o->encodingGiven && !(takes & sdchost::kTakesEncoding)     ? "--encoding"
                                                                                       : nullptr;
    if (notHere != nullptr) return Usage(std::string(notHere) + " does not apply to --format " + name);
    if (o->files.empty()) return Usage("no file given");
    if (o->templateGiven && !(takes & sdchost::kTakesTemplate))
        return Usage("--sheet-template does not apply to --format " + name);
    // Without --sheet every sheet is written, and a name that does not vary by sheet would send
    // them all to the same file.
    if (o->templateGiven && o->write.sheet.empty() &&
        o->write.sheetTemplate.find("%n") == std::string::npos &&
        o->write.sheetTemplate.find("%s") == std::string::npos)
        return Usage("--sheet-template needs %n or %s to tell the sheets apart (or give --sheet)");
    if (o->templateGiven && o->files.size() > 1 &&
        o->write.sheetTemplate.find("%f") == std::string::npos)
        return Usage("--sheet-template needs %f to tell several documents apart");
    // Applies together with --output only. Several files with a template and no --output are no
    // batch: Run takes them one after the other.
    if (o->templateGiven && !o->output.empty() && sdcdump::IsBatch(o->files, o->batch))
        return Usage("--sheet-template is for single documents; a batch names its outputs itself");
    if (o->listSheets && (!o->output.empty() || !o->outputFile.empty() || o->templateGiven))
        return Usage("--list-sheets writes to standard output only");
    if (o->listSheets && o->formatGiven && name != "json")
        return Usage("--list-sheets writes tab-separated lines, or JSON with --format json; "
                     "not --format " + name);
    int stdinCount = 0;
    for (const std::string &f : o->files) stdinCount += f == "-";
    // A second - would find nothing left to read, since StdinCopy reads the input to its end.
    if (stdinCount > 1) return Usage("standard input (-) can be read once");
    if (stdinCount > 0 && !o->output.empty() && sdcdump::IsBatch(o->files, o->batch))
        return Usage("standard input (-) cannot be part of a batch");
    // A folder of documents (not one document in folder form) is a batch.
    if (o->output.empty())
        for (const std::string &f : o->files)
            if (f != "-" && IsFolderOfDocuments(f))
                return Usage(f + " is a folder of documents: convert it with --output DIR");
    // --quiet and --progress do not set asked, so they remain usable for a single document without
    // a folder.
    if (o->batch.asked && o->output.empty()) return Usage("the batch options need --output DIR");
    // A workbook is one binary package: never to a terminal, nor several
    // packages into one stream.
    const bool toStdout = o->output.empty() && (o->outputFile.empty() || o->outputFile == "-") &&
                          !o->templateGiven;
    // Kept apart from the earlier checks because it needs the final format and the final output:
    // only when nothing names a file or folder does the package go to standard output.
    if (o->format->seekable && toStdout) {
        if (o->files.size() > 1)
            return Usage("--format " + name + " writes one file per document: give --output DIR");
        if (isatty(STDOUT_FILENO))
            return Usage("--format " + name + " is a binary file: redirect standard output or give --output DIR");
    }
    std::string why;
    // Tested once before the filter is loaded, so a wrong name is reported as a usage error and
    // not again for each document.
    if (!sdchost::CheckEncoding(o->read.encoding, &why)) return Usage(why);
    // No exit status is negative here, so main can tell go on from stop, even when stopping means
    // success as after --help.
    return -1;
}

// The document's name without its folder and extension ("a/b.sdc" and the
// folder form "a/b.d" are "b"; standard input is "stdin"): the name of its
// outputs, here and in the batch.
std::string Stem(const std::string &path)
{
    if (path == "-") return "stdin";
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Trailing slashes are gone by now, so a/b.d/ gives b.d and not an empty name.
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    // These names would put the output at the folder itself or above it; the root folder also ends
    // up here, as the empty name.
    if (base.empty() || base == "." || base == ".." || base == "/") return "document";
    return sdcbatch::OutputStem(base);
}

// Standard input copied into an unlinked temporary file: a compound document
// is read by seeking, which a pipe cannot do. Memory: one 64 KB chunk.
class StdinCopy {
public:
    ~StdinCopy()
    {
        // The file has no name any more, so closing the last descriptor also frees its space.
        if (fd_ >= 0) close(fd_);
    }
    // The path to read the copy by ("" with *error set when it cannot be made).
    std::string Path(std::string *error)
    {
        // Standard input can be consumed once, so a later call gets the copy already made.
        if (fd_ >= 0) return path_;
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") +
                           "/sdcdump-stdin-XXXXXX";
        // mkstemp replaces the six X in place, which is why name is a modifiable string, and opens
        // the new file for its owner alone.
        fd_ = mkstemp(name.data());
        if (fd_ < 0) {
            *error = "cannot copy standard input: " + name + ": " + std::strerror(errno);
            return "";
        }
        // Unlinked at once, so that the copy vanishes with the process however it ends. From here
        // the descriptor is the one way to it.
        unlink(name.c_str());
        char chunk[1 << 16];
        ssize_t n;
        // Ends: every pass copies at least one byte, or standard input ends or fails.
        while ((n = read(STDIN_FILENO, chunk, sizeof chunk)) != 0) {
            // A signal that interrupts the read is no error; the read is made again.
            if (n < 0 && errno == EINTR) continue;
            // A write that takes fewer bytes than were read counts as a failure too, since a copy
            // with a gap would look like a damaged document.
            if (n < 0 || write(fd_, chunk, size_t(n)) != n) {
                *error = std::string("cannot copy standard input: ") + std::strerror(errno);
                close(fd_);
                // Reset so that the destructor does not close the same number a second time, when
                // it might belong to another file.
                fd_ = -1;
                return "";
            }
        }
        // On Linux, opening this path opens the file anew with a position of its own at the start,
        // so the copy needs no rewinding although fd_ stands at its end. It works while fd_ stays
        // open, that is, as long as this object lives.
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        return path_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Prints a sheet's line as it ends: number, name, used rows x columns. As
// JSON (--format json): one array of the sheets, each with the members the
// JSON document gives a sheet before its cells, printed by Print when the
// reading has delivered (memory: a line per sheet).
class SheetLister : public sdchost::SheetHandler {
public:
    explicit SheetLister(bool json) : json_(json) {}
    bool SheetDone(const sdchost::Document &, const sdchost::Sheet &sheet, std::string *) override
    {
        // Lines go out as the sheets end, so those of a document that fails later have already
        // been printed. The JSON form is held back until Print.
        if (!json_) {
            std::printf("%u\t%s\t%ux%u\n", sheet.index, sdchost::PrintableName(sheet.name).c_str(),
                        sheet.usedRows, sheet.usedColumns);
            return true;
        }
        // The first sheet opens the array and later ones add a comma; the closing bracket is left
        // to Print, so list_ is not valid JSON before that.
        list_ += list_.empty() ? "[" : ", ";
        list_ += "{\"index\": " + std::to_string(sheet.index) + ", \"name\": ";
        sdchost::AppendJsonString(list_, sheet.name);
        list_ += ", \"rowCount\": " + std::to_string(sheet.rowCount) +
                 ", \"columnCount\": " + std::to_string(sheet.columnCount) +
                 ", \"usedRows\": " + std::to_string(sheet.usedRows) +
                 ", \"usedColumns\": " + std::to_string(sheet.usedColumns) + "}";
        return true;
    }
    void Print() const
    {
        // A document without sheets left list_ empty and is printed as [].
        if (json_) std::printf("%s]\n", list_.empty() ? "[" : list_.c_str());
    }

private:
    bool json_;
    std::string list_;
};

// Converts the documents one by one. It refers to main's Options and Filter, so both have to
// outlive it, and the order of the Convert calls is the order on standard output.
class Run {
public:
    Run(const Options &o, const sdchost::Filter &filter) : o_(o), filter_(filter) {}

    // Returns the document's exit status after reporting on stderr. An empty dest means standard
    // output throughout; otherwise it is a file or, for formats with a file per sheet and for
    // templates, a folder.
    int Convert(const std::string &path)
    {
        const sdchost::WriterInfo &format = *o_.format;
        const bool several = o_.files.size() > 1;
        // A copy, because the display name set for standard input must not carry over to the next
        // document.
        sdchost::Options read = o_.read;
        std::string open = path;
        if (path == "-") {
            std::string why;
            open = stdin_.Path(&why);
            if (open.empty()) {
                Fail(path, why);
                return ExitStatus(Status::Unreadable);
            }
            // The document is opened by its /proc path but goes on being named as the user gave
            // it.
            read.displayName = "-";
        }
        std::string dest;
        sdchost::WriterOptions write = o_.write;
        write.stem = Stem(path);
        if (!o_.outputFile.empty()) {
            // For - dest stays empty, which is standard output, but oneFile is set all the same.
            if (o_.outputFile != "-") dest = o_.outputFile;
            write.oneFile = true;
        } else if (o_.templateGiven) {
            dest = o_.output.empty() ? "." : o_.output;
        } else if (!o_.output.empty()) {
            // The batch's rule for one document: DIR/<stem><suffix>, CSV DIR/<stem>/.
            dest = o_.output + "/" + Stem(path) + (format.perSheet ? "" : format.suffix);
        } else if (several) {
            // Reached only when several documents share standard output, which is when a reader
            // needs help to tell them apart.
            Separate(path);
        }
        // Compact documents, one a line, are for JSON sharing a stream; a file of its own keeps
        // the usual form.
        write.jsonLines = several && dest.empty();
        if (o_.listSheets) {  // (several: Separate above put the document's header)
            SheetLister lister(format.name == std::string("json"));
            sdchost::Document doc;
            sdchost::Result r = sdchost::Read(filter_, open, read, doc, &lister);
            // Tested apart from ok, because a damaged document delivers sheets and still has an
            // error to report: the list is printed first, then the message.
            if (r.delivered()) lister.Print();
            // Pushes the list out before anything goes to stderr, so the two stay in order where
            // both reach the same terminal.
            std::fflush(stdout);
            if (!r.ok()) {
                Fail(path, r.message);
                return ExitStatus(r.status);
            }
            if (doc.cellCount == 0 && !o_.batch.options.quiet) Fail(path, sdchost::kNoCellsNote);
            return ExitStatus(Status::Ok);
        }
        sdchost::ConvertInfo info;
        sdchost::Result r = sdchost::Convert(filter_, open, read, format, write, dest, &info);
        if (!r.delivered()) {
            Fail(path, r.message);
            return ExitStatus(r.status);
        }
        // Damaged: what could be read is written, and this line (an error,
        // printed even with --quiet) says where the reading ended.
        if (r.status == Status::Damaged) Fail(path, r.message);
        // The notes below are advice, not errors. The status is returned as it is, so --quiet does
        // not change the exit status.
        if (o_.batch.options.quiet) return ExitStatus(r.status);  // errors only
        for (const std::string &note : info.notes) Fail(path, note);
        if (info.replaced != 0)
            Fail(path, std::to_string(info.replaced) +
                           " cell(s) replaced by later cells at the same position");
        if (info.dropped != 0)
            Fail(path, std::to_string(info.dropped) +
                           " cell(s) dropped: they lie outside the sheet");
        if (info.truncated != 0)
            Fail(path, std::to_string(info.truncated) + " text cell(s) cut at 16 MB");
        if (!info.notWritten.empty()) NoteUnwritten(path, info);
        return ExitStatus(r.status);
    }

private:
    // Several documents on standard output: what tells them apart.
    void Separate(const std::string &path)
    {
        // In list mode the plain form gets a name of its own, so that it has the ==> line whatever
        // the format is; the JSON list is treated like JSON documents.
        const std::string name =
            o_.listSheets && o_.format->name != std::string("json") ? "sheets" : o_.format->name;
        // For CSV the separating lines end as the records do, so one stream does not mix two kinds
        // of line end.
        const bool crlf = !o_.listSheets && o_.format->perSheet && !o_.write.lf;
        if (name == "json") return;  // JSON Lines: one line each
        // The empty line comes before each document but the first. For a.sdc and b.sdc this gives
        // the line for a.sdc, its table, an empty line, the line for b.sdc and its table.
        if (!first_) std::fputs(crlf ? "\r\n" : "\n", stdout);
        first_ = false;
        if (name != "info") std::printf("==> %s <==%s", path.c_str(), crlf ? "\r\n" : "\n");
        // The separator has to leave stdio's buffer before the document is written, in case that
        // does not pass through the same buffer.
        std::fflush(stdout);
    }

    void NoteUnwritten(const std::string &path, const sdchost::ConvertInfo &info)
    {
        std::string list;
        // Two sheets left out give a list such as 2 (Costs), 3 (Plan), and the message then says
        // sheets instead of sheet.
        for (const auto &[index, name] : info.notWritten)
            list += (list.empty() ? "" : ", ") + std::to_string(index) + " (" + name + ")";
        Fail(path, "wrote sheet " + (o_.write.sheet.empty() ? std::string("1") : o_.write.sheet) +
                       " only; not written: sheet" + (info.notWritten.size() == 1 ? " " : "s ") +
                       list + "; choose one with --sheet N|NAME, or write every sheet with "
                              "--output DIR or -S TEMPLATE");
    }

    const Options &o_;
    const sdchost::Filter &filter_;
    // A member and not a local of Convert, so that the descriptor behind the /proc path stays open
    // for as long as Run does.
    StdinCopy stdin_;
    bool first_ = true;
};

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    int parsed = ParseArguments(argc, argv, &options);
    // Zero counts as a result too: help and version have printed their text and end the program
    // successfully.
    if (parsed >= 0) return parsed;

    sdchost::Filter filter;
    std::string why;
    // Loaded after the arguments have been parsed, so help, version and usage errors work on a
    // system without the filter library.
    if (!filter.Load(&why)) {
        std::fprintf(stderr, "sdcdump: cannot load the filter library: %s\n", why.c_str());
        return ExitStatus(Status::NoFilter);
    }
    // The reader's buffer: --buffer-kb, else the format's (writer.h).
    const uint32_t formatKb = options.format->bufferKb;
    // Set before the first document is read, for single runs and batches alike. Having a value is
    // what counts, so --buffer-kb 0 is passed on as 0, while a 0 in the format's row means that
    // nothing is asked for.
    sdchost::SetBufferKb(options.bufferKb ? options.bufferKb
                         : formatKb == 0  ? std::nullopt
                                          : std::optional<uint32_t>(formatKb));
    // Takes both conditions: several files without --output go through Run to standard output, and
    // a single document with --output is written by Run as well.
    if (!options.output.empty() && sdcdump::IsBatch(options.files, options.batch))
        return sdcdump::RunBatch(filter, options.read, *options.format, options.write,
                                 options.output, options.files, options.batch);

    // Interrupted, a conversion leaves none of its temporaries behind.
    sdchost::RemoveTemporariesOnSignal();
    Run run(options, filter);
    int last = ExitStatus(Status::Ok);
    int failures = 0;
    for (const std::string &file : options.files) {
        int rc = run.Convert(file);
        // A failure does not stop the run; the remaining documents are still converted, and last
        // keeps the latest status that was not success.
        if (rc != ExitStatus(Status::Ok)) {
            failures++;
            last = rc;
        }
    }
    if (failures == 0) return ExitStatus(Status::Ok);
    // With one file the caller learns what went wrong with it. With three files of which one
    // failed the status is SomeFailed, and the messages on stderr tell which.
    return options.files.size() == 1 ? last : ExitStatus(Status::SomeFailed);
}
