// driver.h - the host's driving loop over one document (host library, read
// layer): sdcdump, the Python package and the filter's own tests drive the
// filter with it.
//
// The driver knows the filter only by its routine table: it is handed the
// filter's VwGetRtns (from the shared library, or the static one in unit
// tests), fetches the table and from then on calls table slots only.
//
//     VwGetRtns, VwAllocProc, VwLocalUp, VwSetSoRtn x 17, VwSetUser
//     VwStreamOpen                                  @VwStreamOpen rc id flags "name"
//     loop:
//         VwStreamSection                           @VwStreamSection rc
//         leave on rc != 0 or when it sent the end-of-document break (kind 2)
//         reread: VwStreamTell, VwGetData           @VwStreamTell 0, @VwGetData
//         read the section                          @VwStreamRead 0 per call
//         reread: VwSetData, VwStreamSeek, read the section again
//         leave when the (last) reading sent kind 2
//     VwStreamClose                                 @VwStreamClose
//     VwLocalDown, VwFreeProc
//
// Reading a section calls VwStreamRead until a call has sent a section break
// (kind 3) or the end-of-document break (kind 2). A reading that reaches the
// read limit (10,000,000 calls) ends the run: "# read limit" is the last line;
// the document is still closed and the record released, silently.
//
// The output calls go to the Receiver's routines, the host's own entry-point
// lines to its events (with a Recorder, both to its sink, so another sink
// receives the same run).
#ifndef SDCHOST_READ_DRIVER_H
#define SDCHOST_READ_DRIVER_H

#include <cstdint>
#include <optional>
#include <string>

#include "recorder.h"
#include "sdcfilter.h"

namespace sdchost {

struct DriveOptions {
    uint32_t stopCells = 0;       // --stop-cells N: answer 1 to every N-th end of cell
    uint32_t answerSection = 1;   // --answer-section V: the answer to a section break
    bool reread = false;          // --reread: save, read, restore, read each section again
    // --buffer-kb N: global option 112 answers N during the run; without it the
    // option is unset during the run. Either way the option is put back as it
    // was afterwards (options are process-wide).
    std::optional<uint32_t> bufferKb;
    // False: the run leaves option 112 as the process has it (bufferKb is not
    // used). Hosts that read on several threads set the option once for the
    // process instead (sdchost::SetBufferKb).
    bool setBufferOption = true;
    uint64_t readLimit = 10000000;  // VwStreamRead calls allowed in one reading
    uint16_t tableCount = SDC_ROUTINE_TABLE_SLOTS;  // the count handed to VwGetRtns
};

enum class DriveStatus {
    Completed,      // the document was read to its end (or the loop left on rc)
    OpenRefused,    // VwStreamOpen answered non-zero; nothing further was called
    ReadLimit,      // a reading reached the read limit
    NoRecord,       // VwAllocProc gave no record; nothing further was called
    MissingRoutine  // the routine table lacks an entry point the driver needs
};

// What the filter's entry-point results say of the document: a section that
// failed (VwStreamSection other than 0), or a damaged document (12 from the
// call that sent the end-of-document break, or from VwStreamOpen).
struct EntryWatch {
    static constexpr int32_t kDamaged = SDC_DAMAGED;
    bool sectionFailed = false;
    bool damaged = false;
    void Saw(const char *name, int32_t result);
};

struct DriveResult {
    DriveStatus status = DriveStatus::Completed;
    int32_t openResult = -1;  // VwStreamOpen's result; -1 when it was not called
    uint64_t sections = 0;    // VwStreamSection calls
    uint64_t reads = 0;       // VwStreamRead calls, all readings together
    FileInfo info{};          // the host's record after VwStreamOpen
    EntryWatch watch;         // what the entry points' results said
    std::string trace;        // the Recorder's own trace (empty with another sink)
};

// Drives one document with a Recorder of its own; the trace comes back in the
// result.
DriveResult Drive(VwGetRtnsFn getRtns, HostStream *file, const DriveOptions &options);

// The same into the caller's receiver (whose answers are set from options).
DriveResult Drive(VwGetRtnsFn getRtns, HostStream *file, const DriveOptions &options,
                  Receiver &receiver);
// With a Recorder: the trace stays in its sink, and result.trace holds what
// the recorder's own TraceSink has, if it has one.
DriveResult Drive(VwGetRtnsFn getRtns, HostStream *file, const DriveOptions &options,
                  Recorder &recorder);

// Parses a 32-bit number in decimal or as 0x hex, as --answer-section and
// --stop-cells take it; false for anything else (empty, junk, too large).
bool ParseWord(const char *text, uint32_t *value);

}  // namespace sdchost

#endif
