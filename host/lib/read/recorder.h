// recorder.h - the host's output routines (host library, read layer).
//
// A Receiver is what a run of the driving loop (driver.h) delivers to: it
// registers its 17 output routines on the filter's ProcRecord through the
// filter's own VwSetSoRtn, and its user words through VwSetUser; the words
// lead each call back to it. Its routines answer as the reference host does:
//
//   - SOEmitBreak kind 3 gives the section answer (1 unless changed), kind 4
//     gives 1 on every N-th end-of-cell break counted over the receiver's life
//     when stop-cells N >= 1 (else 0);
//   - SODefineColumn stores into its word how many SODefineColumn calls came
//     since the last SOOpenColumnList;
//   - every other routine returns 0.
//
// They note which break kinds arrived since the last Mark(), which the
// driving loop needs, and while muted they go on answering but pass nothing
// on. The Receiver keeps that bookkeeping (Break, ColumnAnswer, ...) for the
// routines of its derived classes:
//
//   - Recorder forwards every call, without the user words, to a CallSink (the
//     trace, or another sink of the same calls);
//   - the document model's builder (builder.h) registers routines of its own,
//     which call its methods directly.
#ifndef SDCHOST_READ_RECORDER_H
#define SDCHOST_READ_RECORDER_H

#include <cstdint>
#include <memory>
#include <string>

#include "calls.h"
#include "sdcfilter.h"
#include "trace.h"

namespace sdchost {

class Receiver {
public:
    virtual ~Receiver();
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;

    // Registers the 17 routines on proc through the filter's VwSetSoRtn and
    // sets the record's user words (UserWord1, UserWord2) through its VwSetUser.
    virtual void Register(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser) = 0;

    // The host's own events during a run (see CallSink).
    virtual void EntryPoint(const char *name, int32_t result);
    virtual void EntryPointDone(const char *name);
    virtual void StreamOpened(int32_t result, const FileInfo &info);
    virtual void Note(const char *text);

    // Host answers.
    void SetSectionAnswer(uint32_t value) { sectionAnswer_ = value; }
    void SetStopCells(uint32_t n) { stopCells_ = n; }

    // The user words that Register sets: calls carrying others are not ours
    // and count as StrayCalls().
    SdcWord UserWord1() const { return reinterpret_cast<SdcWord>(this); }
    SdcWord UserWord2() const { return UserWord1() + kWordKey; }

    // Break kinds seen since the last Mark (kinds 0 to 31).
    void Mark() { kindsSinceMark_ = 0; }
    bool SentSinceMark(uint32_t kind) const
    {
        return kind < 32 && (kindsSinceMark_ >> kind & 1u) != 0;
    }

    // While muted the answers go on but nothing is passed on.
    void SetMuted(bool muted) { muted_ = muted; }
    bool Muted() const { return muted_; }

    uint64_t Calls() const { return calls_; }            // output calls received
    uint64_t CellBreaks() const { return cellBreaks_; }  // kind-4 breaks so far
    // Output calls, process-wide, whose user words led to no live receiver
    // of the routines' kind.
    static uint64_t StrayCalls();

protected:
    // kind tells the receivers' classes apart: a routine of one never takes
    // another's words for its own.
    explicit Receiver(uint32_t kind) : magic_(kind) {}

    // The receiver of kind that the user words lead to; null when they are not
    // a live one's (the call is then counted as stray). Counts the call.
    static Receiver *From(uint32_t kind, SdcWord user1, SdcWord user2)
    {
        if (__builtin_expect(user1 != 0 && user1 + kWordKey == user2, 1)) {
            Receiver *r = reinterpret_cast<Receiver *>(user1);
            if (__builtin_expect(r->magic_ == kind, 1)) {
                r->calls_++;
                return r;
            }
        }
        return Stray();
    }

    // SOEmitBreak's answer, noting the kind.
    uint32_t Break(uint32_t kind)
    {
        if (kind < 32) kindsSinceMark_ |= 1u << kind;
        if (kind == SO_BREAK_SECTION) return sectionAnswer_;
        if (kind == SO_BREAK_CELL) {
            cellBreaks_++;
            if (stopCells_ >= 1 && cellBreaks_ % stopCells_ == 0) return 1;
        }
        return 0;
    }
    // SOOpenColumnList restarts the count that SODefineColumn answers.
    void OpenColumns() { columnsSinceOpen_ = 0; }
    uint32_t ColumnAnswer() { return columnsSinceOpen_++; }

    // Registers the 17 routines of Calls, a class with one static routine
    // per output call named as the call (EmitChar ... SetParam), and the user
    // words. Each is typed first, so that a signature that drifts from
    // sdcfilter.h fails to compile.
    template <class Calls>
    void RegisterRoutines(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser)
    {
        const SOEmitCharFn emitChar = Calls::EmitChar;
        const SOEmitSpecialFn emitSpecial = Calls::EmitSpecial;
        const SOEmitBreakFn emitBreak = Calls::EmitBreak;
        const SOOpenColumnListFn openColumnList = Calls::OpenColumnList;
        const SOCloseColumnListFn closeColumnList = Calls::CloseColumnList;
        const SOSetSectionKindFn setSectionKind = Calls::SetSectionKind;
        const SONameSectionFn nameSection = Calls::NameSection;
        const SOSetSheetGeometryFn setSheetGeometry = Calls::SetSheetGeometry;
        const SOOpenTaggedFn openTagged = Calls::OpenTagged;
        const SOCloseTaggedFn closeTagged = Calls::CloseTagged;
        const SODefineColumnFn defineColumn = Calls::DefineColumn;
        const SOSetColumnAttrFn setColumnAttr = Calls::SetColumnAttr;
        const SOSkipCellsFn skipCells = Calls::SkipCells;
        const SOOpenTextCellFn openTextCell = Calls::OpenTextCell;
        const SOSetValueFormatFn setValueFormat = Calls::SetValueFormat;
        const SOEmitValueFn emitValue = Calls::EmitValue;
        const SOSetParamFn setParam = Calls::SetParam;
        struct Routine {
            int16_t id;
            SdcRoutine routine;
        };
        const Routine routines[] = {
            {SO_EMIT_CHAR, reinterpret_cast<SdcRoutine>(emitChar)},
            {SO_EMIT_SPECIAL, reinterpret_cast<SdcRoutine>(emitSpecial)},
            {SO_EMIT_BREAK, reinterpret_cast<SdcRoutine>(emitBreak)},
            {SO_OPEN_COLUMN_LIST, reinterpret_cast<SdcRoutine>(openColumnList)},
            {SO_CLOSE_COLUMN_LIST, reinterpret_cast<SdcRoutine>(closeColumnList)},
            {SO_SET_SECTION_KIND, reinterpret_cast<SdcRoutine>(setSectionKind)},
            {SO_NAME_SECTION, reinterpret_cast<SdcRoutine>(nameSection)},
            {SO_SET_SHEET_GEOMETRY, reinterpret_cast<SdcRoutine>(setSheetGeometry)},
            {SO_OPEN_TAGGED, reinterpret_cast<SdcRoutine>(openTagged)},
            {SO_CLOSE_TAGGED, reinterpret_cast<SdcRoutine>(closeTagged)},
            {SO_DEFINE_COLUMN, reinterpret_cast<SdcRoutine>(defineColumn)},
            {SO_SET_COLUMN_ATTR, reinterpret_cast<SdcRoutine>(setColumnAttr)},
            {SO_SKIP_CELLS, reinterpret_cast<SdcRoutine>(skipCells)},
            {SO_OPEN_TEXT_CELL, reinterpret_cast<SdcRoutine>(openTextCell)},
            {SO_SET_VALUE_FORMAT, reinterpret_cast<SdcRoutine>(setValueFormat)},
            {SO_EMIT_VALUE, reinterpret_cast<SdcRoutine>(emitValue)},
            {SO_SET_PARAM, reinterpret_cast<SdcRoutine>(setParam)},
        };
        for (const Routine &r : routines) setSoRtn(r.id, r.routine, proc);
        setUser(UserWord1(), UserWord2(), proc);
    }

private:
    // userWord2 is userWord1 plus this key (wrapping): a call whose words are
    // not a matching pair (swapped, missing, someone else's) is recognised
    // before the first word is taken for an address. Addition, unlike a XOR,
    // does not let a swapped pair pass.
    static constexpr SdcWord kWordKey = static_cast<SdcWord>(0x5A5AA5A5C3C33C3Dull);
    static Receiver *Stray();  // counts a stray call; null
    uint32_t magic_;           // the receiver's kind while it lives; 0 after
    uint32_t sectionAnswer_ = 1;
    uint32_t stopCells_ = 0;
    uint64_t cellBreaks_ = 0;
    uint32_t columnsSinceOpen_ = 0;
    uint32_t kindsSinceMark_ = 0;
    uint64_t calls_ = 0;
    bool muted_ = false;
};

// Forwards every call to a CallSink: the trace, or another sink of the calls.
class Recorder final : public Receiver {
public:
    Recorder();                         // traces into its own TraceSink
    explicit Recorder(CallSink &sink);  // forwards to sink (not owned)

    void Register(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser) override;
    void EntryPoint(const char *name, int32_t result) override { sink_->EntryPoint(name, result); }
    void EntryPointDone(const char *name) override { sink_->EntryPointDone(name); }
    void StreamOpened(int32_t result, const FileInfo &info) override
    {
        sink_->StreamOpened(result, info);
    }
    void Note(const char *text) override { sink_->Note(text); }

    CallSink &Sink() { return *sink_; }
    // The trace of the recorder's own TraceSink; empty with another sink.
    const std::string &Trace() const;
    std::string TakeTrace();

private:
    friend struct RecorderCalls;
    static constexpr uint32_t kKind = 0x52454331u;  // "REC1"
    std::unique_ptr<TraceSink> own_;
    CallSink *sink_;
};

}  // namespace sdchost

#endif
