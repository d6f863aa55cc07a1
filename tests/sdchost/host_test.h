// What the host library's tests share: the dated formats of a document, the
// builder fed by hand (placement and the writers), and the filter loaded for
// reading real documents (conversion and its bounds).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "builder.h"
#include "sdchost.h"
#include "store.h"

using namespace sdchost;

namespace sdchost_test {

// Supplies the fixtures and sample data for the host library's tests. Placement feeds a Builder by
// hand: a test calls Sheet, then Value, Text and Skip in document order, then End, and compares
// the cells through ByRow or ByColumn. Documents loads the filter before each test, for tests that
// read files found through Golden. WithFormats needs neither, as it returns a Document with just a
// date base and three formats.
inline Document WithFormats()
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

// ---- placement ----------------------------------------------------------------

// Keeps the sheets (keepSheets) and counts the handler's calls.
struct Counting : SheetHandler {
    int heads = 0, sheets = 0;
    // The comma expression counts the call and still returns true, leaving the error text
    // untouched.
    bool Head(const Document &, std::string *) override { return ++heads, true; }
    bool SheetDone(const Document &, const Sheet &, std::string *) override
    {
        return ++sheets, true;
    }
};

class Placement : public ::testing::Test {
protected:
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor.
    Placement() { EXPECT_TRUE(charset.Load("WINDOWS-1252", &error)); }

    // Inside the fixture this name hides the type, which is why ByRow and ByColumn spell out
    // sdchost::Sheet.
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
        // Format 0 stands for a plain number; Value(36526, 1) passes 2 and 1 instead, which ties
        // the value to format 1.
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
        // A failure here returns from End only; the calling test carries on.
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
    // Two cells give "0,0=1 0,1=3": the space goes before each cell but the first, and returning
    // true keeps the walk going.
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
    // Declared last because its initializer uses doc, charset and counting: members are built in
    // declaration order and destroyed in reverse, so those three outlive the builder.
    Builder b{doc, charset, &counting, true};
};

// ---- reading and converting real documents ----------------------------------------

inline std::string Golden(const char *name) { return std::string(SDC_GOLDEN_DIR "/") + name; }

class Documents : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test runs with a filter that did not
    // load.
    void SetUp() override { ASSERT_TRUE(filter.Load(&error)) << error; }
    sdchost::Filter filter;
    std::string error;
};

}  // namespace sdchost_test
