// Building the model from the filter's calls; see model.h.
#include "model.h"

#include <algorithm>
#include <cstring>
#include <utility>


namespace sdcdump {

namespace {

constexpr uint32_t kParamDateBase = 0x54;
constexpr uint32_t kPropVersionName = 0x39;
constexpr uint32_t kPropVersionComment = 0x3A;
constexpr uint32_t kPropVersionDate = 0x38;
constexpr uint32_t kPropUserFirst = 0x1F5;
constexpr uint32_t kPropUserLast = 0x1F8;
constexpr uint64_t kMaxReserve = 256u * 65536u;  // the positions of the largest sheet
constexpr uint64_t kMaxRows = 65536u;              // rows of the largest sheet

int VersionStage(uint32_t number)
{
    return number == kPropVersionName ? 0 : number == kPropVersionComment ? 1 : 2;
}

}  // namespace

void DocumentModel::StreamOpened(int32_t, const FileInfo &info) { head_.info = info; }

void DocumentModel::HeadDone()
{
    if (headDone_) return;
    headDone_ = true;
    writer_.Head(head_);
}

void DocumentModel::StartSheet()
{
    EndSheet();
    inSheet_ = true;
    sheet_ = Sheet();
    sheet_.index = ++sheets_;
    taken_.clear();
    inOrder_ = true;
    lastAt_ = -1;
    position_ = 0;
    pendingFormat_ = 0;
    text_ = nullptr;
}

// Every placed cell's position into taken_: the row count under which they
// were all placed still holds, so the position follows from row and column.
void DocumentModel::IndexPositions()
{
    if (!inOrder_) return;
    inOrder_ = false;
    const uint64_t rows = sheet_.rowCount == 0 ? 1 : sheet_.rowCount;
    taken_.reserve(sheet_.cells.size());
    for (size_t i = 0; i < sheet_.cells.size(); i++)
        taken_.emplace(uint64_t{sheet_.cells[i].column} * rows + sheet_.cells[i].row, i);
}

// By row, then column. Cells placed in position order need no comparisons:
// they lie in runs, one per column in increasing column order, each run from
// its lowest row upwards, so taking the cells row by row from the runs' fronts
// (a merge) is the whole sort, and it reads every run front to back. Positions
// are distinct, so the order is the one the comparison gives. The merge costs
// a look at every run per row; cells out of position order, or a sheet with
// far more rows and runs than cells (a sparse one), are compared instead, in
// place.
void DocumentModel::SortCells()
{
    std::vector<Cell> &cells = sheet_.cells;
    std::vector<size_t> runs;  // where each run begins, then cells.size()
    uint64_t rows = 0;
    if (inOrder_) {
        for (size_t i = 0; i < cells.size(); i++) {
            if (i == 0 || cells[i].column != cells[i - 1].column) runs.push_back(i);
            rows = std::max<uint64_t>(rows, uint64_t{cells[i].row} + 1);
        }
    }
    runs.push_back(cells.size());
    if (!inOrder_ || rows * (runs.size() - 1) > 4 * uint64_t{cells.size()} + kMaxRows) {
        std::sort(cells.begin(), cells.end(), [](const Cell &a, const Cell &b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        return;
    }
    std::vector<size_t> front(runs.begin(), runs.end() - 1);
    std::vector<Cell> sorted;
    sorted.reserve(cells.size());
    for (uint64_t r = 0; r < rows; r++) {
        for (size_t k = 0; k + 1 < runs.size(); k++) {
            size_t &f = front[k];
            if (f < runs[k + 1] && cells[f].row == r) sorted.push_back(std::move(cells[f++]));
        }
    }
    cells.swap(sorted);
}

void DocumentModel::EndSheet()
{
    if (!inSheet_) return;
    inSheet_ = false;
    text_ = nullptr;
    HeadDone();
    SortCells();
    for (const Cell &c : sheet_.cells) {
        sheet_.usedRows = std::max(sheet_.usedRows, c.row + 1);
        sheet_.usedColumns = std::max(sheet_.usedColumns, c.column + 1);
    }
    replaced_ += sheet_.replaced;
    dropped_ += sheet_.dropped;
    writer_.SheetDone(head_, sheet_);
    sheet_ = Sheet();
    taken_.clear();
}

void DocumentModel::Finish()
{
    EndSheet();
    HeadDone();
}

// The position of the next cell, taken; null when it lies outside the sheet.
Cell *DocumentModel::Place()
{
    int64_t at = position_++;
    text_ = nullptr;  // a cell begins only after the previous one ended
    if (!inSheet_) return nullptr;
    uint32_t rows = sheet_.rowCount == 0 ? 1 : sheet_.rowCount;
    if (at < 0) {
        sheet_.dropped++;
        return nullptr;
    }
    Cell cell;
    cell.row = static_cast<uint32_t>(at % rows);
    cell.column = static_cast<uint32_t>(at / rows);
    if (inOrder_ && at > lastAt_ && at / rows <= UINT32_MAX) {
        lastAt_ = at;  // beyond every position taken: a new one
        sheet_.cells.push_back(std::move(cell));
        return &sheet_.cells.back();
    }
    IndexPositions();
    auto found = taken_.find(static_cast<uint64_t>(at));
    if (found != taken_.end()) {
        sheet_.replaced++;
        sheet_.cells[found->second] = std::move(cell);
        return &sheet_.cells[found->second];
    }
    taken_.emplace(static_cast<uint64_t>(at), sheet_.cells.size());
    sheet_.cells.push_back(std::move(cell));
    return &sheet_.cells.back();
}

void DocumentModel::SetSectionKind(uint32_t a, uint32_t b, uint32_t)
{
    if (a == 1 && b == 0)
        StartSheet();
    else if (inSheet_)
        sheet_.secondKind = true;
}

void DocumentModel::NameSection(const char *name)
{
    if (!inSheet_) return;
    sheet_.name.clear();
    for (const char *c = name; *c != 0; c++) sheet_.name.push_back(static_cast<uint8_t>(*c));
}

void DocumentModel::SetSheetGeometry(const SheetGeometry *geometry)
{
    if (inSheet_) {
        // Placed cells keep their places: index them under the old count.
        if (!sheet_.cells.empty() && geometry->rowCount != sheet_.rowCount) IndexPositions();
        sheet_.rowCount = geometry->rowCount;
        // Room for a full sheet at once (untouched room costs no memory),
        // so that growing never copies millions of cells.
        uint64_t positions = uint64_t{geometry->rowCount} * std::max(sheet_.columnCount, 1u);
        if (sheet_.cells.empty() && positions <= kMaxReserve) sheet_.cells.reserve(positions);
    }
    HeadDone();
}

void DocumentModel::DefineColumn(const uint16_t *, uint32_t, uint32_t, const uint32_t *)
{
    if (inSheet_) sheet_.columnCount++;
}

void DocumentModel::OpenTagged(uint32_t kind, uint32_t number, const uint32_t *)
{
    runs_.push_back(Run{kind, number, {}, {}, {}});
}

void DocumentModel::CloseTagged(uint32_t, uint32_t)
{
    if (runs_.empty()) return;
    Run run = std::move(runs_.back());
    runs_.pop_back();
    if (run.kind == SO_TAG_USER_FIELD_NAME && !runs_.empty()) {
        runs_.back().nestedName = std::move(run.text);
        return;
    }
    StoreRun(run);
}

void DocumentModel::StoreVersion(uint32_t number, RawText text)
{
    int stage = VersionStage(number);
    // Entries carry no number: a property that does not follow the last one
    // in the order name, comment, date begins the next entry.
    if (head_.versions.empty() || stage <= versionStage_) head_.versions.emplace_back();
    versionStage_ = stage;
    Version &v = head_.versions.back();
    (stage == 0 ? v.name : stage == 1 ? v.comment : v.date) = std::move(text);
}

void DocumentModel::StoreRun(Run &run)
{
    if (run.kind == SO_TAG_DISPLAY_FORMAT) {
        head_.formats[run.number] = std::move(run.items);
    } else if (run.kind == SO_TAG_PROPERTY) {
        if (run.number == kPropVersionName || run.number == kPropVersionComment ||
            run.number == kPropVersionDate) {
            StoreVersion(run.number, std::move(run.text));
        } else if (run.number >= kPropUserFirst && run.number <= kPropUserLast) {
            head_.userFields.push_back(
                UserField{run.number, std::move(run.nestedName), std::move(run.text)});
        } else {
            head_.properties.emplace_back(run.number, std::move(run.text));
        }
    }
}

void DocumentModel::EmitChar(uint32_t ch)
{
    char16_t c = static_cast<char16_t>(ch > 0xFF ? 0xFFFF : ch);
    if (!runs_.empty()) {
        runs_.back().text.push_back(c);
        runs_.back().items.push_back(FormatItem{false, ch});
    } else if (text_ != nullptr) {
        text_->text.push_back(c);
    }
}

void DocumentModel::EmitSpecial(uint32_t code)
{
    if (!runs_.empty()) {
        runs_.back().items.push_back(FormatItem{true, code});
    } else if (code == SO_SPECIAL_TAB) {
        if (text_ != nullptr) text_->text.push_back(u'\t');
    } else if (code == SO_SPECIAL_END_OF_CELL) {
        text_ = nullptr;
    }
}

void DocumentModel::EmitBreak(uint32_t kind, uint32_t)
{
    if (kind == SO_BREAK_LINE) {
        if (text_ != nullptr) text_->text.push_back(u'\n');
    } else if (kind == SO_BREAK_CELL) {
        text_ = nullptr;
    } else if (kind == SO_BREAK_SECTION || kind == SO_BREAK_DOCUMENT) {
        EndSheet();
    }
}

void DocumentModel::SkipCells(int32_t count, uint32_t, uint32_t, uint32_t)
{
    position_ += count;
}

void DocumentModel::OpenTextCell(uint32_t, uint32_t, uint32_t)
{
    text_ = Place();
    if (text_ != nullptr) text_->kind = CellKind::Text;
}

void DocumentModel::SetValueFormat(uint32_t kind, uint32_t, uint32_t format)
{
    pendingFormat_ = kind == 2 ? format : 0;
}

void DocumentModel::EmitValue(uint32_t, uint32_t, const uint8_t *bytes)
{
    Cell *cell = Place();
    uint32_t format = pendingFormat_;
    pendingFormat_ = 0;
    if (cell == nullptr) return;
    cell->kind = CellKind::Number;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; i--) bits = bits << 8 | bytes[i];  // stored little-endian
    std::memcpy(&cell->number, &bits, sizeof cell->number);
    cell->format = format;
}

void DocumentModel::SetParam(uint32_t id, uint32_t value, uint32_t, uint32_t)
{
    if (id == kParamDateBase) {
        head_.haveDateBase = true;
        head_.dateBase = value;
    }
}

}  // namespace sdcdump
