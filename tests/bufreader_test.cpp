// The buffered reader over a host stream: end-of-data values, positions,
// refills and what they ask of the host, seeks inside and outside the window,
// the buffer size option, and agreement with a plain byte-vector model under
// every read-size behaviour of the host.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bufreader.h"
#include "memstream.h"
#include "sdc_platform.h"

namespace {

using sdckit::MemStream;
using sdckit::OpCounts;
using sdckit::StreamScript;

// Reads the heap's count of live blocks. Tests take it before and after their work and compare the
// two, so a difference means an allocation was not given back.
int64_t LiveBlocks()
{
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    return stats.liveBlocks;
}

// The generator is seeded with a fixed value and each output is cut to its low byte, so equal
// arguments give equal bytes on every run. Tests rely on this when they build the pattern a second
// time to get the expected value.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(n);
    std::mt19937 gen(seed);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
}

// Every test starts with option 112 unset and ends with no reader block left.
class BufReaderTest : public ::testing::Test {
protected:
    // The baseline is taken after the option is unset, and TearDown unsets the option before it
    // counts again, so both counts are made in the same option state.
    void SetUp() override
    {
        UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
        live_ = LiveBlocks();
    }
    // Runs after the test body has returned, when the readers held in its scopes are already
    // destroyed. A block still counted here therefore outlived its reader.
    void TearDown() override
    {
        UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
        EXPECT_EQ(LiveBlocks(), live_) << "a reader block was left behind";
    }

    // A reader over the stream, destroyed at the end of the scope. Destroying
    // hands the stream back and must not close it.
    struct Reader {
        // Creation may fail and leave r null; tests that need a reader assert on r.r first. The
        // stream is held by reference, so it has to be declared before the Reader and outlive it.
        explicit Reader(MemStream &s) : stream(s), r(BufCreate(s.Host())) {}
        ~Reader()
        {
            // A failed creation has nothing to destroy and no stream to hand back.
            if (r == nullptr) return;
            // The count is taken before the destroy and compared afterwards, because the test
            // itself may have changed it earlier. EXPECT is used since the fatal ASSERT macros
            // cannot be used in a destructor.
            uint64_t closes = stream.Counts().close;
            EXPECT_EQ(BufDestroy(r), stream.Host());
            EXPECT_EQ(stream.Counts().close, closes);
        }
        BufReader *operator->() const { return r; }
        // Lets a Reader be passed straight to the Buf functions, while the arrow operator gives
        // access to the fields, such as bufSize.
        operator BufReader *() const { return r; }
        MemStream &stream;
        BufReader *r;
    };

private:
    int64_t live_ = 0;
};

// ---- end of data -------------------------------------------------------------------------------

enum class Op { Byte, U16, U32 };

// One read from a fresh reader over the given bytes. The position matters as much as the value: a
// read that runs out keeps the bytes it had already taken, so it ends at the stream's length and
// not back at its start.
struct EndCase {
    const char *name;
    std::vector<uint8_t> bytes;
    Op op;
    uint32_t value;
    uint32_t position;  // after the read
};

// Joins the fixture to the parameter interface, so each row also gets the option reset and the
// leak check.
class EndOfData : public BufReaderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfData, ValuesAndPositions)
{
    const EndCase &c = GetParam();
    MemStream s(c.bytes);
    Reader r(s);
    ASSERT_NE(r.r, nullptr);
    // Widens every result to 32 bits so that one expected field serves the three widths: end of
    // data is 0xFFFF for the byte and u16 reads and 0xFFFFFFFF for the u32 read.
    auto read = [&]() -> uint32_t {
        switch (c.op) {
        case Op::Byte: return BufGetByte(r);
        case Op::U16: return BufReadU16(r);
        case Op::U32: return BufReadU32(r);
        }
        return 0;
    };
    EXPECT_EQ(read(), c.value);
    EXPECT_EQ(BufTell(r), c.position);
}

// Values are little-endian: 1, 2, 3, 0x84 give 0x84030201, with the top bit set. Two bytes of 0xFF
// give the same u16 as the end of data, so only the position, 2, tells that they were read. With
// three bytes a u32 read takes all three, finds no fourth and stands at 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfData,
    ::testing::Values(EndCase{"EmptyByte", {}, Op::Byte, 0xFFFF, 0},
                      EndCase{"EmptyU16", {}, Op::U16, 0xFFFF, 0},
                      EndCase{"EmptyU32", {}, Op::U32, 0xFFFFFFFF, 0},
                      EndCase{"OneByte", {0x41}, Op::Byte, 0x41, 1},
                      EndCase{"OneByteU16", {0x41}, Op::U16, 0xFFFF, 1},
                      EndCase{"TwoBytesU16", {0x41, 0x42}, Op::U16, 0x4241, 2},
                      EndCase{"ByteFF", {0xFF}, Op::Byte, 0xFF, 1},
                      EndCase{"U16OfFFFF", {0xFF, 0xFF}, Op::U16, 0xFFFF, 2},
                      EndCase{"ThreeBytesU32", {1, 2, 3}, Op::U32, 0xFFFFFFFF, 3},
                      EndCase{"FourBytesU32", {1, 2, 3, 0x84}, Op::U32, 0x84030201, 4}),
    [](const ::testing::TestParamInfo<EndCase> &p) { return std::string(p.param.name); });

// The end is not remembered as a final state: each byte read there costs one more Read of the
// host, so a stream that grows or recovers can deliver again. The position stays at 1 throughout.
TEST_F(BufReaderTest, EndOfDataLastsAndAsksTheHostEachTime)
{
    MemStream s({7});
    Reader r(s);
    EXPECT_EQ(BufGetByte(r), 7);
    for (int i = 0; i < 3; i++) {
        uint64_t reads = s.Counts().read;
        EXPECT_EQ(BufGetByte(r), 0xFFFF);
        EXPECT_EQ(BufTell(r), 1u);
        EXPECT_EQ(s.Counts().read, reads + 1);
    }
    EXPECT_EQ(BufReadU32(r), 0xFFFFFFFFu);
    EXPECT_EQ(BufTell(r), 1u);
}

// The lengths 2047, 2048 and 2049 stand on either side of the first refill of the default
// 2048-byte buffer, where a position derived from the buffer's start and its remaining bytes could
// slip by one. Length 0 checks a reader that has never been filled.
TEST_F(BufReaderTest, ByteReadsMoveThePositionOneEach)
{
    const std::vector<uint8_t> data = Pattern(6000);
    for (uint32_t n : {0u, 1u, 100u, 2047u, 2048u, 2049u, 4096u, 5999u, 6000u}) {
        MemStream s(data);
        Reader r(s);
        for (uint32_t i = 0; i < n; i++) ASSERT_EQ(BufGetByte(r), data[i]) << "byte " << i;
        EXPECT_EQ(BufTell(r), n);
    }
}

// ---- creation --------------------------------------------------------------------------------

TEST_F(BufReaderTest, CreationTouchesNoStreamAndTheFirstReadStartsAtZero)
{
    MemStream s(Pattern(10));
    Reader r(s);
    EXPECT_EQ(s.Counts().Calls(), 0u);
    EXPECT_EQ(BufTell(r), 0u);
    EXPECT_EQ(r->bufSize, 2048u);
    // A second call of Pattern yields the same ten bytes, so its first byte is what the stream
    // holds at position 0.
    EXPECT_EQ(BufGetByte(r), Pattern(10)[0]);
}

// When set is false the option is left unset and kb is not used.
struct OptionCase {
    const char *name;
    bool set;
    uint32_t kb;
    uint32_t bytes;  // the buffer, and what each Read asks for
};

class BufferOption : public BufReaderTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(BufferOption, SizesTheBufferAndEveryRead)
{
    const OptionCase &c = GetParam();
    if (c.set) UTSetGlobalOption(SDC_OPTION_BUFFER_KB, c.kb);
    MemStream s(Pattern(100));
    Reader r(s);
    ASSERT_NE(r.r, nullptr);
    EXPECT_EQ(r->bufSize, c.bytes);
    BufGetByte(r);
    // This is the size asked for, not the size delivered: the stream holds just 100 bytes, yet the
    // reader asks for a whole buffer.
    EXPECT_EQ(s.Counts().lastReadAsk, c.bytes);
}

// The option counts in units of 1024 bytes, so 8 gives 8192. A value above 65536 is not clamped to
// the ceiling but falls back to the default 2048, as 0 does. The ceiling itself is accepted and
// gives 67108864 bytes, which still fits in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Values, BufferOption,
    ::testing::Values(OptionCase{"Eight", true, 8, 8192}, OptionCase{"One", true, 1, 1024},
                      OptionCase{"Unavailable", false, 0, 2048},
                      OptionCase{"ZeroCountsAsUnavailable", true, 0, 2048},
                      OptionCase{"AboveTheCeiling", true, 65537, 2048},
                      OptionCase{"TheCeiling", true, 65536, 65536u << 10}),
    [](const ::testing::TestParamInfo<OptionCase> &p) { return std::string(p.param.name); });

// Creation needs two heap blocks. Refusing the first must give null at once; refusing the second
// must also free the first, which the live count shows.
TEST_F(BufReaderTest, HeapRefusalAtEitherBlockLeavesNothing)
{
    for (uint64_t which : {1u, 2u}) {
        MemStream s(Pattern(10));
        // Counted after the stream is built, so that whatever the stream holds is part of the
        // baseline.
        const int64_t before = LiveBlocks();
        SdcHeapFailAt(which);
        BufReader *r = BufCreate(s.Host());
        // The refusal is switched off before the checks, so that it cannot hit an allocation made
        // later in the test.
        SdcHeapFailAt(0);
        EXPECT_EQ(r, nullptr) << "allocation " << which;
        EXPECT_EQ(LiveBlocks(), before) << "allocation " << which;
        EXPECT_EQ(s.Counts().Calls(), 0u);
        // Reached with a reader only if the expectation above failed; destroying it keeps that
        // failure from spoiling the count of the next round.
        if (r != nullptr) BufDestroy(r);
    }
}

// ---- seeks and what they cost ----------------------------------------------------------------

TEST_F(BufReaderTest, SeekInsideTheWindowCallsNoHostOperation)
{
    const std::vector<uint8_t> data = Pattern(5000);
    MemStream s(data);
    Reader r(s);
    BufGetByte(r);  // window [0, 2048)
    const OpCounts before = s.Counts();
    // The byte read at 2047 uses up the buffer and puts the position at 2048. The seek to 5 then
    // shows that an exhausted buffer still serves as the window, since no host call is counted for
    // it either.
    for (uint32_t target : {0u, 1u, 100u, 2047u, 5u}) {
        EXPECT_EQ(BufSeek(r, target), 0);
        EXPECT_EQ(BufTell(r), target);
        EXPECT_EQ(BufGetByte(r), data[target]);
    }
    EXPECT_EQ(s.Counts().Calls(), before.Calls());
}

// The window is half open, so 2048 is the first target outside it. The host's seek is made by
// BufSeek itself and not put off until the next read.
TEST_F(BufReaderTest, SeekJustPastTheWindowSeeksOnceAndTheRefillSeeksNoMore)
{
    const std::vector<uint8_t> data = Pattern(5000);
    MemStream s(data);
    Reader r(s);
    BufGetByte(r);  // window [0, 2048)
    s.ResetCounts();

    EXPECT_EQ(BufSeek(r, 2048), 0);
    OpCounts c = s.Counts();
    EXPECT_EQ(c.seek, 1u);
    EXPECT_EQ(c.lastSeekTo, 2048u);
    EXPECT_EQ(c.Calls(), 1u);

    s.ResetCounts();
    EXPECT_EQ(BufGetByte(r), data[2048]);
    c = s.Counts();
    // The refill asks the host where it stands and seeks only if that differs from the reader's
    // position. The host is already at 2048, so the three calls are the query, the tell and the
    // read.
    EXPECT_EQ(c.queryLarge, 1u);
    EXPECT_EQ(c.tell + c.tellLarge, 1u);
    EXPECT_EQ(c.read, 1u);
    EXPECT_EQ(c.seek + c.seekLarge, 0u);
    EXPECT_EQ(c.Calls(), 3u);
}

TEST_F(BufReaderTest, SequentialRefillsCostQueryTellAndReadOnly)
{
    const std::vector<uint8_t> data = Pattern(7000);
    MemStream s(data);
    Reader r(s);
    for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(BufGetByte(r), data[i]);
    const OpCounts c = s.Counts();
    // The loop stops at the last byte, before a fifth Read that would find the end. The short
    // block of 856 bytes is taken as it comes, with no further Read to fill the buffer.
    EXPECT_EQ(c.read, 4u);  // 2048 + 2048 + 2048 + 856
    // Each refill repeats the query and does not keep the first answer. No seek is needed because
    // every Read leaves the host where the next refill starts.
    EXPECT_EQ(c.queryLarge, 4u);
    EXPECT_EQ(c.tellLarge, 4u);
    EXPECT_EQ(c.seek + c.seekLarge, 0u);
}

// Which pair of operations a refill uses: the 64-bit ones only when Query 0x18
// answers 0 and both of their slots are there.
struct LargeCase {
    const char *name;
    bool refuseLargeQuery;
    bool noSeekLarge;
    bool noTellLarge;
    // The expected outcome: true for the 64-bit tell and seek, false for the 32-bit pair. The two
    // widths are never mixed within a refill.
    bool usesLarge;
};

class RefillOperations : public BufReaderTest, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(RefillOperations, TellAndSeekOfTheRightWidth)
{
    const LargeCase &c = GetParam();
    const std::vector<uint8_t> data = Pattern(5000);
    StreamScript script;
    script.refuseLargeQuery = c.refuseLargeQuery;
    script.noSeekLarge = c.noSeekLarge;
    script.noTellLarge = c.noTellLarge;
    MemStream s(data, script);
    Reader r(s);
    EXPECT_EQ(BufGetByte(r), data[0]);
    // Position 3000 lies outside the window [0, 2048), so the buffer is dropped and the next byte
    // has to come from a refill.
    ASSERT_EQ(BufSeek(r, 3000), 0);
    // Someone else moves the host; the refill must notice and seek back.
    ASSERT_EQ(s.Host()->Seek(s.Host(), 0, 7), 0);
    // Clears the counts of the two seeks above, so that what follows belongs to the refill alone:
    // query, tell (which gives 7), seek to 3000 and read.
    s.ResetCounts();
    EXPECT_EQ(BufGetByte(r), data[3000]);
    const OpCounts k = s.Counts();
    EXPECT_EQ(k.query, 1u);
    EXPECT_EQ(k.read, 1u);
    EXPECT_EQ(k.tellLarge, c.usesLarge ? 1u : 0u);
    EXPECT_EQ(k.seekLarge, c.usesLarge ? 1u : 0u);
    EXPECT_EQ(k.tell, c.usesLarge ? 0u : 1u);
    EXPECT_EQ(k.seek, c.usesLarge ? 0u : 1u);
    EXPECT_EQ(k.lastSeekTo, 3000u);
}

// One empty slot is enough to send both operations to the 32-bit pair, even when the query answers
// 0. With the query refused, the 64-bit slots go unused although they are there.
INSTANTIATE_TEST_SUITE_P(
    Hosts, RefillOperations,
    ::testing::Values(LargeCase{"LargeAllowed", false, false, false, true},
                      LargeCase{"QueryAnswersZeroButSlotsNull", false, true, true, false},
                      LargeCase{"OnlySeekLargeNull", false, true, false, false},
                      LargeCase{"OnlyTellLargeNull", false, false, true, false},
                      LargeCase{"QueryRefused", true, false, false, false},
                      LargeCase{"Neither", true, true, true, false}),
    [](const ::testing::TestParamInfo<LargeCase> &p) { return std::string(p.param.name); });

TEST_F(BufReaderTest, RefusedSeekGivesMinusOneThenEndOfDataUntilASeekSucceeds)
{
    const std::vector<uint8_t> data = Pattern(5000);
    MemStream s(data);
    Reader r(s);
    BufGetByte(r);
    // Set after the first block is read, so the reader holds a filled window when the refusals
    // start.
    s.Script().refuseSeekFrom = 1;

    EXPECT_EQ(BufSeek(r, 3000), -1);
    EXPECT_EQ(BufTell(r), 3000u) << "the position is the target all the same";
    // Both widths are added up because BufSeek and the refill may use different seek operations;
    // the sum holds whichever one the refill picks.
    const uint64_t seeks = s.Counts().seek + s.Counts().seekLarge;
    EXPECT_EQ(BufGetByte(r), 0xFFFF);
    EXPECT_EQ(s.Counts().seek + s.Counts().seekLarge, seeks + 1) << "the refill tries again";
    EXPECT_EQ(BufReadU32(r), 0xFFFFFFFFu);
    EXPECT_EQ(BufTell(r), 3000u);

    s.Script().refuseSeekFrom = 0;
    // With the refusals lifted, a successful seek is all the reader needs: no other call resets
    // it, and byte 100 comes from the stream again.
    EXPECT_EQ(BufSeek(r, 100), 0);
    EXPECT_EQ(BufGetByte(r), data[100]);
    EXPECT_EQ(BufTell(r), 101u);
}

// The failed refill leaves the position at 2048, so the retry delivers exactly the byte that was
// missed. It does so with the end flag still raised, which shows that the flag reports an end but
// does not block later refills.
TEST_F(BufReaderTest, AFailingReadIsEndOfDataAndTheNextRefillTriesAgain)
{
    const std::vector<uint8_t> data = Pattern(3000);
    StreamScript script;
    script.failReadFrom = 2;  // the second Read and every later one fail
    MemStream s(data, script);
    Reader r(s);
    for (uint32_t i = 0; i < 2048; i++) ASSERT_EQ(BufGetByte(r), data[i]);
    EXPECT_EQ(BufGetByte(r), 0xFFFF);
    EXPECT_EQ(BufTell(r), 2048u);
    EXPECT_TRUE(BufAtEnd(r));
    s.Script().failReadFrom = 0;
    EXPECT_EQ(BufGetByte(r), data[2048]);
}

// A Read that reports more bytes than it was asked for is a failed read: no
// byte of that block is delivered, whatever the claim, and the reads that
// follow meet the end of data exactly where a refused Read would put it. The
// second block here is short (952 bytes): taking the claim as a full block
// would hand out the 1096 bytes the first block left behind it as data. The
// third row over-reports from the first Read on, the side block's fetches
// (the peek and the read-at) as well.
TEST_F(BufReaderTest, AReadThatReportsMoreThanAskedIsEndOfData)
{
    const std::vector<uint8_t> data = Pattern(3000);
    struct Case {
        const char *name;
        // The number of the first Read that over-reports, counted from 1. With 2 the first block
        // arrives intact, hence 2048 bytes delivered; with 1 nothing is.
        uint64_t from;
        uint32_t by;
        uint32_t delivered;  // bytes before the end of data
    };
    for (const Case &c : {Case{"OneMoreOnTheShortBlock", 2, 1, 2048},
                          Case{"AllOnesOnTheShortBlock", 2, 0xFFFFFFFFu, 2048},
                          Case{"FromTheFirstRead", 1, 0x1000, 0}}) {
        SCOPED_TRACE(c.name);
        StreamScript script;
        script.overReportFrom = c.from;
        script.overReportBy = c.by;
        MemStream s(data, script);
        Reader r(s);
        uint32_t n = 0;
        // The bound is tested before the read, so the loop ends even if the end of data never
        // shows. A data byte of 0xFF arrives as 0x00FF and does not stop it.
        for (uint16_t b; n < 4096 && (b = BufGetByte(r)) != 0xFFFF; n++) ASSERT_EQ(b, data[n]);
        EXPECT_EQ(n, c.delivered);
        EXPECT_EQ(BufTell(r), c.delivered);
        EXPECT_TRUE(BufAtEnd(r));
        // The side block's fetches take no claim either.
        uint32_t cursor = 2100;
        EXPECT_EQ(BufReadU32At(r, &cursor), 0xFFFFFFFFu);
        // From 2047 the tag needs bytes 2047 and 2048, which lie on either side of the first
        // block's end, so the peek cannot be answered from that block alone and must fetch from
        // the host.
        EXPECT_EQ(BufSeek(r, 2047), 0);
        EXPECT_EQ(BufPeekTag(r), 0xFFFFu);
        // An honest host again: reading resumes with the stream's own bytes.
        s.Script().overReportFrom = 0;
        // The seek and the read must work without clearing the end flag, and the byte must be the
        // stream's own, with nothing left over from a rejected block.
        EXPECT_EQ(BufSeek(r, 2500), 0);
        EXPECT_EQ(BufGetByte(r), data[2500]);
    }
}

// The offset is unsigned and added modulo 2^32, so a backward skip is given as its two's
// complement. hostCalled tells whether the target lies outside the buffered block.
struct SkipCase {
    const char *name;
    uint32_t from;
    uint32_t offset;
    uint32_t to;
    bool hostCalled;
};

class Skip : public BufReaderTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(Skip, MovesInWrappingArithmetic)
{
    const SkipCase &c = GetParam();
    const std::vector<uint8_t> data = Pattern(6000);
    MemStream s(data);
    Reader r(s);
    // Buffer the 2 KB block around the starting point, then stand at it.
    ASSERT_EQ(BufSeek(r, c.from & ~2047u), 0);
    // The seek alone buffers nothing; this read fills the window. For a start of 4100 the mask
    // gives 4096, so the window is [4096, 6000) and the next seek, back to 4100, stays inside it.
    BufGetByte(r);
    ASSERT_EQ(BufSeek(r, c.from), 0);
    s.ResetCounts();
    EXPECT_EQ(BufSkip(r, c.offset), 0);
    EXPECT_EQ(BufTell(r), c.to);
    EXPECT_EQ(s.Counts().Calls() != 0, c.hostCalled);
    // A target past the end of the stream has no byte to compare; there the position alone is
    // checked.
    if (c.to < data.size()) {
        EXPECT_EQ(BufGetByte(r), data[c.to]);
    }
}

// 0xFFFFFFF6 is minus 10, so 100 becomes 90; 0xFFFFF060 is minus 4000, so 4100 becomes 100. The
// offset 0x80000000 added to 2048 gives 0x80000800, far past the end, and the skip still returns 0
// because this host accepts such a seek.
INSTANTIATE_TEST_SUITE_P(
    Offsets, Skip,
    ::testing::Values(SkipCase{"Zero", 100, 0, 100, false},
                      SkipCase{"ForwardInside", 100, 50, 150, false},
                      SkipCase{"BackwardInside", 100, 0xFFFFFFF6u, 90, false},
                      SkipCase{"BackwardToStart", 100, 0xFFFFFF9Cu, 0, false},
                      SkipCase{"ForwardOutside", 100, 4000, 4100, true},
                      SkipCase{"BackwardOutside", 4100, 0xFFFFF060u, 100, true},
                      SkipCase{"LargestBackward", 2048, 0x80000000u, 0x80000800u, true}),
    [](const ::testing::TestParamInfo<SkipCase> &p) { return std::string(p.param.name); });

// ---- peek and read-at ---------------------------------------------------------------------

TEST_F(BufReaderTest, PeekAndReadAtLeaveThePosition)
{
    const std::vector<uint8_t> data = {0x2D, 0x42, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    MemStream s(data);
    Reader r(s);
    // Bytes 0x2D and 0x42 read as the little-endian 0x422D. One byte further on the pair is 0x42
    // and 9, hence 0x0942.
    EXPECT_EQ(BufPeekTag(r), 0x422D);
    EXPECT_EQ(BufTell(r), 0u);
    BufGetByte(r);
    EXPECT_EQ(BufPeekTag(r), 0x0942);
    EXPECT_EQ(BufTell(r), 1u);

    uint32_t cursor = 4;
    // The read starts at the caller's cursor and moves that cursor by 4, independently of the
    // reader's own position. Bytes 7, 6, 5, 4 at offsets 4 to 7 give 0x04050607, and the second
    // read ends exactly at the stream's last byte.
    EXPECT_EQ(BufReadU32At(r, &cursor), 0x04050607u);
    EXPECT_EQ(cursor, 8u);
    EXPECT_EQ(BufReadU32At(r, &cursor), 0x00010203u);
    EXPECT_EQ(cursor, 12u);
    EXPECT_EQ(BufTell(r), 1u);
    EXPECT_EQ(BufGetByte(r), 0x42);
}

TEST_F(BufReaderTest, PeekAndReadAtAtTheEndOfData)
{
    const std::vector<uint8_t> data = Pattern(4000);
    MemStream s(data);
    Reader r(s);
    // Position 3999 is the last byte, so the tag's second byte is missing. The peek gives the end
    // value and puts the position back, although one byte was there.
    ASSERT_EQ(BufSeek(r, 3999), 0);
    EXPECT_EQ(BufPeekTag(r), 0xFFFF);
    EXPECT_EQ(BufTell(r), 3999u);

    ASSERT_EQ(BufSeek(r, 10), 0);
    // From 3997 three bytes are left, one too few; 4000 is the end itself; the last target lies
    // far past it, yet adding 4 does not wrap. Each time the cursor moves by 4, not by the number
    // of bytes found.
    for (uint32_t at : {3997u, 4000u, 0xFFFFFFF0u}) {
        uint32_t cursor = at;
        EXPECT_EQ(BufReadU32At(r, &cursor), 0xFFFFFFFFu) << at;
        EXPECT_EQ(cursor, at + 4) << "the cursor grows at end of data too";
        EXPECT_EQ(BufTell(r), 10u);
    }
    EXPECT_EQ(BufGetByte(r), data[10]);
}

// ---- the sticky end flag ------------------------------------------------------------------

TEST_F(BufReaderTest, EndFlagIsRaisedByAnEmptyRefillAndClearedOnlyOnRequest)
{
    const std::vector<uint8_t> data = {1, 2, 3};
    MemStream s(data);
    Reader r(s);
    EXPECT_FALSE(BufAtEnd(r));
    for (uint8_t b : data) EXPECT_EQ(BufGetByte(r), b);
    EXPECT_FALSE(BufAtEnd(r)) << "reading up to the last byte is not the end yet";
    // The buffer was already empty after the third byte, but the reader does not look ahead: it
    // takes this further read, whose refill brings nothing, to raise the flag.
    EXPECT_EQ(BufGetByte(r), 0xFFFF);
    EXPECT_TRUE(BufAtEnd(r));

    EXPECT_EQ(BufSeek(r, 0), 0);
    EXPECT_EQ(BufGetByte(r), 1);
    EXPECT_TRUE(BufAtEnd(r)) << "neither seeks nor good reads clear it";
    BufClearEnd(r);
    EXPECT_FALSE(BufAtEnd(r));
    EXPECT_EQ(BufGetByte(r), 2);
    EXPECT_FALSE(BufAtEnd(r));

    // One byte is left at offset 2, so the u32 falls short. The flag is shared with the ordinary
    // reads, while the position stays at 2.
    uint32_t cursor = 2;
    EXPECT_EQ(BufReadU32At(r, &cursor), 0xFFFFFFFFu);
    EXPECT_TRUE(BufAtEnd(r)) << "a read-at past the end raises it";
    EXPECT_EQ(BufTell(r), 2u);
}

// ---- agreement with a model ----------------------------------------------------------------

// The reader's observable behaviour as a byte vector and a position.
struct Model {
    const std::vector<uint8_t> &data;
    uint32_t pos = 0;

    // At the end the position does not move. A data byte never exceeds 0x00FF, so 0xFFFF cannot be
    // mistaken for one.
    uint16_t Byte()
    {
        if (pos >= data.size()) return 0xFFFF;
        return data[pos++];
    }
    // Testing the high byte is enough, since once the low byte meets the end the high byte does
    // too. With one byte left the position still moves by one, as it does in the reader.
    uint16_t U16()
    {
        uint16_t lo = Byte();
        uint16_t hi = Byte();
        if (hi == 0xFFFF) return 0xFFFF;
        return static_cast<uint16_t>(lo | hi << 8);
    }
    // Only the last byte is tested, because an end met earlier lasts until then. It is widened
    // before the shift: as an int, a byte of 0x80 or more shifted by 24 would overflow.
    uint32_t U32()
    {
        uint32_t b0 = Byte() & 0xFFu, b1 = Byte() & 0xFFu, b2 = Byte() & 0xFFu;
        uint16_t b3 = Byte();
        return b3 == 0xFFFF ? 0xFFFFFFFFu : b0 | b1 << 8 | b2 << 16 | uint32_t(b3) << 24;
    }
};

struct ScriptCase {
    const char *name;
    StreamScript script;
    uint32_t kb;  // 0: option unset
};

// Builds a script from its limits, 0 meaning no limit of that kind: max caps the bytes one Read
// delivers, cycle makes the length vary from Read to Read.
StreamScript Chunks(uint32_t max, uint32_t cycle, bool noLarge = false)
{
    StreamScript s;
    s.maxReadChunk = max;
    s.cycleReadChunk = cycle;
    s.noLargeSlots = noLarge;
    return s;
}

class ModelAgreement : public BufReaderTest, public ::testing::WithParamInterface<ScriptCase> {
protected:
    void SetUp() override
    {
        // The base runs first because it unsets the option; setting the size before it would be
        // undone. The reader is created later, in the test body, and so gets this size.
        BufReaderTest::SetUp();
        if (GetParam().kb != 0) UTSetGlobalOption(SDC_OPTION_BUFFER_KB, GetParam().kb);
    }
};

// Straight through: u32, u16 and byte reads in a rhythm that keeps moving the
// multi-byte reads across block ends.
TEST_P(ModelAgreement, SequentialReadsStraddlingBlockEnds)
{
    const std::vector<uint8_t> data = Pattern(9001, 7);
    MemStream s(data, GetParam().script);
    Reader r(s);
    Model m{data};
    // Five steps take 4 + 2 + 1 + 4 + 1 = 12 bytes, so a u32 covers 2047 to 2050 and straddles the
    // block end at 2048. The model's position never passes the data's size, so the loop ends
    // through the break: at 9000 a u32 finds one byte, gives the end value and stands at 9001.
    for (int step = 0; m.pos < data.size() + 8; step++) {
        switch (step % 5) {
        case 0:
        case 3: ASSERT_EQ(BufReadU32(r), m.U32()) << "at " << m.pos; break;
        case 1: ASSERT_EQ(BufReadU16(r), m.U16()) << "at " << m.pos; break;
        default: ASSERT_EQ(BufGetByte(r), m.Byte()) << "at " << m.pos; break;
        }
        ASSERT_EQ(BufTell(r), m.pos);
        if (m.pos >= data.size()) {
            // At the end the model no longer moves; a few more reads, then stop.
            ASSERT_EQ(BufReadU32(r), 0xFFFFFFFFu);
            ASSERT_EQ(BufTell(r), data.size());
            break;
        }
    }
}

// A seeded random mix of every operation, the position checked after each.
TEST_P(ModelAgreement, RandomOperations)
{
    const std::vector<uint8_t> data = Pattern(12000, 11);
    MemStream s(data, GetParam().script);
    Reader r(s);
    Model m{data};
    // The fixed seed replays the same sequence on each run, so the index in a failure message
    // leads back to the same operation.
    std::mt19937 gen(12345);
    // Yields 0 up to 63 past the data's size, so targets at and beyond the end of the stream come
    // up as well.
    auto anywhere = [&]() { return static_cast<uint32_t>(gen() % (data.size() + 64)); };
    for (int i = 0; i < 20000; i++) {
        const uint32_t op = static_cast<uint32_t>(gen() % 100);
        std::string what;
        if (op < 40) {
            what = "byte";
            ASSERT_EQ(BufGetByte(r), m.Byte()) << i << " " << what;
        } else if (op < 55) {
            what = "u16";
            ASSERT_EQ(BufReadU16(r), m.U16()) << i << " " << what;
        } else if (op < 70) {
            what = "u32";
            ASSERT_EQ(BufReadU32(r), m.U32()) << i << " " << what;
        } else if (op < 75) {
            what = "peek";
            // The model has no peek of its own: it makes a u16 read and puts its position back,
            // which is what the reader must appear to do.
            uint32_t at = m.pos;
            uint16_t want = m.U16();
            m.pos = at;
            ASSERT_EQ(BufPeekTag(r), want) << i << " " << what;
        } else if (op < 80) {
            what = "read-at";
            uint32_t target = anywhere();
            uint32_t cursor = target;
            uint32_t at = m.pos;
            // The model is moved to the target for one read and then returned. Its position may
            // have moved by fewer than 4 bytes at the end, so the cursor is checked against the
            // target plus 4 instead.
            m.pos = target;
            uint32_t want = m.U32();
            m.pos = at;
            ASSERT_EQ(BufReadU32At(r, &cursor), want) << i << " " << what;
            ASSERT_EQ(cursor, target + 4);
        } else if (op < 88) {
            what = "seek";
            // Mostly near the current position, sometimes anywhere.
            uint32_t target = gen() % 4 == 0 ? anywhere()
                                             : static_cast<uint32_t>(std::max<int64_t>(
                                                   0, int64_t(m.pos) + int64_t(gen() % 64) - 32));
            // Seeks past the end must succeed too; the end shows only when a later operation reads
            // there.
            ASSERT_EQ(BufSeek(r, target), 0);
            m.pos = target;
        } else {
            what = "skip";
            // Backwards as well as forwards; never before the start.
            int64_t delta = int64_t(gen() % 600) - 300;
            // Limits a backward step to the start: at position 100 a delta of minus 300 becomes
            // minus 100, passed on as 0xFFFFFF9C. The model adds the same unsigned offset, so both
            // wrap alike and land on 0.
            if (int64_t(m.pos) + delta < 0) delta = -int64_t(m.pos);
            const uint32_t offset = static_cast<uint32_t>(delta);  // wraps for negative
            ASSERT_EQ(BufSkip(r, offset), 0);
            m.pos += offset;
        }
        ASSERT_EQ(BufTell(r), m.pos) << i << " after " << what;
    }
}

// The rows vary the host's read lengths against the buffer size. Short reads put block ends at
// places other than multiples of the buffer: with at most 3000 bytes per Read, a 4096-byte buffer
// is left partly filled. One byte per Read makes every multi-byte read cross blocks.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ModelAgreement,
    ::testing::Values(ScriptCase{"WholeReads", {}, 0},
                      ScriptCase{"WholeReadsSmallBuffer", {}, 1},
                      ScriptCase{"OneBytePerRead", Chunks(1, 0), 1},
                      ScriptCase{"CyclingOneToSeven", Chunks(0, 7), 0},
                      ScriptCase{"CyclingOneToSevenNoLarge", Chunks(0, 7, true), 1},
                      ScriptCase{"AtMost1000", Chunks(1000, 0), 0},
                      ScriptCase{"AtMost3000", Chunks(3000, 0), 4}),
    [](const ::testing::TestParamInfo<ScriptCase> &p) { return std::string(p.param.name); });

}  // namespace
