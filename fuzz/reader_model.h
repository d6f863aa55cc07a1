// reader_model.h - the buffered reader against a model of what it must
// deliver: a byte program of reads, peeks, reads at a position, seeks, skips
// and tells over a short in-memory stream whose host may deliver short reads,
// refuse seeks or fail reads. Shared by the fuzz target bufreader_fuzz.cpp
// and the test that replays its regression inputs.
//
// The model is the stream's bytes and a 32-bit position. An operation that
// reads n bytes from position p takes them one at a time; with a host that
// keeps its promises exactly the first min(n, size - p) of them exist, and a
// host that refuses seeks or fails reads may cut that short (never extend
// it), after which the rest of the operation meets the end of data too. Every
// result must then be what the model gives for some such count k of bytes
// delivered, the position must follow, and the reader's fields must keep
// their invariants. Besides: a seek inside the buffered window calls no host
// operation; with a host that keeps its promises a seek outside it calls the
// host's seek exactly once and nothing else and every seek answers 0; the
// end-of-data mark is raised exactly when some read since the last clearing
// came up short. (How many seeks a refill costs is the benchmarks' business:
// after the reader's side block has been taken over, the host may stand
// elsewhere than the next refill begins, and that refill then seeks, as
// fuzz/regressions/bufreader/side-block-then-refill-seeks shows.)
//
// Operations (the byte's value modulo 10): 0 a byte, 1 a 16-bit value, 2 a
// 32-bit value, 3 the tag peek, 4 the read at a position (two bytes of
// argument: the cursor), 5 the absolute seek (two bytes: the target), 6 the
// relative seek and 7 the skip that reads on (two bytes: the offset, its top
// bit for backwards), 8 clearing the end-of-data mark, 9 a run of byte reads
// (one byte: how many, less one).
//
// Input: byte 0 option 112 (0 unset, else 1 to 4 KB); byte 1 the host (bit 0
// Query 0x18 refused, bit 1 no 64-bit slots, bit 2 no SeekLarge, bit 3 no
// TellLarge, bits 4 to 7 the read size: 0 as asked, 1 to 7 at most 1, 2, 3,
// 7, 64, 511 or 1000 bytes, 8 to 15 cycling up to 2 to 9); byte 2 seeks
// refused from that call on (0 never); byte 3 reads failing from 4 times that
// call on (0 never); bytes 4 and 5 the stream's length (at most 9000) and
// byte 6 a seed for its bytes; then the program, one operation per byte with
// its arguments after it.
#ifndef SDC_FUZZ_READER_MODEL_H
#define SDC_FUZZ_READER_MODEL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bufreader.h"
#include "memstream.h"
#include "sdc_platform.h"

namespace sdchostile {

namespace readermodel {

struct Program {
    const uint8_t *data;
    size_t size;
    size_t at;
    uint8_t Next() { return at < size ? data[at++] : 0; }
    uint32_t Next16()
    {
        uint32_t lo = Next();
        return lo | static_cast<uint32_t>(Next()) << 8;
    }
    bool Done() const { return at >= size; }
};

struct Model {
    std::vector<uint8_t> bytes;
    uint32_t pos = 0;
    bool misbehaving = false;  // the host may cut reads short

    // Bytes that exist from p on, up to n.
    uint32_t Available(uint32_t p, uint32_t n) const
    {
        if (p >= bytes.size()) return 0;
        uint64_t left = bytes.size() - p;
        return left < n ? static_cast<uint32_t>(left) : n;
    }
};

// The value of a 16-bit or 32-bit read (width 2 or 4) or a byte (width 1)
// that got k of its bytes starting at p.
inline uint32_t ValueFor(const Model &m, uint32_t p, uint32_t width, uint32_t k)
{
    if (k < width) return width == 4 ? BUF_END_OF_DATA_32 : BUF_END_OF_DATA;
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; i++) v |= static_cast<uint32_t>(m.bytes[p + i]) << (8 * i);
    return v;
}

}  // namespace readermodel

// Runs one program; the empty string when the reader kept to the model,
// otherwise what went wrong and at which operation.
inline std::string RunReaderProgram(const uint8_t *data, size_t size)
{
    using namespace readermodel;
    Program prog{data, size, 0};
    uint8_t option = prog.Next();
    uint8_t host = prog.Next();
    uint8_t refuseSeeks = prog.Next();
    uint8_t failReads = prog.Next();
    uint32_t length = prog.Next16() % 9001u;
    uint8_t seed = prog.Next();

    Model m;
    m.bytes.resize(length);
    for (uint32_t i = 0; i < length; i++)
        m.bytes[i] = static_cast<uint8_t>(i * 131u + seed * 7u + (i >> 8));

    sdckit::StreamScript script;
    script.refuseLargeQuery = (host & 1) != 0;
    script.noLargeSlots = (host & 2) != 0;
    script.noSeekLarge = (host & 4) != 0;
    script.noTellLarge = (host & 8) != 0;
    static const uint32_t kChunks[8] = {0, 1, 2, 3, 7, 64, 511, 1000};
    uint32_t mode = host >> 4;
    if (mode < 8)
        script.maxReadChunk = kChunks[mode];
    else
        script.cycleReadChunk = mode - 6;
    script.refuseSeekFrom = refuseSeeks;
    script.failReadFrom = 4ull * failReads;
    m.misbehaving = refuseSeeks != 0 || failReads != 0;

    if (option == 0)
        UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
    else
        UTSetGlobalOption(SDC_OPTION_BUFFER_KB, 1u + (option - 1u) % 4u);

    sdckit::MemStream stream(m.bytes, script);
    BufReader *r = BufCreate(stream.Host());
    UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
    if (r == nullptr) return "BufCreate failed";

    std::string failure;
    bool shortSinceClear = false;
    auto hostSeeks = [&] {
        sdckit::OpCounts c = stream.Counts();
        return c.seek + c.seekLarge;
    };
    auto fail = [&](size_t op, const std::string &what) {
        if (failure.empty()) {
            char at[64];
            std::snprintf(at, sizeof at, "operation %zu (input byte %zu): ", op, prog.at);
            failure = at + what;
        }
    };
    auto hex = [](uint64_t v) {
        char s[24];
        std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(v));
        return std::string(s);
    };
    // Checks a read of `width` bytes (1, 2 or 4) taken at p, whose reader
    // result is `got`, and returns the count of bytes the reader must have
    // taken (the position then follows unless the operation seeks back).
    auto checkRead = [&](size_t op, uint32_t p, uint32_t width, uint32_t got) -> uint32_t {
        uint32_t most = m.Available(p, width);
        for (uint32_t k = most + 1; k-- > 0;) {
            if (ValueFor(m, p, width, k) == got && (k == most || m.misbehaving)) {
                if (k < width) shortSinceClear = true;
                return k;
            }
            if (!m.misbehaving) break;
        }
        fail(op, "read of " + std::to_string(width) + " at " + hex(p) + " gave " + hex(got) +
                     ", the stream has " + std::to_string(most) + " of them");
        return most;
    };

    for (size_t op = 0; !prog.Done() && failure.empty() && op < 4096; op++) {
        uint8_t code = prog.Next();
        uint64_t seeksBefore = hostSeeks();
        switch (code % 10) {
        case 0: {  // one byte
            uint32_t p = m.pos;
            uint32_t k = checkRead(op, p, 1, BufGetByte(r));
            m.pos = p + k;
            break;
        }
        case 1: {  // a 16-bit value: two byte reads, so k bytes move the position
            uint32_t p = m.pos;
            uint32_t got = BufReadU16(r);
            uint32_t taken = BufTell(r) - p;
            if (taken > 2 || (got != BUF_END_OF_DATA && taken != 2)) {
                fail(op, "16-bit read moved the position by " + std::to_string(taken));
                break;
            }
            uint32_t most = m.Available(p, 2);
            if (taken > most || (!m.misbehaving && taken != most) ||
                ValueFor(m, p, 2, taken) != got)
                fail(op, "16-bit read at " + hex(p) + " gave " + hex(got) + " taking " +
                             std::to_string(taken));
            if (taken < 2) shortSinceClear = true;
            m.pos = p + taken;
            break;
        }
        case 2: {  // a 32-bit value
            uint32_t p = m.pos;
            uint32_t got = BufReadU32(r);
            uint32_t taken = BufTell(r) - p;
            uint32_t most = m.Available(p, 4);
            if (taken > most || (!m.misbehaving && taken != most) ||
                ValueFor(m, p, 4, taken) != got)
                fail(op, "32-bit read at " + hex(p) + " gave " + hex(got) + " taking " +
                             std::to_string(taken));
            if (taken < 4) shortSinceClear = true;
            m.pos = p + taken;
            break;
        }
        case 3: {  // the tag peek: a 16-bit value, the position unchanged
            uint32_t p = m.pos;
            uint32_t got = BufPeekTag(r);
            checkRead(op, p, 2, got);
            break;
        }
        case 4: {  // the read at a position, through a cursor
            uint32_t arg = prog.Next16();
            uint32_t cursor = (arg & 0x8000) != 0 ? 0xFFFFFFF0u + (arg & 0xF) : arg % (length + 16);
            uint32_t c = cursor;
            uint32_t got = BufReadU32At(r, &cursor);
            if (cursor != c + 4) fail(op, "the cursor moved by " + std::to_string(cursor - c));
            checkRead(op, c, 4, got);
            break;
        }
        case 5:
        case 6: {  // the absolute seek, or the relative one
            uint32_t arg = prog.Next16();
            uint32_t target;
            if (code % 10 == 5)
                target = (arg & 0x8000) != 0 ? 0xFFFFFFF0u + (arg & 0xF) : arg % (length + 16);
            else
                target = m.pos + ((arg & 0x8000) != 0 ? 0u - (arg & 0x7FFF) : arg & 0x7FFF);
            uint64_t start = r->bufStart;
            bool inWindow = target >= start && target < start + r->filled;
            uint64_t before = stream.Counts().Calls();
            int32_t rc = code % 10 == 5 ? BufSeek(r, target) : BufSkip(r, target - m.pos);
            uint64_t calls = stream.Counts().Calls() - before;
            if (rc != 0 && rc != -1) fail(op, "seek result " + std::to_string(rc));
            if (inWindow && (calls != 0 || rc != 0))
                fail(op, "a seek inside the window called the host " + std::to_string(calls) +
                             " times, result " + std::to_string(rc));
            if (!inWindow && !m.misbehaving &&
                (rc != 0 || calls != 1 || hostSeeks() != seeksBefore + 1))
                fail(op, "a seek outside the window to " + hex(target) + ": result " +
                             std::to_string(rc) + ", " + std::to_string(calls) + " host calls");
            m.pos = target;
            break;
        }
        case 7: {  // the skip of a pass that reads on: BufSkip's position and result
            uint32_t arg = prog.Next16();
            uint32_t offset = (arg & 0x8000) != 0 ? 0u - (arg & 0x7FFF) : arg & 0x7FFF;
            uint32_t target = m.pos + offset;
            uint64_t start = r->bufStart;
            bool inWindow = target >= start && target < start + r->filled;
            uint64_t before = stream.Counts().Calls();
            int32_t rc = BufSkipAhead(r, offset);
            uint64_t calls = stream.Counts().Calls() - before;
            if (rc != 0 && rc != -1) fail(op, "skip result " + std::to_string(rc));
            if (inWindow && (calls != 0 || rc != 0))
                fail(op, "a skip inside the window called the host " + std::to_string(calls) +
                             " times, result " + std::to_string(rc));
            if (!m.misbehaving && rc != 0) fail(op, "a skip to " + hex(target) + " was refused");
            m.pos = target;
            break;
        }
        case 8:
            BufClearEnd(r);
            shortSinceClear = false;
            break;
        case 9: {  // a run of byte reads
            uint32_t n = prog.Next() + 1u;
            for (uint32_t i = 0; i < n && failure.empty(); i++) {
                uint32_t p = m.pos;
                m.pos = p + checkRead(op, p, 1, BufGetByte(r));
            }
            break;
        }
        }
        if (!failure.empty()) break;
        if (BufTell(r) != m.pos)
            fail(op, "position " + hex(BufTell(r)) + ", the model has " + hex(m.pos));
        if (r->remaining < 0 || static_cast<uint32_t>(r->remaining) > r->filled ||
            r->filled > r->bufSize)
            fail(op, "remaining " + std::to_string(r->remaining) + ", filled " +
                         std::to_string(r->filled) + ", size " + std::to_string(r->bufSize));
        if (r->filled != 0 && r->next != r->buffer + r->filled - r->remaining)
            fail(op, "next is not buffer + filled - remaining");
        if (BufAtEnd(r) != shortSinceClear)
            fail(op, std::string("the end-of-data mark is ") + (BufAtEnd(r) ? "up" : "down"));
    }

    HostStream *back = BufDestroy(r);
    if (back != stream.Host()) failure += "; BufDestroy handed back another stream";
    return failure;
}

}  // namespace sdchostile

#endif  // SDC_FUZZ_READER_MODEL_H
