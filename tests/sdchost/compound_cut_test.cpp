// Compound files cut short, as the libgsf adapter (host/gsf) presents them:
// every golden document and the real sample cut every 16 bytes, and every
// byte of their last sector, and cells.sdc with its streams moved behind its
// tables (so that cuts go through the streams' chains while the tables
// survive). Every sub-stream that opens is a prefix of the whole file's (no
// byte that is not in the file); each one whose sectors all survive reads
// whole, and the storage says a stream was read short exactly when one was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gsf_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kNames[] = {"StarCalcDocument", "SfxStyleSheets", "SfxDocumentInfo", "VersionList"};

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sub-streams that open, read to their end.
std::map<std::string, Bytes> Streams(HostStream *storage)
{
    std::map<std::string, Bytes> out;
    for (const char *name : kNames) {
        ChildRequest request;
        std::memset(&request, 0, sizeof request);
        request.parent = storage;
        std::strncpy(request.name, name, sizeof request.name - 1);
        HostStream *child = nullptr;
        if (storage->OpenChild(&child, SDC_OPEN_CHILD_KIND, &request, SDC_OPEN_CHILD_FLAG) != 0) continue;
        Bytes bytes;
        uint8_t block[1000];
        uint32_t got = 0;
        // Ends: each turn reads more of the stream, or stops.
        while (child->Read(child, block, sizeof block, &got) == 0 && got != 0)
            bytes.insert(bytes.end(), block, block + got);
        child->Close(child);
        out[name] = bytes;
    }
    return out;
}

uint32_t Le32(const Bytes &b, size_t at)
{
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void Put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The file with the sectors of its small-stream container (the root entry's
// chain) moved to the end, behind the allocation table, the small table and
// the directory. 512-byte sectors and one allocation-table sector, as the
// golden documents have.
Bytes TablesFirst(const Bytes &data)
{
    constexpr size_t kSize = 512;
    const size_t count = data.size() / kSize - 1;
    const uint32_t fatAt = Le32(data, 76), dirAt = Le32(data, 48), miniAt = Le32(data, 60);
    auto fat = [&](uint32_t i) { return Le32(data, kSize * (fatAt + 1) + 4 * i); };
    const uint32_t root = Le32(data, kSize * (dirAt + 1) + 116);
    std::vector<uint32_t> chain;
    // Ends: at most every sector once.
    for (uint32_t b = root; b < 0xFFFFFFF0u && chain.size() < count; b = fat(b)) chain.push_back(b);
    std::vector<uint32_t> order;  // new index -> old
    for (uint32_t i = 0; i < count; i++)
        if (std::find(chain.begin(), chain.end(), i) == chain.end()) order.push_back(i);
    order.insert(order.end(), chain.begin(), chain.end());
    std::vector<uint32_t> moved(count);
    for (uint32_t i = 0; i < count; i++) moved[order[i]] = i;
    auto map = [&](uint32_t x) { return x < 0xFFFFFFF0u ? moved[x] : x; };
    Bytes out(data.begin(), data.begin() + kSize);
    for (uint32_t old : order)
        out.insert(out.end(), data.begin() + kSize * (old + 1), data.begin() + kSize * (old + 2));
    const size_t table = kSize * (moved[fatAt] + 1);
    for (uint32_t i = 0; i < kSize / 4; i++) Put32(out, table + 4 * i, 0xFFFFFFFFu);
    for (uint32_t old = 0; old < count; old++) Put32(out, table + 4 * moved[old], map(fat(old)));
    Put32(out, 76, moved[fatAt]);
    Put32(out, 48, moved[dirAt]);
    Put32(out, 60, map(miniAt));
    Put32(out, kSize * (moved[dirAt] + 1) + 116, moved[root]);
    return out;
}

struct Counts {
    int cuts = 0, opened = 0, streams = 0, whole = 0;
};

void CutEverywhere(const std::string &what, const Bytes &file, Counts *counts)
{
    HostStream *storage = nullptr;
    ASSERT_EQ(GsfStorageOpenMemory(file.data(), file.size(), &storage), kGsfOpened) << what;
    const std::map<std::string, Bytes> whole = Streams(storage);
    EXPECT_FALSE(GsfStorageCutShort(storage));
    GsfStorageFree(storage);
    ASSERT_GE(whole.size(), 3u) << what;  // the sample has no "VersionList"
    std::vector<size_t> cuts;
    for (size_t n = 0; n < file.size(); n += 16) cuts.push_back(n);
    for (size_t n = file.size() - 512; n < file.size(); n++) cuts.push_back(n);
    for (size_t n : cuts) {
        SCOPED_TRACE(what + " cut at " + std::to_string(n));
        counts->cuts++;
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        HostStream *s = nullptr;
        const GsfOpenResult r = GsfStorageOpenMemory(cut.data(), cut.size(), &s);
        if (r != kGsfOpened) {
            if (s != nullptr) GsfStorageFree(s);
            continue;
        }
        counts->opened++;
        EXPECT_TRUE(GsfStorageCutShort(s));
        bool shortened = false;
        for (const auto &[name, bytes] : Streams(s)) {
            const Bytes &want = whole.at(name);
            counts->streams++;
            ASSERT_LE(bytes.size(), want.size()) << name;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), want.begin())) << name << ": a byte not in the file";
            if (bytes.size() == want.size())
                counts->whole++;
            else
                shortened = true;
        }
        EXPECT_EQ(GsfStorageShortened(s), shortened);
        EXPECT_EQ(GsfStorageOpenChildren(s), 0);
        GsfStorageFree(s);
    }
}

TEST(CompoundCut, EveryStreamIsThePrefixOfItsWholeSelfThatSurvives)
{
    const std::string golden = SDC_GOLDEN_DIR;
    Counts counts;
    for (const char *name : {"demo", "cells", "sheets", "properties", "pools", "own-pools"})
        CutEverywhere(name, ReadFile(golden + "/" + name + ".sdc"), &counts);
    CutEverywhere("sample", ReadFile(golden + "/../data/testStarOffice-5.2-calc.sdc"), &counts);
    Counts moved;
    CutEverywhere("cells, tables first", TablesFirst(ReadFile(golden + "/cells.sdc")), &moved);
    std::printf("[ compound ] %d cuts, %d open, %d streams of which %d whole; tables first: "
                "%d cuts, %d open, %d streams of which %d whole\n",
                counts.cuts, counts.opened, counts.streams, counts.whole, moved.cuts, moved.opened,
                moved.streams, moved.whole);
    // A cut in the allocation table's free entries (the last sector of the
    // golden documents) loses no stream; moved behind the tables, cuts go
    // through the streams and some are read short.
    EXPECT_GT(counts.whole, 0);
    EXPECT_GT(moved.streams, moved.whole);
    EXPECT_GT(moved.whole, 0);
}

}  // namespace
