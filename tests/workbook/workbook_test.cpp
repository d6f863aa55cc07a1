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

// One rule for both workbooks; only XLSX has the 31-character limit and the
// reserved name.
TEST(SheetNamer, SmallestValidUniqueChange)
{
    struct Case {
        const char *name;
        const char *xlsx;  // what each target makes of it (the same sheets in order)
        const char *ods;
    };
    const Case cases[] = {
        {"Sales", "Sales", "Sales"},
        {"sales", "sales (2)", "sales (2)"},  // a duplicate ignoring case
        {"SALES", "SALES (3)", "SALES (3)"},
        {"a/b:c", "a_b_c", "a_b_c"},          // forbidden characters
        {"[x]*?\\", "_x____", "_x____"},
        {"'quoted'", "_quoted_", "_quoted_"},  // apostrophes at the ends
        {"it's", "it's", "it's"},              // inside is fine
        {"Third \"q\"/x", "Third \"q\"_x", "Third \"q\"_x"},
        {"HISTORY", "HISTORY (2)", "HISTORY"},  // kept by Excel only
        {"", "Sheet9", "Sheet9"},               // index 9 below
        {"0123456789012345678901234567890123", "0123456789012345678901234567890",
         "0123456789012345678901234567890123"},
        // cut to 31 and a duplicate: the suffix makes room for itself
        {"01234567890123456789012345678901", "012345678901234567890123456 (2)",
         "01234567890123456789012345678901"},
        {"0123456789012345678901234567890123", "012345678901234567890123456 (3)",
         "0123456789012345678901234567890123 (2)"},
        // 31 characters of two bytes each are fine; one more is cut on a character
        {"ééééééééééééééééééééééééééééééééé", "ééééééééééééééééééééééééééééééé",
         "ééééééééééééééééééééééééééééééééé"},
    };
    SheetNamer xlsx(SheetNamer::Target::Xlsx), ods(SheetNamer::Target::Ods);
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(xlsx.Next(c.name, 9, &why), c.xlsx) << c.name;
        EXPECT_EQ(!why.empty(), c.xlsx != std::string(c.name)) << c.name << ": " << why;
        EXPECT_EQ(ods.Next(c.name, 9, &why), c.ods) << c.name;
        EXPECT_EQ(!why.empty(), c.ods != std::string(c.name)) << c.name << ": " << why;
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

// The stamps by their exact value, the document's text beside it, nothing
// guessed from a two-digit year, an unset stamp left out.
TEST(PropertyItemsOf, StampsExactAndUnset)
{
    Document doc;
    doc.properties = {{0x26, "Ann"},          {0x17, "10/30/05"}, {0x2E, "12/31/99"},
                      {0x21, "01/01/01"},     {0x30, "2"},        {0x1017, "2005-10-30T01:03:27"},
                      {0x1021, "1601-01-01T00:00:00"}};
    using T = PropertyItem::Type;
    struct Want {
        const char *key, *text;
        T type;
        bool companion;
    } const want[] = {
        {"creator", "Ann", T::Text, false},
        {"created", "2005-10-30T01:03:27", T::Stamp, false},
        {"createdText", "10/30/05", T::Text, true},
        {"changedText", "12/31/99", T::Text, false},  // no exact value came: no guess
        {"revision", "2", T::Number, false},
    };
    const std::vector<PropertyItem> items = PropertyItems(doc);
    ASSERT_EQ(items.size(), std::size(want));
    for (size_t i = 0; i < items.size(); i++) {
        SCOPED_TRACE(want[i].key);
        EXPECT_EQ(items[i].key, want[i].key);
        EXPECT_EQ(items[i].text, want[i].text);
        EXPECT_EQ(items[i].type, want[i].type);
        EXPECT_EQ(items[i].companion, want[i].companion);
    }
    EXPECT_EQ(items[1].stamp.hour, 1);
    EXPECT_EQ(items[1].stamp.second, 27);
    EXPECT_EQ(items[4].number, 2u);

    doc.properties = {{0x30, "12a"}};
    EXPECT_EQ(PropertyItems(doc).at(0).type, T::Text);

    VersionEntry v{"1.0", "", "07/09/18", "2018-07-09T10:00:00"};
    EXPECT_EQ(VersionDateText(v), "2018-07-09T10:00:00");
    v.exact.clear();
    EXPECT_EQ(VersionDateText(v), "07/09/18");
    v.exact = "1601-01-01T00:00:00";
    EXPECT_EQ(VersionDateText(v), "");
}

// What a stamp may hold that a calendar does not: only real instants are
// stamps (the workbook's date fields, JSON's date keys); the rest is given by
// its text, a custom property in the workbooks.
TEST(PropertyItemsOf, RealInstantsOnlyInTheWorkbookFields)
{
    const std::pair<const char *, bool> cases[] = {
        {"2000-02-29T12:00:00", true},  {"1899-12-30T23:59:59", true}, {"0099-12-31T00:00:00", true},
        {"2001-02-29T00:00:00", false}, {"1899-02-31T00:00:00", false}, {"2099-12-31T25:00:00", false},
        {"10000-01-02T00:00:00", false},
    };
    for (auto [text, real] : cases) {
        SCOPED_TRACE(text);
        Stamp stamp;
        ASSERT_TRUE(ParseStamp(text, &stamp));
        EXPECT_EQ(stamp.Real(), real);
        Document doc;
        doc.properties = {{0x17, "x"}, {0x1017, text}};
        const WorkbookMeta meta = MetaOf(doc, false);
        EXPECT_EQ(meta.created, real ? text : "");
        EXPECT_EQ(meta.custom.size(), real ? 0u : 1u);
        // No instant: nothing under the date's key in any output, the
        // document's text alone (and the exact text where that never came).
        const std::vector<PropertyItem> items = PropertyItems(doc);
        ASSERT_EQ(items.size(), real ? 2u : 1u);
        EXPECT_EQ(items.back().key, "createdText");
        EXPECT_EQ(items.back().companion, real);
        if (!real) {
            EXPECT_EQ(meta.custom.at(0), std::make_pair(std::string("createdText"), std::string("x")));
        }
        doc.properties = {{0x1017, text}};
        ASSERT_EQ(PropertyItems(doc).size(), 1u);
        EXPECT_EQ(PropertyItems(doc)[0].key, real ? "created" : "createdText");
        EXPECT_EQ(PropertyItems(doc)[0].text, text);
        VersionEntry v{"1.0", "", "12/31/99", text};
        EXPECT_EQ(DateOf(v).exact, real ? text : "");
        EXPECT_EQ(VersionDateText(v), real ? text : "12/31/99");
    }
    Stamp stamp;
    EXPECT_FALSE(ParseStamp("10/30/05", &stamp));
    EXPECT_FALSE(ParseStamp("2005-10-30 01:03:27", &stamp));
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
