// The parts of the workbook writers that readers cannot show well: sheet names
// made valid for XLSX, number format codes, Excel serials around 1900, dates
// of the properties, and characters XML cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "package.h"
#include "workbook.h"

namespace sdchost {
namespace {

TEST(SheetNamer, SmallestValidUniqueChange)
{
    struct Case {
        const char *name;
        const char *want;
        bool changed;
    };
    const std::string long31(31, 'x');
    const Case cases[] = {
        {"Sales", "Sales", false},
        {"sales", "sales (2)", true},             // a duplicate ignoring case
        {"SALES", "SALES (3)", true},
        {"a/b:c", "a_b_c", true},                 // forbidden characters
        {"[x]*?\\", "_x____", true},
        {"'quoted'", "_quoted_", true},           // apostrophes at the ends
        {"it's", "it's", false},                  // inside is fine
        {"HISTORY", "HISTORY (2)", true},         // kept by Excel
        {"", "Sheet9", true},                     // index 9 below
        {"0123456789012345678901234567890123", "0123456789012345678901234567890", true},
        // cut to 31 and a duplicate: the suffix makes room for itself
        {"01234567890123456789012345678901", "012345678901234567890123456 (2)", true},
        // 31 characters of two bytes each are fine; one more is cut on a character
        {"ééééééééééééééééééééééééééééééééé", "ééééééééééééééééééééééééééééééé", true},
    };
    SheetNamer namer;
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(namer.Next(c.name, 9, &why), c.want) << c.name;
        EXPECT_EQ(!why.empty(), c.changed) << c.name << ": " << why;
    }
}

TEST(ExcelFormat, CodesFromLayouts)
{
    auto e = [](uint32_t code) { return FormatItem{true, code}; };
    auto l = [](char c) { return FormatItem{false, static_cast<uint32_t>(static_cast<unsigned char>(c))}; };
    EXPECT_EQ(ExcelFormatCode({e(kMonth), l('/'), e(kDay), l('/'), e(kYear), l(' '), e(kHour), l(':'),
                               e(kMinute), l(':'), e(kSecond), l(' '), e(kAmPm)}),
              "MM/DD/YYYY hh:mm:ss AM/PM");
    // Letters and quotes are literal, not codes.
    EXPECT_EQ(ExcelFormatCode({e(kDay), l('d'), l('"'), e(0x1FF)}), "DD\\d\\\"");
    EXPECT_EQ(ExcelFormatCode({FormatItem{false, 0xE9}}), "\\\xC3\xA9");
}

TEST(ExcelSerial, AroundThePhantomLeapDay)
{
    Document doc;
    doc.dateBase = 2415019;  // 30 December 1899, Excel's own base
    auto serial = [&](Kind kind, double v) {
        CellView cell;
        cell.kind = kind;
        cell.number = v;
        return ExcelSerial(doc, cell);
    };
    EXPECT_EQ(serial(Kind::Date, 45000.25), 45000.25);  // unchanged, bit for bit
    EXPECT_EQ(serial(Kind::Date, 61), 61.0);            // 1 March 1900
    EXPECT_EQ(serial(Kind::Date, 60), 59.0);            // 28 February 1900
    EXPECT_EQ(serial(Kind::Date, 2), 1.0);              // 1 January 1900
    EXPECT_FALSE(serial(Kind::DateTime, 1.5));          // 31 December 1899: no serial
    EXPECT_EQ(serial(Kind::Time, 0.25), 0.25);          // times keep their value
    EXPECT_FALSE(serial(Kind::Date, NAN));
    doc.dateBase = 2415021;  // 1 January 1900 as day 0
    EXPECT_EQ(serial(Kind::Date, 100), 102.0);
}

TEST(PropertyDates, RealDaysOnly)
{
    EXPECT_EQ(IsoFromDocumentDate("03/14/23"), "2023-03-14T00:00:00");
    EXPECT_EQ(IsoFromDocumentDate("12/31/99"), "1999-12-31T00:00:00");
    EXPECT_EQ(IsoFromDocumentDate("02/29/00"), "2000-02-29T00:00:00");
    EXPECT_EQ(IsoFromDocumentDate("02/29/01"), "");
    EXPECT_EQ(IsoFromDocumentDate("02/31/01"), "");
    EXPECT_EQ(IsoFromDocumentDate("13/01/01"), "");
    EXPECT_EQ(IsoFromDocumentDate(""), "");
    EXPECT_EQ(IsoFromDocumentDate("3/14/2023"), "");
}

TEST(XmlSafe, OnlyWhatXmlCannotHold)
{
    std::string scratch;
    EXPECT_EQ(XmlSafe("plain\ttext\r\n", scratch), "plain\ttext\r\n");
    EXPECT_EQ(XmlSafe("caf\xC3\xA9 \xE2\x82\xAC", scratch), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(XmlSafe(std::string("a\0b\x01", 4), scratch), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(XmlSafe("\xEF\xBF\xBE", scratch), "\xEF\xBF\xBD");  // U+FFFE
    EXPECT_EQ(XmlSafe("x\xC3", scratch), "x\xEF\xBF\xBD");        // cut sequence
}

TEST(ColumnNames, LettersAsExcelCountsThem)
{
    const std::pair<uint32_t, const char *> cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"},
                                                       {702, "AAA"}, {16383, "XFD"}};
    for (auto [column, want] : cases) {
        std::string out;
        AppendColumnName(out, column);
        EXPECT_EQ(out, want);
    }
}

}  // namespace
}  // namespace sdchost
