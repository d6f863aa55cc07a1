// The counting host, its driving loop and the raw pass; see nullhost.h.
#include "nullhost.h"

#include <algorithm>
#include <cstring>

#include "bufreader.h"
#include "sdc_platform.h"
#include "slots.h"

namespace sdcbench {

namespace {

using namespace sdchost;  // the routine table's slots (slots.h)

// The host state the routines reach through user word 1. The heap sampling
// variant also keeps the highest block count seen.
struct Host {
    OutputCounts out;
    int64_t blocksBefore = 0;
    int64_t peakBlocks = 0;
};

Host *From(SdcWord user1) { return reinterpret_cast<Host *>(user1); }

// Where the filter's blocks can peak, the host samples the heap: the sheet
// name lives only around SONameSection, the property readers of the first
// section around the tagged runs, and the readers (with a second block each
// that took one while reading), the sheet table and the instance's state are
// all there at every section and document break. The timed runs use the
// routines without sampling (kSample false), which compile to a counter
// increment.
template <bool kSample>
inline void Sample(Host *h)
{
    if (!kSample) return;
    SdcHeapStats s;
    SdcHeapGetStats(&s);
    h->peakBlocks = std::max(h->peakBlocks, s.liveBlocks - h->blocksBefore);
}

template <bool kSample>
uint32_t SDC_CALL EmitChar(uint32_t, SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.chars++;
    return 0;
}

template <bool kSample>
uint32_t SDC_CALL EmitSpecial(uint32_t, SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.specials++;
    return 0;
}

template <bool kSample>
uint32_t SDC_CALL EmitBreak(uint32_t kind, uint32_t, SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.breaks++;
    if (kind < 32) h->out.kindsSinceMark |= 1u << kind;
    if (kind == SO_BREAK_SECTION || kind == SO_BREAK_DOCUMENT) Sample<kSample>(h);
    return kind == SO_BREAK_SECTION ? 1 : 0;
}

template <bool kSample>
uint32_t SDC_CALL SkipCells(int32_t, uint32_t, uint32_t, uint32_t, SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.skips++;
    return 0;
}

template <bool kSample>
uint32_t SDC_CALL OpenTextCell(uint32_t, uint32_t, uint32_t, SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.textCells++;
    return 0;
}

template <bool kSample>
uint32_t SDC_CALL SetValueFormat(uint32_t, uint32_t, uint32_t, SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.formats++;
    return 0;
}

template <bool kSample>
uint32_t SDC_CALL EmitValue(uint32_t, uint32_t, const uint8_t *, SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.values++;
    return 0;
}

template <bool kSample>
uint32_t SDC_CALL OpenColumnList(SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.other++;
    h->out.columnsInList = 0;
    return 0;
}

template <bool kSample>
uint32_t SDC_CALL DefineColumn(const uint16_t *, uint32_t, uint32_t, uint32_t *word, SdcWord u1,
                               SdcWord)
{
    Host *h = From(u1);
    h->out.other++;
    *word = h->out.columnsInList++;
    return 0;
}

// The routines whose arguments the host ignores: they differ only in their
// signature.
template <bool kSample>
uint32_t SDC_CALL Other2(SdcWord u1, SdcWord)
{
    Host *h = From(u1);
    h->out.other++;
    Sample<kSample>(h);
    return 0;
}
template <bool kSample>
uint32_t SDC_CALL Other3p(const void *, SdcWord u1, SdcWord) { return Other2<kSample>(u1, 0); }
template <bool kSample>
uint32_t SDC_CALL Other4(uint32_t, uint32_t, SdcWord u1, SdcWord) { return Other2<kSample>(u1, 0); }
template <bool kSample>
uint32_t SDC_CALL Other5(uint32_t, uint32_t, uint32_t, SdcWord u1, SdcWord)
{
    return Other2<kSample>(u1, 0);
}
template <bool kSample>
uint32_t SDC_CALL Other5p(uint32_t, uint32_t, const void *, SdcWord u1, SdcWord)
{
    return Other2<kSample>(u1, 0);
}
template <bool kSample>
uint32_t SDC_CALL Other6(uint32_t, uint32_t, uint32_t, uint32_t, SdcWord u1, SdcWord)
{
    return Other2<kSample>(u1, 0);
}

template <typename Fn>
SdcRoutine R(Fn fn)
{
    return reinterpret_cast<SdcRoutine>(fn);
}

template <bool kSample>
void Register(const FilterApi &api, ProcRecord *proc, Host *host)
{
    api.setSoRtn(SO_EMIT_CHAR, R(EmitChar<kSample>), proc);
    api.setSoRtn(SO_EMIT_SPECIAL, R(EmitSpecial<kSample>), proc);
    api.setSoRtn(SO_EMIT_BREAK, R(EmitBreak<kSample>), proc);
    api.setSoRtn(SO_OPEN_COLUMN_LIST, R(OpenColumnList<kSample>), proc);
    api.setSoRtn(SO_CLOSE_COLUMN_LIST, R(Other2<kSample>), proc);
    api.setSoRtn(SO_SET_SECTION_KIND, R(Other5<kSample>), proc);
    api.setSoRtn(SO_NAME_SECTION, R(Other3p<kSample>), proc);
    api.setSoRtn(SO_SET_SHEET_GEOMETRY, R(Other3p<kSample>), proc);
    api.setSoRtn(SO_OPEN_TAGGED, R(Other5p<kSample>), proc);
    api.setSoRtn(SO_CLOSE_TAGGED, R(Other4<kSample>), proc);
    api.setSoRtn(SO_DEFINE_COLUMN, R(DefineColumn<kSample>), proc);
    api.setSoRtn(SO_SET_COLUMN_ATTR, R(Other5<kSample>), proc);
    api.setSoRtn(SO_SKIP_CELLS, R(SkipCells<kSample>), proc);
    api.setSoRtn(SO_OPEN_TEXT_CELL, R(OpenTextCell<kSample>), proc);
    api.setSoRtn(SO_SET_VALUE_FORMAT, R(SetValueFormat<kSample>), proc);
    api.setSoRtn(SO_EMIT_VALUE, R(EmitValue<kSample>), proc);
    api.setSoRtn(SO_SET_PARAM, R(Other6<kSample>), proc);
    api.setUser(reinterpret_cast<SdcWord>(host), 0, proc);
}

bool Sent(const Host &h, uint32_t kind) { return (h.out.kindsSinceMark >> kind & 1u) != 0; }

}  // namespace

FilterApi LoadFilterApi(VwGetRtnsFn getRtns)
{
    SdcRoutine table[SDC_ROUTINE_TABLE_SLOTS] = {};
    getRtns(table, SDC_ROUTINE_TABLE_SLOTS);
    FilterApi api;
    api.open = reinterpret_cast<VwStreamOpenFn>(table[kStreamOpen]);
    api.section = reinterpret_cast<VwStreamSectionFn>(table[kStreamSection]);
    api.read = reinterpret_cast<VwStreamReadFn>(table[kStreamRead]);
    api.close = reinterpret_cast<VwStreamCloseFn>(table[kStreamClose]);
    api.allocProc = reinterpret_cast<VwAllocProcFn>(table[kAllocProc]);
    api.freeProc = reinterpret_cast<VwFreeProcFn>(table[kFreeProc]);
    api.localUp = reinterpret_cast<VwLocalUpFn>(table[kLocalUp]);
    api.localDown = reinterpret_cast<VwLocalDownFn>(table[kLocalDown]);
    api.setSoRtn = reinterpret_cast<VwSetSoRtnFn>(table[kSetSoRtn]);
    api.setUser = reinterpret_cast<VwSetUserFn>(table[kSetUser]);
    return api;
}

ReadResult ReadDocument(const FilterApi &api, HostStream *file, HeapUse *heap)
{
    ReadResult result;
    Host host;
    SdcHeapStats before;
    if (heap != nullptr) {
        SdcHeapResetPeak();
        SdcHeapGetStats(&before);
        host.blocksBefore = before.liveBlocks;
    }
    ProcRecord *proc = api.allocProc();
    if (proc == nullptr) return result;
    SdcWord handle = 0;
    api.localUp(0, &handle, proc);
    if (heap != nullptr)
        Register<true>(api, proc, &host);
    else
        Register<false>(api, proc, &host);
    if (heap != nullptr) {
        // The instance record is the host's, not the document's: count from here.
        SdcHeapResetPeak();
        SdcHeapGetStats(&before);
        host.blocksBefore = before.liveBlocks;
    }

    FileInfo info;
    std::memset(&info, 0, sizeof info);
    result.openResult = api.open(file, 0, 0, &info, proc);
    if (heap != nullptr) Sample<true>(&host);  // the readers and the sheet table
    if (result.openResult == 0) {
        for (;;) {
            host.out.kindsSinceMark = 0;
            int32_t rc = api.section(file, proc);
            result.sections++;
            if (rc != 0 || Sent(host, SO_BREAK_DOCUMENT)) break;
            host.out.kindsSinceMark = 0;
            do {
                api.read(file, proc);
                result.reads++;
            } while (!Sent(host, SO_BREAK_SECTION) && !Sent(host, SO_BREAK_DOCUMENT));
            if (Sent(host, SO_BREAK_DOCUMENT)) break;
        }
        api.close(file, proc);
    }
    if (heap != nullptr) {
        SdcHeapStats after;
        SdcHeapGetStats(&after);
        heap->peakBlocks = host.peakBlocks;
        heap->peakBytes = after.peakBytes - before.liveBytes;
        heap->leftBlocks = after.liveBlocks - before.liveBlocks;
        heap->leftBytes = after.liveBytes - before.liveBytes;
    }
    SdcWord out = 0;
    api.localDown(handle, &out);
    api.freeProc(proc);
    result.out = host.out;
    return result;
}

namespace {

HostStream *OpenChild(HostStream *file, const std::string &name)
{
    ChildRequest request;
    std::memset(&request, 0, sizeof request);
    request.parent = file;
    std::strncpy(request.name, name.c_str(), sizeof request.name - 1);
    HostStream *child = nullptr;
    if (file->OpenChild(&child, SDC_OPEN_CHILD_KIND, &request, SDC_OPEN_CHILD_FLAG) != 0)
        return nullptr;
    return child;
}

// The buffer size the filter's readers take from option 112 (2 KB without it).
uint32_t BufferBytes()
{
    uint8_t answer[16] = {0};
    uint32_t size = sizeof answer;
    uint32_t kb = BUF_DEFAULT_KB;
    if (UTGetGlobalOption(SDC_OPTION_BUFFER_KB, answer, &size) == 0) {
        std::memcpy(&kb, answer, sizeof kb);
        if (kb == 0 || kb > BUF_MAX_KB) kb = BUF_DEFAULT_KB;
    }
    return kb << 10;
}

// A Fletcher-style pair of sums: order-sensitive, two one-cycle adds per
// byte, nothing a compiler turns into vector code.
struct Checksum {
    uint64_t sum = 0;
    uint64_t sumOfSums = 0;
    void Add(uint32_t b)
    {
        sum += b;
        sumOfSums += sum;
    }
    uint64_t Value() const { return sum ^ sumOfSums << 1; }
};

}  // namespace

uint64_t CopyPass(sdckit::MemStorage &storage, const std::vector<std::string> &names,
                  uint64_t *bytes)
{
    static std::vector<uint8_t> block;
    block.resize(BufferBytes());
    Checksum c;
    uint64_t count = 0;
    for (const std::string &name : names) {
        HostStream *child = OpenChild(storage.Host(), name);
        if (child == nullptr) continue;
        // Ends: a Read that delivers nothing is the end of the stream.
        for (;;) {
            uint32_t got = 0;
            if (child->Read(child, block.data(), static_cast<uint32_t>(block.size()), &got) != 0 ||
                got == 0)
                break;
            for (uint32_t i = 0; i < got; i++) c.Add(block[i]);
            count += got;
        }
        child->Close(child);
    }
    *bytes = count;
    return c.Value();
}

uint64_t RawPass(sdckit::MemStorage &storage, const std::vector<std::string> &names,
                 uint64_t *bytes)
{
    Checksum c;
    uint64_t count = 0;
    for (const std::string &name : names) {
        HostStream *child = OpenChild(storage.Host(), name);
        if (child == nullptr) continue;
        BufReader *r = BufCreate(child);
        if (r != nullptr) {
            // Ends: the byte read gives 0xFFFF only at the end of the stream.
            for (uint16_t b; (b = BufGetByte(r)) != BUF_END_OF_DATA;) {
                c.Add(b);
                count++;
            }
            BufDestroy(r);
        }
        child->Close(child);
    }
    *bytes = count;
    return c.Value();
}

}  // namespace sdcbench
