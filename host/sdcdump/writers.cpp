// The output formats; see writers.h.
#include "writers.h"

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sdcdump {

namespace {

// Output is built in a string and handed to the stream in blocks of about
// this size: one write per block, none per field or character.
constexpr size_t kBlock = 1 << 16;

// Leaves the block empty for the caller to fill again. Anything written to the stream directly
// must come before the first flush or after the last one, or it lands in the middle of the block's
// text.
void Flush(std::ostream &out, std::string &block)
{
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    block.clear();
}

// The field that was appended to line from `at` on, quoted if it holds a
// comma, a quote, CR or LF.
void QuoteCsvField(std::string &line, size_t at)
{
    // The scan begins at the field itself, so the separators already in the line do not count.
    // Most fields need no quotes and leave here without a copy.
    size_t i = at;
    while (i < line.size() && line[i] != ',' && line[i] != '"' && line[i] != '\r' &&
           line[i] != '\n')
        i++;
    if (i == line.size()) return;
    // The field is taken off the line and put back with each inner quote doubled: say "hi" becomes
    // "say ""hi""".
    std::string field = line.substr(at);
    line.resize(at);
    line += '"';
    for (char c : field) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

// Appends the quoted string in place, so that a caller building a block needs no temporary. Bytes
// from 0x80 up pass through unchanged, which keeps the UTF-8 sequences whole.
void AppendJsonString(std::string &out, const std::string &utf8)
{
    out += '"';
    // The bytes must be unsigned: where char is signed, those from 0x80 up would be negative and
    // fall under the control character test below.
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out += '"';
}

std::string JsonString(const std::string &utf8)
{
    std::string out;
    AppendJsonString(out, utf8);
    return out;
}

// Null means that there is no format to report; JsonWriter then leaves the key out.
const char *FormatName(uint32_t format)
{
    switch (format) {
    case 1: return "date";
    case 2: return "time";
    case 3: return "datetime";
    default: return nullptr;
    }
}

// A number that PropertyName answers with an empty string is shown in hex, so the key is never
// empty.
std::string PropertyKey(uint32_t number)
{
    const char *name = PropertyName(number);
    if (*name != 0) return name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", number);
    return buf;
}

}  // namespace

// Writes the full rectangle of used rows and columns, so each row has the same number of commas
// even where cells are missing. Cells at (0,1) and (2,0) give three rows of two fields: the first
// field of row 0, both of row 1 and the second of row 2 are empty. A sheet without cells writes
// nothing.
void WriteCsv(std::ostream &out, const DocumentHead &head, const Charset &charset,
              const Sheet &sheet)
{
    std::string block;
    // The size is tested only after a whole row, so a block runs past kBlock; the spare room takes
    // a usual overshoot without growing the string.
    block.reserve(kBlock + 4096);
    size_t next = 0;  // cells are sorted by row, then column
    for (uint32_t row = 0; row < sheet.usedRows; row++) {
        for (uint32_t column = 0; column < sheet.usedColumns; column++) {
            if (column != 0) block += ',';
            // Only the next cell is compared, which makes the walk linear. It depends on the sort
            // order and on positions being distinct: a cell out of order or a duplicate would
            // never match, and every cell after it would be left out.
            if (next < sheet.cells.size() && sheet.cells[next].row == row &&
                sheet.cells[next].column == column) {
                const size_t at = block.size();
                AppendCellText(block, head, charset, sheet.cells[next]);
                QuoteCsvField(block, at);
                next++;
            }
        }
        block += "\r\n";
        if (block.size() >= kBlock) Flush(out, block);
    }
    Flush(out, block);
}

// Cleans the sheet's name for use as a file name and puts the index in front. The index keeps the
// names distinct when two sheets have the same name or differ only in replaced characters: "a/b"
// as sheet 3 gives "3-a_b.csv".
std::string SheetFileName(const Charset &charset, const Sheet &sheet, const char *suffix)
{
    std::string name = charset.Utf8(sheet.name);
    std::string safe;
    for (unsigned char c : name) {
        bool bad = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                   c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        safe.push_back(bad ? '_' : static_cast<char>(c));
    }
    // No "..", and no name that a shell or a listing would hide.
    for (size_t at; (at = safe.find("..")) != std::string::npos;) safe.replace(at, 2, "_");
    if (!safe.empty() && safe[0] == '.') safe[0] = '_';
    // The limit counts bytes of UTF-8, not characters, and leaves out the index and the suffix.
    if (safe.size() > 100) {
        safe.resize(100);
        // Continuation bytes have the form 10xxxxxx. They are removed from the end first, then the
        // lead byte (0xC0 or above) that they belonged to.
        while (!safe.empty() && (static_cast<unsigned char>(safe.back()) & 0xC0) == 0x80)
            safe.pop_back();  // do not cut a character in two
        if (!safe.empty() && static_cast<unsigned char>(safe.back()) >= 0xC0) safe.pop_back();
    }
    if (safe.empty()) safe = "sheet";
    return std::to_string(sheet.index) + "-" + safe + suffix;
}

// An empty choice means the first sheet, digits alone mean an index, and anything else is compared
// with the whole name in UTF-8. A sheet named "2024" can therefore be chosen only by its index.
bool SheetChoice::Matches(const Charset &charset, const Sheet &sheet) const
{
    if (text.empty()) return sheet.index == 1;
    char *end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    // strtoul also accepts leading blanks and a sign, so the digits are checked separately; "+3"
    // is taken as a name.
    if (end != nullptr && *end == 0 && text.find_first_not_of("0123456789") == std::string::npos)
        return n == sheet.index;
    return charset.Utf8(sheet.name) == text;
}

void CsvSheetWriter::SheetDone(const DocumentHead &head, const Sheet &sheet)
{
    // Only the first match is written: a later sheet of the same name would otherwise be appended
    // to the same output.
    if (found_ || !choice_.Matches(charset_, sheet)) return;
    found_ = true;
    WriteCsv(out_, head, charset_, sheet);
}

void CsvFolderWriter::SheetDone(const DocumentHead &head, const Sheet &sheet)
{
    // A null stream means that the file could not be opened: the sheet is skipped and close_ is
    // not called. The failure is remembered in failed_ and later sheets are still tried.
    std::ostream *out = open_(SheetFileName(charset_, sheet, ".csv"));
    if (out == nullptr) {
        failed_ = true;
        return;
    }
    WriteCsv(*out, head, charset_, sheet);
    if (!close_()) failed_ = true;
}

// Writes everything up to the opening bracket of the sheet list and leaves it open. SheetDone adds
// one element per call and End closes the list and the object, so the calls must come in that
// order.
void JsonWriter::Head(const DocumentHead &head)
{
    headWritten_ = true;
    out_ << "{\n  \"file\": " << JsonString(file_) << ",\n";
    out_ << "  \"format\": {\"id\": " << head.info.formatId << ", \"flags\": " << head.info.flags
         << ", \"name\": ";
    // The name is a fixed array that may be filled without a terminating zero, so its length is
    // bounded by the array's size.
    std::string name(head.info.name, strnlen(head.info.name, sizeof head.info.name));
    out_ << JsonString(name) << "},\n";

    out_ << "  \"properties\": {";
    bool first = true;
    for (const auto &[number, text] : head.properties) {
        out_ << (first ? "\n    " : ",\n    ") << JsonString(PropertyKey(number)) << ": "
             << JsonString(charset_.Utf8(text));
        first = false;
    }
    // The user fields are one more member of the properties object, so they go on with the same
    // comma flag.
    if (!head.userFields.empty()) {
        out_ << (first ? "\n    " : ",\n    ") << "\"userFields\": [";
        bool firstField = true;
        for (const UserField &f : head.userFields) {
            // The model collects user fields from 0x1F5 to 0x1F8, which are shown as 1 to 4.
            out_ << (firstField ? "" : ", ") << "{\"number\": " << (f.number - 0x1F4)
                 << ", \"name\": " << JsonString(charset_.Utf8(f.name))
                 << ", \"value\": " << JsonString(charset_.Utf8(f.value)) << "}";
            firstField = false;
        }
        out_ << "]";
        first = false;
    }
    // With no member written the braces close on the same line, as {}.
    out_ << (first ? "},\n" : "\n  },\n");

    out_ << "  \"versions\": [";
    bool firstVersion = true;
    for (const Version &v : head.versions) {
        out_ << (firstVersion ? "\n    " : ",\n    ") << "{\"name\": "
             << JsonString(charset_.Utf8(v.name)) << ", \"comment\": "
             << JsonString(charset_.Utf8(v.comment)) << ", \"date\": "
             << JsonString(charset_.Utf8(v.date)) << "}";
        firstVersion = false;
    }
    out_ << (firstVersion ? "],\n" : "\n  ],\n");
    out_ << "  \"sheets\": [";
}

// The comma goes before each sheet but the first, since it is not known here whether another one
// follows.
void JsonWriter::SheetDone(const DocumentHead &head, const Sheet &sheet)
{
    out_ << (firstSheet_ ? "\n" : ",\n");
    firstSheet_ = false;
    out_ << "    {\"index\": " << sheet.index << ", \"name\": "
         << JsonString(charset_.Utf8(sheet.name)) << ", \"rowCount\": " << sheet.rowCount
         << ", \"columnCount\": " << sheet.columnCount << ", \"usedRows\": " << sheet.usedRows
         << ", \"usedColumns\": " << sheet.usedColumns << ", \"cells\": [";
    bool first = true;
    std::string block;
    block.reserve(kBlock + 4096);
    // Declared outside the loop so that its storage can be used again from cell to cell.
    std::string text;
    for (const Cell &c : sheet.cells) {
        block += first ? "\n" : ",\n";
        block += "      {\"row\": ";
        block += std::to_string(c.row);
        block += ", \"column\": ";
        block += std::to_string(c.column);
        text.clear();
        AppendCellText(text, head, charset_, c);
        if (c.kind == CellKind::Text) {
            block += ", \"kind\": \"text\", \"text\": ";
        } else {
            block += ", \"kind\": \"number\", \"value\": ";
            // JSON has no notation for infinity or NaN, so such a value becomes null.
            if (std::isfinite(c.number))
                AppendNumber(block, c.number);
            else
                block += "null";
            const char *format = FormatName(c.format);
            if (format != nullptr) {
                block += ", \"format\": \"";
                block += format;
                block += '"';
            }
            block += ", \"text\": ";
        }
        AppendJsonString(block, text);
        block += '}';
        first = false;
        if (block.size() >= kBlock) Flush(out_, block);
    }
    Flush(out_, block);
    out_ << (first ? "]}" : "\n    ]}");
}

// Without a head no object was opened, so there is nothing to close. An error is added as a last
// member after the sheets, so a document that breaks off part-way still ends as complete JSON.
void JsonWriter::End(const std::string &error)
{
    if (!headWritten_) return;
    out_ << (firstSheet_ ? "]" : "\n  ]");
    if (!error.empty()) out_ << ",\n  \"error\": " << JsonString(error);
    out_ << "\n}\n";
}

void InfoWriter::Head(const DocumentHead &head)
{
    std::string name(head.info.name, strnlen(head.info.name, sizeof head.info.name));
    out_ << "File: " << file_ << "\n";
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", head.info.flags);
    out_ << "Format: " << name << " (id " << head.info.formatId << ", flags " << flags << ")\n";
    out_ << "Properties:";
    // The user fields are listed under the same heading, so "none" needs both lists to be empty.
    if (head.properties.empty() && head.userFields.empty()) out_ << " none";
    out_ << "\n";
    for (const auto &[number, text] : head.properties)
        out_ << "  " << PropertyKey(number) << ": " << charset_.Utf8(text) << "\n";
    for (const UserField &f : head.userFields)
        out_ << "  user field " << (f.number - 0x1F4) << ": " << charset_.Utf8(f.name) << " = "
             << charset_.Utf8(f.value) << "\n";
    out_ << "Versions:";
    if (head.versions.empty()) out_ << " none";
    out_ << "\n";
    for (const Version &v : head.versions)
        out_ << "  " << charset_.Utf8(v.date) << " " << charset_.Utf8(v.name) << ": "
             << charset_.Utf8(v.comment) << "\n";
}

void InfoWriter::SheetDone(const DocumentHead &, const Sheet &sheet)
{
    // The heading waits for the first sheet, so a document without sheets does not show it.
    if (firstSheet_) out_ << "Sheets:\n";
    firstSheet_ = false;
    out_ << "  " << sheet.index << " " << charset_.Utf8(sheet.name) << ": " << sheet.usedRows
         << " rows x " << sheet.usedColumns << " columns used, " << sheet.cells.size()
         << (sheet.cells.size() == 1 ? " cell" : " cells") << "\n";
}

}  // namespace sdcdump
