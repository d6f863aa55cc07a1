// The pre-scan's skip (BufSkipAhead) against the plain skip (BufSkip): the
// same positions, the same bytes afterwards and the same end-of-data mark
// under every read-size behaviour of the host, and no seek where the target
// lies in the block after the buffered one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bufreader.h"
#include "memstream.h"
#include "sdc_platform.h"

namespace {

using sdckit::MemStream;
using sdckit::StreamScript;

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    std::mt19937 gen(3);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
}

struct Readers {
    explicit Readers(const std::vector<uint8_t> &data, const StreamScript &script)
        : plainStream(data, script), aheadStream(data, script),
          plain(BufCreate(plainStream.Host())), ahead(BufCreate(aheadStream.Host()))
    {
    }
    ~Readers()
    {
        BufDestroy(plain);
        BufDestroy(ahead);
    }
    MemStream plainStream;
    MemStream aheadStream;
    BufReader *plain;
    BufReader *ahead;
};

struct HostCase {
    const char *name;
    uint32_t maxChunk;
    uint32_t cycle;
};

class SkipAhead : public ::testing::TestWithParam<HostCase> {
protected:
    void TearDown() override { UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB); }
};

// Reads and skips of every length up to three buffers, mostly forward, over
// the end of the stream too; after each step both readers agree on everything
// a reader of the stream can see.
TEST_P(SkipAhead, AgreesWithTheSkipThatSeeks)
{
    UTSetGlobalOption(SDC_OPTION_BUFFER_KB, 1);
    const std::vector<uint8_t> data = Pattern(9000);
    StreamScript script;
    script.maxReadChunk = GetParam().maxChunk;
    script.cycleReadChunk = GetParam().cycle;
    Readers r(data, script);
    std::mt19937 gen(17);
    for (int step = 0; step < 4000; step++) {
        if (step % 500 == 0) {  // back to somewhere, and the end mark cleared
            uint32_t to = static_cast<uint32_t>(gen() % data.size());
            BufSeek(r.plain, to);
            BufSeek(r.ahead, to);
            BufClearEnd(r.plain);
            BufClearEnd(r.ahead);
        }
        if (gen() % 3 == 0) {
            ASSERT_EQ(BufGetByte(r.ahead), BufGetByte(r.plain)) << "step " << step;
        } else {
            // Mostly forward; now and then back (wrapping), which both seek.
            uint32_t offset = gen() % 8 == 0 ? 0u - static_cast<uint32_t>(gen() % 3000)
                                             : static_cast<uint32_t>(gen() % 3100);
            ASSERT_EQ(BufSkipAhead(r.ahead, offset), BufSkip(r.plain, offset)) << "step " << step;
        }
        ASSERT_EQ(BufTell(r.ahead), BufTell(r.plain)) << "step " << step;
        ASSERT_EQ(BufAtEnd(r.ahead), BufAtEnd(r.plain)) << "step " << step;
        ASSERT_LE(static_cast<uint32_t>(r.ahead->remaining), r.ahead->filled);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, SkipAhead,
                         ::testing::Values(HostCase{"WholeReads", 0, 0},
                                           HostCase{"OneBytePerRead", 1, 0},
                                           HostCase{"CyclingOneToSeven", 0, 7},
                                           HostCase{"AtMost700", 700, 0}),
                         [](const ::testing::TestParamInfo<HostCase> &p) {
                             return std::string(p.param.name);
                         });

TEST(SkipAheadHost, ReadsTheNextBlockInsteadOfSeekingAndSeeksBeyondIt)
{
    const std::vector<uint8_t> data = Pattern(9000);
    MemStream s(data);
    BufReader *r = BufCreate(s.Host());
    BufGetByte(r);  // window [0, 2048)
    ASSERT_EQ(BufSeek(r, 2040), 0);
    s.ResetCounts();

    // 2040 + 100 lies in [2048, 4096): the next block, read as a refill would.
    EXPECT_EQ(BufSkipAhead(r, 100), 0);
    EXPECT_EQ(BufTell(r), 2140u);
    EXPECT_EQ(s.Counts().seek + s.Counts().seekLarge, 0u);
    EXPECT_EQ(s.Counts().read, 1u);
    EXPECT_EQ(BufGetByte(r), data[2140]);

    // Beyond the block after the window: a seek, as BufSkip makes it.
    s.ResetCounts();
    EXPECT_EQ(BufSkipAhead(r, 4100), 0);
    EXPECT_EQ(BufTell(r), 6241u);
    EXPECT_EQ(s.Counts().seek + s.Counts().seekLarge, 1u);
    EXPECT_EQ(s.Counts().read, 0u);
    EXPECT_EQ(BufGetByte(r), data[6241]);  // window [6241, 8289)

    // Into the next block, which the stream ends before the target: the
    // position goes there all the same, and the short block read on the way
    // does not raise the end mark; the next read does.
    BufClearEnd(r);
    EXPECT_EQ(BufSkipAhead(r, 3000), 0);
    EXPECT_EQ(BufTell(r), 9242u);
    EXPECT_FALSE(BufAtEnd(r));
    EXPECT_EQ(BufGetByte(r), 0xFFFF);
    EXPECT_TRUE(BufAtEnd(r));
    EXPECT_EQ(BufTell(r), 9242u);
    BufDestroy(r);
}

}  // namespace
