// Cut documents: every golden document and the real StarOffice sample, cut
// at every length in each of their streams, driven through the reference
// host's loop. A cut that changes anything the host receives is reported:
// the open answers 12, or every call that sends the end-of-document break
// does. A cut that is not reported changes nothing (it removed only bytes
// that the readers pass over without reading them). Whole documents answer 0
// to every call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cell_trace.h"
#include "hostile_golden.h"
#include "sdc_state.h"

namespace {

using sdckit::Bytes;
using sdckit::Streams;

// What the host saw of one run.
struct Outcome {
    int32_t open = -1;
    std::string output;               // the output-routine lines, no entry-point line
    std::vector<int32_t> endResults;  // results of the calls that sent SOEmitBreak(2, 0)
    std::vector<std::string> odd;     // any other entry-point line with a result but 0
};

Outcome DriveCut(const Streams &streams, bool reread)
{
    sdckit::MemStorage storage(streams);
    sdchost::DriveOptions options;
    options.reread = reread;
    const sdchost::DriveResult r = sdchost::Drive(VwGetRtns, storage.Host(), options);
    EXPECT_EQ(storage.OpenChildren(), 0);
    EXPECT_NE(r.status, sdchost::DriveStatus::ReadLimit);
    Outcome o;
    o.open = r.openResult;
    std::istringstream lines(r.trace);
    std::string line, previous;
    // Ends: at the trace's last line.
    while (std::getline(lines, line)) {
        if (line.rfind('@', 0) != 0) {
            o.output += line + "\n";
        } else if (line.rfind("@VwStreamRead ", 0) == 0 ||
                   line.rfind("@VwStreamSection ", 0) == 0) {
            const int32_t result = std::atoi(line.c_str() + line.find(' ') + 1);
            if (previous == "SOEmitBreak 0x2 0x0")
                o.endResults.push_back(result);
            else if (result != 0)
                o.odd.push_back(line);
        }
        previous = line;
    }
    return o;
}

// The first line in which two outputs differ, and its number; "" when equal.
std::string FirstDifference(const std::string &a, const std::string &b)
{
    if (a == b) return "";
    std::istringstream x(a), y(b);
    std::string l, m;
    // Ends: at the shorter output's end at the latest.
    for (int n = 1;; n++) {
        const bool more = static_cast<bool>(std::getline(x, l));
        const bool other = static_cast<bool>(std::getline(y, m));
        if (!more || !other || l != m)
            return "line " + std::to_string(n) + ": \"" + (more ? l : "(end)") + "\" instead of \"" +
                   (other ? m : "(end)") + "\"";
    }
}

struct Document {
    std::string name;
    Streams streams;
};

std::vector<Document> Documents()
{
    std::vector<Document> docs;
    for (const sdchostile::Golden &g : sdchostile::GoldenDocuments())
        docs.push_back({g.name, g.streams});
    std::string here = __FILE__;  // tests/cut_documents_test.cpp
    for (const sdchostile::Golden &g :
         sdchostile::GoldenDocumentsIn(here.substr(0, here.find_last_of('/')) + "/data"))
        docs.push_back({g.name, g.streams});
    return docs;
}

TEST(CutDocuments, EveryCutThatChangesTheOutputIsReported)
{
    const std::vector<Document> docs = Documents();
    ASSERT_GE(docs.size(), 9u);
    bool sample = false;
    uint64_t cuts = 0, reported = 0;
    for (const Document &doc : docs) {
        SCOPED_TRACE(doc.name);
        sample = sample || doc.name == "testStarOffice-5.2-calc";
        const Outcome whole[2] = {DriveCut(doc.streams, false), DriveCut(doc.streams, true)};
        // The documents that do not open are not cut, nor those damaged as
        // they stand (no "SfxDocumentInfo").
        if (whole[0].open != 0 || whole[0].endResults.empty() || whole[0].endResults.front() != 0)
            continue;
        for (const Outcome &o : whole) {
            // One end-of-document break, or one per pass of a reread when the
            // last reading sends it (not when a section start does).
            EXPECT_FALSE(o.endResults.empty());
            for (int32_t r : o.endResults) EXPECT_EQ(r, 0);
        }
        EXPECT_TRUE(whole[0].odd.empty() && whole[1].odd.empty());
        for (const char *stream : sdchostile::kStreamNames) {
            auto it = doc.streams.find(stream);
            if (it == doc.streams.end()) continue;
            const Bytes &bytes = it->second;
            // Ends: one run per length below the stream's size.
            for (size_t n = 0; n < bytes.size(); n++) {
                SCOPED_TRACE(std::string(stream) + " cut to " + std::to_string(n) + " bytes");
                Streams cut = doc.streams;
                cut[stream] = Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
                const bool reread = n % 5 == 0;  // both passes of a reread, now and then
                const Outcome o = DriveCut(cut, reread);
                cuts++;
                EXPECT_TRUE(o.odd.empty()) << o.odd.front();
                const bool seen = o.open == SDC_DAMAGED ||
                                  (o.open == 0 && !o.endResults.empty() &&
                                   o.endResults.front() == SDC_DAMAGED);
                if (o.open == 0) {
                    // Every call that ends the document answers alike.
                    ASSERT_FALSE(o.endResults.empty());
                    for (int32_t r : o.endResults) EXPECT_EQ(r, o.endResults.front());
                    EXPECT_TRUE(o.endResults.front() == 0 || o.endResults.front() == SDC_DAMAGED);
                } else {
                    EXPECT_EQ(o.open, SDC_DAMAGED);
                }
                if (seen) {
                    reported++;
                } else {
                    EXPECT_EQ(FirstDifference(o.output, whole[reread].output), "")
                        << "a cut changed the output unreported";
                }
            }
        }
    }
    EXPECT_TRUE(sample) << "the real sample is missing from tests/data";
    std::printf("[ cuts     ] %llu cuts, %llu reported as damaged, the rest unchanged\n",
                static_cast<unsigned long long>(cuts), static_cast<unsigned long long>(reported));
}

// After the end of a cut document every further call that sends the
// end-of-document break answers 12 again, and a restored SavePoint does not
// clear the mark; on the whole document the same calls answer 0.
TEST(CutDocuments, TheMarkOutlastsTheEndAndARestoredPosition)
{
    const Streams whole = sdchostile::GoldenDocuments().front().streams;  // cells
    Streams cut = whole;
    Bytes &body = cut[sdckit::kBodyStream];
    body.resize(body.size() - 40);
    const Streams *const docs[] = {&whole, &cut};
    for (const Streams *doc : docs) {
        const int32_t end = doc == &cut ? SDC_DAMAGED : 0;
        SCOPED_TRACE(end);
        sdckit::MemStorage storage(*doc);
        sdchost::Recorder recorder;
        ProcRecord *proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        SdcWord handle = 0;
        VwLocalUp(0, &handle, proc);
        recorder.Register(proc, VwSetSoRtn, VwSetUser);
        FileInfo info;
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(VwStreamOpen(storage.Host(), 0, 0, &info, proc), 0);
        ASSERT_EQ(VwStreamSection(storage.Host(), proc), 0);
        uint8_t saved[SDC_SAVEPOINT_SIZE];
        VwStreamTell(storage.Host(), proc);
        VwGetData(saved, proc);
        recorder.TakeTrace();
        int32_t rc = -1;
        // Ends: each pass reads one sheet to its end, or the document; a
        // golden document has a few sheets.
        for (int i = 0; i < 20 && rc < 0; i++) {
            const int32_t read = VwStreamRead(storage.Host(), proc);
            const std::string t = recorder.TakeTrace();
            if (t.find("SOEmitBreak 0x2 0x0") != std::string::npos) {
                rc = read;
            } else if (t.find("SOEmitBreak 0x3 0x0") != std::string::npos) {
                const int32_t section = VwStreamSection(storage.Host(), proc);
                if (recorder.TakeTrace().find("SOEmitBreak 0x2 0x0") != std::string::npos)
                    rc = section;
            }
        }
        EXPECT_EQ(rc, end);
        EXPECT_EQ(VwStreamRead(storage.Host(), proc), end);
        EXPECT_EQ(VwStreamSection(storage.Host(), proc), end);
        EXPECT_EQ(VwStreamSection(storage.Host(), proc), end);
        VwSetData(saved, proc);
        VwStreamSeek(storage.Host(), proc);
        EXPECT_EQ(proc->doc.damaged, end != 0 ? 1 : 0);
        VwStreamClose(storage.Host(), proc);
        VwLocalDown(0, &handle);
        VwFreeProc(proc);
    }
}

// Without "SfxDocumentInfo" a document is damaged, not foreign: the open
// answers 0 with FileInfo filled, the first section sends everything but the
// document properties (the version entries, the date base and the built-in
// formats as usual), every cell is read, and the call that ends the document
// answers 12. The password flag goes unread, so a document without it opens
// whatever it would have said. Without sheet data, the open answers the 12
// that stands for 10. A missing body or style stream still refuses the open.
TEST(CutDocuments, AMissingDocumentInformationIsDamageNotAForeignFile)
{
    using namespace celltrace;
    sdckit::Document whole;
    whole.body = OneSheet("S", [](sdckit::BodyWriter &b) {
        b.Column(0).ValueCell(0, 1).TextCell(2, "two");
    });
    sdckit::VersionList versions;
    versions.entries.push_back(sdckit::VersionEntry("v1", "first"));
    whole.versions = versions.Build();
    sdckit::Document noInfo = whole;
    noInfo.info.reset();

    const std::string wholeTrace = DriveCut(whole.Build(), false).output;
    const Outcome o = DriveCut(noInfo.Build(), false);
    EXPECT_EQ(o.open, 0);
    ASSERT_EQ(o.endResults, std::vector<int32_t>{SDC_DAMAGED});
    // The whole document's output less its properties: every run before the
    // first version entry's.
    const size_t props = wholeTrace.find("SOOpenTagged 0xa0010004");
    const size_t version = wholeTrace.find("SOOpenTagged 0xa0010004 0x39");
    ASSERT_NE(props, std::string::npos);
    ASSERT_NE(version, std::string::npos);
    EXPECT_LT(props, version);
    EXPECT_EQ(FirstDifference(o.output, wholeTrace.substr(0, props) + wholeTrace.substr(version)), "");

    sdckit::Document emptyNoInfo = noInfo;
    emptyNoInfo.body = sdckit::BodyWriter().BeginDocument().BeginSheet().Options("Empty").Finish();
    EXPECT_EQ(DriveCut(emptyNoInfo.Build(), false).open, SDC_DAMAGED);
    for (auto drop : {&sdckit::Document::body, &sdckit::Document::style}) {
        sdckit::Document d = noInfo;
        (d.*drop).reset();
        EXPECT_EQ(DriveCut(d.Build(), false).open, SDC_OPEN_FAILED);
    }
}

// A body cut inside its last record, which every walk passes over by its
// length (here a record after the last sheet), is found by the sheet index at
// open: the document is damaged, every cell is delivered, and the end-of-
// document break is preceded by SOSetParam(SO_PARAM_CELLS_WHOLE). Damage met
// anywhere else does not send it, nor does a whole document.
TEST(CutDocuments, ACutPastTheSheetsSaysTheCellsAreWhole)
{
    using namespace celltrace;
    auto body = [](bool trailer) {
        sdckit::BodyWriter b;
        b.BeginDocument().BeginSheet().BeginColumns().Column(0).ValueCell(0, 1).ValueCell(1, 2);
        b.EndColumns().Options("S");
        if (trailer) b.Record(0x422B, sdckit::Bytes(40, 0x11));
        return b.Finish();
    };
    const std::string cells = Section(std::string("S"), 1, 2, true) + Value(1) + Value(2);
    const std::string whole = "SOSetParam 0x60 0x1 0x0 0x0\n";
    const sdckit::Bytes full = body(true);
    EXPECT_EQ(TraceOf(full), Opened() + cells + DocumentEnd() + ReadCall() + Closed());
    for (size_t cut : {full.size() - 1, full.size() - 39}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(TraceOf(sdckit::Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))),
                  Opened() + cells + whole + DocumentEnd() + DamagedReadCall() + Closed());
    }
    // Cut inside the trailer's header, or inside the sheet options record
    // when it is the last: damage that the walks meet, not past the cells.
    const sdckit::Bytes last = body(false);
    for (const sdckit::Bytes &cut : {sdckit::Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(last.size() + 3)),
                                     sdckit::Bytes(last.begin(), last.end() - 1)}) {
        const std::string t = TraceOf(cut);
        EXPECT_EQ(t.find("SOSetParam 0x60"), std::string::npos) << t;
        EXPECT_NE(t.find(DamagedReadCall()), std::string::npos) << t;
    }
}

}  // namespace
