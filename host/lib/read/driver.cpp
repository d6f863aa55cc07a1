// The host's driving loop. It speaks to the filter through the routine table
// alone, so it serves the shared library and the static one alike.
#include "driver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sdc_platform.h"
#include "slots.h"

namespace sdchost {

namespace {

// Global option 112 for the length of a run, put back as it was afterwards.
class BufferOption {
public:
    // With set false, constructor and destructor both return at once and the option is not
    // touched. With set true and an empty kb, the option is unset for the run, not left alone.
    BufferOption(const std::optional<uint32_t> &kb, bool set) : set_(set)
    {
        if (!set_) return;
        uint8_t answer[16] = {0};
        uint32_t size = sizeof answer;
        // A zero result means the option was set before. The answer starts zeroed, so previous_ is
        // defined even when the query fails; had_ decides whether it is used.
        had_ = UTGetGlobalOption(SDC_OPTION_BUFFER_KB, answer, &size) == 0;
        std::memcpy(&previous_, answer, sizeof previous_);
        if (kb.has_value())
            UTSetGlobalOption(SDC_OPTION_BUFFER_KB, *kb);
        else
            UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
    }
    // Runs on each return from Drive, the early ones included. An option that was unset before is
    // unset again, not set to 0.
    ~BufferOption()
    {
        if (!set_) return;
        if (had_)
            UTSetGlobalOption(SDC_OPTION_BUFFER_KB, previous_);
        else
            UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
    }
    // A copy would put the option back a second time, possibly in the middle of a run.
    BufferOption(const BufferOption &) = delete;
    BufferOption &operator=(const BufferOption &) = delete;

private:
    bool set_;
    bool had_ = false;
    uint32_t previous_ = 0;
};

// Slots share one generic pointer type and must be cast back to their real type before a call.
// Nothing checks that Fn fits the slot index.
template <typename Fn>
Fn As(SdcRoutine slot)
{
    return reinterpret_cast<Fn>(slot);
}

// Holds references into Drive's locals and arguments, so it must not outlive that call.
struct Run {
    HostStream *file;
    ProcRecord *proc;
    Receiver &rec;
    const DriveOptions &options;
    DriveResult &result;
    VwStreamReadFn read;

    // One reading of the section: VwStreamRead until a call sent kind 3 or 2.
    // False when the read limit ended it. endOfDocument tells whether the
    // last call sent kind 2.
    bool ReadSection(bool *endOfDocument)
    {
        // calls counts this reading alone while result.reads runs on, so a reread gets the full
        // limit again. With readLimit 3, a break sent by the third call still returns true,
        // because the limit is tested last.
        for (uint64_t calls = 0;;) {
            // Marking before each call makes the break tests below speak of this call alone. A
            // non-zero rc is only recorded; breaks or the limit end the loop.
            rec.Mark();
            int32_t rc = read(file, proc);
            rec.EntryPoint("VwStreamRead", rc);
            result.watch.Saw("VwStreamRead", rc);
            result.reads++;
            calls++;
            bool ended = rec.SentSinceMark(SO_BREAK_DOCUMENT);
            if (ended || rec.SentSinceMark(SO_BREAK_SECTION)) {
                *endOfDocument = ended;
                return true;
            }
            if (calls >= options.readLimit) {
                rec.Note("read limit");
                return false;
            }
        }
    }
};

}  // namespace

DriveResult Drive(VwGetRtnsFn getRtns, HostStream *file, const DriveOptions &options)
{
    Recorder recorder;
    return Drive(getRtns, file, options, recorder);
}

DriveResult Drive(VwGetRtnsFn getRtns, HostStream *file, const DriveOptions &options,
                  Recorder &recorder)
{
    // The cast picks the Receiver overload; without it this function would call itself without
    // end.
    DriveResult result = Drive(getRtns, file, options, static_cast<Receiver &>(recorder));
    result.trace = recorder.TakeTrace();
    return result;
}

DriveResult Drive(VwGetRtnsFn getRtns, HostStream *file, const DriveOptions &options,
                  Receiver &rec)
{
    DriveResult result;
    BufferOption bufferOption(options.bufferKb, options.setBufferOption);
    rec.SetStopCells(options.stopCells);
    rec.SetSectionAnswer(options.answerSection);

    // A generous table: the filter writes no slot past 35 whatever the count,
    // but a count above 36 must not make us the ones who overrun.
    SdcRoutine table[64] = {};
    getRtns(table, options.tableCount);

    static const int kNeeded[] = {kStreamOpen, kStreamSection, kStreamRead, kStreamTell,
                                  kStreamSeek,  kGetData,      kSetData,    kLocalUp,
                                  kLocalDown,   kAllocProc,    kFreeProc,   kSetUser,
                                  kSetSoRtn,    kStreamClose};
    // Checked before the first table call, so returning here leaves nothing to release.
    // VwStreamTell and VwStreamSeek are required even without reread. A slot newly used below must
    // be added to kNeeded.
    for (int slot : kNeeded) {
        if (table[slot] == nullptr) {
            result.status = DriveStatus::MissingRoutine;
            return result;
        }
    }
    auto allocProc = As<VwAllocProcFn>(table[kAllocProc]);
    auto freeProc = As<VwFreeProcFn>(table[kFreeProc]);
    auto localUp = As<VwLocalUpFn>(table[kLocalUp]);
    auto localDown = As<VwLocalDownFn>(table[kLocalDown]);
    auto setSoRtn = As<VwSetSoRtnFn>(table[kSetSoRtn]);
    auto setUser = As<VwSetUserFn>(table[kSetUser]);
    auto streamOpen = As<VwStreamOpenFn>(table[kStreamOpen]);
    auto streamSection = As<VwStreamSectionFn>(table[kStreamSection]);
    auto streamTell = As<VwStreamTellFn>(table[kStreamTell]);
    auto streamSeek = As<VwStreamSeekFn>(table[kStreamSeek]);
    auto getData = As<VwGetDataFn>(table[kGetData]);
    auto setData = As<VwSetDataFn>(table[kSetData]);
    auto streamClose = As<VwStreamCloseFn>(table[kStreamClose]);

    ProcRecord *proc = allocProc();
    if (proc == nullptr) {
        result.status = DriveStatus::NoRecord;
        return result;
    }
    // The same handle goes to VwLocalUp and VwLocalDown; past this point each path must reach the
    // clean-up at the end.
    SdcWord handleOut = 0;
    localUp(0, &handleOut, proc);
    // The routines must be in place before VwStreamOpen, the first call that is given the
    // document.
    rec.Register(proc, setSoRtn, setUser);

    FileInfo info;
    // Zeroed so that a refused open that wrote nothing can be told from one that filled the
    // record: the caller tests formatId for 0.
    std::memset(&info, 0, sizeof info);
    result.openResult = streamOpen(file, 0, 0, &info, proc);
    result.info = info;
    rec.StreamOpened(result.openResult, info);

    if (result.openResult != 0) {
        result.status = DriveStatus::OpenRefused;
    } else {
        Run run{file, proc, rec, options, result, As<VwStreamReadFn>(table[kStreamRead])};
        bool limited = false;
        // Two sections without reread: section, read (kind 3), section, read (kind 2), leave;
        // sections is 2. If the end break comes from a further VwStreamSection call instead,
        // sections is 3, as it counts calls.
        for (;;) {
            rec.Mark();
            int32_t rc = streamSection(file, proc);
            rec.EntryPoint("VwStreamSection", rc);
            result.watch.Saw("VwStreamSection", rc);
            result.sections++;
            // Leaving on a non-zero rc keeps the status Completed; the failure is told through
            // result.watch.
            if (rc != 0 || rec.SentSinceMark(SO_BREAK_DOCUMENT)) break;

            // The SavePoint's size is fixed by the interface; the buffer is
            // larger so that a filter that writes past it does not hit the stack.
            uint8_t savePoint[64] = {};
            // Saved before the first reading so that the second starts from the same place.
            // Restoring goes in the opposite order: VwSetData, then VwStreamSeek.
            if (options.reread) {
                rc = streamTell(file, proc);
                rec.EntryPoint("VwStreamTell", rc);
                getData(savePoint, proc);
                rec.EntryPointDone("VwGetData");
            }
            bool endOfDocument = false;
            if (!run.ReadSection(&endOfDocument)) {
                limited = true;
                break;
            }
            // Done even when the first reading met the end of the document. The second reading
            // overwrites endOfDocument, so its answer decides whether the loop goes on.
            if (options.reread) {
                setData(savePoint, proc);
                rec.EntryPointDone("VwSetData");
                rc = streamSeek(file, proc);
                rec.EntryPoint("VwStreamSeek", rc);
                if (!run.ReadSection(&endOfDocument)) {
                    limited = true;
                    break;
                }
            }
            if (endOfDocument) break;
        }
        if (limited) {
            // The read-limit note is the last line; the clean-up stays silent.
            result.status = DriveStatus::ReadLimit;
            rec.SetMuted(true);
            streamClose(file, proc);
            rec.SetMuted(false);
        } else {
            streamClose(file, proc);
            rec.EntryPointDone("VwStreamClose");
        }
    }

    // Also reached after a refused open, which skips VwStreamClose. The record is freed last
    // because the calls before it may still use it.
    localDown(0, &handleOut);
    freeProc(proc);
    return result;
}

// Flags are set and never cleared during a run. kDamaged from VwStreamSection sets damaged alone;
// another non-zero result from it sets sectionFailed; another non-zero result from VwStreamRead
// sets neither.
void EntryWatch::Saw(const char *name, int32_t result)
{
    if (result == kDamaged &&
        (std::strcmp(name, "VwStreamRead") == 0 || std::strcmp(name, "VwStreamSection") == 0))
        damaged = true;
    else if (result != 0 && std::strcmp(name, "VwStreamSection") == 0)
        sectionFailed = true;
}

// Leaves *value alone on failure. "0x1F" gives 31, "010" gives 10 (no octal), "4294967295" fits
// and "4294967296" is refused.
bool ParseWord(const char *text, uint32_t *value)
{
    if (text == nullptr || *text == '\0') return false;
    int base = 10;
    const char *digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text + 2;
    }
    if (*digits == '\0') return false;
    // strtoull by itself would accept leading blanks and signs, so "-1" or " 5" must be stopped
    // here.
    for (const char *p = digits; *p != '\0'; ++p) {
        bool ok = base == 16 ? std::strchr("0123456789abcdefABCDEF", *p) != nullptr
                             : (*p >= '0' && *p <= '9');
        if (!ok) return false;
    }
    // strtoull reports overflow through errno but does not reset it, so an old error would look
    // like a failure.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace sdchost
