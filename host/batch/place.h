// place.h - putting a finished document's outputs in place, and removing
// what a document leaves when it fails. Used by the workers (after each
// conversion) and by the parent (after a worker is lost).
#ifndef SDCBATCH_PLACE_H
#define SDCBATCH_PLACE_H

#include <string>

namespace sdcbatch {

// Removes a file or a folder with everything in it (links are removed, not
// followed). True when nothing is left.
bool RemoveTree(const std::string &path);

// Creates a folder and its parents; false with *error set when it cannot.
// Folders this process made or found before are not asked again.
bool MakeFolders(const std::string &path, std::string *error);

// The part of a path before its last '/' ("" when none).
std::string ParentOf(const std::string &path);

// Moves dest (a file, or a folder for per-sheet formats) to final, replacing
// what final held as a whole: a folder by exchanging the two in one step,
// after which the old one (now at dest) is removed. false with *error set.
bool Place(const std::string &dest, const std::string &final, bool folder, std::string *error);

}  // namespace sdcbatch

#endif
