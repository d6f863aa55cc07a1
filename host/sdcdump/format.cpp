// Character sets, numbers, dates and property names; see format.h.
#include "format.h"

#include <charconv>
#include <cmath>
#include <cerrno>
#include <iconv.h>

namespace sdcdump {

// Fills map_ by decoding the 256 byte values one at a time. name_ is set only once the loop has
// finished, so after a false return it still holds the earlier name while map_ may already be
// partly overwritten.
bool Charset::Load(const std::string &name, std::string *error)
{
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *error = "unknown character set '" + name + "'";
        return false;
    }
    for (int b = 0; b < 256; b++) {
        char in[1] = {static_cast<char>(b)};
        unsigned char out[8] = {0};
        char *inp = in;
        char *outp = reinterpret_cast<char *>(out);
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        // Puts the converter back in its initial state, so that what the previous byte left behind
        // cannot affect this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        // EINVAL from iconv means the input ends inside a multibyte sequence: this byte is a lead
        // byte waiting for more, so the set is refused. An invalid byte gives EILSEQ and goes to
        // the next test.
        if (rc == static_cast<size_t>(-1) && errno == EINVAL) {
            iconv_close(cd);
            *error = "'" + name + "' is not a single-byte character set";
            return false;
        }
        // Exactly four bytes of UTF-32 are one code point; a byte that yields none or several is
        // treated like an undefined one.
        if (rc == static_cast<size_t>(-1) || sizeof out - outLeft != 4) {
            // A byte the set leaves undefined keeps its own value, as the
            // usual decoders of these files do (0x81 becomes U+0081).
            map_[static_cast<size_t>(b)] = static_cast<uint32_t>(b);
        } else {
            // Joins the bytes by hand because UTF-32LE has a fixed order whatever the host's is:
            // AC 20 00 00 becomes 0x20AC.
            map_[static_cast<size_t>(b)] = static_cast<uint32_t>(out[0]) | out[1] << 8 |
                                           out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
        }
    }
    iconv_close(cd);
    name_ = name;
    return true;
}

namespace {

// Picks the length from the size of cp and spreads its bits six to a trailing byte: 0x20AC becomes
// E2 82 AC.
void PutUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Expects v not to be negative; above 99 only the last two digits remain.
void TwoDigits(std::string &out, int64_t v)
{
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t *year, int64_t *month, int64_t *day)
{
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last and shifts
    // no other month. For 1970-01-01, z is 719468, giving era 4, doe 135080, yoe 369, doy 306 and
    // mp 10, which is January 1 of 1969 + 1.
    z += 719468;
    // Division truncates toward zero, so negative values are lowered first to round down: -1
    // belongs to era -1, and doe stays within 0 to 146096.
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

constexpr int64_t kJulianDayOf1970 = 2440588;

}  // namespace

std::string Charset::Utf8(const RawText &text) const
{
    std::string out;
    AppendUtf8(out, text);
    return out;
}

void Charset::AppendUtf8(std::string &out, const RawText &text) const
{
    // A lower bound only, since characters from U+0080 up take more than one byte.
    out.reserve(out.size() + text.size());
    // The test against 0xFF also guards the index: map_ has 256 entries.
    for (char16_t c : text) PutUtf8(out, c > 0xFF ? 0xFFFD : map_[c]);
}

std::string FormatNumber(double value)
{
    std::string out;
    AppendNumber(out, value);
    return out;
}

void AppendNumber(std::string &out, double value)
{
    // The shortest form of a double takes at most 24 characters, so 32 suffice and result.ec needs
    // no test.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::string FormatDateTime(const DocumentHead &head, uint32_t format, double value)
{
    // The limit on the value also keeps the cast to whole days within int64_t.
    auto found = head.formats.find(format);
    if (found == head.formats.end() || !head.haveDateBase || !std::isfinite(value) ||
        std::fabs(value) > 1e9)
        return {};
    // Floor, not truncation, keeps the time of day positive: -0.25 is day -1 at 18:00.
    double wholeDays = std::floor(value);
    int64_t seconds = std::llround((value - wholeDays) * 86400.0);
    int64_t days = static_cast<int64_t>(wholeDays);
    // Rounding can reach a full day: 0.999999 gives 86400 seconds, which becomes 00:00:00 of the
    // next day.
    if (seconds >= 86400) {
        seconds -= 86400;
        days++;
    }
    int64_t year, month, day;
    CivilFromDays(days + head.dateBase - kJulianDayOf1970, &year, &month, &day);
    int64_t hour = seconds / 3600;
    int64_t minute = seconds / 60 % 60;
    int64_t second = seconds % 60;

    // Looked up before the output loop because the AM/PM element may follow the hour it affects.
    bool twelveHour = false;
    for (const FormatItem &item : found->second)
        if (item.element && item.value == 0x12F) twelveHour = true;

    std::string out;
    for (const FormatItem &item : found->second) {
        if (!item.element) {
            PutUtf8(out, item.value > 0xFF ? 0xFFFD : item.value);
            continue;
        }
        switch (item.value) {
        case 0x123: TwoDigits(out, month); break;
        case 0x121: TwoDigits(out, day); break;
        case 0x128: {
            if (year < 0) out.push_back('-');
            int64_t y = year < 0 ? -year : year;
            std::string digits = std::to_string(y);
            out.append(digits.size() < 4 ? 4 - digits.size() : 0, '0');
            out += digits;
            break;
        }
        case 0x129: TwoDigits(out, twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour); break;
        case 0x12B: TwoDigits(out, minute); break;
        case 0x12D: TwoDigits(out, second); break;
        case 0x12F: out += hour < 12 ? "AM" : "PM"; break;
        default: break;  // an element this host does not know shows nothing
        }
    }
    return out;
}

std::string CellText(const DocumentHead &head, const Charset &charset, const Cell &cell)
{
    std::string out;
    AppendCellText(out, head, charset, cell);
    return out;
}

void AppendCellText(std::string &out, const DocumentHead &head, const Charset &charset,
                    const Cell &cell)
{
    if (cell.kind == CellKind::Text) {
        charset.AppendUtf8(out, cell.text);
        return;
    }
    // An empty result, from an unknown format or a value out of range, falls through to the plain
    // number, so the cell still shows something.
    if (cell.format != 0) {
        std::string text = FormatDateTime(head, cell.format, cell.number);
        if (!text.empty()) {
            out += text;
            return;
        }
    }
    AppendNumber(out, cell.number);
}

const char *PropertyName(uint32_t number)
{
    switch (number) {
    case 0x26: return "creator";
    case 0x17: return "created";
    case 0x03: return "changedBy";
    case 0x2E: return "changed";
    case 0x21: return "printed";
    case 0x06: return "title";
    case 0x05: return "subject";
    case 0x01: return "comment";
    case 0x02: return "keywords";
    case 0x1C: return "editingTime";
    case 0x30: return "revision";
    default: return "";
    }
}

}  // namespace sdcdump
