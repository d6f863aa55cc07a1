// batch_convert.cpp - the batch's converter: one document through the host
// library (sdchost::Convert), its outcome in the manifest's words.
#include <cstdio>

#include "batch_mode.h"
#include "sdchost.h"
#include "writer.h"

namespace sdcdump {

int ExitStatus(sdchost::Status status)
{
    using sdchost::Status;
    switch (status) {
    case Status::Ok: return 0;
    case Status::Unreadable: return 3;
    case Status::NotCompound:
    case Status::NotCalc: return 4;
    case Status::NoData: return 5;
    case Status::Protected: return 6;
    case Status::SectionFailed: return 7;
    case Status::WriteFailed: return 8;
    case Status::NoFilter: return 9;
    case Status::ReadLimit: return 10;
    case Status::NoSheet: return 11;
    }
    return 1;
}

int RunBatch(const sdchost::Filter &filter, const sdchost::Options &options,
             const sdchost::WriterInfo &format, const sdchost::WriterOptions &writerOptions,
             const std::string &output, const std::vector<std::string> &paths,
             BatchArguments &batch)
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
        sdcbatch::Outcome out;
        out.status = sdchost::StatusWord(r.status);
        out.exit = ExitStatus(r.status);
        out.message = r.message;
        out.sheets = info.sheets;
        out.cells = info.cells;
        if (r.ok()) {
            std::string prefix = dest + "/";
            for (const std::string &file : info.outputs) {
                if (format.perSheet)
                    out.outputs.push_back(file.compare(0, prefix.size(), prefix) == 0
                                              ? file.substr(prefix.size())
                                              : file.substr(file.rfind('/') + 1));
            }
        }
        return out;
    };
    return RunBatchWith(convert, format.suffix, format.perSheet, output, paths, batch);
}

}  // namespace sdcdump
