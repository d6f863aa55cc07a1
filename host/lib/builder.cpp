// Building the document model from the filter's calls; see builder.h.
#include "builder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace sdchost {

namespace {

constexpr uint32_t kParamDateBase = 0x54;
// The first room for a sheet's cells, made when its first cell arrives.
constexpr size_t kFirstReserve = 1024;
// Room reserved at a sheet's start: its declared positions, but never more
// cells than the document's file could hold (a cell takes more than this many
// bytes of it) nor more than the largest sheet of the format has positions.
// Untouched room costs no memory, and a large sheet is then never copied as it
// grows; a small document that declares a full sheet reserves little.
constexpr uint64_t kMinCellBytes = 4;
constexpr uint64_t kMaxReserve = 256u * 65536u;
// The most room for a sheet's texts reserved before the first one comes.
constexpr uint64_t kMaxReserveTexts = uint64_t{1} << 30;

int VersionStage(uint32_t number)
{
    using namespace property;
    return number == kVersionName      ? 0
           : number == kVersionComment ? 1
           : number == kVersionDate    ? 2
                                       : 3;
}

uint64_t Key(uint32_t column, uint32_t row) { return uint64_t{column} << 32 | row; }

}  // namespace

void Prefault::Start(const void *base, size_t bytes)
{
    Stop();
    base_ = static_cast<const char *>(base);
    bytes_ = bytes;
    filled_.store(0, std::memory_order_relaxed);
    next_.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
#ifndef MADV_POPULATE_WRITE
    // A system that cannot be asked to fault pages in (WebAssembly's memory
    // is all there when it grows): the reading thread faults its own.
    return;
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned threads = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, kThreads);
    try {
        for (unsigned t = 0; t < threads; t++) threads_.emplace_back(&Prefault::Run, this);
    } catch (const std::system_error &) {
        // No more threads: the ones started fault ahead, or with none the
        // reading thread faults its own pages.
    }
}

void Prefault::Progress(const void *base, size_t filled)
{
    if (threads_.empty()) return;
    if (base != base_) {
        Stop();
        return;
    }
    filled_.store(filled, std::memory_order_relaxed);
}

void Prefault::Stop()
{
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

void Prefault::Run()
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(base_);
    const uintptr_t begin = (start + page - 1) / page * page;
    const uintptr_t end = (start + bytes_) / page * page;
    // Chunk k: the pages of [first + k * kChunk, first + (k + 1) * kChunk)
    // within [begin, end), one large page each where the system gives them.
    const uintptr_t first = start / kChunk * kChunk;
    // Each turn takes the next chunk (chunks only grow, each taken once) or
    // waits for the filling to come near; the loop ends when every chunk is
    // taken, when told to stop, or when the system refuses (the reading
    // thread then faults its pages itself).
    while (!stop_.load(std::memory_order_relaxed)) {
        size_t k = next_.load(std::memory_order_relaxed);
        const uintptr_t lo = std::max(begin, first + k * kChunk);
        const uintptr_t hi = std::min(end, first + (k + 1) * kChunk);
        if (lo >= end) return;
        if (lo >= start + filled_.load(std::memory_order_relaxed) + kAhead) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (!next_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) continue;
#ifdef MADV_POPULATE_WRITE
        if (madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_POPULATE_WRITE) != 0) return;
#else
        (void)hi;
        return;  // not started without it (Start)
#endif
    }
}

void Builder::StreamOpened(int32_t, const FileInfo &info) { doc_.info = info; }


std::string Builder::DamageNote() const
{
    // The last property of a whole document information: its digits are sent
    // always, even for 0, and a cut one has none (or no run at all).
    constexpr uint32_t kPropRevision = 0x30;
    if (lastIndex_ == 0) return "it ends before any sheet with data";
    const std::string *revision = doc_.Property(kPropRevision);
    if (revision == nullptr || revision->empty()) return "its document information ends early";
    // Damage outside the sheets (the version list, the attribute pool) shows
    // only at the end of the document, so the note says where the reading
    // ended, which is true wherever the damage lies.
    const std::string sheet = "sheet " + std::to_string(lastIndex_) +
                              (lastName_.empty() ? "" : " (" + lastName_ + ")");
    const std::string cells = std::to_string(lastCells_) + (lastCells_ == 1 ? " cell" : " cells");
    // The filter said that the damage lies past every sheet's records.
    const std::string whole = cellsWhole_ ? "; the body is cut after its sheets: every cell is whole" : "";
    if (lastAtEnd_) return "the reading ended in " + sheet + ", after " + cells + whole;
    return "the reading ended after " + sheet + " with " + cells + whole;
}

void Builder::Refuse(const std::string &why)
{
    if (failed_) return;
    failed_ = true;
    error_ = why.empty() ? "the output cannot be written" : why;
}

void Builder::RanOutOfMemory(const char *what)
{
    if (failed_) return;
    Refuse(std::string("out of memory (") + what + ")");
    outOfMemory_ = true;
}

// Runs step, turning a failure to get memory or a thread into the document's
// end (Status::Memory), so that no exception passes through the filter.
template <class Step>
bool Builder::Guarded(const char *what, Step step)
{
    try {
        return step();
    } catch (const std::bad_alloc &) {
        RanOutOfMemory(what);
    } catch (const std::system_error &) {
        RanOutOfMemory(what);
    }
    return false;
}

void Builder::HeadDone()
{
    if (headDone_) return;
    headDone_ = true;
    std::string why;
    if (handler_ != nullptr && !failed_ &&
        !Guarded("writing", [&] { return handler_->Head(doc_, &why); }) && !failed_)
        Refuse(why);
}

void Builder::StartSheet()
{
    EndSheet();
    inSheet_ = true;
    sheet_ = Sheet();
    sheet_.store = std::make_shared<Sheet::Store>();
    store_ = sheet_.store.get();
    late_.clear();
    any_ = false;
    cursorValid_ = false;
    position_ = 0;
    pendingFormat_ = 0;
    text_ = nullptr;
    textCur_ = textLimit_ = nullptr;
}

void Builder::MergeLate()
{
    if (late_.empty()) return;
    Sheet::Store &s = *store_;
    decltype(s.cells) cells;
    std::vector<Sheet::Store::Run> runs;
    cells.reserve(s.cells.size() + late_.size());
    auto put = [&](uint32_t column, const Entry &e) {
        if (runs.empty() || runs.back().column != column) runs.push_back({column, cells.size()});
        cells.push_back(e);
    };
    // Both sides are in (column, row) order and share no position: a merge.
    auto late = late_.begin();
    for (size_t k = 0; k < s.runs.size(); k++) {
        const uint32_t column = s.runs[k].column;
        for (size_t i = s.runs[k].begin; i < s.RunEnd(k); i++) {
            const uint64_t key = Key(column, s.cells[i].Row());
            for (; late != late_.end() && late->first < key; ++late)
                put(static_cast<uint32_t>(late->first >> 32), late->second);
            put(column, s.cells[i]);
        }
    }
    for (; late != late_.end(); ++late) put(static_cast<uint32_t>(late->first >> 32), late->second);
    s.cells.swap(cells);
    s.runs.swap(runs);
    late_.clear();
}

void Builder::EndSheet()
{
    if (!inSheet_) return;
    prefault_.Stop();
    EndText();
    inSheet_ = false;
    HeadDone();
    Guarded("the sheet's cells", [&] {
        MergeLate();
        return true;
    });
    // Its number is its place in the sheet list: the next sheet with data
    // there, after the sheets without data before it, which come first.
    // Without a list (or past its end) sheets with data count on.
    const std::vector<ListedSheet> &list = doc_.sheetList;
    size_t at = listed_;
    while (at < list.size() && !list[at].hasData) at++;
    if (at < list.size()) {
        HandEmptyUpTo(at);
        sheet_.index = static_cast<uint32_t>(at + 1);
        listed_ = at + 1;
    } else {
        sheet_.index = lastNumber_ + 1;
        listed_ = list.size();
    }
    lastIndex_ = sheet_.index;
    lastName_ = sheet_.name;
    lastCells_ = sheet_.CellCount();
    HandOver(sheet_);
    sheet_ = Sheet();
    store_ = nullptr;
}

// A sheet to the handler (and into the document with keepSheets), counted.
bool Builder::HandOver(Sheet &sheet)
{
    lastNumber_ = sheet.index;
    doc_.sheetCount++;
    doc_.cellCount += sheet.CellCount();
    doc_.replaced += sheet.replaced;
    doc_.dropped += sheet.dropped;
    std::string why;
    if (handler_ != nullptr && !failed_ &&
        !Guarded("writing", [&] { return handler_->SheetDone(doc_, sheet, &why); }) && !failed_)
        Refuse(why);
    if (keepSheets_) {
        sheet.store->Trim();
        doc_.sheets.push_back(std::move(sheet));
    }
    return !failed_;
}

// The sheets without data of the list from the next one up to (not
// including) entry end, each as a sheet with no cells.
void Builder::HandEmptyUpTo(size_t end)
{
    // Ends: every pass hands over one entry of the list, up to end.
    for (; listed_ < end && listed_ < doc_.sheetList.size(); listed_++) {
        if (failed_) return;
        Sheet empty;
        empty.index = static_cast<uint32_t>(listed_ + 1);
        empty.name = doc_.sheetList[listed_].name;
        if (!Guarded("a sheet", [&] {
                empty.store = std::make_shared<Sheet::Store>();
                return true;
            }))
            return;
        HandOver(empty);
    }
}

bool Builder::Finish(std::string *error)
{
    EndSheet();
    HeadDone();
    // The sheets without data after the last sheet read; the list stops at a
    // sheet with data that was not read (a document that ends before it).
    size_t end = listed_;
    while (end < doc_.sheetList.size() && !doc_.sheetList[end].hasData) end++;
    HandEmptyUpTo(end);
    if (failed_ && error != nullptr) *error = error_;
    return !failed_;
}

void Builder::EndTextNow()
{
    TextArena &t = store_->texts;
    if (textCur_ != nullptr) t.SetSize(static_cast<size_t>(textCur_ - t.data()));
    const uint64_t length = t.size() - textStart_;
    *text_ = Entry::MakeText(text_->Row(), textStart_, static_cast<uint32_t>(length));
    if (textCut_) sheet_.truncated++;
    text_ = nullptr;
    textCur_ = textLimit_ = nullptr;
}

// The open text cell's limit for the single-byte path: the arena's room or
// the cell's longest text (less the 4 bytes of the longest character); none
// while a tagged run takes the characters.
void Builder::TextRoom()
{
    TextArena &t = store_->texts;
    const uint64_t end = std::min<uint64_t>(t.capacity(), textStart_ + (kMaxTextLength - 3));
    textLimit_ = runs_.empty() ? t.data() + end : nullptr;
}

// n bytes of the open text cell; false when the arena has no room left for
// them (the text is then cut, or the sheet out of memory).
bool Builder::PutText(const char *bytes, size_t n)
{
    TextArena &t = store_->texts;
    size_t used = static_cast<size_t>(textCur_ - t.data());
    if (used + n > t.capacity()) {
        if (!Guarded("the sheet's texts", [&] {
                if (!t.Reserve(used + n)) throw std::bad_alloc();
                return true;
            }))
            return false;
        textCur_ = t.data() + used;
    }
    std::memcpy(textCur_, bytes, n);
    textCur_ += n;
    TextRoom();
    return true;
}

// Places entry at (column, entry's row): appended when it lies beyond every
// cell placed so far (the filter's order), else replacing the cell at the
// position (binary search in the column order, or the side table), else into
// the side table. Returns where it lies until the next placement.
inline Entry *Builder::Place(Entry entry, uint32_t column)
{
    Sheet::Store &s = *store_;
    const uint32_t row = entry.Row();
    if (__builtin_expect(any_ && column == lastColumn_ && row > lastRow_, 1)) {
        lastRow_ = row;
        if (__builtin_expect(s.cells.size() == s.cells.capacity(), 0) && !Grow()) return &spare_;
        // The words one by one: a copy of the whole entry would read it back
        // from the stack wider than it was written there, which stalls.
        Entry &placed = s.cells.emplace_back();
        placed.head = entry.head;
        placed.lo = entry.lo;
        placed.hi = entry.hi;
        if ((s.cells.size() & 0xFFFF) == 0)
            prefault_.Progress(s.cells.data(), s.cells.size() * sizeof(Entry));
        if (row >= sheet_.usedRows) sheet_.usedRows = row + 1;
        return &s.cells.back();
    }
    return PlaceAny(entry, column);
}

// Room for more cells, from the cells present: the array doubles, so that
// growing copies each cell about once.
bool Builder::Grow()
{
    return Reserve(std::max<uint64_t>(kFirstReserve, store_->cells.capacity() * 2));
}

// Room for cells entries, large arrays faulted in ahead of the reading thread.
bool Builder::Reserve(uint64_t cells)
{
    Sheet::Store &s = *store_;
    if (!Guarded("the sheet's cells", [&] {
            s.cells.reserve(static_cast<size_t>(cells));
            return true;
        }))
        return false;
    const size_t bytes = s.cells.capacity() * sizeof(Entry);
    if (bytes < 2 * Prefault::kAhead) return true;
    // Large pages where the system gives them on request: a fault and a
    // release every 2 MB instead of every 4 KB.
    const uintptr_t huge = 2u << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(s.cells.data());
    const uintptr_t first = (start + huge - 1) / huge * huge;
    const uintptr_t last = (start + bytes) / huge * huge;
#ifdef MADV_HUGEPAGE
    if (last > first) (void)madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
    prefault_.Start(s.cells.data(), bytes);
    return true;
}

Entry *Builder::PlaceAny(Entry entry, uint32_t column)
{
    Sheet::Store &s = *store_;
    const uint32_t row = entry.Row();
    if (!any_ || column > lastColumn_ || (column == lastColumn_ && row > lastRow_)) {
        if (!any_ || column != lastColumn_) s.runs.push_back({column, s.cells.size()});
        any_ = true;
        lastColumn_ = column;
        lastRow_ = row;
        if (s.cells.size() == s.cells.capacity() && !Grow()) return &spare_;
        s.cells.push_back(entry);
        sheet_.usedRows = std::max(sheet_.usedRows, row + 1);
        sheet_.usedColumns = std::max(sheet_.usedColumns, column + 1);
        return &s.cells.back();
    }
    auto run = std::lower_bound(s.runs.begin(), s.runs.end(), column,
                                [](const Sheet::Store::Run &r, uint32_t c) { return r.column < c; });
    if (run != s.runs.end() && run->column == column) {
        const size_t k = static_cast<size_t>(run - s.runs.begin());
        auto begin = s.cells.begin() + static_cast<std::ptrdiff_t>(run->begin);
        auto end = s.cells.begin() + static_cast<std::ptrdiff_t>(s.RunEnd(k));
        auto at = std::lower_bound(begin, end, row,
                                   [](const Entry &e, uint32_t r) { return e.Row() < r; });
        if (at != end && at->Row() == row) {
            sheet_.replaced++;
            *at = entry;
            return &*at;
        }
    }
    auto [found, inserted] = late_.emplace(Key(column, row), entry);
    if (!inserted) {
        sheet_.replaced++;
        found->second = entry;
    }
    sheet_.usedRows = std::max(sheet_.usedRows, row + 1);
    sheet_.usedColumns = std::max(sheet_.usedColumns, column + 1);
    return &found->second;
}

void Builder::SetSectionKind(uint32_t a, uint32_t b, uint32_t)
{
    if (failed_) return;
    if (a == 1 && b == 0) StartSheet();
}

void Builder::NameSection(const char *name)
{
    if (!inSheet_ || failed_) return;
    sheet_.name = charset_.Decode(name);
}

void Builder::SetSheetGeometry(const SheetGeometry *geometry)
{
    if (failed_) return;
    if (inSheet_) {
        sheet_.rowCount = geometry->rowCount;
        const uint64_t positions = uint64_t{geometry->rowCount} * std::max(sheet_.columnCount, 1u);
        const uint64_t room = std::min({positions, inputBytes_ / kMinCellBytes, kMaxReserve});
        if (store_->cells.empty() && room > kFirstReserve) (void)Reserve(room);
    }
    HeadDone();
}

void Builder::DefineColumn(const uint16_t *, uint32_t, uint32_t, const uint32_t *)
{
    if (inSheet_) sheet_.columnCount++;
}

void Builder::OpenTagged(uint32_t kind, uint32_t number, const uint32_t *)
{
    if (failed_) return;
    runs_.push_back(Run{kind, number, {}, {}, {}});
    textLimit_ = nullptr;  // the run takes the characters
}

void Builder::CloseTagged(uint32_t, uint32_t)
{
    if (runs_.empty()) return;
    Run run = std::move(runs_.back());
    runs_.pop_back();
    if (runs_.empty() && text_ != nullptr) TextRoom();
    if (run.kind == SO_TAG_USER_FIELD_NAME && !runs_.empty()) {
        runs_.back().nestedName = std::move(run.text);
        return;
    }
    StoreRun(run);
}

void Builder::StoreVersion(uint32_t number, std::string text)
{
    int stage = VersionStage(number);
    // Entries carry no number: a property that does not follow the last one
    // in the order name, comment, date, exact date begins the next entry.
    if (doc_.versions.empty() || stage <= versionStage_) doc_.versions.emplace_back();
    versionStage_ = stage;
    VersionEntry &v = doc_.versions.back();
    (stage == 0 ? v.name : stage == 1 ? v.comment : stage == 2 ? v.date : v.exact) = std::move(text);
}

void Builder::StoreRun(Run &run)
{
    if (run.kind == SO_TAG_DISPLAY_FORMAT) {
        doc_.formats[run.number] = std::move(run.items);
    } else if (run.kind == SO_TAG_PROPERTY) {
        using namespace property;
        if (run.number == kVersionName || run.number == kVersionComment ||
            run.number == kVersionDate || run.number == SO_PROP_VERSION_DATE_EXACT) {
            StoreVersion(run.number, std::move(run.text));
        } else if (run.number == SO_PROP_SHEET || run.number == SO_PROP_SHEET_EMPTY) {
            doc_.sheetList.push_back(ListedSheet{std::move(run.text), run.number == SO_PROP_SHEET});
        } else if (run.number > kUserFieldBase && run.number <= kUserFieldBase + kUserFields) {
            doc_.userFields.push_back(
                UserField{run.number, std::move(run.nestedName), std::move(run.text)});
        } else {
            doc_.properties.emplace_back(run.number, std::move(run.text));
        }
    }
}

// The common case, a text cell's character whose UTF-8 is one byte, goes
// straight into the arena from the routine (BuilderCalls::EmitChar); this is
// every other character.
void Builder::EmitCharAny(uint32_t ch)
{
    if (!runs_.empty()) {
        charset_.Append(runs_.back().text, ch);
        runs_.back().items.push_back(FormatItem{false, ch});
    } else if (text_ != nullptr) {
        AppendText(ch, false);
    }
}

// A character of the document's set, or (control) a tab or line break, which
// are the same in every set.
void Builder::AppendText(uint32_t ch, bool control)
{
    TextArena &t = store_->texts;
    // 4: the longest UTF-8 of one character
    if (static_cast<size_t>(textCur_ - t.data()) - textStart_ + 4 > kMaxTextLength) {
        textCut_ = true;
        return;
    }
    if (control) {
        const char c = static_cast<char>(ch);
        PutText(&c, 1);
    } else {
        const std::string_view utf8 = charset_.Utf8(ch);
        PutText(utf8.data(), utf8.size());
    }
}

// The cell position at as row and column under the sheet's row count; false
// (and counted as dropped) when it lies outside the sheet.
// The cell after a placed one is one row further (or the next column's first
// row): kept as a cursor, so that the common step costs no division.
inline bool Builder::Locate(int64_t at, uint32_t *row, uint32_t *column)
{
    // The common step: the cell one row below the last, within the column.
    if (__builtin_expect(cursorValid_ && at == cursorAt_ && cursorRow_ + 1 < cursorRows_ &&
                             cursorRow_ < kMaxRow &&
                             cursorRows_ == (sheet_.rowCount == 0 ? 1 : sheet_.rowCount),
                         1)) {
        *row = cursorRow_++;
        *column = cursorColumn_;
        cursorAt_ = at + 1;
        return true;
    }
    return LocateAny(at, row, column);
}

bool Builder::LocateAny(int64_t at, uint32_t *row, uint32_t *column)
{
    const uint32_t rows = sheet_.rowCount == 0 ? 1 : sheet_.rowCount;
    if (!(cursorValid_ && at == cursorAt_ && cursorRows_ == rows)) {
        const int64_t r = rows;
        if (at < 0 || at / r > int64_t{kMaxColumn} || at % r > int64_t{kMaxRow}) {
            sheet_.dropped++;
            cursorValid_ = false;
            return false;
        }
        cursorRow_ = static_cast<uint32_t>(at % r);
        cursorColumn_ = static_cast<uint32_t>(at / r);
        cursorRows_ = rows;
    }
    *row = cursorRow_;
    *column = cursorColumn_;
    // The next position: one row on, or the next column's first row.
    cursorAt_ = at + 1;
    cursorValid_ = true;
    if (++cursorRow_ == rows || cursorRow_ > kMaxRow) {
        cursorRow_ = 0;
        cursorValid_ = cursorColumn_ < kMaxColumn;
        cursorColumn_++;
        if (cursorRows_ > kMaxRow + 1u) cursorValid_ = false;  // rows beyond the store: divide
    }
    return true;
}

inline void Builder::EmitSpecial(uint32_t code)
{
    if (!runs_.empty()) {
        runs_.back().items.push_back(FormatItem{true, code});
    } else if (code == SO_SPECIAL_TAB) {
        if (text_ != nullptr) AppendText('\t', true);
    } else if (code == SO_SPECIAL_END_OF_CELL) {
        EndText();
    }
}

inline void Builder::EmitBreak(uint32_t kind, uint32_t)
{
    if (kind == SO_BREAK_LINE) {
        if (text_ != nullptr) AppendText('\n', true);
    } else if (kind == SO_BREAK_CELL) {
        EndText();
    } else if (kind == SO_BREAK_SECTION || kind == SO_BREAK_DOCUMENT) {
        lastAtEnd_ = kind == SO_BREAK_DOCUMENT && inSheet_;
        EndSheet();
    }
}

inline void Builder::SkipCells(int32_t count, uint32_t, uint32_t, uint32_t) { position_ += count; }

inline void Builder::OpenTextCell(uint32_t, uint32_t, uint32_t)
{
    EndText();
    int64_t at = position_++;
    if (!inSheet_ || failed_) return;
    uint32_t row, column;
    if (!Locate(at, &row, &column)) return;
    TextArena &t = store_->texts;
    textStart_ = t.size();
    textCut_ = false;
    if (textStart_ > kMaxTextOffset) {  // beyond what an entry can point at
        sheet_.truncated++;
        textStart_ = 0;
        Place(Entry::MakeText(row, 0, 0), column);
        return;
    }
    if (t.capacity() == 0) {
        // The first text of the sheet: room sized from the document's file,
        // which the texts of one sheet seldom outgrow (a character of the
        // file's set is a byte of it; untouched room costs no memory).
        const uint64_t room = std::min<uint64_t>(inputBytes_, kMaxReserveTexts);
        if (!Guarded("the sheet's texts", [&] {
                if (!t.Reserve(static_cast<size_t>(std::max<uint64_t>(room, 4096))) &&
                    !t.Reserve(4096))
                    throw std::bad_alloc();
                return true;
            }))
            return;
    }
    text_ = Place(Entry::MakeText(row, textStart_, 0), column);
    if (text_ == &spare_) {  // no room for the cell: its characters go nowhere
        text_ = nullptr;
        return;
    }
    textCur_ = t.data() + textStart_;
    TextRoom();
}

inline void Builder::SetValueFormat(uint32_t kind, uint32_t, uint32_t format)
{
    pendingFormat_ = kind == 2 && format <= 3 ? format : 0;
}

inline void Builder::EmitValue(uint32_t, uint32_t, const uint8_t *bytes)
{
    EndText();
    int64_t at = position_++;
    uint32_t format = pendingFormat_;
    pendingFormat_ = 0;
    if (!inSheet_ || failed_) return;
    uint32_t row, column;
    if (!Locate(at, &row, &column)) return;
    double value;  // stored little-endian
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&value, bytes, sizeof value);
#else
    uint64_t bits = 0;
    for (int i = 7; i >= 0; i--) bits = bits << 8 | bytes[i];
    std::memcpy(&value, &bits, sizeof value);
#endif
    Place(Entry::MakeNumber(row, format, value), column);
}

void Builder::SetParam(uint32_t id, uint32_t value, uint32_t, uint32_t)
{
    if (id == kParamDateBase) doc_.dateBase = value;
    if (id == SO_PARAM_CELLS_WHOLE) cellsWhole_ = true;
}

// The builder's routines: each finds the builder from the user words, keeps
// the receiver's bookkeeping (the answers, and nothing passed on while muted),
// and calls the builder's method directly (the class is final, so the calls
// are not virtual, and the ones of a cell inline here).
struct BuilderCalls {
    static Builder *Take(SdcWord u1, SdcWord u2)
    {
        Builder *b = static_cast<Builder *>(Builder::From(Builder::kKind, u1, u2));
        return b != nullptr && !b->Muted() ? b : nullptr;
    }
    // A text cell's character of one byte of UTF-8: a table look-up and a
    // store, with no call (the rest take EmitCharAny).
    static uint32_t SDC_CALL EmitChar(uint32_t ch, SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) {
            char *cur = b->textCur_;
            const int one = b->charset_.One(ch);
            if (__builtin_expect(cur < b->textLimit_ && one >= 0, 1)) {
                *cur = static_cast<char>(one);
                b->textCur_ = cur + 1;
            } else {
                b->EmitCharAny(ch);
            }
        }
        return 0;
    }
    static uint32_t SDC_CALL EmitSpecial(uint32_t code, SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) b->EmitSpecial(code);
        return 0;
    }
    static uint32_t SDC_CALL EmitBreak(uint32_t kind, uint32_t zero, SdcWord u1, SdcWord u2)
    {
        Builder *b = static_cast<Builder *>(Builder::From(Builder::kKind, u1, u2));
        if (b == nullptr) return 0;
        const uint32_t answer = b->Break(kind);
        if (!b->Muted()) b->EmitBreak(kind, zero);
        return answer;
    }
    static uint32_t SDC_CALL OpenColumnList(SdcWord u1, SdcWord u2)
    {
        Builder *b = static_cast<Builder *>(Builder::From(Builder::kKind, u1, u2));
        if (b != nullptr) b->OpenColumns();
        return 0;
    }
    static uint32_t SDC_CALL CloseColumnList(SdcWord u1, SdcWord u2)
    {
        (void)Builder::From(Builder::kKind, u1, u2);
        return 0;
    }
    static uint32_t SDC_CALL SetSectionKind(uint32_t a, uint32_t b, uint32_t c, SdcWord u1,
                                            SdcWord u2)
    {
        if (Builder *builder = Take(u1, u2)) builder->SetSectionKind(a, b, c);
        return 0;
    }
    static uint32_t SDC_CALL NameSection(const char *name, SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) b->NameSection(name);
        return 0;
    }
    static uint32_t SDC_CALL SetSheetGeometry(const SheetGeometry *g, SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) b->SetSheetGeometry(g);
        return 0;
    }
    static uint32_t SDC_CALL OpenTagged(uint32_t kind, uint32_t number,
                                        const uint32_t *numberWord, SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) b->OpenTagged(kind, number, numberWord);
        return 0;
    }
    static uint32_t SDC_CALL CloseTagged(uint32_t kind, uint32_t number, SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) b->CloseTagged(kind, number);
        return 0;
    }
    static uint32_t SDC_CALL DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
                                          uint32_t *word, SdcWord u1, SdcWord u2)
    {
        Builder *b = static_cast<Builder *>(Builder::From(Builder::kKind, u1, u2));
        if (b == nullptr) return 0;
        const uint32_t answer = b->ColumnAnswer();
        if (word != nullptr) *word = answer;
        if (!b->Muted()) b->DefineColumn(name, flags, length, word);
        return 0;
    }
    static uint32_t SDC_CALL SetColumnAttr(uint32_t, uint32_t, uint32_t, SdcWord u1, SdcWord u2)
    {
        (void)Builder::From(Builder::kKind, u1, u2);
        return 0;
    }
    static uint32_t SDC_CALL SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d,
                                       SdcWord u1, SdcWord u2)
    {
        if (Builder *builder = Take(u1, u2)) builder->SkipCells(count, b, c, d);
        return 0;
    }
    static uint32_t SDC_CALL OpenTextCell(uint32_t a, uint32_t b, uint32_t c, SdcWord u1,
                                          SdcWord u2)
    {
        if (Builder *builder = Take(u1, u2)) builder->OpenTextCell(a, b, c);
        return 0;
    }
    static uint32_t SDC_CALL SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format,
                                            SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) b->SetValueFormat(kind, zero, format);
        return 0;
    }
    static uint32_t SDC_CALL EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes,
                                       SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) b->EmitValue(kind, zero, bytes);
        return 0;
    }
    static uint32_t SDC_CALL SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d,
                                      SdcWord u1, SdcWord u2)
    {
        if (Builder *b = Take(u1, u2)) b->SetParam(id, value, c, d);
        return 0;
    }
};

void Builder::Register(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser)
{
    RegisterRoutines<BuilderCalls>(proc, setSoRtn, setUser);
}

}  // namespace sdchost
