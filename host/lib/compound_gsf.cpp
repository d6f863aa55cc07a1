// The compound-file storage of the native builds: libgsf's (host/gsf).
#include "compound.h"
#include "gsf_stream.h"

namespace sdchost {

namespace {

// Passes both out-pointers straight through to GsfStorageOpen; only the result code is translated.
CompoundOpen Open(const std::string &path, HostStream **storage, std::string *detail)
{
    switch (GsfStorageOpen(path, storage, detail)) {
    case kGsfOpened: return CompoundOpen::Opened;
    case kGsfUnreadable: return CompoundOpen::Unreadable;
    case kGsfNotCompound: return CompoundOpen::NotCompound;
    case kGsfDamaged: return CompoundOpen::Damaged;
    }
    // Reached only by a value outside the four cases; without it control would run off a non-void
    // function.
    return CompoundOpen::Unreadable;
}

}  // namespace

const CompoundStorage &Compound()
{
    // Positional: the last three share one signature, so a swapped pair would still compile.
    static const CompoundStorage gsf{Open, GsfStorageFree, GsfStorageLists, GsfStorageCutShort,
                                     GsfStorageShortened, GsfStorageReadFailed};
    return gsf;
}

}  // namespace sdchost
