// recorder.h - the host's output routines: what the filter delivers, recorded.
//
// The filter delivers a document as calls to the 17 output routines that the
// host registered by id (SOEmitChar ... SOSetParam, ids in sdcfilter.h). The
// Recorder owns one set of such routines: plain SDC_CALL functions with the
// exact signatures of sdcfilter.h, registered on a ProcRecord through the
// filter's own VwSetSoRtn and VwSetUser. The two user words lead each call back
// to its Recorder, which
//
//   - answers as the reference host does: SOEmitBreak kind 3 gives the section
//     answer (1 unless changed), kind 4 gives 1 on every N-th end-of-cell break
//     counted over the recorder's life when stop-cells N >= 1 (else 0);
//     SODefineColumn stores into its word how many SODefineColumn calls came
//     since the last SOOpenColumnList; every other routine returns 0;
//   - notes which break kinds arrived since the last Mark(), which the driving
//     loop needs;
//   - forwards every call, without the user words, to an OutputSink (or
//     registers, for the routines a sink routes to itself, the sink's own:
//     see Route).
//
// TraceWriter is the sink that writes the canonical call trace, one line per
// call: the routine's name and its arguments, integers as 0x and lowercase hex
// of the 32-bit value, texts quoted with \" \\ and \xNN escapes. Other output
// formats plug in as further OutputSink implementations and see the very same
// calls, in the same order, with the same host answers.
#ifndef SDC_KIT_RECORDER_H
#define SDC_KIT_RECORDER_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdcfilter.h"

namespace sdckit {

// Receives the output calls and the host's own events, in the order they
// happen. Every method does nothing unless overridden. Pointers are valid only
// during the call.
class OutputSink {
public:
    virtual ~OutputSink();

    virtual void EmitChar(uint32_t ch);
    virtual void EmitSpecial(uint32_t code);
    virtual void EmitBreak(uint32_t kind, uint32_t zero);
    virtual void OpenColumnList();
    virtual void CloseColumnList();
    virtual void SetSectionKind(uint32_t a, uint32_t b, uint32_t c);
    virtual void NameSection(const char *name);
    virtual void SetSheetGeometry(const SheetGeometry *geometry);
    virtual void OpenTagged(uint32_t kind, uint32_t number, const uint32_t *numberWord);
    virtual void CloseTagged(uint32_t kind, uint32_t number);
    // word already holds the host's answer when this is called.
    virtual void DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
                              const uint32_t *word);
    virtual void SetColumnAttr(uint32_t a, uint32_t word, uint32_t c);
    virtual void SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d);
    virtual void OpenTextCell(uint32_t a, uint32_t b, uint32_t c);
    virtual void SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format);
    virtual void EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes);
    virtual void SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d);

    // Host events. An entry point has returned, with its result...
    virtual void EntryPoint(const char *name, int32_t result);
    // ... or one without a result (VwGetData, VwSetData, VwStreamClose).
    virtual void EntryPointDone(const char *name);
    // VwStreamOpen has returned; info is the host's record after the call.
    virtual void StreamOpened(int32_t result, const FileInfo &info);
    // A remark of the host's own, such as "read limit".
    virtual void Note(const char *text);
};

// The canonical trace: one line per call or event, each ending in '\n'.
class TraceWriter : public OutputSink {
public:
    TraceWriter();                           // keeps the lines in Text()
    explicit TraceWriter(std::ostream &out); // writes them to out instead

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

private:
    void Line(std::string &line);  // appends '\n' and writes it out
    std::string text_;
    std::ostream *out_ = nullptr;
};

// The pieces of a trace line, for sinks and tests that want them.
std::string TraceHex(uint32_t value);                        // 0x4f
std::string TraceQuoted(const char *text);                   // "A\"b\x01", up to NUL
std::string TraceQuotedUnits(const uint16_t *units, uint32_t count);  // each unit's low byte
std::string TraceBytes(const uint8_t *bytes, uint32_t count); // 000000000000f03f

class Recorder {
public:
    Recorder();                           // traces into its own TraceWriter
    explicit Recorder(OutputSink &sink);  // forwards to sink (not owned)
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Host answers.
    void SetSectionAnswer(uint32_t value) { sectionAnswer_ = value; }
    void SetStopCells(uint32_t n) { stopCells_ = n; }

    // Registers the 17 routines on proc through the filter's VwSetSoRtn and
    // sets the record's user words through its VwSetUser.
    void Register(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser);
    // The user words that Register sets: calls carrying others are not ours
    // and count as StrayCalls().
    SdcWord UserWord1() const;
    SdcWord UserWord2() const;

    // Break kinds seen since the last Mark (kinds 0 to 31).
    void Mark() { kindsSinceMark_ = 0; }
    bool SentSinceMark(uint32_t kind) const
    {
        return kind < 32 && (kindsSinceMark_ >> kind & 1u) != 0;
    }

    // While muted the answers go on but nothing reaches the sink.
    void SetMuted(bool muted) { muted_ = muted; }

    OutputSink &Sink() { return *sink_; }
    // The trace of the recorder's own TraceWriter; empty with another sink.
    const std::string &Trace() const;
    std::string TakeTrace();

    uint64_t Calls() const { return calls_; }            // output calls received
    uint64_t CellBreaks() const { return cellBreaks_; }  // kind-4 breaks so far
    // Output calls, process-wide, whose user words led to no live Recorder.
    static uint64_t StrayCalls();

    // The routines' entry point from the user words; null when they are not a
    // live Recorder's (the call is then counted as stray).
    static Recorder *From(SdcWord user1, SdcWord user2)
    {
        if (__builtin_expect(user1 != 0 && user1 + kWordKey == user2, 1)) {
            Recorder *r = reinterpret_cast<Recorder *>(user1);
            if (__builtin_expect(r->magic_ == kLiveMagic, 1)) return r;
        }
        return Stray();
    }

    // Routes of a sink's own: Route(id, routine) before Register registers
    // routine for that output routine in place of the recorder's, so that the
    // filter's calls reach the sink without the generic forwarding (a sink
    // that builds a model takes its few calls per cell this way). Such a
    // routine finds its recorder with From, and keeps the recorder's
    // bookkeeping: Take() on every call (false while muted: then it does
    // nothing more), and in SOEmitBreak TakeBreak(kind) first, whose value is
    // the routine's answer. The trace and every other routine stay the
    // recorder's.
    void Route(int16_t id, SdcRoutine routine) { routes_.emplace_back(id, routine); }
    bool Take()
    {
        calls_++;
        return !muted_;
    }
    uint32_t TakeBreak(uint32_t kind)
    {
        calls_++;
        if (kind < 32) kindsSinceMark_ |= 1u << kind;
        if (kind == SO_BREAK_SECTION) return sectionAnswer_;
        if (kind == SO_BREAK_CELL) {
            cellBreaks_++;
            if (stopCells_ >= 1 && cellBreaks_ % stopCells_ == 0) return 1;
        }
        return 0;
    }
    bool Muted() const { return muted_; }

private:
    friend struct RecorderCalls;
    static constexpr uint32_t kLiveMagic = 0x52454331u;  // "REC1": a Recorder that is alive
    // userWord2 is userWord1 plus this key (wrapping): a call whose words are
    // not a matching pair (swapped, missing, someone else's) is recognised
    // before the first word is taken for an address. Addition, unlike a XOR,
    // does not let a swapped pair pass.
    static constexpr SdcWord kWordKey = static_cast<SdcWord>(0x5A5AA5A5C3C33C3Dull);
    static Recorder *Stray();  // counts a stray call; null
    uint32_t magic_;
    std::vector<std::pair<int16_t, SdcRoutine>> routes_;
    std::unique_ptr<TraceWriter> own_;
    OutputSink *sink_;
    uint32_t sectionAnswer_ = 1;
    uint32_t stopCells_ = 0;
    uint64_t cellBreaks_ = 0;
    uint32_t columnsSinceOpen_ = 0;
    uint32_t kindsSinceMark_ = 0;
    uint64_t calls_ = 0;
    bool muted_ = false;
};

}  // namespace sdckit

#endif  // SDC_KIT_RECORDER_H
