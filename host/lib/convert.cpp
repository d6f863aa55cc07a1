// Convert: a document through a writer into files that appear whole or not
// at all, or onto standard output as it is read.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string_view>

#include "folders.h"
#include "utf8.h"
#include "writer.h"
#include "writers.h"

namespace sdchost {

namespace {

// The temporaries and folders of conversions in progress, for a signal
// handler to remove (RemoveTemporaries): a fixed table that is written with
// atomics only, so that the handler reads it safely at any moment. A
// conversion holds a few entries (its files, the folders it made); entries
// beyond the table are not removed on a signal.
struct Temporary {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 a file, 3 a folder
    // Initialized, so that the table is zeros from the start (constant
    // initialization): otherwise a constructor at start-up touched its 1 MB,
    // a fifth of a small conversion's page faults.
    char path[4096] = {};
};
constexpr size_t kTemporaries = 256;
Temporary gTemporaries[kTemporaries];

void Track(const std::string &path, bool folder)
{
    if (path.size() >= sizeof gTemporaries[0].path) return;
    for (Temporary &t : gTemporaries) {
        int free = 0;
        if (!t.state.compare_exchange_strong(free, 1)) continue;
        std::memcpy(t.path, path.c_str(), path.size() + 1);
        t.state.store(folder ? 3 : 2);
        return;
    }
}

void Untrack(const std::string &path)
{
    for (Temporary &t : gTemporaries) {
        int state = t.state.load();
        if ((state == 2 || state == 3) && path == t.path) {
            t.state.store(0);
            return;
        }
    }
}

// ".sdcdump-<final's name>-" (at most 100 bytes of the name), the start of
// the temporary files' names of an output.
std::string TemporaryPrefix(const std::string &final)
{
    std::string name = final.empty() ? "stdout" : final.substr(final.rfind('/') + 1);
    if (name.size() > 100) name.resize(100);
    return ".sdcdump-" + name + "-";
}

// Whether name is one of the temporaries named prefix + the six characters
// mkstemp adds (+ ".old", an earlier output kept aside while several are
// renamed): not every name that begins so (".sdcdump-a-" also begins the
// temporaries of an output named "a-b").
bool IsTemporary(std::string_view name, const std::string &prefix)
{
    if (name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = name.substr(prefix.size());
    return rest.size() == 6 || (rest.size() == 10 && rest.substr(6) == ".old");
}

// Removes the regular files in folder that are temporaries of prefix: those
// of a conversion to the same output that was killed.
void RemoveLeftovers(const std::string &folder, const std::string &prefix)
{
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) return;
    std::vector<std::string> stale;
    while (struct dirent *e = readdir(d))  // ends: readdir gives each entry once
        if (IsTemporary(e->d_name, prefix)) stale.emplace_back(e->d_name);
    for (const std::string &name : stale) {
        struct stat st;
        if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), name.c_str(), 0);
    }
    closedir(d);
}

std::string TempFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
}

// The files and folders of one conversion. Folders are made when the first
// file needs them and remembered, so that a failure removes what it made.
class Outputs {
public:
    ~Outputs() { Abort(); }

    // Creates folder and its missing parents, remembered (and tracked) for
    // removal on failure.
    bool MakeFolders(const std::string &folder, std::string *error)
    {
        const size_t before = made_.size();
        const bool ok = sdchost::MakeFolders(folder, error, &made_);
        for (size_t i = before; i < made_.size(); i++) Track(made_[i], true);
        return ok;
    }

    // A new temporary file in folder for final (empty: to be copied to
    // standard output), created with the mode an ordinary new file gets.
    std::FILE *Create(const std::string &folder, const std::string &final, std::string *temp,
                      std::string *error)
    {
        if (!final.empty() && !MakeFolders(folder, error)) return nullptr;
        // Named after the output, so that whoever finds one left by a
        // process that was killed knows whose it is (sdcfilter.dask), and
        // the next conversion to the same output removes it.
        const std::string prefix = TemporaryPrefix(final);
        if (!final.empty()) RemoveLeftovers(folder, prefix);
        std::string name = folder + "/" + prefix + "XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0) {
            *error = "cannot create a file in " + folder + ": " + std::strerror(errno);
            return nullptr;
        }
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        std::FILE *f = fdopen(fd, "wb");
        if (f == nullptr) {
            close(fd);
            std::remove(name.c_str());
            *error = "cannot write " + name;
            return nullptr;
        }
        static constexpr size_t kBuffer = 1 << 16;
        std::setvbuf(f, nullptr, _IOFBF, kBuffer);
        files_.push_back(File{name, final, f});
        Track(name, false);
        *temp = name;
        return f;
    }

    // Closes the file most recently created (its data is complete).
    bool CloseLast(std::string *error)
    {
        if (files_.empty() || files_.back().stream == nullptr) return true;
        File &f = files_.back();
        bool ok = std::fflush(f.stream) == 0 && !std::ferror(f.stream);
        ok = std::fclose(f.stream) == 0 && ok;
        f.stream = nullptr;
        if (!ok) *error = "cannot write " + (f.final.empty() ? std::string("the output") : f.final) +
                          ": " + std::strerror(errno);
        return ok;
    }

    // The bytes written into files so far (standard output not counted).
    uint64_t Bytes() const
    {
        uint64_t total = 0;
        for (const File &f : files_) {
            if (f.final.empty()) continue;
            off_t at = f.stream != nullptr ? ftello(f.stream) : -1;
            struct stat st;
            if (at < 0 && stat(f.temp.c_str(), &st) == 0) at = st.st_size;
            if (at > 0) total += static_cast<uint64_t>(at);
        }
        return total;
    }

    // Every file to its final name (or copied to standard output). The
    // renames are all or nothing: a final name that holds a file has it kept
    // aside under a second name until every rename has succeeded, and put
    // back when one fails, so that a failure leaves every earlier output as
    // it was.
    bool Commit(std::vector<std::string> *written, std::string *error)
    {
        for (File &f : files_) {
            if (f.stream != nullptr) {
                bool ok = std::fflush(f.stream) == 0 && !std::ferror(f.stream);
                ok = std::fclose(f.stream) == 0 && ok;
                f.stream = nullptr;
                if (!ok) {
                    *error = "cannot write " + f.final + ": " + std::strerror(errno);
                    Abort();
                    return false;
                }
            }
        }
        for (const File &f : files_) {
            struct stat st;
            if (!f.final.empty() && lstat(f.final.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                *error = "cannot write " + f.final + ": a folder has its name";
                Abort();
                return false;
            }
        }
        std::vector<std::pair<std::string, std::string>> aside;  // (final, kept under)
        std::vector<std::string> placed;
        auto undo = [&] {
            for (const std::string &p : placed) std::remove(p.c_str());
            for (const auto &[final, kept] : aside) std::rename(kept.c_str(), final.c_str());
            Abort();
        };
        for (File &f : files_) {
            if (f.final.empty()) continue;
            std::string kept = f.temp + ".old";
            if (link(f.final.c_str(), kept.c_str()) == 0)
                aside.emplace_back(f.final, kept);
            else if (errno != ENOENT) {
                *error = "cannot write " + f.final + ": " + std::strerror(errno);
                undo();
                return false;
            }
            if (std::rename(f.temp.c_str(), f.final.c_str()) != 0) {
                *error = "cannot write " + f.final + ": " + std::strerror(errno);
                undo();
                return false;
            }
            placed.push_back(f.final);
            Untrack(f.temp);
            f.temp.clear();
        }
        for (const auto &entry : aside) std::remove(entry.second.c_str());
        for (File &f : files_) {
            if (!f.final.empty()) {
                written->push_back(f.final);
                continue;
            }
            if (!CopyOut(f.temp, error)) {
                Abort();
                return false;
            }
            std::remove(f.temp.c_str());
            Untrack(f.temp);
            f.temp.clear();
        }
        files_.clear();
        for (const std::string &folder : made_) Untrack(folder);
        made_.clear();
        return true;
    }

    // Removes every temporary file, and the folders made (when empty).
    void Abort()
    {
        for (File &f : files_) {
            if (f.stream != nullptr) std::fclose(f.stream);
            if (!f.temp.empty()) {
                std::remove(f.temp.c_str());
                Untrack(f.temp);
            }
        }
        files_.clear();
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            rmdir(it->c_str());
            Untrack(*it);
        }
        made_.clear();
    }

private:
    struct File {
        std::string temp, final;
        std::FILE *stream;
    };

    static bool CopyOut(const std::string &temp, std::string *error)
    {
        std::FILE *in = std::fopen(temp.c_str(), "rb");
        bool ok = in != nullptr;
        char chunk[1 << 16];
        size_t n;
        // Each read takes the next part of the file; it ends at its end.
        while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            ok = std::fwrite(chunk, 1, n, stdout) == n;
        if (in != nullptr) std::fclose(in);
        ok = ok && std::fflush(stdout) == 0;
        if (!ok) *error = "cannot write to standard output";
        return ok;
    }

    std::vector<File> files_;
    std::vector<std::string> made_;
};

class ConvertSink : public Sink {
public:
    ConvertSink(Outputs &outputs, const std::string &dest, bool oneFile, ConvertInfo &info)
        : outputs_(outputs), dest_(dest), oneFile_(oneFile), info_(info)
    {
    }

    std::FILE *Stream(std::string *error) override
    {
        if (stream_ != nullptr) return stream_;
        if (dest_.empty()) return stream_ = stdout;
        std::string temp;
        stream_ = outputs_.Create(FolderOf(dest_), dest_, &temp, error);
        return stream_;
    }

    bool Path(std::string *path, std::string *error) override
    {
        if (!path_.empty()) {
            *path = path_;
            return true;
        }
        std::string folder = dest_.empty() ? TempFolder() : FolderOf(dest_);
        if (outputs_.Create(folder, dest_, &path_, error) == nullptr) return false;
        if (!outputs_.CloseLast(error)) return false;  // the writer opens it by its path
        *path = path_;
        return true;
    }

    std::FILE *OpenSheet(const std::string &name, std::string *error) override
    {
        if (dest_.empty()) return stdout;
        std::string temp;
        if (oneFile_) return outputs_.Create(FolderOf(dest_), dest_, &temp, error);
        // A sheet template may name an absolute path.
        std::string final = !name.empty() && name[0] == '/' ? name : dest_ + "/" + name;
        // Two sheets whose names a template makes the same would overwrite
        // each other: the document fails instead, and nothing is kept.
        if (!opened_.insert(final).second) {
            *error = "two sheets would be written to the same file '" + final +
                     "' (their names are the same once made safe); put %n in the sheet template";
            return nullptr;
        }
        return outputs_.Create(FolderOf(final), final, &temp, error);
    }

    void Note(const std::string &note) override { info_.notes.push_back(note); }

    bool CloseSheet(std::string *error) override
    {
        if (dest_.empty()) {
            if (std::fflush(stdout) == 0) return true;
            *error = "cannot write to standard output";
            return false;
        }
        return outputs_.CloseLast(error);
    }

private:
    Outputs &outputs_;
    std::string dest_;
    bool oneFile_;
    ConvertInfo &info_;
    std::FILE *stream_ = nullptr;
    std::string path_;
    std::set<std::string> opened_;  // the per-sheet files made so far
};

// Passes the writer the sheets it is to write: for a per-sheet format, those
// that WriterOptions::sheet chooses.
class Chooser : public SheetHandler {
public:
    Chooser(Writer &writer, const WriterInfo &format, const WriterOptions &o, bool toStdout,
            ConvertInfo &info, std::function<uint64_t()> written, uint64_t maxBytes)
        : writer_(writer), info_(info),
          choose_(format.perSheet && (toStdout || o.oneFile || !o.sheet.empty())),
          choice_(o.sheet), written_(std::move(written)), maxBytes_(maxBytes)
    {
    }
    bool Head(const Document &doc, std::string *error) override { return writer_.Head(doc, error); }
    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        if (seen_.size() < kSeenListed) seen_.emplace_back(sheet.index, sheet.name);
        seenCount_++;
        if (choose_ && (found_ || !SheetMatches(choice_, sheet))) {
            if (choice_.empty()) info_.notWritten.emplace_back(sheet.index, sheet.name);
            return true;
        }
        found_ = true;
        return writer_.SheetDone(doc, sheet, error) && WithinBound(error);
    }
    bool Missing() const { return choose_ && !found_; }
    // The sheets there are, for the message of a sheet not found: "1 Tabelle1,
    // 2 Tabelle2" (the first kSeenListed, then how many more).
    std::string Seen() const
    {
        if (seenCount_ == 0) return "the document has no sheet";
        std::string list;
        for (const auto &[index, name] : seen_)
            list += (list.empty() ? "" : ", ") + std::to_string(index) + " " + PrintableName(name);
        if (seenCount_ > seen_.size())
            list += " and " + std::to_string(seenCount_ - seen_.size()) + " more";
        return "the document has sheet" + std::string(seenCount_ == 1 ? " " : "s ") + list;
    }
    // False with *error once the files written pass the bound.
    bool WithinBound(std::string *error)
    {
        if (maxBytes_ == 0 || written_() <= maxBytes_) return true;
        tooLarge_ = true;
        *error = "the output passes " + std::to_string(maxBytes_ >> 20) +
                 " MB (--max-output); nothing is kept";
        return false;
    }
    bool TooLarge() const { return tooLarge_; }

private:
    Writer &writer_;
    ConvertInfo &info_;
    bool choose_;
    std::string choice_;
    bool found_ = false;
    std::function<uint64_t()> written_;  // the bytes of the outputs so far
    uint64_t maxBytes_;
    bool tooLarge_ = false;
    static constexpr size_t kSeenListed = 20;
    std::vector<std::pair<uint32_t, std::string>> seen_;
    uint64_t seenCount_ = 0;
};

// The size of the input: a file's, or the files' of a folder-form document.
uint64_t InputBytes(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    uint64_t total = 0;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d))  // ends: readdir gives each entry once
            if (stat((path + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                total += static_cast<uint64_t>(st.st_size);
        closedir(d);
    }
    return total;
}

// The bound in bytes for a document (writer.h); 0: none.
uint64_t MaxOutputBytes(const WriterOptions &o, const std::string &path)
{
    if (o.maxOutputMb) return *o.maxOutputMb > (uint64_t{1} << 40) ? 0 : *o.maxOutputMb << 20;
    const uint64_t input = InputBytes(path);
    const uint64_t floor = kDefaultMaxOutputMb << 20;
    return input > floor / kMaxOutputRatio ? input * kMaxOutputRatio : floor;
}

void Count(const Document &doc, ConvertInfo *info)
{
    info->sheets = doc.sheetCount;
    info->cells = doc.cellCount;
    info->replaced = doc.replaced;
    info->dropped = doc.dropped;
}

}  // namespace

void RemoveLeftoversOf(const std::string &final)
{
    if (final.empty()) return;
    RemoveLeftovers(FolderOf(final), TemporaryPrefix(final));
    struct stat st;
    if (lstat(final.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    DIR *d = opendir(final.c_str());
    if (d == nullptr) return;
    // A per-sheet output's folder: the temporaries of its files, whichever
    // they are (those of a sheet not yet written have no file to name them).
    std::vector<std::string> prefixes;
    while (struct dirent *e = readdir(d)) {  // ends: readdir gives each entry once
        const std::string_view name = e->d_name;
        const size_t cut = name.size() >= 4 && name.substr(name.size() - 4) == ".old" ? 10 : 6;
        if (name.size() > 9 + cut && name.substr(0, 9) == ".sdcdump-" && name[name.size() - cut - 1] == '-')
            prefixes.emplace_back(name.substr(0, name.size() - cut));
    }
    closedir(d);
    for (const std::string &prefix : prefixes) RemoveLeftovers(final, prefix);
}

bool SheetMatches(const std::string &choice, const Sheet &sheet)
{
    if (choice.empty()) return sheet.index == 1;
    if (choice.find_first_not_of("0123456789") == std::string::npos && choice.size() <= 9)
        return std::strtoul(choice.c_str(), nullptr, 10) == sheet.index;
    return sheet.name == choice;
}

std::string SafeFileName(const std::string &name)
{
    std::string safe;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        bool bad = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                   c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        safe.push_back(bad ? '_' : static_cast<char>(c));
    }
    // No "..", and no name that a shell or a listing would hide.
    for (size_t at; (at = safe.find("..")) != std::string::npos;) safe.replace(at, 2, "_");
    if (!safe.empty() && safe[0] == '.') safe[0] = '_';
    if (safe.size() > 100) {
        safe.resize(100);
        while (!safe.empty() && (static_cast<unsigned char>(safe.back()) & 0xC0) == 0x80)
            safe.pop_back();  // do not cut a character in two
        if (!safe.empty() && static_cast<unsigned char>(safe.back()) >= 0xC0) safe.pop_back();
    }
    return safe;
}

std::string SheetFileName(const Sheet &sheet, const char *suffix)
{
    std::string safe = SafeFileName(sheet.name);
    if (safe.empty()) safe = "sheet";
    return std::to_string(sheet.index) + "-" + safe + suffix;
}

bool CheckSheetTemplate(const std::string &pattern, std::string *error)
{
    // Ends: every pass moves past one character, or two for a '%'.
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') continue;
        char next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        if (next != 'n' && next != 's' && next != 'f' && next != '%') {
            *error = "the sheet template '" + pattern + "' has '%" + std::string(next ? 1 : 0, next) +
                     "'; it takes %n (number), %s (sheet name), %f (document name), %%";
            return false;
        }
        i++;
    }
    return true;
}

std::string SheetFileName(const Sheet &sheet, const char *suffix, const WriterOptions &options)
{
    if (options.sheetTemplate.empty()) return SheetFileName(sheet, suffix);
    const std::string &t = options.sheetTemplate;
    std::string out;
    // Ends: every pass moves past one character, or two for a '%'.
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] != '%' || i + 1 == t.size()) {
            out += t[i];
            continue;
        }
        char c = t[++i];
        if (c == 'n') out += std::to_string(sheet.index);
        else if (c == 's') out += SafeFileName(sheet.name).empty() ? "sheet" : SafeFileName(sheet.name);
        else if (c == 'f') out += SafeFileName(options.stem);
        else out += c;  // %%
    }
    return out;
}

namespace {

Result ConvertOnce(const Filter &filter, const std::string &path, const Options &options,
                   const WriterInfo &format, const WriterOptions &writerOptions,
                   const std::string &dest, ConvertInfo *info)
{
    ConvertInfo ignored;
    if (info == nullptr) info = &ignored;
    *info = ConvertInfo();
    Outputs outputs;
    ConvertSink sink(outputs, dest, format.perSheet && writerOptions.oneFile, *info);
    std::string why;

    std::unique_ptr<Writer> writer = format.make(writerOptions, sink);
    Chooser chooser(*writer, format, writerOptions, dest.empty(), *info,
                    [&outputs] { return outputs.Bytes(); },
                    dest.empty() ? 0 : MaxOutputBytes(writerOptions, path));
    Document doc;
    Result r = writer->Read(filter, path, options, doc, chooser);
    Count(doc, info);
    if (chooser.TooLarge()) r.status = Status::TooLarge;
    if (r.ok() && chooser.Missing()) {
        r = {Status::NoSheet, "no sheet " +
                                  (writerOptions.sheet.empty() ? std::string("1")
                                                               : writerOptions.sheet) +
                                  "; " + chooser.Seen()};
        info->notWritten.clear();
    }
    // (A document model was built: the trace has none.)
    if (r.delivered() && doc.info.formatId != 0 && doc.cellCount == 0)
        info->notes.push_back(kNoCellsNote);
    if (!writer->End(doc, r, &why) && writer->Delivers(r)) r = {Status::WriteFailed, why};
    if (writer->Delivers(r) && !chooser.WithinBound(&why)) r = {Status::TooLarge, why};
    if (!writer->Delivers(r) || (r.status == Status::Damaged && !writerOptions.writeDamaged)) {
        if (dest.empty()) std::fflush(stdout);
        return r;  // outputs drops its files and the folders it made
    }
    if (dest.empty() && std::fflush(stdout) != 0)
        return {Status::WriteFailed, "cannot write to standard output"};
    if (!outputs.Commit(&info->outputs, &why)) return {Status::WriteFailed, why};
    return r;
}

}  // namespace

Result Convert(const Filter &filter, const std::string &path, const Options &options,
               const WriterInfo &format, const WriterOptions &writerOptions,
               const std::string &dest, ConvertInfo *info)
{
    return Guarded([&] { return ConvertOnce(filter, path, options, format, writerOptions, dest, info); });
}

namespace {

// The outputs of a conversion in memory: each stream a buffer of stdio's
// (open_memstream), and a seekable output a temporary file, read in and
// removed once the writer is done with it. For hosts whose file system is no
// place for the outputs (the page's WebAssembly module) and callers that want
// the bytes.
class MemorySink : public Sink {
public:
    explicit MemorySink(ConvertInfo &info) : info_(info) {}
    MemorySink(const MemorySink &) = delete;
    MemorySink &operator=(const MemorySink &) = delete;
    ~MemorySink() override
    {
        for (Buffer &b : buffers_) {
            if (b.stream != nullptr) std::fclose(b.stream);
            std::free(b.data);
        }
        if (!path_.empty()) std::remove(path_.c_str());
    }

    std::FILE *Stream(std::string *error) override
    {
        if (document_ == nullptr) document_ = Open("", error);
        return document_;
    }

    bool Path(std::string *path, std::string *error) override
    {
        if (path_.empty()) {
            std::string name = TempFolder() + "/.sdcdump-memory-XXXXXX";
            int fd = mkstemp(name.data());
            if (fd < 0) {
                *error = "cannot create a file in " + TempFolder() + ": " + std::strerror(errno);
                return false;
            }
            close(fd);
            path_ = name;
        }
        *path = path_;
        return true;
    }

    std::FILE *OpenSheet(const std::string &name, std::string *error) override
    {
        if (!names_.insert(name).second) {
            *error = "two sheets would be written to the same file '" + name +
                     "' (their names are the same once made safe); put %n in the sheet template";
            return nullptr;
        }
        return Open(name, error);
    }

    bool CloseSheet(std::string *error) override
    {
        if (buffers_.empty() || std::fflush(buffers_.back().stream) == 0) return true;
        *error = "cannot write the output: " + std::string(std::strerror(errno));
        return false;
    }

    void Note(const std::string &note) override { info_.notes.push_back(note); }

    // The bytes held so far.
    uint64_t Bytes() const
    {
        uint64_t total = 0;
        for (const Buffer &b : buffers_) {
            if (b.stream != nullptr) std::fflush(b.stream);  // brings size up to date
            total += b.size;
        }
        struct stat st;
        if (!path_.empty() && stat(path_.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
        return total;
    }

    // Every output, moved into outputs in the order they were opened.
    bool Take(std::vector<MemoryOutput> *outputs, std::string *error)
    {
        for (Buffer &b : buffers_) {
            bool ok = std::fflush(b.stream) == 0 && !std::ferror(b.stream);
            ok = std::fclose(b.stream) == 0 && ok;
            b.stream = nullptr;
            if (!ok) {
                *error = "cannot write the output";
                return false;
            }
            outputs->push_back(MemoryOutput{b.name, std::string(b.data, b.size)});
        }
        if (!path_.empty()) {
            MemoryOutput out;
            std::FILE *in = std::fopen(path_.c_str(), "rb");
            bool ok = in != nullptr;
            char chunk[1 << 16];
            size_t n;
            // Each read takes the next part of the file; it ends at its end.
            while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) out.bytes.append(chunk, n);
            if (in != nullptr) ok = !std::ferror(in) && std::fclose(in) == 0 && ok;
            if (!ok) {
                *error = "cannot read back the output";
                return false;
            }
            outputs->push_back(std::move(out));
        }
        return true;
    }

private:
    struct Buffer {
        std::string name;
        char *data = nullptr;
        size_t size = 0;
        std::FILE *stream = nullptr;
    };

    std::FILE *Open(const std::string &name, std::string *error)
    {
        buffers_.push_back(Buffer{name});
        Buffer &b = buffers_.back();
        b.stream = open_memstream(&b.data, &b.size);
        if (b.stream == nullptr) {
            buffers_.pop_back();
            *error = "no memory for the output";
        }
        return b.stream;
    }

    ConvertInfo &info_;
    std::deque<Buffer> buffers_;  // stable addresses: stdio updates data and size
    std::FILE *document_ = nullptr;
    std::string path_;
    std::set<std::string> names_;
};

Result ConvertToMemoryOnce(const Filter &filter, const std::string &path, const Options &options,
                           const WriterInfo &format, const WriterOptions &writerOptions,
                           std::vector<MemoryOutput> *outputs, ConvertInfo *info)
{
    ConvertInfo ignored;
    if (info == nullptr) info = &ignored;
    *info = ConvertInfo();
    outputs->clear();
    MemorySink sink(*info);
    std::string why;
    std::unique_ptr<Writer> writer = format.make(writerOptions, sink);
    Chooser chooser(*writer, format, writerOptions, false, *info, [&sink] { return sink.Bytes(); },
                    MaxOutputBytes(writerOptions, path));
    Document doc;
    Result r = writer->Read(filter, path, options, doc, chooser);
    Count(doc, info);
    if (chooser.TooLarge()) r.status = Status::TooLarge;
    if (r.ok() && chooser.Missing())
        r = {Status::NoSheet, "no sheet " + (writerOptions.sheet.empty() ? std::string("1")
                                                                          : writerOptions.sheet)};
    if (!writer->End(doc, r, &why) && writer->Delivers(r)) r = {Status::WriteFailed, why};
    if (writer->Delivers(r) && !chooser.WithinBound(&why)) r = {Status::TooLarge, why};
    if (!writer->Delivers(r) || (r.status == Status::Damaged && !writerOptions.writeDamaged))
        return r;
    if (!sink.Take(outputs, &why)) {
        outputs->clear();
        return {Status::WriteFailed, why};
    }
    return r;
}

}  // namespace

Result ConvertToMemory(const Filter &filter, const std::string &path, const Options &options,
                       const WriterInfo &format, const WriterOptions &writerOptions,
                       std::vector<MemoryOutput> *outputs, ConvertInfo *info)
{
    return Guarded([&] {
        return ConvertToMemoryOnce(filter, path, options, format, writerOptions, outputs, info);
    });
}

void RemoveTemporaries()
{
    // Files first, then folders, innermost (made last) first.
    for (Temporary &t : gTemporaries)
        if (t.state.load() == 2) unlink(t.path);
    for (size_t i = kTemporaries; i-- > 0;)
        if (gTemporaries[i].state.load() == 3) rmdir(gTemporaries[i].path);
}

namespace {

void RemoveAndStop(int sig)
{
    RemoveTemporaries();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void RemoveTemporariesOnSignal()
{
    struct sigaction sa {};
    sa.sa_handler = RemoveAndStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace sdchost
