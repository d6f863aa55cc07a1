// Value cells, text cells and formula results: what each kind of cell sends
// to the host, byte for byte, and where it leaves the row counter. Mostly
// through whole documents; the cases that need a stream ending at an exact
// byte call DeliverValueCell and EmitTextCell on a reader of their own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cell_trace.h"
#include "cells.h"
#include "value_cell.h"

namespace {

using namespace celltrace;
using sdckit::BodyWriter;
using sdckit::Bytes;
using sdckit::Formula;
using sdckit::FromHex;

// ---- Formula results -------------------------------------------------------------------------

// Flag 0x08 delivers the stored value with the format that its format word
// names (2 date, 4 time, 6 date and time, anything else none), also when 0x10
// is set as well; 0x10 alone delivers the stored text, and an empty one sends
// the closing pair without opening a text cell; neither flag delivers
// nothing, and the next skip covers the row. Every formula ends at Q + S,
// whatever stands between its result and its end.
TEST(FormulaCell, ResultByFlagsAndFormatWord)
{
    Bytes extra = {0x01, 0x02, 0x03, 0x04, 0x05};
    Formula both = Formula::Number(7, 4).WithFlags(0x18);
    both.text = "no";  // written after the value, never read
    Formula none = Formula::NoResult(2);
    none.number = 9.0;  // stored, but no flag says so
    BodyWriter b;
    b.SetFiller(0xA5);
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0)
        .FormulaCell(0, Formula::Number(1.5, 2).WithExtra(extra))
        .FormulaCell(1, Formula::Number(2.5, 4))
        .FormulaCell(2, Formula::Number(3.5, 6).WithExtra(extra))
        .FormulaCell(3, Formula::Number(4.5, 9))
        .FormulaCell(4, Formula::Number(5.5, 1))
        .FormulaCell(5, both)
        .FormulaCell(6, Formula::String("txt", 2).WithExtra(extra))
        .FormulaCell(7, Formula::String(""))
        .FormulaCell(8, none)
        .ValueCell(9, 10);
    b.Column(1)
        .FormulaCell(0, Formula::String("t").WithFlags(0x30))
        .FormulaCell(1, Formula::Number(11).WithFlags(0xF7));
    b.EndColumns().Options("F");
    std::string expected = First("F", 2, 10);
    expected += Value(1.5, 1);  // row 0: format word 2, a date
    expected += Value(2.5, 2);  // row 1: 4, a time
    expected += Value(3.5, 3);  // row 2: 6, date and time
    expected += Value(4.5, 0);  // rows 3 and 4: no display format
    expected += Value(5.5, 0);
    expected += Value(7, 2);  // row 5: both flags, the value
    expected += Text("txt");  // row 6
    expected += CellEnd();    // row 7: the empty text leaves rowNo at 7
    expected += Skip(1);      // row 8: no result; the skip to it moves rowNo
    expected += Skip(1) + Value(10);
    expected += Skip(0) + Text("t");  // column 1, row 0: 0x10 among other flags
    // Row 1: 0xF7 lacks 0x08 and has 0x10, so the stored double is read as a
    // counted text, whose length (its first two bytes) is 0.
    expected += CellEnd();
    EXPECT_EQ(TraceOf(b.Finish()), expected + DocumentEnd() + ReadCall() + Closed());
}

// ---- Text cells --------------------------------------------------------------------------

// One byte per character, as its value: a line feed is a line break, a tab
// the tab code, a carriage return an ordinary character. The single byte 0xFF
// is the empty-cell marker (nothing at all, the row stays free), two of them
// are two characters, and an empty text is the closing pair alone.
TEST(TextCell, BytesBecomeCharactersBreaksAndTabs)
{
    Bytes body = OneSheet("T", [](BodyWriter &b) {
        b.Column(0)
            .TextCell(0, "ab\nc")
            .TextCell(1, "\t")
            .TextCell(2, "\r")
            .TextCell(3, "\xFF")
            .TextCell(4, "\xFF\xFF")
            .TextCell(5, "")
            .TextCell(6, "x", sdckit::kCellTextAlt)
            .TextCell(7, std::string("\x00\x80\xFE\x0B", 4))
            .ValueCell(8, 1);
    });
    const std::string open = "SOOpenTextCell 0x0 0x0 0x0\n";
    EXPECT_EQ(TraceOf(body),
              First("T", 1, 9) +
                  // row 0
                  open +
                  "SOEmitChar 0x61\nSOEmitChar 0x62\nSOEmitBreak 0x1 0x0\nSOEmitChar 0x63\n" +
                  CellEnd() +
                  // rows 1 and 2
                  open + "SOEmitSpecial 0x1\n" + CellEnd() + open + "SOEmitChar 0xd\n" + CellEnd() +
                  // row 3: the marker; row 4 is reached by a skip
                  Skip(1) + open + "SOEmitChar 0xff\nSOEmitChar 0xff\n" + CellEnd() +
                  // row 5: closing pair only; row 6 is reached by a skip
                  CellEnd() + Skip(1) + open + "SOEmitChar 0x78\n" + CellEnd() +
                  // row 7
                  open + "SOEmitChar 0x0\nSOEmitChar 0x80\nSOEmitChar 0xfe\nSOEmitChar 0xb\n" +
                  CellEnd() + Value(1) + DocumentEnd() + ReadCall() + Closed());
}

// ---- Value cells -------------------------------------------------------------------------

// The 8 stored bytes reach the host in stream order, unconverted, whatever
// they mean as a number; a plain value cell never carries a display format.
TEST(ValueCell, StoredBytesPassUnchanged)
{
    Bytes body = OneSheet("V", [](BodyWriter &b) {
        b.Column(0)
            .ValueCell(0, 1.0)
            .RawCell(1, sdckit::kCellValue, FromHex("01 02 03 04 05 06 07 08"))
            .RawCell(2, sdckit::kCellValue, FromHex("01 00 00 00 00 00 F8 FF"))   // a NaN
            .RawCell(3, sdckit::kCellValue, FromHex("00 00 00 00 00 00 F0 FF"));  // -inf
    });
    EXPECT_EQ(TraceOf(body), First("V", 1, 4) + ValueBytes("000000000000f03f") +
                                 ValueBytes("0102030405060708") + ValueBytes("010000000000f8ff") +
                                 ValueBytes("000000000000f0ff") + DocumentEnd() + ReadCall() +
                                 Closed());
}

// ---- Cell types without data -------------------------------------------------------------

// Types 0 and 7 to 255 deliver nothing and read nothing after the entry's
// fourth byte: their row is reached by a skip like any cell's, and the bytes
// that follow are read as the next cell entry (here a value cell in row 4
// that the list's count includes).
TEST(CellType, UnknownTypesReadNothingAfterTheFourthByte)
{
    for (uint8_t type : std::vector<uint8_t>{0, 7, 200, 255}) {
        SCOPED_TRACE(static_cast<int>(type));
        Bytes body = OneSheet("U", [type](BodyWriter &b) {
            b.Column(0)
                .RawCell(2, type, {})
                .RawCell(3, type, FromHex("04 00 01 A5 | 00 00 00 00 00 00 F0 3F"))
                .ValueCell(6, 2)
                .CellCount(4);
        });
        EXPECT_EQ(TraceOf(body), First("U", 1, 7) + Skip(2) + Skip(1) + Skip(1) + Value(1) +
                                     Skip(1) + Value(2) + DocumentEnd() + ReadCall() + Closed());
    }
}

// ---- Streams that end inside a cell, cell by cell ----------------------------------------

// DeliverValueCell and EmitTextCell on a reader of their own, with a recorder as
// the host.
class DirectCell : public ::testing::Test {
protected:
    void Use(const Bytes &bytes, uint32_t stopCells = 0)
    {
        if (reader_ != nullptr) BufDestroy(reader_);
        stream_ = std::make_unique<sdckit::MemStream>(bytes);
        reader_ = BufCreate(stream_->Host());
        ASSERT_NE(reader_, nullptr);
        recorder_.SetStopCells(stopCells);
    }
    void SetUp() override
    {
        proc_ = VwAllocProc();
        ASSERT_NE(proc_, nullptr);
        SdcWord handle = 0;
        VwLocalUp(0, &handle, proc_);
        recorder_.Register(proc_, VwSetSoRtn, VwSetUser);
    }
    void TearDown() override
    {
        if (reader_ != nullptr) BufDestroy(reader_);
        SdcWord handle = 0;
        VwLocalDown(0, &handle);
        VwFreeProc(proc_);
    }
    std::string Trace() { return recorder_.TakeTrace(); }

    sdchost::Recorder recorder_;
    ProcRecord *proc_ = nullptr;
    std::unique_ptr<sdckit::MemStream> stream_;
    BufReader *reader_ = nullptr;
};

// A value whose last bytes lie past the end of data is delivered with 0xFF in
// their place and closed as usual; the format call comes first in any case.
TEST_F(DirectCell, ValueCutShortIsDeliveredWithFFBytes)
{
    Use(FromHex("11 22 33 44 55"));
    EXPECT_EQ(DeliverValueCell(reader_, 3, proc_), 0u);
    EXPECT_EQ(Trace(), ValueBytes("1122334455ffffff", 3));
    EXPECT_EQ(BufTell(reader_), 5u);

    Use({});
    EXPECT_EQ(DeliverValueCell(reader_, 0, proc_), 0u);
    EXPECT_EQ(Trace(), ValueBytes("ffffffffffffffff"));
}

// The answer to the end-of-cell break is the result, unchanged; the marker
// answers 0 without asking the host; the row counter rises once per opened
// text and never for the marker or an empty text; the reader ends after the
// string.
TEST_F(DirectCell, TextResultRowCounterAndReaderPosition)
{
    struct Case {
        const char *name;
        Bytes bytes;
        uint32_t result;
        uint16_t rowAfter;
        uint32_t posAfter;
        std::string trace;
    };
    const std::string open = "SOOpenTextCell 0x0 0x0 0x0\n";
    std::vector<Case> cases = {
        {"OneCharacter", FromHex("01 00 41 42"), 1, 8, 3, open + Chars("A") + CellEnd()},
        {"Marker", FromHex("01 00 FF 42"), 0, 7, 3, ""},
        {"Empty", FromHex("00 00 42"), 1, 7, 2, CellEnd()},
        // Two characters announced, one stored: the second is the end-of-data value.
        {"CutShort", FromHex("02 00 41"), 1, 8, 3,
         open + Chars("A") + "SOEmitChar 0xffff\n" + CellEnd()},
        // A length whose high byte is missing reads as 0xFFFF: that many characters.
        {"LengthCut", FromHex("05"), 1, 8, 1,
         open +
             [] {
                 std::string s;
                 for (int i = 0; i < 0xFFFF; i++) s += "SOEmitChar 0xffff\n";
                 return s;
             }() +
             CellEnd()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Use(c.bytes, 1);
        uint16_t row = 7;
        EXPECT_EQ(EmitTextCell(reader_, &row, proc_), c.result);
        EXPECT_EQ(row, c.rowAfter);
        EXPECT_EQ(BufTell(reader_), c.posAfter);
        EXPECT_EQ(Trace(), c.trace);
    }
}

}  // namespace
