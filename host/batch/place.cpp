// place.cpp - whole-document replacement of outputs.
#include "place.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace sdcbatch {

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// Folders known to exist; the output tree only grows during a run. Bounded by
// the number of output folders.
std::set<std::string> &KnownFolders()
{
    static std::set<std::string> known;
    return known;
}

}  // namespace

bool RemoveTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    return nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

std::string ParentOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool MakeFolders(const std::string &path, std::string *error)
{
    if (path.empty() || KnownFolders().count(path) != 0) return true;
    if (mkdir(path.c_str(), 0777) != 0) {
        if (errno == ENOENT) {
            if (!MakeFolders(ParentOf(path), error)) return false;
            if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
                *error = "cannot create the folder " + path + ": " + std::strerror(errno);
                return false;
            }
        } else if (errno != EEXIST) {
            *error = "cannot create the folder " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + " is not a folder";
        return false;
    }
    KnownFolders().insert(path);
    return true;
}

bool Place(const std::string &dest, const std::string &final, bool folder, std::string *error)
{
    if (!MakeFolders(ParentOf(final), error)) return false;
    if (!folder) {
        if (rename(dest.c_str(), final.c_str()) == 0) return true;
        *error = "cannot move the output to " + final + ": " + std::strerror(errno);
        return false;
    }
    if (rename(dest.c_str(), final.c_str()) == 0) return true;  // nothing there before
    if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR && errno != ENOTDIR) {
        *error = "cannot move the output to " + final + ": " + std::strerror(errno);
        return false;
    }
    // The new folder and the old one change places in one step; the old
    // one, now at dest in the partial folder, goes after.
    if (renameat2(AT_FDCWD, dest.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) == 0) {
        RemoveTree(dest);
        return true;
    }
    // A file system without the exchange: the old one aside, then the new in.
    std::string aside = dest + ".old";
    if (rename(final.c_str(), aside.c_str()) != 0 || rename(dest.c_str(), final.c_str()) != 0) {
        *error = "cannot move the output to " + final + ": " + std::strerror(errno);
        return false;
    }
    RemoveTree(aside);
    return true;
}

}  // namespace sdcbatch
