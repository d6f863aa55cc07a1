// Rich-text cells: one text cell whose lines are the paragraphs and the pool
// text that the last paragraph or the cell's own pool names, at the cell's
// own row; where the body reader is left, and the stop word that the cell
// hands back to the walker.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cell_trace.h"
#include "cells.h"

namespace {

using namespace celltrace;
using sdckit::AttrPool;
using sdckit::AttrRecord;
using sdckit::BodyWriter;
using sdckit::Bytes;
using sdchost::DriveOptions;
using sdckit::FromHex;
using sdckit::kAttrText;
using sdckit::Paragraph;
using sdckit::RichText;

constexpr uint16_t kOther = 0x0FA0;

AttrPool StylePool()
{
    AttrPool pool;
    pool.records = {AttrRecord(kOther, {"o1", "o2"}), AttrRecord(kAttrText, {"first", "second"})};
    return pool;
}

// A one-sheet document whose column block `columns` writes, with the pool
// above in "SfxStyleSheets" or with no pool at all.
template <typename Fn>
sdckit::Streams Doc(bool withPool, Fn columns)
{
    sdckit::Document d;
    d.body = OneSheet("R", columns);
    d.style = withPool ? sdckit::StyleStream(StylePool()) : sdckit::EmptyStyleStream();
    d.versions.reset();
    return d.Build();
}

// ---- Paragraphs --------------------------------------------------------------------------

// The paragraphs are the lines of one text cell at the cell's own row: none
// delivers nothing (the row is left to the next skip), and a cell of several
// takes one row, so the cell below it keeps its own (no negative skip).
TEST(RichText, ParagraphsAreTheLinesOfOneCell)
{
    sdckit::Streams doc = Doc(false, [](BodyWriter &b) {
        b.Column(0)
            .RichTextCell(0, RichText::Paragraphs({}))
            .RichTextCell(1, RichText::Paragraphs({{"one"}}))
            .RichTextCell(2, RichText::Paragraphs({{"a"}, {"b"}}))
            .ValueCell(3, 1);
        b.Column(1).RichTextCell(3, RichText::Paragraphs({{"x"}, {"y"}, {"z"}}));
        b.Column(2).ValueCell(0, 2);
    });
    EXPECT_EQ(TraceOf(doc), First("R", 3, 4) + Skip(1) + Text("one") + Lines({"a", "b"}) +
                                Value(1) + Skip(0) + Skip(3) + Lines({"x", "y", "z"}) + Skip(0) +
                                Value(2) + DocumentEnd() + ReadCall() + Closed());
}

// Empty paragraphs before the first character give nothing, every one after
// it a line break (trailing ones included); the empty-cell marker is no
// paragraph at all; a cell without a character delivers nothing. A line feed
// inside a paragraph is a line break too.
TEST(RichText, EmptyParagraphsAndMarkers)
{
    struct Case {
        const char *name;
        std::vector<Paragraph> paragraphs;
        std::string cell;
    };
    for (const Case &c : {
             Case{"EmptyAroundAndBetween", {{""}, {"a"}, {""}, {"b"}, {""}}, Lines({"a", "", "b", ""})},
             Case{"LeadingEmptyOnly", {{""}, {""}, {"a"}}, Text("a")},
             Case{"MarkersAreNoParagraph", {{"\xFF"}, {"a"}, {"\xFF"}, {"b"}, {"\xFF"}}, Lines({"a", "b"})},
             Case{"OnlyEmptyAndMarkers", {{""}, {"\xFF"}, {""}}, ""},
             Case{"LineFeedInside", {{"a\nb"}, {"c"}},
                  "SOOpenTextCell 0x0 0x0 0x0\n" + Chars("a") + LineBreak() + Chars("b") + LineBreak() +
                      Chars("c") + CellEnd()},
         }) {
        SCOPED_TRACE(c.name);
        sdckit::Streams doc = Doc(false, [&](BodyWriter &b) {
            b.Column(0).RichTextCell(1, RichText::Paragraphs(c.paragraphs)).ValueCell(2, 1);
        });
        const bool delivered = !c.cell.empty();
        EXPECT_EQ(TraceOf(doc), First("R", 1, 3) + Skip(1) + c.cell + (delivered ? "" : Skip(1)) +
                                    Value(1) + DocumentEnd() + ReadCall() + Closed());
    }
}

// One paragraph without an attribute is exactly a text cell with its text.
TEST(RichText, OneParagraphIsATextCell)
{
    const std::string text = "tab\there\nand \r";
    sdckit::Streams rich = Doc(true, [&](BodyWriter &b) {
        b.Column(0).RichTextCell(0, RichText::Paragraphs({{text, 0, 3}})).ValueCell(1, 1);
    });
    sdckit::Streams plain =
        Doc(true, [&](BodyWriter &b) { b.Column(0).TextCell(0, text).ValueCell(1, 1); });
    EXPECT_EQ(TraceOf(rich), TraceOf(plain));
}

// ---- The text attribute ------------------------------------------------------------------

// Only the last paragraph's attribute is looked up; the text attribute adds
// the next entry of its pool record as one more line of the same cell, when
// there is a pool to look in; another id only moves the pool's cursor.
TEST(RichText, LastParagraphNamesThePoolText)
{
    struct Case {
        const char *name;
        std::vector<Paragraph> paragraphs;
        bool pool;
        std::string cells;
    };
    const std::string pq = Lines({"p", "q"});
    for (const Case &c : {
             Case{"TextAttributeLast", {{"p", kOther}, {"q", kAttrText}}, true, Lines({"p", "q", "first"})},
             Case{"TextAttributeNotLast", {{"p", kAttrText}, {"q"}}, true, pq},
             Case{"OtherIdLast", {{"p", kAttrText}, {"q", kOther}}, true, pq},
             Case{"NoStyleReader", {{"p", kOther}, {"q", kAttrText}}, false, pq},
         }) {
        SCOPED_TRACE(c.name);
        sdckit::Streams doc = Doc(c.pool, [&](BodyWriter &b) {
            b.Column(0).RichTextCell(0, RichText::Paragraphs(c.paragraphs)).ValueCell(5, 1);
        });
        auto rows = static_cast<int32_t>(CountLines(c.cells, "SOOpenTextCell 0x0 0x0 0x0\n"));
        EXPECT_EQ(TraceOf(doc), First("R", 1, 6) + c.cells + Skip(5 - rows) + Value(1) +
                                    DocumentEnd() + ReadCall() + Closed());
    }
    // Successive cells walk on through the record; another id in between sends
    // the next lookup back to the record's first entry.
    sdckit::Streams doc = Doc(true, [](BodyWriter &b) {
        b.Column(0)
            .RichTextCell(0, RichText::Paragraphs({{"\xFF", kAttrText}}))
            .RichTextCell(1, RichText::Paragraphs({{"\xFF", kAttrText}}))
            .RichTextCell(2, RichText::Paragraphs({{"\xFF", kOther}}))
            .RichTextCell(3, RichText::Paragraphs({{"\xFF", kAttrText}}));
    });
    EXPECT_EQ(TraceOf(doc), First("R", 1, 4) + Text("first") + Text("second") + Skip(1) +
                                Text("first") + DocumentEnd() + ReadCall() + Closed());
}

// The pool text is one more paragraph: an empty one is a line break in an
// open cell and nothing in a cell without a character, the empty-cell marker
// adds nothing at all, and a text opens the cell when no paragraph did.
TEST(RichText, PoolTextIsOneMoreParagraph)
{
    AttrPool pool;
    pool.records = {AttrRecord(kAttrText, {"", "", "\xFF", "t"})};
    sdckit::Document d;
    d.body = OneSheet("R", [](BodyWriter &b) {
        b.Column(0)
            .RichTextCell(0, RichText::Paragraphs({{"\xFF", kAttrText}}))
            .RichTextCell(1, RichText::Paragraphs({{"p", kAttrText}}))
            .RichTextCell(2, RichText::Paragraphs({{"p", kAttrText}}))
            .RichTextCell(3, RichText::Paragraphs({{"", kAttrText}}));
    });
    d.style = sdckit::StyleStream(pool);
    d.versions.reset();
    EXPECT_EQ(TraceOf(d.Build()), First("R", 1, 4) + Skip(1) + Lines({"p", ""}) + Text("p") +
                                      Text("t") + DocumentEnd() + ReadCall() + Closed());
}

// A cell with a pool of its own reads no paragraph: its records are walked
// from 0x0F9A up towards the text attribute, and one for the text attribute
// makes the cell deliver the next text of the pool in "SfxStyleSheets" (never
// one of its own). An id outside that range, a chain that turns back, or no
// pool in "SfxStyleSheets" deliver nothing.
TEST(RichText, OwnPoolNamesTheTextAttribute)
{
    struct Case {
        const char *name;
        std::vector<AttrRecord> records;
        uint8_t flag;
        bool pool;
        bool delivers;
    };
    auto own = [](uint16_t id) { return AttrRecord(id, {"own"}); };
    for (const Case &c : {
             Case{"TextRecordAfterOthers",
                  {own(0x0F9A), own(0x0FB5), own(kAttrText)},
                  1,
                  true,
                  true},
             Case{"AnyNonZeroFlag", {own(kAttrText)}, 0x80, true, true},
             Case{"NoStyleReader", {own(kAttrText)}, 1, false, false},
             Case{"IdBelowTheRange", {own(0x0F99), own(kAttrText)}, 1, true, false},
             Case{"IdAboveTheRange", {own(0x0FA0), own(0x0FB7), own(kAttrText)}, 1, true, false},
             Case{"ChainTurnsBack",
                  {own(0x0FA0), own(0x0FA1).Next(0), own(kAttrText)},
                  1,
                  true,
                  false},
         }) {
        SCOPED_TRACE(c.name);
        AttrPool ownPool;
        ownPool.m = 1;
        ownPool.nBytes = {0x42, 0x50};  // bytes that look like a tag must not matter
        ownPool.records = c.records;
        RichText rich = RichText::OwnPool(ownPool);
        rich.ownPool = c.flag;
        sdckit::Streams doc =
            Doc(c.pool, [&](BodyWriter &b) { b.Column(0).RichTextCell(1, rich).ValueCell(3, 1); });
        EXPECT_EQ(TraceOf(doc), First("R", 1, 4) + Skip(1) +
                                    (c.delivers ? Text("first") + Skip(1) : Skip(2)) + Value(1) +
                                    DocumentEnd() + ReadCall() + Closed());
    }
}

// ---- Where the cell ends -----------------------------------------------------------------

// Whatever the cell's data holds and however much of it is read, the body
// reader ends at S0 + 6 + L, where the next cell entry stands.
TEST(RichText, BodyReaderEndsAtTheEndOfTheCellsData)
{
    AttrPool elsewhere;  // an own pool whose first record is read at position 14,
    elsewhere.k = 0;     // inside the column block's header (id 0: the walk ends)
    struct Case {
        const char *name;
        RichText rich;
        std::string cells;
    };
    for (const Case &c : {
             Case{"TrailingBytes", RichText::Paragraphs({{"a"}}).WithTail({0x05, 0x00, 0x01, 0x02}),
                  Text("a")},
             Case{"FewerParagraphsCountedThanStored",
                  RichText::Paragraphs({{"a"}, {"b"}, {"c"}}).WithCount(1), Text("a")},
             Case{"WideAttributeData", RichText::Paragraphs({{"a", 0, 40}, {"b", 0, 0}}),
                  Lines({"a", "b"})},
             Case{"NoParagraphsButData", RichText::Paragraphs({{"a"}}).WithCount(0), ""},
             Case{"OwnPoolElsewhere", RichText::OwnPool(elsewhere), ""},
         }) {
        SCOPED_TRACE(c.name);
        sdckit::Streams doc = Doc(true, [&](BodyWriter &b) {
            b.SetFiller(0xA5);
            b.Column(0).RichTextCell(0, c.rich).ValueCell(4, 7).TextCell(5, "end");
        });
        int32_t used = static_cast<int32_t>(CountLines(c.cells, "SOOpenTextCell 0x0 0x0 0x0\n"));
        EXPECT_EQ(TraceOf(doc), First("R", 1, 6) + c.cells + Skip(4 - used) + Value(7) +
                                    Text("end") + DocumentEnd() + ReadCall() + Closed());
    }
}

// ---- The stop word -----------------------------------------------------------------------

// The cell hands back the answer to its one end-of-cell break; a cell that
// delivers nothing (no paragraph, only markers, a lookup of another id or of
// one that is missing, a marker in the pool, an own pool without the text
// attribute) keeps the stop word that came in. The host answers non-zero to
// every end of cell, or to every second one: the value cell before answers 1
// or 0, the rich-text cell's own break (when it sends one) 1. A stop word of
// 1 after the cell shows as a return right after the column block.
TEST(RichText, StopWordAfterTheCell)
{
    AttrPool markerPool;
    markerPool.records = {AttrRecord(kAttrText, {"\xFF"})};
    AttrPool ownWithoutText;
    ownWithoutText.records = {AttrRecord(0x0F00, {})};
    struct Case {
        const char *name;
        RichText rich;
        AttrPool pool;
        std::string cells;
    };
    for (int every : {1, 2}) {
        for (const Case &c : {
                 Case{"NoParagraph", RichText::Paragraphs({}), StylePool(), ""},
                 Case{"MarkerParagraph", RichText::Paragraphs({{"\xFF"}}), StylePool(), ""},
                 Case{"TextParagraph", RichText::Paragraphs({{"p"}}), StylePool(), Text("p")},
                 Case{"MarkerThenOtherId", RichText::Paragraphs({{"\xFF", kOther}}), StylePool(), ""},
                 Case{"TextThenOtherId", RichText::Paragraphs({{"p", kOther}}), StylePool(),
                      Text("p")},
                 Case{"TextThenMissingId", RichText::Paragraphs({{"p", 0x0F00}}), StylePool(),
                      Text("p")},
                 Case{"TextThenMarkerEntry", RichText::Paragraphs({{"p", kAttrText}}), markerPool,
                      Text("p")},
                 Case{"MarkerThenMarkerEntry", RichText::Paragraphs({{"\xFF", kAttrText}}),
                      markerPool, ""},
                 Case{"MarkerThenPoolText", RichText::Paragraphs({{"\xFF", kAttrText}}), StylePool(),
                      Text("first")},
                 Case{"TwoParagraphsAndPoolText", RichText::Paragraphs({{"p"}, {"q", kAttrText}}),
                      StylePool(), Lines({"p", "q", "first"})},
                 Case{"OwnPoolWithoutText", RichText::OwnPool(ownWithoutText), StylePool(), ""},
             }) {
            SCOPED_TRACE(std::string(c.name) + " every " + std::to_string(every));
            sdckit::Document d;
            d.body = OneSheet(
                "R", [&](BodyWriter &b) { b.Column(0).ValueCell(0, 1).RichTextCell(1, c.rich); });
            d.style = sdckit::StyleStream(c.pool);
            d.versions.reset();
            DriveOptions o;
            o.stopCells = every;
            const bool returns = every == 1 || !c.cells.empty();
            EXPECT_EQ(TraceOf(d.Build(), o), First("R", 1, 2) + Value(1) + c.cells +
                                                 (returns ? ReadCall() : "") + DocumentEnd() +
                                                 ReadCall() + Closed());
        }
    }
}

// ---- The end of data inside a cell --------------------------------------------------------

// Data that a rich-text cell points to past the end of the stream (its own
// pool, or its end S0 + 6 + L) is the end of data met inside the column
// block: the walk ends after the cell with one end-of-document break, also
// when the cell is the sheet's last and the rest of the document is intact,
// and the document counts as damaged (its later cells are not delivered).
TEST(RichText, CellDataPastTheEndEndsTheWalk)
{
    AttrPool beyond;
    beyond.k = 0x7FFF0000u;
    for (bool last : {false, true}) {
        for (const RichText &rich :
             {RichText::OwnPool(beyond), RichText::Paragraphs({{"a"}}).WithLength(0x10000000u)}) {
            SCOPED_TRACE(std::string(last ? "last " : "") + (rich.ownPool ? "OwnPool" : "Length"));
            BodyWriter b;
            b.BeginDocument().BeginSheet().BeginColumns();
            b.Column(0).RichTextCell(0, rich);
            if (!last) b.ValueCell(4, 7);
            b.EndColumns().Options("S1");
            b.BeginSheet().BeginColumns();
            b.Column(0).ValueCell(0, 8);
            b.EndColumns().Options("S2");
            sdckit::Document d;
            d.body = b.Finish();
            d.style = sdckit::StyleStream(StylePool());
            d.versions.reset();
            std::string trace = TraceOf(d.Build());
            ASSERT_NE(trace.find("@VwStreamSection 0\n"), std::string::npos) << trace;
            EXPECT_EQ(trace.substr(trace.find("@VwStreamSection 0\n")),
                      "@VwStreamSection 0\n" + std::string(rich.ownPool ? "" : Text("a")) +
                          DocumentEnd() + DamagedReadCall() + Closed());
        }
    }
}

// EmitRichTextCell on a body stream that ends inside the first of two
// paragraphs: no further paragraph is read, and the attribute id read past
// the end (0xFFFF) is not looked up, although the pool has a record of that
// id; the body reader still ends at S0 + 6 + L.
TEST(RichText, AttributeReadPastTheEndIsNotLookedUp)
{
    AttrPool pool;
    pool.records = {AttrRecord(0xFFFF, {"never"}), AttrRecord(kAttrText, {"t"})};
    sdckit::PoolLayout layout;
    sdckit::MemStream style(sdckit::StyleStream(pool, &layout));
    //                          u16   L            data: 2 bytes, own-pool flag 0, 2 bytes, P = 2,
    //                                             paragraph 1: n = 2, "p", and the end of data
    sdckit::MemStream body(FromHex("00 00 | 40 00 00 00 | 00 00 | 00 | 00 00 | 02 00 | 02 00 70"));

    sdchost::Recorder recorder;
    recorder.SetStopCells(1);
    ProcRecord *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    SdcWord handle = 0;
    VwLocalUp(0, &handle, proc);
    recorder.Register(proc, VwSetSoRtn, VwSetUser);
    BufReader *bodyReader = BufCreate(body.Host());
    BufReader *styleReader = BufCreate(style.Host());
    ASSERT_NE(bodyReader, nullptr);
    ASSERT_NE(styleReader, nullptr);
    proc->doc.styleDataPos = layout.firstRecord;
    proc->doc.rowNo = 3;

    EXPECT_EQ(EmitRichTextCell(bodyReader, styleReader, proc, 7), 1);
    EXPECT_EQ(recorder.TakeTrace(),
              "SOOpenTextCell 0x0 0x0 0x0\n" + Chars("p") + "SOEmitChar 0xffff\n" + CellEnd());
    EXPECT_EQ(proc->doc.rowNo, 4);
    EXPECT_EQ(proc->doc.lastAttr, 0);
    EXPECT_EQ(BufTell(bodyReader), 6u + 0x40u);

    BufDestroy(bodyReader);
    BufDestroy(styleReader);
    VwLocalDown(0, &handle);
    VwFreeProc(proc);
}

}  // namespace
