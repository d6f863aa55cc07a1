// Hosts that lie or fail, and documents at large stream positions, each with
// the golden documents (tests/golden/<name>.d) and a stated expectation:
//
//   a Read that reports more bytes than it was asked for
//       is the end of data: the whole run is the run of a host whose Read
//       fails from that call on, so no byte left in a block by earlier use
//       (stale bytes) ever reaches the output;
//   a Tell (or TellLarge) that lies or fails
//       changes no output at all: the reader only compares the answer with
//       where it expects the host, and a wrong answer costs one seek more;
//   a Seek that answers 0 but lands elsewhere
//       delivers other bytes of the same stream: every reading still ends,
//       nothing is left allocated or open, the output stays within the
//       bound of fuzz/harness.h (the host hands out one byte per Read);
//   records near 2^31 and just below 2^32 (a sparse stream: zeros in the gap,
//   nothing held for it)
//       give the document's own output, with the 64-bit operations and
//       without them, at option 112 of 1 KB and of 4096, 32768, 65535 and
//       65536 KB;
//   records across 2^32 or past 4 GiB
//       lie beyond the 32-bit positions of the format: past 4 GiB the open
//       finds no sheet with data (5); across 2^32 the walks end where a
//       position would wrap; either way the checks above hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "driver.h"
#include "hostile_golden.h"
#include "memstream.h"
#include "sdc_platform.h"
#include "sparse_storage.h"

namespace {

using sdchostile::Golden;
using sdchostile::GoldenDocuments;
using sdckit::Bytes;
using sdchost::DriveOptions;
using sdckit::StreamScript;
using sdckit::Streams;

int64_t LiveBlocks()
{
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    return stats.liveBlocks;
}

// The whole run's trace over a MemStorage with the script; nothing may be
// left open or allocated.
std::string TraceUnder(const Streams &streams, const StreamScript &script,
                       const DriveOptions &options = {})
{
    const int64_t before = LiveBlocks();
    sdckit::MemStorage storage(streams, script);
    sdchost::DriveResult r = sdchost::Drive(VwGetRtns, storage.Host(), options);
    EXPECT_NE(r.status, sdchost::DriveStatus::ReadLimit);
    EXPECT_EQ(storage.OpenChildren(), 0);
    EXPECT_EQ(LiveBlocks(), before);
    return r.trace;
}

// Empty when the traces agree, else the first line where they part (the
// traces are long: the whole of both would bury the report).
std::string Differ(const std::string &got, const std::string &want)
{
    if (got == want) return "";
    size_t at = 0, line = 1;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        if (got[at] == '\n') line++;
        at++;
    }
    auto lineAt = [](const std::string &t, size_t i) {
        size_t b = t.rfind('\n', i == 0 ? 0 : i - 1);
        b = b == std::string::npos ? 0 : b + 1;
        return t.substr(b, t.find('\n', b) - b);
    };
    return "line " + std::to_string(line) + ": got \"" + lineAt(got, at) + "\", want \"" +
           lineAt(want, at) + "\"";
}

// Read calls of a good run, all sub-streams together: a bound on the calls
// of any one child.
uint64_t ReadCalls(const Streams &streams, const StreamScript &script)
{
    sdckit::MemStorage storage(streams, script);
    sdchost::Drive(VwGetRtns, storage.Host(), {});
    return storage.Total().read;
}

// Whole reads, and reads of at most 7 bytes (many more Read calls, refills
// inside every record).
StreamScript Reads(uint32_t chunk, bool noLarge = false)
{
    StreamScript s;
    s.maxReadChunk = chunk;
    s.refuseLargeQuery = noLarge;
    return s;
}

TEST(HostileHosts, OverReportingReadsAreTheEndOfDataAndDeliverNoStaleByte)
{
    uint64_t runs = 0;
    for (const Golden &g : GoldenDocuments()) {
        for (uint32_t chunk : {0u, 7u}) {
            const uint64_t calls = ReadCalls(g.streams, Reads(chunk));
            for (uint64_t from = 1; from <= calls + 1; from++) {
                StreamScript failing = Reads(chunk);
                failing.failReadFrom = from;
                const std::string expected = TraceUnder(g.streams, failing);
                for (uint32_t by : {1u, 0xFFFFFFFFu}) {
                    SCOPED_TRACE(g.name + ", reads of " + std::to_string(chunk) +
                                 ", over-reporting from Read " + std::to_string(from) + " by " +
                                 std::to_string(by));
                    StreamScript lying = Reads(chunk);
                    lying.overReportFrom = from;
                    lying.overReportBy = by;
                    EXPECT_EQ(Differ(TraceUnder(g.streams, lying), expected), "");
                    runs++;
                }
            }
        }
    }
    std::printf("[ hosts    ] %llu runs with over-reporting reads\n",
                static_cast<unsigned long long>(runs));
}

TEST(HostileHosts, TellsThatLieOrFailChangeNoOutput)
{
    uint64_t runs = 0;
    for (const Golden &g : GoldenDocuments()) {
        for (uint32_t chunk : {0u, 7u}) {
            for (bool noLarge : {false, true}) {
                const std::string honest = TraceUnder(g.streams, Reads(chunk, noLarge));
                struct Lie {
                    const char *name;
                    uint64_t by;
                    bool fail;
                };
                for (const Lie &lie : {Lie{"one on", 1, false}, Lie{"one back", ~0ull, false},
                                       Lie{"4 GiB on", 1ull << 32, false},
                                       Lie{"failing", 0, true}}) {
                    for (uint64_t from : {1u, 2u, 5u}) {
                        SCOPED_TRACE(g.name + ", reads of " + std::to_string(chunk) +
                                     (noLarge ? ", 32-bit" : ", 64-bit") + ", Tell " + lie.name +
                                     " from call " + std::to_string(from));
                        StreamScript s = Reads(chunk, noLarge);
                        s.lieTellFrom = from;
                        s.tellOffBy = lie.by;
                        s.failTell = lie.fail;
                        EXPECT_EQ(Differ(TraceUnder(g.streams, s), honest), "");
                        runs++;
                    }
                }
            }
        }
    }
    std::printf("[ hosts    ] %llu runs with lying or failing tells\n",
                static_cast<unsigned long long>(runs));
}

// Seeks that land elsewhere, alone and with the other lies, under the checks
// of fuzz/harness.h with one byte per Read (the output bound applies).
TEST(HostileHosts, SeeksThatLandElsewhereStayWithinTheChecks)
{
    uint64_t runs = 0, opened = 0, calls = 0;
    for (const Golden &g : GoldenDocuments()) {
        for (uint64_t by : {1ull, ~0ull, 4096ull, 1ull << 32}) {
            for (uint64_t from : {1u, 2u, 3u, 5u, 8u}) {
                for (int with = 0; with < 3; with++) {
                    sdchostile::DocumentCase dc;
                    dc.streams = g.streams;
                    dc.script.misSeekFrom = from;
                    dc.script.seekOffBy = by;
                    if (with == 1) {  // and a Tell that lies
                        dc.script.lieTellFrom = from;
                        dc.script.tellOffBy = by;
                    } else if (with == 2) {  // and reads that over-report
                        dc.script.overReportFrom = 4 * from;
                        dc.script.overReportBy = 0xFFFFFFFFu;
                    }
                    dc.options.reread = from % 2 == 0;
                    sdchostile::Outcome o = sdchostile::RunDocumentCase(dc);
                    if (o.drive.openResult == 0) opened++;
                    calls += o.calls;
                    EXPECT_EQ(o.failure, "") << g.name << ", seeks " << by << " off from call "
                                             << from << ", combination " << with;
                    runs++;
                }
            }
        }
    }
    std::printf("[ hosts    ] %llu runs with seeks that land elsewhere, %llu opened, %llu output "
                "calls\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(opened),
                static_cast<unsigned long long>(calls));
    // A seek that lands elsewhere during the open mostly makes the document
    // unreadable at once; the later ones reach the sections and cells.
    EXPECT_GT(opened, runs / 8);
}

// ---- large positions ---------------------------------------------------------------------

constexpr uint16_t kFiller = 0x4321;  // a record that nothing reads: skipped by its length

void PutHeader(std::vector<uint8_t> &out, uint16_t tag, uint32_t length)
{
    out.push_back(static_cast<uint8_t>(tag));
    out.push_back(static_cast<uint8_t>(tag >> 8));
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

uint32_t Le32(const Bytes &b, size_t at)
{
    return b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The golden body with the document's records moved to `at` (at least 12):
// the document record's header, a filler record whose payload is the gap,
// then everything that followed the header. The document record's length
// grows by the filler; a filler that cannot reach `at` within 32 bits is
// split in two, the second header in front of the records.
sdckit::SparseStream Placed(const Bytes &body, uint64_t at)
{
    sdckit::SparseStream s;
    const Bytes rest(body.begin() + 6, body.end());
    Bytes head;
    const uint64_t gap = at - 12;
    if (gap <= 0xFFFFFFFFull - 12) {
        PutHeader(head, static_cast<uint16_t>(body[0] | body[1] << 8),
                  static_cast<uint32_t>(Le32(body, 2) + 6 + gap));
        PutHeader(head, kFiller, static_cast<uint32_t>(gap));
        s.pieces[0] = head;
    } else {
        // The document record to the end of the 32-bit positions; the first
        // filler up to 4 GiB less 256, the second over the rest of the gap.
        PutHeader(head, static_cast<uint16_t>(body[0] | body[1] << 8), 0xFFFFFFF9u);
        PutHeader(head, kFiller, 0xFFFFFF00u - 12);
        s.pieces[0] = head;
        Bytes second;
        PutHeader(second, kFiller, static_cast<uint32_t>(at - 0xFFFFFF06ull));
        s.pieces[0xFFFFFF00ull] = second;
    }
    s.pieces[at] = rest;
    s.size = at + rest.size();
    return s;
}

struct Placement {
    const char *name;
    uint64_t at;  // where the records start
};

// Every golden document with its records moved to each placement, through
// three hosts and five buffer sizes. The reference is the same document with
// its records 4 KB in, through the 64-bit host: that is the original's own
// output for every document that stores no position of its own stream (the
// rich-text cells with a pool of their own in "cells" do, and their lookups
// then lead elsewhere, wherever the records lie).
TEST(HostileLargePositions, RecordsNearTwoToThe31And32ReadAsTheyDoNearTheStart)
{
    struct Host {
        const char *name;
        sdckit::SparseOptions options;
    };
    const Host hosts[] = {{"64-bit", {}},
                          {"no 64-bit query", {true, false}},
                          {"no 64-bit slots", {false, true}}};
    uint64_t runs = 0, sameAsOriginal = 0, documents = 0;
    for (const Golden &g : GoldenDocuments()) {
        auto body = g.streams.find(sdckit::kBodyStream);
        if (body == g.streams.end() || body->second.size() < 12) continue;
        documents++;
        const uint64_t size = body->second.size() - 6;
        const Placement placements[] = {
            {"4 KB in", 4096},
            {"across 2^31", 0x80000000ull - size / 2},
            {"ending 8 bytes below 2^32", 0x100000000ull - size - 8},
            {"across 2^32", 0x100000000ull - size / 2},
            {"past 4 GiB", 0x100000000ull + 0x1000},
        };
        for (uint32_t kb : {1u, 4096u, 32768u, 65535u, 65536u}) {
            DriveOptions options;
            options.bufferKb = kb;
            int32_t originalOpen = -1;
            std::string original;
            {
                sdckit::MemStorage storage(g.streams);
                sdchost::DriveResult r = sdchost::Drive(VwGetRtns, storage.Host(), options);
                originalOpen = r.openResult;
                original = r.trace;
            }
            std::string reference;
            for (const Placement &p : placements) {
                for (const Host &h : hosts) {
                    SCOPED_TRACE(g.name + ", records " + p.name + ", " + h.name + ", option 112 " +
                                 std::to_string(kb) + " KB");
                    std::map<std::string, sdckit::SparseStream> streams;
                    for (const auto &[name, bytes] : g.streams) {
                        sdckit::SparseStream s;
                        s.size = bytes.size();
                        s.pieces[0] = bytes;
                        streams[name] = s;
                    }
                    streams[sdckit::kBodyStream] = Placed(body->second, p.at);
                    const int64_t before = LiveBlocks();
                    sdckit::SparseStorage storage(streams, h.options);
                    sdchost::DriveResult r = sdchost::Drive(VwGetRtns, storage.Host(), options);
                    runs++;
                    EXPECT_EQ(storage.OpenChildren(), 0);
                    EXPECT_EQ(LiveBlocks(), before);
                    EXPECT_NE(r.status, sdchost::DriveStatus::ReadLimit);
                    // The gap is passed over by seeking, not read: never
                    // more than a few blocks of the stream.
                    EXPECT_LE(storage.BytesRead(), 64ull * (uint64_t{kb} << 10));
                    if (reference.empty()) {
                        reference = r.trace;
                        if (r.trace == original) sameAsOriginal++;
                    } else if (p.at < 0x100000000ull - size) {
                        EXPECT_EQ(Differ(r.trace, reference), "");
                    } else if (p.at > 0xFFFFFFFFull) {
                        // Out of reach of 32-bit positions: the filler whose
                        // length runs past them makes no progress, so no sheet
                        // with data is found in a damaged document, unless the
                        // document fails to open anyway (a document without
                        // data is just as unreadable there).
                        EXPECT_EQ(r.openResult, originalOpen == 0 || originalOpen == SDC_OPEN_NO_DATA
                                                   ? SDC_DAMAGED
                                                   : originalOpen);
                    }
                }
            }
        }
    }
    std::printf("[ large    ] %llu runs at large positions; 4 KB in reads as at 0 in %llu of "
                "%llu documents and buffer sizes\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(sameAsOriginal),
                static_cast<unsigned long long>(documents * 5));
}

}  // namespace
