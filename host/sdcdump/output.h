// output.h - output that appears whole or not at all.
//
// Every file sdcdump writes is first written to a temporary file in the same
// folder and renamed over its final name only once it is complete, so a run
// that fails part-way leaves no half-written file behind. Output meant for
// standard output is gathered the same way in a temporary file and copied out
// at the end.
#ifndef SDCDUMP_OUTPUT_H
#define SDCDUMP_OUTPUT_H

#include <fstream>
#include <string>

namespace sdcdump {

class AtomicOutput {
public:
    AtomicOutput() = default;
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    // finalPath empty: standard output.
    bool Open(const std::string &finalPath, std::string *error);
    std::ostream &Stream() { return out_; }
    bool Commit(std::string *error);
    void Abort();

private:
    std::string final_;
    std::string temp_;
    std::ofstream out_;
    bool open_ = false;
};

// Creates a folder and its parents; false with *error set when it cannot.
bool MakeFolders(const std::string &path, std::string *error);

}  // namespace sdcdump

#endif
