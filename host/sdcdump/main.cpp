// sdcdump: the reference host of the StarOffice Calc filter.
//
// It loads the filter as a shared library, knows it only by its exported
// entry points, drives each document as a conversion host does, and writes
// what the filter delivers: CSV (the default), JSON, the exact call trace, or
// a short summary.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver.h"
#include "folder_stream.h"
#include "format.h"
#include "gsf_stream.h"
#include "model.h"
#include "output.h"
#include "recorder.h"
#include "writers.h"

namespace {

using namespace sdcdump;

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
};

const char kUsage[] =
    "usage: sdcdump [options] FILE...\n"
    "\n"
    "Reads StarOffice Calc documents (.sdc) through the sdcfilter library and\n"
    "writes what the filter delivers. FILE is a compound document, or a folder\n"
    "whose files are the document's sub-streams (StarCalcDocument, ...).\n"
    "\n"
    "Output:\n"
    "  --format csv|json|trace  csv (the default): one sheet as RFC 4180 CSV;\n"
    "                           json: the whole document; trace: every call the\n"
    "                           filter makes, one line each\n"
    "  --info                   a short summary: format, properties, versions, sheets\n"
    "  --sheet N|NAME           the sheet for CSV: its number (1 for the first\n"
    "                           sheet with data) or its name; default 1\n"
    "  --output DIR             write into DIR instead of standard output: CSV as\n"
    "                           DIR/<n>-<name>.csv for every sheet, JSON and trace\n"
    "                           as DIR/<file>.json or .trace; with several files,\n"
    "                           each gets its own folder DIR/<file>/\n"
    "  --encoding NAME          character set of the document's texts, any\n"
    "                           single-byte set iconv knows (default WINDOWS-1252);\n"
    "                           output is UTF-8\n"
    "\n"
    "Host behaviour (as the trace format describes):\n"
    "  --stop-cells N           answer 1 to every N-th end-of-cell break\n"
    "  --answer-section V       answer V (decimal or 0x hex) to section breaks; default 1\n"
    "  --reread                 save the position, read each section, restore, read again\n"
    "  --buffer-kb N            global option 112 (the reader's buffer in KB) answers N\n"
    "\n"
    "  --help                   this text\n"
    "\n"
    "Dates and times: numbers that carry the filter's formats 1, 2 or 3 are\n"
    "written as MM/DD/YYYY, hh:mm:ss AM/PM and both, as the document's format\n"
    "definitions lay them out.\n"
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
    "\n"
    "The filter library is taken from $SDCFILTER_LIBRARY, else libsdcfilter.so\n"
    "next to this program, else from the system's library path.\n";

enum class Format { Csv, Json, Trace, Info };

struct Options {
    Format format = Format::Csv;
    std::string sheet;
    std::string output;
    std::string encoding = "WINDOWS-1252";
    sdckit::DriveOptions drive;
    std::vector<std::string> files;
};

void Fail(const std::string &file, const std::string &why)
{
    std::fprintf(stderr, "sdcdump: %s: %s\n", file.c_str(), why.c_str());
}

int Usage(const std::string &why)
{
    std::fprintf(stderr, "sdcdump: %s (see sdcdump --help)\n", why.c_str());
    return kExitUsage;
}

// -1 when the arguments are good, else the exit status.
int ParseArguments(int argc, char **argv, Options *o)
{
    bool optionsDone = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
            o->files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (a == "--info") {
            o->format = Format::Info;
            continue;
        }
        if (a == "--reread") {
            o->drive.reread = true;
            continue;
        }
        std::string value;
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        } else if (a == "--format" || a == "--sheet" || a == "--output" || a == "--encoding" ||
                   a == "--stop-cells" || a == "--answer-section" || a == "--buffer-kb") {
            if (i + 1 >= argc) return Usage(a + " needs a value");
            value = argv[++i];
        } else {
            return Usage("unknown option " + a);
        }
        uint32_t word = 0;
        if (a == "--format") {
            if (value == "csv")
                o->format = Format::Csv;
            else if (value == "json")
                o->format = Format::Json;
            else if (value == "trace")
                o->format = Format::Trace;
            else
                return Usage("unknown format '" + value + "' (csv, json or trace)");
        } else if (a == "--sheet") {
            if (value.empty()) return Usage("--sheet needs a number or a name");
            o->sheet = value;
        } else if (a == "--output") {
            if (value.empty()) return Usage("--output needs a folder");
            o->output = value;
        } else if (a == "--encoding") {
            o->encoding = value;
        } else if (a == "--stop-cells") {
            if (!sdckit::ParseWord(value.c_str(), &word)) return Usage("bad --stop-cells " + value);
            o->drive.stopCells = word;
        } else if (a == "--answer-section") {
            if (!sdckit::ParseWord(value.c_str(), &word))
                return Usage("bad --answer-section " + value);
            o->drive.answerSection = word;
        } else if (a == "--buffer-kb") {
            if (!sdckit::ParseWord(value.c_str(), &word)) return Usage("bad --buffer-kb " + value);
            o->drive.bufferKb = word;
        } else {
            return Usage("unknown option " + a);
        }
    }
    if (o->files.empty()) return Usage("no file given");
    return -1;
}

std::string ProgramFolder()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    *slash = 0;
    return path;
}

VwGetRtnsFn LoadFilter(std::string *error)
{
    std::vector<std::string> candidates;
    if (const char *env = std::getenv("SDCFILTER_LIBRARY"); env != nullptr && *env != 0)
        candidates.push_back(env);
    else {
        candidates.push_back(ProgramFolder() + "/libsdcfilter.so");
        candidates.push_back("libsdcfilter.so");
    }
    for (const std::string &name : candidates) {
        void *library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            *error = dlerror();
            continue;
        }
        void *entry = dlsym(library, "VwGetRtns");
        if (entry != nullptr) return reinterpret_cast<VwGetRtnsFn>(entry);
        *error = name + " has no entry point VwGetRtns";
    }
    return nullptr;
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

// Watches the run for a section that fails, whatever the sink writes.
template <typename Sink>
class Watched : public Sink {
public:
    using Sink::Sink;
    void EntryPoint(const char *name, int32_t result) override
    {
        if (result != 0 && std::strcmp(name, "VwStreamSection") == 0) sectionFailed = true;
        Sink::EntryPoint(name, result);
    }
    bool sectionFailed = false;
};

// The host stream of a file: a compound file through libgsf, or a folder.
class Storage {
public:
    ~Storage()
    {
        if (host_ == nullptr) return;
        if (folder_)
            FolderStorageFree(host_);
        else
            GsfStorageFree(host_);
    }
    // kExitOk, or kExitUnreadable with *why set.
    int Open(const std::string &path, std::string *why)
    {
        if (IsFolder(path)) {
            folder_ = true;
            host_ = FolderStorageOpen(path);
            if (host_ == nullptr) {
                *why = "cannot read the folder";
                return kExitUnreadable;
            }
            return kExitOk;
        }
        std::string detail;
        GsfOpenResult r = GsfStorageOpen(path, &host_, &detail);
        if (r == kGsfUnreadable) {
            *why = "cannot read the file" + (detail.empty() ? "" : ": " + detail);
            return kExitUnreadable;
        }
        notCompound_ = r == kGsfNotCompound;
        return kExitOk;
    }
    HostStream *Host() { return host_; }
    bool NotCompound() const { return notCompound_; }

private:
    HostStream *host_ = nullptr;
    bool folder_ = false;
    bool notCompound_ = false;
};

class Converter {
public:
    Converter(const Options &o, const Charset &charset, VwGetRtnsFn getRtns)
        : o_(o), charset_(charset), getRtns_(getRtns)
    {
    }

    int Convert(const std::string &path)
    {
        Storage storage;
        std::string why;
        if (int rc = storage.Open(path, &why); rc != kExitOk) {
            Fail(path, why);
            return rc;
        }
        std::string folder;
        if (!o_.output.empty() && o_.format != Format::Info) {
            folder = o_.output;
            if (o_.files.size() > 1) folder += "/" + UniqueStem(path);
            if (!MakeFolders(folder, &why)) {
                Fail(path, why);
                return kExitWrite;
            }
        }
        switch (o_.format) {
        case Format::Trace: return Trace(path, storage, folder);
        case Format::Csv:
            return folder.empty() ? CsvOne(path, storage) : CsvFolder(path, storage, folder);
        case Format::Json:
        case Format::Info: return Document(path, storage, folder);
        }
        return kExitUsage;
    }

private:
    std::string UniqueStem(const std::string &path)
    {
        std::string stem = Stem(path);
        std::string unique = stem;
        for (int n = 2; !stems_.insert(unique).second; n++) unique = stem + "-" + std::to_string(n);
        return unique;
    }

    std::string Target(const std::string &folder, const std::string &path, const char *suffix)
    {
        return folder.empty() ? std::string() : folder + "/" + Stem(path) + suffix;
    }

    // The status of a finished run, with its message.
    int Status(const std::string &path, const Storage &storage, const sdckit::DriveResult &r,
               bool sectionFailed)
    {
        switch (r.status) {
        case sdckit::DriveStatus::OpenRefused:
            if (r.openResult == SDC_OPEN_NO_DATA) {
                Fail(path, "no sheet holds cell data");
                return kExitNoData;
            }
            if (r.openResult == SDC_OPEN_PROTECTED) {
                Fail(path, "the document is password-protected");
                return kExitProtected;
            }
            Fail(path, storage.NotCompound()
                           ? "not a compound document"
                           : "not a StarOffice Calc document (a required sub-stream is missing "
                             "or cannot be read)");
            return kExitNotCalc;
        case sdckit::DriveStatus::ReadLimit:
            Fail(path, "the filter did not finish a section (read limit)");
            return kExitReadLimit;
        case sdckit::DriveStatus::NoRecord:
        case sdckit::DriveStatus::MissingRoutine:
            Fail(path, "the filter library does not work as a filter");
            return kExitNoFilter;
        case sdckit::DriveStatus::Completed: break;
        }
        if (sectionFailed) {
            Fail(path, "a section could not be read (its document information is missing)");
            return kExitSection;
        }
        return kExitOk;
    }

    void Report(const std::string &path, const DocumentModel &model)
    {
        if (model.Replaced() != 0)
            Fail(path, std::to_string(model.Replaced()) +
                           " cell(s) replaced by later cells at the same position");
        if (model.Dropped() != 0)
            Fail(path, std::to_string(model.Dropped()) +
                           " cell(s) dropped: they lie before the sheet's first position");
    }

    int Commit(const std::string &path, AtomicOutput &out, int status)
    {
        std::string why;
        if (!out.Commit(&why)) {
            Fail(path, why);
            return status == kExitOk ? kExitWrite : status;
        }
        return status;
    }

    // The trace is complete whatever the document holds: a refused open is a
    // trace of one line, and is written as such.
    int Trace(const std::string &path, Storage &storage, const std::string &folder)
    {
        AtomicOutput out;
        std::string why;
        if (!out.Open(Target(folder, path, ".trace"), &why)) {
            Fail(path, why);
            return kExitWrite;
        }
        Watched<sdckit::TraceWriter> trace(out.Stream());
        sdckit::Recorder recorder(trace);
        sdckit::DriveResult r = sdckit::Drive(getRtns_, storage.Host(), o_.drive, recorder);
        int status = Status(path, storage, r, trace.sectionFailed);
        return Commit(path, out, status);
    }

    int CsvOne(const std::string &path, Storage &storage)
    {
        AtomicOutput out;
        std::string why;
        if (!out.Open("", &why)) {
            Fail(path, why);
            return kExitWrite;
        }
        CsvSheetWriter writer(out.Stream(), charset_, SheetChoice{o_.sheet});
        Watched<DocumentModel> model(writer);
        sdckit::Recorder recorder(model);
        sdckit::DriveResult r = sdckit::Drive(getRtns_, storage.Host(), o_.drive, recorder);
        model.Finish();
        int status = Status(path, storage, r, model.sectionFailed);
        if (status == kExitOk && !writer.Found()) {
            Fail(path, "no sheet " + (o_.sheet.empty() ? std::string("1") : o_.sheet));
            status = kExitNoSheet;
        }
        if (status != kExitOk) return status;  // the output is dropped
        Report(path, model);
        return Commit(path, out, status);
    }

    int CsvFolder(const std::string &path, Storage &storage, const std::string &folder)
    {
        std::unique_ptr<AtomicOutput> current;
        bool writeFailed = false;
        auto open = [&](const std::string &name) -> std::ostream * {
            current = std::make_unique<AtomicOutput>();
            std::string why;
            if (!current->Open(folder + "/" + name, &why)) {
                Fail(path, why);
                writeFailed = true;
                return nullptr;
            }
            return &current->Stream();
        };
        auto close = [&]() -> bool {
            std::string why;
            bool ok = current->Commit(&why);
            if (!ok) {
                Fail(path, why);
                writeFailed = true;
            }
            current.reset();
            return ok;
        };
        CsvFolderWriter writer(charset_, open, close);
        Watched<DocumentModel> model(writer);
        sdckit::Recorder recorder(model);
        sdckit::DriveResult r = sdckit::Drive(getRtns_, storage.Host(), o_.drive, recorder);
        model.Finish();
        int status = Status(path, storage, r, model.sectionFailed);
        Report(path, model);
        if (status == kExitOk && writeFailed) status = kExitWrite;
        return status;
    }

    int Document(const std::string &path, Storage &storage, const std::string &folder)
    {
        AtomicOutput out;
        std::string why;
        if (!out.Open(o_.format == Format::Json ? Target(folder, path, ".json") : "", &why)) {
            Fail(path, why);
            return kExitWrite;
        }
        std::unique_ptr<DocumentWriter> writer;
        JsonWriter *json = nullptr;
        if (o_.format == Format::Json) {
            auto w = std::make_unique<JsonWriter>(out.Stream(), charset_, path);
            json = w.get();
            writer = std::move(w);
        } else {
            writer = std::make_unique<InfoWriter>(out.Stream(), charset_, path);
        }
        Watched<DocumentModel> model(*writer);
        sdckit::Recorder recorder(model);
        sdckit::DriveResult r = sdckit::Drive(getRtns_, storage.Host(), o_.drive, recorder);
        model.Finish();
        int status = Status(path, storage, r, model.sectionFailed);
        if (status != kExitOk) return status;  // the output is dropped
        if (json != nullptr) json->End("");
        Report(path, model);
        return Commit(path, out, status);
    }

    const Options &o_;
    const Charset &charset_;
    VwGetRtnsFn getRtns_;
    std::set<std::string> stems_;
};

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    int parsed = ParseArguments(argc, argv, &options);
    if (parsed >= 0) return parsed;

    Charset charset;
    std::string why;
    if (!charset.Load(options.encoding, &why)) return Usage(why);

    VwGetRtnsFn getRtns = LoadFilter(&why);
    if (getRtns == nullptr) {
        std::fprintf(stderr, "sdcdump: cannot load the filter library: %s\n", why.c_str());
        return kExitNoFilter;
    }

    Converter converter(options, charset, getRtns);
    int last = kExitOk;
    int failures = 0;
    for (const std::string &file : options.files) {
        int rc = converter.Convert(file);
        if (rc != kExitOk) {
            failures++;
            last = rc;
        }
    }
    if (failures == 0) return kExitOk;
    return options.files.size() == 1 ? last : kExitSomeFailed;
}
