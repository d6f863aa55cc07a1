// The canonical trace: its lines and their pieces; see trace.h. And the
// CallSink's methods, which do nothing by default.
#include "trace.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>

namespace sdchost {

namespace {

// text must not be null: unlike TraceQuoted, this has no null form. It adds the text without
// quotes or escapes.
void Append(std::string &s, const char *text) { s += text; }

// No zero padding: 0 gives 0x0 and 255 gives 0xff. The longest result, 0xffffffff, is 10
// characters and a NUL, which fits the buffer.
void AppendHex(std::string &s, uint32_t value)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "0x%x", value);
    s += digits;
}

void AppendByte(std::string &s, unsigned byte)
{
    // Tested first because both characters also lie in the printable range below and would
    // otherwise go out unescaped, making the end of a quoted text ambiguous.
    if (byte == '"' || byte == '\\') {
        s += '\\';
        s += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte <= 0x7E) {
        s += static_cast<char>(byte);
    } else {
        char esc[8];
        // The mask keeps the escape to two digits: a tab gives \x09.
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

// Null gives the bare word null, an empty text gives "", and the text null gives "null" in quotes,
// so the three stay distinct in a trace.
std::string TraceQuoted(const char *text)
{
    if (text == nullptr) return "null";
    std::string s = "\"";
    // Read as unsigned char, since a plain char may be signed and a byte such as 0xE9 would then
    // reach AppendByte as a huge value.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
        AppendByte(s, *p);
    s += '"';
    return s;
}

// Length comes from count, not from a terminator, so a zero unit inside prints as \x00. The high
// byte is dropped: 0x0041 gives A and 0x20AC gives \xac, so different names can print alike.
std::string TraceQuotedUnits(const uint16_t *units, uint32_t count)
{
    if (units == nullptr) return "null";
    std::string s = "\"";
    for (uint32_t i = 0; i < count; i++) AppendByte(s, units[i] & 0xFFu);
    s += '"';
    return s;
}

// Bytes come in memory order without separators: 0x0A, 0xFF gives 0aff. A count of 0 gives an
// empty string, not null.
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

// ---- CallSink: every method does nothing by default ------------------------------

CallSink::~CallSink() = default;
// Empty defaults let a sink override just the calls it cares about.
void CallSink::EmitChar(uint32_t) {}
void CallSink::EmitSpecial(uint32_t) {}
void CallSink::EmitBreak(uint32_t, uint32_t) {}
void CallSink::OpenColumnList() {}
void CallSink::CloseColumnList() {}
void CallSink::SetSectionKind(uint32_t, uint32_t, uint32_t) {}
void CallSink::NameSection(const char *) {}
void CallSink::SetSheetGeometry(const SheetGeometry *) {}
void CallSink::OpenTagged(uint32_t, uint32_t, const uint32_t *) {}
void CallSink::CloseTagged(uint32_t, uint32_t) {}
void CallSink::DefineColumn(const uint16_t *, uint32_t, uint32_t, const uint32_t *) {}
void CallSink::SetColumnAttr(uint32_t, uint32_t, uint32_t) {}
void CallSink::SkipCells(int32_t, uint32_t, uint32_t, uint32_t) {}
void CallSink::OpenTextCell(uint32_t, uint32_t, uint32_t) {}
void CallSink::SetValueFormat(uint32_t, uint32_t, uint32_t) {}
void CallSink::EmitValue(uint32_t, uint32_t, const uint8_t *) {}
void CallSink::SetParam(uint32_t, uint32_t, uint32_t, uint32_t) {}
void CallSink::EntryPoint(const char *, int32_t) {}
void CallSink::EntryPointDone(const char *) {}
void CallSink::StreamOpened(int32_t, const FileInfo &) {}
void CallSink::Note(const char *) {}

// ---- TraceSink -------------------------------------------------------------------

TraceSink::TraceSink() = default;
// Keeps only the address, so out must outlive the sink. Text() and Take() then stay empty unless a
// derived sink fills them otherwise.
TraceSink::TraceSink(std::ostream &out) : out_(&out) {}

// The swap moves the text out without copying it and leaves text_ empty for the next lines.
std::string TraceSink::Take()
{
    std::string taken;
    taken.swap(text_);
    return taken;
}

// Changes the caller's string, then makes a single Put, so an override of Put receives one whole
// line at a time.
void TraceSink::Line(std::string &line)
{
    line += '\n';
    Put(line);
}

void TraceSink::Put(const std::string &line)
{
    if (out_ != nullptr)
        out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    else
        text_ += line;
}

namespace {

// "Name 0x1 0x2 ...": the common shape of most lines.
std::string Words(const char *name, std::initializer_list<uint32_t> words)
{
    // Words("SOEmitBreak", {4, 0}) gives "SOEmitBreak 0x4 0x0".
    std::string s = name;
    for (uint32_t w : words) {
        s += ' ';
        AppendHex(s, w);
    }
    return s;
}

}  // namespace

void TraceSink::EmitChar(uint32_t ch)
{
    std::string s = Words("SOEmitChar", {ch});
    Line(s);
}

void TraceSink::EmitSpecial(uint32_t code)
{
    std::string s = Words("SOEmitSpecial", {code});
    Line(s);
}

void TraceSink::EmitBreak(uint32_t kind, uint32_t zero)
{
    std::string s = Words("SOEmitBreak", {kind, zero});
    Line(s);
}

void TraceSink::OpenColumnList()
{
    std::string s = "SOOpenColumnList";
    Line(s);
}

void TraceSink::CloseColumnList()
{
    std::string s = "SOCloseColumnList";
    Line(s);
}

void TraceSink::SetSectionKind(uint32_t a, uint32_t b, uint32_t c)
{
    std::string s = Words("SOSetSectionKind", {a, b, c});
    Line(s);
}

void TraceSink::NameSection(const char *name)
{
    std::string s = "SONameSection ";
    s += TraceQuoted(name);
    Line(s);
}

void TraceSink::SetSheetGeometry(const SheetGeometry *g)
{
    std::string s;
    if (g == nullptr) {
        s = "SOSetSheetGeometry null";
    } else {
        s = Words("SOSetSheetGeometry", {g->size, g->rowCount, g->one});
    }
    Line(s);
}

// The & marks a value read through the pointer, as in "SOOpenTagged 0x2 0x5 &0x5", and sets it
// apart from a passed number.
void TraceSink::OpenTagged(uint32_t kind, uint32_t number, const uint32_t *numberWord)
{
    std::string s = Words("SOOpenTagged", {kind, number});
    if (numberWord == nullptr) {
        s += " null";
    } else {
        s += " &";
        AppendHex(s, *numberWord);
    }
    Line(s);
}

void TraceSink::CloseTagged(uint32_t kind, uint32_t number)
{
    std::string s = Words("SOCloseTagged", {kind, number});
    Line(s);
}

// The answer word is left out of the line. length is both the number of units read from name and
// the last field: "AB" with flags 1 gives SODefineColumn "AB" 0x1 0x2.
void TraceSink::DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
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

void TraceSink::SetColumnAttr(uint32_t a, uint32_t word, uint32_t c)
{
    std::string s = Words("SOSetColumnAttr", {a, word, c});
    Line(s);
}

void TraceSink::SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d)
{
    // The count is signed and printed in decimal, so -1 shows as -1 and not as 0xffffffff; this is
    // why Words does not build the whole line.
    std::string s = "SOSkipCells " + std::to_string(count);
    for (uint32_t w : {b, c, d}) {
        s += ' ';
        AppendHex(s, w);
    }
    Line(s);
}

void TraceSink::OpenTextCell(uint32_t a, uint32_t b, uint32_t c)
{
    std::string s = Words("SOOpenTextCell", {a, b, c});
    Line(s);
}

void TraceSink::SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format)
{
    std::string s = Words("SOSetValueFormat", {kind, zero, format});
    Line(s);
}

void TraceSink::EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes)
{
    std::string s = Words("SOEmitValue", {kind, zero});
    s += ' ';
    // Reads 8 bytes whatever the kind, so a bytes pointer that is not null must have 8 readable.
    s += TraceBytes(bytes, 8);
    Line(s);
}

void TraceSink::SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d)
{
    std::string s = Words("SOSetParam", {id, value, c, d});
    Line(s);
}

// The result is signed decimal, unlike the hex arguments of the output calls. The line
// EntryPointDone writes has the name alone, which tells the two apart.
void TraceSink::EntryPoint(const char *name, int32_t result)
{
    std::string s = "@";
    Append(s, name);
    s += ' ';
    s += std::to_string(result);
    Line(s);
}

void TraceSink::EntryPointDone(const char *name)
{
    std::string s = "@";
    Append(s, name);
    Line(s);
}

// Writes info's fields whatever the result is, so the caller must have them initialised even when
// the open failed.
void TraceSink::StreamOpened(int32_t result, const FileInfo &info)
{
    // The name field holds at most 16 bytes; a name without its NUL ends there.
    char name[sizeof info.name + 1];
    std::memcpy(name, info.name, sizeof info.name);
    name[sizeof info.name] = '\0';
    std::string s = "@VwStreamOpen " + std::to_string(result);
    s += ' ';
    AppendHex(s, info.formatId);
    s += ' ';
    AppendHex(s, info.flags);
    s += ' ';
    s += TraceQuoted(name);
    Line(s);
}

// The text goes out as it is, so it must hold no line break if the remark is to stay on one trace
// line.
void TraceSink::Note(const char *text)
{
    std::string s = "# ";
    Append(s, text);
    Line(s);
}

}  // namespace sdchost
