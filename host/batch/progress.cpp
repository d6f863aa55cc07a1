// progress.cpp - one status line on standard error, rewritten in place.
#include "progress.h"

#include <time.h>

namespace sdcbatch {

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

namespace {

std::string Clock(double seconds)
{
    if (seconds < 0) seconds = 0;
    uint64_t s = uint64_t(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                      (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(s / 60),
                      (unsigned long long)(s % 60));
    return text;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE *out, bool active, bool quiet)
    : out_(out), active_(active && !quiet), start_(Now())
{
}

double ProgressLine::Elapsed() const { return Now() - start_; }

void ProgressLine::Update(uint64_t done, uint64_t total, bool totalKnown, uint64_t failed,
                          uint64_t bytes, bool force)
{
    if (!active_) return;
    double now = Now();
    if (!force && lastDraw_ >= 0 && now - lastDraw_ < 0.1) return;
    lastDraw_ = now;
    double elapsed = now - start_;
    char line[256];
    std::string left = "?";
    if (totalKnown && done > 0 && done <= total)
        left = Clock(elapsed / double(done) * double(total - done));
    std::snprintf(line, sizeof line, "%llu/%llu%s documents, %llu failed, %.1f MB/s, %s elapsed, %s left",
                  (unsigned long long)done, (unsigned long long)total, totalKnown ? "" : "+",
                  (unsigned long long)failed,
                  elapsed > 0 ? double(bytes) / 1e6 / elapsed : 0.0, Clock(elapsed).c_str(),
                  left.c_str());
    last_ = line;
    std::fprintf(out_, "\r%s\033[K", line);
    std::fflush(out_);
    shown_ = true;
}

void ProgressLine::Clear()
{
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    shown_ = false;
}

void ProgressLine::Print(const std::string &line)
{
    Clear();
    std::fprintf(out_, "%s\n", line.c_str());
    // The status line comes back at once unless it was drawn less than a
    // tenth of a second ago; then the next Update draws it, so a burst of
    // errors does not redraw it more than ten times a second either.
    double now = Now();
    if (active_ && !last_.empty() && (lastDraw_ < 0 || now - lastDraw_ >= 0.1)) {
        std::fprintf(out_, "\r%s\033[K", last_.c_str());
        shown_ = true;
        lastDraw_ = now;
    }
    std::fflush(out_);
}

void ProgressLine::Finish()
{
    Clear();
    std::fflush(out_);
    active_ = false;
}

}  // namespace sdcbatch
