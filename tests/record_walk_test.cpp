// The top-level record walk (WalkRecords) that every walk of the filter goes
// through: it goes on only past the tag and below the limit, never after the
// end of data, and a record that places the reader (the attribute pool) is
// held to the limit alone. Each case is a short record stream, what the
// handler does with each tag, and where and why the walk ends.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bufreader.h"
#include "memstream.h"
#include "record_walk.h"
#include "records.h"
#include "sdc_platform.h"

namespace {

using sdckit::MemStream;

// Handler actions, by tag.
constexpr uint16_t kSkip = 0x1001;       // passed over by its length
constexpr uint16_t kContainer = 0x1002;  // read on inside; its end becomes the limit
constexpr uint16_t kStop = 0x1003;       // RecordStep::kStop
constexpr uint16_t kReturn = 0x1004;     // passed over, then RecordStep::kReturn
constexpr uint16_t kPlace = 0x1005;      // BufSeek to its length, RecordStep::kPlaced

struct Rec {
    uint16_t tag;
    uint32_t length;
    uint32_t payload;  // bytes of payload actually written
};

std::vector<uint8_t> Stream(const std::vector<Rec> &recs)
{
    std::vector<uint8_t> out;
    for (const Rec &rec : recs) {
        out.push_back(static_cast<uint8_t>(rec.tag));
        out.push_back(static_cast<uint8_t>(rec.tag >> 8));
        for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(rec.length >> (8 * i)));
        out.insert(out.end(), rec.payload, 0xAB);
    }
    return out;
}

struct WalkCase {
    const char *name;
    std::vector<Rec> recs;
    uint32_t limit;          // before the first record
    RecordWalkEnd end;       // expected
    uint32_t handled;        // records handed to the handler
    uint32_t finalPosition;  // where the reader stands afterwards
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

class RecordWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RecordWalk, EndsWhereTheRuleSays)
{
    const WalkCase &c = GetParam();
    MemStream stream(Stream(c.recs));
    BufReader *r = BufCreate(stream.Host());
    ASSERT_NE(r, nullptr);
    uint32_t limit = c.limit;
    uint32_t handled = 0;
    const RecordWalkEnd end = WalkRecords(r, limit, [&](uint16_t tag, uint32_t length) {
        handled++;
        switch (tag) {
        case kContainer:
            limit = BufTell(r) + length;
            return RecordStep::kNext;
        case kStop:
            return RecordStep::kStop;
        case kReturn:
            BufSkip(r, length);
            return RecordStep::kReturn;
        case kPlace:
            BufSeek(r, length);
            return RecordStep::kPlaced;
        default:
            BufSkip(r, length);
            return RecordStep::kNext;
        }
    });
    EXPECT_EQ(static_cast<int>(end), static_cast<int>(c.end));
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(BufTell(r), c.finalPosition);
    BufDestroy(r);
}

constexpr uint32_t kAll = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordWalk,
    ::testing::Values(
        // Two records, then the end of the stream: the tag read there is 0xFFFF.
        WalkCase{"EndOfData", {{kSkip, 2, 2}, {kSkip, 0, 0}}, kAll, RecordWalkEnd::kEndOfData, 2,
                 14},
        // A written 0xFFFF tag ends the walk the same way, unhandled.
        WalkCase{"EndOfDataTag", {{kSkip, 0, 0}, {TAG_END_OF_DATA, 0, 0}, {kSkip, 0, 0}}, kAll,
                 RecordWalkEnd::kEndOfData, 1, 12},
        // A length that wraps the skip back onto the tag, and one before it.
        WalkCase{"BackToItsTag", {{kSkip, 0, 0}, {kSkip, 0xFFFFFFFAu, 0}}, kAll,
                 RecordWalkEnd::kNoProgress, 2, 6},
        WalkCase{"BeforeItsTag", {{kSkip, 0, 0}, {kSkip, 0xFFFFFFF6u, 0}}, kAll,
                 RecordWalkEnd::kNoProgress, 2, 2},
        // A container's end is the limit: the record that reaches it is the last.
        WalkCase{"ContainerEnd",
                 {{kContainer, 12, 0}, {kSkip, 0, 0}, {kSkip, 0, 0}, {kSkip, 0, 0}}, kAll,
                 RecordWalkEnd::kLimit, 3, 18},
        // No limit yet (0): the first record that is no container ends the walk.
        WalkCase{"NoContainer", {{kSkip, 0, 0}, {kSkip, 0, 0}}, 0, RecordWalkEnd::kLimit, 1, 6},
        WalkCase{"Stop", {{kSkip, 0, 0}, {kStop, 4, 4}, {kSkip, 0, 0}}, kAll,
                 RecordWalkEnd::kStopped, 2, 12},
        WalkCase{"Return", {{kReturn, 1, 1}, {kSkip, 0, 0}}, kAll, RecordWalkEnd::kReturned, 1, 7},
        // A return after a record that led back is the rule's end, not a return.
        WalkCase{"ReturnWithoutProgress", {{kReturn, 0xFFFFFFFAu, 0}}, kAll,
                 RecordWalkEnd::kNoProgress, 1, 0},
        // A placed position before the record's own tag is kept, below the limit.
        WalkCase{"PlacedBeforeItsTag", {{kContainer, 30, 0}, {kSkip, 0, 0}, {kPlace, 2, 0}},
                 kAll, RecordWalkEnd::kReturned, 3, 2},
        WalkCase{"PlacedAtTheLimit", {{kContainer, 30, 0}, {kPlace, 36, 0}}, kAll,
                 RecordWalkEnd::kLimit, 2, 36}),
    [](const ::testing::TestParamInfo<WalkCase> &param) { return std::string(param.param.name); });

}  // namespace
