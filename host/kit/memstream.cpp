// In-memory host stream objects. The filter sees only the HostStream at the
// head of each object and calls its slots; everything behind it is ours.
#include "memstream.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
// The win32 thread model of mingw (the Windows drivers' compiler) has no
// std::mutex: a slim reader/writer lock of Windows takes its place.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace sdckit {

OpCounts &OpCounts::operator+=(const OpCounts &o)
{
    close += o.close;
    read += o.read;
    seek += o.seek;
    tell += o.tell;
    query += o.query;
    queryStorage += o.queryStorage;
    queryLarge += o.queryLarge;
    openChild += o.openChild;
    seekLarge += o.seekLarge;
    tellLarge += o.tellLarge;
    opened += o.opened;
    lastReadAsk = o.lastReadAsk;
    lastSeekTo = o.lastSeekTo;
    return *this;
}

namespace detail {

const char kRootName[] = "<root>";
const char kStreamName[] = "<stream>";

struct Shared {
    MemStorage::Streams streams;
    StreamScript script;
    std::map<std::string, OpCounts> counts;  // per child name
    OpCounts root;
    int64_t open = 0;
    std::vector<std::string> openLog;
    bool logOn = false;
    bool share = false;  // children read `streams` in place (ShareStreams)
    std::vector<std::string> log;
    struct RootObject *rootObject = nullptr;

    void Note(const char *who, const char *what, uint64_t arg, bool withArg, bool hex)
    {
        if (!logOn) return;
        char line[SDC_CHILD_NAME_SIZE + 64];
        if (!withArg)
            std::snprintf(line, sizeof line, "%s %s", who, what);
        else if (hex)
            std::snprintf(line, sizeof line, "%s %s 0x%llx", who, what,
                          static_cast<unsigned long long>(arg));
        else
            std::snprintf(line, sizeof line, "%s %s %llu", who, what,
                          static_cast<unsigned long long>(arg));
        log.emplace_back(line);
    }
};

// The file's own object. Standard layout with the operation slots first: the
// filter takes the object's address for the address of its slots.
struct RootObject {
    HostStream ops;
    Shared *shared;
};

// A byte stream: a storage's child (released by its Close) or a MemStream's
// object (owned by the MemStream).
struct ByteObject {
    HostStream ops;
    Shared *shared;
    uint8_t *data;  // a copy of the bytes, taken at open, or the storage's own
    bool ownsData;  // data is the copy, released with the object
    OpCounts *counts;  // this name's entry of shared->counts (its node never moves)
    uint64_t size;
    uint64_t pos;
    uint64_t reads;  // Read calls of this object, for the scripts
    uint64_t seeks;  // Seek and SeekLarge calls of this object
    uint64_t tells;  // Tell and TellLarge calls of this object
    bool releasedByClose;
    char name[SDC_CHILD_NAME_SIZE];
};

static_assert(std::is_standard_layout<RootObject>::value, "the root is a plain record");
static_assert(std::is_standard_layout<ByteObject>::value, "a child is a plain record");
static_assert(offsetof(RootObject, ops) == 0 && offsetof(ByteObject, ops) == 0,
              "the operation slots lead the object");

namespace {

// Roots alive in this process. OpenChild receives no object of its own, only
// the parent named in the request; we answer only for parents we made.
#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
struct RootsMutex {
    SRWLOCK lock = SRWLOCK_INIT;
};
struct RootsHold {
    explicit RootsHold(RootsMutex &m) : m_(m) { AcquireSRWLockExclusive(&m_.lock); }
    ~RootsHold() { ReleaseSRWLockExclusive(&m_.lock); }
    RootsHold(const RootsHold &) = delete;
    RootsHold &operator=(const RootsHold &) = delete;
    RootsMutex &m_;
};
#else
using RootsMutex = std::mutex;
using RootsHold = std::lock_guard<std::mutex>;
#endif
RootsMutex gRootsLock;
std::set<const HostStream *> gRoots;

RootObject *FindRoot(const HostStream *parent)
{
    RootsHold hold(gRootsLock);
    if (gRoots.count(parent) == 0) return nullptr;
    return reinterpret_cast<RootObject *>(const_cast<HostStream *>(parent));
}

ByteObject *Byte(HostStream *self) { return reinterpret_cast<ByteObject *>(self); }
RootObject *Root(HostStream *self) { return reinterpret_cast<RootObject *>(self); }

// The entry is looked up once, at open: a lookup per operation (with a string
// built from the name each time) would cost the host more than the filter's
// own work between two refills.
OpCounts &CountsOf(ByteObject *b) { return *b->counts; }

bool SeekRefused(ByteObject *b)
{
    b->seeks++;
    uint64_t from = b->shared->script.refuseSeekFrom;
    return from != 0 && b->seeks >= from;
}

// Where an accepted seek to offset lands (the seek has been counted).
uint64_t SeekLanding(const ByteObject *b, uint64_t offset)
{
    const StreamScript &script = b->shared->script;
    if (script.misSeekFrom == 0 || b->seeks < script.misSeekFrom) return offset;
    return offset + script.seekOffBy;
}

// The answer of a tell, with the position it reports in *at.
int32_t TellAnswer(ByteObject *b, uint64_t *at)
{
    const StreamScript &script = b->shared->script;
    b->tells++;
    *at = b->pos;
    if (script.lieTellFrom == 0 || b->tells < script.lieTellFrom) return 0;
    if (script.failTell) return 1;
    *at = b->pos + script.tellOffBy;
    return 0;
}

// ---- byte stream operations ------------------------------------------------

int32_t SDC_CALL ByteClose(HostStream *self)
{
    ByteObject *b = Byte(self);
    Shared *sh = b->shared;
    CountsOf(b).close++;
    sh->Note(b->name, "Close", 0, false, false);
    if (b->releasedByClose) {
        sh->open--;
        if (b->ownsData) delete[] b->data;
        delete b;
    }
    return 0;
}

int32_t SDC_CALL ByteRead(HostStream *self, void *buffer, uint32_t count, uint32_t *got)
{
    ByteObject *b = Byte(self);
    const StreamScript &script = b->shared->script;
    OpCounts &c = CountsOf(b);
    c.read++;
    c.lastReadAsk = count;
    b->shared->Note(b->name, "Read", count, true, false);
    uint64_t call = ++b->reads;
    if (script.failReadFrom != 0 && call >= script.failReadFrom) {
        *got = 0;
        return 1;
    }
    uint64_t n = b->pos < b->size ? b->size - b->pos : 0;
    n = std::min<uint64_t>(n, count);
    if (script.maxReadChunk != 0) n = std::min<uint64_t>(n, script.maxReadChunk);
    if (script.cycleReadChunk != 0)
        n = std::min<uint64_t>(n, (call - 1) % script.cycleReadChunk + 1);
    if (n != 0) std::memcpy(buffer, b->data + b->pos, static_cast<size_t>(n));
    b->pos += n;
    *got = static_cast<uint32_t>(n);
    if (script.overReportFrom != 0 && call >= script.overReportFrom)
        *got = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t{count} + script.overReportBy, 0xFFFFFFFFu));
    return 0;
}

// The filter seeks only from the start (origin 0); any other origin is refused
// so that a filter that asks for one shows up as a read failure.
int32_t SDC_CALL ByteSeek(HostStream *self, uint32_t origin, uint32_t offset)
{
    ByteObject *b = Byte(self);
    OpCounts &c = CountsOf(b);
    c.seek++;
    c.lastSeekTo = offset;
    b->shared->Note(b->name, "Seek", offset, true, false);
    if (SeekRefused(b) || origin != 0) return 1;
    b->pos = SeekLanding(b, offset);
    return 0;
}

int32_t SDC_CALL ByteSeekLarge(HostStream *self, uint32_t origin, uint64_t offset)
{
    ByteObject *b = Byte(self);
    OpCounts &c = CountsOf(b);
    c.seekLarge++;
    c.lastSeekTo = static_cast<uint32_t>(offset);
    b->shared->Note(b->name, "SeekLarge", offset, true, false);
    if (SeekRefused(b) || origin != 0) return 1;
    b->pos = SeekLanding(b, offset);
    return 0;
}

int32_t SDC_CALL ByteTell(HostStream *self, uint32_t *position)
{
    ByteObject *b = Byte(self);
    CountsOf(b).tell++;
    b->shared->Note(b->name, "Tell", 0, false, false);
    uint64_t at = 0;
    if (TellAnswer(b, &at) != 0) return 1;
    *position = static_cast<uint32_t>(at);
    return 0;
}

int32_t SDC_CALL ByteTellLarge(HostStream *self, uint64_t *position)
{
    ByteObject *b = Byte(self);
    CountsOf(b).tellLarge++;
    b->shared->Note(b->name, "TellLarge", 0, false, false);
    uint64_t at = 0;
    if (TellAnswer(b, &at) != 0) return 1;
    *position = at;
    return 0;
}

int32_t AnswerQuery(const StreamScript &script, uint32_t code, bool isStorage)
{
    if (code == SDC_QUERY_STORAGE) return isStorage && !script.refuseStorageQuery ? 0 : 1;
    if (code == SDC_QUERY_LARGE) return script.refuseLargeQuery ? 1 : 0;
    return 1;
}

int32_t SDC_CALL ByteQuery(HostStream *self, uint32_t code, uint32_t zero)
{
    (void)zero;
    ByteObject *b = Byte(self);
    OpCounts &c = CountsOf(b);
    c.query++;
    if (code == SDC_QUERY_STORAGE) c.queryStorage++;
    if (code == SDC_QUERY_LARGE) c.queryLarge++;
    b->shared->Note(b->name, "Query", code, true, true);
    return AnswerQuery(b->shared->script, code, false);
}

// ---- root operations -------------------------------------------------------

int32_t SDC_CALL RootClose(HostStream *self)
{
    Shared *sh = Root(self)->shared;
    sh->root.close++;
    sh->Note(kRootName, "Close", 0, false, false);
    return 0;
}

int32_t SDC_CALL RootRead(HostStream *self, void *, uint32_t count, uint32_t *got)
{
    Shared *sh = Root(self)->shared;
    sh->root.read++;
    sh->root.lastReadAsk = count;
    sh->Note(kRootName, "Read", count, true, false);
    *got = 0;
    return 1;  // a storage has no bytes of its own
}

int32_t SDC_CALL RootSeek(HostStream *self, uint32_t, uint32_t offset)
{
    Shared *sh = Root(self)->shared;
    sh->root.seek++;
    sh->root.lastSeekTo = offset;
    sh->Note(kRootName, "Seek", offset, true, false);
    return 1;
}

int32_t SDC_CALL RootSeekLarge(HostStream *self, uint32_t, uint64_t offset)
{
    Shared *sh = Root(self)->shared;
    sh->root.seekLarge++;
    sh->root.lastSeekTo = static_cast<uint32_t>(offset);
    sh->Note(kRootName, "SeekLarge", offset, true, false);
    return 1;
}

int32_t SDC_CALL RootTell(HostStream *self, uint32_t *position)
{
    Shared *sh = Root(self)->shared;
    sh->root.tell++;
    sh->Note(kRootName, "Tell", 0, false, false);
    *position = 0;
    return 0;
}

int32_t SDC_CALL RootTellLarge(HostStream *self, uint64_t *position)
{
    Shared *sh = Root(self)->shared;
    sh->root.tellLarge++;
    sh->Note(kRootName, "TellLarge", 0, false, false);
    *position = 0;
    return 0;
}

int32_t SDC_CALL RootQuery(HostStream *self, uint32_t code, uint32_t zero)
{
    (void)zero;
    Shared *sh = Root(self)->shared;
    sh->root.query++;
    if (code == SDC_QUERY_STORAGE) sh->root.queryStorage++;
    if (code == SDC_QUERY_LARGE) sh->root.queryLarge++;
    sh->Note(kRootName, "Query", code, true, true);
    return AnswerQuery(sh->script, code, true);
}

void FillByteSlots(HostStream &ops, const StreamScript &script);

// Opens request->name below request->parent. Only a parent that is one of our
// roots, the request kind 11 and the flag 1 are accepted; *child is left alone
// on refusal.
int32_t SDC_CALL OpenChild(HostStream **child, uint32_t kind, ChildRequest *request,
                           uint32_t flag)
{
    if (request == nullptr) return 1;
    RootObject *root = FindRoot(request->parent);
    if (root == nullptr) return 1;
    Shared *sh = root->shared;
    sh->root.openChild++;
    char name[SDC_CHILD_NAME_SIZE];
    std::memcpy(name, request->name, sizeof name);
    name[sizeof name - 1] = '\0';
    if (sh->logOn) sh->log.push_back(std::string(kRootName) + " OpenChild " + name);
    if (child == nullptr || kind != SDC_OPEN_CHILD_KIND || flag != SDC_OPEN_CHILD_FLAG)
        return 1;
    auto it = sh->streams.find(name);
    if (it == sh->streams.end() || sh->script.refuseOpen.count(name) != 0) return 1;

    auto *b = new ByteObject();
    FillByteSlots(b->ops, sh->script);
    b->shared = sh;
    b->size = it->second.size();
    b->ownsData = !sh->share;
    if (sh->share) {
        b->data = it->second.data();
    } else {
        b->data = new uint8_t[it->second.size() + 1];  // +1: never a zero-sized block
        if (!it->second.empty()) std::memcpy(b->data, it->second.data(), it->second.size());
    }
    b->pos = 0;
    b->reads = 0;
    b->seeks = 0;
    b->tells = 0;
    b->releasedByClose = true;
    std::memcpy(b->name, name, sizeof name);
    b->counts = &sh->counts[name];
    b->counts->opened++;
    sh->openLog.emplace_back(name);
    sh->open++;
    *child = &b->ops;
    return 0;
}

void FillByteSlots(HostStream &ops, const StreamScript &script)
{
    ops.Close = ByteClose;
    ops.Read = ByteRead;
    ops.reserved = nullptr;
    ops.Seek = ByteSeek;
    ops.Tell = ByteTell;
    ops.Query = ByteQuery;
    ops.OpenChild = OpenChild;  // refuses: a child is no registered root
    ops.SeekLarge = script.noLargeSlots || script.noSeekLarge ? nullptr : ByteSeekLarge;
    ops.TellLarge = script.noLargeSlots || script.noTellLarge ? nullptr : ByteTellLarge;
}

}  // namespace
}  // namespace detail

// ---- MemStorage ----------------------------------------------------------------

MemStorage::MemStorage(Streams streams, StreamScript script) : shared_(new detail::Shared)
{
    shared_->streams = std::move(streams);
    shared_->script = std::move(script);
    auto *root = new detail::RootObject();
    root->ops.Close = detail::RootClose;
    root->ops.Read = detail::RootRead;
    root->ops.reserved = nullptr;
    root->ops.Seek = detail::RootSeek;
    root->ops.Tell = detail::RootTell;
    root->ops.Query = detail::RootQuery;
    root->ops.OpenChild = detail::OpenChild;
    root->ops.SeekLarge = detail::RootSeekLarge;
    root->ops.TellLarge = detail::RootTellLarge;
    root->shared = shared_.get();
    shared_->rootObject = root;
    detail::RootsHold hold(detail::gRootsLock);
    detail::gRoots.insert(&root->ops);
}

MemStorage::~MemStorage()
{
    {
        detail::RootsHold hold(detail::gRootsLock);
        detail::gRoots.erase(&shared_->rootObject->ops);
    }
    delete shared_->rootObject;
}

HostStream *MemStorage::Host() { return &shared_->rootObject->ops; }

StreamScript &MemStorage::Script() { return shared_->script; }

void MemStorage::SetStream(const std::string &name, std::vector<uint8_t> bytes)
{
    shared_->streams[name] = std::move(bytes);
}

void MemStorage::ShareStreams(bool on) { shared_->share = on; }

OpCounts MemStorage::Counts(const std::string &name) const
{
    auto it = shared_->counts.find(name);
    return it == shared_->counts.end() ? OpCounts{} : it->second;
}

OpCounts MemStorage::RootCounts() const { return shared_->root; }

OpCounts MemStorage::Total() const
{
    OpCounts total = shared_->root;
    for (const auto &entry : shared_->counts) total += entry.second;
    return total;
}

// Entries are zeroed, not erased: open children keep the address of theirs.
void MemStorage::ResetCounts()
{
    for (auto &entry : shared_->counts) entry.second = OpCounts{};
    shared_->root = OpCounts{};
}

int64_t MemStorage::OpenChildren() const { return shared_->open; }
const std::vector<std::string> &MemStorage::OpenLog() const { return shared_->openLog; }
void MemStorage::EnableLog(bool on) { shared_->logOn = on; }
const std::vector<std::string> &MemStorage::Log() const { return shared_->log; }
void MemStorage::ClearLog() { shared_->log.clear(); }

// ---- MemStream -------------------------------------------------------------------

MemStream::MemStream(std::vector<uint8_t> bytes, StreamScript script)
    : shared_(new detail::Shared), object_(new detail::ByteObject())
{
    shared_->script = std::move(script);
    detail::FillByteSlots(object_->ops, shared_->script);
    object_->shared = shared_.get();
    object_->size = bytes.size();
    object_->data = new uint8_t[bytes.size() + 1];
    object_->ownsData = true;
    if (!bytes.empty()) std::memcpy(object_->data, bytes.data(), bytes.size());
    object_->pos = 0;
    object_->reads = 0;
    object_->seeks = 0;
    object_->tells = 0;
    object_->releasedByClose = false;
    std::snprintf(object_->name, sizeof object_->name, "%s", detail::kStreamName);
    object_->counts = &shared_->counts[object_->name];
}

MemStream::~MemStream()
{
    delete[] object_->data;
    delete object_;
}

// The 64-bit slots follow the script as it stands when the object is asked
// for, so a test may change them between uses.
HostStream *MemStream::Host()
{
    detail::FillByteSlots(object_->ops, shared_->script);
    return &object_->ops;
}

StreamScript &MemStream::Script() { return shared_->script; }

OpCounts MemStream::Counts() const
{
    auto it = shared_->counts.find(detail::kStreamName);
    return it == shared_->counts.end() ? OpCounts{} : it->second;
}

void MemStream::ResetCounts() { *object_->counts = OpCounts{}; }
uint64_t MemStream::Position() const { return object_->pos; }
void MemStream::EnableLog(bool on) { shared_->logOn = on; }
const std::vector<std::string> &MemStream::Log() const { return shared_->log; }
void MemStream::ClearLog() { shared_->log.clear(); }

}  // namespace sdckit
