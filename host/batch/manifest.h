// manifest.h - the batch manifest: one JSON object per line, one line per
// input, appended as each input finishes.
//
//   {"input":"a/b.sdc","bytes":1234,"sha256":"…","status":"ok","exit":0,
//    "message":"","sheets":2,"cells":40,"outputs":["a/b.sdc.json"],"seconds":0.012}
//
// input and outputs are relative paths ('/'-separated; outputs relative to the
// output folder). Names are bytes on Linux: bytes that are not UTF-8 are
// written as the lone surrogates U+DC80..U+DCFF (Python's "surrogateescape"),
// so every line is JSON and the name reads back exactly. Each line goes out in
// one write, so a killed run leaves at worst one incomplete last line; a
// reader skips lines that do not parse.
#ifndef SDCBATCH_MANIFEST_H
#define SDCBATCH_MANIFEST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json_string.h"

namespace sdcbatch {

struct Entry {
    std::string input;
    uint64_t bytes = 0;
    std::string sha256;  // "" when the input could not be read
    std::string status;
    int exit = 0;
    std::string message;
    uint32_t sheets = 0;
    uint64_t cells = 0;
    std::vector<std::string> outputs;
    double seconds = 0;
};

// The line for an entry, with its newline.
std::string FormatEntry(const Entry &entry);

// Parses one line; false when it is not a complete entry (input and status
// are required, other fields default).
bool ParseEntry(const std::string &line, Entry *entry);

// The last entry of every input in a manifest file's text, by input.
std::map<std::string, Entry> LastEntries(const std::string &text);

// A JSON string literal of bytes, as above: the host programs' one
// (json_string.h).
using sdchost::AppendJsonString;

}  // namespace sdcbatch

#endif
