// Regression fixtures for what the fuzzers and sweeps found, each written
// before its fix: small documents that show the fault, and the inputs that
// the fuzzers saved (fuzz/regressions/<target>/), replayed through the same
// checks as the fuzz targets (fuzz/harness.h, fuzz/reader_model.h).
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "../fuzz/reader_model.h"
#include "driver.h"
#include "fixture.h"
#include "memstream.h"

namespace {

using sdckit::AttrPool;
using sdckit::AttrRecord;
using sdckit::BodyWriter;
using sdckit::Bytes;
using sdckit::kAttrText;
using sdckit::RichText;

const std::string kRegressions = [] {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/../fuzz/regressions";
}();

std::vector<std::string> FilesIn(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name[0] != '.' && name != "README") files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the reading of the one section delivers: the trace after the section
// start (its geometry record and @VwStreamSection), up to the end-of-document
// break.
std::string CellsOf(const sdckit::Streams &streams)
{
    sdckit::MemStorage storage(streams);
    std::string trace = sdchost::Drive(VwGetRtns, storage.Host(), {}).trace;
    const std::string started = "@VwStreamSection 0\n";
    size_t from = trace.find(started, trace.find("SOSetSheetGeometry"));
    size_t to = trace.find("SOEmitBreak 0x2 0x0\n");
    if (from == std::string::npos || to == std::string::npos) return "no section read: " + trace;
    from += started.size();
    return trace.substr(from, to - from);
}

std::string Text(const std::string &text)
{
    std::string s = "SOOpenTextCell 0x0 0x0 0x0\n";
    for (char c : text) s += "SOEmitChar " + sdchost::TraceHex(static_cast<unsigned char>(c)) + "\n";
    return s + "SOEmitSpecial 0xd\nSOEmitBreak 0x4 0x0\n";
}

std::string Skip(int n) { return "SOSkipCells " + std::to_string(n) + " 0x0 0x0 0x0\n"; }

// A sheet whose column 0 holds `lookups` rich-text cells in rows 0, 1, ...,
// each with one paragraph that is the empty-cell marker and names the text
// attribute: each cell delivers only what the pool lookup gives.
sdckit::Streams LookupDocument(const Bytes &style, int lookups)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0);
    for (int row = 0; row < lookups; row++)
        b.RichTextCell(static_cast<uint16_t>(row), RichText::Paragraphs({{"\xFF", kAttrText}}));
    b.EndColumns().Options("P");
    sdckit::Document d;
    d.body = b.Finish();
    d.style = style;
    d.versions.reset();
    return d.Build();
}

// "SfxStyleSheets" whose text attribute has the single entry "first", which
// the stream ends with; cut keeps that many bytes of the entry (all by default).
Bytes StyleEndingInEntry(size_t cut = SIZE_MAX)
{
    AttrPool pool;
    pool.records = {AttrRecord(kAttrText, {"first"})};
    sdckit::PoolLayout where;
    Bytes style = sdckit::StyleStream(pool, &where);
    const size_t entry = where.firstRecord + 22;
    EXPECT_EQ(style.size(), entry + 34) << "the entry is the stream's last 34 bytes";
    if (cut != SIZE_MAX) style.resize(entry + cut);
    return style;
}

// Found by the document fuzzer (fuzz/regressions/document/pool-flood-*): a
// rich-text lookup whose pool entry lies past the end of "SfxStyleSheets"
// read its text length as 0xFFFF and sent 65,535 characters 0xFFFF, and did
// so again for every further lookup, since the cursor stays at the end. An
// entry past the end of the stream is no entry: nothing is delivered and the
// cursor is forgotten, so the next lookup searches again. A pool text cut by
// the end of the stream delivers the characters that are there. (Texts of the
// body stream cut short still deliver their missing characters, once: the
// walk ends after them.)
TEST(HostileRegression, PoolEntriesPastTheEndOfTheStyleStream)
{
    struct Case {
        const char *name;
        size_t cut;
        std::string cells;
    };
    for (const Case &c : {
             // lookup 1 reads the entry; lookup 2 finds none after it; lookup 3
             // searches again
             Case{"AfterTheLastEntry", SIZE_MAX, Text("first") + Skip(1) + Text("first")},
             Case{"InsideTheText", 19, Text("fi") + Skip(1) + Text("fi")},
             // the text's length word itself is cut: no entry at all
             Case{"InsideTheTextLength", 16, Skip(1) + Skip(1)},
             Case{"InsideTheEntryHead", 5, Skip(1) + Skip(1)},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CellsOf(LookupDocument(StyleEndingInEntry(c.cut), 3)), c.cells);
    }
}

// The same fault measured: forty lookups past the end of the pool were forty
// floods of 65,535 characters from a document of a few kilobytes.
TEST(HostileRegression, PoolLookupsPastTheEndStayWithinTheOutputBound)
{
    sdchostile::DocumentCase dc;
    dc.streams = LookupDocument(StyleEndingInEntry(), 40);
    sdchostile::Outcome o = sdchostile::RunDocumentCase(dc);
    EXPECT_EQ(o.failure, "");
    EXPECT_LT(o.calls, 2000u);
}

// A cell whose stored end leads back into bytes that reading it has already
// delivered made the walker deliver them again: a rich-text cell whose L
// points back to its own first byte, in a cell list whose count says 65,535,
// gave its paragraph 65,535 times (65 million calls from a 1 KB document).
// Within a cell list the walker only moves forward: a cell whose end lies
// before the point its reading reached, or a formula size table whose length
// leads back, ends the walk as the end of data does. What was read up to
// there is delivered once.
TEST(HostileRegression, CellEndsThatLeadBackEndTheWalk)
{
    const std::string para(10, 'a');
    struct Case {
        const char *name;
        Bytes body;
        std::string cells;
    };
    std::vector<Case> cases;
    {
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns().Column(0);
        b.RichTextCell(0, RichText::Paragraphs({{para}}).WithLength(0xFFFFFFF6u));  // S0 + 6 + L = its row
        b.CellCount(0xFFFF);
        b.EndColumns().Options("S");
        cases.push_back({"RichTextBackToItsRow", b.Finish(), Text(para)});
    }
    {
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns().Column(0);
        // L = 9 ends the data inside the paragraph's text.
        b.RichTextCell(0, RichText::Paragraphs({{para}}).WithLength(9)).ValueCell(1, 1);
        b.EndColumns().Options("S");
        cases.push_back({"RichTextEndInsideItsParagraph", b.Finish(), Text(para)});
    }
    {
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns().Column(0);
        // The formula's size leads back to its own row: every size of the
        // table would deliver its text again.
        b.FormulaCell(0, sdckit::Formula::String(para).WithSize(0xFFFFFFFDu));
        b.CellCount(0xFFFF).FormulaSizes(std::vector<uint32_t>(200, 0xFFFFFFFDu));
        b.EndColumns().Options("S");
        cases.push_back({"FormulaBackToItsRow", b.Finish(), Text(para)});
    }
    {
        // A text cell whose characters are another cell list, and a formula
        // size table whose length leads back to them: the nested list's cell
        // was delivered a second time as a cell.
        sdckit::Writer nested;
        nested.Begin(sdckit::kTagCellList).U16(1).U16(0).U8(sdckit::kCellText).U8(0);
        nested.Counted("hello").End().Record(sdckit::kTagSizeTable, {});
        const Bytes inner = nested.Finish();
        const std::string chars(inner.begin(), inner.end());
        BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns().Column(0);
        const uint32_t text = b.Pos() + 8 + 6;  // cell list header, count, cell head, n
        b.TextCell(0, chars);
        const uint32_t table = b.Pos();
        b.EndCells();
        b.Out().PatchU32(table + 2, text - (table + 6));
        b.EndColumns().Options("S");
        cases.push_back({"FormulaSizeTableBackIntoTheList", b.Finish(), Text(chars)});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sdckit::Document d;
        d.body = c.body;
        EXPECT_EQ(CellsOf(d.Build()), c.cells);
    }
}

// The pre-scan had the same fault without output: a rich-text cell whose L
// points back to its own row, in a cell list whose count says 65,535, had it
// read the cell 65,535 times before the section could start (458,000 bytes
// read for a body of 90). Cells that lead back end the pre-scan as the end
// of data does; the walker then ends at the same cell.
TEST(HostileRegression, PrescanOfCellsThatLeadBackEnds)
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(0, 1);
    b.RichTextCell(1, RichText::Paragraphs({{"a"}}).WithLength(0xFFFFFFF6u));
    b.CellCount(0xFFFF).EndColumns().Options("S");
    sdckit::Document d;
    d.body = b.Finish();
    sdchostile::DocumentCase dc;
    dc.streams = d.Build();
    uint64_t size = 0;
    for (const auto &stream : dc.streams) size += stream.second.size();
    sdchostile::Outcome o = sdchostile::RunDocumentCase(dc);
    EXPECT_EQ(o.failure, "");
    EXPECT_LT(o.bytesRead, 4 * size) << "a document of " << size << " bytes";
    EXPECT_EQ(CellsOf(dc.streams), "SOSetValueFormat 0x0 0x0 0x0\n"
                                   "SOEmitValue 0x4 0x0 000000000000f03f\n"
                                   "SOEmitSpecial 0xd\nSOEmitBreak 0x4 0x0\n" + Text("a"));
}

// Every input that a fuzz target saved stays fixed.
TEST(HostileRegression, DocumentFuzzInputsReplay)
{
    std::vector<std::string> files = FilesIn(kRegressions + "/document");
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        Bytes input = ReadFile(file);
        sdchostile::DocumentCase dc = sdchostile::ParseDocumentCase(input.data(), input.size());
        EXPECT_EQ(sdchostile::RunDocumentCase(dc).failure, "") << dc.summary;
    }
}

TEST(HostileRegression, ReaderFuzzInputsReplay)
{
    for (const std::string &file : FilesIn(kRegressions + "/bufreader")) {
        SCOPED_TRACE(file);
        Bytes input = ReadFile(file);
        EXPECT_EQ(sdchostile::RunReaderProgram(input.data(), input.size()), "");
    }
}

}  // namespace
