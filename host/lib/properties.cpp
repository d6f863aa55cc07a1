// The document's properties as every output gives them: the stamps by their
// exact value with the document's own text beside it, the revision as a
// number. See PropertyItems in sdchost.h.
#include <cctype>

#include "sdchost.h"
#include "writers.h"

namespace sdchost {

namespace {

// What a stamp never set holds: the first instant of Windows file times.
constexpr std::string_view kUnsetStamp = "1601-01-01T00:00:00";

bool IsStampProperty(uint32_t number)
{
    return number == SO_PROP_CREATED || number == SO_PROP_CHANGED || number == SO_PROP_PRINTED;
}

// An empty string is refused too, so a caller may convert whatever passes without a further check.
bool AllDigits(const std::string &s)
{
    if (s.empty() || s.size() > 19) return false;  // 19 digits always fit 64 bits
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Reads exactly n digits from position at; a sign, a space or the end of the text fails it. *out
// is written only on success. The value builds up in an int, so n has to stay small: the calls
// here pass 2, 4 or 5.
bool ReadDigits(std::string_view s, size_t at, size_t n, int *out)
{
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// Checks the calendar, which ParseStamp leaves out: 2023-02-30T00:00:00 parses but is not real.
bool Stamp::Real() const
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was range-checked above, so the index is valid. February gets its 29th day in 2000
    // and 2024, but not in 1900.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    return hour < 24 && minute < 60 && second < 60;
}

// Checks the form only, and leaves *out alone on failure.
bool ParseStamp(std::string_view text, Stamp *out)
{
    // YYYY-MM-DDThh:mm:ss, the year in four or five digits.
    const size_t y = text.size() == 19 ? 4 : text.size() == 20 ? 5 : 0;
    if (y == 0) return false;
    Stamp s;
    // The length fixed above keeps every index inside the text. With a four-digit year the dashes
    // are at 4 and 7, T at 10, the colons at 13 and 16.
    if (!ReadDigits(text, 0, y, &s.year) || text[y] != '-' || !ReadDigits(text, y + 1, 2, &s.month) ||
        text[y + 3] != '-' || !ReadDigits(text, y + 4, 2, &s.day) || text[y + 6] != 'T' ||
        !ReadDigits(text, y + 7, 2, &s.hour) || text[y + 9] != ':' || !ReadDigits(text, y + 10, 2, &s.minute) ||
        text[y + 12] != ':' || !ReadDigits(text, y + 13, 2, &s.second))
        return false;
    *out = s;
    return true;
}

std::vector<PropertyItem> PropertyItems(const Document &doc)
{
    std::vector<PropertyItem> items;
    // The stamp under its own key when its exact value is an instant; false
    // when it is none (02-31, 25:00:00, not a stamp's form at all): the
    // stamp is then given by its text alone.
    auto stampItem = [&](uint32_t number, const std::string &exact) {
        PropertyItem item;
        item.property = number;
        item.key = PropertyKey(number);
        item.text = exact;
        item.type = PropertyItem::Type::Stamp;
        if (!ParseStamp(exact, &item.stamp) || !item.stamp.Real()) return false;
        items.push_back(std::move(item));
        return true;
    };
    auto ownText = [&](uint32_t number, const std::string &text, bool companion) {
        PropertyItem own;
        own.property = number;
        own.key = PropertyKey(number) + "Text";
        own.text = text;
        own.companion = companion;
        items.push_back(std::move(own));
    };
    for (const auto &[number, text] : doc.properties) {
        if (IsStampProperty(number)) {
            const std::string *exact = doc.Property(number + SO_PROP_EXACT);
            if (exact != nullptr && *exact == kUnsetStamp) continue;
            const bool instant = exact != nullptr && stampItem(number, *exact);
            ownText(number, text, instant);
            continue;
        }
        if (number > SO_PROP_EXACT && IsStampProperty(number - SO_PROP_EXACT)) {
            // Given in its stamp's place; alone only when its text never came
            // (and then, when it is no instant, as the text it is).
            if (doc.Property(number - SO_PROP_EXACT) == nullptr && text != kUnsetStamp &&
                !stampItem(number - SO_PROP_EXACT, text))
                ownText(number - SO_PROP_EXACT, text, false);
            continue;
        }
        PropertyItem item;
        item.property = number;
        item.key = PropertyKey(number);
        item.text = text;
        if (number == property::kRevision && AllDigits(text)) {
            item.type = PropertyItem::Type::Number;
            item.number = std::stoull(text);
        }
        items.push_back(std::move(item));
    }
    return items;
}

VersionDate DateOf(const VersionEntry &v)
{
    if (v.exact == kUnsetStamp) return {};
    Stamp stamp;
    if (!v.exact.empty() && !(ParseStamp(v.exact, &stamp) && stamp.Real()))
        return VersionDate{"", v.date.empty() ? v.exact : v.date};  // no instant: its text alone
    return VersionDate{v.exact, v.date};
}

std::string FieldName(const UserField &field)
{
    return field.name.empty() ? "Field " + std::to_string(field.Ordinal()) : field.name;
}

// The exact value wins over the document's text; an unset stamp gives an empty string, since
// DateOf clears both.
std::string VersionDateText(const VersionEntry &v)
{
    VersionDate d = DateOf(v);
    return d.exact.empty() ? d.text : d.exact;
}

}  // namespace sdchost
