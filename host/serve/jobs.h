// jobs.h - what sdcserve asks of a worker, and the converter that does it
// there: one request's body (a spooled file) into the one file its response
// sends.
//
// Every reading of a document happens in a worker process of the batch's
// pool (host/batch/pool.h), never in the server: the native conversions
// through the host library's writers, and the Tika-style answers (text,
// the HTML page, metadata, the type) from the same reading.
#ifndef SDCSERVE_JOBS_H
#define SDCSERVE_JOBS_H

#include <cstdint>
#include <optional>
#include <string>

#include "batch.h"
#include "worker.h"

namespace sdchost {
class Filter;
struct WriterInfo;
}

namespace sdcserve {

// What a request wants made of its document.
enum class Kind {
    Convert,    // POST /convert: a writer of the table (format), CSV of several sheets as a zip
    Content,    // PUT /tika: the content alone through a writer (format; text without the properties)
    TikaJson,   // PUT /tika as JSON: the metadata and X-TIKA:content (format: text)
    Rmeta,      // PUT /rmeta: [the metadata with X-TIKA:content] (format text or html; "": none)
    MetaJson,   // PUT /meta as JSON: the metadata as an object (key: that field alone)
    MetaCsv,    // PUT /meta: "name","value" lines (key: that field's)
    MetaText,   // PUT /meta/{key} as text/plain: the field's values, a line each
    Detect,     // PUT /detect/stream: the media type
};

struct Request {
    Kind kind = Kind::Convert;
    std::string format = "json";       // Convert, Rmeta: a writer's name
    std::optional<std::string> sheet;  // Convert, per-sheet formats: sheet=
    std::optional<uint64_t> maxOutputMb;
    std::string name;                  // the document's name (an upload's file name), for JSON's "file"
    std::string key;                   // Meta kinds: the one field asked for ("": all)
};

// The job's parameters (Job::params) and back; false when they do not parse.
std::string EncodeRequest(const Request &r);
bool DecodeRequest(const std::string &params, Request *r);

// The media type sdcserve gives StarOffice Calc documents.
constexpr const char *kCalcType = "application/vnd.stardivision.calc";

// The worker's converter: reads job.path and writes the response's body to
// job.dest (one file), the outcome in the batch's words. A Meta kind's key
// that the document does not have: Ok without an output (the server
// answers 404, as Tika does).
sdcbatch::Outcome RunJob(const sdchost::Filter &filter, const sdcbatch::Job &job);

}  // namespace sdcserve

#endif
