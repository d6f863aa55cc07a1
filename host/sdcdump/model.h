// model.h - what sdcdump makes of the filter's calls: the document's
// properties and versions, and one sheet at a time with its cells placed.
//
// The filter delivers a sheet column by column. Each column is rowCount rows
// long (from the geometry record); a skip moves the position by its signed
// count, and a delivered cell takes the position and moves it by one. A cell
// that lands on a position already taken replaces it (counted), and one that
// lands before the sheet's first position is dropped (counted).
//
// Only the current sheet is held: when it ends (a section or end-of-document
// break, or the next section's start), it goes to the writer and is released.
#ifndef SDCDUMP_MODEL_H
#define SDCDUMP_MODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "recorder.h"

namespace sdcdump {

// Text as the filter delivers it: byte values 0 to 255, and 0xFFFF for a byte
// that lay past the end of its stream.
using RawText = std::u16string;

enum class CellKind : uint8_t { Number, Text };

// One placed cell; a sheet of millions holds millions of these, so the fields
// are packed (56 bytes on x86-64).
struct Cell {
    uint32_t row = 0;
    uint32_t column = 0;
    uint32_t format = 0;    // 0 none, 1 date, 2 time, 3 date and time
    CellKind kind = CellKind::Number;
    double number = 0;      // the stored double, as delivered
    RawText text;
};

struct Sheet {
    uint32_t index = 0;      // 1 for the first section
    RawText name;
    uint32_t rowCount = 0;   // from the geometry record
    uint32_t columnCount = 0;  // columns of the column list
    bool secondKind = false;   // the section was announced a second time (1, 1, 0)
    std::vector<Cell> cells;   // sorted by row, then column, when handed over
    uint64_t replaced = 0;
    uint64_t dropped = 0;
    uint32_t usedRows = 0;     // last used row + 1
    uint32_t usedColumns = 0;  // last used column + 1
};

struct UserField {
    uint32_t number = 0;
    RawText name;
    RawText value;
};

struct Version {
    RawText name;     // property 0x39
    RawText comment;  // property 0x3A
    RawText date;     // property 0x38, MM/DD/YY
};

// A display format as the host was told it: elements and literal characters.
struct FormatItem {
    bool element;    // true: a format element code; false: a character
    uint32_t value;
};

struct DocumentHead {
    FileInfo info{};
    std::vector<std::pair<uint32_t, RawText>> properties;  // in the order sent
    std::vector<UserField> userFields;
    std::vector<Version> versions;
    std::map<uint32_t, std::vector<FormatItem>> formats;  // by format number
    bool haveDateBase = false;
    uint32_t dateBase = 0;  // a Julian day number: the day that value 0 stands for
};

class DocumentWriter {
public:
    virtual ~DocumentWriter() = default;
    // The document-wide part is complete: called once, before the first sheet.
    virtual void Head(const DocumentHead &head) = 0;
    virtual void SheetDone(const DocumentHead &head, const Sheet &sheet) = 0;
};

class DocumentModel : public sdckit::OutputSink {
public:
    explicit DocumentModel(DocumentWriter &writer) : writer_(writer) {}

    // Hands over a sheet still open and, if no sheet came, the head.
    void Finish();
    const DocumentHead &Head() const { return head_; }
    uint64_t Replaced() const { return replaced_; }
    uint64_t Dropped() const { return dropped_; }
    uint32_t Sheets() const { return sheets_; }

    void EmitChar(uint32_t ch) override;
    void EmitSpecial(uint32_t code) override;
    void EmitBreak(uint32_t kind, uint32_t zero) override;
    void SetSectionKind(uint32_t a, uint32_t b, uint32_t c) override;
    void NameSection(const char *name) override;
    void SetSheetGeometry(const SheetGeometry *geometry) override;
    void OpenTagged(uint32_t kind, uint32_t number, const uint32_t *numberWord) override;
    void CloseTagged(uint32_t kind, uint32_t number) override;
    void DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
                      const uint32_t *word) override;
    void SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d) override;
    void OpenTextCell(uint32_t a, uint32_t b, uint32_t c) override;
    void SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format) override;
    void EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes) override;
    void SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d) override;
    void StreamOpened(int32_t result, const FileInfo &info) override;

private:
    struct Run {
        uint32_t kind;
        uint32_t number;
        RawText text;
        std::vector<FormatItem> items;
        RawText nestedName;  // a user field's name
    };

    void StartSheet();
    void EndSheet();
    void HeadDone();
    Cell *Place();
    void IndexPositions();
    void SortCells();
    void StoreRun(Run &run);
    void StoreVersion(uint32_t number, RawText text);

    DocumentWriter &writer_;
    DocumentHead head_;
    bool headDone_ = false;
    bool inSheet_ = false;
    Sheet sheet_;
    // Positions taken. While the cells arrive at ever higher positions (the
    // filter's order: column by column, each from row 0 upwards) no position
    // can be taken twice and none is looked up: inOrder_ holds, lastAt_ is the
    // highest position so far, and sheet_.cells lies in position order. The
    // first cell at a position not beyond all others (a negative skip, a
    // replacement), or a change of the row count under placed cells, indexes
    // every position in taken_, which is kept from then on.
    bool inOrder_ = true;
    int64_t lastAt_ = -1;
    std::unordered_map<uint64_t, size_t> taken_;  // position -> index in sheet_.cells
    int64_t position_ = 0;
    uint32_t pendingFormat_ = 0;
    Cell *text_ = nullptr;  // the text cell being filled
    std::vector<Run> runs_;
    int versionStage_ = 3;  // order of the last version property: 0x39 < 0x3A < 0x38
    uint32_t sheets_ = 0;
    uint64_t replaced_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace sdcdump

#endif
