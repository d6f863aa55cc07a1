// The summary for people: format, properties, versions, sheets.
#include <cstring>

#include "utf8.h"
#include "writers.h"

namespace sdchost {

namespace {

// A value on its line: the lines after a line break indented under it, so
// that a multi-line comment keeps the summary's layout.
std::string OnItsLine(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // In CR LF the CR is dropped and the LF then makes the break, so "a\r\nb" gives one new
        // line, not two; a lone CR falls through and becomes a line feed.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' ? '\n' : text[i];
        if (text[i] == '\n' || text[i] == '\r') out += "    ";
    }
    return out;
}

// Head must run first, since it obtains the stream that SheetDone and End write to. Each method
// builds its text in block_ and hands it to Put, whose result it returns.
class InfoWriter : public Writer {
public:
    InfoWriter(const WriterOptions &, Sink &sink) : sink_(sink) {}

    bool Head(const Document &doc, std::string *error) override
    {
        out_ = sink_.Stream(error);
        if (out_ == nullptr) return false;
        std::string &b = block_;
        b += "File: " + PrintableName(doc.path) + "\n";
        // Holds "0x", up to eight hex digits of a 32-bit value and the terminating null: 11 bytes.
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%x", doc.info.flags);
        // strnlen stops at the array's end, so a name that fills it without a null is not read
        // past.
        b += "Format: " + std::string(doc.info.name, strnlen(doc.info.name, sizeof doc.info.name)) +
             " (id " + std::to_string(doc.info.formatId) + ", flags " + flags + ")\n";
        b += "Properties:";
        if (doc.properties.empty() && doc.userFields.empty()) b += " none";
        b += "\n";
        // Companion items are left out of this summary, though the JSON writer lists them.
        for (const PropertyItem &p : PropertyItems(doc))
            if (!p.companion) b += "  " + p.key + ": " + OnItsLine(p.text) + "\n";
        for (const UserField &f : doc.userFields)
            b += "  user field " + std::to_string(f.Ordinal()) + ": " + OnItsLine(FieldName(f)) + " = " +
                 OnItsLine(f.value) + "\n";
        b += "Versions:";
        if (doc.versions.empty()) b += " none";
        b += "\n";
        for (const VersionEntry &v : doc.versions)
            b += "  " + VersionDateText(v) + " " + OnItsLine(v.name) + ": " + OnItsLine(v.comment) + "\n";
        return Put(out_, b, error);
    }

    bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error) override
    {
        std::string &b = block_;
        // The heading waits for the first sheet, so a document that delivers none has no "Sheets:"
        // line.
        if (firstSheet_) b += "Sheets:" + Count(doc) + "\n";
        firstSheet_ = false;
        const uint64_t cells = sheet.CellCount();
        b += "  " + std::to_string(sheet.index) + " " + PrintableName(sheet.name) + ": " +
             std::to_string(sheet.usedRows) + " rows x " + std::to_string(sheet.usedColumns) +
             " columns used, " + std::to_string(cells) + (cells == 1 ? " cell" : " cells") + "\n";
        return Put(out_, b, error);
    }

    bool End(const Document &, const Result &result, std::string *error) override
    {
        // Without a stream there is nowhere to write, and a status other than Damaged adds no
        // line; both count as success.
        if (out_ == nullptr || result.status != Status::Damaged) return true;
        block_ += "Damaged: " + result.message + "\n";
        return Put(out_, block_, error);
    }

private:
    // The heading's count when some sheet holds no data: " 3 (1 with data)",
    // " 1 (none with data)".
    static std::string Count(const Document &doc)
    {
        size_t withData = 0;
        for (const ListedSheet &s : doc.sheetList) withData += s.hasData ? 1 : 0;
        // When every listed sheet has data the heading stays a bare "Sheets:".
        if (withData == doc.sheetList.size()) return "";
        return " " + std::to_string(doc.sheetList.size()) + " (" +
               (withData == 0 ? std::string("none") : std::to_string(withData)) + " with data)";
    }

    Sink &sink_;
    // Borrowed from the sink; this class never closes it.
    std::FILE *out_ = nullptr;
    // Not cleared here between calls: the methods rely on Put leaving it empty.
    std::string block_;
    bool firstSheet_ = true;
};

}  // namespace

std::unique_ptr<Writer> MakeInfoWriter(const WriterOptions &options, Sink &sink)
{
    return std::make_unique<InfoWriter>(options, sink);
}

}  // namespace sdchost
