// The document properties: the date, time and number formatters, the
// password probe and the property runs of "SfxDocumentInfo", the entries of
// "VersionList", and both streams cut short anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "nav_helpers.h"
#include "properties.h"

namespace {

using namespace sdckit;
using navtest::Host;
using navtest::Reader;
using navtest::Trace;

Bytes U32Bytes(uint32_t v)
{
    Writer w;
    w.U32(v);
    return w.Finish();
}

// ---- formatters ---------------------------------------------------------------------------

struct FormatCase {
    uint32_t value;
    const char *text;  // "" when the value is not valid
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.value << " -> \"" << c.text << "\""; }

class DateText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DateText, EightCharactersOrNothing)
{
    const FormatCase &c = GetParam();
    Reader r(U32Bytes(c.value));
    char text[DATE_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    const int valid = FormatDate(r.r, text);
    EXPECT_EQ(valid, c.text[0] != 0 ? 1 : 0);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(BufTell(r.r), 4u) << "the date value is consumed in every case";
}

INSTANTIATE_TEST_SUITE_P(
    Values, DateText,
    ::testing::Values(FormatCase{DateValue(18, 7, 9), "07/09/18"}, FormatCase{DateValue(2018, 7, 9), "07/09/18"},
                      FormatCase{DateValue(99, 12, 31), "12/31/99"}, FormatCase{DateValue(1, 2, 31), "02/31/01"},
                      FormatCase{DateValue(2000, 10, 1), "10/01/00"}, FormatCase{DateValue(100, 1, 1), "01/01/00"},
                      // the year is taken modulo 65536
                      FormatCase{DateValue(65537, 11, 30), "11/30/01"}, FormatCase{DateValue(65536, 7, 9), ""},
                      FormatCase{DateValue(18, 0, 9), ""}, FormatCase{DateValue(18, 13, 9), ""},
                      FormatCase{DateValue(18, 7, 0), ""}, FormatCase{DateValue(18, 7, 32), ""},
                      FormatCase{DateValue(0, 12, 31), ""}, FormatCase{0, ""}, FormatCase{0xFFFFFFFFu, ""}));

class TimeText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TimeText, EightCharactersOrNothing)
{
    const FormatCase &c = GetParam();
    Reader r(U32Bytes(c.value));
    char text[TIME_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    const int valid = FormatTime(r.r, text);
    EXPECT_EQ(valid, c.text[0] != 0 ? 1 : 0);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(BufTell(r.r), 4u);
}

// Every hour that two digits can show is a time; minutes and seconds stop at
// 59; the hundredths are dropped.
INSTANTIATE_TEST_SUITE_P(
    Values, TimeText,
    ::testing::Values(FormatCase{TimeValue(12, 34, 56), "12:34:56"}, FormatCase{TimeValue(9, 5, 7, 99), "09:05:07"},
                      FormatCase{TimeValue(12, 0, 0), "12:00:00"}, FormatCase{TimeValue(13, 0, 0), "13:00:00"},
                      FormatCase{TimeValue(23, 59, 59), "23:59:59"}, FormatCase{TimeValue(99, 0, 0), "99:00:00"},
                      FormatCase{0, "00:00:00"}, FormatCase{TimeValue(10, 0, 0, 1), "10:00:00"},
                      FormatCase{TimeValue(12, 60, 0), ""}, FormatCase{TimeValue(12, 0, 60), ""},
                      FormatCase{TimeValue(100, 0, 0), ""}, FormatCase{0xFFFFFFFFu, ""}));

TEST(Decimal, DigitsMostSignificantFirstWithoutLeadingZeros)
{
    struct Case {
        uint32_t value;
        const char *digits;
    } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {65535, "65535"}, {100000, "100000"}, {4294967295u, "4294967295"}};
    for (const Case &c : cases) {
        Host host;
        EmitDecimal(c.value, host.proc);
        EXPECT_EQ(host.Take(), Trace().Chars(c.digits).Str()) << c.value;
    }
}

// ---- "SfxDocumentInfo": the probe --------------------------------------------------------------

// The flag is the byte 4 + H into the stream; the bytes around it do not
// count, and the probe leaves the reader where it found it and sends nothing.
TEST(InfoProbe, ReadsTheFlagBehindTheHeaderAndGoesBack)
{
    for (uint8_t flag : {uint8_t{0}, uint8_t{1}, uint8_t{0x80}}) {
        DocInfo info;
        info.header = "fifteen bytes!!";
        info.word = 0xFFFF;
        info.password = flag;
        info.afterFlag = {0xFF, 0xFF, 0xFF, 0xFF};
        info.title = "title";
        Bytes bytes = FromHex("EE EE EE");  // the probe starts where the reader stands
        const Bytes built = info.Build();
        ASSERT_EQ(built[19], flag);
        bytes.insert(bytes.end(), built.begin(), built.end());
        Host host;
        Reader r(bytes);
        BufSeek(r.r, 3);
        EXPECT_EQ(ReadDocumentInfo(r.r, 1, host.proc), flag);
        EXPECT_EQ(BufTell(r.r), 3u);
        EXPECT_EQ(host.Take(), "");
    }
}

// Too short to hold the flag: the end-of-data byte is not 0, so the
// document counts as protected.
TEST(InfoProbe, StreamWithoutItsFlagCountsAsProtected)
{
    for (const Bytes &bytes : {Bytes{}, FromHex("02 00 41 42 00 00"), FromHex("F0 FF 00 00 00 00 00 00")}) {
        Host host;
        Reader r(bytes);
        EXPECT_NE(ReadDocumentInfo(r.r, 1, host.proc), 0) << ToHex(bytes);
    }
}

// ---- "SfxDocumentInfo": the properties ---------------------------------------------------------

std::string Emit(const Bytes &bytes, const StreamScript &script = {})
{
    Host host;
    Reader r(bytes, script);
    EXPECT_EQ(ReadDocumentInfo(r.r, 0, host.proc), 0);
    return host.Take();
}

TEST(InfoProperties, ZeroFilledStreamSendsOnlyTheTimeAndTheNumber)
{
    EXPECT_EQ(Emit(DocInfo{}.Build()), Trace().ZeroInfo().Str());
    DocInfo withHeader;
    withHeader.header = "fifteen bytes!!";
    EXPECT_EQ(Emit(withHeader.Build()), Trace().ZeroInfo().Str());
}

// Every field that has a value, in stream order; what is never sent (the
// stamps' times, the printer's name, the texts A and B, the two values) is
// filled so that a reader that sends it or loses its place shows.
DocInfo FullInfo()
{
    DocInfo info;
    info.header = "fifteen bytes!!";
    info.word = 0x4142;
    info.afterFlag = {'x', 'x', 'x', 'x'};
    info.created = {"Creator", DateValue(2018, 7, 9), TimeValue(1, 2, 3)};
    info.changed = {"Changer", DateValue(99, 12, 31), TimeValue(4, 5, 6)};
    info.printed = {"Printer", DateValue(1, 2, 31), TimeValue(7, 8, 9)};
    info.title = "Title";
    info.subject = "Subject";
    info.comment = std::string(255, 'c');
    info.keywords = "k1 k2";
    info.user[0] = {"Name1", "Value1"};
    info.user[1] = {"", "Value2"};                  // no nested name run
    info.user[2] = {"Name3", ""};                   // nothing at all
    info.user[3] = {std::string(19, 'n'), std::string(19, 'v')};
    info.textA = "AAAA";
    info.textB = "BBBBBB";
    info.value1 = 0x31313131;
    info.value2 = 0x32323232;
    info.time = TimeValue(12, 34, 56, 78);
    info.number = 65535;
    return info;
}

Trace FullInfoTrace()
{
    Trace t;
    t.Prop(0x26, "Creator")
        .Prop(0x17, "07/09/18")
        .Prop(0x03, "Changer")
        .Prop(0x2E, "12/31/99")
        .Prop(0x21, "02/31/01")
        .Prop(0x06, "Title")
        .Prop(0x05, "Subject")
        .Prop(0x01, std::string(255, 'c'))
        .Prop(0x02, "k1 k2")
        .Field(0x1F5, "Name1", "Value1")
        .Field(0x1F6, "", "Value2")
        .Field(0x1F8, std::string(19, 'n'), std::string(19, 'v'))
        .Prop(0x1C, "12:34:56")
        .Prop(0x30, "65535");
    return t;
}

// Hosts that hand out a few bytes per read; and a header long enough that
// the reader's 2-kilobyte buffer ends among the user fields, whose reading
// goes back and forth.
StreamScript Chunks(uint32_t most, uint32_t cycle = 0)
{
    StreamScript script;
    script.maxReadChunk = most;
    script.cycleReadChunk = cycle;
    return script;
}

TEST(InfoProperties, EveryFieldInOrder)
{
    EXPECT_EQ(Emit(FullInfo().Build()), FullInfoTrace().Str());
    DocInfo straddling = FullInfo();
    straddling.header = std::string(2048 - 15 - kInfoUser - 42, 'h');
    for (const StreamScript &script : {Chunks(0), Chunks(1), Chunks(7), Chunks(0, 5)}) {
        SCOPED_TRACE("reads of at most " + std::to_string(script.maxReadChunk) + ", cycle " +
                     std::to_string(script.cycleReadChunk));
        EXPECT_EQ(Emit(FullInfo().Build(), script), FullInfoTrace().Str());
        EXPECT_EQ(Emit(straddling.Build(), script), FullInfoTrace().Str());
    }
}

TEST(InfoProperties, InvalidDatesAndTimeAreLeftOut)
{
    DocInfo info;
    info.created = {"C", DateValue(2018, 13, 1)};
    info.changed = {"", DateValue(2018, 12, 0)};
    info.printed = {"", DateValue(0, 12, 31)};
    info.time = TimeValue(12, 60, 0);
    info.number = 3;
    EXPECT_EQ(Emit(info.Build()), Trace().Prop(0x26, "C").Prop(0x30, "3").Str());
}

// A length beyond the slot sends that many bytes, running on into the next
// slot; the next field is still read from its own place.
TEST(InfoProperties, TitleOfSeventyBytesRunsOnAndTheSubjectFollows)
{
    DocInfo info;
    info.title = Slot(std::string(63, 't'), 70);
    info.subject = "Subject";
    info.keywords = "kw";
    const std::string runOn = std::string(63, 't') + std::string("\x07\x00Subje", 7);
    EXPECT_EQ(Emit(info.Build()),
              Trace().Prop(0x06, runOn).Prop(0x05, "Subject").Prop(0x02, "kw").ZeroInfo().Str());
}

// Bytes go out as stored: no conversion, and a zero byte is a character.
TEST(InfoProperties, BytesAboveSevenBitAndZeroBytesUnchanged)
{
    const std::string raw("\x00\x80\xFF\x7F\x00z", 6);
    DocInfo info;
    info.created.name = raw;
    info.comment = raw;
    info.user[0] = {raw, raw};
    EXPECT_EQ(Emit(info.Build()),
              Trace().Prop(0x26, raw).Prop(0x01, raw).Field(0x1F5, raw, raw).ZeroInfo().Str());
}

// ---- "VersionList" -------------------------------------------------------------------------

std::string Versions(const Bytes &bytes, const StreamScript &script = {})
{
    Host host;
    Reader r(bytes, script);
    ReadVersionList(r.r, host.proc);
    return host.Take();
}

TEST(VersionEntries, CountZeroSendsNothing)
{
    VersionList v;
    v.count = 0;
    v.entries = {{"1.0", "x", {"", DateValue(2018, 7, 9)}}};  // present, but not announced
    EXPECT_EQ(Versions(v.Build()), "");
}

TEST(VersionEntries, TwoEntriesInOrderWithoutTheStampsName)
{
    VersionList v;
    v.word = 0xFFFF;
    v.entries = {{"1.0", "first draft", {"Secret", DateValue(2018, 7, 9), TimeValue(1, 2, 3)}},
                 {"2.0", "second", {std::string(31, 's'), DateValue(99, 12, 31)}}};
    const std::string expected = Trace()
                                     .Prop(0x39, "1.0")
                                     .Prop(0x3A, "first draft")
                                     .Prop(0x38, "07/09/18")
                                     .Prop(0x39, "2.0")
                                     .Prop(0x3A, "second")
                                     .Prop(0x38, "12/31/99");
    for (const StreamScript &script : {Chunks(0), Chunks(1), Chunks(3, 4)}) EXPECT_EQ(Versions(v.Build(), script), expected);
}

// Texts take only their own length: an empty second text is no run, and the
// next entry starts 45 + L1 bytes after this one.
TEST(VersionEntries, EmptyTextsAndInvalidDatesAreLeftOut)
{
    VersionList v;
    v.entries = {{"v1", "", {"n", DateValue(2018, 7, 9)}},
                 {"", "only second", {"", 0}},
                 {std::string("\x00\x80\xFF", 3), "z", {"", DateValue(1, 2, 31)}}};
    const Bytes bytes = v.Build();
    ASSERT_EQ(bytes.size(), 4u + (45 + 2) + (45 + 11) + (45 + 3 + 1));
    EXPECT_EQ(Versions(bytes), Trace()
                                   .Prop(0x39, "v1")
                                   .Prop(0x38, "07/09/18")
                                   .Prop(0x3A, "only second")
                                   .Prop(0x39, std::string("\x00\x80\xFF", 3))
                                   .Prop(0x3A, "z")
                                   .Prop(0x38, "02/31/01")
                                   .Str());
}

// ---- streams cut short ----------------------------------------------------------------------

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// A trace of a cut stream is the whole stream's trace up to some line, then
// only the closes of the runs open there: nothing that the whole stream does
// not send, no character read past the end, no run left open.
void ExpectCutShortOf(const std::string &cut, const std::string &whole)
{
    const std::vector<std::string> c = SplitLines(cut);
    const std::vector<std::string> w = SplitLines(whole);
    size_t same = 0;
    while (same < c.size() && same < w.size() && c[same] == w[same]) same++;
    int depth = 0;
    for (size_t i = 0; i < same; i++) {
        if (StartsWith(c[i], "SOOpenTagged")) depth++;
        if (StartsWith(c[i], "SOCloseTagged")) depth--;
    }
    for (size_t i = same; i < c.size(); i++) {
        ASSERT_TRUE(StartsWith(c[i], "SOCloseTagged")) << "line " << i << " is not in the whole trace: " << c[i];
        depth--;
    }
    EXPECT_EQ(depth, 0) << "runs left open";
}

// Cut at every length, the information stream sends a shortened version of
// its whole trace.
TEST(InfoTruncated, EveryCutSendsAShortenedWholeTrace)
{
    const Bytes whole = FullInfo().Build();
    const std::string wholeTrace = FullInfoTrace();
    for (size_t length = 0; length <= whole.size(); length++) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        const std::string trace = Emit(Bytes(whole.begin(), whole.begin() + length));
        ExpectCutShortOf(trace, wholeTrace);
        if (length == whole.size()) {
            EXPECT_EQ(trace, wholeTrace);
        }
    }
}

// Where exactly the sending stops: everything read before the end, the
// characters up to the cut in a run that was open, that run closed, nothing
// after.
TEST(InfoTruncated, StopsAtTheCut)
{
    DocInfo info(sdckit::Shape::Plain);  // the offsets below count from 0
    info.created = {"Ann", DateValue(2018, 7, 9)};
    info.title = "Title";
    info.user[0] = {"Key", "Value"};
    info.time = TimeValue(1, 2, 3);
    info.number = 42;
    const Bytes whole = info.Build();
    const uint32_t titleText = kInfoTitle + 2;
    const uint32_t field = kInfoUser;
    const uint32_t timeAt = static_cast<uint32_t>(whole.size()) - 6;
    const Trace before = Trace().Prop(0x26, "Ann").Prop(0x17, "07/09/18");
    const Trace toFields = Trace(before).Prop(0x06, "Title");
    struct Case {
        const char *what;
        uint32_t length;
        std::string trace;
    } cases[] = {
        {"inside the creator's date", kInfoCreated + 33 + 3, Trace().Prop(0x26, "Ann")},
        {"after three title bytes", titleText + 3,
         Trace(before).Open(SO_TAG_PROPERTY, 6).Chars("Tit").Close(SO_TAG_PROPERTY)},
        {"after the title's text, in its slot", titleText + 5 + 10, Trace(before).Prop(0x06, "Title")},
        // The value's length is read first, and it lies past the cut.
        {"inside a user field's name", field + 2 + 2, toFields},
        {"inside a user field's value", field + 21 + 2 + 4,
         Trace(toFields)
             .Open(SO_TAG_PROPERTY, 0x1F5)
             .Open(SO_TAG_USER_FIELD_NAME, 0x1F5)
             .Chars("Key")
             .Close(SO_TAG_USER_FIELD_NAME)
             .Chars("Valu")
             .Close(SO_TAG_PROPERTY)},
        {"inside a user field's value length", field + 21 + 1, toFields},
        {"inside the time value", timeAt + 3, Trace(toFields).Field(0x1F5, "Key", "Value")},
        {"inside the number", timeAt + 5,
         Trace(toFields)
             .Field(0x1F5, "Key", "Value")
             .Prop(0x1C, "01:02:03")
             .Open(SO_TAG_PROPERTY, 0x30)
             .Close(SO_TAG_PROPERTY)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Emit(Bytes(whole.begin(), whole.begin() + c.length)), c.trace);
    }
}

// A length that runs past the cut makes the reader go back into data that
// can still be read; none of it is sent any more, neither a date, nor a
// time, nor a further field.
TEST(InfoTruncated, NothingIsSentOnceTheEndWasMetEvenWhereTheReaderGoesBack)
{
    // The changer's name claims 60 bytes; cut at 100 the run stops there and
    // the date is then read from 100 + 31 - 60 = 71, where the name's bytes
    // hold a valid date.
    DocInfo stamp(sdckit::Shape::Plain);
    std::string name(31, 'n');
    const Bytes date = U32Bytes(DateValue(2018, 7, 9));
    name.replace(19, 4, std::string(date.begin(), date.end()));
    stamp.changed = {Slot(name, 60), DateValue(2018, 7, 9)};
    const Bytes stampBytes = stamp.Build();
    ASSERT_EQ(kInfoChanged + 2 + 19, 71u);
    const std::string sent = name + std::string(stampBytes.begin() + kInfoChanged + 33, stampBytes.begin() + 100);
    EXPECT_EQ(Emit(Bytes(stampBytes.begin(), stampBytes.begin() + 100)), Trace().Prop(0x03, sent).Str());

    // The last user field's name claims 100 bytes; cut at 800 the reader goes
    // back to zeros, which would read as an empty value and a valid time.
    DocInfo field(sdckit::Shape::Plain);
    field.user[3] = {Slot("n", 100), "v"};
    const Bytes fieldBytes = field.Build();
    const uint32_t name4 = kInfoUser + 3 * 42 + 2;
    const std::string run(fieldBytes.begin() + name4, fieldBytes.begin() + 800);
    EXPECT_EQ(Emit(Bytes(fieldBytes.begin(), fieldBytes.begin() + 800)), Trace()
                                                                              .Open(SO_TAG_PROPERTY, 0x1F8)
                                                                              .Open(SO_TAG_USER_FIELD_NAME, 0x1F8)
                                                                              .Chars(run)
                                                                              .Close(SO_TAG_USER_FIELD_NAME)
                                                                              .Close(SO_TAG_PROPERTY)
                                                                              .Str());
}

VersionList TwoVersions()
{
    VersionList v;
    v.entries = {{"1.0", "first", {"Bo", DateValue(2018, 7, 9)}}, {"2.0", "second", {"Cy", DateValue(1, 2, 31)}}};
    return v;
}

std::string TwoVersionsTrace()
{
    return Trace()
        .Prop(0x39, "1.0")
        .Prop(0x3A, "first")
        .Prop(0x38, "07/09/18")
        .Prop(0x39, "2.0")
        .Prop(0x3A, "second")
        .Prop(0x38, "02/31/01");
}

TEST(VersionsTruncated, EveryCutSendsAShortenedWholeTrace)
{
    const Bytes whole = TwoVersions().Build();
    for (size_t length = 0; length <= whole.size(); length++) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        const std::string trace = Versions(Bytes(whole.begin(), whole.begin() + length));
        ExpectCutShortOf(trace, TwoVersionsTrace());
        if (length == whole.size()) {
            EXPECT_EQ(trace, TwoVersionsTrace());
        }
    }
}

// A count that the stream cannot hold, or more entries announced than
// written, sends no invented entries.
TEST(VersionsTruncated, NoEntriesBeyondTheData)
{
    VersionList three = TwoVersions();
    three.count = 3;
    const Bytes whole = TwoVersions().Build();
    const uint32_t second = 4 + 45 + 3 + 5;
    struct Case {
        const char *what;
        Bytes bytes;
        std::string trace;
    } cases[] = {
        {"empty stream", Bytes{}, ""},
        {"count cut short", FromHex("00 00 02"), ""},
        {"count only", FromHex("00 00 02 00"), ""},
        {"three announced, two written", three.Build(), TwoVersionsTrace()},
        {"inside the second entry's first text", Bytes(whole.begin(), whole.begin() + second + 2 + 2),
         Trace()
             .Prop(0x39, "1.0")
             .Prop(0x3A, "first")
             .Prop(0x38, "07/09/18")
             .Open(SO_TAG_PROPERTY, 0x39)
             .Chars("2.")
             .Close(SO_TAG_PROPERTY)},
        {"inside the first entry's date", Bytes(whole.begin(), whole.begin() + 4 + 5 + 7 + 33 + 2),
         Trace().Prop(0x39, "1.0").Prop(0x3A, "first")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Versions(c.bytes), c.trace);
    }

    // A count that the stream cannot hold is not walked through either: the
    // host is not asked again and again for entries that are not there.
    Host host;
    Reader r(FromHex("00 00 02"));
    ReadVersionList(r.r, host.proc);
    EXPECT_LE(r.stream.Counts().read, 4u);
}

}  // namespace
