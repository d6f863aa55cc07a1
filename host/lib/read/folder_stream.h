// A host stream over a folder whose files are the sub-streams of a document:
// "StarCalcDocument", "SfxStyleSheets", ... as plain files. For debugging (a
// stream can be looked at and edited with ordinary tools) and for hosts
// without a compound-file library, such as the Windows test driver.
#ifndef SDC_FOLDER_STREAM_H
#define SDC_FOLDER_STREAM_H

#include <string>

#include "sdcfilter.h"

// The storage object for the folder, or null when the folder cannot be read.
// Sub-streams open as files below it; a name with a path separator or ".." is
// refused. Release with FolderStorageFree (children close themselves).
HostStream *FolderStorageOpen(const std::string &folder);
void FolderStorageFree(HostStream *storage);

// How many sub-streams are open right now (opened minus closed).
int FolderStorageOpenChildren(HostStream *storage);

#endif
