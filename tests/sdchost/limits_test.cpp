// Bounds: room for cells from the cells present, output past its bound,
// a failed commit, a memory limit, a signal part-way.
#include "host_test.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture.h"
#include "writer.h"

using namespace sdchost_test;

namespace {

// A document in folder form (its sub-streams as files) of `sheets` sheets,
// each with a cell at A1 and at (65534, 255): a few KB that ask for a full
// grid each.
std::string WriteCornerDocument(const std::string &folder, int sheets)
{
    sdckit::BodyWriter b;
    b.BeginDocument();
    for (int s = 0; s < sheets; s++) {
        b.BeginSheet().BeginColumns();
        b.Column(0).ValueCell(0, 1).EndColumn();
        b.Column(255).ValueCell(65534, 2).EndColumn();
        b.EndColumns().Options("S" + std::to_string(s));
    }
    sdckit::Document d;
    d.body = b.Finish();
    EXPECT_EQ(mkdir(folder.c_str(), 0777), 0);
    for (const auto &[name, bytes] : d.Build()) {
        std::FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) continue;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return folder;
}

struct CapacityAtSheetEnd : SheetHandler {
    size_t cells = 0, capacity = 0;
    bool SheetDone(const Document &, const sdchost::Sheet &s, std::string *) override
    {
        cells = s.store->cells.size();
        capacity = s.store->cells.capacity();
        return true;
    }
};

}  // namespace

// A document that declares a full sheet but holds two cells reserves room for
// the cells it holds, not 65,536 x 256 positions (200 MB).
TEST_F(Documents, RoomForCellsComesFromTheCellsPresent)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string doc = WriteCornerDocument(std::string(base) + "/corner.d", 1);
    Document d;
    CapacityAtSheetEnd seen;
    Result r = Read(filter, doc, Options(), d, &seen);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(seen.cells, 2u);
    EXPECT_LE(seen.capacity, 4096u);
    EXPECT_EQ(std::system(("rm -rf '" + std::string(base) + "'").c_str()), 0);
}

// Output past --max-output: Status::TooLarge, nothing kept; the same document
// under a larger bound converts. CSV of each corner sheet is some 16.8 MB.
TEST_F(Documents, OutputPastItsBoundIsTooLargeAndLeavesNothing)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const std::string doc = WriteCornerDocument(root + "/corner.d", 3);
    const WriterInfo &csv = *FindWriter("csv");
    WriterOptions bounded;
    bounded.maxOutputMb = 20;
    ConvertInfo info;
    Result r = Convert(filter, doc, Options(), csv, bounded, root + "/out", &info);
    EXPECT_EQ(r.status, Status::TooLarge) << r.message;
    EXPECT_EQ(StatusWord(r.status), std::string("too-large"));
    EXPECT_EQ(ExitStatus(r.status), 13);
    struct stat st;
    EXPECT_NE(stat((root + "/out").c_str(), &st), 0) << "a folder is left";
    bounded.maxOutputMb = 60;
    r = Convert(filter, doc, Options(), csv, bounded, root + "/out", &info);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(info.outputs.size(), 3u);
    if (!getenv("KEEP")) {
        EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    }
}

// A CSV conversion into a folder that fails on a later sheet (a folder holds
// its file's name) leaves the earlier sheets' files of an earlier run as
// they were.
TEST_F(Documents, AFailedCommitLeavesEarlierFilesAsTheyWere)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const WriterInfo &csv = *FindWriter("csv");
    ConvertInfo info;
    ASSERT_EQ(mkdir((root + "/out").c_str(), 0777), 0);
    {
        std::FILE *f = std::fopen((root + "/out/1-Sales 2023.csv").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier", f);
        std::fclose(f);
    }
    ASSERT_EQ(mkdir((root + "/out/2-Notes.csv").c_str(), 0777), 0);
    Result r = Convert(filter, Golden("demo.sdc"), Options(), csv, WriterOptions(), root + "/out", &info);
    EXPECT_EQ(r.status, Status::WriteFailed);
    std::FILE *f = std::fopen((root + "/out/1-Sales 2023.csv").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[16] = {0};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "earlier");
    EXPECT_EQ(std::system(("ls -A '" + root + "/out' | grep -q sdcdump").c_str()) != 0, true)
        << "a temporary is left";
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

// Under an address-space limit a conversion ends as Status::Memory (or
// succeeds), never by terminate: a document that declares a full sheet but
// holds two cells, and one with enough cells that its rows are formatted on
// worker threads (whose creation, or whose allocations, fail first). Each
// run is a child process under its own limit; the sanitizers reserve more
// address space than any limit allows, so their builds skip this.
TEST_F(Documents, UnderAMemoryLimitTheOutcomeIsMemoryNeverACrash)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve terabytes of address space";
#else
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const std::string corner = WriteCornerDocument(root + "/corner.d", 2);
    sdckit::BodyWriter b;
    b.BeginDocument().BeginSheet().BeginColumns();
    for (int c = 0; c < 40; c++) {
        b.Column(static_cast<uint8_t>(c));
        for (int r = 0; r < 10000; r++) b.ValueCell(static_cast<uint16_t>(r), r * 0.5 + c);
        b.EndColumn();
    }
    b.EndColumns().Options("Many");
    sdckit::Document d;
    d.body = b.Finish();
    const std::string many = root + "/many.d";
    ASSERT_EQ(mkdir(many.c_str(), 0777), 0);
    for (const auto &[name, bytes] : d.Build()) {
        std::FILE *f = std::fopen((many + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    ASSERT_GT(pages, 0);
    const uint64_t now = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
    int memory = 0, ok = 0;
    for (const std::string &doc : {corner, many}) {
        for (const char *format : {"csv", "xlsx", "json"}) {
            for (uint64_t extraMb : {4, 16, 48, 96, 160, 320}) {
                pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    struct rlimit rl;
                    rl.rlim_cur = rl.rlim_max = rlim_t(now + (extraMb << 20));
                    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(100);
                    std::string out = root + "/out-" + std::to_string(getpid());
                    Result r = Convert(filter, doc, Options(), *FindWriter(format), WriterOptions(),
                                       std::string(format) == "csv" ? out : out + ".x", nullptr);
                    if (!r.ok() && r.status != Status::Memory) std::fprintf(stderr, "%s\n", r.message.c_str());
                    _exit(r.ok() ? 0 : r.status == Status::Memory ? 12 : 50 + int(r.status));
                }
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                ASSERT_TRUE(WIFEXITED(status))
                    << doc << " " << format << " at +" << extraMb << " MB: signal " << WTERMSIG(status);
                const int code = WEXITSTATUS(status);
                EXPECT_TRUE(code == 0 || code == 12)
                    << doc << " " << format << " at +" << extraMb << " MB: exit " << code;
                (code == 0 ? ok : memory)++;
            }
        }
    }
    EXPECT_GT(ok, 0);  // the limits reach from too little to enough
    EXPECT_GT(memory, 0);
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
#endif
}

// A conversion stopped by SIGTERM or SIGINT part-way leaves no temporary and
// no folder it made (the handler sdcdump installs for single-file runs).
TEST_F(Documents, ASignalPartWayLeavesNothingBehind)
{
    char base[] = "/tmp/sdchost-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const std::string doc = WriteCornerDocument(root + "/corner.d", 60);  // about 1 GB of CSV
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string out = root + "/out/sub";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RemoveTemporariesOnSignal();
            WriterOptions unbounded;
            unbounded.maxOutputMb = 0;
            Convert(filter, doc, Options(), *FindWriter("csv"), unbounded, out, nullptr);
            _exit(0);
        }
        // Until the first sheet's file is being written (bounded: 30 s).
        bool writing = false;
        for (int i = 0; i < 3000 && !writing; i++) {
            usleep(10000);
            writing = std::system(("ls -A '" + out + "' 2>/dev/null | grep -q sdcdump-").c_str()) == 0;
        }
        EXPECT_TRUE(writing);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        struct stat st;
        EXPECT_NE(stat((root + "/out").c_str(), &st), 0) << "signal " << sig << ": something is left";
        EXPECT_EQ(std::system(("rm -rf '" + root + "/out'").c_str()), 0);
    }
    // SIGKILL leaves a temporary; the next conversion to the same output
    // removes it.
    ASSERT_EQ(mkdir((root + "/next").c_str(), 0777), 0);
    const std::string left = root + "/next/.sdcdump-demo.json-Ab12Cd";
    std::FILE *f = std::fopen(left.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    Result r = Convert(filter, Golden("demo.sdc"), Options(), *FindWriter("json"), WriterOptions(),
                       root + "/next/demo.json", nullptr);
    EXPECT_TRUE(r.ok()) << r.message;
    struct stat st;
    EXPECT_NE(stat(left.c_str(), &st), 0) << "the leftover is still there";
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}
