// hostile_inputs.h - a seeded set of damaged documents made from the golden
// documents, the same on every build (x86-64, i386, the Windows DLL's
// driver), so that their traces can be compared input by input
// (tests/hostile_driver.cpp, scripts/compare-builds).
//
// Input i is made from a golden document and one of its sub-streams, both
// drawn from the seed, by one of three kinds of damage in turn:
//   truncation  the sub-stream cut at a drawn length;
//   flips       one to four drawn bytes changed by a drawn non-zero mask;
//   extreme     0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000 or
//               0xFFFFFFFF written as a 16- or 32-bit value at a drawn offset;
// and read under host behaviours drawn from the same seed (the control bytes
// of fuzz/harness.h: rereads, stops, section answers, buffer sizes, read
// sizes, refused seeks, failing reads), one input in eight with a lying host
// as well (reads that over-report, a Tell that lies, seeks that land
// elsewhere). Only the generator below decides an input: SplitMix and the
// arithmetic are the same on every width and platform.
#ifndef SDC_TESTS_HOSTILE_INPUTS_H
#define SDC_TESTS_HOSTILE_INPUTS_H

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "hostile_golden.h"

namespace sdchostile {

struct Damaged {
    std::string label;  // what was done, for reports
    DocumentCase dc;
};

inline const uint32_t kExtremeValues[8] = {0,          1,          0x7FFF,     0x8000,
                                           0xFFFF,     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

inline std::vector<Damaged> DamagedSet(const std::vector<Golden> &docs, uint64_t seed,
                                       uint32_t count)
{
    std::vector<Damaged> out;
    if (docs.empty()) return out;
    SplitMix rng{seed};
    // Ends: count inputs, one per pass.
    for (uint32_t i = 0; i < count; i++) {
        const Golden &g = docs[rng.Below(static_cast<uint32_t>(docs.size()))];
        Streams streams = g.streams;
        auto it = streams.begin();
        std::advance(it, static_cast<long>(rng.Below(static_cast<uint32_t>(streams.size()))));
        Bytes &b = it->second;
        const uint32_t size = static_cast<uint32_t>(b.size());
        std::string label = g.name + "/" + it->first + " ";
        switch (i % 3) {
        case 0: {
            const uint32_t keep = rng.Below(size + 1);
            b.resize(keep);
            label += "cut to " + std::to_string(keep);
            break;
        }
        case 1: {
            const uint32_t flips = 1 + rng.Below(4);
            label += "flips";
            for (uint32_t f = 0; f < flips && size != 0; f++) {
                const uint32_t at = rng.Below(size);
                const uint8_t mask = static_cast<uint8_t>(1 + rng.Below(255));
                b[at] ^= mask;
                label += " " + std::to_string(at) + "^" + std::to_string(mask);
            }
            break;
        }
        default: {
            const uint32_t v = kExtremeValues[rng.Below(8)];
            const uint32_t width = v > 0xFFFF || rng.Below(2) == 1 ? 4 : 2;
            const uint32_t at = rng.Below(size);
            for (uint32_t k = 0; k < width && at + k < size; k++)
                b[at + k] = static_cast<uint8_t>(v >> (8 * k));
            label += std::to_string(v) + " as " + std::to_string(width) + " bytes at " +
                     std::to_string(at);
            break;
        }
        }
        Control control{};
        for (uint8_t &c : control) c = static_cast<uint8_t>(rng.Next());
        control[0] &= 0x01;  // keep every sub-stream present
        control[1] = static_cast<uint8_t>(rng.Below(4));
        control[2] = static_cast<uint8_t>(rng.Below(6));
        if (rng.Below(4) != 0) control[4] = 0;  // mostly one byte per Read: bound checked
        control[6] = rng.Below(8) == 0 ? control[6] : 0;
        control[7] = rng.Below(8) == 0 ? control[7] : 0;
        std::vector<uint8_t> input = EncodeDocumentCase(control, streams);
        Damaged d{label, ParseDocumentCase(input.data(), input.size())};
        if (rng.Below(8) == 0) {
            switch (rng.Below(3)) {
            case 0:
                d.dc.script.overReportFrom = 1 + rng.Below(16);
                d.dc.script.overReportBy = 0xFFFFFFFFu;
                d.label += ", reads over-report";
                break;
            case 1:
                d.dc.script.lieTellFrom = 1 + rng.Below(16);
                d.dc.script.tellOffBy = 1 + rng.Below(0x10000);
                d.label += ", Tell lies";
                break;
            default:
                d.dc.script.misSeekFrom = 1 + rng.Below(8);
                d.dc.script.seekOffBy = 1 + rng.Below(0x10000);
                d.label += ", seeks land elsewhere";
                break;
            }
        }
        d.label += " | " + d.dc.summary;
        out.push_back(std::move(d));
    }
    return out;
}

// FNV-1a, 64 bits: enough to tell two traces apart.
inline uint64_t TraceHash(const std::string &trace)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : trace) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

}  // namespace sdchostile

#endif  // SDC_TESTS_HOSTILE_INPUTS_H
