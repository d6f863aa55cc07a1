// The writers: CSV dialects and dates, ranges of rows on several threads,
// the sheets' file names, the table of formats.
#include "host_test.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "writer.h"
#include "writers.h"

using namespace sdchost_test;

namespace {

// ---- writers ----------------------------------------------------------------

// A sink over memory streams: every sheet's output in sheets, by name.
class MemorySink : public Sink {
public:
    ~MemorySink() override { Close(); }
    std::FILE *Stream(std::string *) override { return Open("document"); }
    bool Path(std::string *, std::string *error) override
    {
        *error = "no files here";
        return false;
    }
    std::FILE *OpenSheet(const std::string &name, std::string *) override { return Open(name); }
    bool CloseSheet(std::string *) override { return Close(), true; }
    std::vector<std::pair<std::string, std::string>> outputs;

private:
    std::FILE *Open(const std::string &name)
    {
        if (stream_ != nullptr) return stream_;
        name_ = name;
        stream_ = open_memstream(&data_, &size_);
        return stream_;
    }
    void Close()
    {
        if (stream_ == nullptr) return;
        std::fclose(stream_);
        outputs.emplace_back(name_, std::string(data_, size_));
        std::free(data_);
        stream_ = nullptr;
    }
    std::FILE *stream_ = nullptr;
    char *data_ = nullptr;
    size_t size_ = 0;
    std::string name_;
};

class Writers : public Placement {
protected:
    // The first sheet's CSV and JSON on one, four and twelve threads: the CSV
    // that of Sheet::ForEachByRow with the fields joined plainly, the JSON the
    // same whatever the threads.
    void ExpectRangesGiveTheRowWalk(uint32_t rows, uint32_t columns)
    {
        const sdchost::Sheet &sheet = doc.sheets[0];
        ASSERT_GT(sheet.CellCount(), 250000u);
        // The reference: every row from Sheet::ForEachByRow, fields joined plainly.
        std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(columns));
        sheet.ForEachByRow([&](const CellView &c) {
            std::string &f = grid[c.row][c.column];
            if (c.kind == Kind::Text) {
                std::string t(c.text);
                f = t.find_first_of(",\"") == std::string::npos ? t : "";
                if (f.empty()) {
                    f = "\"";
                    for (char ch : t) f += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                    f += "\"";
                }
            } else if (c.kind == Kind::Number) {
                f.clear();
                AppendShortest(f, c.number);
            } else {
                f = Display(doc, c);
            }
            return true;
        });
        std::string want;
        for (const auto &row : grid) {
            for (uint32_t c = 0; c < columns; c++) want += (c ? "," : "") + row[c];
            want += "\r\n";
        }
        std::vector<std::string> json;
        for (int threads : {1, 4, 12}) {
            setenv("SDCHOST_THREADS", std::to_string(threads).c_str(), 1);
            EXPECT_EQ(Csv(WriterOptions()), want) << threads << " threads";
            MemorySink sink;
            auto w = MakeJsonWriter(WriterOptions(), sink);
            EXPECT_TRUE(w->Head(doc, &error));
            EXPECT_TRUE(w->SheetDone(doc, sheet, &error));
            EXPECT_TRUE(w->End(doc, Result(), &error));
            sink.CloseSheet(&error);
            ASSERT_EQ(sink.outputs.size(), 1u);
            json.push_back(sink.outputs[0].second);
        }
        unsetenv("SDCHOST_THREADS");
        EXPECT_EQ(json[0], json[1]);
        EXPECT_EQ(json[0], json[2]);
        EXPECT_EQ(std::count(json[0].begin(), json[0].end(), '\n'),
                  static_cast<std::ptrdiff_t>(sheet.CellCount() + 10));  // a line per cell, 10 around
        EXPECT_NE(json[0].find("\"cells\": [\n      {\"row\": 0, \"column\": "), std::string::npos)
            << "the first cell has a comma before it";
    }

    // The document's CSV with the options.
    std::string Csv(const WriterOptions &o)
    {
        MemorySink sink;
        auto w = MakeCsvWriter(o, sink);
        for (const sdchost::Sheet &s : doc.sheets) EXPECT_TRUE(w->SheetDone(doc, s, &error));
        EXPECT_EQ(sink.outputs.size(), doc.sheets.size());
        return sink.outputs.empty() ? "" : sink.outputs[0].second;
    }
};

TEST_F(Writers, CsvDialectsAndDates)
{
    doc = WithFormats();
    Sheet(3, 3);
    Text("a,b");
    Text("q\"t");
    Skip(1);
    Value(36526.5, 1);
    Value(0.75, 2);
    Value(36526.25, 3);
    Value(1.5);
    End();
    WriterOptions o;
    EXPECT_EQ(Csv(o), "\"a,b\",01/01/2000,1.5\r\n\"q\"\"t\",06:00:00 PM,\r\n,01/01/2000 06:00:00 AM,\r\n");
    o.dates = WriterOptions::Dates::Iso;
    o.delimiter = ';';
    o.lf = true;
    EXPECT_EQ(Csv(o), "a,b;2000-01-01;1.5\n\"q\"\"t\";18:00:00;\n;2000-01-01T06:00:00;\n");
    o.delimiter = '\t';
    EXPECT_EQ(Csv(o), "a,b\t2000-01-01\t1.5\n\"q\"\"t\"\t18:00:00\t\n\t2000-01-01T06:00:00\t\n");
}

// A large sheet is formatted in ranges of rows on several threads: the text
// must be the one a plain walk in row order gives, whatever the thread count.
// The shapes: columns with empty positions and a late cell (a range's start
// found by search), and columns without gaps of differing extents, some
// beginning below the first row or ending above the last (found by one look,
// or past a column's end).
TEST_F(Writers, RangesOnSeveralThreadsGiveTheSameText)
{
    const uint32_t rows = 3000, columns = 120;
    for (const char *shape : {"gaps and a late cell", "columns without gaps"}) {
        SCOPED_TRACE(shape);
        doc = WithFormats();
        Sheet(rows, columns);
        if (shape[0] == 'g') {
            for (uint32_t c = 0; c < columns; c++) {
                for (uint32_t r = 0; r < rows; r++) {
                    const uint32_t pick = (r * 7 + c * 13) % 11;
                    if (pick == 0) {
                        Skip(1);  // an empty position
                    } else if (pick == 1) {
                        Text(r % 2 ? "a, \"quoted\" text" : "caf\xe9");
                    } else if (pick == 2) {
                        Value(36526.25 + r, 1 + r % 3);
                    } else {
                        Value(r * 0.37 - c);
                    }
                }
            }
            Skip(-static_cast<int32_t>(rows * columns - 5));
            Value(42);  // at row 5 of the first column, which pick 0 left empty: a late cell
        } else {
            for (uint32_t c = 0; c < columns; c++) {
                const uint32_t first = c % 3 == 1 ? 700 + c : 0;     // begins further down
                const uint32_t last = c % 4 == 2 ? 1900 - c : rows;  // ends before the last row
                Skip(static_cast<int32_t>(first));
                for (uint32_t r = first; r < last; r++) Value(r + c / 8.0);
                Skip(static_cast<int32_t>(rows - last));
            }
        }
        End();
        ExpectRangesGiveTheRowWalk(rows, columns);
    }
}

TEST(FileNames, SafeForAnyFolder)
{
    sdchost::Sheet s;
    s.index = 2;
    auto name = [&](const char *raw) {
        s.name = raw;
        return SheetFileName(s, ".csv");
    };
    EXPECT_EQ(name("Sheet1"), "2-Sheet1.csv");
    EXPECT_EQ(name("../../etc/passwd"), "2-____etc_passwd.csv");
    EXPECT_EQ(name("a\\b:c\x01"), "2-a_b_c_.csv");
    EXPECT_EQ(name(".hidden"), "2-_hidden.csv");
    EXPECT_EQ(name(""), "2-sheet.csv");
    EXPECT_EQ(name("caf\xc3\xa9"), "2-caf\xc3\xa9.csv");
    EXPECT_LE(name(std::string(300, 'x').c_str()).size(), 110u);
}

TEST(FileNames, SheetChoiceByNumberOrName)
{
    sdchost::Sheet s;
    s.index = 2;
    s.name = "12";
    EXPECT_TRUE(SheetMatches("2", s));
    EXPECT_FALSE(SheetMatches("12", s));  // a number counts sheets
    EXPECT_FALSE(SheetMatches("", s));    // the first sheet
    s.name = "Notes";
    EXPECT_TRUE(SheetMatches("Notes", s));
    EXPECT_FALSE(SheetMatches("notes", s));
}

TEST(Table, EveryFormatOnce)
{
    for (const char *name : {"csv", "json", "trace", "info"}) {
        const WriterInfo *w = FindWriter(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->make == nullptr, w->trace) << name;
    }
    EXPECT_EQ(FindWriter("xml"), nullptr);
    EXPECT_NE(std::string(Version()).find('.'), std::string::npos);
}

}  // namespace
