// format.h - turning what the filter delivers into text: characters through a
// single-byte character set, numbers in their shortest exact form, and dates
// and times laid out as the document's display formats describe them.
#ifndef SDCDUMP_FORMAT_H
#define SDCDUMP_FORMAT_H

#include <array>
#include <cstdint>
#include <string>

#include "model.h"

namespace sdcdump {

// A single-byte character set: each byte value to its Unicode code point.
class Charset {
public:
    // "WINDOWS-1252" (the default), or any single-byte set iconv knows. False
    // when the name is unknown or the set is not single-byte.
    bool Load(const std::string &name, std::string *error);
    // UTF-8 of the text; a byte that lay past the end of its stream (0xFFFF)
    // becomes U+FFFD.
    std::string Utf8(const RawText &text) const;
    // The same, appended to out.
    void AppendUtf8(std::string &out, const RawText &text) const;
    const std::string &Name() const { return name_; }

private:
    std::array<uint32_t, 256> map_{};
    std::string name_;
};

// The shortest decimal text that reads back to the same double.
std::string FormatNumber(double value);
void AppendNumber(std::string &out, double value);

// The text of a number that carries display format 1, 2 or 3, laid out as the
// format's definition gives it. Element codes, as this host reads them:
//   0x123 month, two digits      0x129 hour, two digits (1-12 when the format
//   0x121 day, two digits              also holds 0x12F, else 0-23)
//   0x128 year, four digits      0x12B minute, two digits
//                                0x12D second, two digits
//                                0x12F AM or PM
// The value counts days from the date base (a Julian day number the filter
// sends as parameter 0x54); its fraction is the time of day, rounded to the
// second. Empty when the format is unknown or the value is not finite or out
// of range.
std::string FormatDateTime(const DocumentHead &head, uint32_t format, double value);

// A cell's text: its characters, or its number formatted as above.
std::string CellText(const DocumentHead &head, const Charset &charset, const Cell &cell);
// The same, appended to out: the writers build their output a block at a
// time, without a string per cell.
void AppendCellText(std::string &out, const DocumentHead &head, const Charset &charset,
                    const Cell &cell);

// Names of the document properties by number (creator, created, ...); empty
// for a number this host does not know.
const char *PropertyName(uint32_t number);

}  // namespace sdcdump

#endif
