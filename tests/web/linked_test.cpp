// The filter linked into the program beside the host library, as the
// WebAssembly module has it (Filter::UseLinked instead of loading the
// library): the same JSON as the golden runs of sdcdump, document by
// document, converted into memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdchost.h"
#include "writer.h"

using namespace sdchost;

namespace {

std::string Bytes(const std::string &path)
{
    std::string text;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "(none: " + path + ")";
    for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
    std::fclose(f);
    return text;
}

TEST(LinkedFilter, SameJsonAsTheGoldenRuns)
{
    Filter filter;
    filter.UseLinked(&VwGetRtns);
    ASSERT_TRUE(filter.Loaded());
    const std::string golden = SDC_GOLDEN_DIR;
    struct Case {
        const char *expected, *document;
    };
    for (const Case &c : {Case{"demo", "demo.sdc"}, Case{"cells", "cells.sdc"},
                          Case{"sheets", "sheets.sdc"}, Case{"properties", "properties.sdc"},
                          Case{"pools", "pools.sdc"}, Case{"own-pools", "own-pools.sdc"},
                          Case{"sample", "../data/testStarOffice-5.2-calc.sdc"}}) {
        Options options;
        options.displayName = c.document;
        std::vector<MemoryOutput> outputs;
        ConvertInfo info;
        Result r = ConvertToMemory(filter, golden + "/" + c.document, options, *FindWriter("json"),
                                   WriterOptions(), &outputs, &info);
        ASSERT_TRUE(r.ok()) << c.document << ": " << r.message;
        ASSERT_EQ(outputs.size(), 1u) << c.document;
        EXPECT_EQ(outputs[0].bytes, Bytes(golden + "/expected/" + c.expected + "-json.out"))
            << c.document;
    }
}

}  // namespace
