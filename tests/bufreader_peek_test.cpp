// The reader's door for fast paths (BufBuffered, BufPeek, BufConsume,
// BufConsumeAt): the bytes read in place are those the byte read delivers,
// the reader is left where the byte reads would leave it, no host call is
// made, and a fast path that takes more than the buffer holds stops the
// program in the builds that check the reader's invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <ostream>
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
    std::mt19937 gen(17);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
}

struct PeekCase {
    const char *name;
    uint32_t step;      // bytes taken in place at a time (at most what is buffered)
    uint32_t maxChunk;  // the host's largest read (0: whole blocks)
    bool at;            // through BufConsumeAt, one byte after the other
};

void PrintTo(const PeekCase &c, std::ostream *os) { *os << c.name; }

class PeekConsume : public ::testing::TestWithParam<PeekCase> {
protected:
    void SetUp() override { UTSetGlobalOption(SDC_OPTION_BUFFER_KB, 1); }
    void TearDown() override { UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB); }
};

// Through a stream of three and a half buffers: the buffered bytes taken in
// place, a byte read wherever the buffer is exhausted (the only refills), and
// after each step the position, the bytes and the host's calls checked.
TEST_P(PeekConsume, TakesWhatTheByteReadTakes)
{
    const PeekCase &c = GetParam();
    const std::vector<uint8_t> data = Pattern(3584);
    StreamScript script;
    script.maxReadChunk = c.maxChunk;
    MemStream stream(data, script);
    BufReader *r = BufCreate(stream.Host());
    ASSERT_NE(r, nullptr);
    uint32_t pos = 0;
    // Ends: every pass takes at least one byte, or stops at the end of data.
    while (pos < data.size()) {
        const int32_t avail = BufBuffered(r);
        if (avail == 0) {
            ASSERT_EQ(BufGetByte(r), data[pos]) << "at " << pos;
            pos++;
            continue;
        }
        const uint8_t *p = BufPeek(r);
        const uint64_t calls = stream.Counts().Calls();
        const uint32_t n = std::min<uint32_t>(c.step, static_cast<uint32_t>(avail));
        for (uint32_t k = 0; k < n; k++) ASSERT_EQ(p[k], data[pos + k]) << "at " << pos + k;
        if (c.at) {
            for (uint32_t k = 1; k <= n; k++) {
                BufConsumeAt(r, p, avail, p + k);
                ASSERT_EQ(BufTell(r), pos + k);
                ASSERT_EQ(BufBuffered(r), avail - static_cast<int32_t>(k));
            }
        } else {
            BufConsume(r, n);
        }
        pos += n;
        ASSERT_EQ(BufTell(r), pos);
        ASSERT_EQ(stream.Counts().Calls(), calls) << "a consume called the host";
    }
    EXPECT_EQ(BufBuffered(r), 0);
    EXPECT_EQ(BufGetByte(r), BUF_END_OF_DATA);
    EXPECT_TRUE(BufAtEnd(r));
    BufDestroy(r);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PeekConsume,
    ::testing::Values(PeekCase{"OneByte", 1, 0, false}, PeekCase{"SevenBytes", 7, 0, false},
                      PeekCase{"WholeBuffer", 4096, 0, false},
                      PeekCase{"ShortReads", 5, 3, false},
                      PeekCase{"AtEveryByte", 300, 0, true},
                      PeekCase{"AtEveryByteShortReads", 300, 7, true}),
    [](const ::testing::TestParamInfo<PeekCase> &param) { return std::string(param.param.name); });

// A consume past the buffered bytes, and a span kept across a seek that
// dropped the buffer, are faults of the filter: the checking builds stop at
// once instead of reading outside the buffer.
TEST(PeekConsumeDeath, BreachesStopTheCheckingBuilds)
{
#ifndef SDC_BUF_CHECKS
    GTEST_SKIP() << "this build compiles the reader's checks away";
#else
    // A plain fork: the style that re-executes the program faults under the
    // i386 ASan build before its child starts.
    GTEST_FLAG_SET(death_test_style, "fast");
    UTSetGlobalOption(SDC_OPTION_BUFFER_KB, 1);
    const std::vector<uint8_t> data = Pattern(4096);
    MemStream stream(data);
    BufReader *r = BufCreate(stream.Host());
    ASSERT_NE(r, nullptr);
    BufGetByte(r);  // the first block
    const int32_t avail = BufBuffered(r);
    ASSERT_EQ(avail, 1023);
    EXPECT_DEATH(BufConsume(r, static_cast<uint32_t>(avail) + 1), "");
    const uint8_t *p = BufPeek(r);
    EXPECT_DEATH(BufConsumeAt(r, p + 1, avail - 1, p), "");  // before the span
    BufSeek(r, 3000);  // outside the window: the buffer is dropped
    EXPECT_DEATH(BufConsumeAt(r, p, avail, p + 1), "");
    EXPECT_DEATH(BufConsume(r, 1), "");
    BufConsume(r, 0);  // nothing taken is no breach
    EXPECT_EQ(BufTell(r), 3000u);
    BufDestroy(r);
    UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
#endif
}

}  // namespace
