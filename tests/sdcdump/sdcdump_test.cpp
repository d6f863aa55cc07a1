// sdcdump's own logic: placing cells, dates and times, character sets, CSV.
// The golden runs check whole outputs; these pin the arithmetic behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "format.h"
#include "model.h"
#include "writers.h"

using namespace sdcdump;

namespace {

// Checks sdcdump's parts without the filter or a real document. Date tests pass a hand-made
// DocumentHead, holding a date base and a few small formats, to FormatDateTime and CellText.
// Placement tests play the filter's part: they call DocumentModel as a document would, sheet setup
// first, then cells, then Finish, and read the result from a Keep writer or from Head(). Text
// comes out as UTF-8 through a Charset, which has to be loaded first.
DocumentHead HeadWithFormats()
{
    DocumentHead h;
    h.haveDateBase = true;
    h.dateBase = 2415019;  // the date base the filter sends
    auto E = [](uint32_t v) { return FormatItem{true, v}; };
    auto C = [](char c) { return FormatItem{false, static_cast<uint32_t>(c)}; };
    h.formats[1] = {E(0x123), C('/'), E(0x121), C('/'), E(0x128)};
    h.formats[2] = {E(0x129), C(':'), E(0x12B), C(':'), E(0x12D), C(' '), E(0x12F)};
    h.formats[3] = {E(0x123), C('/'), E(0x121), C('/'), E(0x128), C(' '), E(0x129), C(':'),
                    E(0x12B), C(':'), E(0x12D), C(' '), E(0x12F)};
    h.formats[4] = {E(0x129), C(':'), E(0x12B)};  // a time without AM/PM: 24 hours
    return h;
}

struct DateCase {
    uint32_t format;
    double value;
    const char *text;
};

class Dates : public ::testing::TestWithParam<DateCase> {};

TEST_P(Dates, LaidOutAsTheFormatSays)
{
    DocumentHead head = HeadWithFormats();
    EXPECT_EQ(FormatDateTime(head, GetParam().format, GetParam().value), GetParam().text);
}

// The whole part counts days from the date base and the fraction is the time of day, so a negative
// value rounds down: -0.25 is day -1 plus 0.75, hence 12/29/1899 at 6 PM. Rounding to the second
// has to carry into the date: 36526.999999999 is under a millisecond short of midnight and shows
// the next day.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dates,
    ::testing::Values(DateCase{1, 0, "12/30/1899"},        // the date base itself
                      DateCase{1, 36526, "01/01/2000"},
                      DateCase{1, -1, "12/29/1899"},
                      DateCase{1, 60, "02/28/1900"},       // no 29 February 1900
                      DateCase{1, 36526.9, "01/01/2000"},  // the time is not shown
                      DateCase{2, 0, "12:00:00 AM"},
                      DateCase{2, 0.5, "12:00:00 PM"},
                      DateCase{2, 13.5 / 24, "01:30:00 PM"},
                      DateCase{2, 0.999999999, "12:00:00 AM"},  // rounds up to midnight
                      DateCase{3, 36526.999999999, "01/02/2000 12:00:00 AM"},
                      DateCase{3, -0.25, "12/29/1899 06:00:00 PM"},
                      DateCase{4, 0.75, "18:00"},
                      DateCase{7, 1, ""},                   // no such format
                      DateCase{1, 1e300, ""}));             // out of range

TEST(Dates, NotFiniteOrWithoutDateBaseFallBackToTheNumber)
{
    DocumentHead head = HeadWithFormats();
    Cell cell;
    cell.format = 1;
    cell.number = std::numeric_limits<double>::quiet_NaN();
    Charset cs;
    std::string error;
    ASSERT_TRUE(cs.Load("WINDOWS-1252", &error));
    EXPECT_EQ(CellText(head, cs, cell), "nan");
    head.haveDateBase = false;
    cell.number = 36526;
    EXPECT_EQ(CellText(head, cs, cell), "36526");
}

// The digits must restore the same double and be no more than that takes: 1.0 / 3 needs sixteen,
// 0.1 just one. Negative zero keeps its sign, which "0" would lose.
TEST(Numbers, ShortestFormThatReadsBack)
{
    EXPECT_EQ(FormatNumber(0.1), "0.1");
    EXPECT_EQ(FormatNumber(195.6), "195.6");
    EXPECT_EQ(FormatNumber(1e300), "1e+300");
    EXPECT_EQ(FormatNumber(-0.0), "-0");
    EXPECT_EQ(FormatNumber(1.0 / 3), "0.3333333333333333");
}

// Each 16-bit unit holds one byte of the document's set until Utf8 maps it: 0x80 is the euro sign
// in WINDOWS-1252 but the control character U+0080 in ISO-8859-1. The unit 0xFFFF fits no byte and
// becomes U+FFFD.
TEST(Charsets, Windows1252AndOthers)
{
    Charset cp;
    std::string error;
    ASSERT_TRUE(cp.Load("WINDOWS-1252", &error));
    EXPECT_EQ(cp.Utf8(u"A\x80\xe9"), "A\xe2\x82\xac\xc3\xa9");
    EXPECT_EQ(cp.Utf8(u"\x81"), "\xc2\x81");          // undefined in the set: kept
    EXPECT_EQ(cp.Utf8(RawText(1, u'\xffff')), "\xef\xbf\xbd");  // past the end of data
    Charset latin;
    ASSERT_TRUE(latin.Load("ISO-8859-1", &error));
    EXPECT_EQ(latin.Utf8(u"\x80"), "\xc2\x80");
    Charset none;
    EXPECT_FALSE(none.Load("NO-SUCH-SET", &error));
    EXPECT_FALSE(none.Load("UTF-16", &error));
}

// A writer that keeps the sheets it is handed.
struct Keep : DocumentWriter {
    std::vector<Sheet> sheets;
    int heads = 0;
    void Head(const DocumentHead &) override { heads++; }
    void SheetDone(const DocumentHead &, const Sheet &s) override { sheets.push_back(s); }
};

void StartSheet(DocumentModel &m, uint32_t rows)
{
    m.SetSectionKind(1, 0, 0);
    m.NameSection("S");
    SheetGeometry g{12, rows, 1};
    m.SetSheetGeometry(&g);
}

// EmitValue takes the number as its eight raw bytes, hence the memcpy. The special 0x0D and break
// 4 are the pair that closes the cell.
void Value(DocumentModel &m, double v)
{
    uint8_t bytes[8];
    std::memcpy(bytes, &v, 8);
    m.SetValueFormat(0, 0, 0);
    m.EmitValue(4, 0, bytes);
    m.EmitSpecial(0x0D);
    m.EmitBreak(4, 0);
}

// Positions run down columns of three rows. Value 1 takes position 0 and moves on to 1; skipping 2
// gives 3, which is row 0 of column 1. After value 2 the position is 4, and skipping -1 returns to
// 3, so 3 overwrites 2. From 4, skipping -10 gives -6, outside the sheet.
TEST(Placement, ColumnByColumnWithSkipsReplacementsAndDrops)
{
    Keep keep;
    DocumentModel m(keep);
    StartSheet(m, 3);
    Value(m, 1);      // A1
    m.SkipCells(2, 0, 0, 0);
    Value(m, 2);      // B1: the position wraps into the next column
    m.SkipCells(-1, 0, 0, 0);
    Value(m, 3);      // B1 again: replaces 2
    m.SkipCells(-10, 0, 0, 0);
    Value(m, 4);      // before the sheet: dropped
    m.EmitBreak(3, 0);
    m.Finish();
    ASSERT_EQ(keep.sheets.size(), 1u);
    const Sheet &s = keep.sheets[0];
    ASSERT_EQ(s.cells.size(), 2u);
    EXPECT_EQ(s.cells[0].row, 0u);
    EXPECT_EQ(s.cells[0].column, 0u);
    EXPECT_EQ(s.cells[1].row, 0u);
    EXPECT_EQ(s.cells[1].column, 1u);
    EXPECT_EQ(s.cells[1].number, 3);
    EXPECT_EQ(s.replaced, 1u);
    EXPECT_EQ(s.dropped, 1u);
    EXPECT_EQ(keep.heads, 1);
}

TEST(Placement, TextsCollectBreaksAndTabsAndAnEmptyTextTakesNoPosition)
{
    Keep keep;
    DocumentModel m(keep);
    StartSheet(m, 4);
    m.EmitSpecial(0x0D);  // an empty text: the closing pair alone
    m.EmitBreak(4, 0);
    m.OpenTextCell(0, 0, 0);
    for (char c : std::string("a,b")) m.EmitChar(static_cast<uint8_t>(c));
    m.EmitBreak(1, 0);
    m.EmitSpecial(1);
    m.EmitChar('"');
    m.EmitSpecial(0x0D);
    m.EmitBreak(4, 0);
    // No section break was sent here, so Finish itself has to hand over the open sheet.
    m.Finish();
    ASSERT_EQ(keep.sheets.size(), 1u);
    ASSERT_EQ(keep.sheets[0].cells.size(), 1u);
    EXPECT_EQ(keep.sheets[0].cells[0].row, 0u);
    EXPECT_EQ(keep.sheets[0].cells[0].text, u"a,b\n\t\"");

    Charset cs;
    std::string error;
    ASSERT_TRUE(cs.Load("WINDOWS-1252", &error));
    std::ostringstream csv;
    WriteCsv(csv, m.Head(), cs, keep.sheets[0]);
    // The inner quote is doubled, and the break inside the cell stays a bare \n while the record
    // ends in \r\n. The empty rows below add no records.
    EXPECT_EQ(csv.str(), "\"a,b\n\t\"\"\"\r\n");
}

// Run 0x39 fills the name, 0x38 the date and 0x3A the comment. A date may follow a name within one
// entry, but a comment after a date, or a name after a comment, opens the next, so four runs give
// three entries.
TEST(Placement, VersionEntriesSplitByTheOrderOfTheirRuns)
{
    Keep keep;
    DocumentModel m(keep);
    auto run = [&](uint32_t number, const char *text) {
        uint32_t word = number;
        m.OpenTagged(0xA0010004, number, &word);
        for (const char *c = text; *c; c++) m.EmitChar(static_cast<uint8_t>(*c));
        m.CloseTagged(0xA0010004, 0xFFFFFFFF);
    };
    run(0x39, "1");
    run(0x38, "01/02/03");
    run(0x3A, "only a comment");  // after a date: a new entry
    run(0x39, "3");
    m.Finish();
    const auto &v = m.Head().versions;
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].name, u"1");
    EXPECT_EQ(v[0].date, u"01/02/03");
    EXPECT_EQ(v[1].comment, u"only a comment");
    EXPECT_EQ(v[2].name, u"3");
}

TEST(FileNames, SafeForAnyFolder)
{
    Charset cs;
    std::string error;
    ASSERT_TRUE(cs.Load("WINDOWS-1252", &error));
    Sheet s;
    s.index = 2;
    auto name = [&](const char *raw) {
        s.name.clear();
        // Without the cast, a signed char 0xE9 would widen to 0xFFE9 instead of the unit 0xE9.
        for (const char *c = raw; *c; c++) s.name.push_back(static_cast<uint8_t>(*c));
        return SheetFileName(cs, s, ".csv");
    };
    EXPECT_EQ(name("Sheet1"), "2-Sheet1.csv");
    // The six characters before "etc" give four underscores: one for each pair of dots and one for
    // each slash.
    EXPECT_EQ(name("../../etc/passwd"), "2-____etc_passwd.csv");
    EXPECT_EQ(name("a\\b:c\x01"), "2-a_b_c_.csv");
    EXPECT_EQ(name(".hidden"), "2-_hidden.csv");
    EXPECT_EQ(name(""), "2-sheet.csv");
    EXPECT_EQ(name("caf\xe9"), "2-caf\xc3\xa9.csv");
    // The bound covers the index prefix and the extension as well as the shortened name.
    EXPECT_LE(name(std::string(300, 'x').c_str()).size(), 110u);
}

}  // namespace
