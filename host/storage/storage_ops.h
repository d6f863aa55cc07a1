// storage_ops.h - the operations that the host stream objects of a storage
// share, whatever holds the sub-streams (a compound file, a folder).
//
// The storage's own object is no byte stream: the filter only asks it Query 4
// and opens its children through OpenChild. Its other slots answer "refused"
// so that a filter which tried to read it would meet the end of data at once.
// Its Close does nothing: the object belongs to the host, not to the filter.
//
// Header only, in a folder of its own: every storage of the host programs
// takes it (the folder storage of the read layer, the compound file's in
// host/gsf, the test kit's sparse one), and none of them from another's.
#ifndef SDCHOST_STORAGE_OPS_H
#define SDCHOST_STORAGE_OPS_H

#include "sdcfilter.h"

namespace sdchost {

inline int32_t SDC_CALL StorageRootClose(HostStream *) { return 0; }

inline int32_t SDC_CALL StorageRootRead(HostStream *, void *, uint32_t, uint32_t *got)
{
    *got = 0;
    return 1;
}

inline int32_t SDC_CALL StorageRootSeek(HostStream *, uint32_t, uint32_t) { return 1; }

inline int32_t SDC_CALL StorageRootTell(HostStream *, uint32_t *position)
{
    *position = 0;
    return 1;
}

// A sub-stream is a plain byte stream with 64-bit operations, not a storage.
inline int32_t SDC_CALL SubStreamQuery(HostStream *, uint32_t code, uint32_t)
{
    return code == SDC_QUERY_LARGE ? 0 : 1;
}

}  // namespace sdchost

#endif
