// The attribute pool of "SfxStyleSheets" as rich-text cells reach it: which
// entry of which record a lookup delivers, how the cursor moves from lookup
// to lookup, and how a search over a damaged pool ends. Each lookup comes
// from a rich-text cell whose one paragraph is the empty-cell marker, so that
// the cell delivers nothing but what the pool gives for the paragraph's id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cell_trace.h"

namespace {

using namespace celltrace;
using sdckit::AttrPool;
using sdckit::AttrRecord;
using sdckit::BodyWriter;
using sdckit::Bytes;
using sdckit::kAttrText;
using sdckit::RichText;

constexpr uint16_t kOther = 0x0FA0;    // in the pool, not the text attribute
constexpr uint16_t kMissing = 0x0F00;  // in no pool

RichText Lookup(uint16_t id)
{
    return RichText::Paragraphs({{"\xFF", id}});
}

// A document whose column 0 holds one lookup per row, in the order given.
sdckit::Streams LookupDocument(const AttrPool &pool, const std::vector<uint16_t> &ids)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0);
    uint16_t row = 0;
    for (uint16_t id : ids) b.RichTextCell(row++, Lookup(id));
    b.EndColumns().Options("P");
    sdckit::Document d;
    d.body = b.Finish();
    d.style = sdckit::StyleStream(pool);
    d.versions.reset();
    return d.Build();
}

AttrPool TextPool()
{
    AttrPool pool;
    pool.m = 2;
    pool.nBytes = {0x11, 0x22, 0x33};
    sdckit::PoolEntry withFields("second");
    withFields.before = {0xA1, 0xA2};  // s1 and s3 bytes that the lookup passes over
    withFields.after = {0xB1, 0xB2, 0xB3};
    pool.records = {AttrRecord(kOther, {"o1", "o2"}),
                    AttrRecord(kAttrText, {"first", withFields, "\xFF", "fourth"}).WithC(1)};
    return pool;
}

// The same id again reads the record's next entry; another id, or an id that
// no record has (which also forgets the cursor), makes the next lookup of the
// text attribute search again and start at its record's first entry. An
// entry holding the marker delivers nothing but is passed over.
TEST(PoolLookup, CursorMovesFromEntryToEntry)
{
    const std::vector<uint16_t> ids = {kAttrText, kAttrText, kOther,   kAttrText, kAttrText,
                                       kAttrText, kAttrText, kMissing, kAttrText};
    EXPECT_EQ(TraceOf(LookupDocument(TextPool(), ids)),
              First("P", 1, 9) + Text("first") + Text("second") +  // rows 0, 1
                  Skip(1) + Text("first") + Text("second") +       // row 2 other; rows 3, 4
                  Skip(1) + Text("fourth") +                       // row 5 marker; row 6
                  Skip(1) + Text("first") +                        // row 7 missing; row 8
                  DocumentEnd() + ReadCall() + Closed());
}

// A search over records that chain back ends without a match: nothing is
// delivered, each cell's row is reached by a skip of its own, and the walk
// goes on in step. A record met before the chain turns back is still found.
TEST(PoolLookup, ChainThatTurnsBackEndsTheSearch)
{
    struct Case {
        const char *name;
        std::vector<AttrRecord> records;
        std::vector<uint16_t> ids;
        std::string cells;
    };
    std::vector<Case> cases = {
        {"ToTheFirstRecord",
         {AttrRecord(kOther, {"o"}), AttrRecord(0x0FA1, {"x"}).Next(0),
          AttrRecord(kAttrText, {"t"})},
         {kAttrText, kOther, kAttrText},
         Skip(1) + Skip(1)},
        {"ToItself",
         {AttrRecord(kOther, {"o"}).Next(0), AttrRecord(kAttrText, {"t"})},
         {kAttrText, kAttrText},
         Skip(1)},
        {"ToPositionZero",
         {AttrRecord(kOther, {"o"}).WithC(0).WithO(0), AttrRecord(kAttrText, {"t"})},
         {kAttrText},
         Skip(1)},  // nothing moved the counters: the end of the sheet sends it
        {"TextBeforeTheTurn",
         {AttrRecord(kAttrText, {"t", "u"}), AttrRecord(kOther, {"o"}).Next(0)},
         {kMissing, kAttrText, kMissing, kAttrText},
         Skip(1) + Text("t") + Skip(1) + Text("t")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AttrPool pool;
        pool.records = c.records;
        std::vector<uint16_t> ids = c.ids;
        EXPECT_EQ(TraceOf(LookupDocument(pool, ids)),
                  First("P", 1, static_cast<uint32_t>(ids.size())) + c.cells + DocumentEnd() +
                      ReadCall() + Closed());
    }

    AttrPool pool;
    pool.records = cases[0].records;
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).RichTextCell(0, RichText::Paragraphs({{"p", kAttrText}})).ValueCell(2, 5);
    b.EndColumns().Options("P");
    sdckit::Document d;
    d.body = b.Finish();
    d.style = sdckit::StyleStream(pool);
    d.versions.reset();
    EXPECT_EQ(TraceOf(d.Build()), First("P", 1, 3) + Text("p") + Skip(1) + Value(5) +
                                      DocumentEnd() + ReadCall() + Closed());
}

}  // namespace
