// docgen.h - large synthetic StarOffice Calc documents for the benchmarks.
//
// Each document is built with the test kit's fixture builder, so its records,
// size tables and pool positions are exactly what the filter reads. A
// document has a kind (what its cells are) and a number of cells; the cells
// fill a sheet column by column, at most 256 columns of at most 32000 rows.
// Everything is deterministic: the same kind and size give the same bytes on
// every run and every machine.
//
//   value     every cell a number
//   text      short texts (a word) and long ones (a sentence or several, with
//             line feeds and tabs), about four short ones to one long one
//   formula   formula cells: value results with no format or a date, time or
//             date-and-time format word, text results, a few without any
//             result; each carries some bytes of formula tokens that the
//             filter skips through the formula size table
//   rich      rich-text cells: one to three paragraphs each; the last
//             paragraph names no attribute, the text attribute (its text then
//             comes from the attribute pool of "SfxStyleSheets", entry after
//             entry) or another attribute (which moves the pool cursor and
//             makes the next text lookup search again); a few cells carry a
//             pool of their own
//   mix       a workbook: three sheets (the second without cell data) with
//             numbers, short and long texts, formulas, rich texts, notes and
//             empty positions in proportions seen in ordinary spreadsheets
//   table     a table as archived: 20,000 rows by up to 60 columns, half
//             of the cells short texts (a word), half numbers, taken at
//             random; not among AllKinds (the digests and the standard runs
//             keep their documents), written by `sdcbench write table N`
#ifndef SDC_BENCH_DOCGEN_H
#define SDC_BENCH_DOCGEN_H

#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"

namespace sdcbench {

enum class Kind { Value, Text, Formula, Rich, Mix, Table };

const char *KindName(Kind kind);
// False for a name that is none of the kinds above (table included).
bool KindFromName(const std::string &name, Kind *kind);
std::vector<Kind> AllKinds();

// The benchmark's sizes, from a thousand to eight million cells.
std::vector<uint64_t> StandardSizes();

// The sheet shape for a number of cells: rows per column and columns.
struct Shape {
    uint32_t rows;
    uint32_t columns;
};
Shape ShapeFor(uint64_t cells);

struct Generated {
    sdckit::Streams streams;  // the four sub-streams, as MemStorage takes them
    uint64_t cells = 0;       // cell entries written (notes included)
    uint32_t sheets = 0;      // sheets with cell data
    uint64_t bytes = 0;       // all sub-streams together
    uint64_t bodyBytes = 0;   // "StarCalcDocument"
};

// Cells is the number of cell entries in the document (for mix: in all
// sheets together); at most 256 x 32000.
Generated Generate(Kind kind, uint64_t cells);

}  // namespace sdcbench

#endif  // SDC_BENCH_DOCGEN_H
