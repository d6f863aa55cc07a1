// fixture.h - building the four sub-streams of a StarOffice Calc document in
// memory, for tests and for generating benchmark documents.
//
// Layers, each usable on its own:
//
//   Writer        little-endian bytes, counted texts, padding, patching, and
//                 records (u16 tag, u32 length, payload) whose length is
//                 filled in when the record is closed.
//   BodyWriter    "StarCalcDocument": document, sheets, column blocks with
//                 their column entries, cell lists and size tables, cells of
//                 every type, sheet options. Size tables and absolute
//                 positions are computed as the bytes are written.
//   StyleWriter   "SfxStyleSheets": the pools container and attribute pools.
//   DocInfo       "SfxDocumentInfo": every field of the fixed layout.
//   VersionList   "VersionList": the entries of the version history.
//   Document      all four together as the name -> bytes map that the
//                 in-memory storage takes; any of them can be left out.
//
// Everything that is normally computed (lengths, counts, sizes, k, o) can be
// overridden, so that tests of damaged streams state exactly the wrong value
// they need. Misuse of the builders themselves (a cell outside a column
// entry, closing a record that is not open) throws std::logic_error.
//
// Building is a single forward pass: size tables are collected while their
// entries are written and emitted after them, and absolute positions are
// placeholders patched once known. Memory is the output plus one u32 per
// formula cell of the open cell list and one per column entry of the open
// column block.
#ifndef SDC_KIT_FIXTURE_H
#define SDC_KIT_FIXTURE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sdckit {

using Bytes = std::vector<uint8_t>;
using Streams = std::map<std::string, Bytes>;  // same shape as MemStorage::Streams

// ---- Names and constants ---------------------------------------------------

inline constexpr char kBodyStream[] = "StarCalcDocument";
inline constexpr char kStyleStream[] = "SfxStyleSheets";
inline constexpr char kInfoStream[] = "SfxDocumentInfo";
inline constexpr char kVersionStream[] = "VersionList";

// Record tags.
inline constexpr uint16_t kTagDocument = 0x422D;
inline constexpr uint16_t kTagSheet = 0x4222;
inline constexpr uint16_t kTagSheetAlt = 0x4243;
inline constexpr uint16_t kTagColumnBlock = 0x4240;
inline constexpr uint16_t kTagSheetOptions = 0x4242;
inline constexpr uint16_t kTagCellList = 0x4250;
inline constexpr uint16_t kTagPools = 0x4213;
inline constexpr uint16_t kTagAttrPool = 0x4214;
// The tag written on size table records (column sizes and formula sizes):
// 0x4200, as StarOffice writes it; 0x4261 in the builder's plain shape.
// Readers never look at it; it only has to be none of the tags above, so that
// a size table met at the top level is skipped like any unknown record.
inline constexpr uint16_t kTagSizeTable = 0x4200;
inline constexpr uint16_t kTagSizeTablePlain = 0x4261;
// The record that opens a StarOffice document record, before its sheets.
inline constexpr uint16_t kTagDocumentHead = 0x4221;

// The shape of the documents the builder writes. Sample: as StarOffice writes
// them (tests/data/testStarOffice-5.2-calc.sdc): the document record begins
// with a 0x4221 record, size tables are tagged 0x4200, and "SfxDocumentInfo"
// begins with its header text. Plain: the builder's first shape (no 0x4221
// record, size tables tagged 0x4261, an empty information header), which one
// golden document keeps so that the readers are tested on both.
enum class Shape { Sample, Plain };

// Cell types.
inline constexpr uint8_t kCellValue = 1;
inline constexpr uint8_t kCellText = 2;
inline constexpr uint8_t kCellFormula = 3;
inline constexpr uint8_t kCellNote = 4;
inline constexpr uint8_t kCellRichText = 5;
inline constexpr uint8_t kCellTextAlt = 6;

// Formula result flags and format words.
inline constexpr uint8_t kFormulaHasValue = 0x08;
inline constexpr uint8_t kFormulaHasText = 0x10;
inline constexpr uint16_t kFormulaDate = 2;
inline constexpr uint16_t kFormulaTime = 4;
inline constexpr uint16_t kFormulaDateTime = 6;

// Attribute ids.
inline constexpr uint16_t kAttrText = 0x0FB6;        // its text lies in the pool
inline constexpr uint16_t kAttrRangeFirst = 0x0F9A;  // own-pool walk goes on from here

// "SfxDocumentInfo": field offsets, each to be added to H (the header text's
// length); a zero-filled stream with empty A and B texts is kInfoSize + H long.
inline constexpr uint32_t kInfoFlag = 4;
inline constexpr uint32_t kInfoCreated = 9;    // stamps: 33-byte name slot, date, time
inline constexpr uint32_t kInfoChanged = 50;
inline constexpr uint32_t kInfoPrinted = 91;
inline constexpr uint32_t kInfoTitle = 132;    // slot width 63
inline constexpr uint32_t kInfoSubject = 197;  // slot width 63
inline constexpr uint32_t kInfoComment = 262;  // slot width 255
inline constexpr uint32_t kInfoKeywords = 519; // slot width 127
inline constexpr uint32_t kInfoUser = 648;     // 4 x (name slot 19, value slot 19)
inline constexpr uint32_t kInfoLengthA = 816;  // then A, B, two u32, time, u16 number
inline constexpr uint32_t kInfoSize = 834;

inline constexpr size_t kStampNameWidth = 31;
inline constexpr size_t kTitleWidth = 63;
inline constexpr size_t kSubjectWidth = 63;
inline constexpr size_t kCommentWidth = 255;
inline constexpr size_t kKeywordsWidth = 127;
inline constexpr size_t kUserFieldWidth = 19;

// ---- Small helpers ---------------------------------------------------------

// A stored date: year * 10000 + month * 100 + day (DateValue(2018, 7, 9)).
constexpr uint32_t DateValue(uint32_t year, uint32_t month, uint32_t day)
{
    return year * 10000u + month * 100u + day;
}
// A stored time: hour * 1000000 + minute * 10000 + second * 100 + hundredths.
constexpr uint32_t TimeValue(uint32_t hour, uint32_t minute, uint32_t second,
                             uint32_t hundredths = 0)
{
    return hour * 1000000u + minute * 10000u + second * 100u + hundredths;
}

// The bytes of a text, one per character (no terminator).
Bytes TextBytes(std::string_view s);
// "2D 42 0a0b" -> {0x2D, 0x42, 0x0A, 0x0B}; spaces, newlines, '|' and '-' are
// ignored, so a test can lay out expected bytes field by field.
Bytes FromHex(std::string_view hex);
// {0x2D, 0x42} -> "2D 42", for failure messages.
std::string ToHex(const Bytes &bytes);

// ---- Layer 1 and 2: bytes and records -------------------------------------

class Writer {
public:
    explicit Writer(size_t reserve = 0);

    Writer &U8(uint8_t v);
    Writer &U16(uint16_t v);
    Writer &U32(uint32_t v);
    Writer &F64(double v);                // IEEE-754, little-endian
    Writer &Raw(const Bytes &bytes);
    Writer &Raw(std::string_view bytes);
    Writer &Counted(std::string_view s);  // u16 n, then the n bytes
    Writer &Counted(std::string_view s, uint16_t n);  // the count as given
    Writer &Zeros(size_t n);
    // n bytes that no reader interprets, written as the filler byte (0 unless
    // set): a test can fill them with 0xA5 to make sure they are skipped.
    Writer &Pad(size_t n);
    void SetFiller(uint8_t filler) { filler_ = filler; }
    uint8_t Filler() const { return filler_; }

    uint32_t Pos() const { return static_cast<uint32_t>(out_.size()); }
    void PatchU16(uint32_t at, uint16_t v);
    void PatchU32(uint32_t at, uint32_t v);
    // Writes bytes over what stands at `at`, growing the output if needed.
    void Overwrite(uint32_t at, const Bytes &bytes);

    // A record in one go: tag, payload length (or the length given), payload.
    Writer &Record(uint16_t tag, const Bytes &payload);
    Writer &Record(uint16_t tag, const Bytes &payload, uint32_t length);
    Writer &Header(uint16_t tag, uint32_t length);  // a bare record header

    // Nested records: Begin writes the tag and a placeholder length; End
    // fills in the length of what was written since (or the override).
    Writer &Begin(uint16_t tag);
    Writer &End();
    Writer &End(uint32_t length);      // closes with this length instead
    Writer &Length(uint32_t length);   // the innermost open record gets this length
    Writer &LengthTo(uint32_t end);    // ... the length that makes it end at `end`
                                       // (32-bit wrap: may point backwards)
    size_t Depth() const { return open_.size(); }
    uint32_t PayloadStart() const;     // of the innermost open record

    const Bytes &Data() const { return out_; }
    Bytes Finish();  // closes every open record and hands the bytes over

private:
    struct Open {
        uint32_t header;  // position of the tag
        std::optional<uint32_t> length;
    };
    Bytes out_;
    std::vector<Open> open_;
    uint8_t filler_ = 0;
};

// ---- Attribute pools (style stream and rich-text cells) --------------------

// Pool entry: 13 bytes, u16 s1, s1 bytes, u16 s2, text, 4 bytes, u16 s3,
// s3 bytes, 6 bytes.
struct PoolEntry {
    std::string text;
    Bytes before;                          // the s1 bytes
    Bytes after;                           // the s3 bytes
    std::optional<uint16_t> textLength;    // s2 instead of text.size()

    PoolEntry() = default;
    PoolEntry(std::string t) : text(std::move(t)) {}  // NOLINT: implicit on purpose
    PoolEntry(const char *t) : text(t) {}              // NOLINT
};

// Attribute record: 2 bytes, u16 id, 12 bytes, u16 c, u32 o, entries. The next
// record is at o + 4c; by default that is the record written after this one
// (or the end of the pool for the last), and c is the number of entries.
struct AttrRecord {
    uint16_t id = 0;
    std::vector<PoolEntry> entries;
    std::optional<uint16_t> c;     // instead of entries.size()
    std::optional<uint32_t> o;     // o as given, not computed
    std::optional<size_t> next;    // o + 4c points at record `next` of the pool
                                   // (== records.size(): the pool's end); e.g. 0
                                   // for a chain that leads back to the first
    Bytes tail;                    // after the entries, before the next record

    AttrRecord(uint16_t attrId = 0, std::vector<PoolEntry> list = {})
        : id(attrId), entries(std::move(list)) {}
    AttrRecord &WithC(uint16_t count) { c = count; return *this; }
    AttrRecord &WithO(uint32_t pos) { o = pos; return *this; }
    AttrRecord &Next(size_t index) { next = index; return *this; }
    AttrRecord &WithTail(Bytes b) { tail = std::move(b); return *this; }
};

// Pool header: 20 bytes, u16 n, n bytes, 8 bytes, u16 m, u32 k; then `gap`
// bytes, then the attribute records. k is computed so that k + 4m + 14 is the
// position of the first record.
struct AttrPool {
    Bytes nBytes;
    uint16_t m = 0;
    std::optional<uint32_t> k;  // k as given, pointing wherever the test likes
    Bytes gap;
    std::vector<AttrRecord> records;
};

// Where a written pool landed (absolute positions in its stream).
struct PoolLayout {
    uint32_t header = 0;        // start of the pool header
    uint32_t firstRecord = 0;   // where the first record was written: k + 4m + 14
                                // unless k was given
    std::vector<uint32_t> records;
    uint32_t end = 0;           // after the last record
};

// Writes a pool header and its records at w's position; positions in the
// pool are w's positions, so w must be the whole stream from its start.
PoolLayout WritePool(Writer &w, const AttrPool &pool);

// ---- Layer 3: "StarCalcDocument" -------------------------------------------

// A formula cell's data from offset 3 of the cell entry (Q): one byte, the
// flags, the format word, the result, extra bytes. Whatever results are set
// are written (a double first, then a counted text), whatever the flags say.
struct Formula {
    uint8_t flags = 0;
    uint16_t format = 0;
    std::optional<double> number;
    std::optional<std::string> text;
    Bytes extra;                   // after the result, counted by the size
    std::optional<uint32_t> size;  // the size table entry instead of Q..end

    static Formula Number(double v, uint16_t format = 0);      // flags 0x08
    static Formula String(std::string s, uint16_t format = 0); // flags 0x10
    static Formula NoResult(uint16_t format = 0);              // flags 0
    Formula &WithFlags(uint8_t f) { flags = f; return *this; }
    Formula &WithExtra(Bytes b) { extra = std::move(b); return *this; }
    Formula &WithSize(uint32_t s) { size = s; return *this; }
};

// A paragraph of a rich-text cell: u16 n, text, u16 x, x + 6 bytes, u16
// attribute id, 6 bytes.
struct Paragraph {
    std::string text;
    uint16_t attr = 0;
    uint16_t x = 0;

    Paragraph(std::string t = {}, uint16_t attrId = 0, uint16_t xWord = 0)  // NOLINT
        : text(std::move(t)), attr(attrId), x(xWord) {}
    Paragraph(const char *t, uint16_t attrId = 0, uint16_t xWord = 0)       // NOLINT
        : text(t), attr(attrId), x(xWord) {}
};

// The type data of a rich-text cell: u16, u32 L, L bytes of rich-text data:
// 2 bytes, the own-pool flag, then (flag 0) 2 bytes, u16 P, the paragraphs,
// or (flag not 0) a pool header and attribute records, whose positions are
// absolute in the body stream.
struct RichText {
    uint8_t ownPool = 0;
    std::vector<Paragraph> paragraphs;
    std::optional<uint16_t> count;   // P instead of paragraphs.size()
    AttrPool pool;                   // used when ownPool is not 0
    Bytes tail;                      // at the end of the data, counted in L
    std::optional<uint32_t> length;  // L instead of the data's size

    static RichText Paragraphs(std::vector<Paragraph> paragraphs);
    static RichText OwnPool(AttrPool pool);  // flag 1
    RichText &WithCount(uint16_t p) { count = p; return *this; }
    RichText &WithLength(uint32_t l) { length = l; return *this; }
    RichText &WithTail(Bytes b) { tail = std::move(b); return *this; }
};

// Sheet options record 0x4242: u16 n, name, 7 bytes, u16 m, m bytes, 3
// bytes, flag byte, trailing bytes. A flag of 0 makes the filter announce a
// second section kind; the default 1 does not.
struct SheetOptions {
    std::string name;
    std::optional<uint16_t> nameLength;  // n instead of name.size()
    std::array<uint8_t, 7> afterName{};
    Bytes mBytes;
    std::array<uint8_t, 3> beforeFlag{};
    uint8_t flag = 1;
    Bytes tail;
    std::optional<uint32_t> length;      // the record's length

    SheetOptions() = default;
    SheetOptions(std::string n) : name(std::move(n)) {}  // NOLINT: implicit on purpose
    SheetOptions(const char *n) : name(n) {}              // NOLINT
    SheetOptions &WithFlag(uint8_t f) { flag = f; return *this; }
    SheetOptions &WithTail(Bytes b) { tail = std::move(b); return *this; }
};

// The payload of a sheet options record, for tests that place one by hand
// (BodyWriter::Record(kTagSheetOptions, OptionsPayload(o))).
Bytes OptionsPayload(const SheetOptions &options);

// The body stream, written front to back:
//
//   BodyWriter b;
//   b.BeginDocument().BeginSheet().BeginColumns()
//    .Column(0).ValueCell(0, 1.5).TextCell(1, "abc")
//    .Column(3).FormulaCell(0, Formula::Number(2.0))
//    .EndColumns()
//    .Options("Sheet1");
//   Bytes body = b.Finish();
//
// Opening a frame closes what cannot hold it: Column closes the previous
// column entry, BeginSheet a sheet still open, Options the column block.
// Closing a cell list writes its formula size table after it; closing a
// column block writes its column size table after it. A column entry always
// gets a cell list (an empty one if no cell was written) unless NoCellList().
// Record() and Begin() write exactly where the writer stands and close
// nothing: inside a column entry before the first cell they give a sub-record
// ahead of the cell list; after EndCells() a further sub-record.
class BodyWriter {
public:
    explicit BodyWriter(size_t reserve = 0, Shape shape = Shape::Sample);

    BodyWriter &BeginDocument();  // 0x422D
    BodyWriter &EndDocument();
    BodyWriter &BeginSheet();     // 0x4222
    BodyWriter &EndSheet();
    BodyWriter &BeginColumns();   // 0x4240
    BodyWriter &EndColumns();     // ... and the column size table after it
    BodyWriter &Column(uint8_t column);  // a column entry: the column number byte
    BodyWriter &EndColumn();
    BodyWriter &BeginCells();     // the cell list, if no cell has opened it yet
    BodyWriter &EndCells();       // ... and its formula size table after it

    // Cells (the first one opens the column entry's cell list). The byte at
    // offset 3 of each entry is filler.
    BodyWriter &ValueCell(uint16_t row, double value);
    BodyWriter &TextCell(uint16_t row, std::string_view text, uint8_t type = kCellText);
    BodyWriter &FormulaCell(uint16_t row, const Formula &formula);
    BodyWriter &NoteCell(uint16_t row);
    BodyWriter &RichTextCell(uint16_t row, const RichText &rich);
    // Any type byte and data bytes after the entry's fourth byte. Type 3
    // takes a formula size entry of 1 + data.size().
    BodyWriter &RawCell(uint16_t row, uint8_t type, const Bytes &data);

    BodyWriter &Options(const SheetOptions &options);  // 0x4242
    // A 0x4243 record where the writer stands; it closes nothing, so after
    // Options() it lies inside the sheet record, directly after the options.
    BodyWriter &SheetAlt(const Bytes &payload = {});

    // Overrides for damaged streams, applying to the innermost open frame of
    // their kind.
    BodyWriter &CellCount(uint16_t n);                     // the cell list's count word
    BodyWriter &FormulaSizes(std::vector<uint32_t> sizes); // the cell list's formula table
    BodyWriter &EntrySize(uint32_t size);                  // this entry's column size
    BodyWriter &NoCellList();                              // entry ends without one
    BodyWriter &ColumnSizes(std::vector<uint32_t> sizes);  // the block's column table
    BodyWriter &Length(uint32_t length);   // the innermost open record's length
    BodyWriter &LengthTo(uint32_t end);    // ... so that it ends at `end`

    // Anything else, written where the writer stands.
    BodyWriter &Record(uint16_t tag, const Bytes &payload);
    BodyWriter &Begin(uint16_t tag);
    BodyWriter &End();  // closes the innermost open frame, whatever it is

    void SetFiller(uint8_t filler) { w_.SetFiller(filler); }
    uint32_t Pos() const { return w_.Pos(); }
    Writer &Out() { return w_; }  // raw bytes at the current position

    Bytes Finish();  // closes everything still open

private:
    enum class Kind { Document, Sheet, Columns, Entry, Cells, Other };
    struct Frame {
        Kind kind;
        // Columns: the column sizes collected so far / given.
        // Cells: the formula sizes collected so far / given.
        std::vector<uint32_t> sizes;
        std::optional<std::vector<uint32_t>> sizesOverride;
        // Entry: where the sizes count from; the cell list state.
        uint32_t start = 0;
        std::optional<uint32_t> cellListAt;
        bool cellsClosed = false;
        bool noCellList = false;
        std::optional<uint32_t> sizeOverride;
        // Cells: the count word.
        uint32_t countAt = 0;
        uint32_t count = 0;
        std::optional<uint16_t> countOverride;
    };

    Frame &Find(Kind kind, const char *what);
    bool Has(Kind kind) const;
    void CloseThrough(Kind kind);
    void CloseTop();
    void Push(Kind kind);
    Frame &CellTarget();
    void CellHead(uint16_t row, uint8_t type);

    Writer w_;
    Shape shape_;
    std::vector<Frame> frames_;
};

// A body stream with one sheet "Sheet1" holding one value cell (column 0,
// row 0, value 1.0).
Bytes MinimalBody();

// ---- Layer 4: "SfxStyleSheets" ---------------------------------------------

//   StyleWriter s;
//   s.Pools().Record(0x4220, {}).Pool(pool);
//   Bytes style = s.Finish();
class StyleWriter {
public:
    explicit StyleWriter(size_t reserve = 0) : w_(reserve) {}

    StyleWriter &Pools() { w_.Begin(kTagPools); return *this; }  // 0x4213
    StyleWriter &EndPools() { w_.End(); return *this; }
    // A 0x4214 record holding the pool; its layout is kept for Layout().
    StyleWriter &Pool(const AttrPool &pool);
    StyleWriter &Pool(const AttrPool &pool, uint32_t length);  // record length as given
    StyleWriter &Record(uint16_t tag, const Bytes &payload) { w_.Record(tag, payload); return *this; }
    StyleWriter &Begin(uint16_t tag) { w_.Begin(tag); return *this; }
    StyleWriter &End() { w_.End(); return *this; }
    StyleWriter &Length(uint32_t length) { w_.Length(length); return *this; }

    void SetFiller(uint8_t filler) { w_.SetFiller(filler); }
    const PoolLayout &Layout() const { return layout_; }  // of the last pool written
    uint32_t Pos() const { return w_.Pos(); }
    Writer &Out() { return w_; }
    Bytes Finish() { return w_.Finish(); }

private:
    Writer w_;
    PoolLayout layout_;
};

// 0x4213 { 0x4214 { pool } }.
Bytes StyleStream(const AttrPool &pool, PoolLayout *layout = nullptr);
// 0x4213 holding one record of another tag and no pool: the filter keeps no
// style reader.
Bytes EmptyStyleStream();

// ---- Layer 5: "SfxDocumentInfo" --------------------------------------------

// A text slot of width K: u16 length, then K bytes. The length word is
// `length` when given, else text.size(). A text longer than K is written in
// full and runs on over the bytes that follow the slot (it is laid down
// after all other fields, so it wins); to have a length word beyond K with
// the following fields intact, give the short text and the long length.
struct Slot {
    std::string text;
    std::optional<uint16_t> length;

    Slot() = default;
    Slot(std::string t) : text(std::move(t)) {}  // NOLINT: implicit on purpose
    Slot(const char *t) : text(t) {}              // NOLINT
    Slot(std::string t, uint16_t len) : text(std::move(t)), length(len) {}
};

// A name slot of width 31, a date value, a time value: 41 bytes.
struct Stamp {
    Slot name;
    uint32_t date = 0;
    uint32_t time = 0;

    Stamp(Slot n = {}, uint32_t d = 0, uint32_t t = 0) : name(std::move(n)), date(d), time(t) {}  // NOLINT
};

struct UserField {
    Slot name;   // width 19
    Slot value;  // width 19

    UserField(Slot n = {}, Slot v = {}) : name(std::move(n)), value(std::move(v)) {}  // NOLINT
};

// Every field in stream order. A default DocInfo is H = 0 and zeros
// throughout: 834 bytes.
struct DocInfo {
    // The header text and the word after it, as StarOffice writes them; a
    // document of the plain shape (Shape::Plain) has neither.
    explicit DocInfo(Shape shape = Shape::Sample)
        : header(shape == Shape::Sample ? "SfxDocumentInfo" : ""),
          word(shape == Shape::Sample ? 0x000B : 0)
    {
    }

    std::string header;                   // H bytes
    std::optional<uint16_t> headerLength; // H as written instead of header.size()
    uint16_t word;
    uint8_t password = 0;
    std::array<uint8_t, 4> afterFlag{};
    Stamp created, changed, printed;
    Slot title, subject, comment, keywords;
    std::array<UserField, 4> user{};
    std::string textA, textB;             // the two counted texts of free length
    uint32_t value1 = 0, value2 = 0;
    uint32_t time = 0;                    // a time value
    uint16_t number = 0;
    Bytes tail;                           // after the last field

    Bytes Build() const;
};

// ---- Layer 6: "VersionList" ------------------------------------------------

// u16 L1, text, u16 L2, text, stamp: 45 + L1 + L2 bytes.
struct VersionEntry {
    std::string first;
    std::string second;
    Stamp stamp;

    VersionEntry(std::string a = {}, std::string b = {}, Stamp s = {})  // NOLINT
        : first(std::move(a)), second(std::move(b)), stamp(std::move(s)) {}
};

struct VersionList {
    uint16_t word = 0;
    std::optional<uint16_t> count;  // N instead of entries.size()
    std::vector<VersionEntry> entries;
    Bytes tail;

    Bytes Build() const;
};

// ---- Layer 7: whole documents -----------------------------------------------

// The four sub-streams; each starts as the minimal stream of its kind, and a
// test replaces or resets (drops) the ones it cares about:
//
//   Document d;
//   d.body = b.Finish();
//   d.versions.reset();            // no "VersionList"
//   MemStorage storage(d.Build());
struct Document {
    std::optional<Bytes> body = MinimalBody();
    std::optional<Bytes> style = EmptyStyleStream();
    std::optional<Bytes> info = DocInfo{}.Build();
    std::optional<Bytes> versions = VersionList{}.Build();  // count 0

    Streams Build() const;
};

// One sheet "Sheet1" with one value cell, a style stream without a pool, a
// zero-filled information stream, no version list.
Streams MinimalDocument();

}  // namespace sdckit

#endif  // SDC_KIT_FIXTURE_H
