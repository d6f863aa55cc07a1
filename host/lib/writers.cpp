// The table of output formats, and the formatting of rows on several threads.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "writer.h"
#include "writers.h"

namespace sdchost {

// Each format's maker, defined in its own file (csv_writer.cpp, ...).
std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions &options, Sink &sink);
std::unique_ptr<Writer> MakeJsonWriter(const WriterOptions &options, Sink &sink);
std::unique_ptr<Writer> MakeTraceWriter(const WriterOptions &options, Sink &sink);
std::unique_ptr<Writer> MakeTextWriter(const WriterOptions &options, Sink &sink);
std::unique_ptr<Writer> MakeHtmlWriter(const WriterOptions &options, Sink &sink);
std::unique_ptr<Writer> MakeMarkdownWriter(const WriterOptions &options, Sink &sink);
std::unique_ptr<Writer> MakeOdsWriter(const WriterOptions &options, Sink &sink);
std::unique_ptr<Writer> MakeXlsxWriter(const WriterOptions &options, Sink &sink);
std::unique_ptr<Writer> MakeInfoWriter(const WriterOptions &options, Sink &sink);

// The table: a row per format, in --help order.
const std::vector<WriterInfo> &Writers()
{
    // The options beyond the common ones: every format but the trace decodes
    // texts; CSV alone is per sheet.
    constexpr unsigned kText = kTakesEncoding;
    constexpr unsigned kSheets = kTakesSheet | kTakesDates | kTakesDelimiter | kTakesLf |
                                 kTakesTemplate | kTakesEncoding;
    constexpr uint32_t kKb = kConversionBufferKb;
    static const std::vector<WriterInfo> table = {
        {"csv", ".csv", true, false, kSheets, kKb, "text/csv; charset=utf-8",
         "one sheet as CSV (RFC 4180), or every sheet into a folder", MakeCsvWriter},
        {"json", ".json", false, false, kText, kKb, "application/json",
         "the whole document: properties, versions, sheets, typed cells", MakeJsonWriter},
        {"trace", ".trace", false, false, 0, 0, "text/plain; charset=utf-8",
         "every call the filter makes, one line each (for testing the filter)", MakeTraceWriter},
        {"text", ".txt", false, false, kText | kTakesDates, kKb, "text/plain; charset=utf-8",
         "properties, then every sheet's rows as tab-separated text (for search indexing)",
         MakeTextWriter},
        {"html", ".html", false, false, kText, kKb, "text/html; charset=utf-8",
         "one self-contained HTML page: the properties, every sheet as a table", MakeHtmlWriter},
        {"md", ".md", false, false, kText | kTakesHeaderRow, kKb, "text/markdown; charset=utf-8",
         "GitHub-flavoured Markdown: the title, every sheet as a table of the texts shown",
         MakeMarkdownWriter},
        {"ods", ".ods", false, true, kText, kKb, "application/vnd.oasis.opendocument.spreadsheet",
         "an OpenDocument spreadsheet: every sheet, typed cells, the properties", MakeOdsWriter},
        {"xlsx", ".xlsx", false, true, kText, kKb,
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
         "an Excel workbook (Office Open XML): every sheet, typed cells, the properties",
         MakeXlsxWriter},
        {"info", ".info", false, false, kText, kKb, "text/plain; charset=utf-8",
         "a short summary: format, properties, versions, sheets", MakeInfoWriter},
    };
    return table;
}

const WriterInfo *FindWriter(const std::string &name)
{
    for (const WriterInfo &w : Writers())
        if (name == w.name) return &w;
    return nullptr;
}

std::string FormatList(bool suffixes)
{
    std::string list;
    for (const WriterInfo &w : Writers())
        list += (list.empty() ? "" : ", ") + std::string(suffixes ? w.suffix : w.name);
    return list;
}

unsigned WorkerThreads(unsigned cap)
{
    if (const char *env = std::getenv("SDCHOST_THREADS"); env != nullptr && *env != 0)
        return static_cast<unsigned>(std::clamp(std::atoi(env), 1, 16));
    // Asked once: the library reads /sys for it on every call, three system
    // calls for each document a batch worker writes.
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cap, cores);
}

bool FormatRows(const Sheet &sheet, uint64_t cellsPerRange,
                const std::function<void(uint32_t, uint32_t, std::string &)> &format,
                const std::function<bool(std::string &)> &put, unsigned maxThreads)
{
    const uint32_t rows = sheet.usedRows;
    const uint64_t cells = sheet.CellCount();
    const unsigned threads = WorkerThreads(maxThreads);
    if (cells < 4 * cellsPerRange || rows < 2 * threads) {
        std::string text;
        format(0, rows, text);
        return put(text);
    }
    const uint64_t perRow = std::max<uint64_t>(1, cells / rows);
    const uint32_t step = static_cast<uint32_t>(std::max<uint64_t>(1, cellsPerRange / perRow));
    const uint64_t count = (uint64_t{rows} + step - 1) / step;  // ranges; each at least one row
    const uint64_t window = uint64_t{threads} + 1;             // ranges taken and not yet put

    // A pool of `threads` workers, each taking the next range as soon as it is
    // done with one (no wave waits for its slowest range), while the calling
    // thread puts the ranges in order. Range k's text goes to slot k % window;
    // a worker takes range k only once range k - window has been put, so at
    // most `window` ranges are held.
    struct Slot {
        std::string text;
        bool ready = false;
    };
    std::vector<Slot> slots(static_cast<size_t>(window));  // at most 17
    std::mutex lock;
    std::condition_variable readyChanged, spaceChanged;
    uint64_t next = 0;  // the next range to take
    uint64_t put_ = 0;  // ranges put
    bool stop = false;
    std::exception_ptr failure;  // what a worker threw (memory): rethrown on this thread
    auto work = [&] {
      try {
        std::string text;
        std::unique_lock<std::mutex> hold(lock);
        // Each turn takes one range; the loop ends once every range is taken
        // or the calling thread stops.
        for (;;) {
            spaceChanged.wait(hold, [&] { return stop || next >= count || next < put_ + window; });
            if (stop || next >= count) return;
            const uint64_t k = next++;
            hold.unlock();
            const uint32_t begin = static_cast<uint32_t>(k * step);
            const uint32_t end = rows - begin > step ? begin + step : rows;
            text.clear();
            format(begin, end, text);
            hold.lock();
            Slot &slot = slots[static_cast<size_t>(k % window)];
            slot.text.swap(text);
            slot.ready = true;
            // Only the calling thread waits for a range, and only for the
            // next one to put: woken for that one alone.
            if (k == put_) {
                hold.unlock();
                readyChanged.notify_one();
                hold.lock();
            }
        }
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = std::current_exception();
        stop = true;
        spaceChanged.notify_all();
        readyChanged.notify_all();
      }
    };
    std::vector<std::thread> workers;
    auto join = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
            spaceChanged.notify_all();
        }
        for (std::thread &w : workers) w.join();
        workers.clear();
    };
    try {
        workers.reserve(threads);
        for (unsigned t = 0; t < threads; t++) workers.emplace_back(work);
    } catch (const std::system_error &) {
        // No more threads to be had: the ones started do the work, and with
        // none the calling thread does it alone.
        if (workers.empty()) {
            // The same ranges one after the other, so that no more than one
            // range's text is held. Ends: each pass moves on by step (at
            // least one row) towards rows.
            std::string text;
            for (uint32_t begin = 0; begin < rows; begin += step) {
                text.clear();
                format(begin, static_cast<uint32_t>(std::min<uint64_t>(rows, uint64_t{begin} + step)), text);
                if (!put(text)) return false;
            }
            return true;
        }
    }
    bool ok = true;
    std::string text;
    // One range put a turn, in order, until all are, put fails or a worker
    // fails.
    for (uint64_t k = 0; ok && k < count; k++) {
        {
            std::unique_lock<std::mutex> hold(lock);
            Slot &slot = slots[static_cast<size_t>(k % window)];
            readyChanged.wait(hold, [&] { return slot.ready || failure != nullptr; });
            if (!slot.ready) break;
            text.swap(slot.text);
            slot.ready = false;
            put_ = k + 1;
        }
        // One more range may be taken: one worker woken for it (one not
        // waiting looks for itself before it waits).
        spaceChanged.notify_one();
        try {
            ok = put(text);
        } catch (...) {
            join();
            throw;
        }
        text.clear();
    }
    join();
    if (failure) std::rethrow_exception(failure);
    return ok;
}

}  // namespace sdchost
