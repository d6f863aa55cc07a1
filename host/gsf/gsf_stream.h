// A host stream over an OLE2 compound file, read with libgsf: the file's
// storage answers Query 4 with 0 and opens its sub-streams by name; each
// sub-stream reads, seeks and tells with 64-bit positions.
#ifndef SDC_GSF_STREAM_H
#define SDC_GSF_STREAM_H

#include <string>

#include "sdcfilter.h"

enum GsfOpenResult {
    kGsfOpened,        // a compound file: *storage is set
    kGsfUnreadable,    // the file is missing or cannot be read
    kGsfNotCompound,   // readable, but not a compound file: *storage is set,
                       // and answers Query 4 with non-zero, so the filter refuses it
    kGsfDamaged,       // the header's signature says compound file, but its
                       // structure cannot be read (cut short, broken sector
                       // chains): *storage is set and refused as above
};

// libgsf's process-wide setup (gsf_init), done once whatever the number of
// threads that call it at once; libgsf's log lines (GLib's WARNING and
// CRITICAL under the "libgsf" domain) are kept from standard error: the
// outcome of the reading reports a damaged file. Every use of libgsf in the
// project calls this first (opening does).
void GsfSetup();

// Opens path. *detail receives the library's reason where there is one.
GsfOpenResult GsfStorageOpen(const std::string &path, HostStream **storage, std::string *detail);

// Opens a compound file held in memory (the bytes must outlive the storage).
GsfOpenResult GsfStorageOpenMemory(const uint8_t *bytes, size_t size, HostStream **storage);

void GsfStorageFree(HostStream *storage);
int GsfStorageOpenChildren(HostStream *storage);

// Whether the compound file's directory lists a stream of this name (one that
// is listed but does not open lies in a broken container).
bool GsfStorageLists(HostStream *storage, const char *name);

// Whether the compound file ends before the sectors its allocation table
// uses (checked at the open): a file cut short. Such a file, and one that
// libgsf refuses although its signature is there, is read padded where that
// opens (see GsfStorageShortened); it is kGsfOpened then, and cut short.
bool GsfStorageCutShort(HostStream *storage);

// Whether a sub-stream of a file cut short was read only up to the cut (its
// chain runs into the part that is gone); false while every sub-stream opened
// reads whole. A file cut short is read padded: every sub-stream whose sectors
// are all in the file reads whole, one that the cut goes through up to the
// cut, and no byte that is not in the file (see gsf_stream.cpp, Recover).
bool GsfStorageShortened(HostStream *storage);

// Whether a read of a sub-stream failed within the stream's size: its sectors
// are missing (a file cut short) or their chain is broken.
bool GsfStorageReadFailed(HostStream *storage);

#endif
