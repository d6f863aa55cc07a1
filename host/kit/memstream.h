// memstream.h - in-memory host stream objects for driving the filter without
// files.
//
// Two kinds of object, both handed to the filter as a plain HostStream*:
//
//   MemStorage  a compound document held in memory: named sub-streams. Its
//               root object answers Query 4 ("is this a storage?") with 0 and
//               opens its sub-streams through OpenChild (request kind 11, a
//               ChildRequest naming the sub-stream, flag 1). Every child is a
//               new heap object with its own position; its Close releases it.
//   MemStream   a single byte stream, not a storage, owned by the C++ object
//               (its Close is counted but releases nothing). Meant for tests
//               of the buffered reader.
//
// Both can be scripted to misbehave the way real hosts do (short reads,
// refused seeks, failing reads, no 64-bit operations); a storage's script
// applies to all of its children and may be changed while they are open.
// Every operation is counted, per sub-stream name and in total, and a storage
// knows how many of its children are open right now, for leak checks.
//
// A MemStorage must outlive every child that it opened: the children read
// their script from it and count into it.
#ifndef SDC_KIT_MEMSTREAM_H
#define SDC_KIT_MEMSTREAM_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdcfilter.h"

namespace sdckit {

// How the host objects misbehave. The default behaves like a good host.
struct StreamScript {
    bool refuseStorageQuery = false;  // Query 4 answers 1: "not a storage"
    bool refuseLargeQuery = false;    // Query 0x18 answers 1: no 64-bit operations
    bool noLargeSlots = false;        // SeekLarge and TellLarge slots are null
    bool noSeekLarge = false;         // only the SeekLarge slot is null
    bool noTellLarge = false;         // only the TellLarge slot is null
    std::set<std::string> refuseOpen; // OpenChild refuses these names (absent names too)
    // Seek and SeekLarge (counted together, per child) answer 1 and leave the
    // position alone from this call on: 1 = always, 0 = never.
    uint64_t refuseSeekFrom = 0;
    // Read delivers at most this many bytes per call (0: as many as asked).
    uint32_t maxReadChunk = 0;
    // Read delivers 1, 2, ..., N, 1, 2, ... bytes on successive calls of one
    // child (0: off). Combines with maxReadChunk by taking the smaller.
    uint32_t cycleReadChunk = 0;
    // Read answers 1 with a count of 0 from this call on (per child): 0 = never.
    uint64_t failReadFrom = 0;

    // Hosts that lie. Each applies from the given call of the operation on
    // (per child, counted as for the scripts above; 0 = never).
    //
    // Read answers 0 and delivers its bytes as usual, but reports
    // overReportBy more than it was asked for (at most 0xFFFFFFFF).
    uint64_t overReportFrom = 0;
    uint32_t overReportBy = 1;
    // Tell and TellLarge (counted together) report the position plus
    // tellOffBy (wrapping), or, with failTell, answer 1 and write nothing.
    uint64_t lieTellFrom = 0;
    uint64_t tellOffBy = 1;
    bool failTell = false;
    // Seek and SeekLarge answer 0 but land seekOffBy bytes after the target
    // (wrapping; before it for an amount above 2^63).
    uint64_t misSeekFrom = 0;
    uint64_t seekOffBy = 1;
};

// Calls of each operation. Query is also split by the two codes the filter uses.
struct OpCounts {
    uint64_t close = 0;
    uint64_t read = 0;
    uint64_t seek = 0;
    uint64_t tell = 0;
    uint64_t query = 0;
    uint64_t queryStorage = 0;  // Query code 4
    uint64_t queryLarge = 0;    // Query code 0x18
    uint64_t openChild = 0;     // OpenChild attempts (counted on the root)
    uint64_t seekLarge = 0;
    uint64_t tellLarge = 0;
    uint64_t opened = 0;        // children of this name opened successfully
    uint32_t lastReadAsk = 0;   // byte count of the last Read call
    uint32_t lastSeekTo = 0;    // low word of the offset of the last Seek/SeekLarge

    uint64_t Calls() const  // every operation call (opened and the last-values aside)
    {
        return close + read + seek + tell + query + openChild + seekLarge + tellLarge;
    }
    OpCounts &operator+=(const OpCounts &o);
};

namespace detail {
struct Shared;
struct ByteObject;
}  // namespace detail

class MemStorage {
public:
    using Streams = std::map<std::string, std::vector<uint8_t>>;

    explicit MemStorage(Streams streams, StreamScript script = {});
    ~MemStorage();
    MemStorage(const MemStorage &) = delete;
    MemStorage &operator=(const MemStorage &) = delete;

    // The file's object, to be handed to VwStreamOpen and friends.
    HostStream *Host();

    // Applies to the children from their next operation on, except the null
    // slots (noLargeSlots, noSeekLarge, noTellLarge), which a child takes when
    // it is opened.
    StreamScript &Script();

    // Replaces or adds a sub-stream. A child takes a copy of its bytes when it
    // is opened, so children already open keep the bytes they were opened with.
    void SetStream(const std::string &name, std::vector<uint8_t> bytes);

    // With sharing on, a child opened from then on reads the storage's own
    // bytes instead of a copy: for benchmarks over documents of hundreds of
    // megabytes, whose copy at every open would be measured with the reader.
    // SetStream must then not replace a stream while a child of it is open.
    void ShareStreams(bool on);

    // Operation counts of the children of one name, summed over every child of
    // that name ever opened (zero counts for a name never opened).
    OpCounts Counts(const std::string &name) const;
    OpCounts RootCounts() const;  // the file's own object: Query, OpenChild, ...
    OpCounts Total() const;       // root and every child together
    void ResetCounts();

    // Children opened and not yet closed.
    int64_t OpenChildren() const;
    // Names of successful opens, in order.
    const std::vector<std::string> &OpenLog() const;

    // An ordered record of every operation ("StarCalcDocument Read 2048",
    // "<root> Query 0x4"), off until enabled.
    void EnableLog(bool on);
    const std::vector<std::string> &Log() const;
    void ClearLog();

private:
    std::unique_ptr<detail::Shared> shared_;
};

class MemStream {
public:
    explicit MemStream(std::vector<uint8_t> bytes, StreamScript script = {});
    ~MemStream();
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;

    // The stream object; its 64-bit slots follow the script as it stands now.
    HostStream *Host();
    StreamScript &Script();
    OpCounts Counts() const;
    void ResetCounts();
    uint64_t Position() const;  // where the next Read would start

    void EnableLog(bool on);  // entries read "<stream> Read 2048" and so on
    const std::vector<std::string> &Log() const;
    void ClearLog();

private:
    std::unique_ptr<detail::Shared> shared_;
    detail::ByteObject *object_;
};

}  // namespace sdckit

#endif  // SDC_KIT_MEMSTREAM_H
