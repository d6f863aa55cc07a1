// The host library's own logic: placing cells in the column store and
// iterating it, dates and times, character sets, the writers, and Convert's
// outputs. The golden runs check whole outputs; these pin what lies behind
// them, and the placements that no golden document has.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "builder.h"
#include "fixture.h"
#include "sdchost.h"
#include "store.h"
#include "writer.h"
#include "writers.h"

using namespace sdchost;

namespace {

Document WithFormats()
{
    Document d;
    d.dateBase = 2415019;  // the date base the filter sends
    auto E = [](uint32_t v) { return FormatItem{true, v}; };
    auto C = [](char c) { return FormatItem{false, static_cast<uint32_t>(c)}; };
    d.formats[1] = {E(0x123), C('/'), E(0x121), C('/'), E(0x128)};
    d.formats[2] = {E(0x129), C(':'), E(0x12B), C(':'), E(0x12D), C(' '), E(0x12F)};
    d.formats[3] = {E(0x123), C('/'), E(0x121), C('/'), E(0x128), C(' '), E(0x129), C(':'),
                    E(0x12B), C(':'), E(0x12D), C(' '), E(0x12F)};
    return d;
}

CellView Dated(uint32_t format, double value)
{
    CellView c;
    c.format = format;
    c.kind = static_cast<Kind>(format);
    c.number = value;
    return c;
}

struct DateCase {
    uint32_t format;
    double value;
    const char *display;
    const char *iso;
};

class Dates : public ::testing::TestWithParam<DateCase> {};

TEST_P(Dates, LaidOutAsTheFormatSaysAndInIso)
{
    Document doc = WithFormats();
    CellView c = Dated(GetParam().format, GetParam().value);
    EXPECT_EQ(Display(doc, c), GetParam().display);
    EXPECT_EQ(Iso(doc, c), GetParam().iso);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dates,
    ::testing::Values(DateCase{1, 0, "12/30/1899", "1899-12-30"},  // the date base itself
                      DateCase{1, 36526, "01/01/2000", "2000-01-01"},
                      DateCase{1, -1, "12/29/1899", "1899-12-29"},
                      DateCase{1, 60, "02/28/1900", "1900-02-28"},  // no 29 February 1900
                      DateCase{1, 36526.9, "01/01/2000", "2000-01-01"},  // the time is not shown
                      DateCase{2, 0, "12:00:00 AM", "00:00:00"},
                      DateCase{2, 0.5, "12:00:00 PM", "12:00:00"},
                      DateCase{2, 13.5 / 24, "01:30:00 PM", "13:30:00"},
                      DateCase{2, 0.999999999, "12:00:00 AM", "00:00:00"},  // rounds up to midnight
                      DateCase{3, 36526.999999999, "01/02/2000 12:00:00 AM", "2000-01-02T00:00:00"},
                      DateCase{3, -0.25, "12/29/1899 06:00:00 PM", "1899-12-29T18:00:00"},
                      DateCase{1, 1e300, "", ""},  // out of range
                      DateCase{1, std::numeric_limits<double>::quiet_NaN(), "", ""}));

TEST(Dates, WithoutFormatOrDateBaseNothingIsRendered)
{
    Document doc = WithFormats();
    doc.formats.erase(1);
    EXPECT_EQ(Display(doc, Dated(1, 36526)), "");
    EXPECT_EQ(Iso(doc, Dated(1, 36526)), "2000-01-01");  // ISO needs only the date base
    doc.dateBase.reset();
    EXPECT_EQ(Iso(doc, Dated(1, 36526)), "");
    DateTime t;
    EXPECT_FALSE(ToDateTime(doc, 1, &t));
}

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

TEST(Numbers, ShortestFormThatReadsBack)
{
    auto shortest = [](double v) {
        std::string s;
        AppendShortest(s, v);
        return s;
    };
    EXPECT_EQ(shortest(0.1), "0.1");
    EXPECT_EQ(shortest(195.6), "195.6");
    EXPECT_EQ(shortest(1e300), "1e+300");
    EXPECT_EQ(shortest(-0.0), "-0");
    EXPECT_EQ(shortest(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(shortest(0.1 + 0.2), "0.30000000000000004");
}

// The host's own shortest form (short decimals, and any number between 0.001
// and 2^32 in integer arithmetic) must give exactly std::to_chars's text.
TEST(Numbers, SameTextAsToCharsEverywhere)
{
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto check = [](double v) {
        char buffer[32];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        std::string s;
        AppendShortest(s, v);
        return s == std::string(buffer, r.ptr) ? std::string() : s + " for " + std::string(buffer, r.ptr);
    };
    std::string bad;
    for (int i = 0; i < 600000 && bad.empty(); i++) {
        const uint64_t r = next();
        double v;
        switch (i % 9) {
        case 0: v = static_cast<double>(r % 100000000); break;            // integers
        case 1: v = static_cast<double>(r % 100000000) / 100; break;      // cents
        case 2: v = static_cast<double>(r % 1000000) / 1000 - 500; break; // three decimals, signed
        case 3: v = static_cast<double>(r % 10000) * 1e5; break;          // trailing zeros
        case 4: std::memcpy(&v, &r, sizeof v); break;                     // any bits
        case 5: {  // any significand, 2^-10 to 2^32, either sign
            const uint64_t bits = (1013 + (r >> 58) % 43) << 52 | (next() & ((uint64_t{1} << 52) - 1));
            std::memcpy(&v, &bits, sizeof v);
            if ((r & 1) != 0) v = -v;
            break;
        }
        case 6: {  // next to a power of two, where the gap below is half as wide
            const uint64_t bits = (1013 + (r >> 58) % 43) << 52 | (r & 0xF);
            std::memcpy(&v, &bits, sizeof v);
            if ((r & 16) != 0) v = std::nextafter(v, 0.0);
            break;
        }
        case 7: v = static_cast<double>(r % 100000000000u) / std::pow(10.0, static_cast<double>(r >> 60)); break;
        default: v = static_cast<double>(r >> 11) / 9007199254740992.0 * 4294967296.0; break;
        }
        bad = check(v);
    }
    for (double v : {0.001, 0.0015, 1e9, 4294967295.0, 4294967296.0, 100000.0, 120000.0, 1e5 + 0.5,
                     0.1 + 0.2, -0.001, 999999999.999, 0.0009999, 0.1, 0.01, 0.09999999999999999,
                     0.0010000000000000002, 0.5, 0.25, 1.0, 2.0, 1024.0, 4294967295.5,
                     std::nextafter(4294967296.0, 0.0), std::nextafter(1.0, 0.0), 9.999999999999998,
                     99999.99999999999, 1e6, 1e7 + 0.1, 123456789.12345679, 0.30000000000000004})
        if (bad.empty()) bad = check(v);
    EXPECT_EQ(bad, "");
}

TEST(Charsets, Windows1252AndOthers)
{
    Charset cp;
    std::string error;
    ASSERT_TRUE(cp.Load("WINDOWS-1252", &error));
    EXPECT_EQ(cp.Decode("A\x80\xe9"), "A\xe2\x82\xac\xc3\xa9");
    EXPECT_EQ(cp.Decode("\x81"), "\xc2\x81");  // undefined in the set: kept
    std::string past;
    cp.Append(past, 0xFFFF);  // past the end of data
    EXPECT_EQ(past, "\xef\xbf\xbd");
    Charset latin;
    ASSERT_TRUE(latin.Load("ISO-8859-1", &error));
    EXPECT_EQ(latin.Decode("\x80"), "\xc2\x80");
    EXPECT_FALSE(CheckEncoding("NO-SUCH-SET", &error));
    EXPECT_FALSE(CheckEncoding("UTF-16", &error));
}

TEST(Json, StringsAreAlwaysValidUtf8)
{
    auto json = [](const std::string &s) {
        std::string out;
        AppendJsonString(out, s);
        return out;
    };
    EXPECT_EQ(json("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(json("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
    EXPECT_EQ(json("caf\xe9"), "\"caf\xef\xbf\xbd\"");              // Latin-1, not UTF-8
    EXPECT_EQ(json("\xc0\xaf"), "\"\xef\xbf\xbd\xef\xbf\xbd\"");    // overlong
    EXPECT_EQ(json("\xed\xa0\x80"), "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");  // a surrogate
    EXPECT_EQ(json("\xe2\x82"), "\"\xef\xbf\xbd\xef\xbf\xbd\"");    // cut short at the end
    EXPECT_EQ(json("\xf4\x90\x80\x80"), "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
}

// ---- placement ----------------------------------------------------------------

// Keeps the sheets (keepSheets) and counts the handler's calls.
struct Counting : SheetHandler {
    int heads = 0, sheets = 0;
    bool Head(const Document &, std::string *) override { return ++heads, true; }
    bool SheetDone(const Document &, const Sheet &, std::string *) override
    {
        return ++sheets, true;
    }
};

class Placement : public ::testing::Test {
protected:
    Placement() { EXPECT_TRUE(charset.Load("WINDOWS-1252", &error)); }

    void Sheet(uint32_t rows, uint32_t columns = 1)
    {
        b.SetSectionKind(1, 0, 0);
        b.NameSection("S");
        for (uint32_t c = 0; c < columns; c++) b.DefineColumn(nullptr, 0, 0, nullptr);
        SheetGeometry g{12, rows, 1};
        b.SetSheetGeometry(&g);
    }
    void Value(double v, uint32_t format = 0)
    {
        uint8_t bytes[8];
        std::memcpy(bytes, &v, 8);
        b.SetValueFormat(format == 0 ? 0 : 2, 0, format);
        b.EmitValue(4, 0, bytes);
        b.EmitSpecial(SO_SPECIAL_END_OF_CELL);
        b.EmitBreak(SO_BREAK_CELL, 0);
    }
    void Text(const char *t)
    {
        b.OpenTextCell(0, 0, 0);
        for (const char *c = t; *c; c++) b.EmitChar(static_cast<uint8_t>(*c));
        b.EmitSpecial(SO_SPECIAL_END_OF_CELL);
        b.EmitBreak(SO_BREAK_CELL, 0);
    }
    void Skip(int32_t n) { b.SkipCells(n, 0, 0, 0); }
    void End()
    {
        b.EmitBreak(SO_BREAK_SECTION, 0);
        ASSERT_TRUE(b.Finish(&error));
    }
    // "row,column=value" of every cell, in row order and in column order.
    static std::string ByRow(const sdchost::Sheet &s)
    {
        std::string out;
        s.ForEachByRow([&](const CellView &c) { return Put(out, c); });
        return out;
    }
    static std::string ByColumn(const sdchost::Sheet &s)
    {
        std::string out;
        s.ForEachByColumn([&](const CellView &c) { return Put(out, c); });
        return out;
    }
    static bool Put(std::string &out, const CellView &c)
    {
        out += (out.empty() ? "" : " ") + std::to_string(c.row) + "," + std::to_string(c.column) + "=";
        if (c.kind == Kind::Text)
            out.append(c.text);
        else
            AppendShortest(out, c.number);
        return true;
    }

    Charset charset;
    std::string error;
    Document doc;
    Counting counting;
    Builder b{doc, charset, &counting, true};
};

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
    EXPECT_EQ(s.store->cells.capacity() * sizeof(Entry), uint64_t{rows} * columns * 12);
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
    ASSERT_TRUE(b.Finish(&error));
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
        Builder builder(d, charset, nullptr, false);
        builder.SetSectionKind(1, 0, 0);
        builder.NameSection("S");
        if (c.revision) {
            uint32_t word = 0x30;
            builder.OpenTagged(SO_TAG_PROPERTY, 0x30, &word);
            builder.EmitChar('7');
            builder.CloseTagged(SO_TAG_PROPERTY, 0xFFFFFFFF);
        }
        SheetGeometry g{12, 4, 1};
        builder.SetSheetGeometry(&g);
        for (double v : {1.0, 2.0}) {
            uint8_t bytes[8];
            std::memcpy(bytes, &v, 8);
            builder.EmitValue(4, 0, bytes);
            builder.EmitBreak(SO_BREAK_CELL, 0);
        }
        builder.EntryPoint("VwStreamSection", 0);
        if (c.sectionBreak) builder.EmitBreak(SO_BREAK_SECTION, 0);
        builder.EmitBreak(SO_BREAK_DOCUMENT, 0);
        EXPECT_FALSE(builder.Damaged());
        builder.EntryPoint(c.entry, 12);
        ASSERT_TRUE(builder.Finish(&error));
        EXPECT_TRUE(builder.Damaged()) << c.note;
        EXPECT_FALSE(builder.SectionFailed()) << c.note;
        EXPECT_EQ(builder.DamageNote(), c.note);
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
    Builder b(doc, charset, &refuse, false);
    for (int i = 0; i < 3; i++) {
        b.SetSectionKind(1, 0, 0);
        b.EmitBreak(SO_BREAK_SECTION, 0);
    }
    EXPECT_FALSE(b.Finish(&error));
    EXPECT_EQ(error, "full");
    EXPECT_TRUE(doc.sheets.empty());
    EXPECT_EQ(doc.sheetCount, 2u);  // nothing after the handler refused
}

// ---- writers ----------------------------------------------------------------

// A sink over memory streams: every sheet's output in sheets, by name.
class MemorySink : public Sink {
public:
    ~MemorySink() override { Close(); }
    std::FILE *Stream(std::string *) override { return Open("document"); }
    bool Path(std::string *, std::string *error) override
    {
        *error = "no files here";
        return false;
    }
    std::FILE *OpenSheet(const std::string &name, std::string *) override { return Open(name); }
    bool CloseSheet(std::string *) override { return Close(), true; }
    std::vector<std::pair<std::string, std::string>> outputs;

private:
    std::FILE *Open(const std::string &name)
    {
        if (stream_ != nullptr) return stream_;
        name_ = name;
        stream_ = open_memstream(&data_, &size_);
        return stream_;
    }
    void Close()
    {
        if (stream_ == nullptr) return;
        std::fclose(stream_);
        outputs.emplace_back(name_, std::string(data_, size_));
        std::free(data_);
        stream_ = nullptr;
    }
    std::FILE *stream_ = nullptr;
    char *data_ = nullptr;
    size_t size_ = 0;
    std::string name_;
};

class Writers : public Placement {
protected:
    // The first sheet's CSV and JSON on one, four and twelve threads: the CSV
    // that of Sheet::ForEachByRow with the fields joined plainly, the JSON the
    // same whatever the threads.
    void ExpectRangesGiveTheRowWalk(uint32_t rows, uint32_t columns)
    {
        const sdchost::Sheet &sheet = doc.sheets[0];
        ASSERT_GT(sheet.CellCount(), 250000u);
        // The reference: every row from Sheet::ForEachByRow, fields joined plainly.
        std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(columns));
        sheet.ForEachByRow([&](const CellView &c) {
            std::string &f = grid[c.row][c.column];
            if (c.kind == Kind::Text) {
                std::string t(c.text);
                f = t.find_first_of(",\"") == std::string::npos ? t : "";
                if (f.empty()) {
                    f = "\"";
                    for (char ch : t) f += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                    f += "\"";
                }
            } else if (c.kind == Kind::Number) {
                f.clear();
                AppendShortest(f, c.number);
            } else {
                f = Display(doc, c);
            }
            return true;
        });
        std::string want;
        for (const auto &row : grid) {
            for (uint32_t c = 0; c < columns; c++) want += (c ? "," : "") + row[c];
            want += "\r\n";
        }
        std::vector<std::string> json;
        for (int threads : {1, 4, 12}) {
            setenv("SDCHOST_THREADS", std::to_string(threads).c_str(), 1);
            EXPECT_EQ(Csv(WriterOptions()), want) << threads << " threads";
            MemorySink sink;
            auto w = MakeJsonWriter(WriterOptions(), sink);
            EXPECT_TRUE(w->Head(doc, &error));
            EXPECT_TRUE(w->SheetDone(doc, sheet, &error));
            EXPECT_TRUE(w->End(doc, Result(), &error));
            sink.CloseSheet(&error);
            ASSERT_EQ(sink.outputs.size(), 1u);
            json.push_back(sink.outputs[0].second);
        }
        unsetenv("SDCHOST_THREADS");
        EXPECT_EQ(json[0], json[1]);
        EXPECT_EQ(json[0], json[2]);
        EXPECT_EQ(std::count(json[0].begin(), json[0].end(), '\n'),
                  static_cast<std::ptrdiff_t>(sheet.CellCount() + 10));  // a line per cell, 10 around
        EXPECT_NE(json[0].find("\"cells\": [\n      {\"row\": 0, \"column\": "), std::string::npos)
            << "the first cell has a comma before it";
    }

    // The document's CSV with the options.
    std::string Csv(const WriterOptions &o)
    {
        MemorySink sink;
        auto w = MakeCsvWriter(o, sink);
        for (const sdchost::Sheet &s : doc.sheets) EXPECT_TRUE(w->SheetDone(doc, s, &error));
        EXPECT_EQ(sink.outputs.size(), doc.sheets.size());
        return sink.outputs.empty() ? "" : sink.outputs[0].second;
    }
};

TEST_F(Writers, CsvDialectsAndDates)
{
    doc = WithFormats();
    Sheet(3, 3);
    Text("a,b");
    Text("q\"t");
    Skip(1);
    Value(36526.5, 1);
    Value(0.75, 2);
    Value(36526.25, 3);
    Value(1.5);
    End();
    WriterOptions o;
    EXPECT_EQ(Csv(o), "\"a,b\",01/01/2000,1.5\r\n\"q\"\"t\",06:00:00 PM,\r\n,01/01/2000 06:00:00 AM,\r\n");
    o.dates = WriterOptions::Dates::Iso;
    o.delimiter = ';';
    o.lf = true;
    EXPECT_EQ(Csv(o), "a,b;2000-01-01;1.5\n\"q\"\"t\";18:00:00;\n;2000-01-01T06:00:00;\n");
    o.delimiter = '\t';
    EXPECT_EQ(Csv(o), "a,b\t2000-01-01\t1.5\n\"q\"\"t\"\t18:00:00\t\n\t2000-01-01T06:00:00\t\n");
}

// A large sheet is formatted in ranges of rows on several threads: the text
// must be the one a plain walk in row order gives, whatever the thread count.
// The shapes: columns with empty positions and a late cell (a range's start
// found by search), and columns without gaps of differing extents, some
// beginning below the first row or ending above the last (found by one look,
// or past a column's end).
TEST_F(Writers, RangesOnSeveralThreadsGiveTheSameText)
{
    const uint32_t rows = 3000, columns = 120;
    for (const char *shape : {"gaps and a late cell", "columns without gaps"}) {
        SCOPED_TRACE(shape);
        doc = WithFormats();
        Sheet(rows, columns);
        if (shape[0] == 'g') {
            for (uint32_t c = 0; c < columns; c++) {
                for (uint32_t r = 0; r < rows; r++) {
                    const uint32_t pick = (r * 7 + c * 13) % 11;
                    if (pick == 0) {
                        Skip(1);  // an empty position
                    } else if (pick == 1) {
                        Text(r % 2 ? "a, \"quoted\" text" : "caf\xe9");
                    } else if (pick == 2) {
                        Value(36526.25 + r, 1 + r % 3);
                    } else {
                        Value(r * 0.37 - c);
                    }
                }
            }
            Skip(-static_cast<int32_t>(rows * columns - 5));
            Value(42);  // at row 5 of the first column, which pick 0 left empty: a late cell
        } else {
            for (uint32_t c = 0; c < columns; c++) {
                const uint32_t first = c % 3 == 1 ? 700 + c : 0;     // begins further down
                const uint32_t last = c % 4 == 2 ? 1900 - c : rows;  // ends before the last row
                Skip(static_cast<int32_t>(first));
                for (uint32_t r = first; r < last; r++) Value(r + c / 8.0);
                Skip(static_cast<int32_t>(rows - last));
            }
        }
        End();
        ExpectRangesGiveTheRowWalk(rows, columns);
    }
}


TEST(FileNames, SafeForAnyFolder)
{
    sdchost::Sheet s;
    s.index = 2;
    auto name = [&](const char *raw) {
        s.name = raw;
        return SheetFileName(s, ".csv");
    };
    EXPECT_EQ(name("Sheet1"), "2-Sheet1.csv");
    EXPECT_EQ(name("../../etc/passwd"), "2-____etc_passwd.csv");
    EXPECT_EQ(name("a\\b:c\x01"), "2-a_b_c_.csv");
    EXPECT_EQ(name(".hidden"), "2-_hidden.csv");
    EXPECT_EQ(name(""), "2-sheet.csv");
    EXPECT_EQ(name("caf\xc3\xa9"), "2-caf\xc3\xa9.csv");
    EXPECT_LE(name(std::string(300, 'x').c_str()).size(), 110u);
}

TEST(FileNames, SheetChoiceByNumberOrName)
{
    sdchost::Sheet s;
    s.index = 2;
    s.name = "12";
    EXPECT_TRUE(SheetMatches("2", s));
    EXPECT_FALSE(SheetMatches("12", s));  // a number counts sheets
    EXPECT_FALSE(SheetMatches("", s));    // the first sheet
    s.name = "Notes";
    EXPECT_TRUE(SheetMatches("Notes", s));
    EXPECT_FALSE(SheetMatches("notes", s));
}

// ---- reading and converting real documents ----------------------------------------

std::string Golden(const char *name) { return std::string(SDC_GOLDEN_DIR "/") + name; }

class Documents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(filter.Load(&error)) << error; }
    sdchost::Filter filter;
    std::string error;
};

TEST_F(Documents, KeptSheetsHoldTheWholeDocument)
{
    Options o;
    o.keepSheets = true;
    Document doc;
    Result r = Read(filter, Golden("demo.sdc"), o, doc, nullptr);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(doc.sheets.size(), 2u);
    EXPECT_EQ(doc.sheets[0].name, "Sales 2023");
    EXPECT_EQ(doc.sheets[0].CellCount(), 16u);
    EXPECT_EQ(doc.sheets[0].replaced, 0u);
    // The two-paragraph note is one cell in North's row; South's note is empty.
    std::map<std::pair<uint32_t, uint32_t>, std::string> notes;
    doc.sheets[0].ForEachByColumn([&](const sdchost::CellView &c) {
        if (c.column == 3) notes[{c.row, c.column}] = std::string(c.text);
        return true;
    });
    EXPECT_EQ(notes, (std::map<std::pair<uint32_t, uint32_t>, std::string>{
                         {{0, 3}, "Note"}, {{1, 3}, "called \"twice\"\nsecond line"}}));
    EXPECT_EQ(doc.sheets[1].name, "Notes");
    ASSERT_NE(doc.Property(0x06), nullptr);
    EXPECT_EQ(*doc.Property(0x06), "Quarterly sales");
    ASSERT_EQ(doc.versions.size(), 1u);
}

struct StatusCase {
    const char *file;
    Status status;
    const char *word;
};

class Statuses : public Documents, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, OneTypedOutcome)
{
    Document doc;
    Result r = Read(filter, Golden(GetParam().file), Options(), doc, nullptr);
    EXPECT_EQ(r.status, GetParam().status) << r.message;
    EXPECT_STREQ(StatusWord(r.status), GetParam().word);
    EXPECT_EQ(r.message.find(GetParam().file), std::string::npos) << "the caller names the file";
}

std::string CaseName(const ::testing::TestParamInfo<StatusCase> &info)
{
    std::string name = info.param.file;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Golden, Statuses,
    ::testing::Values(StatusCase{"demo.sdc", Status::Ok, "ok"},
                      StatusCase{"no-such.sdc", Status::Unreadable, "unreadable"},
                      StatusCase{"not-compound.sdc", Status::NotCompound, "not-sdc"},
                      StatusCase{"no-info.sdc", Status::NotCalc, "not-sdc"},
                      StatusCase{"no-data.sdc", Status::NoData, "no-data"},
                      StatusCase{"protected.sdc", Status::Protected, "password"}),
    CaseName);

TEST_F(Documents, AFailedConversionLeavesNoFileAndNoFolder)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const WriterInfo &json = *FindWriter("json");
    const WriterInfo &csv = *FindWriter("csv");
    ConvertInfo info;
    Result r = Convert(filter, Golden("protected.sdc"), Options(), json, WriterOptions(),
                       root + "/a/b/protected.json", &info);
    EXPECT_EQ(r.status, Status::Protected);
    r = Convert(filter, Golden("no-data.sdc"), Options(), csv, WriterOptions(), root + "/c", &info);
    EXPECT_EQ(r.status, Status::NoData);
    WriterOptions nine;
    nine.sheet = "9";
    r = Convert(filter, Golden("demo.sdc"), Options(), csv, nine, root + "/d", &info);
    EXPECT_EQ(r.status, Status::NoSheet);
    struct stat st;
    EXPECT_NE(stat((root + "/a").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/c").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/d").c_str(), &st), 0);

    r = Convert(filter, Golden("sheets.sdc"), Options(), csv, WriterOptions(), root + "/e", &info);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(info.outputs.size(), 3u);
    EXPECT_EQ(info.sheets, 3u);
    for (const std::string &f : info.outputs) EXPECT_EQ(stat(f.c_str(), &st), 0) << f;
    std::string cleanup = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

TEST(Options, BufferIsProcessWide)
{
    SetBufferKb(8);
    EXPECT_EQ(BufferKb(), std::optional<uint32_t>(8));
    SetBufferKb(std::nullopt);
    EXPECT_EQ(BufferKb(), std::nullopt);
}

TEST(Table, EveryFormatOnce)
{
    for (const char *name : {"csv", "json", "trace", "info"}) {
        const WriterInfo *w = FindWriter(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->make == nullptr, w->trace) << name;
    }
    EXPECT_EQ(FindWriter("xml"), nullptr);
    EXPECT_NE(std::string(Version()).find('.'), std::string::npos);
}

}  // namespace

// ---- bounds ---------------------------------------------------------------

namespace {

// A document in folder form (its sub-streams as files) of `sheets` sheets,
// each with a cell at A1 and at (65534, 255): a few KB that ask for a full
// grid each.
std::string WriteCornerDocument(const std::string &folder, int sheets)
{
    sdckit::BodyWriter b;
    b.BeginDocument();
    for (int s = 0; s < sheets; s++) {
        b.BeginSheet().BeginColumns();
        b.Column(0).ValueCell(0, 1).EndColumn();
        b.Column(255).ValueCell(65534, 2).EndColumn();
        b.EndColumns().Options("S" + std::to_string(s));
    }
    sdckit::Document d;
    d.body = b.Finish();
    EXPECT_EQ(mkdir(folder.c_str(), 0777), 0);
    for (const auto &[name, bytes] : d.Build()) {
        std::FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) continue;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return folder;
}

struct CapacityAtSheetEnd : SheetHandler {
    size_t cells = 0, capacity = 0;
    bool SheetDone(const Document &, const sdchost::Sheet &s, std::string *) override
    {
        cells = s.store->cells.size();
        capacity = s.store->cells.capacity();
        return true;
    }
};

}  // namespace

// A document that declares a full sheet but holds two cells reserves room for
// the cells it holds, not 65,536 x 256 positions (200 MB).
TEST_F(Documents, RoomForCellsComesFromTheCellsPresent)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string doc = WriteCornerDocument(std::string(base) + "/corner.d", 1);
    Document d;
    CapacityAtSheetEnd seen;
    Result r = Read(filter, doc, Options(), d, &seen);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(seen.cells, 2u);
    EXPECT_LE(seen.capacity, 4096u);
    EXPECT_EQ(std::system(("rm -rf '" + std::string(base) + "'").c_str()), 0);
}

// Output past --max-output: Status::TooLarge, nothing kept; the same document
// under a larger bound converts. CSV of each corner sheet is some 16.8 MB.
TEST_F(Documents, OutputPastItsBoundIsTooLargeAndLeavesNothing)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const std::string doc = WriteCornerDocument(root + "/corner.d", 3);
    const WriterInfo &csv = *FindWriter("csv");
    WriterOptions bounded;
    bounded.maxOutputMb = 20;
    ConvertInfo info;
    Result r = Convert(filter, doc, Options(), csv, bounded, root + "/out", &info);
    EXPECT_EQ(r.status, Status::TooLarge) << r.message;
    EXPECT_EQ(StatusWord(r.status), std::string("too-large"));
    EXPECT_EQ(ExitStatus(r.status), 13);
    struct stat st;
    EXPECT_NE(stat((root + "/out").c_str(), &st), 0) << "a folder is left";
    bounded.maxOutputMb = 60;
    r = Convert(filter, doc, Options(), csv, bounded, root + "/out", &info);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(info.outputs.size(), 3u);
    if (!getenv("KEEP")) {
        EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    }
}

// A CSV conversion into a folder that fails on a later sheet (a folder holds
// its file's name) leaves the earlier sheets' files of an earlier run as
// they were.
TEST_F(Documents, AFailedCommitLeavesEarlierFilesAsTheyWere)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const WriterInfo &csv = *FindWriter("csv");
    ConvertInfo info;
    ASSERT_EQ(mkdir((root + "/out").c_str(), 0777), 0);
    {
        std::FILE *f = std::fopen((root + "/out/1-Sales 2023.csv").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier", f);
        std::fclose(f);
    }
    ASSERT_EQ(mkdir((root + "/out/2-Notes.csv").c_str(), 0777), 0);
    Result r = Convert(filter, Golden("demo.sdc"), Options(), csv, WriterOptions(), root + "/out", &info);
    EXPECT_EQ(r.status, Status::WriteFailed);
    std::FILE *f = std::fopen((root + "/out/1-Sales 2023.csv").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[16] = {0};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "earlier");
    EXPECT_EQ(std::system(("ls -A '" + root + "/out' | grep -q sdcdump").c_str()) != 0, true)
        << "a temporary is left";
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

// Under an address-space limit a conversion ends as Status::Memory (or
// succeeds), never by terminate: a document that declares a full sheet but
// holds two cells, and one with enough cells that its rows are formatted on
// worker threads (whose creation, or whose allocations, fail first). Each
// run is a child process under its own limit; the sanitizers reserve more
// address space than any limit allows, so their builds skip this.
TEST_F(Documents, UnderAMemoryLimitTheOutcomeIsMemoryNeverACrash)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve terabytes of address space";
#else
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const std::string corner = WriteCornerDocument(root + "/corner.d", 2);
    sdckit::BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    for (int c = 0; c < 40; c++) {
        b.Column(static_cast<uint8_t>(c));
        for (int r = 0; r < 10000; r++) b.ValueCell(static_cast<uint16_t>(r), r * 0.5 + c);
        b.EndColumn();
    }
    b.EndColumns().Options("Many");
    sdckit::Document d;
    d.body = b.Finish();
    const std::string many = root + "/many.d";
    ASSERT_EQ(mkdir(many.c_str(), 0777), 0);
    for (const auto &[name, bytes] : d.Build()) {
        std::FILE *f = std::fopen((many + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    ASSERT_GT(pages, 0);
    const uint64_t now = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
    int memory = 0, ok = 0;
    for (const std::string &doc : {corner, many}) {
        for (const char *format : {"csv", "xlsx", "json"}) {
            for (uint64_t extraMb : {4, 16, 48, 96, 160, 320}) {
                pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    struct rlimit rl;
                    rl.rlim_cur = rl.rlim_max = rlim_t(now + (extraMb << 20));
                    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(100);
                    std::string out = root + "/out-" + std::to_string(getpid());
                    Result r = Convert(filter, doc, Options(), *FindWriter(format), WriterOptions(),
                                       std::string(format) == "csv" ? out : out + ".x", nullptr);
                    if (!r.ok() && r.status != Status::Memory) std::fprintf(stderr, "%s\n", r.message.c_str());
                    _exit(r.ok() ? 0 : r.status == Status::Memory ? 12 : 50 + int(r.status));
                }
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                ASSERT_TRUE(WIFEXITED(status))
                    << doc << " " << format << " at +" << extraMb << " MB: signal " << WTERMSIG(status);
                const int code = WEXITSTATUS(status);
                EXPECT_TRUE(code == 0 || code == 12)
                    << doc << " " << format << " at +" << extraMb << " MB: exit " << code;
                (code == 0 ? ok : memory)++;
            }
        }
    }
    EXPECT_GT(ok, 0);  // the limits reach from too little to enough
    EXPECT_GT(memory, 0);
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
#endif
}

// A conversion stopped by SIGTERM or SIGINT part-way leaves no temporary and
// no folder it made (the handler sdcdump installs for single-file runs).
TEST_F(Documents, ASignalPartWayLeavesNothingBehind)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const std::string doc = WriteCornerDocument(root + "/corner.d", 60);  // about 1 GB of CSV
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string out = root + "/out/sub";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RemoveTemporariesOnSignal();
            WriterOptions unbounded;
            unbounded.maxOutputMb = 0;
            Convert(filter, doc, Options(), *FindWriter("csv"), unbounded, out, nullptr);
            _exit(0);
        }
        // Until the first sheet's file is being written (bounded: 30 s).
        bool writing = false;
        for (int i = 0; i < 3000 && !writing; i++) {
            usleep(10000);
            writing = std::system(("ls -A '" + out + "' 2>/dev/null | grep -q sdcdump-").c_str()) == 0;
        }
        EXPECT_TRUE(writing);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        struct stat st;
        EXPECT_NE(stat((root + "/out").c_str(), &st), 0) << "signal " << sig << ": something is left";
        EXPECT_EQ(std::system(("rm -rf '" + root + "/out'").c_str()), 0);
    }
    // SIGKILL leaves a temporary; the next conversion to the same output
    // removes it.
    ASSERT_EQ(mkdir((root + "/next").c_str(), 0777), 0);
    const std::string left = root + "/next/.sdcdump-demo.json-Ab12Cd";
    std::FILE *f = std::fopen(left.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    Result r = Convert(filter, Golden("demo.sdc"), Options(), *FindWriter("json"), WriterOptions(),
                       root + "/next/demo.json", nullptr);
    EXPECT_TRUE(r.ok()) << r.message;
    struct stat st;
    EXPECT_NE(stat(left.c_str(), &st), 0) << "the leftover is still there";
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}
