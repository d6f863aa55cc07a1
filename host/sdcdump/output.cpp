// Whole-or-nothing output; see output.h.
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sdcdump {

namespace {

// The result is never empty, so a file name can be appended to it: "data/a.csv" gives "data",
// "/a.csv" gives "/" and a bare "a.csv" gives ".".
std::string Folder(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TempFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
}

}  // namespace

AtomicOutput::~AtomicOutput() { Abort(); }

bool AtomicOutput::Open(const std::string &finalPath, std::string *error)
{
    final_ = finalPath;
    // A rename works only within one file system, so the temporary file must lie beside the final
    // one; standard output has no such folder and uses the temporary one.
    std::string pattern =
        (finalPath.empty() ? TempFolder() : Folder(finalPath)) + "/.sdcdump-XXXXXX";
    std::string name = pattern;
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = "cannot create a temporary file in " + Folder(pattern) + ": " +
                 std::strerror(errno);
        return false;
    }
    // mkstemp creates the file with mode 0600, and the mask can be read only by setting it, hence
    // the second call to restore it. A mask of 022 gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // as an ordinary new file would be
    close(fd);
    temp_ = name;
    static thread_local char buffer[1 << 16];
    // The buffer has to be set before the file is opened to take effect.
    out_.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!out_) {
        *error = "cannot write " + temp_;
        std::remove(temp_.c_str());
        temp_.clear();
        return false;
    }
    open_ = true;
    return true;
}

bool AtomicOutput::Commit(std::string *error)
{
    if (!open_) return false;
    // Buffered bytes may still fail to reach the file, so the stream state is read only after this
    // flush.
    out_.flush();
    bool written = static_cast<bool>(out_);
    out_.close();
    open_ = false;
    if (!written) {
        *error = "cannot write " + (final_.empty() ? std::string("the output") : final_);
        Abort();
        return false;
    }
    if (final_.empty()) {
        std::FILE *in = std::fopen(temp_.c_str(), "rb");
        bool ok = in != nullptr;
        char chunk[1 << 16];
        size_t n;
        while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            ok = std::fwrite(chunk, 1, n, stdout) == n;
        if (in != nullptr) std::fclose(in);
        ok = ok && std::fflush(stdout) == 0;
        std::remove(temp_.c_str());
        temp_.clear();
        if (!ok) *error = "cannot write to standard output";
        return ok;
    }
    // Replaces an existing file in one step; until then the old content stays untouched.
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        *error = "cannot write " + final_ + ": " + std::strerror(errno);
        Abort();
        return false;
    }
    temp_.clear();
    return true;
}

// The stream and the file are undone separately, because Commit closes the stream before a step
// that can still fail. A second call, or one after a successful Commit, does nothing.
void AtomicOutput::Abort()
{
    if (open_) {
        out_.close();
        open_ = false;
    }
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        temp_.clear();
    }
}

// Tries each prefix in turn: "a/b/c" creates "a", "a/b", then "a/b/c". The empty prefix before a
// leading slash is skipped.
bool MakeFolders(const std::string &path, std::string *error)
{
    std::string sofar;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        sofar = path.substr(0, slash);
        at = slash + 1;
        if (sofar.empty()) continue;
        if (mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create the folder " + sofar + ": " + std::strerror(errno);
            return false;
        }
    }
    // EEXIST is also what mkdir reports when an ordinary file has the name, so only this check
    // proves that the path is a folder.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace sdcdump
