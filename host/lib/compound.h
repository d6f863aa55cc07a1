// compound.h - the compound-file storage that Read opens for a document
// that is a file, behind a table of functions: libgsf's in every native build
// (compound_gsf.cpp), none in the WebAssembly module (compound_none.cpp),
// whose page reads the compound file itself and hands the module the
// sub-streams in folder form. Read takes the one the build links.
#ifndef SDCHOST_READ_COMPOUND_H
#define SDCHOST_READ_COMPOUND_H

#include <string>

#include "sdcfilter.h"

namespace sdchost {

enum class CompoundOpen {
    Opened,       // a compound file: *storage is set
    Unreadable,   // the file is missing or cannot be read (*detail: why)
    NotCompound,  // readable, not a compound file: *storage is set and refused by the filter
    Damaged,      // a compound file's signature, its structure unreadable: as NotCompound
};

struct CompoundStorage {
    CompoundOpen (*open)(const std::string &path, HostStream **storage, std::string *detail);
    void (*free)(HostStream *storage);
    // Whether the directory lists a stream of this name.
    bool (*lists)(HostStream *storage, const char *name);
    // Whether the file ends before the sectors its allocation table uses.
    bool (*cutShort)(HostStream *storage);
    // Whether, in a file cut short, a sub-stream was read only up to the cut.
    bool (*shortened)(HostStream *storage);
    // Whether a read of a sub-stream failed within the stream's size.
    bool (*readFailed)(HostStream *storage);
};

const CompoundStorage &Compound();

}  // namespace sdchost

#endif
