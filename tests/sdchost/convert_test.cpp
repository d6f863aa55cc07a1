// Reading and converting real documents: the kept sheets, one typed outcome
// per document, nothing left by a failed conversion, process-wide options.
#include "host_test.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

#include "sdc_platform.h"
#include "writer.h"

using namespace sdchost_test;

namespace {

// Reads with no sheet handler, so keepSheets is what makes the cells available after Read returns;
// without it sheets are released as they end. The counts are asserted before the indexing that
// depends on them.
TEST_F(Documents, KeptSheetsHoldTheWholeDocument)
{
    Options o;
    o.keepSheets = true;
    Document doc;
    Result r = Read(filter, Golden("demo.sdc"), o, doc, nullptr);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(doc.sheets.size(), 2u);
    EXPECT_EQ(doc.sheets[0].name, "Sales 2023");
    EXPECT_EQ(doc.sheets[0].CellCount(), 16u);
    EXPECT_EQ(doc.sheets[0].replaced, 0u);
    // The two-paragraph note is one cell in North's row; South's note is empty.
    std::map<std::pair<uint32_t, uint32_t>, std::string> notes;
    // Gathers column 3 of every row, keyed by row and column. Comparing the whole map, not two
    // lookups, also fails on an unexpected cell: an empty note must have no entry at all, not an
    // entry with empty text.
    doc.sheets[0].ForEachByColumn([&](const sdchost::CellView &c) {
        if (c.column == 3) notes[{c.row, c.column}] = std::string(c.text);
        return true;
    });
    EXPECT_EQ(notes, (std::map<std::pair<uint32_t, uint32_t>, std::string>{
                         {{0, 3}, "Note"}, {{1, 3}, "called \"twice\"\nsecond line"}}));
    EXPECT_EQ(doc.sheets[1].name, "Notes");
    // Property returns a pointer that is null for an absent number, so this has to stop the test
    // before the dereference below.
    ASSERT_NE(doc.Property(0x06), nullptr);
    EXPECT_EQ(*doc.Property(0x06), "Quarterly sales");
    ASSERT_EQ(doc.versions.size(), 1u);
}

// One document, the status that reading it must give, and the word StatusWord must return for that
// status.
struct StatusCase {
    const char *file;
    Status status;
    const char *word;
};

// Joins the fixture, which supplies the filter, with the parameter that GetParam returns.
class Statuses : public Documents, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, OneTypedOutcome)
{
    Document doc;
    Result r = Read(filter, Golden(GetParam().file), Options(), doc, nullptr);
    // These are expectations, not assertions, so a wrong status still lets the word and the
    // message be checked for the same document.
    EXPECT_EQ(r.status, GetParam().status) << r.message;
    EXPECT_STREQ(StatusWord(r.status), GetParam().word);
    EXPECT_EQ(r.message.find(GetParam().file), std::string::npos) << "the caller names the file";
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "no-such.sdc"
// becomes "no_such_sdc". The results must also differ from each other: two files that differ only
// in punctuation would clash.
std::string CaseName(const ::testing::TestParamInfo<StatusCase> &info)
{
    std::string name = info.param.file;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// "no-data.sdc" is Ok only while the process-wide option for empty documents is on; with it off
// the same file gives NoData, as the test of empty documents shows.
INSTANTIATE_TEST_SUITE_P(
    Golden, Statuses,
    ::testing::Values(StatusCase{"demo.sdc", Status::Ok, "ok"},
                      StatusCase{"no-such.sdc", Status::Unreadable, "unreadable"},
                      StatusCase{"not-compound.sdc", Status::NotCompound, "not-sdc"},
                      StatusCase{"no-info.sdc", Status::Damaged, "damaged"},
                      StatusCase{"no-data.sdc", Status::Ok, "ok"},
                      StatusCase{"protected.sdc", Status::Protected, "password"}),
    CaseName);

// Each failing conversion gets its own destination under one fresh root, so a leftover points to
// the call that made it. A conversion that succeeds follows, to show that the same kind of
// destination is otherwise created.
TEST_F(Documents, AFailedConversionLeavesNoFileAndNoFolder)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const WriterInfo &json = *FindWriter("json");
    const WriterInfo &csv = *FindWriter("csv");
    ConvertInfo info;
    // Neither "a" nor "a/b" exists beforehand. The check further down is on "a", so a conversion
    // that removed only the innermost folder it made would fail.
    Result r = Convert(filter, Golden("protected.sdc"), Options(), json, WriterOptions(),
                       root + "/a/b/protected.json", &info);
    EXPECT_EQ(r.status, Status::Protected);
    WriterOptions two;
    two.sheet = "2";
    r = Convert(filter, Golden("no-data.sdc"), Options(), csv, two, root + "/c", &info);
    EXPECT_EQ(r.status, Status::NoSheet);
    // The message lists the sheets that could have been asked for, by number and name; numbers
    // count from 1.
    EXPECT_EQ(r.message, "no sheet 2; the document has sheet 1 Empty");
    WriterOptions nine;
    nine.sheet = "9";
    r = Convert(filter, Golden("demo.sdc"), Options(), csv, nine, root + "/d", &info);
    EXPECT_EQ(r.status, Status::NoSheet);
    struct stat st;
    EXPECT_NE(stat((root + "/a").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/c").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/d").c_str(), &st), 0);

    // Four sheets give four files in the folder "e". One sheet is named Third "q"/x, so the stat
    // of each output also shows that a slash in a name still leads to a file that exists.
    r = Convert(filter, Golden("sheets.sdc"), Options(), csv, WriterOptions(), root + "/e", &info);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(info.outputs.size(), 4u) << "an empty CSV file for the empty sheet too";
    EXPECT_EQ(info.sheets, 4u);
    for (const std::string &f : info.outputs) EXPECT_EQ(stat(f.c_str(), &st), 0) << f;
    std::string cleanup = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// Converting into memory gives the bytes that Convert writes into files,
// for every format (each sheet's file for a per-sheet one, by its name), and
// nothing for a refused document. The workbooks' zip differs in its times
// only, so for them the package is checked to be whole.
TEST_F(Documents, MemoryOutputsAreTheFilesBytes)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    // An unopenable file yields "(none)" instead of an empty string, so it cannot pass for an
    // empty output. Both returns must be std::string for the lambda's return type to be deduced.
    auto bytes = [](const std::string &path) {
        std::string text;
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return std::string("(none)");
        // The character stays an int until it is compared with EOF; narrowed first, a 0xFF byte
        // could end the reading early.
        for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
        std::fclose(f);
        return text;
    };
    for (const char *name : {"demo", "sheets", "cells", "properties", "protected"}) {
        const std::string doc = Golden((std::string(name) + ".sdc").c_str());
        for (const WriterInfo &format : Writers()) {
            const std::string what = std::string(name) + " as " + format.name;
            // For a per-sheet format this path is a folder that receives the sheets' files; for
            // the others it is the output file itself.
            const std::string dest = root + "/" + name + "." + format.name;
            ConvertInfo files, memory;
            Result a = Convert(filter, doc, Options(), format, WriterOptions(), dest, &files);
            std::vector<MemoryOutput> outputs;
            Result b = ConvertToMemory(filter, doc, Options(), format, WriterOptions(), &outputs, &memory);
            EXPECT_EQ(a.status, b.status) << what;
            EXPECT_EQ(a.message, b.message) << what;
            EXPECT_EQ(files.cells, memory.cells) << what;
            // Must stop the test on a mismatch, since the loop uses one index for both lists.
            ASSERT_EQ(outputs.size(), files.outputs.size()) << what;
            for (size_t i = 0; i < outputs.size(); i++) {
                if (format.perSheet) {
                    // In memory a per-sheet output carries only its file name, while Convert
                    // reports the full path; joining the two also checks that both list the sheets
                    // in the same order.
                    EXPECT_EQ(dest + "/" + outputs[i].name, files.outputs[i]) << what;
                } else {
                    EXPECT_EQ(outputs[i].name, "") << what;
                }
                // The four bytes are the signature of a zip local file header. An output shorter
                // than that gives a shorter string, and so a plain mismatch.
                if (format.seekable)
                    EXPECT_EQ(outputs[i].bytes.substr(0, 4), "PK\x03\x04") << what;
                else
                    EXPECT_EQ(outputs[i].bytes, bytes(files.outputs[i])) << what;
            }
        }
    }
    std::string cleanup = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// The trace is a writer of the filter's calls: written whole for every
// reading that ran, a refused document's too, and not at all for a file that
// cannot be read.
TEST_F(Documents, TheTraceOfARefusedDocumentIsKept)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    // The setting outlives a test, so a size set earlier in the process would otherwise carry over
    // into these traces.
    SetBufferKb(std::nullopt);  // the golden traces' buffer: the filter's own
    // The file's bytes; nullopt when it cannot be opened.
    auto bytes = [](const std::string &path) -> std::optional<std::string> {
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return std::nullopt;
        std::string text;
        for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
        std::fclose(f);
        return text;
    };
    struct Case {
        std::string name;
        Status status;
    };
    for (const Case &c : {Case{"demo", Status::Ok}, Case{"protected", Status::Protected},
                          Case{"not-compound", Status::NotCompound},
                          Case{"missing", Status::Unreadable}}) {
        const std::string dest = root + "/" + c.name + ".trace";
        ConvertInfo info;
        Result r = Convert(filter, Golden((c.name + ".sdc").c_str()), Options(),
                           *FindWriter("trace"), WriterOptions(), dest, &info);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.message;
        // An unreadable file has no expected trace to compare with, so its case ends here, with
        // neither a file nor a listed output.
        if (c.status == Status::Unreadable) {
            EXPECT_EQ(bytes(dest), std::nullopt) << "no file";
            EXPECT_TRUE(info.outputs.empty());
            continue;
        }
        EXPECT_EQ(bytes(dest), bytes(Golden(("expected/" + c.name + "-trace.out").c_str()))) << c.name;
        EXPECT_EQ(info.outputs, std::vector<std::string>{dest}) << c.name;
    }
    std::string cleanup = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// Every sheet of the document, in its order, named as it names them, an
// empty one as a sheet without cells; a document without cells is read
// whole, its properties and its empty sheets. A filter that refuses such a
// document (one that does not read option 113) still gives NoData.
TEST_F(Documents, EverySheetInDocumentOrderAndEmptyDocuments)
{
    struct Case {
        const char *file;
        std::vector<std::pair<std::string, uint64_t>> sheets;  // name, cells
    };
    // Covers a document with some empty sheets, a name with quotes and a slash, and a document
    // whose only sheet is empty.
    const Case cases[] = {
        {"../data/testStarOffice-5.2-calc.sdc", {{"Tabelle1", 1}, {"Tabelle2", 0}, {"Tabelle3", 0}}},
        {"sheets.sdc", {{"First", 1}, {"Empty", 0}, {"Third \"q\"/x", 1}, {"Wide", 1}}},
        {"no-data.sdc", {{"Empty", 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Options o;
        o.keepSheets = true;
        Document doc;
        Result r = Read(filter, Golden(c.file), o, doc, nullptr);
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(doc.sheets.size(), c.sheets.size());
        EXPECT_EQ(doc.sheetList.size(), c.sheets.size());
        for (size_t i = 0; i < c.sheets.size(); i++) {
            // A sheet's index counts from 1 and its place in the vector from 0, so the sheet at i
            // = 0 has index 1.
            EXPECT_EQ(doc.sheets[i].index, i + 1);
            EXPECT_EQ(doc.sheets[i].name, c.sheets[i].first);
            EXPECT_EQ(doc.sheets[i].CellCount(), c.sheets[i].second);
            EXPECT_EQ(doc.sheetList[i].hasData, c.sheets[i].second != 0);
            // The used extents are one past the last used row and column, so 0 stands for no
            // cells, whereas a single cell at A1 gives 1 and 1.
            if (c.sheets[i].second == 0) {
                EXPECT_EQ(doc.sheets[i].usedRows, 0u);
                EXPECT_EQ(doc.sheets[i].usedColumns, 0u);
            }
        }
        EXPECT_NE(doc.Property(0x30), nullptr) << "the properties come with every document";
    }
    // The option is global, so it is set back right after the one Read that needs it off. No
    // assertion may come between the two calls: leaving early would keep it off for the tests that
    // follow.
    UTUnsetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS);
    Document doc;
    Result r = Read(filter, Golden("no-data.sdc"), Options(), doc, nullptr);
    UTSetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS, 1);
    EXPECT_EQ(r.status, Status::NoData);
    EXPECT_STREQ(StatusWord(r.status), "no-data");
}

// Needs no document, as the setting belongs to no object. Ending on nullopt hands the filter's own
// buffer back to later tests.
TEST(Options, BufferIsProcessWide)
{
    SetBufferKb(8);
    EXPECT_EQ(BufferKb(), std::optional<uint32_t>(8));
    SetBufferKb(std::nullopt);
    EXPECT_EQ(BufferKb(), std::nullopt);
}

}  // namespace
