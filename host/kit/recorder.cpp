// The recorder's output routines, their answers, and the canonical trace.
#include "recorder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace sdckit {

namespace {

// Process-wide rather than per recorder, because a call whose user words match no recorder has no
// object to be charged to. Atomic, so calls arriving on different threads are all counted.
std::atomic<uint64_t> gStrayCalls{0};

void Append(std::string &s, const char *text) { s += text; }

// Hex without leading zeros: 0 gives 0x0 and 255 gives 0xff. The longest result, 0xffffffff, is
// ten characters plus the NUL, so the 16-byte buffer cannot be overrun.
void AppendHex(std::string &s, uint32_t value)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "0x%x", value);
    s += digits;
}

// Escapes one byte so that a quoted text stays on one line of printable ASCII. A newline (10)
// becomes \x0a, and a UTF-8 letter becomes one escape per byte. The escape has exactly two digits,
// so what follows stays readable: byte 1 and then the letter b give \x01b.
void AppendByte(std::string &s, unsigned byte)
{
    if (byte == '"' || byte == '\\') {
        s += '\\';
        s += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte <= 0x7E) {
        s += static_cast<char>(byte);
    } else {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02x", byte & 0xFFu);
        s += esc;
    }
}

}  // namespace

// ---- formatting ------------------------------------------------------------------

std::string TraceHex(uint32_t value)
{
    std::string s;
    AppendHex(s, value);
    return s;
}

// A null pointer gives the bare word null, without quotes, so it differs from both an empty text
// ("") and a text that spells null ("null").
std::string TraceQuoted(const char *text)
{
    if (text == nullptr) return "null";
    std::string s = "\"";
    // Reading through unsigned char keeps bytes from 0x80 up as 128 to 255, the range AppendByte
    // expects, even where plain char is signed.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
        AppendByte(s, *p);
    s += '"';
    return s;
}

// The length comes from count alone: a zero unit does not end the text but appears as \x00. The
// high byte of each unit is dropped, so 0x0141 is written as A, just like 0x0041, and two
// different names can give the same trace.
std::string TraceQuotedUnits(const uint16_t *units, uint32_t count)
{
    if (units == nullptr) return "null";
    std::string s = "\"";
    for (uint32_t i = 0; i < count; i++) AppendByte(s, units[i] & 0xFFu);
    s += '"';
    return s;
}

// Two digits per byte in memory order, with no separators and no 0x. A count of zero gives an
// empty string, which differs from the null written for a null pointer.
std::string TraceBytes(const uint8_t *bytes, uint32_t count)
{
    if (bytes == nullptr) return "null";
    std::string s;
    char pair[4];
    for (uint32_t i = 0; i < count; i++) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        s += pair;
    }
    return s;
}

// ---- OutputSink: every method does nothing by default ------------------------------

OutputSink::~OutputSink() = default;
// These bodies are empty instead of pure virtual, so the recorder can call any of them without a
// test and a sink overrides just what it needs.
void OutputSink::EmitChar(uint32_t) {}
void OutputSink::EmitSpecial(uint32_t) {}
void OutputSink::EmitBreak(uint32_t, uint32_t) {}
void OutputSink::OpenColumnList() {}
void OutputSink::CloseColumnList() {}
void OutputSink::SetSectionKind(uint32_t, uint32_t, uint32_t) {}
void OutputSink::NameSection(const char *) {}
void OutputSink::SetSheetGeometry(const SheetGeometry *) {}
void OutputSink::OpenTagged(uint32_t, uint32_t, const uint32_t *) {}
void OutputSink::CloseTagged(uint32_t, uint32_t) {}
void OutputSink::DefineColumn(const uint16_t *, uint32_t, uint32_t, const uint32_t *) {}
void OutputSink::SetColumnAttr(uint32_t, uint32_t, uint32_t) {}
void OutputSink::SkipCells(int32_t, uint32_t, uint32_t, uint32_t) {}
void OutputSink::OpenTextCell(uint32_t, uint32_t, uint32_t) {}
void OutputSink::SetValueFormat(uint32_t, uint32_t, uint32_t) {}
void OutputSink::EmitValue(uint32_t, uint32_t, const uint8_t *) {}
void OutputSink::SetParam(uint32_t, uint32_t, uint32_t, uint32_t) {}
void OutputSink::EntryPoint(const char *, int32_t) {}
void OutputSink::EntryPointDone(const char *) {}
void OutputSink::StreamOpened(int32_t, const FileInfo &) {}
void OutputSink::Note(const char *) {}

// ---- TraceWriter -------------------------------------------------------------------

TraceWriter::TraceWriter() = default;
// The stream is borrowed, so it must outlive the writer. Lines go straight to it, and Text() and
// Take() then stay empty.
TraceWriter::TraceWriter(std::ostream &out) : out_(&out) {}

std::string TraceWriter::Take()
{
    std::string taken;
    // The swap is what leaves text_ certain to be empty; after a plain move its content would be
    // unspecified. The next line starts a new text.
    taken.swap(text_);
    return taken;
}

// The one way out for every trace line. It adds the newline to the caller's own string, which is
// why each method builds a named local first and does not use it again afterwards.
void TraceWriter::Line(std::string &line)
{
    line += '\n';
    if (out_ != nullptr)
        out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    else
        text_ += line;
}

namespace {

// "Name 0x1 0x2 ...": the common shape of most lines.
std::string Words(const char *name, std::initializer_list<uint32_t> words)
{
    // For example, Words("SOEmitBreak", {4, 0}) gives "SOEmitBreak 0x4 0x0". The newline is left
    // to Line.
    std::string s = name;
    for (uint32_t w : words) {
        s += ' ';
        AppendHex(s, w);
    }
    return s;
}

}  // namespace

void TraceWriter::EmitChar(uint32_t ch)
{
    std::string s = Words("SOEmitChar", {ch});
    Line(s);
}

void TraceWriter::EmitSpecial(uint32_t code)
{
    std::string s = Words("SOEmitSpecial", {code});
    Line(s);
}

void TraceWriter::EmitBreak(uint32_t kind, uint32_t zero)
{
    std::string s = Words("SOEmitBreak", {kind, zero});
    Line(s);
}

void TraceWriter::OpenColumnList()
{
    std::string s = "SOOpenColumnList";
    Line(s);
}

void TraceWriter::CloseColumnList()
{
    std::string s = "SOCloseColumnList";
    Line(s);
}

void TraceWriter::SetSectionKind(uint32_t a, uint32_t b, uint32_t c)
{
    std::string s = Words("SOSetSectionKind", {a, b, c});
    Line(s);
}

void TraceWriter::NameSection(const char *name)
{
    std::string s = "SONameSection ";
    s += TraceQuoted(name);
    Line(s);
}

void TraceWriter::SetSheetGeometry(const SheetGeometry *g)
{
    std::string s;
    // A null record is traced as such and not dereferenced. Otherwise three of its fields are read
    // here, and only those reach the trace.
    if (g == nullptr) {
        s = "SOSetSheetGeometry null";
    } else {
        s = Words("SOSetSheetGeometry", {g->size, g->rowCount, g->one});
    }
    Line(s);
}

void TraceWriter::OpenTagged(uint32_t kind, uint32_t number, const uint32_t *numberWord)
{
    std::string s = Words("SOOpenTagged", {kind, number});
    // Shows the value behind the pointer, marked with &, and not the address, which would differ
    // from run to run. Kind 2, number 5 and a word holding 5 give "SOOpenTagged 0x2 0x5 &0x5".
    if (numberWord == nullptr) {
        s += " null";
    } else {
        s += " &";
        AppendHex(s, *numberWord);
    }
    Line(s);
}

void TraceWriter::CloseTagged(uint32_t kind, uint32_t number)
{
    std::string s = Words("SOCloseTagged", {kind, number});
    Line(s);
}

// The word with the host's answer is left out of the line. The name must have length readable
// units unless it is null; two units A and B with flags 0 give: SODefineColumn "AB" 0x0 0x2.
void TraceWriter::DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
                               const uint32_t *)
{
    std::string s = "SODefineColumn ";
    s += TraceQuotedUnits(name, length);
    s += ' ';
    AppendHex(s, flags);
    s += ' ';
    AppendHex(s, length);
    Line(s);
}

void TraceWriter::SetColumnAttr(uint32_t a, uint32_t word, uint32_t c)
{
    std::string s = Words("SOSetColumnAttr", {a, word, c});
    Line(s);
}

void TraceWriter::SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d)
{
    // The count is signed and written in decimal, so -1 shows as -1 and not as 0xffffffff; the
    // other three arguments stay hex.
    std::string s = "SOSkipCells " + std::to_string(count);
    for (uint32_t w : {b, c, d}) {
        s += ' ';
        AppendHex(s, w);
    }
    Line(s);
}

void TraceWriter::OpenTextCell(uint32_t a, uint32_t b, uint32_t c)
{
    std::string s = Words("SOOpenTextCell", {a, b, c});
    Line(s);
}

void TraceWriter::SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format)
{
    std::string s = Words("SOSetValueFormat", {kind, zero, format});
    Line(s);
}

void TraceWriter::EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes)
{
    std::string s = Words("SOEmitValue", {kind, zero});
    s += ' ';
    // Eight bytes are read whatever the kind, so the pointer must be null or lead to at least
    // eight readable bytes.
    s += TraceBytes(bytes, 8);
    Line(s);
}

void TraceWriter::SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d)
{
    std::string s = Words("SOSetParam", {id, value, c, d});
    Line(s);
}

// The leading @ sets host events apart from the output routines' lines, and the result is signed
// decimal. The name is appended unescaped and must not be null.
void TraceWriter::EntryPoint(const char *name, int32_t result)
{
    std::string s = "@";
    Append(s, name);
    s += ' ';
    s += std::to_string(result);
    Line(s);
}

void TraceWriter::EntryPointDone(const char *name)
{
    std::string s = "@";
    Append(s, name);
    Line(s);
}

void TraceWriter::StreamOpened(int32_t result, const FileInfo &info)
{
    // The name field holds at most 16 bytes; a name without its NUL ends there.
    char name[sizeof info.name + 1];
    std::memcpy(name, info.name, sizeof info.name);
    name[sizeof info.name] = '\0';
    // The result comes first in decimal, then the format id and the flags in hex, then the quoted
    // name, whose odd bytes are escaped like those of any other text.
    std::string s = "@VwStreamOpen " + std::to_string(result);
    s += ' ';
    AppendHex(s, info.formatId);
    s += ' ';
    AppendHex(s, info.flags);
    s += ' ';
    s += TraceQuoted(name);
    Line(s);
}

// The text goes in unescaped after "# ", so it must be non-null, and it must hold no newline if
// the note is to stay on one line.
void TraceWriter::Note(const char *text)
{
    std::string s = "# ";
    Append(s, text);
    Line(s);
}

// ---- the output routines -------------------------------------------------------------

// The routines themselves: plain functions of the filter's calling convention.
// Each finds its Recorder from the user words, answers, and forwards.
struct RecorderCalls {
    // Each routine calls this exactly once and before anything else, so calls_ also counts muted
    // calls. On null, From has already counted the stray call, and the routine just returns 0.
    static Recorder *Begin(SdcWord u1, SdcWord u2)
    {
        Recorder *r = Recorder::From(u1, u2);
        if (r != nullptr) r->calls_++;
        return r;
    }

    // The pattern of most routines below: a stray call is dropped, a muted one is counted but not
    // forwarded, and the filter gets 0 either way.
    static uint32_t SDC_CALL EmitChar(uint32_t ch, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->EmitChar(ch);
        return 0;
    }

    static uint32_t SDC_CALL EmitSpecial(uint32_t code, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->EmitSpecial(code);
        return 0;
    }

    // Bookkeeping and answer come before the muted test, so muting changes nothing the filter
    // sees. The answer is also fixed before the sink is told: a sink that changes the section
    // answer from within its EmitBreak affects the next section break, not this one.
    // Recorder::TakeBreak repeats this logic for routed routines, so a change here must be made
    // there too.
    static uint32_t SDC_CALL EmitBreak(uint32_t kind, uint32_t zero, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r == nullptr) return 0;
        // Shifting a 32-bit value by 32 or more is undefined, so higher kinds are not noted; they
        // are still forwarded.
        if (kind < 32) r->kindsSinceMark_ |= 1u << kind;
        uint32_t answer = 0;
        if (kind == SO_BREAK_SECTION) {
            answer = r->sectionAnswer_;
        } else if (kind == SO_BREAK_CELL) {
            r->cellBreaks_++;
            // Testing for zero first keeps the remainder from dividing by zero. With a setting of
            // 3, cell breaks 3, 6 and 9 answer 1. The count is not restarted when the setting
            // changes: after 4 breaks, a new setting of 5 makes the very next one answer 1.
            if (r->stopCells_ >= 1 && r->cellBreaks_ % r->stopCells_ == 0) answer = 1;
        }
        if (!r->muted_) r->sink_->EmitBreak(kind, zero);
        return answer;
    }

    static uint32_t SDC_CALL OpenColumnList(SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r == nullptr) return 0;
        // Restarted even while muted, so the numbers DefineColumn hands out do not depend on
        // muting.
        r->columnsSinceOpen_ = 0;
        if (!r->muted_) r->sink_->OpenColumnList();
        return 0;
    }

    static uint32_t SDC_CALL CloseColumnList(SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->CloseColumnList();
        return 0;
    }

    static uint32_t SDC_CALL SetSectionKind(uint32_t a, uint32_t b, uint32_t c, SdcWord u1,
                                            SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->SetSectionKind(a, b, c);
        return 0;
    }

    static uint32_t SDC_CALL NameSection(const char *name, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->NameSection(name);
        return 0;
    }

    static uint32_t SDC_CALL SetSheetGeometry(const SheetGeometry *g, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->SetSheetGeometry(g);
        return 0;
    }

    static uint32_t SDC_CALL OpenTagged(uint32_t kind, uint32_t number,
                                        const uint32_t *numberWord, SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->OpenTagged(kind, number, numberWord);
        return 0;
    }

    static uint32_t SDC_CALL CloseTagged(uint32_t kind, uint32_t number, SdcWord u1,
                                         SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->CloseTagged(kind, number);
        return 0;
    }

    static uint32_t SDC_CALL DefineColumn(const uint16_t *name, uint32_t flags,
                                          uint32_t length, uint32_t *word, SdcWord u1,
                                          SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r == nullptr) return 0;
        // The value before the increment is the answer, so the first column after an open list
        // gets 0 and the second gets 1. A call without a word still uses up a number.
        uint32_t answer = r->columnsSinceOpen_++;
        // Stored before forwarding, because the sink may read the answer through the same pointer.
        // The filter gets the number through this word; the return value stays 0.
        if (word != nullptr) *word = answer;
        if (!r->muted_) r->sink_->DefineColumn(name, flags, length, word);
        return 0;
    }

    static uint32_t SDC_CALL SetColumnAttr(uint32_t a, uint32_t word, uint32_t c, SdcWord u1,
                                           SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->SetColumnAttr(a, word, c);
        return 0;
    }

    static uint32_t SDC_CALL SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d,
                                       SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->SkipCells(count, b, c, d);
        return 0;
    }

    static uint32_t SDC_CALL OpenTextCell(uint32_t a, uint32_t b, uint32_t c, SdcWord u1,
                                          SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->OpenTextCell(a, b, c);
        return 0;
    }

    static uint32_t SDC_CALL SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format,
                                            SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->SetValueFormat(kind, zero, format);
        return 0;
    }

    static uint32_t SDC_CALL EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes,
                                       SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->EmitValue(kind, zero, bytes);
        return 0;
    }

    static uint32_t SDC_CALL SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d,
                                      SdcWord u1, SdcWord u2)
    {
        Recorder *r = Begin(u1, u2);
        if (r != nullptr && !r->muted_) r->sink_->SetParam(id, value, c, d);
        return 0;
    }
};

// Each routine with its id, typed first so that a signature that drifts from
// sdcfilter.h fails to compile.
namespace {

// The reinterpret_cast in the table below would accept any function pointer, so these typed
// constants are the place where a wrong signature is caught.
const SOEmitCharFn kEmitChar = RecorderCalls::EmitChar;
const SOEmitSpecialFn kEmitSpecial = RecorderCalls::EmitSpecial;
const SOEmitBreakFn kEmitBreak = RecorderCalls::EmitBreak;
const SOOpenColumnListFn kOpenColumnList = RecorderCalls::OpenColumnList;
const SOCloseColumnListFn kCloseColumnList = RecorderCalls::CloseColumnList;
const SOSetSectionKindFn kSetSectionKind = RecorderCalls::SetSectionKind;
const SONameSectionFn kNameSection = RecorderCalls::NameSection;
const SOSetSheetGeometryFn kSetSheetGeometry = RecorderCalls::SetSheetGeometry;
const SOOpenTaggedFn kOpenTagged = RecorderCalls::OpenTagged;
const SOCloseTaggedFn kCloseTagged = RecorderCalls::CloseTagged;
const SODefineColumnFn kDefineColumn = RecorderCalls::DefineColumn;
const SOSetColumnAttrFn kSetColumnAttr = RecorderCalls::SetColumnAttr;
const SOSkipCellsFn kSkipCells = RecorderCalls::SkipCells;
const SOOpenTextCellFn kOpenTextCell = RecorderCalls::OpenTextCell;
const SOSetValueFormatFn kSetValueFormat = RecorderCalls::SetValueFormat;
const SOEmitValueFn kEmitValue = RecorderCalls::EmitValue;
const SOSetParamFn kSetParam = RecorderCalls::SetParam;

// Pairs an id with its routine in the filter's general pointer type. The real signature is lost
// here, so the id alone tells how the routine has to be called.
struct Registration {
    int16_t id;
    SdcRoutine routine;
};

// Register walks this table, so a routine without a row is never registered. A new one needs its
// function in RecorderCalls, its typed constant and a row that pairs it with the right id.
const Registration kRoutines[] = {
    {SO_EMIT_CHAR, reinterpret_cast<SdcRoutine>(kEmitChar)},
    {SO_EMIT_SPECIAL, reinterpret_cast<SdcRoutine>(kEmitSpecial)},
    {SO_EMIT_BREAK, reinterpret_cast<SdcRoutine>(kEmitBreak)},
    {SO_OPEN_COLUMN_LIST, reinterpret_cast<SdcRoutine>(kOpenColumnList)},
    {SO_CLOSE_COLUMN_LIST, reinterpret_cast<SdcRoutine>(kCloseColumnList)},
    {SO_SET_SECTION_KIND, reinterpret_cast<SdcRoutine>(kSetSectionKind)},
    {SO_NAME_SECTION, reinterpret_cast<SdcRoutine>(kNameSection)},
    {SO_SET_SHEET_GEOMETRY, reinterpret_cast<SdcRoutine>(kSetSheetGeometry)},
    {SO_OPEN_TAGGED, reinterpret_cast<SdcRoutine>(kOpenTagged)},
    {SO_CLOSE_TAGGED, reinterpret_cast<SdcRoutine>(kCloseTagged)},
    {SO_DEFINE_COLUMN, reinterpret_cast<SdcRoutine>(kDefineColumn)},
    {SO_SET_COLUMN_ATTR, reinterpret_cast<SdcRoutine>(kSetColumnAttr)},
    {SO_SKIP_CELLS, reinterpret_cast<SdcRoutine>(kSkipCells)},
    {SO_OPEN_TEXT_CELL, reinterpret_cast<SdcRoutine>(kOpenTextCell)},
    {SO_SET_VALUE_FORMAT, reinterpret_cast<SdcRoutine>(kSetValueFormat)},
    {SO_EMIT_VALUE, reinterpret_cast<SdcRoutine>(kEmitValue)},
    {SO_SET_PARAM, reinterpret_cast<SdcRoutine>(kSetParam)},
};

}  // namespace

// ---- Recorder ----------------------------------------------------------------------

Recorder::Recorder() : magic_(kLiveMagic), own_(new TraceWriter), sink_(own_.get()) {}
// The sink must outlive the recorder. own_ stays null here, which is how Trace and TakeTrace know
// that there is no text of their own to give.
Recorder::Recorder(OutputSink &sink) : magic_(kLiveMagic), sink_(&sink) {}
Recorder::~Recorder() { magic_ = 0; }

// The record receives this object's address inside the user words, so the recorder must stay alive
// for as long as the filter may call through that record. Routes added after this call have no
// effect until Register is called again.
void Recorder::Register(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser)
{
    for (const Registration &reg : kRoutines) {
        SdcRoutine routine = reg.routine;
        // The search does not stop at a match, so the last route given for an id wins. A route
        // whose id is not in kRoutines is never looked at.
        for (const auto &route : routes_)
            if (route.first == reg.id) routine = route.second;
        setSoRtn(reg.id, routine, proc);
    }
    // The routines find their recorder only through these words, so both steps must be done before
    // the filter starts to deliver.
    setUser(UserWord1(), UserWord2(), proc);
}

SdcWord Recorder::UserWord1() const { return reinterpret_cast<SdcWord>(this); }
// From checks this sum before it uses the first word as an address. Swapped words would need twice
// the key to wrap to zero, which it does not, so they fail the check.
SdcWord Recorder::UserWord2() const { return UserWord1() + kWordKey; }

// Shared by the recorder's routines and a sink's routed ones, since both go through From.
// Returning null lets From count and refuse in one statement.
Recorder *Recorder::Stray()
{
    gStrayCalls.fetch_add(1);
    return nullptr;
}

// A running total that is never reset, so to judge a single run, compare the values before and
// after it.
uint64_t Recorder::StrayCalls() { return gStrayCalls.load(); }

const std::string &Recorder::Trace() const
{
    // The method returns a reference, so the empty answer needs a string that outlives the call; a
    // local one would leave the caller with a dangling reference.
    static const std::string kNone;
    return own_ != nullptr ? own_->Text() : kNone;
}

// Empties the recorder's own text but leaves its counters and host answers as they are, so a trace
// can be taken in pieces during a run.
std::string Recorder::TakeTrace() { return own_ != nullptr ? own_->Take() : std::string(); }

}  // namespace sdckit
