// walk.h - the walk over the folders and files a batch is given (the rules
// are in batch.h). It is incremental: Next hands over one candidate at a time
// so that conversions can start while a large tree is still being read.
#ifndef SDCBATCH_WALK_H
#define SDCBATCH_WALK_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sdcbatch {

struct Candidate {
    enum class Kind {
        Document,     // a file or a folder-form document to convert
        Unreadable,   // a folder (or PATH) that cannot be read: a failed input
        LinkOut,      // a symbolic link not followed: out of the tree, or to a folder
        Special,      // a FIFO, device or socket: never opened (it could block)
        PassedOver,   // a file (or a link) in a folder, not named .sdc or .vor, without sniff
    } kind = Kind::Document;
    std::string path;      // to open
    std::string relative;  // below the PATH given ('/'-separated); a file PATH: its name
    bool folderForm = false;
    bool byName = true;    // taken by its name (.sdc, .vor); false: to be sniffed
    uint64_t bytes = 0;    // the file's size (folder form: its files' sizes)
    std::string message;   // Unreadable, LinkOut, Special: why
};

class Walker {
public:
    // exclude: a folder never to enter (the output folder), by device and inode.
    Walker(std::vector<std::string> paths, bool sniff, std::pair<dev_t, ino_t> exclude);
    ~Walker();
    // The next candidate in walk order; false when the walk is over.
    bool Next(Candidate *out);

private:
    struct Frame;
    bool Root(const std::string &path, Candidate *out);
    bool Enter(const std::string &path, const std::string &relative, const std::string &root,
               Candidate *out);

    std::vector<std::string> paths_;
    size_t nextPath_ = 0;
    bool sniff_;
    std::pair<dev_t, ino_t> exclude_;
    std::vector<std::unique_ptr<Frame>> stack_;  // the folders being walked, outermost first
};

// True when name ends in .sdc or .vor, in any case.
bool HasDocumentSuffix(const std::string &name);

// True when path is a folder that holds a file named StarCalcDocument.
bool IsFolderForm(const std::string &path);

// The name a document's outputs take: its relative path without the last
// name's extension ("a/b.sdc" and the folder form "a/b.d" are "a/b"), the
// same for a single document and in a batch.
std::string OutputStem(const std::string &relative);

// The path with every link and "..", resolved; empty when it does not exist.
std::string RealPath(const std::string &path);

}  // namespace sdcbatch

#endif
