// walk.cpp - the recursive walk of a batch's inputs.
#include "walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sdcbatch {

struct Walker::Frame {
    std::string path;      // the folder, as opened
    std::string relative;  // its relative path ("" for a PATH itself)
    std::string root;      // the real path of the PATH this folder lies in
    dev_t dev;
    ino_t ino;
    std::vector<std::string> names;  // its entries, sorted
    size_t next = 0;
};

bool HasDocumentSuffix(const std::string &name)
{
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".sdc" || tail == ".vor";
}

bool IsFolderForm(const std::string &path)
{
    struct stat st;
    return stat((path + "/StarCalcDocument").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string RealPath(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string out = real;
    std::free(real);
    return out;
}

namespace {

std::string Join(const std::string &folder, const std::string &name)
{
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool Inside(const std::string &real, const std::string &root)
{
    if (root == "/") return !real.empty();
    return real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
           real[root.size()] == '/';
}

// The sizes of a folder-form document's files.
uint64_t FolderBytes(const std::string &path)
{
    uint64_t total = 0;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return 0;
    while (struct dirent *e = readdir(d)) {  // ends: readdir returns each entry once
        struct stat st;
        if (stat(Join(path, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += uint64_t(st.st_size);
    }
    closedir(d);
    return total;
}

std::string BaseName(const std::string &path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (base.empty() || base == "." || base == ".." || base == "/") {
        std::string real = RealPath(path);
        slash = real.rfind('/');
        base = slash == std::string::npos ? real : real.substr(slash + 1);
    }
    return base.empty() ? std::string("document") : base;
}

}  // namespace

Walker::Walker(std::vector<std::string> paths, bool sniff, std::pair<dev_t, ino_t> exclude)
    : paths_(std::move(paths)), sniff_(sniff), exclude_(exclude)
{
}

Walker::~Walker() = default;

// Pushes a folder to walk; false when there is nothing to push (then *out
// may hold an Unreadable candidate: the return says so through its kind).
bool Walker::Enter(const std::string &path, const std::string &relative, const std::string &root,
                   Candidate *out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (st.st_dev == exclude_.first && st.st_ino == exclude_.second) return false;
    // A folder already on the path (only a bind mount can bring one back).
    for (const auto &f : stack_)
        if (f->dev == st.st_dev && f->ino == st.st_ino) return false;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
        out->kind = Candidate::Kind::Unreadable;
        out->path = path;
        out->relative = relative.empty() ? BaseName(path) + "/" : relative + "/";
        out->message = std::string("cannot read the folder: ") + std::strerror(errno);
        return true;
    }
    auto frame = std::make_unique<Frame>();
    frame->path = path;
    frame->relative = relative;
    frame->root = root;
    frame->dev = st.st_dev;
    frame->ino = st.st_ino;
    errno = 0;
    while (struct dirent *e = readdir(d)) {  // ends: readdir returns each entry once
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        frame->names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(frame->names.begin(), frame->names.end());
    stack_.push_back(std::move(frame));
    return false;
}

const char kSpecialMessage[] = "not a regular file or folder (a FIFO, a device or a socket), not read";

bool Walker::Root(const std::string &path, Candidate *out)
{
    *out = Candidate();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // A missing file given by name is an input that failed.
        out->kind = Candidate::Kind::Document;
        out->path = path;
        out->relative = BaseName(path);
        return true;
    }
    if (S_ISDIR(st.st_mode) && !IsFolderForm(path)) {
        if (Enter(path, "", RealPath(path), out)) return true;
        return false;
    }
    out->path = path;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        out->kind = Candidate::Kind::Special;
        out->message = kSpecialMessage;
        return true;
    }
    out->relative = BaseName(path);
    out->folderForm = S_ISDIR(st.st_mode);
    out->bytes = out->folderForm ? FolderBytes(path) : uint64_t(st.st_size);
    return true;  // a file given by name is taken whatever its name
}

// A file the walk does not take for its name: counted, never opened.
static bool PassOver(Candidate *out)
{
    out->kind = Candidate::Kind::PassedOver;
    return true;
}

bool Walker::Next(Candidate *out)
{
    // Ends: every pass consumes one entry of the innermost folder, pops a
    // finished folder, or takes the next PATH; folders are entered once each.
    for (;;) {
        if (stack_.empty()) {
            if (nextPath_ == paths_.size()) return false;
            if (Root(paths_[nextPath_++], out)) return true;
            continue;
        }
        Frame &f = *stack_.back();
        if (f.next == f.names.size()) {
            stack_.pop_back();
            continue;
        }
        const std::string name = f.names[f.next++];
        std::string path = Join(f.path, name);
        std::string relative = f.relative.empty() ? name : f.relative + "/" + name;
        struct stat lst;
        if (lstat(path.c_str(), &lst) != 0) continue;  // gone since the listing
        *out = Candidate();
        out->path = path;
        out->relative = relative;
        if (S_ISLNK(lst.st_mode)) {
            struct stat st;
            bool wanted = sniff_ || HasDocumentSuffix(name);
            if (stat(path.c_str(), &st) != 0) {
                if (!wanted) return PassOver(out);
                out->kind = Candidate::Kind::LinkOut;
                out->message = "a symbolic link to nothing, not followed";
                return true;
            }
            if (S_ISDIR(st.st_mode)) {
                out->kind = Candidate::Kind::LinkOut;
                out->message = "a symbolic link to a folder, not followed";
                return true;
            }
            if (!wanted) return PassOver(out);
            if (!S_ISREG(st.st_mode)) {
                out->kind = Candidate::Kind::Special;
                out->message = kSpecialMessage;
                return true;
            }
            if (!Inside(RealPath(path), f.root)) {
                out->kind = Candidate::Kind::LinkOut;
                out->message = "a symbolic link out of the tree, not followed";
                return true;
            }
            out->bytes = uint64_t(st.st_size);
            out->byName = HasDocumentSuffix(name);
            return true;
        }
        if (S_ISDIR(lst.st_mode)) {
            if (IsFolderForm(path)) {
                out->folderForm = true;
                out->bytes = FolderBytes(path);
                return true;
            }
            std::string root = f.root;
            if (Enter(path, relative, root, out)) return true;
            continue;
        }
        bool byName = HasDocumentSuffix(name);
        if (!byName && !sniff_) return PassOver(out);
        if (!S_ISREG(lst.st_mode)) {  // devices, sockets, pipes: not documents, never opened
            out->kind = Candidate::Kind::Special;
            out->message = kSpecialMessage;
            return true;
        }
        out->byName = byName;
        out->bytes = uint64_t(lst.st_size);
        return true;
    }
}

std::string OutputStem(const std::string &relative)
{
    size_t slash = relative.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = relative.rfind('.');
    // A leading dot is part of the name (".hidden" keeps it).
    if (dot == std::string::npos || dot <= start) return relative;
    return relative.substr(0, dot);
}

}  // namespace sdcbatch
