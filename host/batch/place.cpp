// place.cpp - whole-document replacement of outputs, confined below the
// output folder (place.h).
#include "place.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace sdcbatch {

namespace {

// The components of a relative path; false for an absolute path, "." or "..".
bool Components(const std::string &relative, std::vector<std::string> *out)
{
    if (!relative.empty() && relative[0] == '/') return false;
    size_t at = 0;
    // Ends: every pass moves at past the next '/' or to the end.
    while (at <= relative.size()) {
        size_t slash = relative.find('/', at);
        if (slash == std::string::npos) slash = relative.size();
        std::string part = relative.substr(at, slash - at);
        at = slash + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") return false;
        out->push_back(part);
    }
    return true;
}

// openat without a link anywhere on the way, or -1 with errno set.
int OpenNoLinks(int base, const std::string &relative, int flags)
{
    if (relative.empty()) return openat(base, ".", flags | O_CLOEXEC);
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    static bool missing = false;  // the kernel has no openat2 (set once, in one direction)
    if (!missing) {
        struct open_how how {};
        how.flags = uint64_t(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return int(fd);
        missing = true;
    }
#endif
    std::vector<std::string> parts;
    if (!Components(relative, &parts)) {
        errno = EXDEV;
        return -1;
    }
    if (parts.empty()) return openat(base, ".", flags | O_CLOEXEC);
    int fd = base;
    // Ends: one pass per component.
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        int next = openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd != base) close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    int last = openat(fd, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    if (fd != base) close(fd);
    errno = saved;
    return last;
}

// Removes name in the folder dirfd with everything in it, links as links.
bool RemoveAt(int dirfd, const char *name, int depth)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
    if (depth > 256) return false;  // deeper than any output this program makes
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))  // ends: readdir gives each entry once
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    bool ok = true;
    for (const std::string &n : names) ok = RemoveAt(fd, n.c_str(), depth + 1) && ok;
    closedir(d);
    return (unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

std::string BaseOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool RemoveTree(const std::string &path)
{
    return RemoveAt(AT_FDCWD, path.c_str(), 0);
}

bool RemoveBeneath(int base, const std::string &relative)
{
    std::string why;
    int parent = OpenFolderBeneath(base, ParentOf(relative), false, &why);
    if (parent < 0) return errno == ENOENT;
    // A link or a special file there is none of ours: it stays.
    struct stat st;
    const std::string name = BaseOf(relative);
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        close(parent);
        return false;
    }
    bool ok = RemoveAt(parent, name.c_str(), 0);
    close(parent);
    return ok;
}

int OpenFolderBeneath(int base, const std::string &relative, bool create, std::string *error)
{
    int fd = OpenNoLinks(base, relative, O_PATH | O_DIRECTORY);
    if (fd >= 0 || !create || errno != ENOENT) {
        if (fd < 0)
            *error = "cannot open the folder " + relative + ": " +
                     (errno == ELOOP || errno == ENOTDIR || errno == EXDEV
                          ? std::string("a symbolic link or a file is in its place")
                          : std::string(std::strerror(errno)));
        return fd;
    }
    // A folder missing: its parent first, then it.
    std::string parent = ParentOf(relative);
    int up = OpenFolderBeneath(base, parent, true, error);
    if (up < 0) return -1;
    std::string name = BaseOf(relative);
    if (mkdirat(up, name.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = "cannot create the folder " + relative + ": " + std::strerror(errno);
        close(up);
        return -1;
    }
    fd = openat(up, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) *error = "cannot open the folder " + relative + ": a symbolic link or a file is in its place";
    close(up);
    return fd;
}

bool Place(const std::string &dest, int base, const std::string &final, bool folder,
           std::string *error)
{
    int parent = OpenFolderBeneath(base, ParentOf(final), true, error);
    if (parent < 0) return false;
    const std::string name = BaseOf(final);
    auto fail = [&](const std::string &why) {
        *error = "cannot move the output to " + final + ": " + why;
        close(parent);
        return false;
    };
    // A new file is linked into place (its dest is removed after, with the
    // worker's leftovers): a rename from one folder into another takes the
    // file system's one lock for such renames, on which 15 workers queued,
    // where a link locks only the two folders. It is tried first, without
    // looking: a link never replaces a name, and looking up a name not
    // there takes the folder's lock a second time, where the workers
    // converting one folder's documents queued again. Whatever is at final
    // (a file to replace, a link, a special file) makes it fail with
    // EEXIST, and is then looked at; replacing a file stays a rename (one
    // step), and so does a file system without links.
    if (!folder && linkat(AT_FDCWD, dest.c_str(), parent, name.c_str(), 0) == 0) {
        close(parent);
        return true;
    }
    struct stat st;
    bool exists = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode)) return fail("a symbolic link is in its place");
    if (exists && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return fail("a special file (a FIFO, a device or a socket) is in its place");
    if (!folder || !exists) {
        if (renameat(AT_FDCWD, dest.c_str(), parent, name.c_str()) != 0) return fail(std::strerror(errno));
        close(parent);
        return true;
    }
    // The new folder and the old one change places in one step; the old
    // one, now at dest in the partial folder, goes after.
    if (renameat2(AT_FDCWD, dest.c_str(), parent, name.c_str(), RENAME_EXCHANGE) == 0) {
        close(parent);
        RemoveTree(dest);
        return true;
    }
    // A file system without the exchange: the old one aside, then the new in.
    std::string aside = dest + ".old";
    if (renameat(parent, name.c_str(), AT_FDCWD, aside.c_str()) != 0 ||
        renameat(AT_FDCWD, dest.c_str(), parent, name.c_str()) != 0)
        return fail(std::strerror(errno));
    close(parent);
    RemoveTree(aside);
    return true;
}

}  // namespace sdcbatch
