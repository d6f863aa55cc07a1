// The start of a section: one section per sheet that holds cell data.
//
// A section start sends, in order: the section kind; the sheet's name (from
// the pre-scan); on the first section only, the document properties, the
// version entries, the sheet list and the built-in formats; the column list
// A, B, ... with one attribute and one parameter per column; the geometry
// record. When no sheet with data is left it sends the end-of-document break
// instead. A document without cell data (opened by SDC_OPTION_EMPTY_DOCUMENTS)
// has no section: its first call sends the document-wide output, then the
// end-of-document break.
#include "navigation.h"
#include "properties.h"

namespace {

constexpr uint32_t kColumnFlags = 0x30100;  // passed with every column name
constexpr uint32_t kColumnAttr = 0x505;
constexpr uint32_t kColumnAttrLast = 2;
constexpr uint32_t kParamColumn = 0x4F;
constexpr uint32_t kGeometrySize = 12;

// The first section's document-wide output. SDC_OPEN_FAILED when
// "SfxDocumentInfo", there at open, cannot be read now; one the open found
// missing (a damaged document) gives no properties; a missing "VersionList"
// is no failure.
int32_t SendDocumentWide(HostStream *file, ProcRecord *proc)
{
    DocState *d = &proc->doc;
    if (d->propsDone != PROPS_NO_INFO) {
        if (OpenSubStreamReader(file, STREAM_INFO, &d->propReader) != 0) return SDC_OPEN_FAILED;
        ReadDocumentInfo(d->propReader, 0, proc);
        CloseSubStreamReader(&d->propReader);
    }

    if (OpenSubStreamReader(file, STREAM_VERSIONS, &d->propReader) == 0) {
        ReadVersionList(d->propReader, proc);
        CloseSubStreamReader(&d->propReader);
    }
    SendSheetList(proc);
    DefineDateTimeFormats(proc);
    d->propsDone = PROPS_SENT;
    return 0;
}

// Columns are named A to Z, then AA, AB, ... up to IV for column 255: two
// 16-bit units, the second 0 for a one-letter name.
void SendColumnList(ProcRecord *proc)
{
    SOOpenColumnList(proc);
    for (uint16_t i = 0; i < proc->doc.colCount; i++) {
        uint16_t name[2];
        uint32_t length;
        if (i < 26) {
            name[0] = (uint16_t)(0x41 + i);
            name[1] = 0;
            length = 1;
        } else {
            name[0] = (uint16_t)(0x40 + i / 26);
            name[1] = (uint16_t)(0x41 + i % 26);
            length = 2;
        }
        uint32_t word = 0;  // the host fills it; a host without the routine leaves 0
        SODefineColumn(proc, name, kColumnFlags, length, &word);
        SOSetColumnAttr(proc, kColumnAttr, word, kColumnAttrLast);
        SOSetParam(proc, kParamColumn, 1, 0, 0);
    }
    SOCloseColumnList(proc);
}

}  // namespace

// With no document open (before an open, after a failed one, after a close
// or the first section's failure) or without the file's object, 9 at once:
// no output, nothing read, the record as it was.
extern "C" SDC_EXPORT int32_t SDC_CALL VwStreamSection(HostStream *file, ProcRecord *proc)
{
    if (file == nullptr || !SdcDocumentOpen(proc)) return SDC_OPEN_FAILED;
    DocState *d = &proc->doc;
    d->curSheet++;  // 16-bit: the mark 0xFFFF left by open becomes sheet 0
    while (d->curSheet < d->sheetCount && d->sheetTable[d->curSheet].flag != SHEET_HAS_DATA)
        d->curSheet++;
    if (d->curSheet >= d->sheetCount) {
        // Stay at the end: left to run on, the 16-bit counter would wrap to
        // the first sheet after 65536 further calls.
        d->curSheet = d->sheetCount;
        if (d->propsDone == 0) {
            // The first section of a document without cell data (an open
            // finds a sheet with data otherwise): the document-wide output,
            // then the body reader at the document record's end, where a
            // reading after the last sheet stands.
            if (SendDocumentWide(file, proc) != 0) {
                VwStreamClose(file, proc);
                return SDC_OPEN_FAILED;
            }
            BufSeek(d->bodyReader, d->tableEnd);
        }
        return SdcEndDocument(proc);
    }

    BufSeek(d->bodyReader, d->sheetTable[d->curSheet].offset);
    SOSetSectionKind(proc, 1, 0, 0);
    PrescanSheet(d->bodyReader, proc);

    if (d->propsDone != PROPS_SENT && SendDocumentWide(file, proc) != 0) {
        VwStreamClose(file, proc);
        return SDC_OPEN_FAILED;
    }

    SendColumnList(proc);
    SheetGeometry geometry = {kGeometrySize, d->rowCount, 1};
    SOSetSheetGeometry(proc, &geometry);
    return 0;
}
