// OLE2 compound files through libgsf; see gsf_stream.h.
#include "gsf_stream.h"

#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "storage_ops.h"

namespace {

struct GsfStorage {
    HostStream ops;   // must stay first: the filter sees only this
    GsfInput *input;  // the file
    GsfInfile *ole;   // its storage, or null when it is not a compound file
    int openChildren;
    bool readFailed;  // a sub-stream's read failed within its size
    bool cutShort;    // the file ends before the sectors its allocation table uses
    // A file cut short, read padded (see Recover): the file's bytes followed by
    // zeros in one image and by 0xFF bytes in the other, each read by libgsf.
    // Null when the file is read as it stands.
    GsfInfile *padded[2];
    uint64_t paddedSize;  // the bytes of each padded image
    bool shortened;   // a sub-stream of a padded file was read only up to the cut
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
    if (gsf_input_read(in, n, static_cast<guint8 *>(buffer)) == nullptr) {
        Child(self)->parent->readFailed = true;
        return 1;
    }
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


// The child of that name, or null: gsf_infile_child_by_name without the
// warning it logs (outside libgsf's log domain) when the child is listed
// but cannot be read, as in a file cut short; the outcome says that.
GsfInput *ChildByName(GsfInfile *ole, const char *name)
{
    auto *k = GSF_INFILE_CLASS(G_OBJECT_GET_CLASS(ole));
    const int n = gsf_infile_num_children(ole);
    // Ends: one turn per listed child.
    for (int i = 0; i < n; i++) {
        const char *listed = gsf_infile_name_by_index(ole, i);
        if (listed == nullptr || std::strcmp(listed, name) != 0) continue;
        GError *error = nullptr;
        GsfInput *child = k->child_by_index(ole, i, &error);
        if (error != nullptr) g_error_free(error);
        return child;
    }
    return nullptr;
}

int32_t SDC_CALL StorageQuery(HostStream *self, uint32_t code, uint32_t)
{
    auto *s = reinterpret_cast<GsfStorage *>(self);
    return code == SDC_QUERY_STORAGE && (s->ole != nullptr || s->padded[0] != nullptr) ? 0 : 1;
}

// A sub-stream of a padded file: the bytes on which both images agree, from
// the start. A byte that lies in the file reads alike in both; one that lies
// in the padding reads 0x00 in one and 0xFF in the other; a sector chain or a
// size that passes through the padding leads the two readings apart (a link
// of 0 in one, a free entry in the other) or fails one of them. So the agreed
// bytes are the stream's own, up to the cut: a stream whose sectors are all
// in the file reads whole, one whose chain the cut goes through reads up to
// it, and none reads a byte that is not in the file. Read in chunks of 64
// bytes (the small sectors), so that a read failing at a missing sector
// loses nothing before it; at most the stream's size, and no more than the
// image holds (libgsf refuses a chain longer than its stream). Null when the
// stream is not listed in both images alike.
GsfInput *OpenAgreed(GsfStorage *s, const char *name)
{
    GsfInput *in[2] = {ChildByName(s->padded[0], name),
                       ChildByName(s->padded[1], name)};
    GsfInput *agreed = nullptr;
    if (in[0] != nullptr && in[1] != nullptr && gsf_input_size(in[0]) == gsf_input_size(in[1])) {
        // No stream holds more bytes than its image: a chain that loops
        // (were libgsf to follow one) ends there.
        const gsf_off_t declared = gsf_input_size(in[0]);
        const gsf_off_t size = std::min<gsf_off_t>(declared, static_cast<gsf_off_t>(s->paddedSize));
        std::vector<guint8> bytes;
        guint8 chunk[2][64];
        // Ends: each turn takes up to 64 bytes of the stream's size, or stops.
        for (gsf_off_t at = 0; at < size;) {
            const size_t n = static_cast<size_t>(std::min<gsf_off_t>(size - at, sizeof chunk[0]));
            if (gsf_input_read(in[0], n, chunk[0]) == nullptr || gsf_input_read(in[1], n, chunk[1]) == nullptr)
                break;
            size_t same = 0;
            while (same < n && chunk[0][same] == chunk[1][same]) same++;
            bytes.insert(bytes.end(), chunk[0], chunk[0] + same);
            at += static_cast<gsf_off_t>(same);
            if (same < n) break;
        }
        if (static_cast<gsf_off_t>(bytes.size()) < declared) s->shortened = true;
        guint8 *copy = static_cast<guint8 *>(g_malloc(bytes.size() + 1));
        if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
        agreed = gsf_input_memory_new(copy, static_cast<gsf_off_t>(bytes.size()), TRUE);
        if (agreed == nullptr) g_free(copy);
    }
    for (GsfInput *i : in)
        if (i != nullptr) g_object_unref(i);
    return agreed;
}

int32_t SDC_CALL StorageOpenChild(HostStream **child, uint32_t kind, ChildRequest *request,
                                  uint32_t)
{
    if (kind != SDC_OPEN_CHILD_KIND || request == nullptr || request->parent == nullptr)
        return 1;
    auto *s = reinterpret_cast<GsfStorage *>(request->parent);
    if (s->ole == nullptr && s->padded[0] == nullptr) return 1;
    char name[SDC_CHILD_NAME_SIZE];
    std::memcpy(name, request->name, sizeof name);
    name[sizeof name - 1] = 0;
    GsfInput *in = s->padded[0] != nullptr ? OpenAgreed(s, name) : ChildByName(s->ole, name);
    if (in == nullptr) return 1;
    auto *c = new (std::nothrow) GsfChild;
    if (c == nullptr) {
        g_object_unref(in);
        return 1;
    }
    c->ops = HostStream{ChildClose, ChildRead,        nullptr,        ChildSeek,     ChildTell,
                        sdchost::SubStreamQuery, StorageOpenChild, ChildSeekLarge, ChildTellLarge};
    c->parent = s;
    c->input = in;
    s->openChildren++;
    *child = &c->ops;
    return 0;
}

// The first eight bytes of every compound file.
const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool HasSignature(GsfInput *input)
{
    uint8_t head[sizeof kSignature];
    if (gsf_input_size(input) < static_cast<gsf_off_t>(sizeof head) ||
        gsf_input_seek(input, 0, G_SEEK_SET))
        return false;
    bool ok = gsf_input_read(input, sizeof head, head) != nullptr &&
              std::memcmp(head, kSignature, sizeof head) == 0;
    gsf_input_seek(input, 0, G_SEEK_SET);
    return ok;
}

uint32_t Word(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Whether the compound file ends before the sectors its allocation table
// (FAT) uses: a file cut short. libgsf opens such a file and leaves out, or
// fails to read, the streams whose sectors are gone. Sector n lies at
// (n + 1) * size; the FAT's sectors are listed in the header (109 of them)
// and beyond in a chain of DIFAT sectors. Reads one sector at a time: memory
// is one sector and the list of FAT sectors (4 bytes per 128 or 1,024 sectors
// of the file).
bool CutShort(GsfInput *input)
{
    constexpr uint32_t kFree = 0xFFFFFFFFu, kEnd = 0xFFFFFFFEu;
    const gsf_off_t fileSize = gsf_input_size(input);
    uint8_t header[512];
    if (fileSize < gsf_off_t(sizeof header) || gsf_input_seek(input, 0, G_SEEK_SET) ||
        gsf_input_read(input, sizeof header, header) == nullptr)
        return true;
    const unsigned shift = header[30] | unsigned(header[31]) << 8;
    if (shift != 9 && shift != 12) return false;  // not ours to judge: libgsf reads it or not
    const uint64_t size = uint64_t{1} << shift;
    const uint64_t fileBytes = uint64_t(fileSize);
    auto present = [&](uint64_t sector) { return (sector + 2) * size <= fileBytes; };
    std::vector<uint8_t> block(size);
    auto read = [&](uint64_t sector) {
        return present(sector) && !gsf_input_seek(input, gsf_off_t((sector + 1) * size), G_SEEK_SET) &&
               gsf_input_read(input, size, block.data()) != nullptr;
    };
    // The FAT sectors: the header's list, then the DIFAT chain (each DIFAT
    // sector lists size / 4 - 1 of them and the next DIFAT sector last). A
    // header that counts more FAT or DIFAT sectors than the file holds is a
    // file cut short (and the counts so bounded bound the list's memory and
    // the loops below, whatever the header says).
    const uint64_t sectors = fileBytes / size;
    const uint32_t fatCount = Word(header + 44);
    if (fatCount > sectors || Word(header + 72) > sectors) return true;
    std::vector<uint32_t> fat;
    for (uint32_t i = 0; i < 109 && fat.size() < fatCount; i++) fat.push_back(Word(header + 76 + 4 * i));
    uint32_t difat = Word(header + 68);
    // Ends: each turn reads one DIFAT sector of the header's count (at most
    // the file's sectors), and the list is bounded by the FAT's sector count.
    for (uint32_t n = Word(header + 72); n > 0 && difat < kEnd && fat.size() < fatCount; n--) {
        if (!read(difat)) return true;
        for (uint64_t i = 0; i + 1 < size / 4 && fat.size() < fatCount; i++)
            fat.push_back(Word(block.data() + 4 * i));
        difat = Word(block.data() + size - 4);
    }
    // Each FAT sector must be in the file, and so must every sector it marks used.
    for (size_t k = 0; k < fat.size(); k++) {
        if (!read(fat[k])) return true;
        for (uint64_t i = 0; i < size / 4; i++)
            if (Word(block.data() + 4 * i) != kFree && !present(k * (size / 4) + i)) return true;
    }
    return false;
}

GsfInfile *OpenCompound(GsfInput *input)
{
    GError *error = nullptr;
    GsfInfile *ole = gsf_infile_msole_new(input, &error);
    if (error != nullptr) g_error_free(error);
    return ole;
}

// A file cut short, padded for libgsf: the missing tail is presented as bytes
// of one value, so that the allocation-table entries, directory entries and
// sectors that the cut took read as something, and two images (padded with
// 0x00 and with 0xFF) tell the file's own bytes from the padding (OpenAgreed).
// A free allocation-table entry is 0xFFFFFFFF, an unused directory entry all
// zeros: a tail that held only those reads in both as the whole file would.
// The padding reaches the end of every sector that the header places (the
// allocation table's sectors that it lists, the first extension sector, the
// directory's and the small table's first sectors) and of the sector the
// cut lies in; other sectors beyond it read as missing. The header must be
// whole and its sector size one of the two the format has. Memory: two images
// of at most twice the file (the sectors placed beyond that are left out)
// plus 64 sectors. False when it does not open in both images.
bool Recover(GsfStorage *s)
{
    const gsf_off_t fileSize = gsf_input_size(s->input);
    uint8_t header[512];
    if (fileSize < gsf_off_t(sizeof header) || gsf_input_seek(s->input, 0, G_SEEK_SET) ||
        gsf_input_read(s->input, sizeof header, header) == nullptr ||
        std::memcmp(header, kSignature, sizeof kSignature) != 0)
        return false;
    const unsigned shift = header[30] | unsigned(header[31]) << 8;
    if (shift != 9 && shift != 12) return false;
    const uint64_t size = uint64_t{1} << shift;
    const uint64_t fileBytes = uint64_t(fileSize);
    const uint64_t limit = 2 * fileBytes + 64 * size;
    uint64_t padTo = (fileBytes + size - 1) / size * size;
    auto place = [&](uint32_t sector) {
        const uint64_t end = (uint64_t(sector) + 2) * size;
        if (sector < 0xFFFFFFFAu && end <= limit && end > padTo) padTo = end;
    };
    const uint32_t fatCount = Word(header + 44);
    for (uint32_t i = 0; i < 109 && i < fatCount; i++) place(Word(header + 76 + 4 * i));
    place(Word(header + 48));  // the directory's first sector
    place(Word(header + 60));  // the small allocation table's first sector
    if (Word(header + 72) != 0) place(Word(header + 68));  // the first extension sector
    s->paddedSize = padTo;
    // The file is read once, into the first image; the second copies it from
    // there (the first storage holds its image for as long as it lives).
    const guint8 *first = nullptr;
    for (int k = 0; k < 2; k++) {
        guint8 *image = static_cast<guint8 *>(g_malloc(static_cast<size_t>(padTo)));
        if (first == nullptr) {
            if (gsf_input_seek(s->input, 0, G_SEEK_SET) ||
                gsf_input_read(s->input, static_cast<size_t>(fileBytes), image) == nullptr) {
                g_free(image);
                return false;
            }
            gsf_input_seek(s->input, 0, G_SEEK_SET);
        } else {
            std::memcpy(image, first, static_cast<size_t>(fileBytes));
        }
        std::memset(image + fileBytes, k == 0 ? 0x00 : 0xFF, static_cast<size_t>(padTo - fileBytes));
        GsfInput *in = gsf_input_memory_new(image, static_cast<gsf_off_t>(padTo), TRUE);
        if (in == nullptr) {
            g_free(image);
            return false;
        }
        s->padded[k] = OpenCompound(in);
        g_object_unref(in);  // the storage holds its input
        if (s->padded[k] == nullptr) return false;
        first = image;
    }
    return true;
}

GsfOpenResult Wrap(GsfInput *input, HostStream **storage)
{
    GsfInfile *ole = OpenCompound(input);
    auto *s = new GsfStorage;
    s->ops = HostStream{sdchost::StorageRootClose, sdchost::StorageRootRead, nullptr, sdchost::StorageRootSeek,
                        sdchost::StorageRootTell, StorageQuery,
                        StorageOpenChild, nullptr, nullptr};
    s->input = input;
    s->ole = ole;
    s->openChildren = 0;
    s->readFailed = false;
    s->cutShort = false;
    s->padded[0] = s->padded[1] = nullptr;
    s->paddedSize = 0;
    s->shortened = false;
    *storage = &s->ops;
    if (ole != nullptr) s->cutShort = CutShort(input);
    if (ole != nullptr && !s->cutShort) return kGsfOpened;
    if (ole == nullptr && !HasSignature(input)) return kGsfNotCompound;
    // Cut short, or refused by libgsf although it says it is a compound
    // file: read padded where that opens, else as it stands.
    if (Recover(s)) {
        s->cutShort = true;
        return kGsfOpened;
    }
    for (GsfInfile *&p : s->padded) {
        if (p != nullptr) g_object_unref(p);
        p = nullptr;
    }
    return ole != nullptr ? kGsfOpened : kGsfDamaged;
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
    for (GsfInfile *p : s->padded)
        if (p != nullptr) g_object_unref(p);
    g_object_unref(s->input);
    delete s;
}

int GsfStorageOpenChildren(HostStream *storage)
{
    return reinterpret_cast<GsfStorage *>(storage)->openChildren;
}

bool GsfStorageLists(HostStream *storage, const char *name)
{
    auto *s = reinterpret_cast<GsfStorage *>(storage);
    GsfInfile *ole = s->padded[1] != nullptr ? s->padded[1] : s->ole;
    if (ole == nullptr) return false;
    const int n = gsf_infile_num_children(ole);
    for (int i = 0; i < n; i++) {
        const char *listed = gsf_infile_name_by_index(ole, i);
        if (listed != nullptr && std::strcmp(listed, name) == 0) return true;
    }
    return false;
}

bool GsfStorageReadFailed(HostStream *storage)
{
    return reinterpret_cast<GsfStorage *>(storage)->readFailed;
}

bool GsfStorageCutShort(HostStream *storage)
{
    return reinterpret_cast<GsfStorage *>(storage)->cutShort;
}

bool GsfStorageShortened(HostStream *storage)
{
    return reinterpret_cast<GsfStorage *>(storage)->shortened;
}
