// progress.h - the batch's status line on a terminal and its summary.
#ifndef SDCBATCH_PROGRESS_H
#define SDCBATCH_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace sdcbatch {

class ProgressLine {
public:
    // active: draw the line (a terminal, or forced); quiet: errors only.
    ProgressLine(std::FILE *out, bool active, bool quiet);
    // Counts as they stand; the line is redrawn at most ten times a second.
    void Update(uint64_t done, uint64_t total, bool totalKnown, uint64_t failed, uint64_t bytes,
                bool force = false);
    // A line that must stay (an error): the status line is taken down first.
    void Print(const std::string &line);
    // Takes the status line down for good.
    void Finish();
    double Elapsed() const;

private:
    void Clear();
    std::FILE *out_;
    bool active_;
    bool shown_ = false;
    double start_;
    double lastDraw_ = -1;
    std::string last_;  // the line as last drawn, to redraw after Print
};

double Now();  // seconds on a monotonic clock

}  // namespace sdcbatch

#endif
