// The page's WebAssembly module: sdcdump's conversion of one document in
// folder form (the page writes the container's sub-streams into the module's
// file system) through any format of the writers table, into memory. The
// page's worker calls these functions; each conversion replaces the outputs
// of the one before.
#include <emscripten.h>

#include <optional>
#include <string>
#include <vector>

#include "outcomes.h"
#include "sdchost.h"
#include "writer.h"

namespace {

struct Last {
    sdchost::Result result;
    sdchost::ConvertInfo info;
    std::vector<sdchost::MemoryOutput> outputs;
    std::string notes;  // the lines sdcdump writes on standard error, one a line
};
Last gLast;
std::string gFormats;

std::string Stem(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

extern "C" {

// The writers table as JSON: [{"name", "suffix", "perSheet", "mediaType",
// "description"}, ...], in --help order.
EMSCRIPTEN_KEEPALIVE const char *sdc_formats()
{
    if (gFormats.empty()) {
        gFormats = "[";
        for (const sdchost::WriterInfo &w : sdchost::Writers()) {
            if (gFormats.size() > 1) gFormats += ",";
            gFormats += "{\"name\":";
            sdchost::AppendJsonString(gFormats, w.name);
            gFormats += ",\"suffix\":";
            sdchost::AppendJsonString(gFormats, w.suffix);
            gFormats += std::string(",\"perSheet\":") + (w.perSheet ? "true" : "false");
            gFormats += ",\"mediaType\":";
            sdchost::AppendJsonString(gFormats, w.mediaType);
            gFormats += ",\"description\":";
            sdchost::AppendJsonString(gFormats, w.description);
            gFormats += "}";
        }
        gFormats += "]";
    }
    return gFormats.c_str();
}

// Converts the document in folder through format, as sdcdump does with the
// document named name: its exit status (outcomes.h). sheet: "" for every
// sheet of a per-sheet format (one output each), else the one to write.
EMSCRIPTEN_KEEPALIVE int sdc_convert(const char *folder, const char *format, const char *name,
                                     const char *sheet)
{
    gLast = Last();
    const sdchost::WriterInfo *w = sdchost::FindWriter(format);
    if (w == nullptr) {
        gLast.result = {sdchost::Status::Usage, std::string("no format ") + format};
        return sdchost::ExitStatus(gLast.result.status);
    }
    static sdchost::Filter filter;
    std::string why;
    if (!filter.Loaded()) filter.Load(&why);
    sdchost::SetBufferKb(w->bufferKb == 0 ? std::nullopt : std::optional<uint32_t>(w->bufferKb));
    sdchost::Options options;
    options.displayName = name;
    sdchost::WriterOptions write;
    write.stem = Stem(name);
    write.sheet = sheet;
    gLast.result = sdchost::ConvertToMemory(filter, folder, options, *w, write, &gLast.outputs,
                                            &gLast.info);
    const sdchost::ConvertInfo &info = gLast.info;
    if (gLast.result.status == sdchost::Status::Damaged) gLast.notes += gLast.result.message + "\n";
    for (const std::string &note : info.notes) gLast.notes += note + "\n";
    if (info.replaced != 0)
        gLast.notes += std::to_string(info.replaced) +
                       " cell(s) replaced by later cells at the same position\n";
    if (info.dropped != 0)
        gLast.notes += std::to_string(info.dropped) + " cell(s) dropped: they lie outside the sheet\n";
    return sdchost::ExitStatus(gLast.result.status);
}

EMSCRIPTEN_KEEPALIVE const char *sdc_status_word() { return sdchost::StatusWord(gLast.result.status); }
// The HTTP status sdcserve answers the outcome with, so that the page treats
// both alike.
EMSCRIPTEN_KEEPALIVE int sdc_http() { return sdchost::Outcome(gLast.result.status).http; }
EMSCRIPTEN_KEEPALIVE const char *sdc_message() { return gLast.result.message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *sdc_notes() { return gLast.notes.c_str(); }
EMSCRIPTEN_KEEPALIVE double sdc_cells() { return static_cast<double>(gLast.info.cells); }
EMSCRIPTEN_KEEPALIVE int sdc_sheets() { return static_cast<int>(gLast.info.sheets); }
EMSCRIPTEN_KEEPALIVE int sdc_output_count() { return static_cast<int>(gLast.outputs.size()); }
EMSCRIPTEN_KEEPALIVE const char *sdc_output_name(int i) { return gLast.outputs.at(static_cast<size_t>(i)).name.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *sdc_output_data(int i) { return gLast.outputs.at(static_cast<size_t>(i)).bytes.data(); }
EMSCRIPTEN_KEEPALIVE double sdc_output_size(int i)
{
    return static_cast<double>(gLast.outputs.at(static_cast<size_t>(i)).bytes.size());
}
// Frees the outputs once the page has copied them.
EMSCRIPTEN_KEEPALIVE void sdc_release() { gLast = Last(); }

}  // extern "C"
