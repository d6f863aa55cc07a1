// The host's output routines: the receivers' bookkeeping and the Recorder's
// forwarding; see recorder.h.
#include "recorder.h"

#include <atomic>

namespace sdchost {

namespace {

// Process-wide, since a stray call has no receiver whose own count could take it. Atomic because
// recorders running on different threads can all add to it.
std::atomic<uint64_t> gStrayCalls{0};

}  // namespace

// ---- Receiver ----------------------------------------------------------------------

Receiver::~Receiver() { magic_ = 0; }

// The host events are optional for a receiver: a derived class that leaves one out drops it here,
// while Recorder overrides all four and passes them to its sink.
void Receiver::EntryPoint(const char *, int32_t) {}
void Receiver::EntryPointDone(const char *) {}
void Receiver::StreamOpened(int32_t, const FileInfo &) {}
void Receiver::Note(const char *) {}

// Returns null so that From can end with this call; the null is what makes each routine skip its
// work.
Receiver *Receiver::Stray()
{
    gStrayCalls.fetch_add(1);
    return nullptr;
}

uint64_t Receiver::StrayCalls() { return gStrayCalls.load(); }

// ---- the output routines -------------------------------------------------------------

// The routines themselves: plain functions of the filter's calling convention.
// Each finds its Recorder from the user words, answers, and forwards.
struct RecorderCalls {
    // From hands back only a receiver whose magic_ is kKind, and both Recorder constructors set
    // that kind, so the downcast holds. It also adds one to Calls(), so a routine must call this
    // exactly once.
    static Recorder *Begin(SdcWord u1, SdcWord u2)
    {
        return static_cast<Recorder *>(Recorder::From(Recorder::kKind, u1, u2));
    }

    // The pattern of most routines below: a stray or muted call still gets the answer 0, and a
    // muted one has already been counted by Begin.
    static uint32_t SDC_CALL EmitChar(uint32_t ch, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->EmitChar(ch);
        return 0;
    }

    static uint32_t SDC_CALL EmitSpecial(uint32_t code, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->EmitSpecial(code);
        return 0;
    }

    // Break runs before the muted test, so muted breaks still set their kind bit and advance the
    // cell count. With stop-cells 3, cell breaks 1 and 2 answer 0 and break 3 answers 1, even if
    // break 2 was muted. The answer is fixed before the sink runs, so a setting changed from
    // within the sink counts from the next break.
    static uint32_t SDC_CALL EmitBreak(uint32_t kind, uint32_t zero, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r == nullptr) return 0;
        const uint32_t answer = r->Break(kind);
        if (!r->Muted()) r->sink_->EmitBreak(kind, zero);
        return answer;
    }

    // The column count restarts even while muted; otherwise the next DefineColumn would go on
    // numbering from the previous list.
    static uint32_t SDC_CALL OpenColumnList(SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r == nullptr) return 0;
        r->OpenColumns();
        if (!r->Muted()) r->sink_->OpenColumnList();
        return 0;
    }

    static uint32_t SDC_CALL CloseColumnList(SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->CloseColumnList();
        return 0;
    }

    static uint32_t SDC_CALL SetSectionKind(uint32_t a, uint32_t b, uint32_t c, SdcWord u1,
                                            SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->SetSectionKind(a, b, c);
        return 0;
    }

    // The pointer goes on as it came, null included, so a sink must cope with null.
    static uint32_t SDC_CALL NameSection(const char *name, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->NameSection(name);
        return 0;
    }

    static uint32_t SDC_CALL SetSheetGeometry(const SheetGeometry *g, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->SetSheetGeometry(g);
        return 0;
    }

    static uint32_t SDC_CALL OpenTagged(uint32_t kind, uint32_t number,
                                        const uint32_t *numberWord, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->OpenTagged(kind, number, numberWord);
        return 0;
    }

    static uint32_t SDC_CALL CloseTagged(uint32_t kind, uint32_t number, SdcWord u1,
                                         SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->CloseTagged(kind, number);
        return 0;
    }

    // The first column after OpenColumnList is answered 0, the second 1, the third 2. The count
    // advances even when muted or when word is null, so later columns keep their numbers. A stray
    // call leaves *word untouched.
    static uint32_t SDC_CALL DefineColumn(const uint16_t *name, uint32_t flags,
                                          uint32_t length, uint32_t *word, SdcWord u1,
                                          SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r == nullptr) return 0;
        uint32_t answer = r->ColumnAnswer();
        // Stored before forwarding, so that a sink reading word sees the answer the filter will
        // get.
        if (word != nullptr) *word = answer;
        if (!r->Muted()) r->sink_->DefineColumn(name, flags, length, word);
        return 0;
    }

    static uint32_t SDC_CALL SetColumnAttr(uint32_t a, uint32_t word, uint32_t c, SdcWord u1,
                                           SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->SetColumnAttr(a, word, c);
        return 0;
    }

    static uint32_t SDC_CALL SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d,
                                       SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->SkipCells(count, b, c, d);
        return 0;
    }

    static uint32_t SDC_CALL OpenTextCell(uint32_t a, uint32_t b, uint32_t c, SdcWord u1,
                                          SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->OpenTextCell(a, b, c);
        return 0;
    }

    static uint32_t SDC_CALL SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format,
                                            SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->SetValueFormat(kind, zero, format);
        return 0;
    }

    static uint32_t SDC_CALL EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes,
                                       SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->EmitValue(kind, zero, bytes);
        return 0;
    }

    static uint32_t SDC_CALL SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d,
                                      SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->Muted()) r->sink_->SetParam(id, value, c, d);
        return 0;
    }
};

// ---- Recorder ----------------------------------------------------------------------

Recorder::Recorder() : Receiver(kKind), own_(new TraceSink), sink_(own_.get()) {}
// own_ stays null here, which is how Trace and TakeTrace know there is no text of their own. The
// sink must outlive the recorder.
Recorder::Recorder(CallSink &sink) : Receiver(kKind), sink_(&sink) {}

// The user words set here hold this object's address, so the recorder must stay alive for as long
// as the filter may call through proc.
void Recorder::Register(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser)
{
    RegisterRoutines<RecorderCalls>(proc, setSoRtn, setUser);
}

// The reference follows the live text: later calls append to it and TakeTrace empties it. Copy it
// to keep a snapshot.
const std::string &Recorder::Trace() const
{
    // Static, so that the returned reference stays valid after the call.
    static const std::string kNone;
    return own_ != nullptr ? own_->Text() : kNone;
}

// Hands over the text and leaves the trace empty, so successive calls return successive stretches
// of the run.
std::string Recorder::TakeTrace() { return own_ != nullptr ? own_->Take() : std::string(); }

}  // namespace sdchost
