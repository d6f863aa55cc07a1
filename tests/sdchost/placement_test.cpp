// Placing cells in the column store and iterating it, the pages of its cell
// arrays faulted in ahead, and sheets released unless kept. The golden runs
// check whole outputs; these pin the placements that no golden document has.
#include "host_test.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace sdchost_test;

namespace {

// The pages of a large cell array are faulted in ahead of its filling, by
// whole pages, whatever the array's start: a start within a page once made the
// system refuse every step after the first few MB, and the reader faulted the
// rest itself.
TEST(Prefault, FaultsInTheWholeArrayFromAnyStart)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = 48u << 20;
    void *mapped = mmap(nullptr, bytes + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char *block = static_cast<char *>(mapped);
    if (madvise(block, page, MADV_POPULATE_WRITE) != 0) {
        munmap(mapped, bytes + 2 * page);
        GTEST_SKIP() << "the system cannot fault pages in on request";
    }
    const char *base = block + page + 12;  // an array that does not begin on a page
    sdchost::Prefault prefault;
    prefault.Start(base, bytes);
    prefault.Progress(base, bytes);  // filled to the end: every page is wanted
    // The whole pages of the array, counted until all are in or 20 s pass.
    char *first = block + 2 * page;
    const size_t pages = (bytes - page) / page;
    std::vector<unsigned char> in(pages);
    size_t resident = 0;
    for (int wait = 0; wait < 2000 && resident < pages; wait++) {
        ASSERT_EQ(mincore(first, pages * page, in.data()), 0);
        resident = static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
        if (resident < pages) usleep(10000);
    }
    prefault.Stop();
    EXPECT_EQ(resident, pages);
    munmap(mapped, bytes + 2 * page);
}

TEST_F(Placement, SkipsWrapIntoTheNextColumnReplacementsAndDropsAreCounted)
{
    Sheet(3);
    Value(1);   // A1
    Skip(2);
    Value(2);   // B1: the position wraps into the next column
    Skip(-1);
    Value(3);   // B1 again: replaces 2
    Skip(-10);
    Value(4);   // before the sheet: dropped
    Skip(3 * 70000);
    Value(5);   // beyond column 65,535: dropped
    End();
    ASSERT_EQ(doc.sheets.size(), 1u);
    const sdchost::Sheet &s = doc.sheets[0];
    EXPECT_EQ(ByRow(s), "0,0=1 0,1=3");
    EXPECT_EQ(s.replaced, 1u);
    EXPECT_EQ(s.dropped, 2u);
    EXPECT_EQ(s.usedRows, 1u);
    EXPECT_EQ(s.usedColumns, 2u);
    EXPECT_EQ(counting.heads, 1);
    EXPECT_EQ(counting.sheets, 1);
}

TEST_F(Placement, NegativeSkipToNewPositionsMergesIntoBothOrders)
{
    Sheet(4, 3);
    Skip(4);
    Value(10);   // 0,1
    Value(11);   // 1,1
    Skip(5);
    Value(20);   // 3,2 (position 11)
    Skip(-12);
    Value(1);    // 0,0: behind everything, a new position
    Skip(1);
    Value(2);    // 2,0
    Skip(-1);
    Value(3);    // 2,0 again: replaces the late cell
    Skip(3);
    Value(12);   // 2,1 (position 6): between placed cells of column 1
    Text("late text");  // 3,1
    End();
    const sdchost::Sheet &s = doc.sheets[0];
    EXPECT_EQ(ByColumn(s), "0,0=1 2,0=3 0,1=10 1,1=11 2,1=12 3,1=late text 3,2=20");
    EXPECT_EQ(ByRow(s), "0,0=1 0,1=10 1,1=11 2,0=3 2,1=12 3,1=late text 3,2=20");
    EXPECT_EQ(s.replaced, 1u);
    EXPECT_EQ(s.CellCount(), 7u);
    EXPECT_EQ(s.usedRows, 4u);
    EXPECT_EQ(s.usedColumns, 3u);
}

TEST_F(Placement, ReplacedTextKeepsTheLaterText)
{
    Sheet(2);
    Text("first");
    Value(5);
    Skip(-2);
    Text("second");  // replaces "first" at 0,0
    Skip(-1);
    Value(6);        // replaces "second" with a number
    Skip(-1);
    Text("third");
    End();
    EXPECT_EQ(ByRow(doc.sheets[0]), "0,0=third 1,0=5");
    EXPECT_EQ(doc.sheets[0].replaced, 3u);
}

TEST_F(Placement, SheetsOfOneCell)
{
    Sheet(1);
    Value(7);
    End();
    Sheet(32000, 256);
    Skip(32000 * 255 + 31999);  // the last position of the largest sheet
    Text("corner");
    End();
    Sheet(0);  // no row count: one row
    Skip(5);
    Value(8);
    End();
    ASSERT_EQ(doc.sheets.size(), 3u);
    EXPECT_EQ(ByRow(doc.sheets[0]), "0,0=7");
    EXPECT_EQ(ByRow(doc.sheets[1]), "31999,255=corner");
    EXPECT_EQ(doc.sheets[1].usedRows, 32000u);
    EXPECT_EQ(doc.sheets[1].usedColumns, 256u);
    EXPECT_EQ(ByRow(doc.sheets[2]), "0,5=8");
    EXPECT_EQ(doc.sheetCount, 3u);
    EXPECT_EQ(doc.cellCount, 3u);
}

TEST_F(Placement, FullSheetOf32000RowsBy256ColumnsIteratesInBothOrders)
{
    const uint32_t rows = 32000, columns = 256;
    Sheet(rows, columns);
    for (uint32_t c = 0; c < columns; c++)
        for (uint32_t r = 0; r < rows; r++) Value(double(c) * rows + r);
    End();
    const sdchost::Sheet &s = doc.sheets[0];
    ASSERT_EQ(s.CellCount(), uint64_t{rows} * columns);
    // The kept store holds no memory beyond its cells: a large array keeps
    // its place (a copy to the exact size would hold both arrays at once)
    // and gives back the pages of the room behind its last cell, the ones
    // faulted in ahead of the filling too.
    const auto &cells = s.store->cells;
    EXPECT_LE(cells.capacity(), cells.size() + cells.size() / 8);
    {
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(cells.data() + cells.size()) + page - 1) / page * page;
        const uintptr_t to = reinterpret_cast<uintptr_t>(cells.data() + cells.capacity()) / page * page;
        if (to > from) {
            std::vector<unsigned char> in((to - from) / page);
            ASSERT_EQ(mincore(reinterpret_cast<void *>(from), to - from, in.data()), 0);
            EXPECT_EQ(std::count_if(in.begin(), in.end(), [](unsigned char bits) { return (bits & 1) != 0; }), 0)
                << "pages of the room behind the cells still held";
        }
    }
    uint64_t n = 0;
    bool ordered = true;
    s.ForEachByRow([&](const CellView &c) {
        ordered = ordered && c.row == n / columns && c.column == n % columns &&
                  c.number == double(c.column) * rows + c.row;
        n++;
        return ordered;
    });
    EXPECT_TRUE(ordered) << "at cell " << n;
    EXPECT_EQ(n, uint64_t{rows} * columns);
    n = 0;
    s.ForEachByColumn([&](const CellView &c) {
        ordered = ordered && c.number == double(n++);
        return ordered;
    });
    EXPECT_TRUE(ordered);
}

TEST_F(Placement, SparseSheetIteratesInRowOrder)
{
    Sheet(65535, 200);
    for (uint32_t c = 0; c < 200; c++) {  // one cell per column, rows descending
        Skip(static_cast<int32_t>(65534 - c));
        Value(c);
        Skip(static_cast<int32_t>(c));
    }
    End();
    int64_t last = -1;
    uint32_t count = 0;
    bool ordered = true;
    doc.sheets[0].ForEachByRow([&](const CellView &c) {
        ordered = ordered && c.row > last && c.row == 65534 - c.column;
        last = c.row;
        count++;
        return true;
    });
    EXPECT_TRUE(ordered);
    EXPECT_EQ(count, 200u);
}

TEST_F(Placement, TextsCollectBreaksAndTabsAndAnEmptyTextTakesNoPosition)
{
    Sheet(4);
    b.EmitSpecial(SO_SPECIAL_END_OF_CELL);  // an empty text: the closing pair alone
    b.EmitBreak(SO_BREAK_CELL, 0);
    b.OpenTextCell(0, 0, 0);
    for (char c : std::string("a,b\xe9")) b.EmitChar(static_cast<uint8_t>(c));
    b.EmitBreak(SO_BREAK_LINE, 0);
    b.EmitSpecial(SO_SPECIAL_TAB);
    b.EmitChar('"');
    b.EmitSpecial(SO_SPECIAL_END_OF_CELL);
    b.EmitBreak(SO_BREAK_CELL, 0);
    End();
    EXPECT_EQ(ByRow(doc.sheets[0]), "0,0=a,b\xc3\xa9\n\t\"");
}

TEST_F(Placement, VersionEntriesSplitByTheOrderOfTheirRuns)
{
    auto run = [&](uint32_t number, const char *text) {
        uint32_t word = number;
        b.OpenTagged(SO_TAG_PROPERTY, number, &word);
        for (const char *c = text; *c; c++) b.EmitChar(static_cast<uint8_t>(*c));
        b.CloseTagged(SO_TAG_PROPERTY, 0xFFFFFFFF);
    };
    run(0x39, "1");
    run(0x38, "01/02/03");
    run(0x1038, "2003-01-02T04:05:06");  // the exact date: the same entry
    run(0x3A, "only a comment");          // after a date: a new entry
    run(0x1038, "1999-01-02T00:00:00");  // after a comment: still that entry
    run(0x39, "3");
    run(0x77, "unknown");
    ASSERT_TRUE(builder.Finish(&error));
    ASSERT_EQ(doc.versions.size(), 3u);
    EXPECT_EQ(doc.versions[0].name, "1");
    EXPECT_EQ(doc.versions[0].date, "01/02/03");
    EXPECT_EQ(doc.versions[0].exact, "2003-01-02T04:05:06");
    EXPECT_EQ(doc.versions[1].comment, "only a comment");
    EXPECT_EQ(doc.versions[1].exact, "1999-01-02T00:00:00");
    EXPECT_EQ(doc.versions[2].name, "3");
    ASSERT_NE(doc.Property(0x77), nullptr);  // a number without a name is kept
    EXPECT_EQ(*doc.Property(0x77), "unknown");
    EXPECT_EQ(PropertyName(0x77), nullptr);
}

// The filter's 12 marks a damaged document (a section's other failures stay
// that); the note names where the reading ended: the sheet the end of the
// document cut, the sheet after which it came, or the document information
// that lacks its last property.
TEST_F(Placement, DamageIsTheFiltersTwelveAndTheNoteSaysWhereTheReadingEnded)
{
    struct Case {
        bool revision;       // the document information's last property came
        bool sectionBreak;   // the sheet ended with its section break
        const char *entry;   // the call that answered 12
        const char *note;
    };
    for (const Case &c : {Case{true, false, "VwStreamRead", "the reading ended in sheet 1 (S), after 2 cells"},
                          Case{true, true, "VwStreamSection", "the reading ended after sheet 1 (S) with 2 cells"},
                          Case{false, false, "VwStreamRead", "its document information ends early"}}) {
        Document d;
        Builder one(d, charset, nullptr, false);
        Calls calls(one);
        calls.SetSectionKind(1, 0, 0);
        calls.NameSection("S");
        if (c.revision) {
            uint32_t word = 0x30;
            calls.OpenTagged(SO_TAG_PROPERTY, 0x30, &word);
            calls.EmitChar('7');
            calls.CloseTagged(SO_TAG_PROPERTY, 0xFFFFFFFF);
        }
        SheetGeometry g{12, 4, 1};
        calls.SetSheetGeometry(&g);
        for (double v : {1.0, 2.0}) {
            uint8_t bytes[8];
            std::memcpy(bytes, &v, 8);
            calls.EmitValue(4, 0, bytes);
            calls.EmitBreak(SO_BREAK_CELL, 0);
        }
        EntryWatch watch;  // the driving loop's, over the entry points' results
        watch.Saw("VwStreamSection", 0);
        if (c.sectionBreak) calls.EmitBreak(SO_BREAK_SECTION, 0);
        calls.EmitBreak(SO_BREAK_DOCUMENT, 0);
        EXPECT_FALSE(watch.damaged);
        watch.Saw(c.entry, 12);
        ASSERT_TRUE(one.Finish(&error));
        EXPECT_TRUE(watch.damaged) << c.note;
        EXPECT_FALSE(watch.sectionFailed) << c.note;
        EXPECT_EQ(one.DamageNote(), c.note);
    }
    EntryWatch watch;
    watch.Saw("VwStreamSection", 9);
    watch.Saw("VwStreamSeek", 12);  // 12 only from the calls that end the document
    EXPECT_TRUE(watch.sectionFailed);
    EXPECT_FALSE(watch.damaged);
}

TEST(Streaming, SheetsAreReleasedUnlessKept)
{
    Charset charset;
    std::string error;
    ASSERT_TRUE(charset.Load("WINDOWS-1252", &error));
    struct Refuse : SheetHandler {
        bool SheetDone(const Document &, const sdchost::Sheet &s, std::string *why) override
        {
            *why = "full";
            return s.index < 2;
        }
    } refuse;
    Document doc;
    Builder builder(doc, charset, &refuse, false);
    Calls b(builder);
    for (int i = 0; i < 3; i++) {
        b.SetSectionKind(1, 0, 0);
        b.EmitBreak(SO_BREAK_SECTION, 0);
    }
    EXPECT_FALSE(builder.Finish(&error));
    EXPECT_EQ(error, "full");
    EXPECT_TRUE(doc.sheets.empty());
    EXPECT_EQ(doc.sheetCount, 2u);  // nothing after the handler refused
}

}  // namespace
