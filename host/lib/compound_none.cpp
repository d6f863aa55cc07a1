// No compound-file storage: the WebAssembly module reads documents in folder
// form only (its page reads the compound file with a library of its own and
// writes the sub-streams into the module's folder). A file is refused as
// unreadable, with the reason.
#include "compound.h"

namespace sdchost {

namespace {

CompoundOpen Open(const std::string &, HostStream **, std::string *detail)
{
    *detail = "this build reads documents in folder form only";
    return CompoundOpen::Unreadable;
}

void Free(HostStream *) {}
bool Never(HostStream *) { return false; }
bool Lists(HostStream *, const char *) { return false; }

}  // namespace

const CompoundStorage &Compound()
{
    static const CompoundStorage none{Open, Free, Lists, Never, Never, Never};
    return none;
}

}  // namespace sdchost
