// The filter keeps no state outside its instance records: eight documents
// read at the same time, each on its own thread through its own instance and
// its own host objects, give each exactly the trace of a run alone. Built and
// run under ThreadSanitizer too (the tsan preset runs only this suite).
//
// Global option 112 is process-wide, as a host's settings are: it stays unset
// for the whole test (every reader takes 2 KB), and each thread's host cuts
// its reads to its own size instead, so that the readers refill at different
// moments.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "fixture.h"
#include "memstream.h"
#include "recorder.h"
#include "sdc_platform.h"

namespace {

using sdckit::AttrPool;
using sdckit::AttrRecord;
using sdckit::BodyWriter;
using sdckit::Bytes;
using sdckit::Streams;

Streams Golden(const std::string &name)
{
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.find_last_of('/')) + "/golden/" + name + ".d/";
    Streams streams;
    for (const char *stream : {sdckit::kBodyStream, sdckit::kStyleStream, sdckit::kInfoStream,
                               sdckit::kVersionStream}) {
        std::ifstream in(dir + stream, std::ios::binary);
        if (in)
            streams[stream] =
                Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return streams;
}

// Every column of a sheet, a few values each.
Streams Wide()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    for (int c = 0; c < 256; c++) {
        b.Column(static_cast<uint8_t>(c));
        for (int r = 0; r < 4; r++) b.ValueCell(static_cast<uint16_t>(r * 3 + c % 3), c * 10.0 + r);
    }
    b.EndColumns().Options("Wide");
    sdckit::Document d;
    d.body = b.Finish();
    return d.Build();
}

// Long texts with line breaks and tabs, over several buffers' worth of bytes.
Streams Texts()
{
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    for (int c = 0; c < 8; c++) {
        b.Column(static_cast<uint8_t>(c));
        for (int r = 0; r < 200; r++)
            b.TextCell(static_cast<uint16_t>(r), "row " + std::to_string(r) + "\tcolumn " +
                                                     std::to_string(c) + "\nsecond line");
    }
    b.EndColumns().Options("Texts");
    sdckit::Document d;
    d.body = b.Finish();
    return d.Build();
}

// Rich-text cells whose texts come from the attribute pool, moving its cursor.
Streams Pool()
{
    AttrPool pool;
    pool.m = 3;
    pool.records = {AttrRecord(0x0FA0, {"x", "y"}),
                    AttrRecord(sdckit::kAttrText, {"one", "two", "three", "four"})};
    BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    for (int c = 0; c < 4; c++) {
        b.Column(static_cast<uint8_t>(c));
        for (int r = 0; r < 300; r++) {
            uint16_t attr = r % 5 == 4 ? 0x0FA0 : sdckit::kAttrText;
            b.RichTextCell(static_cast<uint16_t>(r * 2),
                           sdckit::RichText::Paragraphs({{"p" + std::to_string(r), attr}}));
        }
    }
    b.EndColumns().Options("Pool");
    sdckit::Document d;
    d.body = b.Finish();
    d.style = sdckit::StyleStream(pool);
    return d.Build();
}

// Many small sheets: many sections.
Streams ManySheets()
{
    BodyWriter b;
    b.BeginDocument();
    for (int s = 0; s < 120; s++) {
        b.BeginSheet().BeginColumns().Column(static_cast<uint8_t>(s % 7));
        b.ValueCell(static_cast<uint16_t>(s), s).TextCell(static_cast<uint16_t>(s + 1), "t");
        b.EndColumns().Options("Sheet " + std::to_string(s));
    }
    sdckit::Document d;
    d.body = b.Finish();
    return d.Build();
}

struct Job {
    std::string name;
    Streams streams;
    sdckit::StreamScript script;
    sdchost::DriveOptions options;
    std::string alone;  // the trace of a run alone
};

std::string ReadDocument(const Job &job)
{
    sdckit::MemStorage storage(job.streams, job.script);
    return sdchost::Drive(VwGetRtns, storage.Host(), job.options).trace;
}

TEST(HostileThreads, EightDocumentsAtOnceGiveTheirTracesAlone)
{
    UTUnsetGlobalOption(SDC_OPTION_BUFFER_KB);
    std::vector<Job> jobs(8);
    jobs[0] = {"cells", Golden("cells"), {}, {}, {}};
    jobs[1] = {"demo", Golden("demo"), {}, {}, {}};
    jobs[2] = {"properties", Golden("properties"), {}, {}, {}};
    jobs[3] = {"sheets", Golden("sheets"), {}, {}, {}};
    jobs[4] = {"wide", Wide(), {}, {}, {}};
    jobs[5] = {"texts", Texts(), {}, {}, {}};
    jobs[6] = {"pool", Pool(), {}, {}, {}};
    jobs[7] = {"many sheets", ManySheets(), {}, {}, {}};
    const uint32_t chunks[8] = {0, 1, 7, 64, 3, 1000, 13, 0};
    for (size_t i = 0; i < jobs.size(); i++) {
        jobs[i].script.maxReadChunk = chunks[i];
        jobs[i].script.refuseLargeQuery = i % 3 == 1;
        jobs[i].options.reread = i % 2 == 1;
        jobs[i].options.stopCells = static_cast<uint32_t>(i % 4);
        jobs[i].alone = ReadDocument(jobs[i]);
        ASSERT_NE(jobs[i].alone.find("@VwStreamClose"), std::string::npos) << jobs[i].name;
    }

    SdcHeapStats before;
    SdcHeapGetStats(&before);
    const uint64_t strayBefore = sdchost::Recorder::StrayCalls();
    const int kRounds = 6;
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> traces(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); i++) {
        threads.emplace_back([&, i] {
            // Start together, so that the readings overlap.
            ready.fetch_add(1);
            while (ready.load() < static_cast<int>(jobs.size())) std::this_thread::yield();
            for (int round = 0; round < kRounds; round++)
                traces[i].push_back(ReadDocument(jobs[i]));
        });
    }
    for (std::thread &t : threads) t.join();

    for (size_t i = 0; i < jobs.size(); i++) {
        SCOPED_TRACE(jobs[i].name);
        ASSERT_EQ(traces[i].size(), static_cast<size_t>(kRounds));
        for (int round = 0; round < kRounds; round++)
            EXPECT_TRUE(traces[i][static_cast<size_t>(round)] == jobs[i].alone)
                << "round " << round << " differs from the run alone";
    }
    SdcHeapStats after;
    SdcHeapGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    EXPECT_EQ(sdchost::Recorder::StrayCalls(), strayBefore);
}

}  // namespace
