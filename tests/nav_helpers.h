// nav_helpers.h - what the navigation and property tests share: an instance
// record with the recording host attached, readers over byte vectors, the
// live-block count of the heap, and a builder for expected traces.
#ifndef SDC_TESTS_NAV_HELPERS_H
#define SDC_TESTS_NAV_HELPERS_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bufreader.h"
#include "memstream.h"
#include "recorder.h"
#include "sdc_platform.h"
#include "sdc_state.h"

namespace navtest {

inline int64_t LiveBlocks()
{
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    return stats.liveBlocks;
}

inline uint64_t Allocations()
{
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    return stats.allocations;
}

// A record from VwAllocProc with every output routine of the recording host
// registered, as the reference host sets it up before VwStreamOpen.
struct Host {
    sdchost::Recorder rec;
    ProcRecord *proc = nullptr;

    Host()
    {
        proc = VwAllocProc();
        SdcWord handle = 0;
        VwLocalUp(0, &handle, proc);
        rec.Register(proc, VwSetSoRtn, VwSetUser);
    }
    ~Host() { VwFreeProc(proc); }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    DocState &Doc() { return proc->doc; }
    std::string Take() { return rec.TakeTrace(); }
};

// A reader over bytes held by a MemStream; released with the object.
struct Reader {
    sdckit::MemStream stream;
    BufReader *r;

    explicit Reader(std::vector<uint8_t> bytes, sdckit::StreamScript script = {})
        : stream(std::move(bytes), script)
    {
        r = BufCreate(stream.Host());
    }
    ~Reader() { BufDestroy(r); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
};

// Expected trace lines, written the way the canonical trace prints them.
class Trace {
public:
    Trace &Line(const std::string &line)
    {
        text_ += line;
        text_ += '\n';
        return *this;
    }
    Trace &Lines(const std::string &lines)  // already '\n'-terminated
    {
        text_ += lines;
        return *this;
    }
    // One SOEmitChar per byte, as its unsigned value.
    Trace &Chars(std::string_view bytes)
    {
        for (unsigned char c : bytes) Line("SOEmitChar " + sdchost::TraceHex(c));
        return *this;
    }
    Trace &Open(uint32_t kind, uint32_t number)
    {
        return Line("SOOpenTagged " + sdchost::TraceHex(kind) + " " + sdchost::TraceHex(number) +
                    " &" + sdchost::TraceHex(number));
    }
    Trace &Close(uint32_t kind) { return Line("SOCloseTagged " + sdchost::TraceHex(kind) + " 0xffffffff"); }
    // A document property run: open, the characters, close.
    Trace &Prop(uint32_t number, std::string_view text)
    {
        return Open(SO_TAG_PROPERTY, number).Chars(text).Close(SO_TAG_PROPERTY);
    }
    // A user field run: the name nested (when there is one), then the value.
    Trace &Field(uint32_t number, std::string_view name, std::string_view value)
    {
        Open(SO_TAG_PROPERTY, number);
        if (!name.empty()) Open(SO_TAG_USER_FIELD_NAME, number).Chars(name).Close(SO_TAG_USER_FIELD_NAME);
        return Chars(value).Close(SO_TAG_PROPERTY);
    }
    Trace &Kind() { return Line("SOSetSectionKind 0x1 0x0 0x0"); }
    Trace &SecondKind() { return Line("SOSetSectionKind 0x1 0x1 0x0"); }
    Trace &Name(const std::string &quoted) { return Line("SONameSection \"" + quoted + "\""); }
    // The column list with the names given, each answered by the recording
    // host with its place in the list.
    Trace &Columns(std::initializer_list<const char *> names)
    {
        Line("SOOpenColumnList");
        uint32_t i = 0;
        for (const char *n : names) {
            std::string name(n);
            Line("SODefineColumn \"" + name + "\" 0x30100 " + sdchost::TraceHex((uint32_t)name.size()));
            Line("SOSetColumnAttr 0x505 " + sdchost::TraceHex(i++) + " 0x2");
            Line("SOSetParam 0x4f 0x1 0x0 0x0");
        }
        return Line("SOCloseColumnList");
    }
    Trace &Geometry(uint32_t rows) { return Line("SOSetSheetGeometry 0xc " + sdchost::TraceHex(rows) + " 0x1"); }
    Trace &EndOfDocument() { return Line("SOEmitBreak 0x2 0x0"); }
    // The date base and the three built-in formats of every first section.
    Trace &Formats()
    {
        return Lines(
            "SOSetParam 0x54 0x24d9ab 0x0 0x0\n"
            "SOOpenTagged 0xa0100000 0x1 null\n"
            "SOEmitSpecial 0x123\n"
            "SOEmitChar 0x2f\n"
            "SOEmitSpecial 0x121\n"
            "SOEmitChar 0x2f\n"
            "SOEmitSpecial 0x128\n"
            "SOCloseTagged 0xa0100000 0x1\n"
            "SOOpenTagged 0xa0100000 0x2 null\n"
            "SOEmitSpecial 0x129\n"
            "SOEmitChar 0x3a\n"
            "SOEmitSpecial 0x12b\n"
            "SOEmitChar 0x3a\n"
            "SOEmitSpecial 0x12d\n"
            "SOEmitChar 0x20\n"
            "SOEmitSpecial 0x12f\n"
            "SOCloseTagged 0xa0100000 0x2\n"
            "SOOpenTagged 0xa0100000 0x3 null\n"
            "SOEmitSpecial 0x123\n"
            "SOEmitChar 0x2f\n"
            "SOEmitSpecial 0x121\n"
            "SOEmitChar 0x2f\n"
            "SOEmitSpecial 0x128\n"
            "SOEmitChar 0x20\n"
            "SOEmitSpecial 0x129\n"
            "SOEmitChar 0x3a\n"
            "SOEmitSpecial 0x12b\n"
            "SOEmitChar 0x3a\n"
            "SOEmitSpecial 0x12d\n"
            "SOEmitChar 0x20\n"
            "SOEmitSpecial 0x12f\n"
            "SOCloseTagged 0xa0100000 0x3\n");
    }
    // The two properties of an information stream that holds only zeros.
    Trace &ZeroInfo() { return Prop(0x1C, "00:00:00").Prop(0x30, "0"); }
    // The sheet list: one run per sheet, "+name" for a sheet with data,
    // "-name" for one without.
    Trace &Sheets(std::initializer_list<std::string_view> sheets)
    {
        for (std::string_view s : sheets)
            Prop(s[0] == '+' ? SO_PROP_SHEET : SO_PROP_SHEET_EMPTY, s.substr(1));
        return *this;
    }

    const std::string &Str() const { return text_; }
    operator std::string() const { return text_; }  // NOLINT: reads well in EXPECT_EQ

private:
    std::string text_;
};

inline size_t CountLines(const std::string &trace, const std::string &prefix)
{
    size_t n = 0;
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        if (trace.compare(at, prefix.size(), prefix) == 0) n++;
        at = end + 1;
    }
    return n;
}

}  // namespace navtest

#endif  // SDC_TESTS_NAV_HELPERS_H
