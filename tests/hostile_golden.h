// hostile_golden.h - the golden documents (tests/golden/<name>.d) as streams,
// and the seeded generator, for the sweeps of tests/hostile_*.cpp.
#ifndef SDC_TESTS_HOSTILE_GOLDEN_H
#define SDC_TESTS_HOSTILE_GOLDEN_H

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "fixture.h"

namespace sdchostile {

using sdckit::Bytes;
using sdckit::Streams;

struct Golden {
    std::string name;
    Streams streams;
};

// The documents of a folder that holds <name>.d folders, by name.
inline std::vector<Golden> GoldenDocumentsIn(const std::string &dir)
{
    std::vector<Golden> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() < 3 || n.compare(n.size() - 2, 2, ".d") != 0) continue;
            Golden g{n.substr(0, n.size() - 2), {}};
            for (const char *stream : sdchostile::kStreamNames) {
                std::ifstream in(dir + "/" + n + "/" + stream, std::ios::binary);
                if (in)
                    g.streams[stream] = Bytes(std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>());
            }
            out.push_back(std::move(g));
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end(),
              [](const Golden &a, const Golden &b) { return a.name < b.name; });
    return out;
}

// Those of tests/golden, read once.
inline const std::vector<Golden> &GoldenDocuments()
{
    static const std::vector<Golden> docs = [] {
        std::string here = __FILE__;  // tests/hostile_golden.h
        return GoldenDocumentsIn(here.substr(0, here.find_last_of('/')) + "/golden");
    }();
    return docs;
}

// A small fast generator with a fixed seed, the same on every platform.
struct SplitMix {
    uint64_t state;
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
};

}  // namespace sdchostile

#endif  // SDC_TESTS_HOSTILE_GOLDEN_H
