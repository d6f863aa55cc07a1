// The trace format: every call the filter makes and the host's events, one
// line each (read/trace.h), as the filter makes them. It reads the calls, not
// the document model, and writes each line as it comes; the output is asked
// for at the first line, so a document that is never opened makes no file.
// Memory: one line.
#include <cstdio>

#include "trace.h"
#include "writer.h"
#include "writers.h"

namespace sdchost {

namespace {

class TraceWriter final : public Writer, private TraceSink {
public:
    explicit TraceWriter(Sink &sink) : sink_(sink) {}

    Result Read(const Filter &filter, const std::string &path, const Options &options, Document &,
                SheetHandler &) override
    {
        return ReadCalls(filter, path, options, *this);
    }

    // A refused document has a trace too: every reading that ran to its end
    // or was refused by the filter has one (not a file that cannot be read, a
    // filter that is not there, an output that failed or passed its bound).
    bool Delivers(const Result &r) const override
    {
        switch (r.status) {
        case Status::Ok:
        case Status::Damaged:
        case Status::NotCompound:
        case Status::NotCalc:
        case Status::NoData:
        case Status::Protected:
        case Status::SectionFailed:
        case Status::ReadLimit: return true;
        default: return false;
        }
    }

    bool End(const Document &, const Result &, std::string *error) override
    {
        if (failed_) *error = error_;
        return !failed_;
    }

private:
    void Put(const std::string &line) override
    {
        if (failed_) return;
        if (out_ == nullptr && (out_ = sink_.Stream(&error_)) == nullptr) {
            failed_ = true;
            return;
        }
        if (std::fwrite(line.data(), 1, line.size(), out_) != line.size()) {
            failed_ = true;
            error_ = "cannot write the output";
        }
    }

    Sink &sink_;
    std::FILE *out_ = nullptr;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

std::unique_ptr<Writer> MakeTraceWriter(const WriterOptions &, Sink &sink)
{
    return std::make_unique<TraceWriter>(sink);
}

}  // namespace sdchost
