// Dates and times, numbers, character sets and JSON strings as the writers
// render them.
#include "host_test.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>

#include "writer.h"
#include "writers.h"

using namespace sdchost_test;

namespace {

// Pins the exact text that single values become on output, without reading a document or running a
// writer. The date tests pair a bare CellView with a Document that carries formats and a date
// base, and compare both the format's layout and the ISO form. Numbers are checked first against
// fixed strings and then against std::to_chars as the reference, while the character set and JSON
// tests compare raw UTF-8 bytes. Each test builds its own objects, so they can run in any order.
CellView Dated(uint32_t format, double value)
{
    CellView c;
    c.format = format;
    // One number serves as both layout key and kind, so a case's format has to be meaningful as a
    // Kind value too.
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

// A date and time splits at the day below: -0.25 is day -1 plus 0.75, hence 18:00 on 12/29.
// Rounding to a whole second can carry into the date: 36526.999999999 is under 0.1 ms short of
// midnight and becomes the next day.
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

// Instantiated cases run in the suite Cases/Dates, so this plain TEST can use the name Dates
// without mixing two fixture classes in one suite.
TEST(Dates, WithoutFormatOrDateBaseNothingIsRendered)
{
    Document doc = WithFormats();
    doc.formats.erase(1);
    EXPECT_EQ(Display(doc, Dated(1, 36526)), "");
    EXPECT_EQ(Iso(doc, Dated(1, 36526)), "2000-01-01");  // ISO needs only the date base
    // Removed only after the ISO check above has passed without a format, so the failures below
    // come from the date base alone.
    doc.dateBase.reset();
    EXPECT_EQ(Iso(doc, Dated(1, 36526)), "");
    DateTime t;
    EXPECT_FALSE(ToDateTime(doc, 1, &t));
}

// The last two cases need 16 and 17 digits; 0.1 + 0.2 is a different double from 0.3, so a shorter
// text would not read back to it.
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
    // The fixed seed makes a failure repeat on every run. It must not be zero, because these
    // shifts and xors would then yield zero forever.
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Returns an empty string on a match and both texts otherwise; the loops stop on the first
    // non-empty result. std::to_chars writes no terminator, so r.ptr marks the end.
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
            // The exponent field runs from 1013 to 1055, which is 2^-10 to 2^32 after the bias of
            // 1023, so values fall on both sides of the 0.001 and 2^32 limits. A second draw fills
            // the significand.
            const uint64_t bits = (1013 + (r >> 58) % 43) << 52 | (next() & ((uint64_t{1} << 52) - 1));
            std::memcpy(&v, &bits, sizeof v);
            if ((r & 1) != 0) v = -v;
            break;
        }
        case 6: {  // next to a power of two, where the gap below is half as wide
            // The significand is at most 15 steps above the power; when it is 0, nextafter crosses
            // to the value just below.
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

// The general search (what a build whose C++ library has no floating-point
// to_chars uses beyond the host's own ranges) gives to_chars's text, bit for
// bit, for any double: a table of the hard cases, then a seeded sweep.
TEST(Numbers, GeneralSearchSameAsToChars)
{
    auto check = [](double v) {
        char expected[64], got[64];
        auto r = std::to_chars(expected, expected + sizeof expected, v);
        char *end = ShortestGeneralTo(got, v);
        const std::string a(expected, r.ptr), b(got, end);
        return a == b ? std::string() : b + " for " + a;
    };
    std::string bad;
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 1e-4, 0.00123, 1e5, 1e6, 123456.0, 1234567.0,
                     1e15, 1e16, 1e17, 1e21, 1e22, 1e23, 9007199254740992.0, 9007199254740993.0,
                     18014398509481984.0, 123456789012345680000.0, 5e-324, 2.2250738585072014e-308,
                     2.2250738585072009e-308, 1.7976931348623157e308, 4.9406564584124654e-324,
                     std::ldexp(1.0, -1074), std::ldexp(1.0, 1023), std::ldexp(1.0, -1022),
                     9.999999999999999e22, 1e300, 1.5e-300, 0.3, 2.0 / 3, 1.0 / 3, 100.0, 1e2,
                     inf, -inf, std::nan(""), -std::nan("")})
        if (bad.empty()) bad = check(v);
    // Every power of two and its neighbours, where the doubles that read back
    // as one reach twice as far above as below.
    for (int e = -1074; e <= 1023 && bad.empty(); e++) {
        const double two = std::ldexp(1.0, e);
        for (double v : {two, std::nextafter(two, 0.0), std::nextafter(two, inf)})
            if (bad.empty()) bad = check(v);
    }
    for (int e = -323; e <= 308 && bad.empty(); e++) {  // the powers of ten and beside them
        const double ten = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
        for (double v : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, inf), -3 * ten})
            if (bad.empty()) bad = check(v);
    }
    uint64_t state = 0x2545F4914F6CDD1Du;
    for (int i = 0; i < 200000 && bad.empty(); i++) {  // any bits, and short decimals
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double v;
        if (i % 3 == 0) {
            std::memcpy(&v, &state, sizeof v);
        } else {
            const int e = static_cast<int>(state >> 55) - 256;  // -256 to 255
            v = static_cast<double>(state % 100000) * std::pow(10.0, e / 8);
            if (i % 3 == 2) v = -v;
        }
        bad = check(v);
    }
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
    // The same byte gave the euro sign under WINDOWS-1252, so this shows that the loaded set
    // decides the result.
    EXPECT_EQ(latin.Decode("\x80"), "\xc2\x80");
    EXPECT_FALSE(CheckEncoding("NO-SUCH-SET", &error));
    EXPECT_FALSE(CheckEncoding("UTF-16", &error));
}

// The one JSON string literal (json_string.h) of the writer, the manifest
// and the service: UTF-8 as it is, control characters and DEL escaped, each
// byte that is not UTF-8 as the lone surrogate that gives it back.
TEST(Json, StringsAreAlwaysValidUtf8)
{
    auto json = [](const std::string &s) {
        std::string out;
        AppendJsonString(out, s);
        return out;
    };
    EXPECT_EQ(json("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(json("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
    EXPECT_EQ(json("caf\xe9"), "\"caf\\udce9\"");                    // Latin-1, not UTF-8
    EXPECT_EQ(json("\xc0\xaf"), "\"\\udcc0\\udcaf\"");               // overlong
    EXPECT_EQ(json("\xed\xa0\x80"), "\"\\udced\\udca0\\udc80\"");    // a surrogate
    EXPECT_EQ(json("\xe2\x82"), "\"\\udce2\\udc82\"");               // cut short at the end
    EXPECT_EQ(json("\xe2\x82" "a"), "\"\\udce2\\udc82a\"");          // cut short before ASCII
    EXPECT_EQ(json("\xf4\x90\x80\x80"), "\"\\udcf4\\udc90\\udc80\\udc80\"");  // past U+10FFFF
    EXPECT_EQ(json("\xff\xfe"), "\"\\udcff\\udcfe\"");
    // DEL as the C0 characters are; the character after it as it is.
    EXPECT_EQ(json("a\x7f" "b\x1f\xc2\x80"), "\"a\\u007fb\\u001f\xc2\x80\"");
    EXPECT_EQ(json("\t\r\b"), "\"\\t\\r\\u0008\"");
    EXPECT_EQ(json(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

}  // namespace
