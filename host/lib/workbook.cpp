// What the workbook writers share; see workbook.h.
#include "workbook.h"

#include "package.h"

#include "writers.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

namespace sdchost {

namespace {

// Julian day number of 30 December 1899, the day Excel's serial 0 stands for.
constexpr int64_t kJulianDayOfExcelBase = 2415019;

// Hands out custom property names that stay distinct, comparing them byte for byte, so case
// matters. Asking for "a", "a" and "a (2)" gives "a", "a (2)" and "a (2) (2)": a generated name is
// taken like any other.
class UniqueNames {
public:
    std::string Take(const std::string &name)
    {
        std::string candidate = name;
        // Each round tries a larger number, and only as many names as are
        // taken can collide, so the loop ends.
        for (uint32_t n = 2; taken_.count(candidate); n++)
            candidate = name + " (" + std::to_string(n) + ")";
        taken_.insert(candidate);
        return candidate;
    }

private:
    std::set<std::string> taken_;
};

}  // namespace

// Properties with a field of their own go there. The rest collect in custom in a fixed order
// (properties, user fields, versions) and get unique names only at the end, so on a clash the
// earlier entry keeps its plain name: a user field named like a property is the one that gets "
// (2)".
WorkbookMeta MetaOf(const Document &doc, bool editingTimeAsCustom)
{
    WorkbookMeta meta;
    UniqueNames names;
    std::vector<std::pair<std::string, std::string>> custom;
    for (const PropertyItem &p : PropertyItems(doc)) {
        if (p.companion) continue;  // the exact value stands for it
        if (p.type == PropertyItem::Type::Stamp) {
            // An instant (a stamp that no calendar holds comes as its text,
            // "printedText", a custom property like any other text).
            std::string *field = p.property == property::kCreated   ? &meta.created
                                 : p.property == property::kChanged ? &meta.changed
                                                                    : &meta.printed;
            *field = p.text;
            continue;
        }
        if (p.type == PropertyItem::Type::Number) {
            meta.revision = p.number;
            continue;
        }
        using namespace property;
        switch (p.property) {
        case kTitle: meta.title = p.text; break;
        case kSubject: meta.subject = p.text; break;
        case kKeywords: meta.keywords = p.text; break;
        case kComment: meta.description = p.text; break;
        case kCreator: meta.creator = p.text; break;
        case kChangedBy: meta.changedBy = p.text; break;
        case kEditingTime: {
            const std::string &text = p.text;
            meta.editingTime = text;
            int h = 0, m = 0, sec = 0;
            // Text of any other shape leaves editingSeconds unset. Hours have no upper check, as
            // this is a duration: "01:02:03" gives 3723, and the largest, "99:59:59", gives
            // 359999, well within 32 bits.
            if (text.size() == 8 && text[2] == ':' && text[5] == ':' && ReadDigits(text, 0, 2, &h) &&
                ReadDigits(text, 3, 2, &m) && ReadDigits(text, 6, 2, &sec) && m < 60 && sec < 60)
                meta.editingSeconds = static_cast<uint32_t>(h * 3600 + m * 60 + sec);
            // Text that did not parse is kept as a custom property whatever the caller asked for,
            // since no number of seconds can then carry it.
            if (editingTimeAsCustom || !meta.editingSeconds) custom.emplace_back("editingTime", text);
            break;
        }
        default: custom.emplace_back(p.key, p.text); break;
        }
    }
    for (const UserField &field : doc.userFields)
        custom.emplace_back(FieldName(field), field.value);
    for (size_t i = 0; i < doc.versions.size(); i++) {
        const VersionEntry &v = doc.versions[i];
        custom.emplace_back("Version " + std::to_string(i + 1),
                            v.name + " | " + VersionDateText(v) + " | " + v.comment);
    }
    for (auto &[name, value] : custom) meta.custom.emplace_back(names.Take(name), value);
    return meta;
}

// The kind alone picks the document's format (1 for a date, 2 for a time, 3 otherwise). An empty
// definition counts as none, so the result always has at least one item. The fallback for a date
// and time shows as 2023-03-14 09:30:00.
std::vector<FormatItem> LayoutOf(const Document &doc, Kind kind)
{
    uint32_t format = kind == Kind::Date ? 1 : kind == Kind::Time ? 2 : 3;
    auto found = doc.formats.find(format);
    if (found != doc.formats.end() && !found->second.empty()) return found->second;
    std::vector<FormatItem> layout;
    auto element = [&](uint32_t code) { layout.push_back({true, code}); };
    auto literal = [&](char c) { layout.push_back({false, static_cast<uint32_t>(c)}); };
    if (kind != Kind::Time) {
        element(kYear), literal('-'), element(kMonth), literal('-'), element(kDay);
        if (kind == Kind::DateTime) literal(' ');
    }
    if (kind != Kind::Date) element(kHour), literal(':'), element(kMinute), literal(':'), element(kSecond);
    return layout;
}

std::vector<FormatItem> LayoutOf(const Document &doc, const CellView &cell)
{
    return LayoutOf(doc, cell.kind);
}

std::string ExcelFormatCode(const std::vector<FormatItem> &layout)
{
    std::string code;
    for (const FormatItem &item : layout) {
        if (item.element) {
            switch (item.value) {
            case kDay: code += "DD"; break;
            case kMonth: code += "MM"; break;
            case kYear: code += "YYYY"; break;
            case kHour: code += "hh"; break;
            case kMinute: code += "mm"; break;
            case kSecond: code += "ss"; break;
            case kAmPm: code += "AM/PM"; break;
            default: break;  // an element this host does not know shows nothing
            }
            continue;
        }
        uint32_t c = item.value;
        // Separators stand for themselves; any other character is escaped so
        // that Excel does not read it as a code.
        if (c == '/' || c == ':' || c == '-' || c == ' ' || c == '.' || c == ',') {
            code.push_back(static_cast<char>(c));
            continue;
        }
        // The backslash covers exactly one character, so it is written for each literal: a literal
        // T becomes \T. The character itself follows as UTF-8, since the code is a byte string;
        // 0xE4, for example, becomes the bytes C3 A4.
        code.push_back('\\');
        if (c < 0x80) {
            code.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            code.push_back(static_cast<char>(0xC0 | c >> 6));
            code.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            code.push_back(static_cast<char>(0xE0 | (c >> 12 & 0x0F)));
            code.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            code.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return code;
}

// Rebases the cell's day count from the document's date base to Excel's, then corrects for the
// leap day that Excel wrongly counts in 1900. Nothing is returned for a number that is not finite,
// or for a date when the document has no date base.
std::optional<double> ExcelSerial(const Document &doc, const CellView &cell)
{
    if (!std::isfinite(cell.number)) return std::nullopt;
    // A time is a fraction of a day and needs no base, so this comes before the check of dateBase.
    if (cell.kind == Kind::Time) return cell.number;
    if (!doc.dateBase) return std::nullopt;
    // With a date base of 2440588 (1 January 1970) the offset is 25569, so a cell holding 0 gets
    // serial 25569.
    int64_t offset = static_cast<int64_t>(*doc.dateBase) - kJulianDayOfExcelBase;
    double serial = offset == 0 ? cell.number : cell.number + static_cast<double>(offset);
    if (serial >= 61) return serial;            // from 1 March 1900 on
    // Counted from 30 December 1899, 28 February 1900 is day 60 and 1 January 1900 is day 2; Excel
    // numbers them 59 and 1. From day 61 on, the phantom day makes both counts agree.
    if (serial >= 2) return serial - 1;         // before the phantom 29 February
    return std::nullopt;                        // before 1 January 1900
}

void AppendColumnName(std::string &out, uint32_t column)
{
    char buf[8];
    size_t n = 0;
    // Widened before the addition, because the largest 32-bit column would otherwise wrap to 0 and
    // give an empty name.
    uint64_t c = static_cast<uint64_t>(column) + 1;
    // Each step divides by 26, so the loop ends within 7 steps for 32 bits.
    while (c > 0) {
        // The letters are digits from 1 to 26 with no zero, hence the decrement before each
        // division. Column 27 starts as 28: 27 % 26 gives B, then 1 becomes 0 and gives A. The
        // letters come out last first, so buf is read backwards to give AB.
        c--;
        buf[n++] = static_cast<char>('A' + c % 26);
        c /= 26;
    }
    while (n > 0) out.push_back(buf[--n]);
}

namespace {

// UTF-16 units of the UTF-8 sequence that starts with lead (Excel counts those).
size_t Utf8Length(unsigned char lead)
{
    // The result is the sequence's length in bytes. A byte that cannot start a sequence counts as
    // 1, so the loops over a malformed name still advance.
    return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
}

// name cut to at most limit UTF-16 units, on a character's boundary.
std::string Cut(const std::string &name, size_t limit)
{
    size_t units = 0, i = 0;
    while (i < name.size()) {
        size_t n = Utf8Length(static_cast<unsigned char>(name[i]));
        // Only four-byte sequences lie beyond U+FFFF and take a surrogate pair, two units, in
        // UTF-16.
        size_t u = n == 4 ? 2 : 1;
        // The second test drops a sequence that the end of the name cuts short.
        if (units + u > limit || i + n > name.size()) break;
        units += u;
        i += n;
    }
    return name.substr(0, i);
}

size_t Units(const std::string &name)
{
    size_t units = 0;
    for (size_t i = 0; i < name.size();) {
        size_t n = Utf8Length(static_cast<unsigned char>(name[i]));
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

std::string Lower(const std::string &s)
{
    std::string out = s;
    // The cast to unsigned char is needed: std::tolower is undefined for the negative values a
    // plain char can hold for non-ASCII bytes.
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string SheetNamer::Next(const Sheet &sheet, Sink &sink)
{
    std::string why;
    std::string name = Next(sheet.name, sheet.index, &why);
    if (!why.empty())
        sink.Note("sheet " + std::to_string(sheet.index) + " \"" + sheet.name + "\" is named \"" + name +
                  "\" in the workbook (" + (target_ == Target::Xlsx ? "XLSX forbids " : "LibreOffice refuses ") +
                  why + ")");
    return name;
}

// Characters are repaired first, then length, then emptiness; the reserved and duplicate checks
// come last because they must see the name as it would be written.
std::string SheetNamer::Next(const std::string &name, uint32_t index, std::string *why)
{
    const bool xlsx = target_ == Target::Xlsx;
    // XLSX's limit; an ODS name has none (a size_t's largest is never reached).
    const size_t kLimit = xlsx ? 31 : std::string::npos;
    std::string fixed = name;
    std::vector<std::string> reasons;
    bool forbidden = false;
    for (char &c : fixed) {
        if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) {
            c = '_';
            forbidden = true;
        }
    }
    if (forbidden) reasons.push_back("one of []:*?/\\");
    if (!fixed.empty() && fixed.front() == '\'') fixed.front() = '_', reasons.push_back("an apostrophe at the start");
    if (!fixed.empty() && fixed.back() == '\'') fixed.back() = '_', reasons.push_back("an apostrophe at the end");
    if (Units(fixed) > kLimit) {
        fixed = Cut(fixed, kLimit);
        reasons.push_back("more than 31 characters");
    }
    if (fixed.empty()) {
        fixed = "Sheet" + std::to_string(index);
        reasons.push_back("an empty name");
    }
    // Excel keeps "History" for itself (the change history's sheet).
    auto isReserved = [&](const std::string &n) { return xlsx && Lower(n) == "history"; };
    bool reserved = isReserved(fixed);
    if (reserved) reasons.push_back("the name History, which Excel keeps for itself");
    // A reserved name takes the same path as a duplicate, so "History" becomes "History (2)" in
    // XLSX.
    if (reserved || taken_.count(Lower(fixed))) {
        if (!reserved) reasons.push_back("a name taken by an earlier sheet");
        std::string base = fixed;
        std::string candidate;
        // Every round tries a larger number; at most as many as there are
        // sheets are taken, so the loop ends.
        for (uint32_t n = 2;; n++) {
            std::string suffix = " (" + std::to_string(n) + ")";
            // The base is cut afresh for each suffix: " (2)" leaves 27 units, " (10)" leaves 26.
            // The suffix is ASCII, so its size in bytes equals its UTF-16 units.
            candidate = (xlsx ? Cut(base, kLimit - suffix.size()) : base) + suffix;
            if (!taken_.count(Lower(candidate)) && !isReserved(candidate)) break;
        }
        fixed = candidate;
    }
    // Stored in lower case to match the lookups above: after "Data", a sheet "DATA" becomes "DATA
    // (2)".
    taken_.insert(Lower(fixed));
    if (why) {
        why->clear();
        for (size_t i = 0; i < reasons.size(); i++) *why += (i ? ", " : "") + reasons[i];
    }
    return fixed;
}

bool PutRowRanges(XmlPart &x, const Sheet &sheet, uint64_t cellsPerRange,
                  const std::function<bool(uint32_t, uint32_t, std::string &)> &rows,
                  std::string *error)
{
    // Atomic because rows may run on worker threads while the output callback reads the flag.
    std::atomic<bool> failed{false};
    bool put = FormatRows(
        sheet, cellsPerRange,
        [&](uint32_t rowBegin, uint32_t rowEnd, std::string &text) {
            if (!rows(rowBegin, rowEnd, text)) failed = true;
        },
        [&](std::string &text) {
            x.Raw(text);
            text.clear();
            // Returning false ends the output once a range has failed or x can take no more.
            return x.ok() && !failed;
        },
        kPackageThreads);
    // Tested before put, since a failed range also stops the output; x may then have no error of
    // its own to report.
    if (failed) {
        *error = "cannot write the XML of sheet " + std::to_string(sheet.index);
        return false;
    }
    if (!put) {
        *error = x.Error();
        return false;
    }
    return true;
}

}  // namespace sdchost
