// writer.h - the output formats, behind one interface and in one table.
//
// A writer is told the document's head once, each sheet as it ends, and the
// end. It writes into what the converter opened for it: one output per
// document (JSON, trace, text, Markdown, ODS, XLSX) or one per sheet (CSV into a
// folder). A writer of the filter's calls themselves (the trace) reads them
// into a sink of its own instead of the model (Writer::Read). Outputs appear whole or not at all: files go to a temporary name in
// the target folder and are renamed when complete; the converter removes them
// on failure. A writer that needs a seekable file (a zip package) gets a real
// file path even when the destination is standard output; the converter
// copies the finished file out.
//
// Adding a format takes two things and touches nothing else: its writer in a
// file of its own, host/lib/<name>_writer.cpp (the build takes every
// *_writer.cpp), defining its maker; and its row in the table in writers.cpp,
// with the maker's declaration beside the table. sdcdump's --help and its
// messages, the suffixes of IN OUT and -o, the batch and the Python package's
// formats() all take the formats from the table, and a test checks that
// --help lists every row.
#ifndef SDCHOST_WRITER_H
#define SDCHOST_WRITER_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_string.h"  // AppendJsonString, for the writers and the programs
#include "sdchost.h"

namespace sdchost {

// What the user chose, for the writers that care.
struct WriterOptions {
    enum class Dates { Display, Iso } dates = Dates::Display;  // CSV, text: --dates
    char delimiter = ',';        // CSV: --delimiter
    bool lf = false;             // CSV: --lf (LF instead of CRLF)
    bool headerRow = false;      // Markdown: --header-row (the first row heads the table)
    bool jsonLines = false;      // JSON: one compact line per document
    // Text: the properties, fields and versions before the sheets (false: the
    // sheets alone, as a service's content whose metadata goes elsewhere).
    bool head = true;
    // Per-sheet formats: the sheet to write, its number (1 for the first) or
    // its name. "" writes every sheet into a folder, and the first sheet to
    // standard output. Convert chooses; the writer is handed only the sheets
    // it is to write. Other formats ignore it.
    std::string sheet;
    // A damaged document: its outputs hold what could be read (true), or it
    // is dropped as a failed one is (false). Either way the result is Damaged.
    bool writeDamaged = true;
    // The bound on what one document writes into files, in MB (Convert): past
    // it the document ends as Status::TooLarge and nothing of it is kept.
    // nullopt: the default bound, kDefaultMaxOutputMb or kMaxOutputRatio
    // times the input's size, whichever is larger; 0: no bound. It is checked
    // as each sheet ends and once the document is complete, so a temporary
    // file passes it by at most one sheet's output. Standard output is not
    // bounded.
    std::optional<uint64_t> maxOutputMb;
    // Per-sheet formats into files: each sheet's file name below dest, from
    // a template (%n the sheet's number, %s its name made safe, %f the
    // document's stem, %% a percent sign); "" is "%n-%s" and the suffix.
    std::string sheetTemplate;
    std::string stem;            // %f: the document's name without its extension
    // Per-sheet formats: dest is the file for the one sheet chosen (sheet,
    // else the first), as standard output would get it.
    bool oneFile = false;
};

// The default bound: a sheet of the format holds at most 65,536 x 256
// positions, whose emptiest CSV is about 17 MB, so a document of a few KB can
// ask for gigabytes by repeating such sheets. Real documents write some 8
// times their size at most (the benchmarks' 8-million-cell document: 777 MB
// of JSON from 97 MB), so 64 times the input, and never less than 1024 MB,
// keeps every real conversion and stops the repeated empty sheet after 1 GB.
constexpr uint64_t kDefaultMaxOutputMb = 1024;
constexpr uint64_t kMaxOutputRatio = 64;

// Where a writer writes. The converter owns every stream it hands out: a
// writer writes with stdio and never closes one. Each call that can fail
// returns nullptr (or false) with *error set, and the writer then fails with
// that error (its handler returns false, which ends the reading).
class Sink {
public:
    virtual ~Sink() = default;
    // Per-document text output: the document's file (a temporary file in the
    // target folder until the converter commits it) or standard output.
    virtual std::FILE *Stream(std::string *error) = 0;
    // Seekable output: a path to create the file at (a temporary name in the
    // target folder; with standard output as the destination, a temporary
    // file that the converter copies out when it commits).
    virtual bool Path(std::string *path, std::string *error) = 0;
    // Per-sheet output: a stream for the sheet's file name (without folder),
    // or standard output when that is the destination; CloseSheet when the
    // sheet is written.
    virtual std::FILE *OpenSheet(const std::string &name, std::string *error) = 0;
    virtual bool CloseSheet(std::string *error) = 0;
    // A note for people about the output (a name changed, ...): the
    // converter hands it on in ConvertInfo::notes, for stderr or a manifest.
    virtual void Note(const std::string &note) { (void)note; }
};

class Writer : public SheetHandler {
public:
    // Reads the document for this writer: by default into the document model
    // (sdchost::Read), which hands the head and each sheet to handler (the
    // converter's, which passes on to this writer the sheets it is to write).
    // A writer of the filter's calls reads them into its own CallSink
    // (ReadCalls) instead; Head and SheetDone are then never called.
    virtual Result Read(const Filter &filter, const std::string &path, const Options &options,
                        Document &doc, SheetHandler &handler)
    {
        return sdchost::Read(filter, path, options, doc, &handler);
    }
    // Whether a reading that ended with r has outputs: a document read to its
    // end or as far as it goes (Result::delivered()). The converter keeps
    // them (unless WriterOptions::writeDamaged drops a damaged one), bounds
    // them by WriterOptions::maxOutputMb, and counts a failed End; otherwise
    // it drops them. The trace has outputs for a refused document too.
    virtual bool Delivers(const Result &r) const { return r.delivered(); }

    // Once, after every reading, also one that delivered nothing (Head was
    // then never called); false with *error when the output cannot be
    // completed. result is the reading's outcome: a writer may close its
    // document differently when it failed (the converter drops files, but
    // standard output has been written).
    virtual bool End(const Document &doc, const Result &result, std::string *error)
    {
        (void)doc; (void)result; (void)error; return true;
    }
};

// The options of sdcdump (and the batch) beyond the common ones that a
// format takes, as a set of bits: another is refused for the format.
enum WriterOption : unsigned {
    kTakesSheet = 1u << 0,      // --sheet
    kTakesDates = 1u << 1,      // --dates
    kTakesDelimiter = 1u << 2,  // --delimiter
    kTakesLf = 1u << 3,         // --lf
    kTakesTemplate = 1u << 4,   // --sheet-template
    kTakesEncoding = 1u << 5,   // --encoding (a format that decodes texts)
    kTakesHeaderRow = 1u << 6,  // --header-row
};

// The reader's buffer for a conversion when --buffer-kb is not given:
// larger than the filter's 2 KB, a tenth less time on a large document
// (fewer reads through the storage) for the same calls and output.
constexpr uint32_t kConversionBufferKb = 256;

struct WriterInfo {
    const char *name;         // --format NAME: "csv", "json", "trace", "text", "html", "ods", ...
    const char *suffix;       // file suffix with the dot (".json"); CSV: ".csv" per sheet
    bool perSheet;            // one output per sheet (CSV) rather than per document
    bool seekable;            // needs a real file (zip packages)
    unsigned takes;           // the WriterOption bits of the options that apply
    // The reader's buffer in KB unless --buffer-kb says (process-wide, set
    // once): kConversionBufferKb, or 0 for the filter's own (the trace, which
    // tests the host contract, shows the calls of the filter's default).
    uint32_t bufferKb;
    const char *mediaType;    // its Content-Type (a service's answer; CSV: one sheet's)
    const char *description;  // one line for --help
    std::unique_ptr<Writer> (*make)(const WriterOptions &options, Sink &sink);
};

// Every format, in --help order.
const std::vector<WriterInfo> &Writers();
const WriterInfo *FindWriter(const std::string &name);
// The formats' names, or their file suffixes, as a list for messages ("csv, json, ...").
std::string FormatList(bool suffixes);

// Reads path and writes it through the format into dest: a file path for
// per-document formats, a folder for per-sheet ones, "" for standard output.
// Files are written under temporary names in their folder and renamed when
// the document is complete; on failure they are removed, and so are the
// folders that this call created (dest's missing parents included). Standard
// output is written as the document is read (each sheet of a per-sheet format
// when it ends); a JSON document that fails part-way is closed with an
// "error" member. A damaged document is written as far as it could be read,
// whole files as for any other (unless WriterOptions::writeDamaged is false),
// and Convert returns Damaged. The trace is written, whole, whatever the
// outcome of the reading that ran (a refused document has a trace too; see
// Writer::Delivers).
struct ConvertInfo {
    std::vector<std::string> outputs;  // the files written (final names)
    uint32_t sheets = 0;
    uint64_t cells = 0;
    uint64_t replaced = 0, dropped = 0, truncated = 0;
    // Per-sheet format to standard output without WriterOptions::sheet: the
    // sheets not written, as (index, name), for the note that says how to get
    // them.
    std::vector<std::pair<uint32_t, std::string>> notWritten;
    std::vector<std::string> notes;  // the writer's notes (Sink::Note), without the file name
};
Result Convert(const Filter &filter, const std::string &path, const Options &options,
               const WriterInfo &format, const WriterOptions &writerOptions,
               const std::string &dest, ConvertInfo *info);

// Convert into memory instead of files: the outputs in the order the writer
// opened them, each with its name ("" for a per-document format's output;
// for a per-sheet format, each sheet's file name, every sheet unless
// WriterOptions::sheet or oneFile chooses one). Bounded as Convert bounds
// files (WriterOptions::maxOutputMb); outputs is empty whenever Convert would
// keep no file. A seekable format writes a temporary file (TMPDIR), read in
// and removed. For hosts whose file system is no place for outputs (the
// page's WebAssembly module) and callers that want the bytes.
struct MemoryOutput {
    std::string name;
    std::string bytes;
};
Result ConvertToMemory(const Filter &filter, const std::string &path, const Options &options,
                       const WriterInfo &format, const WriterOptions &writerOptions,
                       std::vector<MemoryOutput> *outputs, ConvertInfo *info);

// Removes the temporary files of every conversion in progress and the folders
// they made (async-signal-safe, for a handler), and a handler for SIGINT,
// SIGTERM and SIGHUP that does so and then ends the process by the signal,
// for a program that converts one document after another (sdcdump).
void RemoveTemporaries();
void RemoveTemporariesOnSignal();

// What a conversion to final that was killed left of it: its temporary
// files in final's folder (".sdcdump-<final's name, at most 100 bytes>-" and
// mkstemp's six characters, + ".old"), removed as the next conversion to
// final removes them; regular files only. With final a folder (per-sheet
// outputs) also the temporaries of any file inside it.
void RemoveLeftoversOf(const std::string &final);

// Whether a sheet is the one --sheet names: a number counts the sheets from 1,
// anything else is a name ("" names the first sheet).
bool SheetMatches(const std::string &choice, const Sheet &sheet);

// A file name for a sheet: "<index>-<name><suffix>" with the name made safe
// (no path separators, no "..", no control characters, none of \ : * ? " < > |;
// at most 100 bytes), or the template of WriterOptions::sheetTemplate filled in.
std::string SheetFileName(const Sheet &sheet, const char *suffix);
std::string SheetFileName(const Sheet &sheet, const char *suffix, const WriterOptions &options);
// False with *error when a sheet template has a '%' other than %n, %s, %f, %%.
bool CheckSheetTemplate(const std::string &pattern, std::string *error);
// A name made safe as a file name's part (the rules of SheetFileName).
std::string SafeFileName(const std::string &name);


}  // namespace sdchost

#endif
