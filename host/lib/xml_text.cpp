// What the workbooks' XML parts share natively and in the WebAssembly module
// alike (package.cpp and package_web.cpp write the parts): XML's characters,
// through which both take their texts (XmlSafe), and a number attribute.
#include "package.h"
#include "utf8.h"

#include <string>

namespace sdchost {

namespace {

// A character XML 1.0 allows in a document.
bool XmlChar(uint32_t cp)
{
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    if (cp >= 0xD800 && cp < 0xE000) return false;
    return cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

}  // namespace

std::string_view XmlSafe(std::string_view text, std::string &scratch)
{
    // Fast path: plain ASCII without controls needs nothing.
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)) break;
        i++;
    }
    if (i == text.size()) return text;
    scratch.assign(text.data(), i);
    // Each step takes at least one byte, so the loop ends at the text's end.
    while (i < text.size()) {
        uint32_t cp = 0;
        size_t n = Utf8At(text, i, &cp);
        if (n == 0 || !XmlChar(cp)) {
            scratch += "\xEF\xBF\xBD";
            i += n == 0 ? 1 : n;
        } else {
            scratch.append(text.data() + i, n);
            i += n;
        }
    }
    return scratch;
}

bool XmlPart::Attr(const char *name, uint64_t value)
{
    return Attr(name, std::to_string(value));
}

}  // namespace sdchost
