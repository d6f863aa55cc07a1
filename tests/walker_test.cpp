// The cell walker behind VwStreamRead, through whole documents: the order in
// which a sheet's cells reach the host, the runs of empty positions between
// them, where a sheet and the document end, where a call returns, and how a
// damaged body stream ends the walk.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cell_trace.h"

namespace {

using namespace celltrace;
using sdckit::BodyWriter;
using sdckit::Bytes;
using sdchost::DriveOptions;
using sdckit::Formula;

// ---- Columns and runs of empty positions -----------------------------------------------------

// Rows 0, 1 and 5 of column 0 and row 2 of column 2, six rows: the column being
// left gets the rest of its rows (0 here, and still sent), a column without an
// entry gets the whole column, and nothing follows the last stored cell.
TEST(CellWalker, SkipExampleAsAWholeTrace)
{
    Bytes body = OneSheet("Sheet1", [](BodyWriter &b) {
        b.Column(0).ValueCell(0, 1).ValueCell(1, 2).ValueCell(5, 3);
        b.Column(2).ValueCell(2, 4);
    });
    EXPECT_EQ(TraceOf(body), First("Sheet1", 3, 6) + Value(1) + Value(2) + Skip(3) + Value(3) +
                                 Skip(0) + Skip(6) + Skip(2) + Value(4) + DocumentEnd() +
                                 ReadCall() + Closed());
}

// Nothing is sent after the last stored cell: neither the rest of its column
// nor the columns after it, on a sheet that another follows as on the last.
TEST(CellWalker, NothingFollowsTheLastStoredCellUntilTheBreak)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(4, 1);
    b.Column(1).TextCell(0, "x");
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 2).ValueCell(1, 3);
    b.EndColumns().Options("S2");
    EXPECT_EQ(TraceOf(b.Finish()), First("S1", 2, 5) + Skip(4) + Value(1) + Skip(0) + Text("x") +
                                       SectionBreak() + ReadCall() + Section("S2", 1, 2, false) +
                                       Value(2) + Value(3) + DocumentEnd() + ReadCall() + Closed());
}

// A note neither sends a skip nor moves a counter: the next cell's skip
// covers its row, and notes never occupy a row of the sheet.
TEST(CellWalker, NotesMoveNoCounter)
{
    Bytes body = OneSheet("Sheet1", [](BodyWriter &b) {
        b.Column(0).NoteCell(0).ValueCell(1, 1).NoteCell(2).NoteCell(3).ValueCell(5, 2).NoteCell(9);
        b.Column(1).NoteCell(0).TextCell(2, "t");
    });
    EXPECT_EQ(TraceOf(body), First("Sheet1", 2, 6) + Skip(1) + Value(1) + Skip(3) + Value(2) +
                                 Skip(0) + Skip(2) + Text("t") + DocumentEnd() + ReadCall() +
                                 Closed());
}

// At the sheet options record, counters that nothing has moved mean that no
// cell was delivered and no column passed: the whole of column 0 is sent as
// one skip of rowCount. A notes-only column further right passes the columns
// before it, so nothing is added at the end.
TEST(CellWalker, SheetWithoutDeliveredCellsGetsOneSkipOfRowCount)
{
    struct Case {
        const char *name;
        Bytes body;
        std::string expected;
    };
    BodyWriter twoBlocks;  // the second column block starts the counters again
    twoBlocks.BeginDocument().BeginSheet().BeginColumns();
    twoBlocks.Column(0).ValueCell(3, 1);
    twoBlocks.EndColumns().BeginColumns();
    twoBlocks.Column(0).NoteCell(0).NoteCell(8);
    twoBlocks.EndColumns().Options("S");

    std::vector<Case> cases = {
        {"NotesInColumn0",
         OneSheet("S", [](BodyWriter &b) { b.Column(0).NoteCell(0).NoteCell(7); }),
         First("S", 1, 1) + Skip(1)},
        {"EmptyCellListInColumn0", OneSheet("S", [](BodyWriter &b) { b.Column(0); }),
         First("S", 1, 1) + Skip(1)},
        {"NotesInColumn3",
         OneSheet("S", [](BodyWriter &b) { b.Column(3).NoteCell(0).NoteCell(40); }),
         First("S", 4, 1) + Skip(1) + Skip(1) + Skip(1)},
        {"NotesInASecondColumnBlock", twoBlocks.Finish(),
         First("S", 1, 4) + Skip(3) + Value(1) + Skip(4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TraceOf(c.body), c.expected + DocumentEnd() + ReadCall() + Closed());
    }
}

// A column entry that does not begin with its cell list: the walker skips that
// one sub-record and takes the next byte as the next column number. The
// columns before its number are completed, its size is still taken from the
// column size table (so the next entry gets the next size), and the entry end
// stays what the previous cell list made it. Column 3's entry carries a
// trailing sub-record, so only its own size keeps the walker in step; column
// 1's size is far too large for anything but being passed over.
TEST(CellWalker, ColumnEntryWithoutCellListKeepsTheWalkInStep)
{
    Bytes body = OneSheet("Sheet1", [](BodyWriter &b) {
        b.Column(0).ValueCell(0, 1).ValueCell(1, 2);
        b.Column(1).Record(0x4321, {0xAA, 0xBB}).NoCellList().EntrySize(0x1000);
        b.Column(3).ValueCell(0, 3).EndCells().Record(0x4322, {0x50, 0x42, 0x00});
    });
    // Four columns: the highest column with a cell list is 3.
    EXPECT_EQ(TraceOf(body), First("Sheet1", 4, 2) + Value(1) + Value(2) + Skip(0) + Skip(2) +
                                 Skip(2) + Value(3) + DocumentEnd() + ReadCall() + Closed());
}

// ---- Where a sheet ends ------------------------------------------------------------------

// The record after a sheet options record decides: 0x4222 and 0x4243 start the
// next sheet and send the section break; any other record sends none, and the
// walker reads on into the next sheet's records in the same section, with
// rowCount 0 (nothing new is indexed there).
TEST(CellWalker, SectionBreakOnlyBeforeASheetRecordOr4243)
{
    auto twoSheets = [](int how) {
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns();
        b.Column(0).ValueCell(0, 1);
        b.EndColumns().Options("S1");
        if (how == 0) {
            b.BeginSheet();
        } else if (how == 1) {
            b.SheetAlt({0x01, 0x02, 0x03});
        } else {
            b.Record(0x4321, {0x01});
            b.BeginSheet();
        }
        b.BeginColumns();
        b.Column(1).ValueCell(1, 2);
        b.EndColumns().Options("S2");
        return b.Finish();
    };
    std::string second = Section("S2", 2, 2, false) + Skip(2) + Skip(1) + Value(2) + DocumentEnd() +
                         ReadCall() + Closed();
    EXPECT_EQ(TraceOf(twoSheets(0)),
              First("S1", 1, 1) + Value(1) + SectionBreak() + ReadCall() + second);
    EXPECT_EQ(TraceOf(twoSheets(1)),
              First("S1", 1, 1) + Value(1) + SectionBreak() + ReadCall() + second);
    // One section: sheet 2's cells come with rowCount 0 (column 0 is left with
    // 0 - 0 rows, and row 1 of column 1 is reached by a skip of 1).
    EXPECT_EQ(TraceOf(twoSheets(2)), First("S1", 1, 1) + Value(1) + Skip(0) + Skip(1) + Value(2) +
                                         DocumentEnd() + ReadCall() + Closed());
}

// The host's answer to the section break is what stops the walker. An answer
// of 0 lets it read on into the next sheet in the same call, with rowCount 0
// and nothing measured, up to the end of the document; only the answer's low
// 16 bits count, so 65536 is 0 as well.
TEST(CellWalker, SectionAnswerZeroReadsOnIntoTheNextSheet)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 1).ValueCell(2, 2);
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(0).ValueCell(1, 3);
    b.Column(2).TextCell(0, "z");
    b.EndColumns().Options("S2");
    b.BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 4);
    b.EndColumns().Options("S3");
    Bytes body = b.Finish();

    const std::string onePass = First("S1", 1, 3) + Value(1) + Skip(1) + Value(2) + SectionBreak() +
                                // sheet 2 with rowCount 0
                                Skip(1) + Value(3) + Skip(-2) + Skip(0) + Text("z") +
                                SectionBreak() +
                                // sheet 3: its cell stands where rowNo starts
                                Value(4) + DocumentEnd() + ReadCall() + Closed();
    for (uint32_t answer : {0u, 65536u, 0xFFFF0000u}) {
        SCOPED_TRACE(answer);
        DriveOptions o;
        o.answerSection = answer;
        EXPECT_EQ(TraceOf(body, o), onePass);
    }
    // Any answer with a low half that is not 0 stops the call at the break.
    DriveOptions stop;
    stop.answerSection = 0x10002;
    EXPECT_EQ(TraceOf(body, stop), TraceOf(body));
}

// ---- Where a call returns ----------------------------------------------------------------

// A host that asks to stop at every end of cell still receives the whole column
// block in one call: the request takes effect at the next record boundary.
// The calls that follow read the size table record and the sheet options.
TEST(CellWalker, StopAnswersTakeEffectOnlyAfterTheColumnBlock)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 1).TextCell(1, "ab").FormulaCell(2, Formula::Number(5));
    b.Column(1).TextCell(0, "c");
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 2);
    b.EndColumns().Options("S2");
    DriveOptions o;
    o.stopCells = 1;
    EXPECT_EQ(TraceOf(b.Finish(), o), First("S1", 2, 3) + Value(1) + Text("ab") + Value(5) +
                                          Skip(0) + Text("c") + ReadCall() + SectionBreak() +
                                          ReadCall() + Section("S2", 1, 1, false) + Value(2) +
                                          ReadCall() + DocumentEnd() + ReadCall() + Closed());
}

// The stop request is the answer to the last end-of-cell break of the block:
// a later marker text (a text cell, or a formula's text result, of the single
// byte 0xFF) answers 0 in its place, so the call reads on through the sheet's
// end; an empty text sends its closing pair, and that answer counts.
TEST(CellWalker, MarkerTextAnswersZeroToTheStopRequest)
{
    struct Case {
        const char *name;
        Formula formula;
        std::string cells;
        bool returns;
    };
    for (const Case &c : {Case{"MarkerText", Formula::String("\xFF"), "", false},
                          Case{"EmptyText", Formula::String(""), CellEnd(), true}}) {
        SCOPED_TRACE(c.name);
        for (bool asFormula : {false, true}) {
            Bytes body = OneSheet("S", [&](BodyWriter &b) {
                b.Column(0).ValueCell(0, 1);
                if (asFormula)
                    b.FormulaCell(1, c.formula);
                else
                    b.TextCell(1, *c.formula.text);
            });
            DriveOptions o;
            o.stopCells = 1;
            EXPECT_EQ(TraceOf(body, o), First("S", 1, 2) + Value(1) + c.cells +
                                            (c.returns ? ReadCall() : "") + DocumentEnd() +
                                            ReadCall() + Closed());
        }
    }
}

// ---- Damaged body streams ----------------------------------------------------------------

// Lengths that would send the walker back to where it was end the walk as the
// end of data does: one end-of-document break, then the host stops asking.
TEST(CellWalker, LengthsThatWouldLoopEndTheWalk)
{
    struct Case {
        const char *name;
        Bytes body;
        std::string expected;  // up to the end-of-document break
    };
    std::vector<Case> cases;
    {
        // A top-level record whose length leads back to its own tag.
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns();
        b.Column(0).ValueCell(0, 1);
        b.EndColumns();
        b.Out().Record(0x4321, {}, 0xFFFFFFFAu);
        b.Options("S");
        cases.push_back({"TopLevelRecordBackToItsTag", b.Finish(),
                         Opened() + Section(std::nullopt, 1, 1, true) + Value(1)});
    }
    {
        // A sub-record ahead of a cell list whose end is its own header.
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns();
        b.Column(0).ValueCell(0, 1).ValueCell(1, 2);
        b.Column(1);
        b.Out().Record(0x4321, {}, 0xFFFFFFFAu);
        b.ValueCell(0, 3);
        b.EndColumns().Options("S");
        cases.push_back(
            {"SubRecordBackToItsHeader", b.Finish(),
             Opened() + Section(std::nullopt, 1, 2, true) + Value(1) + Value(2) + Skip(0)});
    }
    {
        // A column entry whose size puts its end on its own column number: the
        // walker learns it after the cell list, whose cells are delivered.
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns();
        b.Column(0).ValueCell(0, 1);
        b.Column(1).ValueCell(0, 2).EntrySize(0xFFFFFFFFu);
        b.Column(2).ValueCell(0, 3);
        b.EndColumns().Options("S");
        cases.push_back(
            {"EntryEndOnItsColumnNumber", b.Finish(),
             Opened() + Section(std::nullopt, 1, 1, true) + Value(1) + Skip(0) + Value(2)});
    }
    {
        // A formula size table whose length leads back to its cell list's header.
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns();
        b.Column(0);
        uint32_t list = b.Pos();
        b.ValueCell(0, 1);
        uint32_t table = b.Pos();
        b.EndCells();
        b.Out().PatchU32(table + 2, list - (table + 6));
        b.Column(1).ValueCell(0, 2);
        b.EndColumns().Options("S");
        cases.push_back({"FormulaSizeTableBackwards", b.Finish(),
                         Opened() + Section(std::nullopt, 1, 1, true) + Value(1)});
    }
    // Each ends the walk before the end of the document record: damaged.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TraceOf(c.body), c.expected + DocumentEnd() + DamagedReadCall() + Closed());
    }
}

// ---- The row that no cell can take ----------------------------------------------------------

// The row counter is 16-bit: a cell delivered in row 0xFFFF would take it back
// to 0 and every later skip of the block would place its cells wrongly. A cell
// entry in that row (a note aside) ends the walk as the end of data does; the
// pre-scan stops at the same cell, so the sheet's row count covers the rows
// delivered.
TEST(CellWalker, RowFFFFEndsTheWalkAsTheEndOfData)
{
    struct Case {
        const char *name;
        sdckit::Streams doc;
        std::string expected;  // from the first section, up to the end-of-document break
        bool damaged = true;   // the walk ended before the end of the document record
    };
    auto doc = [](auto columns) {
        sdckit::AttrPool pool;
        pool.records = {sdckit::AttrRecord(sdckit::kAttrText, {"pool"})};
        sdckit::Document d;
        d.body = OneSheet("S", columns);
        d.style = sdckit::StyleStream(pool);
        d.versions.reset();
        return d.Build();
    };
    // The pre-scan ends at the same cell entry: the sheet options record, and
    // with it the sheet's name, is not reached. (It counts a rich-text cell's
    // row, not its paragraphs.)
    auto Cut = [](uint32_t columns, uint32_t rows) {
        return Opened() + Section(std::nullopt, columns, rows, true);
    };
    using sdckit::RichText;
    std::vector<Case> cases = {
        {"ValueAfterTheLastRow",
         doc([](BodyWriter &b) {
             b.Column(0).ValueCell(0xFFFE, 1).ValueCell(0xFFFF, 2).ValueCell(3, 3);
             b.Column(1).ValueCell(0, 4);
         }),
         Cut(1, 0xFFFF) + Skip(0xFFFE) + Value(1)},
        {"TextInTheLastRowFirst",
         doc([](BodyWriter &b) { b.Column(0).TextCell(0xFFFF, "x").ValueCell(1, 1); }),
         Cut(1, 1)},
        {"FormulaInTheLastRow",
         doc([](BodyWriter &b) {
             b.Column(0).ValueCell(2, 1);
             b.Column(2).FormulaCell(0xFFFF, Formula::Number(5)).ValueCell(0, 2);
         }),
         Cut(1, 3) + Skip(2) + Value(1) + Skip(0) + Skip(3)},
        {"NoteInTheLastRowTakesNoRow",
         doc([](BodyWriter &b) { b.Column(0).NoteCell(0xFFFF).ValueCell(2, 1); }),
         First("S", 1, 3) + Skip(2) + Value(1), false},
        // A rich-text cell takes the one row of its entry, whatever its
        // paragraphs and pool text: in the last row a cell can take, it
        // leaves the counter at 0xFFFF and the walk goes on.
        {"TwoParagraphsInTheLastUsableRow",
         doc([](BodyWriter &b) {
             b.Column(0).RichTextCell(0xFFFE, RichText::Paragraphs({{"a"}, {"b"}})).ValueCell(1, 1);
         }),
         First("S", 1, 0xFFFF) + Skip(0xFFFE) + Lines({"a", "b"}) + Skip(-0xFFFE) + Value(1),
         false},
        {"PoolTextInTheLastUsableRow",
         doc([](BodyWriter &b) {
             b.Column(0)
                 .RichTextCell(0xFFFE, RichText::Paragraphs({{"a", sdckit::kAttrText}}))
                 .ValueCell(1, 1);
         }),
         First("S", 1, 0xFFFF) + Skip(0xFFFE) + Lines({"a", "pool"}) + Skip(-0xFFFE) + Value(1),
         false},
        {"RichTextInTheLastRow",
         doc([](BodyWriter &b) {
             b.Column(0).RichTextCell(0xFFFF, RichText::Paragraphs({{"a"}})).ValueCell(1, 1);
         }),
         Cut(1, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TraceOf(c.doc), c.expected + DocumentEnd() +
                                      (c.damaged ? DamagedReadCall() : ReadCall()) + Closed());
    }
}

// ---- The end of data inside a column block -----------------------------------------------

// A stream cut anywhere inside a column block has lost that block's column
// size table, which stands behind it, and a cut inside the table the sizes of
// its last entries. An entry without its size is read by its own lengths:
// every cell that lies whole before the cut is delivered at its row and
// column (the skips before it included), a cell cut anywhere (its head, its
// text, its value, a formula whose size entry is gone) is not, and the walk
// ends there with one end-of-document break. The pre-scan counts every row
// and column that is delivered.
TEST(CellWalker, StreamCutInsideAColumnBlockDeliversTheWholeCellsBeforeIt)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 1);
    b.EndColumns();
    b.BeginColumns();
    const uint32_t column0 = b.Pos();
    b.Column(0).BeginCells();
    const uint32_t text = b.Pos();
    b.TextCell(1, "abcd");
    const uint32_t value = b.Pos();
    b.ValueCell(2, 2);
    const uint32_t formula = b.Pos();
    b.FormulaCell(3, Formula::Number(6, sdckit::kFormulaTime));
    const uint32_t formulaSizes = b.Pos();
    b.Column(1);
    const uint32_t column1 = b.Pos() - 1;
    b.ValueCell(0, 3);
    b.EndColumns();
    const uint32_t columnSizes = b.Pos() - (6 + 2 * 4);
    b.Options("S");
    const Bytes body = b.Finish();

    // What each cut delivers after the first block's cell, by the rows and
    // columns the pre-scan measured.
    const std::string abcd = Skip(1) + Text("abcd");
    const std::string column0Cells = abcd + Value(2) + Value(6, 2);
    struct Cut {
        const char *name;
        uint32_t at;  // bytes kept
        uint32_t columns, rows;
        std::string cells;
    };
    for (const Cut &c : {
             Cut{"FirstColumnNumber", column0, 1, 1, ""},
             Cut{"CellListHeader", column0 + 4, 1, 1, ""},
             Cut{"CellListCount", column0 + 8, 1, 1, ""},
             Cut{"CellRow", value + 1, 1, 2, abcd},
             Cut{"CellType", value + 2, 1, 2, abcd},
             Cut{"Text", text + 8, 1, 2, Skip(1)},
             Cut{"Value", value + 9, 1, 3, abcd},
             Cut{"Formula", formula + 9, 1, 4, abcd + Value(2)},
             Cut{"FormulaSizeTable", formulaSizes + 7, 1, 4, abcd + Value(2)},
             Cut{"SecondColumnNumber", column1, 1, 4, column0Cells},
             Cut{"ColumnSizeTableHeader", columnSizes + 3, 2, 4, column0Cells + Skip(0) + Value(3)},
             Cut{"SecondColumnSize", columnSizes + 6 + 4 + 2, 2, 4, column0Cells + Skip(0) + Value(3)},
         }) {
        SCOPED_TRACE(c.name);
        Bytes cut(body.begin(), body.begin() + c.at);
        EXPECT_EQ(TraceOf(cut), Opened() + Section(std::nullopt, c.columns, c.rows, true) + Value(1) +
                                    c.cells + DocumentEnd() + DamagedReadCall() + Closed());
    }
}

// Without its size, an entry must begin with its cell list and follow a lower
// column: anything else ends the walk before it, since nothing tells where it
// ends. Here the column size table is gone (the stream ends with the block).
TEST(CellWalker, AnEntryWithoutItsSizeThatBreaksTheOrderEndsTheWalk)
{
    auto build = [](bool sameColumn) {
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns();
        b.Column(1).ValueCell(0, 1).Column(sameColumn ? 1 : 0).ValueCell(1, 2);
        const uint32_t end = b.Pos();
        b.EndColumns().Options("S");
        Bytes body = b.Finish();
        body.resize(end);
        return body;
    };
    EXPECT_EQ(TraceOf(build(true)), Opened() + Section(std::nullopt, 2, 1, true) + Skip(1) + Value(1) +
                                        DocumentEnd() + DamagedReadCall() + Closed());
    EXPECT_EQ(TraceOf(build(false)), Opened() + Section(std::nullopt, 2, 1, true) + Skip(1) + Value(1) +
                                         DocumentEnd() + DamagedReadCall() + Closed());
}

// Cut at every length, a document of every cell kind ends in one
// end-of-document break whenever it opens, and the host is never kept waiting.
TEST(CellWalker, EveryTruncationEndsWithOneEndOfDocumentBreak)
{
    sdckit::AttrPool pool;
    pool.records = {sdckit::AttrRecord(sdckit::kAttrText, {"pool"})};
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 1).TextCell(1, "ab\tc").NoteCell(2);
    b.FormulaCell(3, Formula::String("f")).FormulaCell(4, Formula::Number(2, 2));
    b.Column(2).RichTextCell(0, sdckit::RichText::Paragraphs({{"p", sdckit::kAttrText}, {"q"}}));
    b.RichTextCell(3, sdckit::RichText::OwnPool(pool)).TextCell(4, "t", sdckit::kCellTextAlt);
    b.EndColumns().Options("S1");
    b.BeginSheet().BeginColumns();
    b.Column(1).ValueCell(2, 3);
    b.EndColumns().Options("S2");
    const Bytes body = b.Finish();

    for (size_t n = 0; n <= body.size(); n++) {
        SCOPED_TRACE(n);
        sdckit::Document d;
        d.body = Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
        d.style = sdckit::StyleStream(pool);
        d.versions.reset();
        std::string trace = TraceOf(d.Build());
        if (trace.rfind("@VwStreamOpen 0 ", 0) != 0) {
            EXPECT_EQ(CountLines(trace, "@"), 1u) << trace;
            continue;
        }
        EXPECT_EQ(CountLines(trace, DocumentEnd()), 1u) << trace;
        EXPECT_LE(CountLines(trace, ReadCall()), 4u) << trace;
    }
}

// A host whose reads stop delivering in the middle of a column (the size
// tables were read in time): the cell in progress is still delivered, its
// missing bytes as the end-of-data values, and then the walk ends; a cell
// whose row or type lies past the end is not delivered at all, not even by a
// skip.
TEST(CellWalker, CellCutShortIsDeliveredAndEndsTheWalk)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).ValueCell(0, 1).TextCell(1, "hello").ValueCell(2, 2);
    b.FormulaCell(4, Formula::Number(3, sdckit::kFormulaDateTime)).ValueCell(9, 4);
    b.EndColumns().Options("S");
    const Bytes body = b.Finish();
    const std::string head = First("S", 1, 10) + Value(1);
    const std::string ffff = "SOEmitChar 0xffff\n";
    const std::string tail = DocumentEnd() + DamagedReadCall() + Closed();

    struct Case {
        const char *name;
        const char *line;
        int n;
        std::string expected;
    };
    const std::string allFF = "ffffffffffffffff";
    for (const Case &c : {
             Case{"InsideText", "SOEmitChar", 2,
                  head + "SOOpenTextCell 0x0 0x0 0x0\n" + Chars("he") + ffff + ffff + ffff +
                      CellEnd()},
             Case{"InsideValue", "SOSetValueFormat", 2, head + Text("hello") + ValueBytes(allFF)},
             Case{"InsideFormula", "SOSetValueFormat", 3,
                  head + Text("hello") + Value(2) + Skip(1) + ValueBytes(allFF, 3)},
             Case{"AtTheNextCellsRow", "SOEmitBreak 0x4", 4,
                  head + Text("hello") + Value(2) + Skip(1) + Value(3, 3)},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TraceWithReadsFailingAfter(body, c.line, c.n), c.expected + tail);
    }
}

}  // namespace
