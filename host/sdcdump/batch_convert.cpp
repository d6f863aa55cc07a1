// batch_convert.cpp - the batch's converter: one document through the host
// library (sdchost::Convert), its outcome in the manifest's words.
#include <cstdint>
#include <cstdio>
#include <string>

#include "batch_mode.h"
#include "convert_outcome.h"
#include "sdchost.h"
#include "writer.h"

namespace sdcdump {

int RunBatch(const sdchost::Filter &filter, const sdchost::Options &options,
             const sdchost::WriterInfo &format, const sdchost::WriterOptions &writerOptions,
             const std::string &output, const std::vector<std::string> &paths,
             BatchArguments &batch, int (*exitOf)(sdchost::Status))
{
    if (format.suffix == nullptr || *format.suffix == 0) {
        std::fprintf(stderr, "sdcdump: --format %s writes no file of its own; a batch needs one "
                             "(see sdcdump --help)\n", format.name);
        return sdcbatch::kExitUsage;
    }
    // Runs in the worker processes, forked after the filter was loaded.
    auto convert = [&](const std::string &input, const std::string &dest) {
        sdchost::ConvertInfo info;
        sdchost::Result r =
            sdchost::Convert(filter, input, options, format, writerOptions, dest, &info);
        sdcbatch::Outcome out = sdcbatch::ConvertOutcome(r, info, exitOf(r.status));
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
