// The fixture builder is what every other test trusts to lay out a document,
// so its bytes are checked here against hand-computed layouts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "records.h"

using namespace sdckit;

// The builder names its own constants; they have to agree with the filter's.
static_assert(kTagDocument == TAG_DOCUMENT && kTagSheet == TAG_SHEET &&
              kTagSheetAlt == TAG_SHEET_ALT && kTagColumnBlock == TAG_COLUMN_BLOCK &&
              kTagSheetOptions == TAG_SHEET_OPTIONS && kTagCellList == TAG_CELL_LIST &&
              kTagPools == TAG_POOLS && kTagAttrPool == TAG_ATTR_POOL);
static_assert(kCellValue == CELL_VALUE && kCellText == CELL_TEXT && kCellFormula == CELL_FORMULA &&
              kCellNote == CELL_NOTE && kCellRichText == CELL_RICH_TEXT &&
              kCellTextAlt == CELL_TEXT_ALT);
static_assert(kFormulaHasValue == FORMULA_HAS_VALUE && kFormulaHasText == FORMULA_HAS_TEXT &&
              kFormulaDate == FORMULA_FORMAT_DATE && kFormulaTime == FORMULA_FORMAT_TIME &&
              kFormulaDateTime == FORMULA_FORMAT_DATE_TIME);
static_assert(kAttrText == ATTR_TEXT && kAttrRangeFirst == ATTR_RANGE_FIRST);
// A size table met at the top level must be skipped as an unknown record.
static_assert(kTagSizeTable != TAG_DOCUMENT && kTagSizeTable != TAG_SHEET &&
              kTagSizeTable != TAG_SHEET_ALT && kTagSizeTable != TAG_COLUMN_BLOCK &&
              kTagSizeTable != TAG_SHEET_OPTIONS && kTagSizeTable != TAG_CELL_LIST &&
              kTagSizeTable != TAG_END_OF_DATA);

// Dates are packed as decimal digits, year * 10000 + month * 100 + day, so 2018, 7, 9 becomes
// 20180709 and not a day count.
static_assert(DateValue(2018, 7, 9) == 20180709u);
// Times are packed the same way with hundredths last: 9 * 1000000 + 5 * 10000 + 7 * 100 + 99 =
// 9050799. A leading zero in the hour simply disappears. The next check leaves out the hundredths,
// which then count as 0.
static_assert(TimeValue(9, 5, 7, 99) == 9050799u);
static_assert(TimeValue(12, 34, 56) == 12345600u);

namespace {

// A range that runs past the end gives an empty result instead of an exception, so output that is
// too short shows up in EXPECT_BYTES as a readable mismatch against the expected hex.
Bytes Slice(const Bytes &b, size_t at, size_t n)
{
    if (at + n > b.size()) return {};
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Reads little-endian. Unlike Slice it goes through at(), so an offset past the end throws
// std::out_of_range and fails the test instead of reading stray memory.
uint16_t U16At(const Bytes &b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Each byte is widened to uint32_t before the shift. As a plain int, a byte of 0x80 or more
// shifted by 24 would reach the sign bit.
uint32_t U32At(const Bytes &b, size_t at)
{
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
           static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Compares as hex text, so that a failure shows both byte strings.
#define EXPECT_BYTES(actual, hex) EXPECT_EQ(ToHex(actual), ToHex(FromHex(hex)))

}  // namespace

// ---- Bytes and records --------------------------------------------------------

TEST(FixtureWriter, ValuesAreLittleEndian)
{
    Writer w;
    // The second Counted call overrides the length word: it writes 9 but still only the three
    // bytes of "xyz". The sizes add up to 1 + 2 + 4 + 8 + 8 + 4 + 5 + 2 + 1 + 1 = 36, which is the
    // position checked at the end.
    w.U8(0x01).U16(0x0203).U32(0x04050607).F64(1.0).F64(-2.5).Counted("ab").Counted("xyz", 9)
        .Zeros(2).Raw("q").Raw(Bytes{0xFE});
    EXPECT_BYTES(w.Data(),
                 "01 | 03 02 | 07 06 05 04 | 00 00 00 00 00 00 F0 3F | 00 00 00 00 00 00 04 C0"
                 "| 02 00 61 62 | 09 00 78 79 7A | 00 00 | 71 | FE");
    EXPECT_EQ(w.Pos(), 36u);
}

TEST(FixtureWriter, PadUsesFillerAndPatchesLandInPlace)
{
    Writer w;
    w.SetFiller(0xA5);
    w.Pad(2);
    const uint32_t at = w.Pos();
    w.U32(0).U16(0).Zeros(1);
    w.PatchU32(at, 0x11223344);
    w.PatchU16(at + 4, 0xBEEF);
    // Nine bytes exist at this point, so the write at 8 replaces the last zero and adds two more,
    // giving 11 bytes.
    w.Overwrite(8, FromHex("01 02 03"));  // past the end: the output grows
    EXPECT_BYTES(w.Data(), "A5 A5 | 44 33 22 11 | EF BE | 01 02 03");
    // Patching does not grow the output as Overwrite does. A 32-bit patch at 8 needs bytes 8 to
    // 11, and the output ends after byte 10.
    EXPECT_THROW(w.PatchU32(8, 0), std::out_of_range);
}

TEST(FixtureWriter, NestedRecordsGetTheirLengths)
{
    Writer w;
    // The outer length covers the headers of the inner records as well as their payloads: (6 + 1)
    // + (6 + 2) = 15, or 0x0F. The second inner record is written by one call, so it needs no End
    // of its own.
    w.Begin(0x422D).Begin(0x4222).U8(0xAA).End().Record(0x4243, {1, 2}).End();
    EXPECT_BYTES(w.Data(),
                 "2D 42 0F 00 00 00"
                 "  22 42 01 00 00 00 AA"
                 "  43 42 02 00 00 00 01 02");
    EXPECT_EQ(w.Depth(), 0u);
    // Every Begin has been matched by now, so one more End has no record to close and must throw.
    EXPECT_THROW(w.End(), std::logic_error);
}

TEST(FixtureWriter, DeliberatelyWrongLengths)
{
    struct Case {
        const char *what;
        Bytes bytes;
        const char *hex;
    };
    // Finish closes whatever records the callback left open and fills in their lengths. The
    // "backwards" and "closed by Finish" cases depend on that, as they never call End.
    auto build = [](auto f) {
        Writer w;
        f(w);
        return w.Finish();
    };
    // A given length changes only the length field, and the payload bytes are written in full
    // regardless. End(0x10000) after one byte gives the field 00 00 01 00 followed by that single
    // byte. In the last case both lengths are computed: 1 for the inner record and 6 + 1 = 7 for
    // the outer one.
    const Case cases[] = {
        {"past the end", build([](Writer &w) { w.Begin(0x4240).U8(1).End(0x10000); }),
         "40 42 00 00 01 00 01"},
        {"zero", build([](Writer &w) { w.Begin(0x4240).Length(0).U32(0x11111111).End(); }),
         "40 42 00 00 00 00 11 11 11 11"},
        // payload starts at 8; ending at 0 is a length of -8
        {"backwards", build([](Writer &w) { w.Zeros(2).Begin(0x4240).LengthTo(0).U8(7); }),
         "00 00 40 42 F8 FF FF FF 07"},
        {"one-shot record", build([](Writer &w) { w.Record(0x4250, {9}, 100); }),
         "50 42 64 00 00 00 09"},
        {"bare header", build([](Writer &w) { w.Header(0x4242, 3); }), "42 42 03 00 00 00"},
        {"closed by Finish", build([](Writer &w) { w.Begin(0x4213).Begin(0x4214).U8(5); }),
         "13 42 07 00 00 00 14 42 01 00 00 00 05"},
    };
    for (const Case &c : cases) EXPECT_EQ(ToHex(c.bytes), ToHex(FromHex(c.hex))) << c.what;
}

TEST(FixtureWriter, HexHelpers)
{
    // Blanks, bars, dashes and line breaks between bytes are skipped, and both letter cases are
    // accepted. The expected layouts in this file use the blanks and bars to mark fields.
    EXPECT_EQ(FromHex("2d 42|0A-0b\n"), (Bytes{0x2D, 0x42, 0x0A, 0x0B}));
    EXPECT_EQ(ToHex({0x00, 0xAB}), "00 AB");
    // A lone digit is half a byte and is rejected, as are characters that are not hex digits, so a
    // typing slip in an expected layout cannot pass unnoticed.
    EXPECT_THROW(FromHex("2"), std::invalid_argument);
    EXPECT_THROW(FromHex("zz"), std::invalid_argument);
}

// ---- Body stream ----------------------------------------------------------------

TEST(FixtureBody, ColumnBlockWithSizeTables)
{
    BodyWriter b(0, Shape::Plain);
    b.BeginColumns()
        .Column(2)
        .ValueCell(1, 1.0)
        .FormulaCell(3, Formula::Number(2.0, kFormulaDate))
        .NoteCell(4)
        .Column(5)
        .TextCell(0, "ab")
        .EndColumns();
    // The column size table comes after the block and is not part of its length: 0x49 = 73 payload
    // bytes starting at 6 end at 78, and the table starts at 79. The formula size tables, by
    // contrast, lie inside the block, one behind each cell list.
    EXPECT_BYTES(b.Finish(),
                 "40 42 49 00 00 00"                                 // block, payload 6..78
                 "02"                                                // column 2
                 "50 42 21 00 00 00 03 00"                           // cell list at 7, 3 cells
                 "01 00 01 00 00 00 00 00 00 00 F0 3F"               // row 1 value 1.0
                 "03 00 03 00 08 02 00 00 00 00 00 00 00 00 40"      // row 3 formula, Q = 30
                 "04 00 04 00"                                       // row 4 note
                 "61 42 04 00 00 00 0C 00 00 00"                     // formula sizes: 42 - 30
                 "05"                                                // column 5
                 "50 42 0A 00 00 00 01 00 00 00 02 00 02 00 61 62"   // cell list at 57
                 "61 42 00 00 00 00"                                 // no formulas
                 "61 42 08 00 00 00 31 00 00 00 16 00 00 00");       // 56 - 7, 79 - 57
}

TEST(FixtureBody, FormulaSizeCountsFromOffsetThree)
{
    struct Case {
        const char *what;
        Formula formula;
        const char *entry;  // the cell entry, row 0
        uint32_t size;
    };
    // The size is the entry's length less the three bytes of row and type. The number entry has 15
    // bytes, giving 12, and "hi" with one extra byte has 12, giving 9. With both flags set the
    // builder still writes just the one number, and WithSize replaces the figure in the table
    // without changing the entry.
    const Case cases[] = {
        {"number", Formula::Number(2.0, kFormulaTime),
         "00 00 03 00 08 04 00 00 00 00 00 00 00 00 40", 12},
        {"text with extra", Formula::String("hi").WithExtra({0xEE}),
         "00 00 03 00 10 00 00 02 00 68 69 EE", 9},
        {"no result", Formula::NoResult(), "00 00 03 00 00 00 00", 4},
        {"both flags", Formula::Number(2.0).WithFlags(0x18),
         "00 00 03 00 18 00 00 00 00 00 00 00 00 00 40", 12},
        {"given size", Formula::NoResult(6).WithExtra({1, 2, 3}).WithSize(99),
         "00 00 03 00 00 06 00 01 02 03", 99},
    };
    for (const Case &c : cases) {
        BodyWriter b(0, Shape::Plain);
        b.BeginColumns().Column(0).FormulaCell(0, c.formula);
        const Bytes out = b.Finish();
        const Bytes entry = FromHex(c.entry);
        // block header 6, column byte, cell list header 6, count 2: the entry at 15
        EXPECT_EQ(ToHex(Slice(out, 15, entry.size())), ToHex(entry)) << c.what;
        // The cell list holds this one entry, so it ends where the entry ends and the formula size
        // table follows directly. Its length is 4 for a single size, and that size sits after the
        // 6-byte header.
        const size_t table = 15 + entry.size();
        EXPECT_EQ(ToHex(Slice(out, table, 6)), "61 42 04 00 00 00") << c.what;
        EXPECT_EQ(U32At(out, table + 6), c.size) << c.what;
    }
}

TEST(FixtureBody, TwoFormulasFillTheTableInOrder)
{
    BodyWriter b(0, Shape::Plain);
    // The value cell between the formulas gets no slot in the table. A reader therefore has to
    // advance through the sizes per formula, not per cell.
    b.BeginColumns().Column(0).FormulaCell(0, Formula::NoResult()).ValueCell(1, 0)
        .FormulaCell(2, Formula::String("abc"));
    const Bytes out = b.Finish();
    // entries: 15..21 (S 4), 22..33, 34..45 (S 9); cell list payload ends at 46
    EXPECT_BYTES(Slice(out, 46, 14), "61 42 08 00 00 00 04 00 00 00 09 00 00 00");
}

TEST(FixtureBody, TextAndRawCells)
{
    BodyWriter b(0, Shape::Plain);
    // RawCell writes row, type and the given bytes with no check of the type, which is how types
    // 0, 7 and 255 get into a list. An empty payload leaves a bare four-byte entry.
    b.BeginColumns().Column(0)
        .TextCell(1, "\xC4", kCellTextAlt)
        .RawCell(2, 0, {})
        .RawCell(3, 7, {})
        .RawCell(4, 255, {0xDE})
        .RawCell(5, kCellFormula, {0x08, 0x00});
    const Bytes out = b.Finish();
    // The count follows the block header (6), the column number (1) and the cell list header (6),
    // hence offset 13.
    EXPECT_EQ(U16At(out, 13), 5u);  // every raw cell counts
    EXPECT_BYTES(Slice(out, 15, 32),
                 "01 00 06 00 01 00 C4 | 02 00 00 00 | 03 00 07 00 | 04 00 FF 00 DE"
                 "| 05 00 03 00 08 00 | 61 42 04 00 00 00");
    // The five entries take 7 + 4 + 4 + 5 + 6 = 26 bytes from 15, so the table is at 41 and its
    // first size at 47. The raw formula entry has 6 bytes, and 6 - 3 = 3.
    EXPECT_EQ(U32At(out, 47), 3u);  // a raw formula counts from its fourth byte
}

TEST(FixtureBody, RichTextParagraphs)
{
    BodyWriter b(0, Shape::Plain);
    b.BeginColumns().Column(0).RichTextCell(7, RichText::Paragraphs({{"ab", kAttrText, 1}}));
    const Bytes out = b.Finish();
    // L counts the bytes after its own field: 2 + 1 + 2 + 2 for the lead-in, 4 for the text, 2 + 7
    // for the attribute count and its filler, and 8 for the attribute, which makes 28. The whole
    // entry is then 4 + 2 + 4 + 28 = 38 bytes.
    EXPECT_BYTES(Slice(out, 15, 38),
                 "07 00 05 00 | 00 00 | 1C 00 00 00"           // u16, L = 28
                 "00 00 | 00 | 00 00 | 01 00"                  // own-pool flag 0, P = 1
                 "02 00 61 62 | 01 00 | 00 00 00 00 00 00 00"  // text, x = 1, x + 6 bytes
                 "B6 0F | 00 00 00 00 00 00");                 // attribute id, 6 bytes
    EXPECT_EQ(out.size(), 15u + 38u + 6u + 10u);  // then the two size tables
}

TEST(FixtureBody, RichTextOwnPoolUsesBodyPositions)
{
    AttrPool pool;
    // Both records have no entries, so each is a bare 22 bytes. That puts the second one at 64 +
    // 22 = 86 and the end at 108.
    pool.records = {{kAttrRangeFirst, {}}, {kAttrText, {}}};
    BodyWriter b(0, Shape::Plain);
    b.BeginColumns().Column(0).RichTextCell(0, RichText::OwnPool(pool));
    const Bytes out = b.Finish();
    // cell at 15, L at 21, data at 25: two bytes, the flag, the pool header at
    // 28 (36 bytes), the records at 64 and 86, the data's end at 108
    EXPECT_EQ(U32At(out, 21), 83u);
    EXPECT_EQ(out.at(27), 1u);
    // k and o are positions in the whole body stream, not relative to the cell or the pool. A pool
    // embedded further along must therefore have its values computed from where it lands. The m
    // term is zero here, so k is the first record's position less 14.
    EXPECT_EQ(U32At(out, 60), 64u - 14u);  // k
    EXPECT_EQ(U16At(out, 66), kAttrRangeFirst);
    EXPECT_EQ(U32At(out, 64 + 18), 86u);   // o, with c = 0
    EXPECT_EQ(U16At(out, 88), kAttrText);
    EXPECT_EQ(U32At(out, 86 + 18), 108u);
    EXPECT_BYTES(Slice(out, 108, 6), "61 42 00 00 00 00");
}

TEST(FixtureBody, SheetOptionsRecord)
{
    SheetOptions o("Tab");
    o.afterName[0] = 1;
    o.mBytes = {0xEE, 0xEF};
    o.beforeFlag[2] = 3;
    o.flag = 0;
    o.tail = {0x99};
    BodyWriter b(0, Shape::Plain);
    b.Options(o);
    // The stated length 0x15 is 5 for the counted name, 7 bytes after it, 4 for the counted
    // mBytes, 3 before the flag, the flag itself and one tail byte, 21 in all.
    EXPECT_BYTES(b.Finish(),
                 "42 42 15 00 00 00 | 03 00 54 61 62 | 01 00 00 00 00 00 00"
                 "| 02 00 EE EF | 00 00 03 | 00 | 99");

    // These two overrides damage only the words. The name's own bytes are still written after a
    // name length of 200, and the record claims 5 bytes while holding more.
    o.nameLength = 200;
    o.length = 5;
    BodyWriter damaged;
    damaged.Options(o);
    EXPECT_BYTES(Slice(damaged.Finish(), 0, 10), "42 42 05 00 00 00 C8 00 54 61");
}

TEST(FixtureBody, SheetsCloseOneAnother)
{
    BodyWriter b(0, Shape::Plain);
    // No End calls are needed: the second BeginSheet closes the first sheet, and Finish closes the
    // second sheet and the document. The document length is (6 + 29) + (6 + 22) = 63, or 0x3F.
    b.BeginDocument().BeginSheet().Options("A").SheetAlt({0x01}).BeginSheet().Options("B");
    EXPECT_BYTES(b.Finish(),
                 "2D 42 3F 00 00 00"
                 "  22 42 1D 00 00 00"
                 "    42 42 10 00 00 00 01 00 41 00 00 00 00 00 00 00 00 00 00 00 00 01"
                 "    43 42 01 00 00 00 01"
                 "  22 42 16 00 00 00"
                 "    42 42 10 00 00 00 01 00 42 00 00 00 00 00 00 00 00 00 00 00 00 01");
}

TEST(FixtureBody, ColumnEntryShapes)
{
    struct Case {
        const char *what;
        Bytes block;
        const char *hex;
    };
    auto build = [](auto f) {
        BodyWriter b(0, Shape::Plain);
        b.BeginColumns();
        f(b);
        return b.Finish();
    };
    // In each case the table after the block shows what the entry size covers. The first entry is
    // an empty cell list of 8 bytes plus an empty formula table of 6, giving 0x0E. With a
    // sub-record in front, its 7 bytes are in the block length but not in the entry size, which
    // stays 12 + 6 = 0x12.
    const Case cases[] = {
        {"an entry with nothing written gets an empty cell list",
         build([](BodyWriter &b) { b.Column(3); }),
         "40 42 0F 00 00 00 | 03 | 50 42 02 00 00 00 00 00 | 61 42 00 00 00 00"
         "| 61 42 04 00 00 00 0E 00 00 00"},
        {"a sub-record ahead of the cell list; the size counts from the cell list",
         build([](BodyWriter &b) { b.Column(1).Record(0x4321, {0xAA}).NoteCell(0); }),
         "40 42 1A 00 00 00 | 01 | 21 43 01 00 00 00 AA"
         "| 50 42 06 00 00 00 01 00 00 00 04 00 | 61 42 00 00 00 00"
         "| 61 42 04 00 00 00 12 00 00 00"},
        {"a further sub-record after the formula sizes counts in the entry",
         build([](BodyWriter &b) { b.Column(1).NoteCell(0).EndCells().Record(0x4321, {}); }),
         "40 42 19 00 00 00 | 01 | 50 42 06 00 00 00 01 00 00 00 04 00 | 61 42 00 00 00 00"
         "| 21 43 00 00 00 00 | 61 42 04 00 00 00 18 00 00 00"},
        {"an entry without a cell list counts from after its column number",
         build([](BodyWriter &b) { b.Column(0).NoCellList().Column(1).NoteCell(0); }),
         "40 42 14 00 00 00 | 00 | 01 | 50 42 06 00 00 00 01 00 00 00 04 00"
         "| 61 42 00 00 00 00 | 61 42 08 00 00 00 00 00 00 00 12 00 00 00"},
        {"overridden count, sizes and lengths",
         build([](BodyWriter &b) {
             // Each override replaces one stored figure. Length(0) applies to the cell list, the
             // innermost record open after the note cell, so the block's own length is still
             // computed as 1 + 12 + 10 = 0x17.
             b.Column(9).EntrySize(0xFFFF).NoteCell(0).CellCount(9).FormulaSizes({7}).Length(0);
         }),
         "40 42 17 00 00 00 | 09 | 50 42 00 00 00 00 09 00 00 00 04 00"
         "| 61 42 04 00 00 00 07 00 00 00 | 61 42 04 00 00 00 FF FF 00 00"},
        {"a column size table as given",
         build([](BodyWriter &b) { b.ColumnSizes({1, 2, 3}).Column(0); }),
         "40 42 0F 00 00 00 | 00 | 50 42 02 00 00 00 00 00 | 61 42 00 00 00 00"
         "| 61 42 0C 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00"},
        {"an empty block", build([](BodyWriter &) {}),
         "40 42 00 00 00 00 | 61 42 00 00 00 00"},
    };
    for (const Case &c : cases) EXPECT_EQ(ToHex(c.block), ToHex(FromHex(c.hex))) << c.what;
}

TEST(FixtureBody, FillerReachesUninterpretedBytesOnly)
{
    BodyWriter b(0, Shape::Plain);
    b.SetFiller(0xA5);
    b.BeginColumns().Column(0).FormulaCell(1, Formula::Number(0.0));
    const Bytes out = b.Finish();
    // Of the whole entry only the byte after the type takes the filler. Flags, format and the
    // number itself must stay exact, or a reader would see a different cell.
    EXPECT_BYTES(Slice(out, 15, 15), "01 00 03 A5 08 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(U32At(out, 36), 12u);  // the filler byte at Q is counted
}

TEST(FixtureBody, MisuseThrows)
{
    // Each check starts from a fresh writer and never reaches Finish, so the exception has to come
    // from the misplaced call itself. The rules covered are that cells need an open column,
    // columns need an open block, a cell list cannot be closed before it is opened or reopened
    // once closed, and NoCellList is too late after a cell.
    EXPECT_THROW(BodyWriter().ValueCell(0, 1), std::logic_error);
    EXPECT_THROW(BodyWriter().BeginDocument().Column(0), std::logic_error);
    EXPECT_THROW(BodyWriter().BeginColumns().Column(0).EndCells(), std::logic_error);
    EXPECT_THROW(BodyWriter().BeginColumns().Column(0).NoteCell(0).NoCellList(), std::logic_error);
    EXPECT_THROW(BodyWriter().BeginColumns().Column(0).NoteCell(0).EndCells().NoteCell(1),
                 std::logic_error);
    EXPECT_THROW(BodyWriter().EndSheet(), std::logic_error);
    EXPECT_THROW(BodyWriter().CellCount(1), std::logic_error);
}

// A walk over a generated sheet that follows the size tables the way the
// readers do: each column size must lead to the next column number, each
// formula size to the next cell entry, and the cells must come back as built.
TEST(FixtureBody, SizeTablesHoldAcrossALargeSheet)
{
    using Cell = std::tuple<unsigned, unsigned, unsigned>;  // column, row, type
    std::vector<Cell> built;
    BodyWriter b(0, Shape::Plain);
    b.BeginColumns();
    // The steps of 5 run from 0 to 255, the highest column number a single byte can hold, which
    // makes 52 columns. The 300 rows go beyond 255, so both bytes of the row number are used.
    for (unsigned c = 0; c < 256; c += 5) {
        b.Column(static_cast<uint8_t>(c));
        for (unsigned r = 0; r < 300; ++r) {
            const uint16_t row = static_cast<uint16_t>(r);
            // Adding the column shifts the cycle, so the columns do not all begin with the same
            // kind: column 0 starts with a value cell and column 5 with rich text. The lengths
            // below vary with the row and include zero, so a wrong size cannot go unnoticed by
            // hitting a fixed entry length.
            const unsigned kind = (c + r) % 6;
            if (kind == 0) b.ValueCell(row, r);
            if (kind == 1) b.TextCell(row, std::string(r % 7, 'x'));
            if (kind == 2) b.FormulaCell(row, Formula::String(std::string(r % 5, 'y')));
            if (kind == 3) b.FormulaCell(row, Formula::Number(1).WithExtra(Bytes(r % 3, 0)));
            if (kind == 4) b.NoteCell(row);
            if (kind == 5) b.RichTextCell(row, RichText::Paragraphs({{"p", 0, static_cast<uint16_t>(r % 4)}}));
            // Two kinds map to the formula type because the type byte does not tell text results
            // from numbers.
            const unsigned types[] = {kCellValue, kCellText, kCellFormula, kCellFormula, kCellNote,
                                      kCellRichText};
            built.emplace_back(c, r, types[kind]);
        }
    }
    const Bytes out = b.Finish();

    std::vector<Cell> walked;
    ASSERT_EQ(U16At(out, 0), kTagColumnBlock);
    // The first byte after the block's payload. The column size table's header is there, so the
    // sizes start 6 bytes further on.
    const size_t end = 6 + U32At(out, 2);
    size_t sizeCursor = end + 6;
    size_t p = 6;
    while (p < end) {
        // The column number has to be stepped over first, since the entry size counts from the
        // byte after it.
        const unsigned column = out.at(p++);
        const size_t entryEnd = p + U32At(out, sizeCursor);
        sizeCursor += 4;
        ASSERT_EQ(U16At(out, p), kTagCellList);
        // The list's length covers its count word and entries. Its header is added to reach the
        // end, where the formula size table begins.
        const size_t listEnd = p + 6 + U32At(out, p + 2);
        size_t formulaCursor = listEnd + 6;
        const unsigned n = U16At(out, p + 6);
        size_t q = p + 8;
        for (unsigned i = 0; i < n; ++i) {
            // The row takes two bytes and the type one. The fourth byte of the entry is not looked
            // at, and the step of 4 below passes over it.
            const unsigned row = U16At(out, q), type = out.at(q + 2);
            walked.emplace_back(column, row, type);
            q += 4;
            if (type == kCellValue) q += 8;
            if (type == kCellText) q += 2 + U16At(out, q);
            if (type == kCellFormula) {
                // The size counts from the entry's fourth byte, but q is already one past it,
                // hence the - 1. A formula without a result has size 4 in a 7-byte entry: 4 + 4 -
                // 1 = 7.
                q += U32At(out, formulaCursor) - 1;
                formulaCursor += 4;
            }
            // Past the entry's first four bytes come a 16-bit word, L as 32 bits, and then L bytes
            // of data.
            if (type == kCellRichText) q += 6 + U32At(out, q + 2);
        }
        // A single wrong formula size or cell length would leave q off the list's end. The two
        // checks after it make sure that the formula sizes are used up exactly and that the column
        // size leads to the same place.
        ASSERT_EQ(q, listEnd) << "column " << column;
        ASSERT_EQ(formulaCursor, listEnd + 6 + U32At(out, listEnd + 2)) << "column " << column;
        ASSERT_EQ(entryEnd, formulaCursor) << "column " << column;
        // The next column is found through the size table, not from q, so the table itself is what
        // carries the walk forward.
        p = entryEnd;
    }
    // The walk must use up the block, the column sizes and the output together, which rules out
    // spare table slots and trailing bytes.
    EXPECT_EQ(p, end);
    EXPECT_EQ(sizeCursor, end + 6 + U32At(out, end + 2));
    EXPECT_EQ(sizeCursor, out.size());
    EXPECT_EQ(walked, built);
}

// ---- Style stream -----------------------------------------------------------------

TEST(FixtureStyle, PoolWithComputedPositions)
{
    AttrPool pool;
    pool.nBytes = {0xAB};
    pool.m = 2;
    pool.records = {{kAttrText, {"hi"}}, {kAttrRangeFirst, {}}};
    PoolLayout layout;
    const Bytes out = StyleStream(pool, &layout);
    // k is chosen so that k + 4 * m + 14 leads to the first record: 27 + 8 + 14 = 49. In the same
    // way o + 4 * c leads to the next record, so with one entry o is 102 - 4 = 98, or 0x62, and
    // the last record points at the pool's end.
    EXPECT_BYTES(out,
                 "13 42 76 00 00 00"
                 "14 42 70 00 00 00"
                 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 20 bytes at 12
                 "01 00 AB | 00 00 00 00 00 00 00 00 | 02 00"                    // n, 8 bytes, m
                 "1B 00 00 00"                               // k = 49 - 4*2 - 14
                 // record at 49: id, c = 1, o = 102 - 4
                 "00 00 B6 0F 00 00 00 00 00 00 00 00 00 00 00 00 01 00 62 00 00 00"
                 "00 00 00 00 00 00 00 00 00 00 00 00 00 | 00 00 | 02 00 68 69"
                 "| 00 00 00 00 | 00 00 | 00 00 00 00 00 00"
                 // record at 102: c = 0, o = 124, the pool's end
                 "00 00 9A 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7C 00 00 00");
    // The layout reports positions from the start of the stream, with both record headers counted,
    // so tests can use them as offsets into the output without further sums.
    EXPECT_EQ(layout.header, 12u);
    EXPECT_EQ(layout.firstRecord, 49u);
    EXPECT_EQ(layout.records, (std::vector<uint32_t>{49, 102}));
    EXPECT_EQ(layout.end, 124u);
}

TEST(FixtureStyle, EntryFieldsAndExplicitPointers)
{
    PoolEntry e("T");
    e.before = {1, 2};
    e.after = {3};
    AttrPool pool;
    pool.k = 0xFFFFFFF0;
    pool.gap = {0x77};
    // WithC changes only the stored c; the record still has its single entry. Next takes the index
    // of the target record and works o back from it, while WithO stores the value as it is.
    pool.records = {AttrRecord(kAttrText, {e}).WithC(5).Next(0),  // o + 4*5 leads back to itself
                    AttrRecord(0x0FA0).WithO(0x1234).WithTail({0x55})};
    Writer w;
    w.SetFiller(0xA5);
    // Three bytes in front make the pool start off zero, so a position wrongly counted from the
    // pool instead of from the output would show.
    w.Zeros(3);
    const PoolLayout layout = WritePool(w, pool);
    const Bytes out = w.Finish();
    EXPECT_EQ(U32At(out, 3 + 32), 0xFFFFFFF0u);
    EXPECT_EQ(out.at(3 + 36), 0x77);
    EXPECT_EQ(layout.firstRecord, 3u + 37u);
    const uint32_t r0 = layout.records[0];
    EXPECT_EQ(U16At(out, r0 + 16), 5u);
    // With c = 5 the pointer is r0 - 4 * 5, and a reader that adds 4 * c arrives at this same
    // record again. Such a pool is a loop for testing readers.
    EXPECT_EQ(U32At(out, r0 + 18), r0 - 20u);
    EXPECT_BYTES(Slice(out, r0 + 22, 33),
                 "A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 | 02 00 01 02 | 01 00 54"
                 "| A5 A5 A5 A5 | 01 00 03 | A5 A5 A5 A5 A5 A5");
    const uint32_t r1 = layout.records[1];
    EXPECT_EQ(r1, r0 + 22 + 33);
    EXPECT_EQ(U32At(out, r1 + 18), 0x1234u);
    EXPECT_EQ(out.at(r1 + 22), 0x55);
    EXPECT_EQ(layout.end, r1 + 23);

    AttrPool bad;
    // The pool has a single record, so index 2 names nothing. The target is looked up when the
    // pool is written, which is why the exception is expected from WritePool and not from Next.
    bad.records = {AttrRecord(kAttrText).Next(2)};
    Writer w2;
    EXPECT_THROW(WritePool(w2, bad), std::logic_error);
}

TEST(FixtureStyle, StyleWriterAndEmptyStream)
{
    StyleWriter s;
    // The 3 is a false length for the pool record. Its 36 bytes are still written, and the
    // enclosing record counts them in full: 7 + 6 + 36 = 49, or 0x31. The record after it
    // therefore starts at 6 + 49 = 55.
    s.Pools().Record(0x4220, {7}).Pool(AttrPool{}, 3).EndPools().Record(0x1111, {});
    const Bytes out = s.Finish();
    EXPECT_BYTES(Slice(out, 0, 19), "13 42 31 00 00 00 | 20 42 01 00 00 00 07 | 14 42 03 00 00 00");
    EXPECT_EQ(s.Layout().header, 19u);
    EXPECT_EQ(U32At(out, 19 + 32), 19u + 36u - 14u);
    EXPECT_BYTES(Slice(out, 55, 6), "11 11 00 00 00 00");

    // The empty stream is not zero bytes long: it has the enclosing record with one 0x4220 record
    // of four zero bytes, and no pool.
    EXPECT_BYTES(EmptyStyleStream(), "13 42 0A 00 00 00 20 42 04 00 00 00 00 00 00 00");
}

// ---- Document information and version list ----------------------------------------

TEST(FixtureInfo, ZeroFilledLayout)
{
    const Bytes plain = DocInfo(Shape::Plain).Build();
    EXPECT_EQ(plain, Bytes(834, 0));

    DocInfo info(Shape::Plain);
    info.header = "fifteen-bytes!!";
    info.password = 1;
    const Bytes out = info.Build();
    // The header text is not held in a fixed slot, so its 15 bytes add to the size and move
    // everything after them.
    ASSERT_EQ(out.size(), 834u + 15u);
    EXPECT_EQ(U16At(out, 0), 15u);
    EXPECT_EQ(out.at(19), 1u);  // the flag, 4 + H
}

TEST(FixtureInfo, FieldsAtTheirOffsets)
{
    DocInfo info(Shape::Plain);
    info.header = "H";
    info.word = 0x0102;
    info.afterFlag = {9, 9, 9, 9};
    info.created = {"Ann", DateValue(2018, 7, 9), 1020300};
    info.changed = {"Bo", 1, 2};
    info.printed = {"", 3, 4};
    info.title = "T";
    info.subject = "S";
    info.comment = "C";
    info.keywords = "K";
    info.user[0] = {"n0", "v0"};
    info.user[3] = {"", "v3"};
    info.textA = "aa";
    info.textB = "b";
    info.value1 = 5;
    info.value2 = 6;
    info.time = TimeValue(12, 34, 56);
    info.number = 65535;
    info.tail = {0xEE};
    const Bytes out = info.Build();
    // Only the header text, the two texts near the end and the tail add to the fixed 834 bytes.
    // Names, title and the other slot texts are padded to a fixed width, so their lengths leave
    // the size alone.
    ASSERT_EQ(out.size(), 834u + 1 + 2 + 1 + 1);

    // The leading 1 in the offsets is the one-byte header text; the rest is the position with an
    // empty header. The three stamps lie 41 bytes apart, each a 33-byte name slot with date and
    // time. Title and subject take 65 bytes each, and the four user pairs 42 each, ending at 816.
    const struct {
        size_t at;
        const char *hex;
    } fields[] = {
        {0, "01 00 48 | 02 01 | 00 | 09 09 09 09"},
        {1 + 9, "03 00 41 6E 6E 00"},
        {1 + 9 + 33, "E5 EE 33 01 | 8C 91 0F 00"},
        {1 + 50, "02 00 42 6F"},
        {1 + 50 + 33, "01 00 00 00 02 00 00 00"},
        {1 + 91 + 33, "03 00 00 00 04 00 00 00"},
        {1 + 132, "01 00 54 00"},
        {1 + 197, "01 00 53 00"},
        {1 + 262, "01 00 43 00"},
        {1 + 519, "01 00 4B 00"},
        {1 + 648, "02 00 6E 30"},
        {1 + 648 + 21, "02 00 76 30"},
        {1 + 648 + 3 * 42, "00 00"},
        {1 + 648 + 3 * 42 + 21, "02 00 76 33"},
        {1 + 816, "02 00 61 61 | 01 00 62 | 05 00 00 00 | 06 00 00 00 | 00 61 BC 00 | FF FF | EE"},
    };
    for (const auto &f : fields) {
        const Bytes want = FromHex(f.hex);
        EXPECT_EQ(ToHex(Slice(out, f.at, want.size())), ToHex(want)) << "offset " << f.at;
    }
}

TEST(FixtureInfo, OverlongSlots)
{
    // A 70-byte title runs on over the subject's slot.
    const std::string title(70, 't');
    DocInfo runOn(Shape::Plain);
    // The title's text runs from 134 to 203. The subject's slot begins at 197, so its length word
    // and its first five letters are overwritten, and what is left starts with "ct" at 204. The
    // total size does not change.
    runOn.title = title;
    runOn.subject = "Subject-text";
    const Bytes a = runOn.Build();
    ASSERT_EQ(a.size(), 834u);
    EXPECT_EQ(U16At(a, 132), 70u);
    EXPECT_EQ(Slice(a, 134, 70), TextBytes(title));
    EXPECT_EQ(Slice(a, 204, 7), TextBytes("ct-text"));

    // The length word alone beyond the slot leaves what follows intact.
    DocInfo longWord(Shape::Plain);
    // Here 63 characters fill the slot exactly, up to 196, and only the length word claims 70. A
    // reader that trusts the word would run into the subject.
    longWord.title = Slot(std::string(63, 't'), 70);
    longWord.subject = "S";
    const Bytes b = longWord.Build();
    EXPECT_EQ(U16At(b, 132), 70u);
    EXPECT_BYTES(Slice(b, 196, 4), "74 01 00 53");

    // Damaged header length: only the word changes.
    DocInfo header(Shape::Plain);
    header.header = "xy";
    header.headerLength = 0xFFFF;
    const Bytes c = header.Build();
    EXPECT_EQ(c.size(), 836u);
    EXPECT_BYTES(Slice(c, 0, 4), "FF FF 78 79");
}

TEST(FixtureVersions, EntryLayout)
{
    VersionList v;
    v.word = 0x1234;
    v.entries = {{"v1", "abc", {"Al", DateValue(2018, 7, 9), 1020300}}};
    const Bytes out = v.Build();
    // An entry's fixed part is 45 bytes: two length words and a 41-byte stamp. The 4 in front is
    // the list's word and count, and 2 + 3 are the characters of the two texts.
    ASSERT_EQ(out.size(), 4u + 45u + 2u + 3u);
    EXPECT_BYTES(out,
                 "34 12 | 01 00 | 02 00 76 31 | 03 00 61 62 63"
                 "| 02 00 41 6C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                 "  00 00 00 00 00 00"
                 "| E5 EE 33 01 | 8C 91 0F 00");

    VersionList counted;
    // The stored count is overridden while two entries are written, which gives a list that
    // promises more than it holds. The second entry starts at 4 + 45 = 49.
    counted.count = 5;
    counted.entries = {{"", "", {}}, {"x", "", {}}};
    const Bytes c = counted.Build();
    EXPECT_EQ(c.size(), 4u + 45u + 46u);
    EXPECT_EQ(U16At(c, 2), 5u);
    EXPECT_BYTES(Slice(c, 49, 3), "01 00 78");

    EXPECT_BYTES(VersionList{}.Build(), "00 00 00 00");
}

// ---- Whole documents ------------------------------------------------------------------

TEST(FixtureDocument, MinimalDocument)
{
    const Streams s = MinimalDocument();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s.count(kVersionStream), 0u);
    // The column size table here, as in the sample, has tag 0x4200, where the plain shape used
    // above writes 0x4261. Its single size is 0x1A = 26, a cell list of 20 bytes and an empty
    // formula table of 6.
    EXPECT_BYTES(s.at(kBodyStream),
                 "2D 42 6A 00 00 00"
                 "21 42 18 00 00 00 05 02 08 00 53 74 61 6E 64 61 72 64 00 00 00 00 00 01 00 00 05 02 FF 7C"
                 "22 42 46 00 00 00"
                 "40 42 1B 00 00 00"
                 "00 | 50 42 0E 00 00 00 01 00 | 00 00 01 00 00 00 00 00 00 00 F0 3F"
                 "00 42 00 00 00 00"
                 "00 42 04 00 00 00 1A 00 00 00"
                 "42 42 15 00 00 00 06 00 53 68 65 65 74 31 00 00 00 00 00 00 00 00 00 00 00 00 01");
    EXPECT_EQ(s.at(kStyleStream), EmptyStyleStream());
    const Bytes &info = s.at(kInfoStream);
    ASSERT_EQ(info.size(), 834u + 15u);
    EXPECT_BYTES(Slice(info, 0, 19), "0F 00 53 66 78 44 6F 63 75 6D 65 6E 74 49 6E 66 6F 0B 00");
    // The length word and the word after the header text are checked above. They account for 4 of
    // the fixed 834 bytes, and the remaining 830 must be zero.
    EXPECT_EQ(Slice(info, 19, 834 - 4), Bytes(834 - 4, 0));
}

// The builder's documents begin as the real StarOffice sample does
// (tests/data): the document record opens with the same 0x4221 record, size
// tables carry the sample's tag, and "SfxDocumentInfo" begins with the same
// header text and word. The plain shape has none of it.
TEST(FixtureDocument, SampleShapeAsStarOfficeWritesIt)
{
    // The sample is found relative to this source file through the path the compiler recorded, so
    // that path must still resolve when the test runs.
    const std::string here = __FILE__;  // tests/fixture_test.cpp
    const std::string sample = here.substr(0, here.find_last_of('/')) + "/data/testStarOffice-5.2-calc.d/";
    auto read = [&](const char *name) {
        std::ifstream in(sample + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const Bytes realBody = read(kBodyStream);
    const Bytes realInfo = read(kInfoStream);
    // A file that cannot be opened reads as empty. These checks stop the test at that point,
    // before Slice would return empty ranges or U16At would throw.
    ASSERT_GE(realBody.size(), 60u);
    ASSERT_GE(realInfo.size(), 19u);

    const Streams s = MinimalDocument();
    EXPECT_EQ(Slice(s.at(kBodyStream), 6, 30), Slice(realBody, 6, 30));  // the 0x4221 record
    EXPECT_EQ(U16At(realBody, 54), kTagSizeTable);                        // a size table there
    EXPECT_EQ(Slice(s.at(kInfoStream), 0, 19), Slice(realInfo, 0, 19));

    BodyWriter plain(0, Shape::Plain);
    plain.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(0, 1.0).EndColumns();
    const Bytes p = plain.Options("Sheet1").Finish();
    EXPECT_EQ(U16At(p, 6), 0x4222u);                    // the sheet record comes first
    // The offset is three record headers of 6, the column number and a cell list of 20 bytes: 18 +
    // 1 + 20 = 39.
    EXPECT_EQ(U16At(p, 39), kTagSizeTablePlain);  // the formula size table after the cell
    EXPECT_BYTES(Slice(DocInfo(Shape::Plain).Build(), 0, 3), "00 00 00");
}

TEST(FixtureDocument, StreamsCanBeReplacedAndDropped)
{
    Document d;
    // A default document has all four streams, the version list among them as four zero bytes,
    // whereas MinimalDocument leaves that one out.
    EXPECT_EQ(d.Build().size(), 4u);
    EXPECT_EQ(d.Build().at(kVersionStream), Bytes(4, 0));

    DocInfo info;
    info.password = 1;
    d.info = info.Build();
    // A stream that has been reset is left out of the result altogether, not written as an empty
    // one, and the others are not affected.
    d.style.reset();
    const Streams s = d.Build();
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.count(kStyleStream), 0u);
    EXPECT_EQ(s.at(kInfoStream).at(4 + 15), 1u);  // after the header text
    EXPECT_EQ(s.at(kBodyStream), MinimalBody());
}
