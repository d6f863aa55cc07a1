// Opening a storage (the one place that does, whatever kind it is), driving
// the filter over it into the document model or a sink of its calls, and the
// one typed outcome of the run.
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "builder.h"
#include "driver.h"
#include "folder_stream.h"
#include "compound.h"
#include "recorder.h"
#include "sdc_platform.h"
#include "sdchost.h"
#include "store.h"
#include "writers.h"

namespace sdchost {

namespace {

// The sub-streams a document must hold, in the order the filter opens them.
const char *const kRequired[] = {"StarCalcDocument", "SfxStyleSheets", "SfxDocumentInfo"};

bool IsFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host stream of a document: a compound file through the build's
// compound storage (compound.h: libgsf natively), or a folder whose files are
// the sub-streams.
class Storage {
public:
    Storage() = default;
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;
    ~Storage()
    {
        if (host_ == nullptr) return;
        if (folder_)
            FolderStorageFree(host_);
        else
            Compound().free(host_);
    }

    Result Open(const std::string &path)
    {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return {Status::Unreadable, "not a regular file (a FIFO, a device or a socket): not read"};
        if (IsFolder(path)) {
            folder_ = true;
            host_ = FolderStorageOpen(path);
            if (host_ == nullptr) return {Status::Unreadable, "cannot read the folder"};
            return {};
        }
        std::string detail;
        CompoundOpen r = Compound().open(path, &host_, &detail);
        if (r == CompoundOpen::Unreadable) {
            // The library's reason often names the file again: the caller
            // names it once, so keep only the reason.
            for (size_t at; (at = detail.find(path)) != std::string::npos;) {
                size_t end = at + path.size();
                while (end < detail.size() && (detail[end] == ':' || detail[end] == ' ')) end++;
                detail.erase(at, end - at);
            }
            while (!detail.empty() && (detail.back() == ':' || detail.back() == ' '))
                detail.pop_back();
            return {Status::Unreadable, "cannot read the file" + (detail.empty() ? "" : ": " + detail)};
        }
        notCompound_ = r == CompoundOpen::NotCompound;
        damaged_ = r == CompoundOpen::Damaged;
        return {};
    }

    HostStream *Host() { return host_; }
    bool NotCompound() const { return notCompound_; }
    // A compound file whose structure cannot be read (libgsf refuses it
    // although its signature is there).
    bool Damaged() const { return damaged_; }
    // A compound file of which a sub-stream could not be read within its size.
    bool ReadFailed() const { return !folder_ && host_ != nullptr && Compound().readFailed(host_); }
    // A compound file that ends before the sectors it uses.
    bool CutShort() const { return !folder_ && host_ != nullptr && !notCompound_ && !damaged_ &&
                                   Compound().cutShort(host_); }
    // A compound file cut short of which a sub-stream was read only up to the cut.
    bool Shortened() const { return CutShort() && Compound().shortened(host_); }
    // Listed in the compound file's directory (a required sub-stream that is
    // listed but does not open lies in a broken container).
    bool Lists(const char *name) const { return !folder_ && host_ != nullptr && Compound().lists(host_, name); }

    // The first required sub-stream that does not open, or nullptr.
    const char *Missing()
    {
        for (const char *name : kRequired) {
            ChildRequest request;
            std::memset(&request, 0, sizeof request);
            request.parent = host_;
            std::strncpy(request.name, name, sizeof request.name - 1);
            HostStream *child = nullptr;
            if (host_->OpenChild(&child, SDC_OPEN_CHILD_KIND, &request, SDC_OPEN_CHILD_FLAG) != 0 ||
                child == nullptr)
                return name;
            child->Close(child);
        }
        return nullptr;
    }

private:
    HostStream *host_ = nullptr;
    bool folder_ = false;
    bool notCompound_ = false;
    bool damaged_ = false;
};

DriveOptions DriveOptionsOf(const Options &o)
{
    DriveOptions d;
    d.stopCells = o.stopCells;
    d.answerSection = o.answerSection;
    d.reread = o.reread;
    d.setBufferOption = false;  // process-wide: SetBufferKb
    return d;
}

const char kDamaged[] = "the document is damaged";
const char kCut[] = "the compound file is cut short";
const char kBroken[] = "the compound file is damaged";

// The outcome of the run r over storage. damageNote names where the reading of
// a damaged document ended (empty: not known).
Result Outcome(Storage &storage, const DriveResult &r, const std::string &damageNote)
{
    const bool infoFilled = r.info.formatId != 0;
    const EntryWatch &w = r.watch;
    switch (r.status) {
    case DriveStatus::OpenRefused:
        // A filter that does not read option 113 (one older than 1.1).
        if (r.openResult == SDC_OPEN_NO_DATA)
            return {Status::NoData,
                    "no sheet holds cell data, and the filter library does not open such a "
                    "document (it is older than 1.1)"};
        if (r.openResult == SDC_OPEN_PROTECTED)
            return {Status::Protected, "the document is password-protected"};
        // The open met the end of data: before the password flag (the file
        // information is not written then), or in the records that index the
        // sheets, with no sheet with data found.
        if (r.openResult == EntryWatch::kDamaged)
            return {Status::Damaged, std::string(storage.CutShort() ? kCut : kDamaged) + ": " +
                                         (infoFilled ? "it ends before any sheet with data"
                                                     : "its document information ends early")};
        if (storage.Damaged())
            return {Status::Damaged, std::string(kBroken) +
                                         " (cut short, or its sector chains broken): its streams "
                                         "cannot be read"};
        if (storage.NotCompound()) return {Status::NotCompound, "not a compound document"};
        if (const char *missing = storage.Missing(); missing != nullptr) {
            if (storage.CutShort() || storage.Lists(missing))
                return {Status::Damaged, std::string(storage.CutShort() ? kCut : kBroken) +
                                             ": its sub-stream " + missing + " cannot be read"};
            return {Status::NotCalc, std::string("not a StarOffice Calc document: the sub-stream ") +
                                         missing + " is missing"};
        }
        return {Status::NotCalc,
                "not a StarOffice Calc document (its sub-streams cannot be read)"};
    case DriveStatus::ReadLimit:
        return {Status::ReadLimit, "the filter did not finish a section (read limit)"};
    case DriveStatus::NoRecord:
    case DriveStatus::MissingRoutine:
        return {Status::NoFilter, "the filter library does not work as a filter"};
    case DriveStatus::Completed: break;
    }
    if (w.damaged) {
        // The filter reads a document without its information stream, as
        // damaged: the cells are there, the properties and the password flag
        // are not.
        const char *missing = storage.Missing();
        if (missing != nullptr && std::strcmp(missing, "SfxDocumentInfo") == 0 && !storage.CutShort())
            return {Status::Damaged, std::string(kDamaged) +
                                         ": its sub-stream SfxDocumentInfo is missing (no properties; "
                                         "whether it is password-protected cannot be told)"};
        return {Status::Damaged, std::string(storage.CutShort() ? kCut : kDamaged) + ": " +
                                     (damageNote.empty() ? "it ends early" : damageNote)};
    }
    if (storage.CutShort() && !storage.Shortened())
        return {Status::Damaged, std::string(kCut) +
                                     ": the part that is gone held none of its streams' data (every cell is whole)"};
    if (storage.CutShort())
        return {Status::Damaged, std::string(kCut) + ": sectors that its allocation table uses are missing"};
    if (storage.ReadFailed())
        return {Status::Damaged, std::string(kBroken) + ": a sub-stream cannot be read to its end"};
    if (w.sectionFailed)
        return {Status::SectionFailed,
                "a section could not be read (its document information is missing)"};
    return {};
}

std::mutex &OptionLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

void SetBufferKb(std::optional<uint32_t> kb)
{
    std::lock_guard<std::mutex> hold(OptionLock());
    if (kb.has_value())
        UTSetGlobalOption(SDC_OPTION_BUFFER_KB, *kb);
    else
        UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
}

std::optional<uint32_t> BufferKb()
{
    std::lock_guard<std::mutex> hold(OptionLock());
    uint8_t answer[16] = {0};
    uint32_t size = sizeof answer;
    if (UTGetGlobalOption(SDC_OPTION_BUFFER_KB, answer, &size) != 0) return std::nullopt;
    uint32_t kb;
    std::memcpy(&kb, answer, sizeof kb);
    return kb;
}

namespace {

// The bytes of the document's file, or of its body stream in folder form;
// 0 when it cannot be told.
uint64_t InputBytes(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode) && stat((path + "/StarCalcDocument").c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

Result ReadOnce(const Filter &filter, const std::string &path, const Options &options,
                Document &doc, SheetHandler *handler)
{
    if (!filter.Loaded()) return {Status::NoFilter, "the filter library is not loaded"};
    Charset charset;
    std::string why;
    bool memory = false;
    if (!charset.Load(options.encoding, &why, &memory)) return {memory ? Status::Memory : Status::Usage, why};
    Storage storage;
    if (Result r = storage.Open(path); !r.ok()) return r;
    doc.path = options.displayName.empty() ? path : options.displayName;
    Builder builder(doc, charset, handler, options.keepSheets);
    builder.SetInputBytes(InputBytes(path));
    DriveResult run = Drive(filter.GetRtns(), storage.Host(), DriveOptionsOf(options), builder);
    // A refused open delivered nothing: the handler hears of no document.
    if (run.status == DriveStatus::OpenRefused || run.status == DriveStatus::NoRecord ||
        run.status == DriveStatus::MissingRoutine)
        return Outcome(storage, run, {});
    bool written = builder.Finish(&why);
    if (builder.OutOfMemory()) return {Status::Memory, why};
    Result r = Outcome(storage, run, run.watch.damaged ? builder.DamageNote() : std::string());
    if (r.delivered() && !written) r = {Status::WriteFailed, why};
    return r;
}

}  // namespace

Result Read(const Filter &filter, const std::string &path, const Options &options,
            Document &doc, SheetHandler *handler)
{
    return Guarded([&] { return ReadOnce(filter, path, options, doc, handler); });
}

Result ReadCalls(const Filter &filter, const std::string &path, const Options &options,
                 CallSink &sink)
{
    if (!filter.Loaded()) return {Status::NoFilter, "the filter library is not loaded"};
    Storage storage;
    if (Result r = storage.Open(path); !r.ok()) return r;
    Recorder recorder(sink);
    return Outcome(storage, Drive(filter.GetRtns(), storage.Host(), DriveOptionsOf(options), recorder), {});
}

}  // namespace sdchost
