// utf8.h - reading and writing UTF-8 (sdchost internal). Header only, so
// that the batch library, which does not link the host library, takes the
// same rule: the JSON writer, the workbooks' XML and the batch manifest all
// decide with it what is UTF-8 and what is a stray byte.
#ifndef SDCHOST_UTF8_H
#define SDCHOST_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sdchost {

// The length (1 to 4) of the well-formed UTF-8 sequence at s[i], with its code
// point in *cp; 0 when the bytes there are not one: a byte that cannot lead,
// a sequence cut short, an overlong form, a surrogate, or beyond U+10FFFF.
// i < s.size().
inline size_t Utf8At(std::string_view s, size_t i, uint32_t *cp)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t n;
    uint32_t v;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        v = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07u;
    } else {
        return 0;
    }
    if (n > s.size() - i) return 0;
    for (size_t k = 1; k < n; k++) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        v = v << 6 | (d & 0x3Fu);
    }
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    if (v >= 0xD800 && v <= 0xDFFF) return 0;
    *cp = v;
    return n;
}

// UTF-8 of a code point; a surrogate or a value beyond U+10FFFF becomes
// U+FFFD.
inline void AppendUtf8(std::string &out, uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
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

// A name (a file's, a sheet's) as it may be printed on a terminal or in a
// summary: control characters (C0, DEL, C1) as \xHH, and so are the bytes
// that are not UTF-8, so that the text is valid UTF-8 and moves no cursor.
// A backslash stays as it is.
inline std::string PrintableName(std::string_view name)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {  // ends: every pass takes 1 to 4 bytes
        uint32_t cp = 0;
        size_t n = Utf8At(name, i, &cp);
        if (n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            const size_t count = n == 0 ? 1 : n;
            for (size_t k = 0; k < count; k++) {
                const unsigned char c = static_cast<unsigned char>(name[i + k]);
                out += "\\x";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
            i += count;
            continue;
        }
        out.append(name.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace sdchost

#endif
