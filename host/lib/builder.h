// builder.h - the document model built from the filter's output calls
// (sdchost internal). The builder is the run's receiver: the filter calls its
// own routines, which call its methods directly (no forwarding in between);
// it decodes texts once, places cells into the sheet's column store, and
// hands each sheet to the SheetHandler when it ends.
#ifndef SDCHOST_BUILDER_H
#define SDCHOST_BUILDER_H

#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "driver.h"
#include "recorder.h"
#include "sdchost.h"
#include "store.h"

namespace sdchost {

// Faults in the pages of a large cell array ahead of its filling, on threads
// of its own (the kernel's MADV_POPULATE_WRITE), so that the reading thread
// does not stop for a page fault every 4 KB. It stays at most kAhead bytes
// (and one chunk) ahead of what is filled, so it commits no more than that
// beyond the cells. A first touch of memory can cost a second per GB or more
// on a virtual machine, about the pace at which the reader fills the array:
// kThreads threads share the chunks, so that they keep ahead.
class Prefault {
public:
    Prefault() = default;
    Prefault(const Prefault &) = delete;
    Prefault &operator=(const Prefault &) = delete;
    ~Prefault() { Stop(); }
    void Start(const void *base, size_t bytes);
    // The array's start and how far it is filled; another start than Start's
    // (the array moved) stops the threads.
    void Progress(const void *base, size_t filled);
    void Stop();
    static constexpr size_t kAhead = 16u << 20;
    static constexpr size_t kChunk = 2u << 20;  // a large page
    static constexpr unsigned kThreads = 3;

private:
    void Run();
    std::vector<std::thread> threads_;
    const char *base_ = nullptr;
    size_t bytes_ = 0;
    std::atomic<size_t> filled_{0};
    std::atomic<size_t> next_{0};  // the next chunk to fault in
    std::atomic<bool> stop_{false};
};

class Builder final : public Receiver {
public:
    Builder(Document &doc, const Charset &charset, SheetHandler *handler, bool keepSheets)
        : Receiver(kKind), doc_(doc), charset_(charset), handler_(handler), keepSheets_(keepSheets)
    {
    }

    // The size of the document's file (its body stream's, for a folder):
    // what bounds the room a sheet reserves from its declared extent.
    void SetInputBytes(uint64_t bytes) { inputBytes_ = bytes; }

    // Hands over a sheet still open and, if no sheet came, the head. False
    // when the handler refused (then *error says why).
    bool Finish(std::string *error);
    bool OutOfMemory() const { return outOfMemory_; }  // failed for want of memory
    // Of a damaged document: where the reading ended, for the one line that
    // reports it ("its document information ends early", "the reading ended
    // in sheet 2 (Notes), after 5 cells", ...).
    std::string DamageNote() const;

    // The builder's 17 routines: each finds the builder from the user words
    // and calls its method below (the class is final: the calls are direct).
    void Register(ProcRecord *proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser) override;

    void StreamOpened(int32_t result, const FileInfo &info) override;

private:
    friend struct BuilderCalls;
    static constexpr uint32_t kKind = 0x424C4431u;  // "BLD1"
    // The output calls, as the routines pass them on: only they call these
    // (the calls of a cell are inline in them).
    void EmitSpecial(uint32_t code);
    void EmitBreak(uint32_t kind, uint32_t zero);
    void SetSectionKind(uint32_t a, uint32_t b, uint32_t c);
    void NameSection(const char *name);
    void SetSheetGeometry(const SheetGeometry *geometry);
    void OpenTagged(uint32_t kind, uint32_t number, const uint32_t *numberWord);
    void CloseTagged(uint32_t kind, uint32_t number);
    void DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
                      const uint32_t *word);
    void SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d);
    void OpenTextCell(uint32_t a, uint32_t b, uint32_t c);
    void SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format);
    void EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes);
    void SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d);
    struct Run {
        uint32_t kind;
        uint32_t number;
        std::string text;
        std::vector<FormatItem> items;
        std::string nestedName;  // a user field's name
    };

    void StartSheet();
    void EndSheet();
    bool HandOver(Sheet &sheet);
    void HandEmptyUpTo(size_t end);
    void HeadDone();
    Entry *Place(Entry entry, uint32_t column);     // the common case inline
    Entry *PlaceAny(Entry entry, uint32_t column);  // every case
    bool Grow();                                    // more room for cells
    bool Reserve(uint64_t cells);                   // room for this many
    void RanOutOfMemory(const char *what);
    template <class Step> bool Guarded(const char *what, Step step);
    void EndText()
    {
        if (text_ != nullptr) EndTextNow();
    }
    void EndTextNow();
    bool Locate(int64_t at, uint32_t *row, uint32_t *column);
    bool LocateAny(int64_t at, uint32_t *row, uint32_t *column);
    void AppendText(uint32_t ch, bool control);
    void EmitCharAny(uint32_t ch);
    bool PutText(const char *bytes, size_t n);
    void TextRoom();
    void MergeLate();
    void StoreRun(Run &run);
    void StoreVersion(uint32_t number, std::string text);
    void Refuse(const std::string &why);

    Document &doc_;
    const Charset &charset_;
    SheetHandler *handler_;
    bool keepSheets_;
    uint64_t inputBytes_ = 0;
    bool headDone_ = false;
    bool inSheet_ = false;
    bool failed_ = false;
    bool outOfMemory_ = false;
    Entry spare_{};  // where a cell goes that no room was found for
    std::string error_;
    // The last sheet that ended: its index, name and cells, and whether the
    // end of the document ended it (rather than its section break).
    uint32_t lastIndex_ = 0;
    // The sheet list's entries handed over so far (the next one's position),
    // and the number the last sheet handed over had.
    size_t listed_ = 0;
    uint32_t lastNumber_ = 0;
    std::string lastName_;
    uint64_t lastCells_ = 0;
    bool lastAtEnd_ = false;
    bool cellsWhole_ = false;  // SOSetParam(SO_PARAM_CELLS_WHOLE) came: the damage lies past the cells
    Sheet sheet_;
    Sheet::Store *store_ = nullptr;  // sheet_'s
    // Cells at a new position behind the last one placed (a negative skip),
    // by (column, row): the only index the store ever needs, merged into the
    // column order when the sheet ends.
    std::map<uint64_t, Entry> late_;
    bool any_ = false;         // a cell is in the column order
    uint32_t lastColumn_ = 0;  // the last cell in the column order
    uint32_t lastRow_ = 0;
    int64_t position_ = 0;
    bool cursorValid_ = false;  // cursorAt_ lies at (cursorRow_, cursorColumn_) under cursorRows_
    int64_t cursorAt_ = 0;
    uint32_t cursorRow_ = 0, cursorColumn_ = 0, cursorRows_ = 1;
    uint32_t pendingFormat_ = 0;
    Entry *text_ = nullptr;  // the text cell being filled
    // While a text cell is open its UTF-8 ends at textCur_ (the arena's size
    // is set when it closes). A character whose UTF-8 is one byte goes to
    // textCur_ while textCur_ < textLimit_: the limit is the arena's room or
    // the cell's longest text, whichever comes first, and null (no
    // character takes that path) while no text cell takes characters.
    char *textCur_ = nullptr;
    char *textLimit_ = nullptr;
    Prefault prefault_;
    uint64_t textStart_ = 0;
    bool textCut_ = false;
    std::vector<Run> runs_;
    int versionStage_ = 3;  // order of the last version property: 0x39 < 0x3A < 0x38
};

}  // namespace sdchost

#endif
