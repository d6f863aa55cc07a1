// json_string.h - the one JSON string literal of the host programs (sdchost
// internal): the JSON writer, the batch manifest, sdcserve's answers and
// errors all write strings with it, so that one text is one literal
// wherever it appears. Header only, for the batch library, which links none
// of the host library.
//
//   "  \  -> \" \\            the two that must be escaped
//   LF CR TAB -> \n \r \t     their short forms
//   other C0, DEL -> \u00XX   (lower-case hex), so that no control character
//                             reaches a terminal or a log line as itself
//   UTF-8 -> itself           every well-formed sequence, as it is
//   a byte that is not UTF-8 -> \udcXX, the lone surrogate U+DC80 + (byte - 0x80)
//
// The last is Python's "surrogateescape": a name that is bytes (a file's on
// Linux) reads back exactly (the manifest's reader and --resume depend on
// it; Python's os.fsencode gives the bytes), and the literal stays ASCII
// and valid UTF-8 around it. A reader that wants text sees one replacement
// per bad byte.
#ifndef SDCHOST_JSON_STRING_H
#define SDCHOST_JSON_STRING_H

#include <string>
#include <string_view>

#include "utf8.h"

namespace sdchost {

inline void AppendJsonString(std::string &out, std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    const size_t n = text.size();
    // Ends: each step takes one byte or one whole character, so i grows every time.
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
            i++;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
            i++;
            continue;
        }
        uint32_t cp;
        if (const size_t len = Utf8At(text, i, &cp); len != 0) {
            out.append(text.data() + i, len);
            i += len;
        } else {
            out += "\\udc";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            i++;
        }
    }
    out += '"';
}

}  // namespace sdchost

#endif
