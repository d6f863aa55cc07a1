// writers.h - the output formats of sdcdump: CSV of one sheet or of every
// sheet, the whole document as JSON, and a short human summary.
#ifndef SDCDUMP_WRITERS_H
#define SDCDUMP_WRITERS_H

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "format.h"
#include "model.h"

namespace sdcdump {

// RFC 4180: fields quoted when they hold a comma, a quote, CR or LF, quotes
// doubled, records ended by CRLF. One record per row up to the last used row,
// each as wide as the last used column.
void WriteCsv(std::ostream &out, const DocumentHead &head, const Charset &charset,
              const Sheet &sheet);

// A file name for a sheet: "<index>-<name>.csv" with the name made safe (no
// path separators, no "..", no control characters; at most 100 bytes).
std::string SheetFileName(const Charset &charset, const Sheet &sheet, const char *suffix);

// Which sheet --sheet means: a number counts the sheets from 1, anything else
// is a name. Empty selects the first sheet.
struct SheetChoice {
    std::string text;
    bool Matches(const Charset &charset, const Sheet &sheet) const;
};

// CSV of the chosen sheet to one stream.
class CsvSheetWriter : public DocumentWriter {
public:
    CsvSheetWriter(std::ostream &out, const Charset &charset, SheetChoice choice)
        : out_(out), charset_(charset), choice_(std::move(choice)) {}
    void Head(const DocumentHead &) override {}
    void SheetDone(const DocumentHead &head, const Sheet &sheet) override;
    bool Found() const { return found_; }

private:
    std::ostream &out_;
    const Charset &charset_;
    SheetChoice choice_;
    bool found_ = false;
};

// CSV of every sheet, each to a stream that open() gives for its file name and
// close() finishes (false when it could not be written).
class CsvFolderWriter : public DocumentWriter {
public:
    using Open = std::function<std::ostream *(const std::string &name)>;
    using Close = std::function<bool()>;
    CsvFolderWriter(const Charset &charset, Open open, Close close)
        : charset_(charset), open_(std::move(open)), close_(std::move(close)) {}
    void Head(const DocumentHead &) override {}
    void SheetDone(const DocumentHead &head, const Sheet &sheet) override;
    bool Failed() const { return failed_; }

private:
    const Charset &charset_;
    Open open_;
    Close close_;
    bool failed_ = false;
};

// The whole document, written as it arrives: the head once, then each sheet.
class JsonWriter : public DocumentWriter {
public:
    JsonWriter(std::ostream &out, const Charset &charset, std::string file)
        : out_(out), charset_(charset), file_(std::move(file)) {}
    void Head(const DocumentHead &head) override;
    void SheetDone(const DocumentHead &head, const Sheet &sheet) override;
    // Closes the document; a run that ended early says why.
    void End(const std::string &error);

private:
    std::ostream &out_;
    const Charset &charset_;
    std::string file_;
    bool headWritten_ = false;
    bool firstSheet_ = true;
};

// A short summary for people: format, properties, versions, sheets.
class InfoWriter : public DocumentWriter {
public:
    InfoWriter(std::ostream &out, const Charset &charset, std::string file)
        : out_(out), charset_(charset), file_(std::move(file)) {}
    void Head(const DocumentHead &head) override;
    void SheetDone(const DocumentHead &head, const Sheet &sheet) override;

private:
    std::ostream &out_;
    const Charset &charset_;
    std::string file_;
    bool firstSheet_ = true;
};

}  // namespace sdcdump

#endif
