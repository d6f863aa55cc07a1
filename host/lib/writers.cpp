// The table of output formats, and the formatting of rows on several threads.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "writer.h"
#include "writers.h"

namespace sdchost {

const std::vector<WriterInfo> &Writers()
{
    static const std::vector<WriterInfo> table = {
        {"csv", ".csv", true, false, false,
         "one sheet as CSV (RFC 4180), or every sheet into a folder", MakeCsvWriter},
        {"json", ".json", false, false, false,
         "the whole document: properties, versions, sheets, typed cells", MakeJsonWriter},
        {"trace", ".trace", false, false, true,
         "every call the filter makes, one line each (for testing the filter)", nullptr},
        {"text", ".txt", false, false, false,
         "properties, then every sheet's rows as tab-separated text (for search indexing)",
         MakeTextWriter},
        {"ods", ".ods", false, true, false,
         "an OpenDocument spreadsheet: every sheet, typed cells, the properties", MakeOdsWriter},
        {"xlsx", ".xlsx", false, true, false,
         "an Excel workbook (Office Open XML): every sheet, typed cells, the properties",
         MakeXlsxWriter},
        {"info", ".info", false, false, false,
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

bool FormatRows(const Sheet &sheet, uint64_t cellsPerRange,
                const std::function<void(uint32_t, uint32_t, std::string &)> &format,
                const std::function<bool(std::string &)> &put)
{
    const uint32_t rows = sheet.usedRows;
    const uint64_t cells = sheet.CellCount();
    unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    if (const char *env = std::getenv("SDCHOST_THREADS"); env != nullptr && *env != 0)
        threads = static_cast<unsigned>(std::clamp(std::atoi(env), 1, 16));
    if (cells < 4 * cellsPerRange || rows < 2 * threads) {
        std::string text;
        format(0, rows, text);
        return put(text);
    }
    const uint64_t perRow = std::max<uint64_t>(1, cells / rows);
    const uint32_t step = static_cast<uint32_t>(std::max<uint64_t>(1, cellsPerRange / perRow));

    // Waves of up to `threads` ranges, each range on a thread of its own. While
    // one wave is put, the next is formatted: two waves at most are held, and
    // `threads` threads at most format at once.
    struct Wave {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        std::vector<std::string> texts;
        std::vector<std::thread> workers;
        void Join()
        {
            for (std::thread &w : workers) w.join();
            workers.clear();
        }
    };
    uint32_t at = 0;
    // The next ranges from `at` on; each takes at least one row, so the waves
    // reach the last row.
    auto launch = [&](Wave &w) {
        w.ranges.clear();
        for (unsigned t = 0; t < threads && at < rows; t++) {
            const uint32_t end = rows - at > step ? at + step : rows;
            w.ranges.emplace_back(at, end);
            at = end;
        }
        w.texts.resize(w.ranges.size());
        for (size_t t = 0; t < w.ranges.size(); t++) {
            // Each thread appends to a string of its own, not to texts[t]: the
            // strings' headers share cache lines, and every append writes one.
            w.workers.emplace_back([&format, &w, t] {
                std::string text;
                text.swap(w.texts[t]);
                format(w.ranges[t].first, w.ranges[t].second, text);
                w.texts[t].swap(text);
            });
        }
    };
    Wave waves[2];
    launch(waves[0]);
    bool ok = true;
    for (int current = 0; ok && !waves[current].ranges.empty(); current ^= 1) {
        Wave &now = waves[current];
        Wave &next = waves[current ^ 1];
        now.Join();
        next.ranges.clear();
        if (at < rows) launch(next);  // formatted while this wave is put
        for (size_t t = 0; ok && t < now.ranges.size(); t++) {
            ok = put(now.texts[t]);
            now.texts[t].clear();
        }
        now.ranges.clear();
    }
    waves[0].Join();
    waves[1].Join();
    return ok;
}

}  // namespace sdchost
