// workbook.h - what the workbook writers (ODS, XLSX) share: the document's
// properties mapped onto a workbook's, display formats of date and time
// cells, dates as the targets write them, and sheet names Excel accepts.
#ifndef SDCHOST_WORKBOOK_H
#define SDCHOST_WORKBOOK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdchost.h"
#include "writer.h"

namespace sdchost {

class XmlPart;  // package.h

// Puts the sheet's rows into x in row order, made in ranges of about
// cellsPerRange cells (on worker threads for a large sheet, as FormatRows
// does): rows(rowBegin, rowEnd, text) appends the XML of the rows
// [rowBegin, rowEnd) to text, false when it cannot. False with *error set when
// a range or x failed; the caller then discards its package.
bool PutRowRanges(XmlPart &x, const Sheet &sheet, uint64_t cellsPerRange,
                  const std::function<bool(uint32_t, uint32_t, std::string &)> &rows,
                  std::string *error);

// The document's properties as a workbook holds them (PropertyItems). Stamps
// are their exact ISO 8601 value ("2023-03-14T09:30:00"); one that no
// calendar holds (the filter delivers what the file holds: 02-31, 25:00:00)
// comes as its text alone and goes to the custom properties under that name,
// as does everything a workbook has no field for:
//   a stamp without an instant   "createdText" ... = MM/DD/YY
//   user fields        FieldName = value
//   version i          "Version i" = "name | date | comment" (the exact date)
//   editing time       also "editingTime" = hh:mm:ss where the target keeps
//                      only minutes (XLSX)
//   other properties   the name JSON gives them (PropertyKey)
// Names of custom properties are made unique by " (2)", " (3)", ...
struct WorkbookMeta {
    std::string title, subject, keywords, description;
    std::string creator, changedBy;
    std::string created, changed, printed;  // ISO 8601, or empty
    std::optional<uint64_t> revision;       // when the text is a number
    std::string editingTime;                // hh:mm:ss as given, or empty
    std::optional<uint32_t> editingSeconds; // when it reads as hh:mm:ss
    std::vector<std::pair<std::string, std::string>> custom;
};
WorkbookMeta MetaOf(const Document &doc, bool editingTimeAsCustom);

// The display format of a date/time cell: the document's definition of the
// cell's format when there is one, else the ISO layout of its kind.
std::vector<FormatItem> LayoutOf(const Document &doc, const CellView &cell);
std::vector<FormatItem> LayoutOf(const Document &doc, Kind kind);

// Element codes of the document's display formats.
enum FormatElement : uint32_t {
    kDay = 0x121, kMonth = 0x123, kYear = 0x128, kHour = 0x129,
    kMinute = 0x12B, kSecond = 0x12D, kAmPm = 0x12F,
};

// An Excel number format code for the layout ("MM/DD/YYYY hh:mm:ss AM/PM").
std::string ExcelFormatCode(const std::vector<FormatItem> &layout);

// Excel's serial number of a date or date-and-time cell (1900 date system,
// counting its phantom 29 February 1900), or nothing when Excel has no serial
// for the day (before 1 January 1900). Time cells keep their value.
std::optional<double> ExcelSerial(const Document &doc, const CellView &cell);

// "A", "B", ..., "Z", "AA", ... for a column counted from 0.
void AppendColumnName(std::string &out, uint32_t column);

// Sheet names as the target's readers take them. Both: none of []:*?/\, no
// apostrophe at either end, not empty, unique ignoring case (ASCII letters;
// other letters compared as they are): what LibreOffice refuses in an ODS
// (it renames such a sheet SheetN), and Excel too. XLSX also: at most 31
// characters, not "History". Each name that has to change gets the smallest
// change that is valid and unique: a forbidden character becomes '_', a long
// name is cut, a duplicate gets " (2)", " (3)", ... (cut to make room).
class SheetNamer {
public:
    enum class Target { Ods, Xlsx };
    explicit SheetNamer(Target target) : target_(target) {}
    // The name to write for the next sheet; *why is set when it changed.
    std::string Next(const std::string &name, uint32_t index, std::string *why);
    // The same for a sheet, a change told in one note to the sink.
    std::string Next(const Sheet &sheet, Sink &sink);

private:
    Target target_;
    std::set<std::string> taken_;  // lower-cased
};

}  // namespace sdchost

#endif
