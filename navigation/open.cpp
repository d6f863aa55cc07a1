// Opening and closing a document, and the saved reading position.
//
// Open order, which the result codes follow: the file must be a storage (9);
// "StarCalcDocument" and "SfxStyleSheets" must open and take a reader (9);
// "SfxDocumentInfo" that does not open marks the document damaged and its
// password flag goes unchecked, otherwise the flag must be clear (11, or 12
// when the flag lies past the end of data); the sheet index must
// find a sheet with cell data (10, or 12 when the style scan or the index met
// damage), unless the host set SDC_OPTION_EMPTY_DOCUMENTS to 1: then a
// document without cell data opens with 0, its damage mark kept for the first
// section's answer. FileInfo is filled on 0, 10 and the 12 that replaces 10.
// Every failure releases what the open made; the open calls no output routine.
#include <string.h>

#include "navigation.h"
#include "properties.h"
#include "record_walk.h"
#include "records.h"
#include "sdc_platform.h"

int32_t OpenSubStreamReader(HostStream *file, const char *name, BufReader **out, bool *missing)
{
    if (missing != nullptr) *missing = false;
    ChildRequest request;
    memset(&request, 0, sizeof request);
    request.parent = file;
    strncpy(request.name, name, sizeof request.name - 1);
    HostStream *child = nullptr;
    if (file->OpenChild(&child, SDC_OPEN_CHILD_KIND, &request, SDC_OPEN_CHILD_FLAG) != 0) {
        if (missing != nullptr) *missing = true;
        return SDC_OPEN_FAILED;  // nothing was opened, so nothing to close
    }
    BufReader *reader = BufCreate(child);
    if (reader == nullptr) {
        child->Close(child);
        return SDC_OPEN_FAILED;
    }
    *out = reader;
    return 0;
}

void CloseSubStreamReader(BufReader **reader)
{
    HostStream *stream = BufDestroy(*reader);
    stream->Close(stream);
    *reader = nullptr;
}

namespace {

// Finds the attribute pool in "SfxStyleSheets":
//
//   0x4213 pools container: its payload end is the scan's limit
//     ... records skipped by their lengths ...
//     0x4214 attribute pool: 20 bytes, u16 n, n + 8 bytes, u16 m, u32 k;
//            the first attribute record lies at k + 4*m + 14
//
// The style reader is kept, standing at the first attribute record, only when
// a 0x4214 record lies inside the 0x4213 payload and its first record lies
// before the payload's end; otherwise (the end of data, a record that breaks
// the rule of stream/record_walk.h) it is closed and no lookup is ever made.
//
// Damage: a record header read at the end of data (an empty stream, one cut
// inside its first header, the pools container's length); the attribute
// pool's n, m or k read there; the end of data met inside the container's
// payload; a record that makes no progress. The lookups read the pool later,
// and a lookup that meets the end of data is no damage (a document may ask
// for more texts than its pool holds), so a kept pool's container is checked
// here to be whole: its last byte is read once.
void ScanStylePool(DocState *d)
{
    BufReader *r = d->styleReader;
    uint32_t limit = 0;  // none until the pools container: a record before it ends the scan
    BufClearEnd(r);
    const RecordWalkEnd end = WalkRecords(r, limit, [&](uint16_t tag, uint32_t length) {
        if (BufAtEnd(r)) SdcMarkDamaged(d);  // the header's length is cut
        switch (tag) {
        case TAG_POOLS:
            limit = BufTell(r) + length;  // read on inside its payload
            return RecordStep::kNext;
        case TAG_ATTR_POOL: {
            BufSkip(r, POOL_HEAD_SKIP);
            uint32_t n = BufReadU16(r);
            BufSkip(r, n + POOL_AFTER_N);
            uint32_t m = BufReadU16(r);
            uint32_t k = BufReadU32(r);
            uint32_t first = k + 4u * m + POOL_FIRST_RECORD_BIAS;
            if (BufAtEnd(r)) SdcMarkDamaged(d);  // n, m or k is cut
            BufSeek(r, first);
            d->styleDataPos = first;
            // The first attribute record lies where the header says, which
            // may be before the pool's own tag. The scan reads no header
            // after it, so no loop can come of that: only the limit is
            // checked, and such a pool is kept.
            return RecordStep::kPlaced;
        }
        default:
            BufSkip(r, length);
            return RecordStep::kNext;
        }
    });
    if (end == RecordWalkEnd::kNoProgress || end == RecordWalkEnd::kEndOfData) SdcMarkDamaged(d);
    if (end != RecordWalkEnd::kReturned) {
        CloseSubStreamReader(&d->styleReader);
        return;
    }
    BufSeek(r, limit - 1);
    BufGetByte(r);
    if (BufAtEnd(r)) SdcMarkDamaged(d);  // the container is cut: so may the pool be
    BufClearEnd(r);
    BufSeek(r, d->styleDataPos);
}

}  // namespace

bool EmptyDocumentsOpen()
{
    uint8_t answer[16] = {0};
    uint32_t size = sizeof answer;
    if (UTGetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS, answer, &size) != 0) return false;
    const uint32_t value = (uint32_t)answer[0] | (uint32_t)answer[1] << 8 |
                           (uint32_t)answer[2] << 16 | (uint32_t)answer[3] << 24;
    return value == 1;
}

extern "C" SDC_EXPORT int32_t SDC_CALL VwStreamOpen(HostStream *file, SdcWord hostWord1,
                                                    SdcWord hostWord2, FileInfo *info,
                                                    ProcRecord *proc)
{
    (void)hostWord1;
    (void)hostWord2;
    // Nothing to open from, nowhere to say what was opened, or a document
    // still open on this record (whose readers a fresh start would lose):
    // refused before the host or the record is touched.
    if (proc == nullptr || file == nullptr || info == nullptr || SdcDocumentOpen(proc))
        return SDC_OPEN_FAILED;
    DocState *d = &proc->doc;
    memset(d, 0, sizeof *d);
    d->curSheet = 0xFFFF;  // the first section's increment gives sheet 0

    if (file->Query(file, SDC_QUERY_STORAGE, 0) != 0) return SDC_OPEN_FAILED;
    if (OpenSubStreamReader(file, STREAM_BODY, &d->bodyReader) != 0 ||
        OpenSubStreamReader(file, STREAM_STYLES, &d->styleReader) != 0) {
        VwStreamClose(file, proc);
        return SDC_OPEN_FAILED;
    }
    ScanStylePool(d);
    // Without "SfxDocumentInfo" the document is damaged, not foreign: its
    // body and styles are there. Its password flag cannot be read, so the
    // document opens unchecked, and the first section sends no properties.
    // (No reader to be had for it fails the open as for any other stream.)
    uint8_t protectedFlag = 0;
    bool noInfo = false;
    if (OpenSubStreamReader(file, STREAM_INFO, &d->propReader, &noInfo) != 0) {
        if (!noInfo) {
            VwStreamClose(file, proc);
            return SDC_OPEN_FAILED;
        }
        SdcMarkDamaged(d);
        d->propsDone = PROPS_NO_INFO;
    } else {
        protectedFlag = ReadDocumentInfo(d->propReader, 1, proc);
        CloseSubStreamReader(&d->propReader);
    }
    if (protectedFlag != 0) {
        // A flag read at the end of data: the stream is cut, not protected.
        const int32_t result = d->damaged != 0 ? SDC_DAMAGED : SDC_OPEN_PROTECTED;
        VwStreamClose(file, proc);
        return result;
    }

    // FileInfo tells the host the format of a file that is one, with or
    // without sheet data; a sheet table that cannot be had fails the open
    // like any other allocation and leaves the record as it was.
    int32_t indexed = BuildSheetIndex(proc);
    if (indexed != SDC_OPEN_FAILED) {
        info->formatId = SDC_FORMAT_ID;
        info->flags = SDC_FORMAT_FLAGS;
        memcpy(info->name, SDC_FORMAT_NAME, sizeof SDC_FORMAT_NAME);
    }
    // A document without cell data opens when the host asks for such
    // documents; its first section then answers 12 when the open met damage.
    // Otherwise no sheet with data in a document whose open met damage (the
    // style scan, the sheet index) means it was cut, not empty.
    if (indexed == SDC_OPEN_NO_DATA && EmptyDocumentsOpen()) indexed = 0;
    if (indexed == SDC_OPEN_NO_DATA && d->damaged != 0) indexed = SDC_DAMAGED;
    if (indexed != 0) {
        VwStreamClose(file, proc);
        return indexed;
    }
    return SDC_OPEN_OK;
}

// Releases the readers and the sheet table; safe to call again, and on a
// record with no document open (each field it releases is cleared).
extern "C" SDC_EXPORT void SDC_CALL VwStreamClose(HostStream *file, ProcRecord *proc)
{
    (void)file;  // the file's own object belongs to the host
    if (proc == nullptr) return;
    DocState *d = &proc->doc;
    if (d->bodyReader != nullptr) CloseSubStreamReader(&d->bodyReader);
    if (d->styleReader != nullptr) CloseSubStreamReader(&d->styleReader);
    if (d->sheetHandle != nullptr) {
        SdcHeapFree(d->sheetHandle);
        d->sheetHandle = nullptr;
        d->sheetTable = nullptr;
    }
    // The count and room described the table just released; nothing may
    // read them as a table's again (a section after a close is refused, and
    // a later open starts from a cleared record).
    d->sheetCount = 0;
    d->sheetCapacity = 0;
}

// The body position into the SavePoint; VwGetData hands it to the host.
// With no document open the SavePoint stays as it is.
extern "C" SDC_EXPORT int32_t SDC_CALL VwStreamTell(HostStream *file, ProcRecord *proc)
{
    (void)file;
    if (!SdcDocumentOpen(proc)) return 0;
    proc->doc.bodyPos = BufTell(proc->doc.bodyReader);
    return 0;
}

// Back to the saved body position (after VwSetData). A refused seek shows up
// as the end of data at the next refill; the result is 0 all the same, also
// with no document open, when nothing is done.
extern "C" SDC_EXPORT int32_t SDC_CALL VwStreamSeek(HostStream *file, ProcRecord *proc)
{
    (void)file;
    if (!SdcDocumentOpen(proc)) return 0;
    BufSeek(proc->doc.bodyReader, proc->doc.bodyPos);
    return 0;
}
