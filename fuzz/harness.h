// harness.h - one hostile document, read from open to close, and the checks
// that must hold afterwards whatever the bytes were. Shared by the fuzz
// targets (fuzz/*_fuzz.cpp) and by the tests that replay what they found and
// sweep damaged copies of the golden documents (tests/hostile_*.cpp).
//
// The checks, for every input:
//   - every reading of a section ends: the host never reaches its read limit,
//     which is set to the body stream's size + 2 calls (each VwStreamRead call
//     handles at least one top-level record, and each record moves the reader
//     strictly forward or ends the walk);
//   - after VwStreamClose and VwFreeProc the filter holds no heap block and no
//     open sub-stream, and it never called an output routine with user words
//     that were not the host's;
//   - the output is bounded by the bytes read (OutputBound below).
//
// Output bound. Every output call is paid for by bytes that the filter reads,
// at most kCallsPerByte calls per byte, apart from three fixed allowances:
//
//   calls <= 16 * bytes read
//          + 1024 per VwStreamSection call
//          + 65600 per reading that met the end of data (at most one per pass
//            over the document: the walk ends there)
//          + 64
//
//   16 per byte: a column block can complete up to 255 empty columns with one
//     SOSkipCells each, and the smallest block that goes on afterwards has 17
//     bytes read (its header, one column number, the entry's size from the
//     column size table and one sub-record header): 255 / 17 = 15. Everything
//     else is cheaper: a character is one call per byte, a value five calls
//     for twelve bytes, a date eight characters from a four-byte word.
//   1024 per section: the section kind, the name, a second kind, the column
//     list (at most 256 columns of three calls, and its two ends), the
//     geometry; the first section adds the 32 calls of the built-in formats
//     and the fixed part of the document properties (each property run's two
//     ends, the dates, the editing time and the revision number).
//   65600 per reading: a text whose length is read at the end of data is
//     0xFFFF and its missing characters still go out, as 0xFFFF each; the
//     walk ends right after it, so a document pays this at most once per pass
//     (twice with the host's save-and-reread).
//
// "Bytes read" is every byte that the filter takes from a host stream,
// re-reads included: the host below hands out one byte per Read call, so that
// no byte reaches the filter twice without a Read (its buffer then holds one
// byte at a time), and counts the bytes.
#ifndef SDC_FUZZ_HARNESS_H
#define SDC_FUZZ_HARNESS_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "fixture.h"
#include "memstream.h"
#include "sdcfilter_options.h"
#include "recorder.h"
#include "sdc_platform.h"
#include "sdcfilter.h"

namespace sdchostile {

inline constexpr uint64_t kCallsPerByte = 16;
inline constexpr uint64_t kCallsPerSection = 1024;
inline constexpr uint64_t kCallsPerEndOfData = 65600;
inline constexpr uint64_t kCallsFixed = 64;

inline uint64_t OutputBound(uint64_t bytesRead, uint64_t sections, bool reread)
{
    return kCallsPerByte * bytesRead + kCallsPerSection * sections +
           kCallsPerEndOfData * (reread ? 2 : 1) + kCallsFixed;
}

// ---- a host stream that counts ---------------------------------------------------------
//
// Wraps a storage's HostStream: the filter sees the wrapper as the file, and
// every sub-stream that it opens through it comes wrapped too. Each child's
// Read delivers at most maxChunk bytes (0: as many as asked) and adds them to
// bytesRead; openChildren counts the wrapped children not yet closed.
class CountingHost {
public:
    CountingHost(HostStream *inner, uint32_t maxChunk) : inner_(inner), maxChunk_(maxChunk)
    {
        // The file's own operations go to the wrapped object with that object
        // as their first argument; only OpenChild is ours.
        root_.ops = *inner;
        root_.ops.Close = RootClose;
        root_.ops.Read = RootRead;
        root_.ops.Seek = inner->Seek != nullptr ? RootSeek : nullptr;
        root_.ops.Tell = inner->Tell != nullptr ? RootTell : nullptr;
        root_.ops.Query = RootQuery;
        root_.ops.OpenChild = OpenChild;
        root_.ops.SeekLarge = inner->SeekLarge != nullptr ? RootSeekLarge : nullptr;
        root_.ops.TellLarge = inner->TellLarge != nullptr ? RootTellLarge : nullptr;
        root_.owner = this;
    }
    CountingHost(const CountingHost &) = delete;
    CountingHost &operator=(const CountingHost &) = delete;

    HostStream *Host() { return &root_.ops; }
    uint64_t BytesRead() const { return bytesRead_; }
    int64_t OpenChildren() const { return open_; }

private:
    struct Root {
        HostStream ops;  // first: the filter takes the object for its slots
        CountingHost *owner;
    };
    struct Child {
        HostStream ops;
        HostStream *inner;
        CountingHost *owner;
    };

    static Child *Of(HostStream *self) { return reinterpret_cast<Child *>(self); }
    static HostStream *InnerRoot(HostStream *self)
    {
        return reinterpret_cast<Root *>(self)->owner->inner_;
    }

    static int32_t SDC_CALL RootClose(HostStream *self)
    {
        HostStream *in = InnerRoot(self);
        return in->Close(in);
    }
    static int32_t SDC_CALL RootRead(HostStream *self, void *buffer, uint32_t count, uint32_t *got)
    {
        HostStream *in = InnerRoot(self);
        return in->Read(in, buffer, count, got);
    }
    static int32_t SDC_CALL RootSeek(HostStream *self, uint32_t origin, uint32_t offset)
    {
        HostStream *in = InnerRoot(self);
        return in->Seek(in, origin, offset);
    }
    static int32_t SDC_CALL RootTell(HostStream *self, uint32_t *position)
    {
        HostStream *in = InnerRoot(self);
        return in->Tell(in, position);
    }
    static int32_t SDC_CALL RootQuery(HostStream *self, uint32_t code, uint32_t zero)
    {
        HostStream *in = InnerRoot(self);
        return in->Query(in, code, zero);
    }
    static int32_t SDC_CALL RootSeekLarge(HostStream *self, uint32_t origin, uint64_t offset)
    {
        HostStream *in = InnerRoot(self);
        return in->SeekLarge(in, origin, offset);
    }
    static int32_t SDC_CALL RootTellLarge(HostStream *self, uint64_t *position)
    {
        HostStream *in = InnerRoot(self);
        return in->TellLarge(in, position);
    }

    static int32_t SDC_CALL OpenChild(HostStream **child, uint32_t kind, ChildRequest *request,
                                      uint32_t flag)
    {
        if (request == nullptr || request->parent == nullptr) return 1;
        CountingHost *owner = reinterpret_cast<Root *>(request->parent)->owner;
        ChildRequest forwarded = *request;
        forwarded.parent = owner->inner_;
        HostStream *innerChild = nullptr;
        int32_t rc = owner->inner_->OpenChild(&innerChild, kind, &forwarded, flag);
        if (rc != 0 || innerChild == nullptr || child == nullptr) return rc != 0 ? rc : 1;
        auto *c = new Child();
        c->ops = *innerChild;
        c->ops.Close = Close;
        c->ops.Read = Read;
        c->ops.Seek = innerChild->Seek != nullptr ? Seek : nullptr;
        c->ops.Tell = innerChild->Tell != nullptr ? Tell : nullptr;
        c->ops.Query = innerChild->Query != nullptr ? Query : nullptr;
        c->ops.SeekLarge = innerChild->SeekLarge != nullptr ? SeekLarge : nullptr;
        c->ops.TellLarge = innerChild->TellLarge != nullptr ? TellLarge : nullptr;
        c->inner = innerChild;
        c->owner = owner;
        owner->open_++;
        *child = &c->ops;
        return 0;
    }
    static int32_t SDC_CALL Close(HostStream *self)
    {
        Child *c = Of(self);
        c->owner->open_--;
        int32_t rc = c->inner->Close(c->inner);
        delete c;
        return rc;
    }
    static int32_t SDC_CALL Read(HostStream *self, void *buffer, uint32_t count, uint32_t *got)
    {
        Child *c = Of(self);
        uint32_t ask = c->owner->maxChunk_ != 0 ? std::min(count, c->owner->maxChunk_) : count;
        int32_t rc = c->inner->Read(c->inner, buffer, ask, got);
        if (rc == 0 && got != nullptr) c->owner->bytesRead_ += std::min(*got, ask);
        return rc;
    }
    static int32_t SDC_CALL Seek(HostStream *self, uint32_t origin, uint32_t offset)
    {
        Child *c = Of(self);
        return c->inner->Seek(c->inner, origin, offset);
    }
    static int32_t SDC_CALL Tell(HostStream *self, uint32_t *position)
    {
        Child *c = Of(self);
        return c->inner->Tell(c->inner, position);
    }
    static int32_t SDC_CALL Query(HostStream *self, uint32_t code, uint32_t zero)
    {
        Child *c = Of(self);
        return c->inner->Query(c->inner, code, zero);
    }
    static int32_t SDC_CALL SeekLarge(HostStream *self, uint32_t origin, uint64_t offset)
    {
        Child *c = Of(self);
        return c->inner->SeekLarge(c->inner, origin, offset);
    }
    static int32_t SDC_CALL TellLarge(HostStream *self, uint64_t *position)
    {
        Child *c = Of(self);
        return c->inner->TellLarge(c->inner, position);
    }

    HostStream *inner_;
    uint32_t maxChunk_;
    Root root_{};
    uint64_t bytesRead_ = 0;
    int64_t open_ = 0;
};

// ---- the document input ------------------------------------------------------------------
//
// A fuzz input for the whole document: eight control bytes, then the four
// sub-streams, each as a 16-bit little-endian length and that many bytes (a
// length past the end of the input takes what is left; a missing length is
// an empty stream).
//
//   0  bit 0 save and read every section again (--reread); bits 1 to 4 leave
//      out "StarCalcDocument", "SfxStyleSheets", "SfxDocumentInfo",
//      "VersionList"; bit 5: the file is no storage; bit 6: option 113 at 1
//      (a document without cell data opens)
//   1  stop-cells N (0: never stop)
//   2  the answer to a section break: 0 -> 1 (the reference host's), 1 -> 0,
//      2 -> 0x10000, 3 -> 0xFFFF0000, any other value as it is
//   3  option 112: 0 unset; 0xFF -> 0 KB; 0xFE -> 65537 KB (too large); any
//      other value -> 1 to 8 KB
//   4  the host's reads: 0 one byte per Read (the output bound is checked);
//      1 as many as asked; 2 to 127 at most that many; 128 to 255 cycling
//      through 1, 2, ..., value - 126
//   5  bit 0 Query 0x18 refused (no 64-bit operations); bit 1 no 64-bit slots;
//      bit 2 no SeekLarge slot; bit 3 no TellLarge slot; hosts that lie:
//      bit 4 the reads of byte 7 over-report (answer 0 and claim 0xFFFFFFFF
//      bytes) instead of failing; bit 5 Tell and TellLarge report the
//      position plus 0x10001; bit 6 they fail (bit 5 then does nothing);
//      bit 7 the seeks of byte 6 land one byte after their target instead of
//      being refused
//   6  seeks refused from the (4 * value)-th on, per sub-stream (0: never)
//   7  reads failing from the (16 * value)-th on, per sub-stream (0: never)
inline constexpr size_t kControlBytes = 8;
using Control = std::array<uint8_t, kControlBytes>;

inline const char *const kStreamNames[4] = {sdckit::kBodyStream, sdckit::kStyleStream,
                                            sdckit::kInfoStream, sdckit::kVersionStream};

struct DocumentCase {
    sdckit::Streams streams;
    sdchost::DriveOptions options;
    sdckit::StreamScript script;
    uint32_t readChunk = 1;  // the counting host's limit per Read (0: none)
    bool measured = true;    // one byte per Read: the output bound applies
    bool emptyDocuments = false;  // option 113 at 1: a document without cell data opens
    std::string summary;     // the control bytes in words, for reports
};

inline DocumentCase ParseDocumentCase(const uint8_t *data, size_t size)
{
    Control c{};
    std::memcpy(c.data(), data, std::min(size, kControlBytes));
    size_t at = std::min(size, kControlBytes);

    DocumentCase dc;
    for (int i = 0; i < 4; i++) {
        size_t length = 0;
        if (at + 2 <= size) {
            length = static_cast<size_t>(data[at] | data[at + 1] << 8);
            at += 2;
        } else {
            at = size;
        }
        length = std::min(length, size - at);
        if ((c[0] >> (1 + i) & 1) == 0)
            dc.streams[kStreamNames[i]] = sdckit::Bytes(data + at, data + at + length);
        at += length;
    }

    dc.options.reread = (c[0] & 1) != 0;
    dc.script.refuseStorageQuery = (c[0] & 0x20) != 0;
    dc.emptyDocuments = (c[0] & 0x40) != 0;
    dc.options.stopCells = c[1];
    static const uint32_t kAnswers[4] = {1, 0, 0x10000, 0xFFFF0000u};
    dc.options.answerSection = c[2] < 4 ? kAnswers[c[2]] : c[2];
    if (c[3] == 0xFF)
        dc.options.bufferKb = 0;
    else if (c[3] == 0xFE)
        dc.options.bufferKb = 65537;
    else if (c[3] != 0)
        dc.options.bufferKb = 1u + (c[3] - 1u) % 8u;
    dc.measured = c[4] == 0;
    dc.readChunk = 0;
    if (c[4] == 0)
        dc.readChunk = 1;
    else if (c[4] >= 2 && c[4] < 128)
        dc.script.maxReadChunk = c[4];
    else if (c[4] >= 128)
        dc.script.cycleReadChunk = c[4] - 126u;
    dc.script.refuseLargeQuery = (c[5] & 1) != 0;
    dc.script.noLargeSlots = (c[5] & 2) != 0;
    dc.script.noSeekLarge = (c[5] & 4) != 0;
    dc.script.noTellLarge = (c[5] & 8) != 0;
    dc.script.refuseSeekFrom = 4ull * c[6];
    dc.script.failReadFrom = 16ull * c[7];
    if ((c[5] & 0x10) != 0) {
        dc.script.overReportFrom = dc.script.failReadFrom;
        dc.script.overReportBy = 0xFFFFFFFFu;
        dc.script.failReadFrom = 0;
    }
    if ((c[5] & 0x60) != 0) {
        dc.script.lieTellFrom = 1;
        dc.script.tellOffBy = 0x10001;
        dc.script.failTell = (c[5] & 0x40) != 0;
    }
    if ((c[5] & 0x80) != 0) {
        dc.script.misSeekFrom = dc.script.refuseSeekFrom;
        dc.script.seekOffBy = 1;
        dc.script.refuseSeekFrom = 0;
    }

    char words[280];
    std::snprintf(words, sizeof words,
                  "reread %d, missing 0x%x, option 113 %d, stop-cells %u, section answer 0x%x, "
                  "option 112 %d, "
                  "reads %u, host 0x%x, seeks refused (host bit 7: landing elsewhere) from %u, "
                  "reads failing (host bit 4: over-reporting) from %u",
                  c[0] & 1, c[0] >> 1 & 0x1F, c[0] >> 6 & 1, c[1], dc.options.answerSection,
                  dc.options.bufferKb ? static_cast<int>(*dc.options.bufferKb) : -1, c[4], c[5],
                  4u * c[6], 16u * c[7]);
    dc.summary = words;
    return dc;
}

// The input that ParseDocumentCase turns back into these streams and controls
// (streams absent from the map are marked missing).
inline std::vector<uint8_t> EncodeDocumentCase(Control control, const sdckit::Streams &streams)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; i++)
        if (streams.count(kStreamNames[i]) == 0) control[0] |= static_cast<uint8_t>(1 << (1 + i));
    out.insert(out.end(), control.begin(), control.end());
    for (int i = 0; i < 4; i++) {
        auto it = streams.find(kStreamNames[i]);
        size_t n = it == streams.end() ? 0 : std::min<size_t>(it->second.size(), 0xFFFF);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        if (n != 0) out.insert(out.end(), it->second.begin(), it->second.begin() + static_cast<long>(n));
    }
    return out;
}

// ---- one run -----------------------------------------------------------------------------

struct Outcome {
    std::string failure;  // empty when every check held
    sdchost::DriveResult drive;
    uint64_t calls = 0;      // output calls
    uint64_t bytesRead = 0;  // bytes the host handed out
    uint64_t bound = 0;      // OutputBound for this run (checked only when measured)
};

namespace detail {

// The filter's heap blocks alive. The Windows DLL takes its blocks from the
// process heap, which no host accounts for: there the count is always 0 and
// the check holds trivially (the Linux builds make it).
inline int64_t LiveBlocks()
{
#if defined(_WIN32)
    return 0;
#else
    SdcHeapStats stats;
    SdcHeapGetStats(&stats);
    return stats.liveBlocks;
#endif
}

inline void Fail(Outcome &o, const std::string &what)
{
    if (!o.failure.empty()) o.failure += "; ";
    o.failure += what;
}

}  // namespace detail

// Drives the file through the reference host's loop and checks the outcome.
// bodySize sets the read limit; measured says whether the host handed out one
// byte per Read, so that the output bound applies. With trace, the run's call
// trace is kept there.
inline Outcome RunFile(HostStream *file, const sdchost::DriveOptions &driveOptions,
                       uint64_t bodySize, uint32_t readChunk, bool measured,
                       VwGetRtnsFn getRtns = VwGetRtns, std::string *trace = nullptr)
{
    Outcome o;
    const int64_t blocksBefore = detail::LiveBlocks();
    const uint64_t strayBefore = sdchost::Recorder::StrayCalls();
    CountingHost host(file, readChunk);
    sdchost::CallSink quiet;
    sdchost::TraceSink writer;
    sdchost::Recorder recorder(trace != nullptr ? static_cast<sdchost::CallSink &>(writer) : quiet);
    sdchost::DriveOptions options = driveOptions;
    options.readLimit = bodySize + 2;
    o.drive = sdchost::Drive(getRtns, host.Host(), options, recorder);
    o.calls = recorder.Calls();
    o.bytesRead = host.BytesRead();
    o.bound = OutputBound(o.bytesRead, o.drive.sections, options.reread);
    if (trace != nullptr) *trace = writer.Take();

    if (o.drive.status == sdchost::DriveStatus::ReadLimit)
        detail::Fail(o, "a reading did not end within " + std::to_string(options.readLimit) +
                            " VwStreamRead calls");
    if (host.OpenChildren() != 0)
        detail::Fail(o, std::to_string(host.OpenChildren()) + " sub-streams left open");
    const int64_t blocksAfter = detail::LiveBlocks();
    if (blocksAfter != blocksBefore)
        detail::Fail(o, std::to_string(blocksAfter - blocksBefore) + " heap blocks left");
    if (sdchost::Recorder::StrayCalls() != strayBefore)
        detail::Fail(o, "output calls with foreign user words");
    if (measured && o.calls > o.bound)
        detail::Fail(o, std::to_string(o.calls) + " output calls for " +
                            std::to_string(o.bytesRead) + " bytes read and " +
                            std::to_string(o.drive.sections) + " sections (bound " +
                            std::to_string(o.bound) + ")");
    return o;
}

inline Outcome RunDocumentCase(const DocumentCase &dc, VwGetRtnsFn getRtns = VwGetRtns,
                               std::string *trace = nullptr)
{
    sdckit::MemStorage storage(dc.streams, dc.script);
    auto body = dc.streams.find(sdckit::kBodyStream);
    uint64_t bodySize = body == dc.streams.end() ? 0 : body->second.size();
    // Option 113 is process-wide: set for this run only.
    if (dc.emptyDocuments) UTSetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS, 1);
    Outcome o = RunFile(storage.Host(), dc.options, bodySize, dc.readChunk, dc.measured, getRtns,
                        trace);
    if (dc.emptyDocuments) UTUnsetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS);
    if (storage.OpenChildren() != 0)
        detail::Fail(o, std::to_string(storage.OpenChildren()) + " children of the storage open");
    return o;
}

inline Outcome RunDocumentInput(const uint8_t *data, size_t size)
{
    return RunDocumentCase(ParseDocumentCase(data, size));
}

}  // namespace sdchostile

#endif  // SDC_FUZZ_HARNESS_H
