// The sheet index: one pass over the body stream at open that notes where
// each sheet's records begin and whether the sheet holds cell data.
//
// A sheet ends at its sheet options record (0x4242) when the record header
// right after it carries 0x4222 or 0x4243; the next sheet begins at that
// header. A sheet holds data when one of its column blocks (0x4240) has a
// non-zero length. The first sheet begins where the walk starts (position 0),
// in front of the document record.
//
// The sheet list (sent with the first section's document-wide output) walks
// each sheet of the index once more, from its first record to its sheet
// options record, and sends the sheet's name as a property run.
#include <string.h>

#include "navigation.h"
#include "record_walk.h"
#include "records.h"
#include "sdc_platform.h"

namespace {

constexpr uint32_t kSheetStep = 200;        // entries per growth of the table
constexpr uint32_t kMaxSheets = 0xFFFE;     // sheetCount is 16-bit; 0xFFFF stays the
                                            // "before the first sheet" mark of curSheet

}  // namespace

int32_t BuildSheetIndex(ProcRecord *proc)
{
    DocState *d = &proc->doc;
    BufReader *r = d->bodyReader;
    uint32_t start = BufTell(r);
    uint32_t sheet = 0;
    bool hasData = false;

    if (d->sheetCapacity == 0) {
        auto *block = static_cast<SheetEntry *>(SdcHeapAlloc(kSheetStep * sizeof(SheetEntry)));
        if (block == nullptr) return SDC_OPEN_FAILED;
        memset(block, 0, kSheetStep * sizeof(SheetEntry));
        d->sheetHandle = block;
        d->sheetTable = block;
        d->sheetCapacity = kSheetStep;
    }
    d->sheetTable[0].offset = BufTell(r);

    // The walk ends at the end of the data or of the document record, where a
    // record breaks the rule of stream/record_walk.h, or when the table is
    // full or cannot grow.
    //
    // Damage: a header read at the end of data (its tag as 0xFFFF, or its
    // length cut: the mark is already up when the record is handled), an
    // empty stream included, or a record that makes no progress.
    bool failed = false;
    BufClearEnd(r);
    const RecordWalkEnd end = WalkRecords(r, d->tableEnd, [&](uint16_t tag, uint32_t length) {
        if (BufAtEnd(r)) SdcMarkDamaged(d);
        switch (tag) {
        case TAG_DOCUMENT:
            d->tableEnd = BufTell(r) + length;  // read on inside its payload
            break;
        case TAG_SHEET:
            break;
        case TAG_COLUMN_BLOCK:
            if (length != 0) hasData = true;
            BufSkip(r, length);
            break;
        case TAG_SHEET_OPTIONS: {
            BufSkip(r, length);
            uint16_t next = BufPeekTag(r);
            if (next != TAG_SHEET && next != TAG_SHEET_ALT) break;
            if (sheet + 1 >= kMaxSheets) return RecordStep::kStop;  // no room to count another
            d->sheetTable[sheet].flag = hasData ? SHEET_HAS_DATA : SHEET_NO_DATA;
            sheet++;
            hasData = false;
            if (sheet == d->sheetCapacity) {
                uint32_t capacity = d->sheetCapacity + kSheetStep;
                auto *grown = static_cast<SheetEntry *>(
                    SdcHeapReAlloc(d->sheetHandle, capacity * sizeof(SheetEntry)));
                if (grown == nullptr) {  // the old block stays for close
                    failed = true;
                    return RecordStep::kStop;
                }
                d->sheetHandle = grown;
                d->sheetTable = grown;
                d->sheetCapacity = capacity;
            }
            d->sheetTable[sheet].offset = BufTell(r);
            break;
        }
        default:
            BufSkip(r, length);
            break;
        }
        return RecordStep::kNext;
    });
    if (end == RecordWalkEnd::kEndOfData || end == RecordWalkEnd::kNoProgress) SdcMarkDamaged(d);
    // A walk that reached the end of the document record has read every
    // header but passed over the last record's payload by its length: the
    // stream must hold that record's last byte, or the body is cut inside
    // it. Every sheet's records lie before it (a column block or sheet
    // options record cut there is met again by the pre-scan and the walker,
    // which then mark the damage as theirs), so the cells are whole.
    if (end == RecordWalkEnd::kLimit && !failed && !BufHasByte(r, BufTell(r) - 1))
        SdcMarkDamagedPastCells(d);
    if (failed) return SDC_OPEN_FAILED;
    d->sheetTable[sheet].flag = hasData ? SHEET_HAS_DATA : SHEET_NO_DATA;
    d->sheetCount = (uint16_t)(sheet + 1);
    BufSeek(r, start);

    for (uint32_t i = 0; i < d->sheetCount; i++) {
        if (d->sheetTable[i].flag == SHEET_HAS_DATA) return 0;
    }
    return SDC_OPEN_NO_DATA;
}

namespace {

// The name of the sheet whose first record the body reader stands at, as one
// property run: the bytes of its sheet options record's name up to the first
// NUL, as SONameSection gets them (see navigation/prescan.cpp). A sheet
// whose walk ends before its options record sends an empty run.
void SendSheetName(ProcRecord *proc, uint32_t number)
{
    DocState *d = &proc->doc;
    BufReader *r = d->bodyReader;
    uint32_t limit = d->tableEnd;  // the pre-scan's limit, set again by a document record
    bool options = false;
    uint32_t word = number;
    SOOpenTagged(proc, SO_TAG_PROPERTY, number, &word);
    BufClearEnd(r);
    // The walk ends at the sheet options record, at the end of the data or of
    // the document record, or where a record breaks the rule of
    // stream/record_walk.h.
    const RecordWalkEnd end = WalkRecords(r, limit, [&](uint16_t tag, uint32_t length) {
        switch (tag) {
        case TAG_SHEET:
            break;
        case TAG_DOCUMENT:
            limit = BufTell(r) + length;  // read on inside its payload
            break;
        case TAG_SHEET_OPTIONS: {
            uint32_t n = BufReadU16(r);
            bool named = true;
            // Ends: n (< 65536) bytes, or the end of data, where the name ends.
            for (uint32_t i = 0; i < n; i++) {
                uint16_t b = BufGetByte(r);
                if (BufAtEnd(r)) break;
                if (b == 0) named = false;  // SONameSection's text ends at a NUL
                if (named) SOEmitChar(proc, b);
            }
            options = true;
            return RecordStep::kStop;
        }
        default:
            BufSkip(r, length);
            break;
        }
        return RecordStep::kNext;
    });
    SOCloseTagged(proc, SO_TAG_PROPERTY, 0xFFFFFFFFu);
    // Damage as in the pre-scan: a name cut by the end of data, or an end
    // before the sheet options record other than the document record's end.
    if (BufAtEnd(r) || (!options && end != RecordWalkEnd::kLimit)) SdcMarkDamaged(d);
}

}  // namespace

void SendSheetList(ProcRecord *proc)
{
    DocState *d = &proc->doc;
    BufReader *r = d->bodyReader;
    const uint32_t at = BufTell(r);
    // Ends: one pass per entry of the table, whose count is fixed.
    for (uint32_t i = 0; i < d->sheetCount; i++) {
        BufSeek(r, d->sheetTable[i].offset);
        SendSheetName(proc, d->sheetTable[i].flag == SHEET_HAS_DATA ? SO_PROP_SHEET
                                                                     : SO_PROP_SHEET_EMPTY);
    }
    BufClearEnd(r);
    BufSeek(r, at);
}
