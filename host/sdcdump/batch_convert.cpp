// batch_convert.cpp - the batch's converter: one document through the host
// library (sdchost::Convert), its outcome in the manifest's words.
#include <cstdint>
#include <cstdio>
#include <string>

#include "batch_mode.h"
#include "sdchost.h"
#include "writer.h"

namespace sdcdump {

int RunBatch(const sdchost::Filter &filter, const sdchost::Options &options,
             const sdchost::WriterInfo &format, const sdchost::WriterOptions &writerOptions,
             const std::string &output, const std::vector<std::string> &paths,
             BatchArguments &batch)
{
    if (format.suffix == nullptr || *format.suffix == 0) {
        std::fprintf(stderr, "sdcdump: --format %s writes no file of its own; a batch needs one "
                             "(see sdcdump --help)\n", format.name);
        return sdchost::ExitStatus(sdchost::Status::Usage);
    }
    // Runs in the worker processes, forked after the filter was loaded.
    auto convert = [&](const std::string &input, const std::string &dest) {
        sdchost::ConvertInfo info;
        sdchost::Result r =
            sdchost::Convert(filter, input, options, format, writerOptions, dest, &info);
        sdcbatch::Outcome out;
        out.status = r.status;
        out.exit = sdchost::ExitStatus(r.status);
        out.message = r.message;
        // What a single-file run notes on standard error, the manifest notes.
        auto note = [&out](uint64_t n, const char *what) {
            if (n == 0) return;
            out.message += (out.message.empty() ? "" : "; ") + std::to_string(n) + what;
        };
        if (r.delivered()) {
            note(info.replaced, " cell(s) replaced by later cells at the same position");
            note(info.dropped, " cell(s) dropped: they lie outside the sheet");
            note(info.truncated, " text cell(s) cut at 16 MB");
            for (const std::string &n : info.notes)
                out.message += (out.message.empty() ? "" : "; ") + n;
        }
        out.sheets = info.sheets;
        out.cells = info.cells;
        // What Convert committed (a trace is written even for a document
        // that is refused, as a single-file run writes it).
        std::string prefix = dest + "/";
        for (const std::string &file : info.outputs)
            out.outputs.push_back(file.compare(0, prefix.size(), prefix) == 0
                                      ? file.substr(prefix.size())
                                      : file.substr(file.rfind('/') + 1));
        return out;
    };
    return RunBatchWith(convert, format.suffix, format.perSheet, output, paths, batch);
}

}  // namespace sdcdump
