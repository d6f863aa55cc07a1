// batch_mode.h - sdcdump's batch mode on the command line: the options that
// belong to it, when a run is a batch, and the run itself over the host
// library's converter (host/batch does the walk, the workers and the
// manifest).
#ifndef SDCDUMP_BATCH_MODE_H
#define SDCDUMP_BATCH_MODE_H

#include <string>
#include <vector>

#include "batch.h"

namespace sdchost {
class Filter;
struct Options;
struct WriterInfo;
struct WriterOptions;
enum class Status;
}  // namespace sdchost

namespace sdcdump {

struct BatchArguments {
    sdcbatch::Options options;
    bool asked = false;  // a batch-only option was given: a batch even for one file
};

// The batch options, for getopt_long's table: the long names and whether
// each takes a value ("jobs" is also -j N).
struct BatchOptionName {
    const char *name;
    bool value;
};
extern const BatchOptionName kBatchOptions[];  // ends with a null name

// Takes the batch option name (a long name, without "--") with its value.
// false with *error set when the value is bad.
bool TakeBatchOption(const std::string &name, const std::string &value, BatchArguments *batch,
                     std::string *error);

// True when a run with --output OUTPUT over paths is a batch: several paths,
// a folder that is not a document in folder form, or a batch option given.
bool IsBatch(const std::vector<std::string> &paths, const BatchArguments &batch);

// The batch run over any converter (the one below, or a test's): returns
// sdcdump's exit status (batch.h).
int RunBatchWith(const sdcbatch::Converter &convert, const std::string &suffix, bool perSheet,
                 const std::string &output, const std::vector<std::string> &paths,
                 BatchArguments &batch);

// The batch run through the host library's converter (batch_convert.cpp); a
// document's exit status is the one a single-file run gives (sdchost::ExitStatus).
int RunBatch(const sdchost::Filter &filter, const sdchost::Options &options,
             const sdchost::WriterInfo &format, const sdchost::WriterOptions &writerOptions,
             const std::string &output, const std::vector<std::string> &paths,
             BatchArguments &batch);

// The --help lines of the batch options.
extern const char kBatchUsage[];

}  // namespace sdcdump

#endif
