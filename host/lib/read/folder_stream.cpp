// Sub-streams as files of a folder; see folder_stream.h.
//
// Sub-stream files may be larger than 2 GiB: on a 32-bit system the file
// offsets must be 64-bit (fopen, fseeko and ftello of the large-file
// interface), which this must ask for before any system header.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif
#include "folder_stream.h"

#include <cstdio>
#include <cstring>

#include "storage_ops.h"
#include <new>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#include <sys/types.h>

#if !defined(_WIN32)
static_assert(sizeof(off_t) == 8, "sub-stream files over 2 GiB need 64-bit file offsets");
#endif

namespace {

// Made by FolderStorageOpen and freed by FolderStorageFree. Its children point back to it, so it
// must outlive them.
struct FolderStorage {
    HostStream ops;  // must stay first: the filter sees only this
    std::string folder;
    int openChildren;
};

// Owns its file; the parent is borrowed and used again at close.
struct FolderChild {
    HostStream ops;  // must stay first
    FolderStorage *parent;
    std::FILE *file;
};

// The plain ftell returns a long, which is 32 bits wide on some systems.
int64_t FileTell(std::FILE *f)
{
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

int FileSeek(std::FILE *f, int64_t at)
{
#if defined(_WIN32)
    return _fseeki64(f, at, SEEK_SET);
#else
    return fseeko(f, static_cast<off_t>(at), SEEK_SET);
#endif
}

// Frees the object itself, so self is invalid afterwards. The parent's count goes down first,
// while c can still be read.
int32_t SDC_CALL ChildClose(HostStream *self)
{
    auto *c = reinterpret_cast<FolderChild *>(self);
    std::fclose(c->file);
    c->parent->openChildren--;
    delete c;
    return 0;
}

// The end of the file is a success with *got 0. An error after some bytes delivers those bytes
// with 0; only an error with no bytes answers 1.
int32_t SDC_CALL ChildRead(HostStream *self, void *buffer, uint32_t count, uint32_t *got)
{
    auto *c = reinterpret_cast<FolderChild *>(self);
    size_t n = std::fread(buffer, 1, count, c->file);
    *got = static_cast<uint32_t>(n);
    return (n == 0 && std::ferror(c->file)) ? 1 : 0;
}

// Only origin 0, the start of the file, is supported.
int32_t SDC_CALL ChildSeek(HostStream *self, uint32_t origin, uint32_t offset)
{
    if (origin != 0) return 1;
    return FileSeek(reinterpret_cast<FolderChild *>(self)->file, offset) == 0 ? 0 : 1;
}

int32_t SDC_CALL ChildTell(HostStream *self, uint32_t *position)
{
    int64_t at = FileTell(reinterpret_cast<FolderChild *>(self)->file);
    *position = at < 0 ? 0 : static_cast<uint32_t>(at);
    return at < 0 ? 1 : 0;
}

// The upper bound keeps the cast to a signed offset from turning negative.
int32_t SDC_CALL ChildSeekLarge(HostStream *self, uint32_t origin, uint64_t offset)
{
    if (origin != 0 || offset > static_cast<uint64_t>(INT64_MAX)) return 1;
    return FileSeek(reinterpret_cast<FolderChild *>(self)->file, static_cast<int64_t>(offset)) == 0
               ? 0
               : 1;
}

int32_t SDC_CALL ChildTellLarge(HostStream *self, uint64_t *position)
{
    int64_t at = FileTell(reinterpret_cast<FolderChild *>(self)->file);
    *position = at < 0 ? 0 : static_cast<uint64_t>(at);
    return at < 0 ? 1 : 0;
}


int32_t SDC_CALL StorageQuery(HostStream *, uint32_t code, uint32_t)
{
    return code == SDC_QUERY_STORAGE ? 0 : 1;
}

// Keeps the joined path to one name directly below the folder. "SfxStyleSheets" passes; "", ".",
// "a..b", "a/b" and "C:x" are refused.
bool SafeName(const char *name)
{
    if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strstr(name, "..") != nullptr)
        return false;
    return std::strpbrk(name, "/\\:") == nullptr;
}

// The storage comes from request->parent, since no stream is passed as self. *child is written
// only on success.
int32_t SDC_CALL StorageOpenChild(HostStream **child, uint32_t kind, ChildRequest *request,
                                  uint32_t)
{
    if (kind != SDC_OPEN_CHILD_KIND || request == nullptr || request->parent == nullptr)
        return 1;
    auto *storage = reinterpret_cast<FolderStorage *>(request->parent);
    char name[SDC_CHILD_NAME_SIZE];
    std::memcpy(name, request->name, sizeof name);
    // A name that fills the whole field without a terminator is cut by one character here.
    name[sizeof name - 1] = 0;
    if (!SafeName(name)) return 1;
    std::string path = storage->folder + "/" + name;
#ifdef _WIN32
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 1;
#else
    // Only a regular file is a sub-stream: a FIFO or a device in its place is
    // not opened (opening one could block), nor read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 1;
    struct stat st;
    // fstat looks at the descriptor already open, so the check holds for the very file that is
    // read. F_SETFL then clears O_NONBLOCK, which was wanted for the opening only.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return 1;
    }
    // Once fdopen succeeds the FILE owns fd, so later failures call fclose alone; closing fd too
    // would close it twice.
    std::FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return 1;
    }
#endif
    auto *c = new (std::nothrow) FolderChild;
    if (c == nullptr) {
        std::fclose(f);
        return 1;
    }
    // The initialiser goes by position and must follow HostStream's member order. Children carry
    // StorageOpenChild as well, which works because it takes the storage from the request.
    c->ops = HostStream{ChildClose, ChildRead,  nullptr,        ChildSeek,     ChildTell,
                        sdchost::SubStreamQuery, StorageOpenChild, ChildSeekLarge, ChildTellLarge};
    c->parent = storage;
    c->file = f;
    // Counted only after the last step that can fail, so each increment is matched by one
    // ChildClose.
    storage->openChildren++;
    *child = &c->ops;
    return 0;
}

}  // namespace

// Null for a path that is missing or not a folder, or when memory runs out. Sub-streams are not
// looked for until they are opened.
HostStream *FolderStorageOpen(const std::string &folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    auto *s = new (std::nothrow) FolderStorage;
    if (s == nullptr) return nullptr;
    s->ops = HostStream{sdchost::StorageRootClose, sdchost::StorageRootRead, nullptr, sdchost::StorageRootSeek,
                        sdchost::StorageRootTell, StorageQuery,
                        StorageOpenChild, nullptr, nullptr};
    s->folder = folder;
    s->openChildren = 0;
    return &s->ops;
}

// Close the children first: ChildClose writes to the parent's count, which is gone after this.
void FolderStorageFree(HostStream *storage)
{
    delete reinterpret_cast<FolderStorage *>(storage);
}

int FolderStorageOpenChildren(HostStream *storage)
{
    return reinterpret_cast<FolderStorage *>(storage)->openChildren;
}
