// Builds the documents the page's browser test adds to the golden ones.
//
//   serve_make_page_docs OUT_DIR    writes OUT_DIR/tall.sdc and OUT_DIR/damaged.sdc
//
//   tall      one sheet of 65,535 rows (every row a number, a text and a date):
//             the page must show it a window of rows at a time
//   damaged   two sheets, the body cut in the second one's cells: the page
//             shows the first sheet whole and says where the reading ended
#include <cstdio>
#include <string>

#include "fixture.h"
#include "gsf_write.h"

using namespace sdckit;

namespace {

constexpr uint32_t kTallRows = 65535;

DocInfo Info(const char *title)
{
    DocInfo info;
    info.created = {"Page Test", DateValue(2024, 5, 6), TimeValue(10, 20, 0)};
    info.title = title;
    return info;
}

Streams Tall()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    // Each loop writes one cell per row; row counts up to kTallRows.
    b.Column(0);
    for (uint32_t row = 0; row < kTallRows; row++) b.ValueCell(static_cast<uint16_t>(row), row + 1);
    b.Column(1);
    for (uint32_t row = 0; row < kTallRows; row++)
        b.TextCell(static_cast<uint16_t>(row), "row " + std::to_string(row + 1));
    b.Column(2);
    for (uint32_t row = 0; row < kTallRows; row++)
        b.FormulaCell(static_cast<uint16_t>(row), Formula::Number(45000.0 + row % 1000, kFormulaDate));
    b.EndColumns().Options("Tall");
    Document d;
    d.body = b.Finish();
    d.info = Info("A tall sheet").Build();
    return d.Build();
}

Streams Damaged()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    b.Column(0).TextCell(0, "Item").TextCell(1, "Apples").TextCell(2, "Pears");
    b.Column(1).TextCell(0, "Count").ValueCell(1, 12).ValueCell(2, 7);
    b.EndColumns().Options("Whole");
    b.BeginSheet().BeginColumns().Column(0);
    for (uint16_t row = 0; row < 10; row++) b.TextCell(row, "line " + std::to_string(row + 1));
    const uint32_t middle = b.Pos();
    for (uint16_t row = 10; row < 20; row++) b.TextCell(row, "line " + std::to_string(row + 1));
    b.EndColumns().Options("Cut");
    Document d;
    d.body = b.Finish();
    d.body->resize(middle);  // the stream ends in the second sheet's cells
    d.info = Info("A damaged document").Build();
    return d.Build();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: serve_make_page_docs OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string error;
    if (!GsfWriteCompound(dir + "/tall.sdc", Tall(), &error) ||
        !GsfWriteCompound(dir + "/damaged.sdc", Damaged(), &error)) {
        std::fprintf(stderr, "serve_make_page_docs: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
