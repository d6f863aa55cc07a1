// folders.h - the one rule for a path's folder, and making folders (host
// library and batch mode alike; header only, for the batch links none of
// the host library).
#ifndef SDCHOST_FOLDERS_H
#define SDCHOST_FOLDERS_H

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace sdchost {

// The part of path before its last '/': "" when it has none, "/" for a name
// right below the root ("/" itself has none).
inline std::string ParentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return path.size() > 1 ? "/" : "";
    return path.substr(0, slash);
}

// The last name of path, without the '/'s that end it ("a/b.sdc/" is
// "b.sdc"; "/" has none).
inline std::string BaseNameOf(const std::string &path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') end--;
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

// The folder to open for path's file: its ParentOf, "." when it has none.
inline std::string FolderOf(const std::string &path)
{
    std::string folder = ParentOf(path);
    return folder.empty() ? "." : folder;
}

// Creates folder and its missing parents (outermost first), each one made
// appended to *made when made is given; false with *error set when it cannot,
// or when folder is something else than a folder.
inline bool MakeFolders(const std::string &folder, std::string *error,
                        std::vector<std::string> *made = nullptr)
{
    if (folder.empty()) return true;
    if (mkdir(folder.c_str(), 0777) == 0) {
        if (made != nullptr) made->push_back(folder);
    } else if (errno == ENOENT) {
        // Ends: each call takes a shorter path, down to one without a parent.
        if (!MakeFolders(ParentOf(folder), error, made)) return false;
        if (mkdir(folder.c_str(), 0777) == 0) {
            if (made != nullptr) made->push_back(folder);
        } else if (errno != EEXIST) {
            *error = "cannot create the folder " + folder + ": " + std::strerror(errno);
            return false;
        }
    } else if (errno != EEXIST) {
        *error = "cannot create the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = folder + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace sdchost

#endif
