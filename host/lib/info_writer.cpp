// The summary for people: format, properties, versions, sheets.
#include <cstring>

#include "utf8.h"
#include "writers.h"

namespace sdchost {

namespace {

class InfoWriter : public Writer {
public:
    InfoWriter(const WriterOptions &, Sink &sink) : sink_(sink) {}

    bool Head(const Document &doc, std::string *error) override
    {
        out_ = sink_.Stream(error);
        if (out_ == nullptr) return false;
        std::string &b = block_;
        b += "File: " + PrintableName(doc.path) + "\n";
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%x", doc.info.flags);
        b += "Format: " + std::string(doc.info.name, strnlen(doc.info.name, sizeof doc.info.name)) +
             " (id " + std::to_string(doc.info.formatId) + ", flags " + flags + ")\n";
        b += "Properties:";
        if (doc.properties.empty() && doc.userFields.empty()) b += " none";
        b += "\n";
        for (const auto &[number, text] : doc.properties)
            b += "  " + PropertyKey(number) + ": " + text + "\n";
        for (const UserField &f : doc.userFields)
            b += "  user field " + std::to_string(f.number - 0x1F4) + ": " + f.name + " = " +
                 f.value + "\n";
        b += "Versions:";
        if (doc.versions.empty()) b += " none";
        b += "\n";
        for (const VersionEntry &v : doc.versions)
            b += "  " + v.date + " " + v.name + ": " + v.comment + "\n";
        return Put(out_, b, error);
    }

    bool SheetDone(const Document &, const Sheet &sheet, std::string *error) override
    {
        std::string &b = block_;
        if (firstSheet_) b += "Sheets:\n";
        firstSheet_ = false;
        const uint64_t cells = sheet.CellCount();
        b += "  " + std::to_string(sheet.index) + " " + PrintableName(sheet.name) + ": " +
             std::to_string(sheet.usedRows) + " rows x " + std::to_string(sheet.usedColumns) +
             " columns used, " + std::to_string(cells) + (cells == 1 ? " cell" : " cells") + "\n";
        return Put(out_, b, error);
    }

private:
    Sink &sink_;
    std::FILE *out_ = nullptr;
    std::string block_;
    bool firstSheet_ = true;
};

}  // namespace

std::unique_ptr<Writer> MakeInfoWriter(const WriterOptions &options, Sink &sink)
{
    return std::make_unique<InfoWriter>(options, sink);
}

}  // namespace sdchost
