// OLE2 compound files through libgsf; see gsf_stream.h.
#include "gsf_stream.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <cstring>
#include <mutex>

#include "storage_ops.h"
#include <new>

namespace {

struct GsfStorage {
    HostStream ops;   // must stay first: the filter sees only this
    GsfInput *input;  // the file
    GsfInfile *ole;   // its storage, or null when it is not a compound file
    int openChildren;
};

struct GsfChild {
    HostStream ops;  // must stay first
    GsfStorage *parent;
    GsfInput *input;
};

GsfChild *Child(HostStream *self) { return reinterpret_cast<GsfChild *>(self); }

int32_t SDC_CALL ChildClose(HostStream *self)
{
    GsfChild *c = Child(self);
    g_object_unref(c->input);
    c->parent->openChildren--;
    delete c;
    return 0;
}

// Reads what is left up to count: libgsf refuses a read longer than the rest.
int32_t SDC_CALL ChildRead(HostStream *self, void *buffer, uint32_t count, uint32_t *got)
{
    GsfInput *in = Child(self)->input;
    gsf_off_t left = gsf_input_remaining(in);
    size_t n = left < 0 ? 0 : (static_cast<uint64_t>(left) < count ? static_cast<size_t>(left) : count);
    *got = 0;
    if (n == 0) return 0;
    if (gsf_input_read(in, n, static_cast<guint8 *>(buffer)) == nullptr) return 1;
    *got = static_cast<uint32_t>(n);
    return 0;
}

// gsf_input_seek answers TRUE when it fails. Positions past the end are
// refused by libgsf; the reader then meets the end of data, as it should.
int32_t SDC_CALL ChildSeekLarge(HostStream *self, uint32_t origin, uint64_t offset)
{
    if (origin != 0 || offset > static_cast<uint64_t>(INT64_MAX)) return 1;
    return gsf_input_seek(Child(self)->input, static_cast<gsf_off_t>(offset), G_SEEK_SET) ? 1 : 0;
}

int32_t SDC_CALL ChildSeek(HostStream *self, uint32_t origin, uint32_t offset)
{
    return ChildSeekLarge(self, origin, offset);
}

int32_t SDC_CALL ChildTellLarge(HostStream *self, uint64_t *position)
{
    gsf_off_t at = gsf_input_tell(Child(self)->input);
    *position = at < 0 ? 0 : static_cast<uint64_t>(at);
    return 0;
}

int32_t SDC_CALL ChildTell(HostStream *self, uint32_t *position)
{
    gsf_off_t at = gsf_input_tell(Child(self)->input);
    *position = at < 0 ? 0 : static_cast<uint32_t>(at);
    return 0;
}


int32_t SDC_CALL StorageQuery(HostStream *self, uint32_t code, uint32_t)
{
    auto *s = reinterpret_cast<GsfStorage *>(self);
    return code == SDC_QUERY_STORAGE && s->ole != nullptr ? 0 : 1;
}

int32_t SDC_CALL StorageOpenChild(HostStream **child, uint32_t kind, ChildRequest *request,
                                  uint32_t)
{
    if (kind != SDC_OPEN_CHILD_KIND || request == nullptr || request->parent == nullptr)
        return 1;
    auto *s = reinterpret_cast<GsfStorage *>(request->parent);
    if (s->ole == nullptr) return 1;
    char name[SDC_CHILD_NAME_SIZE];
    std::memcpy(name, request->name, sizeof name);
    name[sizeof name - 1] = 0;
    GsfInput *in = gsf_infile_child_by_name(s->ole, name);
    if (in == nullptr) return 1;
    auto *c = new (std::nothrow) GsfChild;
    if (c == nullptr) {
        g_object_unref(in);
        return 1;
    }
    c->ops = HostStream{ChildClose, ChildRead,        nullptr,        ChildSeek,     ChildTell,
                        sdckit::SubStreamQuery, StorageOpenChild, ChildSeekLarge, ChildTellLarge};
    c->parent = s;
    c->input = in;
    s->openChildren++;
    *child = &c->ops;
    return 0;
}

GsfOpenResult Wrap(GsfInput *input, HostStream **storage)
{
    GError *error = nullptr;
    GsfInfile *ole = gsf_infile_msole_new(input, &error);
    if (error != nullptr) g_error_free(error);
    auto *s = new GsfStorage;
    s->ops = HostStream{sdckit::StorageRootClose, sdckit::StorageRootRead, nullptr, sdckit::StorageRootSeek,
                        sdckit::StorageRootTell, StorageQuery,
                        StorageOpenChild, nullptr, nullptr};
    s->input = input;
    s->ole = ole;
    s->openChildren = 0;
    *storage = &s->ops;
    return ole != nullptr ? kGsfOpened : kGsfNotCompound;
}

}  // namespace

namespace {

// libgsf logs under "libgsf" and "libgsf:<part>" (msole, zip, ...): those
// lines are dropped, every other domain's go to GLib's own handler.
void Quiet(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
    if (domain != nullptr && std::strncmp(domain, "libgsf", 6) == 0) return;
    g_log_default_handler(domain, level, message, data);
}

}  // namespace

void GsfSetup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        g_log_set_default_handler(Quiet, nullptr);
    });
}

GsfOpenResult GsfStorageOpen(const std::string &path, HostStream **storage, std::string *detail)
{
    GsfSetup();
    GError *error = nullptr;
    GsfInput *input = gsf_input_stdio_new(path.c_str(), &error);
    if (input == nullptr) {
        if (detail != nullptr && error != nullptr) *detail = error->message;
        if (error != nullptr) g_error_free(error);
        return kGsfUnreadable;
    }
    return Wrap(input, storage);
}

GsfOpenResult GsfStorageOpenMemory(const uint8_t *bytes, size_t size, HostStream **storage)
{
    GsfSetup();
    GsfInput *input = gsf_input_memory_new(bytes, static_cast<gsf_off_t>(size), FALSE);
    if (input == nullptr) return kGsfUnreadable;
    return Wrap(input, storage);
}

void GsfStorageFree(HostStream *storage)
{
    auto *s = reinterpret_cast<GsfStorage *>(storage);
    if (s->ole != nullptr) g_object_unref(s->ole);
    g_object_unref(s->input);
    delete s;
}

int GsfStorageOpenChildren(HostStream *storage)
{
    return reinterpret_cast<GsfStorage *>(storage)->openChildren;
}
