// trace.h - the canonical call trace (host library, read layer): the one
// code that formats it, for sdcdump's trace format, the filter's golden
// traces and every test that compares calls.
//
// One line per call or event, each ending in '\n': the routine's name and its
// arguments, integers as 0x and lowercase hex of the 32-bit value, texts
// quoted with \" \\ and \xNN escapes; "@Name result" for an entry point,
// "# text" for a remark of the host.
#ifndef SDCHOST_READ_TRACE_H
#define SDCHOST_READ_TRACE_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "calls.h"

namespace sdchost {

class TraceSink : public CallSink {
public:
    TraceSink();                           // keeps the lines in Text()
    explicit TraceSink(std::ostream &out); // writes them to out instead

    const std::string &Text() const { return text_; }
    std::string Take();  // the text so far, leaving it empty
    void Clear() { text_.clear(); }

    void EmitChar(uint32_t ch) override;
    void EmitSpecial(uint32_t code) override;
    void EmitBreak(uint32_t kind, uint32_t zero) override;
    void OpenColumnList() override;
    void CloseColumnList() override;
    void SetSectionKind(uint32_t a, uint32_t b, uint32_t c) override;
    void NameSection(const char *name) override;
    void SetSheetGeometry(const SheetGeometry *geometry) override;
    void OpenTagged(uint32_t kind, uint32_t number, const uint32_t *numberWord) override;
    void CloseTagged(uint32_t kind, uint32_t number) override;
    void DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
                      const uint32_t *word) override;
    void SetColumnAttr(uint32_t a, uint32_t word, uint32_t c) override;
    void SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d) override;
    void OpenTextCell(uint32_t a, uint32_t b, uint32_t c) override;
    void SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format) override;
    void EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes) override;
    void SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d) override;
    void EntryPoint(const char *name, int32_t result) override;
    void EntryPointDone(const char *name) override;
    void StreamOpened(int32_t result, const FileInfo &info) override;
    void Note(const char *text) override;

protected:
    // Where each line goes, '\n' included: Text() or the stream, unless a
    // derived sink puts it elsewhere (the trace writer, into its output).
    virtual void Put(const std::string &line);

private:
    void Line(std::string &line);  // appends '\n' and puts it
    std::string text_;
    std::ostream *out_ = nullptr;
};

// The pieces of a trace line, for sinks and tests that want them.
std::string TraceHex(uint32_t value);                        // 0x4f
std::string TraceQuoted(const char *text);                   // "A\"b\x01", up to NUL
std::string TraceQuotedUnits(const uint16_t *units, uint32_t count);  // each unit's low byte
std::string TraceBytes(const uint8_t *bytes, uint32_t count); // 000000000000f03f

}  // namespace sdchost

#endif
