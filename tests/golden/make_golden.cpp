// Builds the golden documents: small StarOffice Calc files, each showing one
// part of what the filter reads, written as real OLE2 compound files (and, for
// hosts without a compound-file library, as folders of their sub-streams).
//
//   sdc_make_golden OUT_DIR
//
// writes OUT_DIR/<case>.sdc and OUT_DIR/<case>.d/<sub-stream> for every case.
// The expected outputs beside them (expected/) come from sdcdump and are
// checked by hand when they change; scripts/golden regenerates both.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "gsf_write.h"

using namespace sdckit;

namespace {

struct Case {
    const char *name;
    std::function<Streams()> build;
};

// A small sales table with the kinds of cell a user meets: headings, numbers,
// a date computed by a formula, a text result, a two-line note in a rich-text
// cell, and a second sheet. This is the document `make demo` shows.
Streams Demo()
{
    BodyWriter b;
    b.BeginDocument()
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .TextCell(0, "Region")
        .TextCell(1, "North")
        .TextCell(2, "South")
        .TextCell(3, "East, coast")
        .TextCell(4, "Total")
        .Column(1)
        .TextCell(0, "Units")
        .ValueCell(1, 120)
        .ValueCell(2, 75.5)
        .ValueCell(3, 0.1)
        .FormulaCell(4, Formula::Number(195.6))
        .Column(2)
        .TextCell(0, "Shipped")
        .FormulaCell(1, Formula::Number(45000, kFormulaDate))
        .FormulaCell(2, Formula::Number(45001.75, kFormulaDateTime))
        .FormulaCell(3, Formula::String("pending"))
        .Column(3)
        .TextCell(0, "Note")
        .RichTextCell(1, RichText::Paragraphs({{"called \"twice\""}, {"second line"}}))
        .EndColumns()
        .Options("Sales 2023")
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .TextCell(0, "Prices in EUR")
        .TextCell(1, std::string("caf\xe9 \x80 5"))
        .EndColumns()
        .Options("Notes");
    Document d;
    d.body = b.Finish();
    DocInfo info;
    info.created = {"Ann Example", DateValue(2023, 3, 14), TimeValue(9, 30, 0)};
    info.changed = {"Bo Example", DateValue(2023, 3, 16), TimeValue(17, 5, 0)};
    info.title = "Quarterly sales";
    info.keywords = "sales, demo";
    info.time = TimeValue(1, 15, 30);
    info.number = 7;
    d.info = info.Build();
    VersionList versions;
    versions.entries = {{"1", "first draft", {"Ann", DateValue(2023, 3, 14)}}};
    d.versions = versions.Build();
    return d.Build();
}

// Every kind of cell and the empty positions between them.
Streams Cells()
{
    AttrPool pool;
    pool.m = 2;
    pool.records = {AttrRecord(0x0FA0, {"unused"}), AttrRecord(kAttrText, {"pool one", "pool two"})};
    BodyWriter b;
    b.BeginDocument()
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .ValueCell(0, 1.0)
        .ValueCell(1, -2.5)
        .ValueCell(5, 1e300)
        .Column(2)
        .TextCell(0, "tab\there")
        .TextCell(1, "two\nlines")
        .TextCell(2, "cr\rkept", kCellTextAlt)
        .TextCell(3, std::string("\xff"))
        .NoteCell(4)
        .TextCell(5, "")
        .TextCell(6, std::string("\xff\xff"))
        .Column(3)
        .FormulaCell(0, Formula::Number(36526.5, kFormulaDate))
        .FormulaCell(1, Formula::Number(0.25, kFormulaTime))
        .FormulaCell(2, Formula::Number(36526.5, kFormulaDateTime))
        .FormulaCell(3, Formula::Number(7, 9))
        .FormulaCell(4, Formula::String("text result"))
        .FormulaCell(5, Formula::String(""))
        .FormulaCell(6, Formula::NoResult())
        .FormulaCell(7, Formula::Number(8).WithFlags(0x18))
        .Column(4)
        .RichTextCell(0, RichText::Paragraphs({{"para"}}))
        .RichTextCell(1, RichText::Paragraphs({{"one"}, {"two", kAttrText}}))
        .RichTextCell(4, RichText::Paragraphs({}))
        .RichTextCell(5, RichText::OwnPool(pool))
        .EndColumns()
        .Options("Kinds");
    Document d;
    d.body = b.Finish();
    d.style = StyleStream(pool);
    return d.Build();
}

// The attribute pool of "SfxStyleSheets" as rich-text cells use it, over two
// sheets: the text attribute's record lies behind records of other ids (with
// their own entries, s1 and s3 bytes and a tail), so that every lookup
// searches the chain; each lookup of the text attribute takes its record's
// next entry, a lookup of another id in between starts the text record over
// from its first entry, and the cursor carries on into the second sheet.
Streams Pools()
{
    AttrPool pool;
    pool.nBytes = TextBytes("pool");
    pool.m = 3;
    pool.gap = Bytes(6, 0x11);
    PoolEntry styled("styled");
    styled.before = Bytes(3, 0x21);
    styled.after = Bytes(5, 0x22);
    pool.records = {AttrRecord(0x0F9A, {"first of the range"}),
                    AttrRecord(0x0FA0, {"other a", "other b"}).WithTail(Bytes(4, 0x33)),
                    AttrRecord(kAttrText, {"entry one", "entry\ttwo", styled, "four\nlines", ""}),
                    AttrRecord(0x0FC0, {"after the text"})};
    BodyWriter b;
    b.BeginDocument()
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .TextCell(0, "Lookups")
        .RichTextCell(1, RichText::Paragraphs({{"a", kAttrText}}))
        .RichTextCell(2, RichText::Paragraphs({{"b", kAttrText}}))
        .RichTextCell(3, RichText::Paragraphs({{"c", 0x0FA0}}))
        .RichTextCell(4, RichText::Paragraphs({{"d", kAttrText}}))
        .RichTextCell(5, RichText::Paragraphs({{"e"}, {"f", kAttrText}}))
        .Column(1)
        .RichTextCell(0, RichText::Paragraphs({{"g", 0x0FC0}, {"h", kAttrText}}))
        .RichTextCell(2, RichText::Paragraphs({{"none", 0x0FFF}}))
        .ValueCell(3, 42)
        .EndColumns()
        .Options("Pool one")
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .RichTextCell(0, RichText::Paragraphs({{"i", kAttrText}}))
        .RichTextCell(1, RichText::Paragraphs({{"j", kAttrText}}))
        .RichTextCell(2, RichText::Paragraphs({{"k", kAttrText}}))
        .RichTextCell(3, RichText::Paragraphs({{"l", kAttrText}}))
        .EndColumns()
        .Options("Pool two");
    Document d;
    d.body = b.Finish();
    d.style = StyleStream(pool);
    return d.Build();
}

// Rich-text cells that carry a pool of their own in the body stream: it only
// tells whether the cell names the text attribute (a record for it within the
// ids 0x0F9A up to it); the text always comes from "SfxStyleSheets". One own
// pool holds records of the range before the text's, one holds only other
// ids, one starts past the range, one has a gap before its first record.
Streams OwnPools()
{
    AttrPool style;
    style.records = {AttrRecord(kAttrText, {"from the style pool", "second", "third"})};
    AttrPool leading;
    leading.records = {AttrRecord(0x0F9A, {"x"}), AttrRecord(0x0FA5, {"y"}),
                       AttrRecord(kAttrText, {"own text, never shown"})};
    AttrPool others;
    others.records = {AttrRecord(0x0F9B, {"p"}), AttrRecord(0x0FA1, {"q"})};
    AttrPool pastRange;
    pastRange.records = {AttrRecord(0x1000, {"r"}), AttrRecord(kAttrText, {"s"})};
    AttrPool gapped;
    gapped.m = 4;
    gapped.gap = Bytes(9, 0x44);
    gapped.records = {AttrRecord(kAttrText, {"t"})};
    BodyWriter b;
    b.BeginDocument()
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .RichTextCell(0, RichText::OwnPool(leading))
        .RichTextCell(1, RichText::OwnPool(others))
        .RichTextCell(2, RichText::OwnPool(pastRange))
        .RichTextCell(3, RichText::OwnPool(gapped))
        .Column(2)
        .TextCell(0, "plain")
        .RichTextCell(1, RichText::OwnPool(leading))
        .EndColumns()
        .Options("Own pools");
    Document d;
    d.body = b.Finish();
    d.style = StyleStream(style);
    return d.Build();
}

// Several sheets: some without cell data, a boundary marked by 0x4243, a
// second section kind, and a name with characters that need quoting. This
// document keeps the builder's plain shape (no 0x4221 record, size tables
// tagged 0x4261, an empty information header); every other one is shaped as
// StarOffice writes its files.
Streams Sheets()
{
    BodyWriter b(0, Shape::Plain);
    b.BeginDocument()
        .BeginSheet()
        .BeginColumns()
        .Column(0)
        .ValueCell(0, 1)
        .EndColumns()
        .Options("First")
        .BeginSheet()
        .Options("Empty")
        .BeginSheet()
        .BeginColumns()
        .Column(1)
        .ValueCell(2, 3)
        .EndColumns()
        .Options(SheetOptions("Third \"q\"/x").WithFlag(0))
        .SheetAlt()
        .BeginSheet()
        .BeginColumns()
        .Column(255)
        .ValueCell(0, 4)
        .EndColumns()
        .Options("Wide");
    Document d;
    d.body = b.Finish();
    d.info = DocInfo(Shape::Plain).Build();
    return d.Build();
}

// Empty sheets before, between and after the sheets with data, so that a
// sheet's number is its place in the document and not its place among the
// sheets with data: Front (empty), Alpha, Gap 1 and Gap 2 (empty), Beta,
// Back (empty).
Streams Gaps()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().Options("Front");
    b.BeginSheet().BeginColumns().Column(0).TextCell(0, "alpha").ValueCell(1, 1).EndColumns();
    b.Options("Alpha");
    b.BeginSheet().Options("Gap 1");
    b.BeginSheet().BeginColumns().EndColumns().Options("Gap 2");
    b.BeginSheet().BeginColumns().Column(1).TextCell(0, "beta").ValueCell(2, 2).EndColumns();
    b.Options("Beta");
    b.BeginSheet().Options("Back");
    Document d;
    d.body = b.Finish();
    return d.Build();
}

// Every document property and a version history.
Streams Properties()
{
    Document d;
    d.body = MinimalBody();
    DocInfo info;
    info.header = "SfxDocumentInfo";
    info.created = {"Creator Name", DateValue(2018, 7, 9), TimeValue(12, 34, 56)};
    info.changed = {"Editor Name", DateValue(1999, 12, 31), TimeValue(12, 75, 0)};  // no valid time
    info.printed = {"Printer", DateValue(2001, 2, 31), 0};
    info.title = "Title";
    info.subject = "Subject";
    info.comment = "A comment\nover two lines";
    info.keywords = "one, two";
    info.user[0] = {"Field 1", "Value 1"};
    info.user[1] = {"", "value without a name"};
    info.user[2] = {"no value", ""};
    info.time = TimeValue(23, 59, 59);
    info.number = 65535;
    d.info = info.Build();
    VersionList versions;
    versions.entries = {{"1.0", "first", {"A", DateValue(2018, 7, 9)}},
                        {"1.1", "", {"B", 0}},
                        {"2.0", "second", {"C", DateValue(2019, 1, 2)}},
                        // exact stamps: a day of 1899, a leap day of 2000, a
                        // time past 24 hours in 2099 (and 1999 with no valid
                        // time above)
                        {"2.1", "", {"D", DateValue(1899, 12, 30), TimeValue(23, 59, 59, 50)}},
                        {"3.0", "", {"E", DateValue(2000, 2, 29), TimeValue(12, 0, 0)}},
                        {"4.0", "", {"F", DateValue(2099, 12, 31), TimeValue(25, 0, 0)}}};
    d.versions = versions.Build();
    return d.Build();
}

Streams NoInfo()
{
    Streams s = MinimalDocument();
    s.erase(kInfoStream);
    return s;
}

Streams NoData()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns().EndColumns().Options("Empty");
    Document d;
    d.body = b.Finish();
    return d.Build();
}

Streams Protected()
{
    Document d;
    d.body = MinimalBody();
    DocInfo info;
    info.password = 1;
    d.info = info.Build();
    return d.Build();
}

bool WriteFolder(const std::string &folder, const Streams &streams)
{
    mkdir(folder.c_str(), 0777);
    for (const auto &[name, bytes] : streams) {
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sdc_make_golden OUT_DIR\n");
        return 2;
    }
    std::string out = argv[1];
    const std::vector<Case> cases = {
        {"demo", Demo},           {"cells", Cells},   {"sheets", Sheets},
        {"properties", Properties}, {"no-info", NoInfo}, {"no-data", NoData},
        {"protected", Protected}, {"pools", Pools},       {"own-pools", OwnPools},
        {"gaps", Gaps},
    };
    for (const Case &c : cases) {
        Streams streams = c.build();
        std::string error;
        if (!GsfWriteCompound(out + "/" + c.name + ".sdc", streams, &error) ||
            !WriteFolder(out + "/" + c.name + ".d", streams)) {
            std::fprintf(stderr, "sdc_make_golden: %s: %s\n", c.name, error.c_str());
            return 1;
        }
    }
    // Not a compound document at all.
    std::ofstream text(out + "/not-compound.sdc", std::ios::trunc);
    text << "This is a plain text file, not a spreadsheet.\n";
    return text ? 0 : 1;
}
