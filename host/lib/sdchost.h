// sdchost.h - the host library: open a StarOffice Calc document, drive the
// filter over it, and hand what it delivers to a writer as a typed document.
//
// Every host program of the project (sdcdump, its batch mode, the Python
// package) goes through this interface; none of them loads the filter, opens
// a storage or maps the filter's results on its own.
//
//     sdchost::Filter filter;                      // loads libsdcfilter once
//     if (!filter.Load(&why)) ...                  // Status::NoFilter
//     sdchost::SetBufferKb(64);                    // optional, once per process
//     sdchost::Options options;                    // character set, host answers
//     sdchost::Document doc;                       // filled while reading
//     sdchost::Result r = sdchost::Read(filter, "a.sdc", options, doc, &handler);
//
// Reading streams by default: each sheet is handed to the SheetHandler when it
// ends and then released, so memory holds one sheet at a time. With
// Options::keepSheets the sheets stay in Document::sheets after the handler
// (the Python binding wants the whole document).
//
// Memory: a sheet is a column store. A number cell costs 12 bytes (row and
// kind in one word, the double), a text cell its UTF-8 bytes plus 12; the
// texts are decoded from the document's character set once, as they arrive.
// The filter delivers each column from its lowest row upwards, columns in
// increasing order, so the store is one array in column order and needs no
// index: a replacement is found by binary search. The array grows with the
// cells present (doubling), never from the sheet's declared size, so that a
// small document that declares a full sheet needs no large reserve; memory or
// a thread that cannot be had ends the document as Status::Memory. Only a cell at a new
// position behind the last one (a negative skip) goes to a small ordered side
// table, merged into the array when the sheet ends. What the store holds
// beyond the cells: 16 bytes per column, a side-table node per cell placed
// behind the last one, and the text of a replaced text cell (not reclaimed
// until the sheet is released). Limits: rows below 2^29, columns up to 65,535
// (cells beyond are dropped and counted), 16 MB of UTF-8 per text cell (cut
// and counted).
#ifndef SDCHOST_H
#define SDCHOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcomes.h"
#include "sdcfilter.h"

namespace sdchost {

// The project's version, "MAJOR.MINOR.PATCH" (CMake's project version).
const char *Version();

// ---- outcome --------------------------------------------------------------

// Status, its word and exit status: outcomes.h, the table of outcomes.

// Damaged: the filter reported that the document ended where more must
// follow (a stream cut short, a record that makes no progress), or the
// compound file's own structure cannot be read although its header says it is
// one. The document holds what was read up to there, and the converter writes
// it as for a whole one; the message names where the reading ended (a sheet
// and its cells, or the document information).
struct Result {
    Status status = Status::Ok;
    std::string message;  // one line for people, without the file name; empty when Ok
    bool ok() const { return status == Status::Ok; }
    // Whether the document was read to its end or as far as it goes: Ok or
    // Damaged. Its outputs are written in either case.
    bool delivered() const { return status == Status::Ok || status == Status::Damaged; }
};

// ---- the filter library -----------------------------------------------------

// The filter, loaded at run time (dlopen on Linux; LoadLibrary would serve a
// Windows build behind the same class). The one place that loads it: from
// $SDCFILTER_LIBRARY, else libsdcfilter.so beside the running program, else
// the system's library path. Load once per process and share: it is safe to
// read documents on several threads with one Filter.
class Filter {
public:
    Filter();
    ~Filter();
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    bool Load(std::string *error);                        // the search above
    bool LoadFrom(const std::string &path, std::string *error);
    // The filter by its entry point: the one LoadFrom found, or the filter
    // linked into the program (the WebAssembly build, which loads no
    // library: SDC_LINKED_FILTER, where Load takes the linked VwGetRtns and
    // LoadFrom refuses). Sets the option that opens documents without cells.
    void UseLinked(VwGetRtnsFn getRtns);
    bool Loaded() const { return getRtns_ != nullptr; }
    VwGetRtnsFn GetRtns() const { return getRtns_; }

private:
    void *library_ = nullptr;
    VwGetRtnsFn getRtns_ = nullptr;
};

// ---- options ------------------------------------------------------------------

struct Options {
    std::string encoding = "WINDOWS-1252";  // any single-byte set iconv knows
    // The host's answers while it drives the filter (the trace format's host
    // behaviour); the defaults are those of an ordinary conversion.
    uint32_t stopCells = 0;
    uint32_t answerSection = 1;
    bool reread = false;
    bool keepSheets = false;  // keep every sheet in Document::sheets
    std::string displayName;  // Document::path when not empty (a copy of standard input: "-")
};

// The reader's buffer in KB is the host utility library's global option 112,
// and that option is process-wide: every reader of the process sees the same
// value, and Read never changes it. Set it once, before reading, with
// SetBufferKb (nullopt unsets it: the filter's default). Not to be called
// while a document is being read on another thread.
void SetBufferKb(std::optional<uint32_t> kb);
std::optional<uint32_t> BufferKb();

// False with *error when name is no single-byte character set iconv knows
// (Read gives Status::Usage for it).
bool CheckEncoding(const std::string &name, std::string *error);

// ---- the document -----------------------------------------------------------------

enum class Kind : uint8_t { Number, Date, Time, DateTime, Text };

// A display format as the document defines it: elements and literal characters.
struct FormatItem {
    bool element;    // true: a format element code (0x121 day, 0x123 month, ...)
    uint32_t value;  // the code, or a character
};

// ---- the property table ---------------------------------------------------

// The numbers the filter gives the document's properties (docs/hosting.md
// lists them, in the order they come), a version entry's fields and the
// user fields. The one place the host names them.
namespace property {
constexpr uint32_t kComment = 0x01, kKeywords = 0x02, kChangedBy = 0x03, kSubject = 0x05,
                   kTitle = 0x06, kEditingTime = 0x1C, kCreator = 0x26, kRevision = 0x30;
constexpr uint32_t kCreated = SO_PROP_CREATED, kChanged = SO_PROP_CHANGED,
                   kPrinted = SO_PROP_PRINTED;
// A version entry's fields: they go to Document::versions, not properties.
constexpr uint32_t kVersionName = 0x39, kVersionComment = 0x3A,
                   kVersionDate = SO_PROP_VERSION_DATE;
// User field n (1 to kUserFields) is kUserFieldBase + n.
constexpr uint32_t kUserFieldBase = 0x1F4, kUserFields = 4;
}  // namespace property

// A property's name as every output gives it (JSON's key, the summary's,
// the workbooks' custom properties, Python's), one row per number.
struct PropertyRow {
    uint32_t number;
    const char *name;
};
inline constexpr PropertyRow kProperties[] = {
    {property::kCreator, "creator"},   {property::kCreated, "created"},
    {property::kChangedBy, "changedBy"}, {property::kChanged, "changed"},
    {property::kPrinted, "printed"},   {property::kTitle, "title"},
    {property::kSubject, "subject"},   {property::kComment, "comment"},
    {property::kKeywords, "keywords"}, {property::kEditingTime, "editingTime"},
    {property::kRevision, "revision"},
};

struct UserField {
    uint32_t number = 0;  // the filter's: property::kUserFieldBase + 1 to 4
    std::string name;     // UTF-8
    std::string value;    // UTF-8
    // The field's own number, 1 to 4, as the outputs number it.
    uint32_t Ordinal() const
    {
        return number > property::kUserFieldBase ? number - property::kUserFieldBase : number;
    }
};

// The name a user field goes by in every output (JSON, the workbooks, the
// page, text, the summary, sdcserve's metadata, Python): its own, or
// "Field N" (its number) when it has none.
std::string FieldName(const UserField &field);

// One entry of the document's version list. (Not "Version": that is the
// project's version, Version() above.)
struct VersionEntry {
    std::string name, comment, date;  // UTF-8; date as the document gives it (MM/DD/YY)
    std::string exact;                // the date and time, YYYY-MM-DDThh:mm:ss, or empty
};

// One cell as iteration hands it over; text points into the sheet's store and
// is valid while the sheet lives.
struct CellView {
    uint32_t row = 0;
    uint32_t column = 0;
    Kind kind = Kind::Number;
    uint32_t format = 0;   // the filter's display format: 0 none, 1 date, 2 time, 3 both
    double number = 0;     // every kind but Text: the stored double (days from the date base)
    std::string_view text; // Text: UTF-8
};

class Sheet {
public:
    uint32_t index = 0;        // its position in the document, 1 for the first sheet
    std::string name;          // UTF-8
    uint32_t rowCount = 0;     // from the geometry record
    uint32_t columnCount = 0;  // columns of the column list
    uint32_t usedRows = 0;     // last used row + 1
    uint32_t usedColumns = 0;  // last used column + 1
    uint64_t replaced = 0;     // cells replaced by a later cell at the same position
    uint64_t dropped = 0;      // cells that lay outside the sheet: before its first
                               // position, or beyond row 2^29 - 1 or column 65,535
    uint64_t truncated = 0;    // text cells cut at 16 MB of UTF-8

    uint64_t CellCount() const;
    // Every cell, in row order (row, then column) or in column order. Neither
    // sorts the sheet nor copies it. The callback returns false to stop.
    void ForEachByRow(const std::function<bool(const CellView &)> &visit) const;
    void ForEachByColumn(const std::function<bool(const CellView &)> &visit) const;
    // Every cell in column order, as ForEachByColumn, giving the store's
    // memory back to the system behind the visit: afterwards the sheet holds
    // no cells. For a consumer that copies a large sheet once (the Python
    // binding's DataFrame), so that the copy and the store are never both
    // whole in memory. A view is valid only during its callback. A store that
    // another Sheet shares is visited and left as it is.
    void DrainByColumn(const std::function<bool(const CellView &)> &visit);
    // For each column below columns: whether every cell from row first on is
    // a number (no text, date or time), read from the store directly.
    std::vector<char> NumberColumns(uint32_t first, uint32_t columns) const;

    struct Store;                    // the column store (sdchost internal)
    std::shared_ptr<Store> store;
};

// One sheet of the document as the filter's sheet list gives it (every sheet,
// in document order, with data or without).
struct ListedSheet {
    std::string name;      // UTF-8
    bool hasData = false;  // the sheet holds cell data (it has a section)
};

struct Document {
    std::string path;                 // as given to Read
    FileInfo info{};                  // VwStreamOpen's record
    // Properties by number, in the order sent, texts in UTF-8; numbers this
    // host does not name are kept (PropertyName gives nullptr for them).
    std::vector<std::pair<uint32_t, std::string>> properties;
    std::vector<UserField> userFields;
    std::vector<VersionEntry> versions;
    std::map<uint32_t, std::vector<FormatItem>> formats;  // display formats 1, 2, 3
    std::optional<uint32_t> dateBase;  // a Julian day number: the day value 0 stands for
    // Every sheet of the document, in order, as the filter lists them (empty
    // from a filter library that sends no sheet list: then only the sheets
    // with data are known, numbered in their order).
    std::vector<ListedSheet> sheetList;
    std::vector<Sheet> sheets;         // with keepSheets: every sheet, in order
    uint32_t sheetCount = 0;           // sheets delivered so far
    uint64_t cellCount = 0;            // cells delivered so far, all sheets
    uint64_t replaced = 0, dropped = 0;

    // The property's text, or nullptr.
    const std::string *Property(uint32_t number) const;
};

// The note (stderr, the batch manifest's message, Python's warning) for a
// document read whole or as far as it goes that holds no cell at all.
inline constexpr char kNoCellsNote[] = "the document holds no cells";

// The name of a property by number (kProperties); nullptr for a number not known.
const char *PropertyName(uint32_t number);

// A stamp's exact value in parts, as the filter's YYYY-MM-DDThh:mm:ss gives it.
struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // An instant a calendar holds: year 1 to 9999, a day its month has, an
    // hour below 24. (A document's stamp may hold 02-31, 25:00:00, year 0099.)
    bool Real() const;
};
// The parts of an exact stamp text; false when the text is not one.
bool ParseStamp(std::string_view text, Stamp *out);

// One document property as every output gives it (JSON, the summary, text,
// the workbooks, Python), in the order the filter sends them, the exact
// stamps in their stamp's place:
//   created, changed, printed   Stamp: text is the exact value (ISO 8601,
//                               YYYY-MM-DDThh:mm:ss), followed by an entry
//                               "createdText" ... holding the document's own
//                               text (MM/DD/YY; companion). A stamp that came
//                               without its exact value gives only that Text
//                               entry: a two-digit year is never guessed. So
//                               does one whose exact value no calendar holds
//                               (02-31, 25:00:00; Stamp::Real), where a
//                               client parsing ISO 8601 would fail: nothing
//                               under the date's key (that Text entry holds
//                               the exact text when the document's own never
//                               came). A stamp holding 1601-01-01T00:00:00
//                               was never set: no entry at all.
//   revision                    Number when its text is one
//   everything else             Text, under PropertyKey's name
struct PropertyItem {
    enum class Type { Text, Stamp, Number };
    uint32_t property = 0;    // the filter's number (the stamp's, for its exact value)
    std::string key;
    std::string text;
    Type type = Type::Text;
    Stamp stamp;              // Stamp
    uint64_t number = 0;      // Number
    bool companion = false;   // the document's text of the stamp just before
};
std::vector<PropertyItem> PropertyItems(const Document &doc);
// A version's date the same way: exact is empty when the filter sent none
// or it is no instant (text then holds the document's text, else the exact
// one); both are empty for a stamp never set.
struct VersionDate {
    std::string exact, text;
};
VersionDate DateOf(const VersionEntry &v);
// The one text of a version's date for people: the exact value, else the
// document's text, else empty.
std::string VersionDateText(const VersionEntry &v);

// Rendering of number, date and time cells.
//   Shortest: the shortest decimal text that reads back to the same double.
//   Display:  as the document's format definitions lay it out (MM/DD/YYYY ...);
//             empty when the format is unknown or the value out of range.
//   Iso:      ISO 8601: YYYY-MM-DD, hh:mm:ss or YYYY-MM-DDThh:mm:ss, rounded
//             to the second; empty when out of range.
void AppendShortest(std::string &out, double value);
std::string Display(const Document &doc, const CellView &cell);
std::string Iso(const Document &doc, const CellView &cell);
// The civil date and time of a date/time cell (for writers that need parts).
struct DateTime { int year, month, day, hour, minute, second; };
bool ToDateTime(const Document &doc, double value, DateTime *out);

// ---- reading ----------------------------------------------------------------

// Receives the document as it is read. Head: the document-wide part is
// complete (properties, versions, the sheet list, formats, date base), called
// once before the first sheet (also for a document without cells). SheetDone:
// a sheet has ended; after it returns the sheet is released unless
// keepSheets. Every sheet of the document comes, in document order: a sheet
// without cells as a Sheet with none (no rows, no columns). A handler returning false stops the reading:
// the result is then WriteFailed with the handler's message.
class SheetHandler {
public:
    virtual ~SheetHandler() = default;
    virtual bool Head(const Document &doc, std::string *error) { (void)doc; (void)error; return true; }
    virtual bool SheetDone(const Document &doc, const Sheet &sheet, std::string *error)
    {
        (void)doc; (void)sheet; (void)error; return true;
    }
};

// Opens path (a compound file, or a folder whose files are the sub-streams),
// drives the filter and fills doc. handler may be null.
Result Read(const Filter &filter, const std::string &path, const Options &options,
            Document &doc, SheetHandler *handler);

// Opens path as Read does and drives the filter into sink, which receives
// every output call and the host's events as they happen (read/calls.h; the
// trace writer's TraceSink writes the canonical call trace). Options'
// encoding is not used: nothing is decoded.
class CallSink;
Result ReadCalls(const Filter &filter, const std::string &path, const Options &options,
                 CallSink &sink);

}  // namespace sdchost

#endif
