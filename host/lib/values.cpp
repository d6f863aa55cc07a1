// Texts, numbers, dates and times as the writers render them; the character
// set that decodes the document's texts; property names.
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iconv.h>

#include "sdchost.h"
#include "store.h"
#include "writers.h"

namespace sdchost {

const char *Version() { return SDC_PROJECT_VERSION; }

bool Charset::Load(const std::string &name, std::string *error, bool *memory)
{
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // EINVAL: no such conversion; anything else (ENOMEM, EMFILE: its
        // module could not be loaded under an address-space limit) is the
        // system's want, not a wrong name.
        const int e = errno;
        if (memory != nullptr) *memory = e != EINVAL;
        *error = e != EINVAL ? "cannot load the character set '" + name + "': " + std::strerror(e)
                             : "unknown character set '" + name + "'";
        return false;
    }
    for (int b = 0; b < 256; b++) {
        char in[1] = {static_cast<char>(b)};
        unsigned char out[8] = {0};
        char *inp = in;
        char *outp = reinterpret_cast<char *>(out);
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        if (rc == static_cast<size_t>(-1) && errno == EINVAL) {
            iconv_close(cd);
            *error = "'" + name + "' is not a single-byte character set";
            return false;
        }
        uint32_t cp = static_cast<uint32_t>(b);
        // A byte the set leaves undefined keeps its own value, as the usual
        // decoders of these files do (0x81 becomes U+0081).
        if (rc != static_cast<size_t>(-1) && sizeof out - outLeft == 4)
            cp = static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 |
                 static_cast<uint32_t>(out[2]) << 16 | static_cast<uint32_t>(out[3]) << 24;
        std::string utf8;
        AppendUtf8(utf8, cp);
        Code &c = codes_[static_cast<size_t>(b)];
        std::memcpy(c.bytes, utf8.data(), utf8.size());
        c.size = static_cast<uint8_t>(utf8.size());
    }
    iconv_close(cd);
    return true;
}

std::string Charset::Decode(const char *bytes) const
{
    std::string out;
    for (const char *c = bytes; *c != 0; c++) Append(out, static_cast<uint8_t>(*c));
    return out;
}

bool CheckEncoding(const std::string &name, std::string *error)
{
    Charset c;
    return c.Load(name, error);
}

namespace {

constexpr int64_t kJulianDayOf1970 = 2440588;

void TwoDigits(std::string &out, int64_t v)
{
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void Year(std::string &out, int64_t year)
{
    if (year < 0) out.push_back('-');
    std::string digits = std::to_string(year < 0 ? -year : year);
    out.append(digits.size() < 4 ? 4 - digits.size() : 0, '0');
    out += digits;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t *year, int64_t *month, int64_t *day)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = y + (*month <= 2 ? 1 : 0);
}

}  // namespace

// The value counts days from the date base (a Julian day number the filter
// sends as parameter 0x54); its fraction is the time of day, rounded to the
// second.
bool ToDateTime(const Document &doc, double value, DateTime *out)
{
    if (!doc.dateBase.has_value() || !std::isfinite(value) || std::fabs(value) > 1e9) return false;
    double wholeDays = std::floor(value);
    int64_t seconds = std::llround((value - wholeDays) * 86400.0);
    int64_t days = static_cast<int64_t>(wholeDays);
    if (seconds >= 86400) {
        seconds -= 86400;
        days++;
    }
    int64_t year, month, day;
    CivilFromDays(days + *doc.dateBase - kJulianDayOf1970, &year, &month, &day);
    out->year = static_cast<int>(year);
    out->month = static_cast<int>(month);
    out->day = static_cast<int>(day);
    out->hour = static_cast<int>(seconds / 3600);
    out->minute = static_cast<int>(seconds / 60 % 60);
    out->second = static_cast<int>(seconds % 60);
    return true;
}

// Element codes, as this host reads them:
//   0x123 month, two digits      0x129 hour, two digits (1-12 when the format
//   0x121 day, two digits              also holds 0x12F, else 0-23)
//   0x128 year, four digits      0x12B minute, two digits
//                                0x12D second, two digits
//                                0x12F AM or PM
// Whether a cell's kind is a date or a time: a case for every kind and no
// default, so that a new kind is a compile error here.
static bool IsStamp(Kind kind)
{
    switch (kind) {
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: return true;
    case Kind::Number:
    case Kind::Text: return false;
    }
    return false;
}

std::string Display(const Document &doc, const CellView &cell)
{
    if (!IsStamp(cell.kind)) return {};
    auto found = doc.formats.find(cell.format);
    DateTime t;
    if (found == doc.formats.end() || !ToDateTime(doc, cell.number, &t)) return {};
    bool twelveHour = false;
    for (const FormatItem &item : found->second)
        if (item.element && item.value == 0x12F) twelveHour = true;
    std::string out;
    for (const FormatItem &item : found->second) {
        if (!item.element) {
            AppendUtf8(out, item.value > 0xFF ? 0xFFFD : item.value);
            continue;
        }
        switch (item.value) {
        case 0x123: TwoDigits(out, t.month); break;
        case 0x121: TwoDigits(out, t.day); break;
        case 0x128: Year(out, t.year); break;
        case 0x129:
            TwoDigits(out, twelveHour ? (t.hour % 12 == 0 ? 12 : t.hour % 12) : t.hour);
            break;
        case 0x12B: TwoDigits(out, t.minute); break;
        case 0x12D: TwoDigits(out, t.second); break;
        case 0x12F: out += t.hour < 12 ? "AM" : "PM"; break;
        default: break;  // an element this host does not know shows nothing
        }
    }
    return out;
}

std::string Iso(const Document &doc, const CellView &cell)
{
    if (!IsStamp(cell.kind)) return {};
    DateTime t;
    if (!ToDateTime(doc, cell.number, &t)) return {};
    std::string out;
    if (cell.kind != Kind::Time) {
        Year(out, t.year);
        out += '-';
        TwoDigits(out, t.month);
        out += '-';
        TwoDigits(out, t.day);
        if (cell.kind == Kind::Date) return out;
        out += 'T';
    }
    TwoDigits(out, t.hour);
    out += ':';
    TwoDigits(out, t.minute);
    out += ':';
    TwoDigits(out, t.second);
    return out;
}

const char *PropertyName(uint32_t number)
{
    for (const PropertyRow &row : kProperties)
        if (row.number == number) return row.name;
    return nullptr;
}

const std::string *Document::Property(uint32_t number) const
{
    for (const auto &[n, text] : properties)
        if (n == number) return &text;
    return nullptr;
}

}  // namespace sdchost
