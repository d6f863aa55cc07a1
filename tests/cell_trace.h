// cell_trace.h - expected traces for the tests of the cell walker and the cell
// kinds (walker_test, cell_kinds_test, pool_test, rich_text_test, resume_test).
//
// A test builds a document with the fixture builder, drives it through the
// reference host's loop (Drive over the static filter) and compares the whole
// trace with one put together from the pieces below. The first section's
// document-wide output (properties, version entries, date base and built-in
// formats) belongs to other tests; TraceOf() folds it into the single line
// kDocumentWide so that every other line of the run is still compared.
#ifndef SDC_TESTS_CELL_TRACE_H
#define SDC_TESTS_CELL_TRACE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver.h"
#include "fixture.h"
#include "memstream.h"
#include "sdc_platform.h"

namespace celltrace {

inline constexpr char kDocumentWide[] = "# document-wide output\n";

inline std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// ---- Entry-point lines --------------------------------------------------------------------

inline std::string Opened()
{
    return "@VwStreamOpen 0 0x79 0x30100 \"StarOffice Calc\"\n";
}
inline std::string ReadCall()
{
    return "@VwStreamRead 0\n";
}
// A call that sent the end-of-document break of a damaged document.
inline std::string DamagedReadCall()
{
    return "@VwStreamRead 12\n";
}
inline std::string Closed()
{
    return "@VwStreamClose\n";
}

// ---- Section start ------------------------------------------------------------------------

// What VwStreamSection sends for a sheet of `columns` columns and `rows` rows,
// ending with its own entry-point line. `name` is absent when the pre-scan
// never reached the sheet options record (a cut stream); `first` marks the
// first section, which carries the document-wide output.
inline std::string Section(std::optional<std::string> name, uint32_t columns, uint32_t rows,
                           bool first)
{
    std::string s = "SOSetSectionKind 0x1 0x0 0x0\n";
    if (name) s += "SONameSection \"" + *name + "\"\n";
    if (first) s += kDocumentWide;
    s += "SOOpenColumnList\n";
    for (uint32_t i = 0; i < columns; i++) {
        std::string n;
        if (i < 26) {
            n = std::string(1, static_cast<char>('A' + i));
        } else {
            n = std::string(1, static_cast<char>('@' + i / 26)) +
                std::string(1, static_cast<char>('A' + i % 26));
        }
        s += "SODefineColumn \"" + n + "\" 0x30100 " + Hex(static_cast<uint32_t>(n.size())) + "\n";
        s += "SOSetColumnAttr 0x505 " + Hex(i) + " 0x2\n";
        s += "SOSetParam 0x4f 0x1 0x0 0x0\n";
    }
    s += "SOCloseColumnList\n";
    s += "SOSetSheetGeometry 0xc " + Hex(rows) + " 0x1\n";
    s += "@VwStreamSection 0\n";
    return s;
}

inline std::string First(const std::string &name, uint32_t columns, uint32_t rows)
{
    return Opened() + Section(name, columns, rows, true);
}

// ---- Cells --------------------------------------------------------------------------------

inline std::string CellEnd()
{
    return "SOEmitSpecial 0xd\nSOEmitBreak 0x4 0x0\n";
}

// A value cell from its 8 bytes as they appear in the trace (memory order).
inline std::string ValueBytes(const std::string &hex16, uint32_t format = 0)
{
    std::string s = format == 0 ? "SOSetValueFormat 0x0 0x0 0x0\n"
                                : "SOSetValueFormat 0x2 0x0 " + Hex(format) + "\n";
    return s + "SOEmitValue 0x4 0x0 " + hex16 + "\n" + CellEnd();
}

inline std::string Value(double v, uint32_t format = 0)
{
    uint8_t b[8];
    std::memcpy(b, &v, sizeof b);  // the test machines are little-endian, like the format
    return ValueBytes(sdchost::TraceBytes(b, 8), format);
}

// SOEmitChar lines for plain characters (no line feed, no tab).
inline std::string Chars(std::string_view text)
{
    std::string s;
    for (unsigned char c : text) s += "SOEmitChar " + Hex(c) + "\n";
    return s;
}

// A text cell of plain characters; an empty text is the closing pair alone.
inline std::string Text(std::string_view text)
{
    if (text.empty()) return CellEnd();
    return "SOOpenTextCell 0x0 0x0 0x0\n" + Chars(text) + CellEnd();
}

inline std::string LineBreak()
{
    return "SOEmitBreak 0x1 0x0\n";
}

// One text cell of several lines (a rich-text cell's paragraphs as they are
// delivered): the first line opens the cell and must not be empty, each
// later one, empty or not, follows a line break.
inline std::string Lines(std::initializer_list<std::string_view> lines)
{
    std::string s = "SOOpenTextCell 0x0 0x0 0x0\n";
    bool first = true;
    for (std::string_view line : lines) {
        if (!first) s += LineBreak();
        s += Chars(line);
        first = false;
    }
    return s + CellEnd();
}

inline std::string Skip(int32_t n)
{
    return "SOSkipCells " + std::to_string(n) + " 0x0 0x0 0x0\n";
}
inline std::string SectionBreak()
{
    return "SOEmitBreak 0x3 0x0\n";
}
inline std::string DocumentEnd()
{
    return "SOEmitBreak 0x2 0x0\n";
}

// ---- Running a document -------------------------------------------------------------------

// Folds the first section's document-wide output into kDocumentWide: from the
// first tagged run or date-base parameter up to the close of built-in format 3.
inline std::string FoldDocumentWide(const std::string &trace)
{
    static const char kLast[] = "SOCloseTagged 0xa0100000 0x3\n";
    size_t open = trace.find("\nSOOpenTagged ");
    size_t param = trace.find("\nSOSetParam 0x54 ");
    size_t from = std::min(open, param);
    size_t last = trace.find(kLast);
    if (from == std::string::npos || last == std::string::npos || last < from) return trace;
    return trace.substr(0, from + 1) + kDocumentWide + trace.substr(last + sizeof kLast - 1);
}

// Drives the document to its end and returns the folded trace. Every run must
// leave no sub-stream open and no heap block behind.
inline std::string TraceOf(const sdckit::Streams &streams, const sdchost::DriveOptions &options = {})
{
    SdcHeapStats before;
    SdcHeapGetStats(&before);
    std::string trace;
    {
        sdckit::MemStorage storage(streams);
        sdchost::DriveResult result = sdchost::Drive(VwGetRtns, storage.Host(), options);
        EXPECT_TRUE(result.status == sdchost::DriveStatus::Completed ||
                    result.status == sdchost::DriveStatus::OpenRefused);
        EXPECT_EQ(storage.OpenChildren(), 0);
        trace = FoldDocumentWide(result.trace);
    }
    SdcHeapStats after;
    SdcHeapGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks) << "heap blocks left behind";
    return trace;
}

inline std::string TraceOf(const sdckit::Bytes &body, const sdchost::DriveOptions &options = {})
{
    sdckit::Document d;
    d.body = body;
    d.versions.reset();
    return TraceOf(d.Build(), options);
}

// A body stream of one sheet whose column block is written by `columns`
// (called between BeginColumns and Options).
template <typename Fn>
sdckit::Bytes OneSheet(const std::string &name, Fn columns)
{
    sdckit::BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    columns(b);
    b.EndColumns().Options(name);
    return b.Finish();
}

// A host whose reads stop delivering part-way through a run: every Read of
// every sub-stream answers with one byte at most, and from the moment the
// n-th trace line beginning with `prefix` after the first section start has
// been written, none at all. The filter has then consumed exactly the bytes
// that led to that call, so the end of data falls right behind them.
class ReadsFailAfterLine : public sdchost::TraceSink {
public:
    ReadsFailAfterLine(sdckit::MemStorage &storage, std::string prefix, int n)
        : storage_(storage), prefix_(std::move(prefix)), left_(n)
    {
        storage_.Script().maxReadChunk = 1;
    }
    void EmitChar(uint32_t ch) override
    {
        TraceSink::EmitChar(ch);
        Check();
    }
    void EmitSpecial(uint32_t code) override
    {
        TraceSink::EmitSpecial(code);
        Check();
    }
    void EmitBreak(uint32_t kind, uint32_t zero) override
    {
        TraceSink::EmitBreak(kind, zero);
        Check();
    }
    void SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d) override
    {
        TraceSink::SkipCells(count, b, c, d);
        Check();
    }
    void OpenTextCell(uint32_t a, uint32_t b, uint32_t c) override
    {
        TraceSink::OpenTextCell(a, b, c);
        Check();
    }
    void SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format) override
    {
        TraceSink::SetValueFormat(kind, zero, format);
        Check();
    }
    void EntryPoint(const char *name, int32_t result) override
    {
        TraceSink::EntryPoint(name, result);
        if (std::strcmp(name, "VwStreamSection") == 0) armed_ = true;
    }

private:
    void Check()
    {
        if (!armed_) return;
        const std::string &t = Text();
        size_t start = t.rfind('\n', t.size() - 2);
        start = start == std::string::npos ? 0 : start + 1;
        if (t.compare(start, prefix_.size(), prefix_) == 0 && --left_ == 0)
            storage_.Script().failReadFrom = 1;
    }
    sdckit::MemStorage &storage_;
    std::string prefix_;
    int left_;
    bool armed_ = false;
};

inline std::string TraceWithReadsFailingAfter(const sdckit::Bytes &body, const std::string &prefix,
                                              int n)
{
    sdckit::Document d;
    d.body = body;
    d.versions.reset();
    sdckit::MemStorage storage(d.Build());
    ReadsFailAfterLine sink(storage, prefix, n);
    sdchost::Recorder recorder(sink);
    sdchost::DriveResult result = sdchost::Drive(VwGetRtns, storage.Host(), {}, recorder);
    EXPECT_EQ(result.status, sdchost::DriveStatus::Completed);
    EXPECT_EQ(storage.OpenChildren(), 0);
    return FoldDocumentWide(sink.Text());
}

// The trace without its @VwStreamRead lines.
inline std::string WithoutReads(const std::string &trace)
{
    std::string out;
    size_t at = 0;
    while (at < trace.size()) {
        size_t nl = trace.find('\n', at);
        if (nl == std::string::npos) nl = trace.size() - 1;
        std::string_view line(trace.data() + at, nl + 1 - at);
        if (line.substr(0, 13) != "@VwStreamRead") out.append(line);
        at = nl + 1;
    }
    return out;
}

inline size_t CountLines(const std::string &trace, const std::string &line)
{
    size_t n = 0;
    for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1))
        if (at == 0 || trace[at - 1] == '\n') n++;
    return n;
}

}  // namespace celltrace

#endif  // SDC_TESTS_CELL_TRACE_H
