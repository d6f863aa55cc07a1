// JSON: the whole document, written as it arrives (the head once, then each
// sheet as it ends). Pretty by default; JSON Lines mode writes each document
// as one compact line. Always valid UTF-8 (strings as json_string.h writes
// them).
#include <charconv>
#include <cmath>
#include <cstring>

#include "store.h"
#include "json_string.h"
#include "utf8.h"
#include "writers.h"

namespace sdchost {

std::string PropertyKey(uint32_t number)
{
    if (const char *name = PropertyName(number); name != nullptr) return name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", number);
    return buf;
}

namespace {

constexpr uint64_t kCellsPerRange = 1 << 13;  // about 800 KB of text a range
// JSON takes about nine times CSV's bytes per cell: six threads format it
// faster than the calling thread can write it into a file (about 5 GB/s into
// the page cache here); more only contend with that thread for the memory and
// hold more ranges (measured: 12 threads 20 ms slower on 777 MB).
constexpr unsigned kJsonThreads = 6;

const char *FormatName(uint32_t format)
{
    switch (format) {
    case 1: return "date";
    case 2: return "time";
    case 3: return "datetime";
    default: return nullptr;
    }
}

class JsonWriter : public Writer {
public:
    JsonWriter(const WriterOptions &o, Sink &sink)
        : sink_(sink), pretty_(!o.jsonLines), colon_(pretty_ ? ": " : ":"),
          comma_(pretty_ ? ", " : ","),
          cellOpen_(Fixed(pretty_ ? ",\n      {\"row\": " : ",{\"row\": ")),
          columnKey_(Fixed(", \"column\": ")),
          textKind_(Fixed(", \"kind\": \"text\", \"text\": ")),
          numberKind_(Fixed(", \"kind\": \"number\", \"value\": ")),
          formatKey_(Fixed(", \"format\": \"")), isoKey_(Fixed(", \"iso\": ")),
          textKey_(Fixed(", \"text\": "))
    {
    }

    bool Head(const Document &doc, std::string *error) override
    {
        out_ = sink_.Stream(error);
        if (out_ == nullptr) return false;
        headWritten_ = true;
        std::string &b = block_;
        b += '{';
        Line(1);
        Key("file");
        AppendJsonString(b, doc.path);
        b += ',';
        Line(1);
        Key("format");
        b += "{";
        Key("id");
        b += std::to_string(doc.info.formatId) + comma_;
        Key("flags");
        b += std::to_string(doc.info.flags) + comma_;
        Key("name");
        AppendJsonString(b, std::string_view(doc.info.name, strnlen(doc.info.name, sizeof doc.info.name)));
        b += "},";
        Line(1);
        Key("properties");
        b += '{';
        bool first = true;
        for (const PropertyItem &p : PropertyItems(doc)) {
            if (!first) b += ',';
            Line(2);
            Key(p.key);
            if (p.type == PropertyItem::Type::Number)
                b += std::to_string(p.number);
            else
                AppendJsonString(b, p.text);
            first = false;
        }
        if (!doc.userFields.empty()) {
            if (!first) b += ',';
            Line(2);
            Key("userFields");
            b += '[';
            bool firstField = true;
            for (const UserField &f : doc.userFields) {
                if (!firstField) b += comma_;
                b += '{';
                Key("number");
                b += std::to_string(f.Ordinal()) + comma_;
                Key("name");
                AppendJsonString(b, FieldName(f));
                b += comma_;
                Key("value");
                AppendJsonString(b, f.value);
                b += '}';
                firstField = false;
            }
            b += ']';
            first = false;
        }
        if (!first) Line(1);
        b += "},";
        Line(1);
        Key("versions");
        b += '[';
        first = true;
        for (const VersionEntry &v : doc.versions) {
            if (!first) b += ',';
            Line(2);
            b += '{';
            Key("name");
            AppendJsonString(b, v.name);
            b += comma_;
            Key("comment");
            AppendJsonString(b, v.comment);
            b += comma_;
            const VersionDate date = DateOf(v);
            Key("date");
            AppendJsonString(b, date.exact);
            b += comma_;
            Key("dateText");
            AppendJsonString(b, date.text);
            b += '}';
            first = false;
        }
        if (!first) Line(1);
        b += "],";
        Line(1);
        Key("sheets");
        b += '[';
        return Put(out_, b, error);
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        std::string &b = block_;
        if (!firstSheet_) b += ',';
        firstSheet_ = false;
        Line(2);
        b += '{';
        Key("index");
        b += std::to_string(sheet.index) + comma_;
        Key("name");
        AppendJsonString(b, sheet.name);
        b += comma_;
        Key("rowCount");
        b += std::to_string(sheet.rowCount) + comma_;
        Key("columnCount");
        b += std::to_string(sheet.columnCount) + comma_;
        Key("usedRows");
        b += std::to_string(sheet.usedRows) + comma_;
        Key("usedColumns");
        b += std::to_string(sheet.usedColumns) + comma_;
        Key("cells");
        b += '[';
        if (!Put(out_, b, error)) return false;
        bool any = false;
        bool ok = FormatRows(
            sheet, kCellsPerRange,
            [&](uint32_t rowBegin, uint32_t rowEnd, std::string &text) {
                Cells(doc, sheet, rowBegin, rowEnd, text);
            },
            [&](std::string &text) {
                // Every cell begins with its comma: the document's first has none.
                if (!any && !text.empty()) {
                    text.erase(0, 1);
                    any = true;
                }
                return Put(out_, text, error);
            },
            kJsonThreads);
        if (!ok) return false;
        if (any) Line(2);
        b += "]}";
        return Put(out_, b, error);
    }

    // The cells of rows [rowBegin, rowEnd), each with a comma before it. Reads
    // only the document, the sheet and the writer's fixed texts (it runs on
    // several threads at once).
    void Cells(const Document &doc, const Sheet &sheet, uint32_t rowBegin, uint32_t rowEnd,
               std::string &block) const
    {
        TextOut out(block);
        std::string b, text;  // the other cells' text, built as strings
        char digits[16];
        auto number = [&](uint32_t v) {
            b.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
        };
        ForEachRow(
            sheet,
            [&](const CellView &c) {
                // A case for every kind, no default: a new kind is a compile
                // error. A date or time is a number with its format's texts.
                bool isText = false, plain = false;
                switch (c.kind) {
                case Kind::Text: isText = true; break;
                case Kind::Number: plain = std::isfinite(c.number); break;
                case Kind::Date:
                case Kind::Time:
                case Kind::DateTime: break;
                }
                if (plain) {
                    // The common cell, a plain number, written in place: the
                    // fixed texts, two row or column numbers, the number twice.
                    char value[kShortestMax];
                    const size_t length = static_cast<size_t>(ShortestTo(value, c.number) - value);
                    char *p = out.Room(kNumberCellRoom);
                    p = cellOpenPiece_.To(p);
                    p = std::to_chars(p, p + 10, c.row).ptr;
                    p = columnKeyPiece_.To(p);
                    p = std::to_chars(p, p + 10, c.column).ptr;
                    p = numberKindPiece_.To(p);
                    std::memcpy(p, value, Piece::kBytes);  // at most 24 of them the number's
                    p += length;
                    p = textKeyPiece_.To(p);
                    *p++ = '"';  // the number's text: the same digits as its value
                    std::memcpy(p, value, Piece::kBytes);
                    p += length;
                    *p++ = '"';
                    *p++ = '}';
                    out.Done(p);
                    return true;
                }
                b.clear();
                b += cellOpen_;
                number(c.row);
                b += columnKey_;
                number(c.column);
                if (isText) {
                    b += textKind_;
                    AppendJsonString(b, c.text);
                    b += '}';
                    out.Append(b.data(), b.size());
                    return true;
                }
                b += numberKind_;
                const size_t at = b.size();
                if (std::isfinite(c.number))
                    AppendShortest(b, c.number);
                else
                    b += "null";
                const size_t end = b.size();
                if (const char *format = FormatName(c.format); format != nullptr) {
                    b += formatKey_;
                    b += format;
                    b += '"';
                    std::string iso = Iso(doc, c);
                    if (!iso.empty()) {
                        b += isoKey_;
                        AppendJsonString(b, iso);
                    }
                    text = Display(doc, c);
                }
                b += textKey_;
                if (!text.empty()) {
                    AppendJsonString(b, text);
                    text.clear();
                } else if (std::isfinite(c.number)) {
                    b += '"';  // the number's text: the same digits as its value
                    b.append(b, at, end - at);
                    b += '"';
                } else {
                    AppendShortest(text, c.number);
                    AppendJsonString(b, text);
                    text.clear();
                }
                b += '}';
                out.Append(b.data(), b.size());
                return true;
            },
            rowBegin, rowEnd);
    }

    bool End(const Document &, const Result &result, std::string *error) override
    {
        if (!headWritten_) return true;
        std::string &b = block_;
        if (!firstSheet_) Line(1);
        b += ']';
        if (!result.ok()) {  // a damaged document is whole as far as it goes, and says so
            b += ',';
            Line(1);
            Key(result.status == Status::Damaged ? "damaged" : "error");
            AppendJsonString(b, result.message);
        }
        if (pretty_) b += '\n';
        b += "}\n";
        return Put(out_, b, error);
    }

private:
    // A fixed piece of a cell's text, written as pretty output has it: compact
    // output drops the space after each colon and comma.
    std::string Fixed(std::string text) const
    {
        if (pretty_) return text;
        for (const char *pair : {": ", ", "})
            for (size_t at; (at = text.find(pair)) != std::string::npos;) text.erase(at + 1, 1);
        return text;
    }

    // A line break and the indent of a member at depth (pretty only).
    void Line(int depth)
    {
        if (!pretty_) return;
        block_ += '\n';
        block_.append(static_cast<size_t>(depth) * 2, ' ');
    }
    void Key(const std::string &name)
    {
        AppendJsonString(block_, name);
        block_ += colon_;
    }

    Sink &sink_;
    std::FILE *out_ = nullptr;
    bool pretty_;
    const char *colon_;
    const char *comma_;
    const std::string cellOpen_, columnKey_, textKind_, numberKind_, formatKey_, isoKey_, textKey_;
    // The fixed texts of a number cell, each copied as one block of kBytes
    // (all are shorter).
    struct Piece {
        static constexpr size_t kBytes = 32;
        explicit Piece(const std::string &t) : size(std::min(t.size(), kBytes))
        {
            std::memcpy(bytes, t.data(), size);
        }
        char *To(char *p) const
        {
            std::memcpy(p, bytes, kBytes);
            return p + size;
        }
        char bytes[kBytes] = {};
        size_t size;
    };
    const Piece cellOpenPiece_{cellOpen_}, columnKeyPiece_{columnKey_}, numberKindPiece_{numberKind_},
        textKeyPiece_{textKey_};
    // Room for a number cell: each piece and number at most 32 bytes (copied
    // whole), the two positions at most 10 digits, three quotes and braces.
    static constexpr size_t kNumberCellRoom = 6 * Piece::kBytes + 2 * 10 + 8;
    std::string block_;
    bool headWritten_ = false;
    bool firstSheet_ = true;
};

}  // namespace

std::unique_ptr<Writer> MakeJsonWriter(const WriterOptions &options, Sink &sink)
{
    return std::make_unique<JsonWriter>(options, sink);
}

}  // namespace sdchost
