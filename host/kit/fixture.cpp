// The fixture builder: the sub-streams of a StarOffice Calc document, written
// front to back in one pass.
#include "fixture.h"

#include <cstring>
#include <stdexcept>

namespace sdckit {

namespace {

// A record of another tag inside the pools container of a style stream
// without a pool; the open scan passes over it by its length.
constexpr uint16_t kTagStyleOther = 0x4220;

// Throws instead of truncating: 65535 passes, while 65536 would otherwise be stored as 0. what
// names the field in the message.
uint16_t Count16(size_t n, const char *what)
{
    if (n > 0xFFFFu) throw std::length_error(std::string(what) + ": more than 65535");
    return static_cast<uint16_t>(n);
}

uint32_t Times4(uint32_t n) { return 4u * n; }  // 32-bit wrap, as the readers compute

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A text slot of width K. A text longer than K is noted and laid down over
// the following bytes once every field is written (ApplyRunOn).
struct RunOn {
    // Position of the slot's first text byte, just after its length word.
    uint32_t at;
    // Borrowed from the caller's slot, which must stay alive and unmoved until ApplyRunOn.
    const std::string *text;
};

// A slot takes 2 + width bytes whatever its text, so the fields after it keep their offsets. With
// width 4, "abcdef" writes length 6 and four zeros; ApplyRunOn later lays six bytes there, the
// last two over the next field.
void WriteSlot(Writer &w, const Slot &slot, size_t width, std::vector<RunOn> &runOn)
{
    w.U16(slot.length ? *slot.length : Count16(slot.text.size(), "slot text"));
    if (slot.text.size() <= width) {
        w.Raw(slot.text);
        w.Zeros(width - slot.text.size());
    } else {
        runOn.push_back({w.Pos(), &slot.text});
        w.Zeros(width);
    }
}

void WriteStamp(Writer &w, const Stamp &stamp, std::vector<RunOn> &runOn)
{
    WriteSlot(w, stamp.name, kStampNameWidth, runOn);
    w.U32(stamp.date);
    w.U32(stamp.time);
}

// Must come after the last field is written, or that field would land on top of or behind the
// text. Texts are laid down in slot order, so where two overlap the later one wins.
void ApplyRunOn(Writer &w, const std::vector<RunOn> &runOn)
{
    for (const RunOn &r : runOn) w.Overwrite(r.at, TextBytes(*r.text));
}

// With three empty texts an entry is 13 + 2 + 2 + 4 + 2 + 6 = 29 bytes. textLength replaces the
// count alone: the text's bytes are written whole, so count and bytes can be made to disagree.
void WriteEntry(Writer &w, const PoolEntry &e)
{
    w.Pad(13);
    w.U16(Count16(e.before.size(), "pool entry s1"));
    w.Raw(e.before);
    w.U16(e.textLength ? *e.textLength : Count16(e.text.size(), "pool entry text"));
    w.Raw(e.text);
    w.Pad(4);
    w.U16(Count16(e.after.size(), "pool entry s3"));
    w.Raw(e.after);
    w.Pad(6);
}

}  // namespace

// ---- Helpers -----------------------------------------------------------------

Bytes TextBytes(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Separators are skipped even between the two digits of a byte, so "D 0" gives one byte, 0xD0.
// high holds a first digit waiting for its partner, or -1; one still waiting at the end, as in "1F
// 2", throws.
Bytes FromHex(std::string_view hex)
{
    Bytes out;
    out.reserve(hex.size() / 2);
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '|' || c == '-') continue;
        int d = HexDigit(c);
        if (d < 0) throw std::invalid_argument("FromHex: not a hex digit");
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("FromHex: odd number of digits");
    return out;
}

// The result reads back through FromHex to the same bytes.
std::string ToHex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// ---- Writer --------------------------------------------------------------------

Writer::Writer(size_t reserve)
{
    out_.reserve(reserve);
}

Writer &Writer::U8(uint8_t v)
{
    out_.push_back(v);
    return *this;
}

// Low byte first, like the other numbers here: 0x4220 goes out as 20 42.
Writer &Writer::U16(uint16_t v)
{
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

Writer &Writer::U32(uint32_t v)
{
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

// The bits are copied through memcpy, which keeps NaN payloads and the sign of zero, then written
// low byte first: 1.0 ends in F0 3F.
Writer &Writer::F64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return *this;
}

Writer &Writer::Raw(const Bytes &bytes)
{
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

Writer &Writer::Raw(std::string_view bytes)
{
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

Writer &Writer::Counted(std::string_view s)
{
    return Counted(s, Count16(s.size(), "counted text"));
}

// n goes out as given and s follows whole, so the two need not agree.
Writer &Writer::Counted(std::string_view s, uint16_t n)
{
    U16(n);
    return Raw(s);
}

Writer &Writer::Zeros(size_t n)
{
    out_.insert(out_.end(), n, uint8_t{0});
    return *this;
}

// Writes filler_, whereas Zeros writes zero whatever the filler is.
Writer &Writer::Pad(size_t n)
{
    out_.insert(out_.end(), n, filler_);
    return *this;
}

// Changes bytes already written and never grows the buffer. The position is widened before the
// addition so that one near the 32-bit limit does not wrap past the check.
void Writer::PatchU16(uint32_t at, uint16_t v)
{
    if (size_t{at} + 2 > out_.size()) throw std::out_of_range("PatchU16 beyond the end");
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Writer::PatchU32(uint32_t at, uint32_t v)
{
    if (size_t{at} + 4 > out_.size()) throw std::out_of_range("PatchU32 beyond the end");
    for (uint32_t i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Unlike the patches, this may run past the end: the buffer then grows to fit.
void Writer::Overwrite(uint32_t at, const Bytes &bytes)
{
    if (size_t{at} + bytes.size() > out_.size()) out_.resize(size_t{at} + bytes.size());
    std::memcpy(out_.data() + at, bytes.data(), bytes.size());
}

// Six bytes, two of tag and four of length. End and PayloadStart rely on this layout with their
// offsets 2 and 6.
Writer &Writer::Header(uint16_t tag, uint32_t length)
{
    U16(tag);
    return U32(length);
}

Writer &Writer::Record(uint16_t tag, const Bytes &payload)
{
    return Record(tag, payload, static_cast<uint32_t>(payload.size()));
}

// length goes into the header as given; the payload is written whole even when its size differs.
Writer &Writer::Record(uint16_t tag, const Bytes &payload, uint32_t length)
{
    Header(tag, length);
    return Raw(payload);
}

// The position is taken before the header is written, because End finds the length field from it.
// The length stays 0 until then.
Writer &Writer::Begin(uint16_t tag)
{
    open_.push_back({Pos(), std::nullopt});
    return Header(tag, 0);
}

// Closes the innermost record. One begun at 10 has its payload from 16; ended at 40, it gets 24
// patched in at 12. An outer record's length therefore includes its inner records with their
// headers.
Writer &Writer::End()
{
    if (open_.empty()) throw std::logic_error("Writer::End without an open record");
    Open o = open_.back();
    open_.pop_back();
    PatchU32(o.header + 2, o.length ? *o.length : Pos() - (o.header + 6));
    return *this;
}

Writer &Writer::End(uint32_t length)
{
    Length(length);
    return End();
}

// Writes nothing yet: the value waits on the innermost open record and replaces the measured
// length when End runs.
Writer &Writer::Length(uint32_t length)
{
    if (open_.empty()) throw std::logic_error("Writer::Length without an open record");
    open_.back().length = length;
    return *this;
}

// end is a position in the stream, not a size: with the payload starting at 16, LengthTo(40) sets
// 24.
Writer &Writer::LengthTo(uint32_t end)
{
    return Length(end - PayloadStart());
}

uint32_t Writer::PayloadStart() const
{
    if (open_.empty()) throw std::logic_error("Writer::PayloadStart without an open record");
    return open_.back().header + 6;
}

// Open records are closed from the innermost outwards, so that each gets its length. Clearing
// after the move leaves the buffer in a known, empty state.
Bytes Writer::Finish()
{
    while (!open_.empty()) End();
    Bytes out = std::move(out_);
    out_.clear();
    return out;
}

// ---- Attribute pools -------------------------------------------------------------

PoolLayout WritePool(Writer &w, const AttrPool &pool)
{
    // Positions in the layout count from the start of w, not of the pool, so a pool nested in
    // another stream has different k values from the same pool written at 0. Fields that depend on
    // later positions are written as 0 and patched.
    PoolLayout layout;
    layout.header = w.Pos();
    w.Pad(20);
    w.U16(Count16(pool.nBytes.size(), "pool header n"));
    w.Raw(pool.nBytes);
    w.Pad(8);
    w.U16(pool.m);
    const uint32_t kAt = w.Pos();
    w.U32(0);
    w.Raw(pool.gap);
    layout.firstRecord = w.Pos();
    // Chosen so that k + 4m + 14 is the first record's position. For a pool at 0 with no n bytes
    // and no gap, that record is at 36; with m = 2, k is 36 - 8 - 14 = 14. A negative result
    // wraps, and the sum wraps back.
    w.PatchU32(kAt, pool.k ? *pool.k : layout.firstRecord - Times4(pool.m) - 14u);

    std::vector<uint32_t> oAt;
    std::vector<uint16_t> counts;
    oAt.reserve(pool.records.size());
    counts.reserve(pool.records.size());
    layout.records.reserve(pool.records.size());
    for (const AttrRecord &r : pool.records) {
        layout.records.push_back(w.Pos());
        w.Pad(2);
        w.U16(r.id);
        w.Pad(12);
        // An override changes the count written, not the entries. The written count is kept
        // because o is computed from it below.
        const uint16_t c = r.c ? *r.c : Count16(r.entries.size(), "attribute record entries");
        counts.push_back(c);
        w.U16(c);
        oAt.push_back(w.Pos());
        w.U32(0);
        for (const PoolEntry &e : r.entries) WriteEntry(w, e);
        w.Raw(r.tail);
    }
    layout.end = w.Pos();

    // o + 4c is the next record's position; the positions of later records
    // are known only now.
    for (size_t i = 0; i < pool.records.size(); ++i) {
        const AttrRecord &r = pool.records[i];
        uint32_t o;
        if (r.o) {
            o = *r.o;
        } else {
            // next is an index into the pool's records and may also point backwards or at the
            // record itself; an index equal to the number of records stands for the pool's end.
            const size_t next = r.next ? *r.next : i + 1;
            if (next > pool.records.size())
                throw std::logic_error("AttrRecord::next beyond the pool's end");
            const uint32_t target = next == pool.records.size() ? layout.end : layout.records[next];
            // With a count of 2 and the target at 300, o is 292.
            o = target - Times4(counts[i]);
        }
        w.PatchU32(oAt[i], o);
    }
    return layout;
}

// ---- Body stream ------------------------------------------------------------------

Formula Formula::Number(double v, uint16_t format)
{
    // The flag and the number are set together because FormulaCell writes the number when it is
    // present, without looking at the flags.
    Formula f;
    f.flags = kFormulaHasValue;
    f.format = format;
    f.number = v;
    return f;
}

Formula Formula::String(std::string s, uint16_t format)
{
    Formula f;
    f.flags = kFormulaHasText;
    f.format = format;
    f.text = std::move(s);
    return f;
}

Formula Formula::NoResult(uint16_t format)
{
    Formula f;
    f.format = format;
    return f;
}

RichText RichText::Paragraphs(std::vector<Paragraph> paragraphs)
{
    RichText r;
    r.paragraphs = std::move(paragraphs);
    return r;
}

RichText RichText::OwnPool(AttrPool pool)
{
    // A non-zero ownPool makes RichTextCell write the pool in place of the paragraphs.
    RichText r;
    r.ownPool = 1;
    r.pool = std::move(pool);
    return r;
}

Bytes OptionsPayload(const SheetOptions &o)
{
    Writer w(o.name.size() + o.mBytes.size() + o.tail.size() + 15);
    // nameLength replaces the count alone; the name's bytes still go out whole.
    w.U16(o.nameLength ? *o.nameLength : Count16(o.name.size(), "sheet name"));
    w.Raw(o.name);
    w.Raw(Bytes(o.afterName.begin(), o.afterName.end()));
    w.U16(Count16(o.mBytes.size(), "sheet options m"));
    w.Raw(o.mBytes);
    w.Raw(Bytes(o.beforeFlag.begin(), o.beforeFlag.end()));
    w.U8(o.flag);
    w.Raw(o.tail);
    return w.Finish();
}

// The shape decides two things: Sample adds the head record in BeginDocument and selects the tag
// of the size tables.
BodyWriter::BodyWriter(size_t reserve, Shape shape) : w_(reserve), shape_(shape) {}

// Frames run parallel to the open records of w_, except that an Entry has no record of its own.
// Both must be opened and closed together, or End would patch the wrong length.
void BodyWriter::Push(Kind kind)
{
    Frame f;
    f.kind = kind;
    frames_.push_back(std::move(f));
}

bool BodyWriter::Has(Kind kind) const
{
    for (const Frame &f : frames_)
        if (f.kind == kind) return true;
    return false;
}

// Searches from the innermost frame outwards. The reference is good only until the next Push or
// close, which may move or remove the frame.
BodyWriter::Frame &BodyWriter::Find(Kind kind, const char *what)
{
    for (size_t i = frames_.size(); i-- > 0;)
        if (frames_[i].kind == kind) return frames_[i];
    throw std::logic_error(std::string("BodyWriter::") + what + ": not inside one");
}

// The check comes first, so asking for a kind that is not open throws before anything is closed.
// The kind is read before CloseTop because that call removes the frame.
void BodyWriter::CloseThrough(Kind kind)
{
    if (!Has(kind)) throw std::logic_error("BodyWriter: closing a frame that is not open");
    for (;;) {
        const Kind top = frames_.back().kind;
        CloseTop();
        if (top == kind) return;
    }
}

// Each case completes what was left open when the frame began: counts, record lengths and size
// tables. Sizes pass upwards, from formula cells to their cell list and from entries to their
// column block.
void BodyWriter::CloseTop()
{
    if (frames_.empty()) throw std::logic_error("BodyWriter::End with nothing open");
    {
        Frame &top = frames_.back();
        // An entry that got no cell list receives an empty one, unless NoCellList asked for none.
        // The inner CloseTop meets the new Cells frame, so it does not recurse further. top must
        // not be used after BeginCells, whose Push may move the frames.
        if (top.kind == Kind::Entry && !top.cellListAt && !top.noCellList) {
            BeginCells();
            CloseTop();
        }
    }
    // Taken off first, so that frames_.back() below is the parent.
    Frame f = std::move(frames_.back());
    frames_.pop_back();

    switch (f.kind) {
    case Kind::Document:
    case Kind::Sheet:
    case Kind::Other:
        w_.End();
        break;
    case Kind::Cells: {
        // The count is checked here and not per cell; an override skips the check, since the real
        // count is then not written.
        if (!f.countOverride && f.count > 0xFFFFu)
            throw std::length_error("cell list: more than 65535 cells");
        w_.PatchU16(f.countAt, f.countOverride ? *f.countOverride : static_cast<uint16_t>(f.count));
        w_.End();
        // One size per formula cell, in a record of its own after the list. The table is written
        // even when there are none, with length 0.
        const std::vector<uint32_t> &sizes = f.sizesOverride ? *f.sizesOverride : f.sizes;
        w_.Header(shape_ == Shape::Sample ? kTagSizeTable : kTagSizeTablePlain,
                  Times4(static_cast<uint32_t>(sizes.size())));
        for (uint32_t s : sizes) w_.U32(s);
        if (!frames_.empty() && frames_.back().kind == Kind::Entry) frames_.back().cellsClosed = true;
        break;
    }
    case Kind::Entry: {
        // The size counts from the cell list's tag; an entry without one
        // counts from the byte after the column number.
        const uint32_t from = f.cellListAt ? *f.cellListAt : f.start;
        // The list's size table is already written here and so is included. An entry with an empty
        // cell list measures 6 + 2 for the list and 6 for the table's header: 14.
        const uint32_t size = f.sizeOverride ? *f.sizeOverride : w_.Pos() - from;
        frames_.back().sizes.push_back(size);  // the column block: Column() requires it
        break;
    }
    case Kind::Columns: {
        // Ended before its table is written, so the table lies beside the column block and outside
        // its length.
        w_.End();
        const std::vector<uint32_t> &sizes = f.sizesOverride ? *f.sizesOverride : f.sizes;
        w_.Header(shape_ == Shape::Sample ? kTagSizeTable : kTagSizeTablePlain,
                  Times4(static_cast<uint32_t>(sizes.size())));
        for (uint32_t s : sizes) w_.U32(s);
        break;
    }
    }
}

BodyWriter &BodyWriter::BeginDocument()
{
    w_.Begin(kTagDocument);
    Push(Kind::Document);
    // The sample's 0x4221 record, 24 bytes: a style name ("Standard") and
    // settings that no reader interprets.
    static const Bytes kDocumentHead = {0x05, 0x02, 0x08, 0x00, 'S',  't',  'a',  'n',
                                        'd',  'a',  'r',  'd',  0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x01, 0x00, 0x00, 0x05, 0x02, 0xFF, 0x7C};
    if (shape_ == Shape::Sample) w_.Record(kTagDocumentHead, kDocumentHead);
    return *this;
}

BodyWriter &BodyWriter::EndDocument()
{
    CloseThrough(Kind::Document);
    return *this;
}

BodyWriter &BodyWriter::BeginSheet()
{
    // A new sheet ends the open one with all that is in it, so sheets can follow each other
    // without EndSheet.
    if (Has(Kind::Sheet)) CloseThrough(Kind::Sheet);
    w_.Begin(kTagSheet);
    Push(Kind::Sheet);
    return *this;
}

BodyWriter &BodyWriter::EndSheet()
{
    CloseThrough(Kind::Sheet);
    return *this;
}

BodyWriter &BodyWriter::BeginColumns()
{
    if (Has(Kind::Columns)) CloseThrough(Kind::Columns);
    w_.Begin(kTagColumnBlock);
    Push(Kind::Columns);
    return *this;
}

BodyWriter &BodyWriter::EndColumns()
{
    CloseThrough(Kind::Columns);
    return *this;
}

BodyWriter &BodyWriter::Column(uint8_t column)
{
    // Ends the previous column first, which leaves the block on top for the check below. An open
    // record begun with Begin inside the block makes that check throw.
    if (Has(Kind::Entry)) CloseThrough(Kind::Entry);
    if (frames_.empty() || frames_.back().kind != Kind::Columns)
        throw std::logic_error("BodyWriter::Column outside a column block");
    w_.U8(column);
    Push(Kind::Entry);
    // Taken after the column number, which is not part of the entry's size.
    frames_.back().start = w_.Pos();
    return *this;
}

BodyWriter &BodyWriter::EndColumn()
{
    CloseThrough(Kind::Entry);
    return *this;
}

BodyWriter &BodyWriter::BeginCells()
{
    if (frames_.empty() || frames_.back().kind != Kind::Entry)
        throw std::logic_error("BodyWriter::BeginCells outside a column entry");
    Frame &entry = frames_.back();
    if (entry.cellListAt || entry.noCellList)
        throw std::logic_error("BodyWriter::BeginCells: the entry already had its cell list");
    // Set before the list's tag is written, so that the entry's size includes it, and before Push,
    // which may invalidate the entry reference.
    entry.cellListAt = w_.Pos();
    w_.Begin(kTagCellList);
    const uint32_t countAt = w_.Pos();
    w_.U16(0);
    Push(Kind::Cells);
    frames_.back().countAt = countAt;
    return *this;
}

// Leaves the column entry open: bytes added after this still count in its size, but further cells
// throw.
BodyWriter &BodyWriter::EndCells()
{
    if (frames_.empty() || frames_.back().kind != Kind::Cells)
        throw std::logic_error("BodyWriter::EndCells without an open cell list");
    CloseTop();
    return *this;
}

// Opens the entry's cell list at the first cell, so Column can be followed directly by a cell. It
// looks at the top frame alone; after EndCells or NoCellList, or inside a record from Begin, a
// cell is refused.
BodyWriter::Frame &BodyWriter::CellTarget()
{
    if (!frames_.empty()) {
        Frame &top = frames_.back();
        if (top.kind == Kind::Cells) return top;
        if (top.kind == Kind::Entry && !top.cellListAt && !top.noCellList) {
            BeginCells();
            return frames_.back();
        }
    }
    throw std::logic_error("BodyWriter: a cell outside an open cell list");
}

void BodyWriter::CellHead(uint16_t row, uint8_t type)
{
    // Must run before the row is written: CellTarget may first have to write the list's header and
    // count.
    ++CellTarget().count;
    w_.U16(row);
    w_.U8(type);
    w_.Pad(1);
}

BodyWriter &BodyWriter::ValueCell(uint16_t row, double value)
{
    CellHead(row, kCellValue);
    w_.F64(value);
    return *this;
}

BodyWriter &BodyWriter::TextCell(uint16_t row, std::string_view text, uint8_t type)
{
    CellHead(row, type);
    w_.Counted(text);
    return *this;
}

BodyWriter &BodyWriter::FormulaCell(uint16_t row, const Formula &formula)
{
    CellHead(row, kCellFormula);
    // A formula's size starts at the last byte of its four-byte head. With a number, no text and
    // no extra, it is 1 + 1 + 2 + 8 = 12.
    const uint32_t q = w_.Pos() - 1;  // the entry's byte at offset 3
    w_.U8(formula.flags);
    w_.U16(formula.format);
    if (formula.number) w_.F64(*formula.number);
    if (formula.text) w_.Counted(*formula.text);
    w_.Raw(formula.extra);
    // CellHead left the cell list on top, so the size goes to that list's table.
    frames_.back().sizes.push_back(formula.size ? *formula.size : w_.Pos() - q);
    return *this;
}

BodyWriter &BodyWriter::NoteCell(uint16_t row)
{
    CellHead(row, kCellNote);
    return *this;
}

BodyWriter &BodyWriter::RichTextCell(uint16_t row, const RichText &rich)
{
    CellHead(row, kCellRichText);
    w_.Pad(2);
    const uint32_t lengthAt = w_.Pos();
    w_.U32(0);
    // The length counts from here, after its own field. With no paragraphs, no own pool and no
    // tail it is 2 + 1 + 2 + 2 = 7.
    const uint32_t start = w_.Pos();
    w_.Pad(2);
    w_.U8(rich.ownPool);
    if (rich.ownPool == 0) {
        w_.Pad(2);
        w_.U16(rich.count ? *rich.count : Count16(rich.paragraphs.size(), "paragraphs"));
        for (const Paragraph &p : rich.paragraphs) {
            w_.Counted(p.text);
            w_.U16(p.x);
            // x also sets how much filler follows it: 6 bytes for 0, 10 for 4. Each paragraph is
            // thus 18 + x bytes plus its text.
            w_.Pad(size_t{p.x} + 6);
            w_.U16(p.attr);
            w_.Pad(6);
        }
    } else {
        WritePool(w_, rich.pool);
    }
    w_.Raw(rich.tail);
    w_.PatchU32(lengthAt, rich.length ? *rich.length : w_.Pos() - start);
    return *this;
}

BodyWriter &BodyWriter::RawCell(uint16_t row, uint8_t type, const Bytes &data)
{
    CellHead(row, type);
    w_.Raw(data);
    // The 1 is the head's last byte, so the size is measured as in FormulaCell: 11 bytes of data
    // give 12.
    if (type == kCellFormula) frames_.back().sizes.push_back(1u + static_cast<uint32_t>(data.size()));
    return *this;
}

BodyWriter &BodyWriter::Options(const SheetOptions &options)
{
    // The options record follows the column block, so an open one is closed first, together with
    // its size table.
    if (Has(Kind::Columns)) CloseThrough(Kind::Columns);
    const Bytes payload = OptionsPayload(options);
    if (options.length)
        w_.Record(kTagSheetOptions, payload, *options.length);
    else
        w_.Record(kTagSheetOptions, payload);
    return *this;
}

BodyWriter &BodyWriter::SheetAlt(const Bytes &payload)
{
    // Does not close the column block as Options does: while one is open, the record lands inside
    // it.
    w_.Record(kTagSheetAlt, payload);
    return *this;
}

BodyWriter &BodyWriter::CellCount(uint16_t n)
{
    // Takes effect when the list closes, so it may come before or after the cells. The list must
    // be open already: straight after Column, before BeginCells or a first cell, this throws.
    Find(Kind::Cells, "CellCount").countOverride = n;
    return *this;
}

BodyWriter &BodyWriter::FormulaSizes(std::vector<uint32_t> sizes)
{
    // Replaces the whole table, so the number of sizes given also sets the table's length.
    Find(Kind::Cells, "FormulaSizes").sizesOverride = std::move(sizes);
    return *this;
}

BodyWriter &BodyWriter::EntrySize(uint32_t size)
{
    Find(Kind::Entry, "EntrySize").sizeOverride = size;
    return *this;
}

BodyWriter &BodyWriter::NoCellList()
{
    // Has to come before the entry's first cell; cells added afterwards are refused by CellTarget.
    Frame &entry = Find(Kind::Entry, "NoCellList");
    if (entry.cellListAt) throw std::logic_error("BodyWriter::NoCellList: the entry has one");
    entry.noCellList = true;
    return *this;
}

BodyWriter &BodyWriter::ColumnSizes(std::vector<uint32_t> sizes)
{
    Find(Kind::Columns, "ColumnSizes").sizesOverride = std::move(sizes);
    return *this;
}

BodyWriter &BodyWriter::Length(uint32_t length)
{
    // Applies to the innermost record. An entry is not one, so directly after Column this sets the
    // column block's length.
    w_.Length(length);
    return *this;
}

BodyWriter &BodyWriter::LengthTo(uint32_t end)
{
    w_.LengthTo(end);
    return *this;
}

BodyWriter &BodyWriter::Record(uint16_t tag, const Bytes &payload)
{
    w_.Record(tag, payload);
    return *this;
}

BodyWriter &BodyWriter::Begin(uint16_t tag)
{
    w_.Begin(tag);
    Push(Kind::Other);
    return *this;
}

BodyWriter &BodyWriter::End()
{
    CloseTop();
    return *this;
}

// Frames are closed before the writer finishes, because its own closing would patch lengths but
// not write the cell counts and size tables.
Bytes BodyWriter::Finish()
{
    while (!frames_.empty()) CloseTop();
    return w_.Finish();
}

Bytes MinimalBody()
{
    BodyWriter b;
    // ValueCell opens the cell list itself, EndColumns closes list, entry and block, and Finish
    // closes the sheet and the document.
    b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(0, 1.0).EndColumns().Options("Sheet1");
    return b.Finish();
}

// ---- Style stream -------------------------------------------------------------------

StyleWriter &StyleWriter::Pool(const AttrPool &pool)
{
    w_.Begin(kTagAttrPool);
    layout_ = WritePool(w_, pool);
    w_.End();
    return *this;
}

// length replaces the measured one in the record's header; the pool's bytes and the kept layout
// are the same either way.
StyleWriter &StyleWriter::Pool(const AttrPool &pool, uint32_t length)
{
    w_.Begin(kTagAttrPool);
    layout_ = WritePool(w_, pool);
    w_.End(length);
    return *this;
}

Bytes StyleStream(const AttrPool &pool, PoolLayout *layout)
{
    StyleWriter s;
    s.Pools().Pool(pool);
    if (layout) *layout = s.Layout();
    return s.Finish();
}

Bytes EmptyStyleStream()
{
    StyleWriter s;
    // The parentheses matter: this is four zero bytes, while braces would make the two bytes 4 and
    // 0.
    s.Pools().Record(kTagStyleOther, Bytes(4, 0));
    return s.Finish();
}

// ---- Document information and version list ---------------------------------------

Bytes DocInfo::Build() const
{
    Writer w(kInfoSize + header.size() + textA.size() + textB.size() + tail.size());
    std::vector<RunOn> runOn;
    w.U16(headerLength ? *headerLength : Count16(header.size(), "info header"));
    w.Raw(header);
    w.U16(word);
    w.U8(password);
    w.Raw(Bytes(afterFlag.begin(), afterFlag.end()));
    WriteStamp(w, created, runOn);
    WriteStamp(w, changed, runOn);
    WriteStamp(w, printed, runOn);
    WriteSlot(w, title, kTitleWidth, runOn);
    WriteSlot(w, subject, kSubjectWidth, runOn);
    WriteSlot(w, comment, kCommentWidth, runOn);
    WriteSlot(w, keywords, kKeywordsWidth, runOn);
    // Iterating by reference is required, here and in VersionList::Build: the run-on list keeps
    // pointers to the slots' texts, which a copy would leave dangling.
    for (const UserField &f : user) {
        WriteSlot(w, f.name, kUserFieldWidth, runOn);
        WriteSlot(w, f.value, kUserFieldWidth, runOn);
    }
    w.Counted(textA);
    w.Counted(textB);
    w.U32(value1);
    w.U32(value2);
    w.U32(time);
    w.U16(number);
    w.Raw(tail);
    // Last, after the tail, so that a long text covers whatever fields follow its slot; it can
    // also lengthen the stream.
    ApplyRunOn(w, runOn);
    return w.Finish();
}

Bytes VersionList::Build() const
{
    Writer w;
    std::vector<RunOn> runOn;
    w.U16(word);
    w.U16(count ? *count : Count16(entries.size(), "version entries"));
    for (const VersionEntry &e : entries) {
        w.Counted(e.first);
        w.Counted(e.second);
        WriteStamp(w, e.stamp, runOn);
    }
    w.Raw(tail);
    ApplyRunOn(w, runOn);
    return w.Finish();
}

// ---- Whole documents -------------------------------------------------------------------

Streams Document::Build() const
{
    // An unset member leaves its name out of the map, so the document lacks that stream; a member
    // set to no bytes gives a stream that exists and is empty.
    Streams s;
    if (body) s[kBodyStream] = *body;
    if (style) s[kStyleStream] = *style;
    if (info) s[kInfoStream] = *info;
    if (versions) s[kVersionStream] = *versions;
    return s;
}

Streams MinimalDocument()
{
    Document d;
    d.versions.reset();
    return d.Build();
}

}  // namespace sdckit
