// sparse_storage.h - a storage whose sub-streams are sparse: bytes at chosen
// positions, zeros everywhere else, and nothing held for the gaps. It lets a
// test place a document's records near 2^31 or 2^32, or past 4 GiB, in a
// stream of that size without the memory for it.
//
// The root answers Query 4 ("a storage") and opens its sub-streams by name
// (request kind 11, flag 1); each child is a new heap object with its own
// position, released by its Close. A child's 64-bit operations can be taken
// away: Query 0x18 answering 1, or the SeekLarge and TellLarge slots null.
// Every child's reads are counted, and the storage knows one past the highest
// stream offset that any Read delivered, so that a test can say how far the
// filter read.
#ifndef SDC_KIT_SPARSE_STORAGE_H
#define SDC_KIT_SPARSE_STORAGE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdcfilter.h"

namespace sdckit {

struct SparseStream {
    uint64_t size = 0;
    // Non-overlapping runs of bytes by their stream offset, each within size.
    std::map<uint64_t, std::vector<uint8_t>> pieces;
};

struct SparseOptions {
    bool refuseLargeQuery = false;  // Query 0x18 answers 1: no 64-bit operations
    bool noLargeSlots = false;      // SeekLarge and TellLarge are null
};

class SparseStorage {
public:
    SparseStorage(std::map<std::string, SparseStream> streams, SparseOptions options = {});
    ~SparseStorage();
    SparseStorage(const SparseStorage &) = delete;
    SparseStorage &operator=(const SparseStorage &) = delete;

    HostStream *Host();
    int64_t OpenChildren() const;
    uint64_t ReadEnd() const;    // one past the highest offset delivered (0: nothing)
    uint64_t BytesRead() const;  // bytes delivered by every Read together

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace sdckit

#endif  // SDC_KIT_SPARSE_STORAGE_H
