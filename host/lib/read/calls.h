// calls.h - the filter's output calls as a host receives them (host library,
// read layer).
//
// The filter delivers a document as calls to the 17 output routines that the
// host registered by id (SOEmitChar ... SOSetParam, ids in sdcfilter.h). A
// CallSink receives those calls, without the user words, and the host's own
// events around them (an entry point returned, the file information after
// VwStreamOpen, a remark such as "read limit"), in the order they happen. The
// Recorder (recorder.h) forwards the calls of a run to one; the trace
// (trace.h) is one.
#ifndef SDCHOST_READ_CALLS_H
#define SDCHOST_READ_CALLS_H

#include <cstdint>

#include "sdcfilter.h"

namespace sdchost {

// Every method does nothing unless overridden. Pointers are valid only during
// the call.
class CallSink {
public:
    virtual ~CallSink();

    virtual void EmitChar(uint32_t ch);
    virtual void EmitSpecial(uint32_t code);
    virtual void EmitBreak(uint32_t kind, uint32_t zero);
    virtual void OpenColumnList();
    virtual void CloseColumnList();
    virtual void SetSectionKind(uint32_t a, uint32_t b, uint32_t c);
    virtual void NameSection(const char *name);
    virtual void SetSheetGeometry(const SheetGeometry *geometry);
    virtual void OpenTagged(uint32_t kind, uint32_t number, const uint32_t *numberWord);
    virtual void CloseTagged(uint32_t kind, uint32_t number);
    // word already holds the host's answer when this is called.
    virtual void DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
                              const uint32_t *word);
    virtual void SetColumnAttr(uint32_t a, uint32_t word, uint32_t c);
    virtual void SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d);
    virtual void OpenTextCell(uint32_t a, uint32_t b, uint32_t c);
    virtual void SetValueFormat(uint32_t kind, uint32_t zero, uint32_t format);
    virtual void EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes);
    virtual void SetParam(uint32_t id, uint32_t value, uint32_t c, uint32_t d);

    // Host events. An entry point has returned, with its result...
    virtual void EntryPoint(const char *name, int32_t result);
    // ... or one without a result (VwGetData, VwSetData, VwStreamClose).
    virtual void EntryPointDone(const char *name);
    // VwStreamOpen has returned; info is the host's record after the call.
    virtual void StreamOpened(int32_t result, const FileInfo &info);
    // A remark of the host's own, such as "read limit".
    virtual void Note(const char *text);
};

}  // namespace sdchost

#endif
