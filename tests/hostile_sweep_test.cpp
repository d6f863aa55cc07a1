// Damaged copies of the golden documents (tests/golden/<name>.d), each read
// by the reference host's loop from VwStreamOpen to VwStreamClose and checked
// as the fuzz targets check their inputs (fuzz/harness.h): every reading
// ends, nothing is left allocated or open, the output stays within its bound.
//
//   truncation  every sub-stream of every golden document cut at every byte
//               offset, the others whole;
//   flips       a few thousand seeded random byte changes, under host
//               behaviours chosen by the same seed;
//   allocation  each allocation of a good run refused in turn: the open
//               fails with 9, the first section with 9, or, where the block
//               is optional (the sheet name, the version list's reader), the
//               run is the good run less what that block would have carried.
#include <gtest/gtest.h>


#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "driver.h"
#include "hostile_golden.h"
#include "fixture.h"
#include "memstream.h"
#include "sdc_platform.h"

namespace {

using sdckit::Bytes;
using sdckit::Streams;
using sdchostile::Golden;
using sdchostile::GoldenDocuments;
using sdchostile::SplitMix;

TEST(HostileSweep, GoldenDocumentsAreThere)
{
    std::vector<std::string> names;
    for (const Golden &g : GoldenDocuments()) names.push_back(g.name);
    EXPECT_GE(names.size(), 7u) << ::testing::PrintToString(names);
}

// Every sub-stream cut at every byte offset. Odd cuts are read with the
// host's save-and-reread and a stop after every cell, even ones plainly.
TEST(HostileSweep, EveryTruncationOfEveryGoldenDocument)
{
    uint64_t runs = 0, opened = 0, delivered = 0;
    for (const Golden &g : GoldenDocuments()) {
        for (const auto &[name, bytes] : g.streams) {
            for (size_t keep = 0; keep < bytes.size(); keep++) {
                sdchostile::DocumentCase dc;
                dc.streams = g.streams;
                dc.streams[name].resize(keep);
                if (keep % 2 == 1) {
                    dc.options.reread = true;
                    dc.options.stopCells = 1;
                }
                sdchostile::Outcome o = sdchostile::RunDocumentCase(dc);
                runs++;
                if (o.drive.openResult == 0) opened++;
                if (o.calls != 0) delivered++;
                if (!o.failure.empty())
                    ADD_FAILURE() << g.name << " " << name << " cut to " << keep
                                  << " bytes: " << o.failure;
            }
        }
    }
    std::printf("[ sweep    ] %llu truncated documents, %llu opened, %llu with output\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(opened),
                static_cast<unsigned long long>(delivered));
    EXPECT_GT(runs, 5000u);
    EXPECT_GT(opened, runs / 2) << "most cuts leave a document that opens";
}

// Seeded random byte changes: one to four bytes of one sub-stream, under
// host behaviours drawn from the same seed (rereads, stops, section answers,
// buffer sizes, short reads, refused seeks, failing reads).
TEST(HostileSweep, SeededRandomByteFlips)
{
    const std::vector<Golden> &docs = GoldenDocuments();
    ASSERT_FALSE(docs.empty());
    SplitMix rng{0x5DC0FF1E};
    const int kRuns = 4000;
    int opened = 0;
    for (int run = 0; run < kRuns; run++) {
        const Golden &g = docs[static_cast<size_t>(run) % docs.size()];
        sdchostile::Control control{};
        for (uint8_t &c : control) c = static_cast<uint8_t>(rng.Next());
        control[0] &= 0x01;  // keep every sub-stream; the flips do the damage
        control[1] = static_cast<uint8_t>(rng.Below(4));
        control[2] = static_cast<uint8_t>(rng.Below(6));
        if (rng.Below(4) != 0) control[4] = 0;  // mostly one byte per Read: bound checked
        control[6] = rng.Below(8) == 0 ? control[6] : 0;
        control[7] = rng.Below(8) == 0 ? control[7] : 0;
        Streams streams = g.streams;
        auto it = streams.begin();
        std::advance(it, static_cast<long>(rng.Below(static_cast<uint32_t>(streams.size()))));
        Bytes &bytes = it->second;
        if (bytes.empty()) continue;
        uint32_t flips = 1 + rng.Below(4);
        for (uint32_t i = 0; i < flips; i++)
            bytes[rng.Below(static_cast<uint32_t>(bytes.size()))] ^=
                static_cast<uint8_t>(1 + rng.Below(255));
        std::vector<uint8_t> input = sdchostile::EncodeDocumentCase(control, streams);
        sdchostile::DocumentCase dc = sdchostile::ParseDocumentCase(input.data(), input.size());
        sdchostile::Outcome o = sdchostile::RunDocumentCase(dc);
        if (o.drive.openResult == 0) opened++;
        if (!o.failure.empty())
            ADD_FAILURE() << "run " << run << ", " << g.name << " " << it->first << ": "
                          << o.failure << " (" << dc.summary << ")";
    }
    std::printf("[ sweep    ] %d documents with flipped bytes, %d opened\n", kRuns, opened);
    EXPECT_GT(opened, kRuns / 4);
}

// The extreme values 0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000 and
// 0xFFFFFFFF written as a 16-bit and as a 32-bit little-endian value at every
// byte offset of every sub-stream of every golden document, the others whole:
// so every count, length, size, position, tag, row and id of every record
// layout takes each value once (the offsets in between hit the neighbouring
// fields' halves), not only the values random flips happen to give. A value
// that runs past the stream's end is cut there. Odd offsets are read with the
// host's save-and-reread.
TEST(HostileSweep, ExtremeValuesAtEveryFieldOfEveryGoldenDocument)
{
    static const uint32_t kValues[] = {0,          1,          0x7FFF,     0x8000,
                                       0xFFFF,     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    uint64_t runs = 0, opened = 0;
    for (const Golden &g : GoldenDocuments()) {
        for (const auto &[name, bytes] : g.streams) {
            for (size_t at = 0; at < bytes.size(); at++) {
                for (size_t width : {2u, 4u}) {
                    for (uint32_t v : kValues) {
                        if (width == 2 && v > 0xFFFF) continue;
                        sdchostile::DocumentCase dc;
                        dc.streams = g.streams;
                        Bytes &b = dc.streams[name];
                        for (size_t i = 0; i < width && at + i < b.size(); i++)
                            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
                        dc.options.reread = at % 2 == 1;
                        sdchostile::Outcome o = sdchostile::RunDocumentCase(dc);
                        runs++;
                        if (o.drive.openResult == 0) opened++;
                        if (!o.failure.empty())
                            ADD_FAILURE() << g.name << " " << name << ": " << v << " as " << width
                                          << " bytes at " << at << ": " << o.failure;
                    }
                }
            }
        }
    }
    std::printf("[ sweep    ] %llu documents with extreme values, %llu opened\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(opened));
    EXPECT_GT(opened, runs / 2);
}

// The densest output per byte that a document can ask for: column blocks of
// 13 bytes, each an entry for column 255 (whose 255 empty columns before it
// go out as one SOSkipCells each) with one empty sub-record and no size
// table of its own (the entry's size is read from the next block's bytes).
// The walker reads 17 bytes per block, the case that sets 16 calls per byte
// in the bound; no pre-scan reads them (they lie in a second sheet that the
// walker reaches by reading on, with the section answer 0), but the sheet
// index at open reads each block's header, so that here 255 calls come for
// 23 bytes.
TEST(HostileSweep, DensestOutputStaysWithinTheBound)
{
    sdckit::BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(0, 1).EndColumns();
    b.Options("S1").BeginSheet();
    const int kBlocks = 20000;
    for (int i = 0; i < kBlocks; i++)
        b.Out().Header(sdckit::kTagColumnBlock, 7).U8(255).Header(0x4321, 0);
    b.Options("S2");
    sdckit::Document d;
    d.body = b.Finish();
    sdchostile::DocumentCase dc;
    dc.streams = d.Build();
    dc.options.answerSection = 0;
    sdchostile::Outcome o = sdchostile::RunDocumentCase(dc);
    EXPECT_EQ(o.failure, "");
    EXPECT_GT(o.calls, 255u * kBlocks) << "every block completed its 255 columns";
    std::printf("[ bound    ] densest document: %llu calls for %llu bytes read (%.2f per byte), "
                "%.0f%% of the bound\n",
                static_cast<unsigned long long>(o.calls),
                static_cast<unsigned long long>(o.bytesRead),
                static_cast<double>(o.calls) / static_cast<double>(o.bytesRead),
                100.0 * static_cast<double>(o.calls) / static_cast<double>(o.bound));
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of `whole` that `part` leaves out when every line of `part` is
// matched, in order, to the first line of `whole` that equals it; false when
// `part` is no such subsequence of `whole`.
bool LeftOut(const std::vector<std::string> &part, const std::vector<std::string> &whole,
             std::vector<std::string> *missing)
{
    size_t at = 0;
    for (const std::string &line : part) {
        while (at < whole.size() && whole[at] != line) missing->push_back(whole[at++]);
        if (at == whole.size()) return false;
        at++;
    }
    missing->insert(missing->end(), whole.begin() + static_cast<long>(at), whole.end());
    return true;
}

// What an optional block carries: a sheet's name (without its buffer the
// pre-scan passes over the rest of the sheet options record, and with it the
// flag byte that asks for the second section kind), or the version list's
// entries (runs of properties 0x38, 0x39, 0x3A and 0x1038).
bool OptionalOutput(const std::string &line)
{
    return line.rfind("SONameSection ", 0) == 0 || line == "SOSetSectionKind 0x1 0x1 0x0" ||
           line.rfind("SOEmitChar ", 0) == 0 ||
           line == "SOOpenTagged 0xa0010004 0x38 &0x38" ||
           line == "SOOpenTagged 0xa0010004 0x1038 &0x1038" ||
           line == "SOOpenTagged 0xa0010004 0x39 &0x39" ||
           line == "SOOpenTagged 0xa0010004 0x3a &0x3a" ||
           line == "SOCloseTagged 0xa0010004 0xffffffff";
}

uint64_t Allocations()
{
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    return stats.allocations;
}

uint64_t Refusals()
{
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    return stats.refusals;
}

struct FailureCounts {
    int noRecord = 0, open = 0, section = 0, normal = 0;
};

// Refuses allocation 1, 2, ..., N of a good run of the document, one per run.
// readChunk: the most bytes the host hands out per Read (0: as many as asked);
// with 1 the reader's buffer never holds more than a byte, so that reads at a
// position and tag peeks need its second block, which is taken while reading.
FailureCounts RefuseEachAllocation(const std::string &what, const Streams &streams,
                                   uint32_t readChunk = 0)
{
    FailureCounts counts;
    std::string good;
    uint64_t n = 0;
    {
        sdckit::MemStorage storage(streams);
        sdchostile::CountingHost host(storage.Host(), readChunk);
        uint64_t before = Allocations();
        sdchost::DriveResult r = sdchost::Drive(VwGetRtns, host.Host(), {});
        n = Allocations() - before;
        good = r.trace;
    }
    const std::vector<std::string> goodLines = Lines(good);
    for (uint64_t i = 1; i <= n; i++) {
        SCOPED_TRACE(what + ": allocation " + std::to_string(i) + " of " + std::to_string(n));
        sdckit::MemStorage storage(streams);
        sdchostile::CountingHost host(storage.Host(), readChunk);
        uint64_t refusedBefore = Refusals();
        int64_t blocksBefore = sdchostile::detail::LiveBlocks();
        SdcHeapFailAt(i);
        sdchost::DriveResult r = sdchost::Drive(VwGetRtns, host.Host(), {});
        SdcHeapFailAt(0);
        EXPECT_EQ(Refusals(), refusedBefore + 1) << "the allocation was refused";
        EXPECT_EQ(sdchostile::detail::LiveBlocks(), blocksBefore) << "nothing left allocated";
        EXPECT_EQ(host.OpenChildren(), 0) << "nothing left open";
        EXPECT_EQ(storage.OpenChildren(), 0);

        const std::vector<std::string> lines = Lines(r.trace);
        if (r.status == sdchost::DriveStatus::NoRecord) {
            counts.noRecord++;
            EXPECT_EQ(i, 1u) << "only the instance record comes before the open";
            EXPECT_EQ(r.trace, "");
        } else if (r.openResult != 0) {
            counts.open++;
            EXPECT_EQ(r.openResult, SDC_OPEN_FAILED);
            EXPECT_EQ(lines.size(), 1u) << r.trace;
        } else if (r.trace.find("@VwStreamSection 9\n") != std::string::npos) {
            counts.section++;
            // The good run up to the failing section, which closes the
            // document; the host's own close afterwards is harmless.
            if (lines.size() < 2) {
                ADD_FAILURE() << r.trace;
                continue;
            }
            EXPECT_EQ(lines[lines.size() - 2], "@VwStreamSection 9") << r.trace;
            EXPECT_EQ(lines.back(), "@VwStreamClose") << r.trace;
            EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 2),
                      std::vector<std::string>(goodLines.begin(),
                                               goodLines.begin() + static_cast<long>(lines.size()) - 2));
        } else {
            counts.normal++;
            EXPECT_EQ(r.status, sdchost::DriveStatus::Completed);
            // The good run less what the refused block would have carried.
            std::vector<std::string> missing;
            EXPECT_TRUE(LeftOut(lines, goodLines, &missing)) << r.trace;
            for (const std::string &line : missing)
                EXPECT_TRUE(OptionalOutput(line)) << "left out: " << line;
        }
    }
    return counts;
}

TEST(HostileSweep, EveryAllocationRefusedInTurn)
{
    for (const Golden &g : GoldenDocuments()) {
        for (uint32_t chunk : {0u, 1u}) {
            FailureCounts c = RefuseEachAllocation(g.name, g.streams, chunk);
            std::printf("[ alloc    ] %-10s %s: record %d, open 9: %d, section 9: %d, normal: %d\n",
                        g.name.c_str(), chunk == 0 ? "whole reads" : "byte reads ", c.noRecord,
                        c.open, c.section, c.normal);
            EXPECT_EQ(c.noRecord, 1);
            EXPECT_GT(c.open, 0);
        }
    }
}

// The sheet table grows by 200 entries: a document of 201 sheets refused
// the growth fails the open with 9 too.
TEST(HostileSweep, AllocationRefusedWhileTheSheetTableGrows)
{
    sdckit::BodyWriter b;
    b.BeginDocument();
    for (int i = 0; i < 201; i++)
        b.BeginSheet().BeginColumns().Column(0).ValueCell(0, i).EndColumns().Options("S");
    sdckit::Document d;
    d.body = b.Finish();
    Streams streams = d.Build();
    FailureCounts c = RefuseEachAllocation("201 sheets", streams);
    EXPECT_EQ(c.noRecord, 1);
    EXPECT_EQ(c.open, 8) << "three readers of two blocks each, then the table and its growth";
}

}  // namespace
