// place.h - putting a finished document's outputs in place, and removing
// what a document leaves when it fails. Used by the workers (after each
// conversion) and by the parent (after a worker is lost).
//
// Everything below the output folder is reached from a descriptor of that
// folder without following a symbolic link anywhere on the way (openat2's
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one
// component at a time with O_NOFOLLOW): a link planted in the output tree,
// before the run or during it, makes the document's output fail and is never
// followed, so nothing outside the output folder is written, replaced or
// removed through it.
#ifndef SDCBATCH_PLACE_H
#define SDCBATCH_PLACE_H

#include <string>

#include "folders.h"

namespace sdcbatch {

// A path's folder and making folders: the host library's rule (folders.h).
using sdchost::FolderOf;
using sdchost::MakeFolders;
using sdchost::ParentOf;

// Removes a file or a folder with everything in it (links are removed, not
// followed). True when nothing is left.
bool RemoveTree(const std::string &path);

// Removes relative (below the folder base is a descriptor of) as RemoveTree
// does; a link on the way to it, or a link or special file at it, leaves
// everything as it is.
bool RemoveBeneath(int base, const std::string &relative);

// Opens the folder relative below base (a descriptor of a folder), creating
// it and its missing parents when create; no link is followed. A descriptor
// (O_PATH), or -1 with *error set.
int OpenFolderBeneath(int base, const std::string &relative, bool create, std::string *error);

// Moves dest (a file, or a folder for per-sheet formats) to final (relative
// below the folder base is a descriptor of), replacing what final held as a
// whole: a folder by exchanging the two in one step, after which the old one
// (now at dest) is removed. A new file is linked at final rather than
// renamed (see place.cpp), so dest may still be there after: the caller
// removes it. A link or a special file (a FIFO, a device) at final or on
// the way to it is refused. false with *error set.
bool Place(const std::string &dest, int base, const std::string &final, bool folder,
           std::string *error);

}  // namespace sdcbatch

#endif
