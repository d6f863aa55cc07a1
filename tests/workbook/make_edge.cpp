// Builds the document that the workbook read-back check adds to the golden
// ones: the values and names a workbook format makes hard.
//
//   workbook_make_edge OUT_DIR     writes OUT_DIR/edge.sdc
//
//   numbers    0.1 + 0.2, the largest and the smallest doubles, -0, 1e-300;
//              NaN, +infinity, -infinity (no value in either workbook)
//   texts      spaces at the ends and in runs, tabs, empty lines, a control
//              character (XML cannot hold it: U+FFFD in a workbook), the
//              characters of Markdown's and HTML's markup
//   dates      before 1900 (no Excel serial), around the phantom 29 February
//              1900, times of more than a day, a date cell with a time of
//              day, a date-time that is no whole second, a negative time
//   names      longer than 31 characters, the same after the cut ignoring
//              case, apostrophes at the ends, brackets, a slash
//   sparse     a cell far from the others
//   many       90,000 cells on one sheet, with 150 empty rows in the middle
//   fields     two user fields of the same name
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "fixture.h"
#include "gsf_write.h"

using namespace sdckit;

namespace {

Streams Edge()
{
    BodyWriter b;
    b.BeginDocument()
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .ValueCell(0, 0.1 + 0.2)
        .ValueCell(1, DBL_MAX)
        .ValueCell(2, 4.9406564584124654e-324)
        .ValueCell(3, -0.0)
        .ValueCell(4, 1e-300)
        .ValueCell(5, 123456789012345678.0)
        .ValueCell(6, -1.5e300)
        .Column(1)
        .TextCell(0, "  leading")
        .TextCell(1, "trailing  ")
        .TextCell(2, "a  b   c")
        .TextCell(3, "\ttab first")
        .TextCell(4, "x\t\t y")
        .TextCell(5, "line\nbreak\n\nafter a blank line\n")
        .TextCell(6, std::string("control\x01" "character"))
        .TextCell(7, " ")
        .TextCell(8, "a | b \\ c")
        .TextCell(9, "*not* _emphasis_ `code` [link](x) ~~gone~~ <b>bold</b> &amp; #1")
        .Column(2)
        .FormulaCell(0, Formula::Number(1.5, kFormulaDate))        // 31 Dec 1899
        .FormulaCell(1, Formula::Number(60, kFormulaDate))         // 28 Feb 1900
        .FormulaCell(2, Formula::Number(61.25, kFormulaDateTime))  // 1 Mar 1900 06:00
        .FormulaCell(3, Formula::Number(2, kFormulaDate))          // 1 Jan 1900
        .FormulaCell(4, Formula::Number(1.75, kFormulaTime))       // over a day
        .FormulaCell(5, Formula::Number(-3000.5, kFormulaDateTime))
        .FormulaCell(6, Formula::Number(36526.5, kFormulaDate))           // a date with a time: noon
        .FormulaCell(7, Formula::Number(45000.123456789, kFormulaDateTime))  // not a whole second
        .FormulaCell(8, Formula::Number(3 + 3723.0 / 86400, kFormulaTime))   // 73:02:03
        .FormulaCell(9, Formula::Number(-0.25, kFormulaTime))
        .Column(3)
        .ValueCell(0, std::nan(""))
        .ValueCell(1, HUGE_VAL)
        .ValueCell(2, -HUGE_VAL)
        .EndColumns()
        .Options("A sheet name that is longer than thirty-one characters")
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .TextCell(0, "first")
        .Column(200)
        .ValueCell(30000, 42)
        .EndColumns()
        .Options("A SHEET NAME THAT IS LONGER THAN any other")
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .ValueCell(0, 1)
        .EndColumns()
        .Options("'quoted'")
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .ValueCell(0, 2)
        .EndColumns()
        .Options("x[1]")
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .ValueCell(0, 3)
        .EndColumns()
        .Options("Third \"q\"/x");
    // Many cells: the rows are written in ranges (on several threads), and
    // ranges meet in the empty rows 150 to 299 and inside the runs.
    b.BeginSheet().BeginColumns();
    for (unsigned column = 0; column < 200; column++) {
        b.Column(static_cast<uint8_t>(column));
        for (uint16_t row = 0; row < 600; row++) {
            if (row >= 150 && row < 300) continue;
            if (column % 50 == 7) b.TextCell(row, "t " + std::to_string(row) + "  " + std::to_string(column));
            else b.ValueCell(row, row * 1000.0 + column + 0.1);
        }
    }
    b.EndColumns().Options("Many");
    // A name that another's safe file name equals ("Third \"q\"/x" is
    // "Third _q__x" as a file): a sheet template of names alone would put
    // both into one file.
    b.BeginSheet().BeginColumns().Column(0).ValueCell(0, 4).EndColumns().Options("Third _q__x");
    Document d;
    d.body = b.Finish();
    DocInfo info;
    info.created = {"Edge", DateValue(1999, 12, 31), TimeValue(23, 59, 0)};
    info.title = "Edge cases <&>";
    info.user[0] = {"same", "one"};
    info.user[1] = {"same", "two"};
    d.info = info.Build();
    return d.Build();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: workbook_make_edge OUT_DIR\n");
        return 2;
    }
    std::string error;
    if (!GsfWriteCompound(std::string(argv[1]) + "/edge.sdc", Edge(), &error)) {
        std::fprintf(stderr, "workbook_make_edge: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
