// writer.h - the output formats, behind one interface and in one table.
//
// A writer is told the document's head once, each sheet as it ends, and the
// end. It writes into what the converter opened for it: one output per
// document (JSON, trace, text, ODS, XLSX) or one per sheet (CSV into a
// folder). Outputs appear whole or not at all: files go to a temporary name in
// the target folder and are renamed when complete; the converter removes them
// on failure. A writer that needs a seekable file (a zip package) gets a real
// file path even when the destination is standard output; the converter
// copies the finished file out.
//
// Adding a format: one writer file, one row in the table (writer.cpp), one
// line in host/lib/CMakeLists.txt.
#ifndef SDCHOST_WRITER_H
#define SDCHOST_WRITER_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sdchost.h"

namespace sdchost {

// What the user chose, for the writers that care.
struct WriterOptions {
    enum class Dates { Display, Iso } dates = Dates::Display;  // CSV: --dates
    char delimiter = ',';        // CSV: --delimiter
    bool lf = false;             // CSV: --lf (LF instead of CRLF)
    bool jsonLines = false;      // JSON: one compact line per document
    std::string sheet;           // CSV to one stream: --sheet N|NAME ("" = 1)
};

// Where a writer writes: a stream for per-document text formats, a path for
// seekable ones, a fresh stream per sheet for per-sheet formats.
class Sink {
public:
    virtual ~Sink() = default;
    virtual std::FILE *Stream() = 0;            // per-document text output
    virtual const std::string &Path() = 0;      // seekable output: a file to create
    // Per-sheet output: a stream for the sheet's file name (without folder),
    // or nullptr with *error set.
    virtual std::FILE *OpenSheet(const std::string &name, std::string *error) = 0;
    virtual bool CloseSheet(std::string *error) = 0;
};

class Writer : public SheetHandler {
public:
    // Once, when the reading is done; false with *error when the output cannot
    // be completed. result is the reading's outcome (a writer may close its
    // document differently when it failed; the converter drops the output).
    virtual bool End(const Document &doc, const Result &result, std::string *error)
    {
        (void)doc; (void)result; (void)error; return true;
    }
};

struct WriterInfo {
    const char *name;         // --format NAME: "csv", "json", "trace", "text", "ods", "xlsx", "info"
    const char *suffix;       // file suffix with the dot (".json"); CSV: ".csv" per sheet
    bool perSheet;            // one output per sheet (CSV) rather than per document
    bool seekable;            // needs a real file (zip packages)
    bool trace;               // wants the raw call trace instead of the model (trace)
    const char *description;  // one line for --help
    std::unique_ptr<Writer> (*make)(const WriterOptions &options, Sink &sink);
};

// Every format, in --help order.
const std::vector<WriterInfo> &Writers();
const WriterInfo *FindWriter(const std::string &name);

// Reads path and writes it through the format into dest: a file path for
// per-document formats, a folder for per-sheet ones, "" for standard output.
// Everything a document writes appears whole or not at all.
struct ConvertInfo {
    std::vector<std::string> outputs;  // the files written
    uint32_t sheets = 0;
    uint64_t cells = 0;
    uint64_t replaced = 0, dropped = 0;
};
Result Convert(const Filter &filter, const std::string &path, const Options &options,
               const WriterInfo &format, const WriterOptions &writerOptions,
               const std::string &dest, ConvertInfo *info);

}  // namespace sdchost

#endif
