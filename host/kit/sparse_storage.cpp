// The sparse storage; see sparse_storage.h.
#include "sparse_storage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "storage_ops.h"

namespace sdckit {

namespace {

// Serves in-memory streams to a filter through tables of function pointers. The constructor fills
// the root's table; OpenChild checks a request against that root, finds the stream by name and
// hands out a heap-allocated child, whose later calls recover it by casting the table pointer
// back. Children point into the shared State, which holds the stream map and the read counters, so
// the storage must outlive every open child.
constexpr uint32_t kMagic = 0x53505253;  // tells our root from any other parent

struct Root {
    HostStream ops;  // first: the filter takes the object for its slots
    uint32_t magic;
    SparseStorage::State *state;
};

struct Child {
    HostStream ops;  // first
    SparseStorage::State *state;
    const SparseStream *stream;
    uint64_t pos;
};

// The casts from HostStream back to Root or Child are valid only while ops sits at offset 0 of a
// standard-layout type.
static_assert(std::is_standard_layout<Root>::value && offsetof(Root, ops) == 0, "plain root");
static_assert(std::is_standard_layout<Child>::value && offsetof(Child, ops) == 0, "plain child");

}  // namespace

struct SparseStorage::State {
    std::map<std::string, SparseStream> streams;
    SparseOptions options;
    Root root{};
    int64_t open = 0;
    uint64_t readEnd = 0;
    uint64_t bytesRead = 0;
};

namespace {

Child *Of(HostStream *self) { return reinterpret_cast<Child *>(self); }

int32_t SDC_CALL ChildClose(HostStream *self)
{
    Child *c = Of(self);
    // Count down before the delete, since state is reached through c.
    c->state->open--;
    delete c;
    return 0;
}

// Zeros, then every piece that overlaps [pos, pos + n) copied over them.
// Ends: the pieces are finite and visited in order of their offsets.
int32_t SDC_CALL ChildRead(HostStream *self, void *buffer, uint32_t count, uint32_t *got)
{
    Child *c = Of(self);
    const uint64_t size = c->stream->size;
    // Tests pos first because size - pos is unsigned and would wrap past the end. With size 100,
    // pos 90 and count 20, n is 10; at pos 100 or beyond it is 0.
    const uint64_t n = c->pos < size ? std::min<uint64_t>(count, size - c->pos) : 0;
    auto *out = static_cast<uint8_t *>(buffer);
    if (n != 0) std::memset(out, 0, static_cast<size_t>(n));
    const uint64_t from = c->pos, to = c->pos + n;
    // The piece before the first one beyond from may still cover it: with pieces at 10 and 40 and
    // from 12, this finds 40 and steps back to 10.
    auto it = c->stream->pieces.upper_bound(from);
    if (it != c->stream->pieces.begin()) --it;
    for (; it != c->stream->pieces.end() && it->first < to; ++it) {
        const uint64_t start = std::max(from, it->first);
        const uint64_t end = std::min<uint64_t>(to, it->first + it->second.size());
        // The piece stepped back to may end before from; its end - start would wrap.
        if (start < end)
            std::memcpy(out + (start - from), it->second.data() + (start - it->first),
                        static_cast<size_t>(end - start));
    }
    c->pos = to;
    c->state->bytesRead += n;
    // An empty read past the end must not raise readEnd to a position that delivered nothing.
    if (n != 0) c->state->readEnd = std::max(c->state->readEnd, to);
    *got = static_cast<uint32_t>(n);
    return 0;
}

int32_t SDC_CALL ChildSeek(HostStream *self, uint32_t origin, uint32_t offset)
{
    // Only absolute seeks are taken; a position past the size is accepted and then reads 0 bytes.
    if (origin != 0) return 1;
    Of(self)->pos = offset;
    return 0;
}

int32_t SDC_CALL ChildTell(HostStream *self, uint32_t *position)
{
    *position = static_cast<uint32_t>(Of(self)->pos);
    return 0;
}

int32_t SDC_CALL ChildSeekLarge(HostStream *self, uint32_t origin, uint64_t offset)
{
    if (origin != 0) return 1;
    Of(self)->pos = offset;
    return 0;
}

int32_t SDC_CALL ChildTellLarge(HostStream *self, uint64_t *position)
{
    *position = Of(self)->pos;
    return 0;
}

int32_t SDC_CALL ChildQuery(HostStream *self, uint32_t code, uint32_t)
{
    if (code == SDC_QUERY_LARGE) return Of(self)->state->options.refuseLargeQuery ? 1 : 0;
    return 1;
}

int32_t SDC_CALL RootQuery(HostStream *, uint32_t code, uint32_t)
{
    return code == SDC_QUERY_STORAGE ? 0 : 1;
}

int32_t SDC_CALL OpenChild(HostStream **child, uint32_t kind, ChildRequest *request, uint32_t flag)
{
    if (child == nullptr || request == nullptr || request->parent == nullptr) return 1;
    auto *root = reinterpret_cast<Root *>(request->parent);
    if (root->magic != kMagic || kind != SDC_OPEN_CHILD_KIND || flag != SDC_OPEN_CHILD_FLAG)
        return 1;
    char name[SDC_CHILD_NAME_SIZE];
    std::memcpy(name, request->name, sizeof name);
    // Ends the local copy even if the request's name fills its whole array.
    name[sizeof name - 1] = 0;
    SparseStorage::State *state = root->state;
    auto it = state->streams.find(name);
    if (it == state->streams.end()) return 1;
    auto *c = new Child();
    // Independent of refuseLargeQuery: the query can still answer 0 while these slots are null.
    const bool large = !state->options.noLargeSlots;
    c->ops = HostStream{ChildClose, ChildRead,  nullptr,
                        ChildSeek,  ChildTell,  ChildQuery,
                        OpenChild,  large ? ChildSeekLarge : nullptr,
                        large ? ChildTellLarge : nullptr};
    c->state = state;
    // Stays valid because map elements do not move and the map is not changed after construction.
    c->stream = &it->second;
    c->pos = 0;
    state->open++;
    *child = &c->ops;
    return 0;
}

}  // namespace

SparseStorage::SparseStorage(std::map<std::string, SparseStream> streams, SparseOptions options)
    : state_(new State)
{
    state_->streams = std::move(streams);
    state_->options = options;
    state_->root.ops = HostStream{sdchost::StorageRootClose, sdchost::StorageRootRead, nullptr, sdchost::StorageRootSeek,
                                  sdchost::StorageRootTell,  RootQuery,       OpenChild, nullptr, nullptr};
    state_->root.magic = kMagic;
    state_->root.state = state_.get();
}

// Defaulted here, where State is complete, as unique_ptr needs to delete it.
SparseStorage::~SparseStorage() = default;

HostStream *SparseStorage::Host() { return &state_->root.ops; }
int64_t SparseStorage::OpenChildren() const { return state_->open; }
uint64_t SparseStorage::ReadEnd() const { return state_->readEnd; }
uint64_t SparseStorage::BytesRead() const { return state_->bytesRead; }

}  // namespace sdckit
