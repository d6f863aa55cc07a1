// The batch mode's parts on their own: the walk and its names, the manifest's
// lines, the worker pool's isolation, whole-document replacement, resume and
// a run killed part-way. The converter here is a stand-in that copies its
// input (or writes one CSV file per line of it), so these tests need neither
// the filter nor real documents; tests/batch/batch_cli.py runs sdcdump itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch.h"
#include "manifest.h"
#include "sha256.h"
#include "walk.h"

namespace {

using namespace sdcbatch;

// A path that cannot be opened gives an empty string and no error. Manifest leans on this: polled
// before the run has written its first line, it finds no entries.
std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The stream is a temporary, so the file is flushed and closed
// before the function returns and a run started next sees the whole text.
void Write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One temporary folder per test, removed with everything below it when the object goes out of
// scope, also when an ASSERT returns early. Inputs, outputs and logs all live under `path`, so
// tests share no files.
class Scratch {
public:
    Scratch()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/sdcbatch-XXXXXX";
        path = mkdtemp(name);
    }
    // chmod comes first because rm cannot empty a folder that lacks write or search permission.
    ~Scratch() { std::system(("chmod -R u+rwx '" + path + "'; rm -rf '" + path + "'").c_str()); }
    // Creates the missing parent folders and returns the full path. Calling it again with the same
    // name replaces the text, which is how the rerun tests change a document. The path is put
    // between single quotes for the shell, so `relative` must not contain one.
    std::string Make(const std::string &relative, const std::string &text = "doc")
    {
        std::string full = path + "/" + relative;
        std::system(("mkdir -p \"$(dirname '" + full + "')\"").c_str());
        Write(full, text);
        return full;
    }
    std::string path;
};

// The stand-in converter: the text of the input decides the outcome.
//   "bad ..."      damaged (exit 7)
//   "sheets N"     per-sheet: N files; per-document: the text
//   otherwise      ok, the text copied
Outcome StandIn(const std::string &input, const std::string &dest, bool perSheet)
{
    Outcome o;
    struct stat st;
    if (stat(input.c_str(), &st) != 0) {
        o.status = Status::Unreadable;
        o.message = "cannot read the file";
        return o;
    }
    std::string text = S_ISDIR(st.st_mode) ? Read(input + "/StarCalcDocument") : Read(input);
    if (const char *log = std::getenv("STANDIN_LOG")) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
        std::string line = input + "\n";
        if (write(fd, line.data(), line.size()) < 0) {}
        close(fd);
    }
    if (const char *slow = std::getenv("STANDIN_SLOW")) usleep(useconds_t(std::atoi(slow)));
    if (text.compare(0, 3, "bad") == 0) {
        o.status = Status::Damaged;
        o.message = "a section could not be read";
        return o;
    }
    if (!perSheet) {
        Write(dest, text);
        o.outputs.push_back(dest);
        o.sheets = 1;
        return o;
    }
    int sheets = text.compare(0, 7, "sheets ") == 0 ? std::atoi(text.c_str() + 7) : 1;
    for (int i = 1; i <= sheets; i++) {
        std::string name = std::to_string(i) + "-Sheet" + std::to_string(i) + ".csv";
        Write(dest + "/" + name, text);
        o.outputs.push_back(name);
    }
    o.sheets = uint32_t(sheets);
    return o;
}

// Settings shared by the run tests. With three jobs documents are converted side by side, so no
// test may rely on the order in which they finish.
Options Quiet(const std::string &output, bool perSheet = false)
{
    Options o;
    o.output = output;
    o.suffix = perSheet ? ".csv" : ".json";
    o.perSheet = perSheet;
    o.jobs = 3;
    o.progress = Progress::Off;
    o.quiet = true;
    return o;
}

// Runs the batch with StandIn as its converter and returns the run's exit status.
int RunStandIn(const Options &o, const std::vector<std::string> &paths)
{
    bool perSheet = o.perSheet;
    return Run(o, paths, [perSheet](const std::string &in, const std::string &dest) {
        return StandIn(in, dest, perSheet);
    });
}

// Strict reader: a line that does not parse fails the test, whereas LastEntries passes over it.
// Used after a resumed run, it therefore also shows that no half-written line remains in the
// manifest.
std::vector<Entry> Manifest(const std::string &path)
{
    std::vector<Entry> out;
    std::istringstream lines(Read(path));
    std::string line;
    while (std::getline(lines, line)) {
        Entry e;
        EXPECT_TRUE(ParseEntry(line, &e)) << line;
        out.push_back(e);
    }
    return out;
}

// Fails on a second line for the same input, so it suits manifests of runs without resume. After a
// resume an input may rightly have several lines, and the tests use LastEntries or count them
// instead.
std::map<std::string, Entry> ByInput(const std::vector<Entry> &entries)
{
    std::map<std::string, Entry> out;
    for (const Entry &e : entries) {
        EXPECT_EQ(out.count(e.input), 0u) << "two lines for " << e.input;
        out[e.input] = e;
    }
    return out;
}

// Every file below a folder, relative, with its content.
std::map<std::string, std::string> Files(const std::string &root)
{
    std::map<std::string, std::string> out;
    // Links are listed as well as plain files, so a stray one in an output tree would show up in
    // the comparisons.
    std::string cmd = "cd '" + root + "' && find . -type f -o -type l";
    FILE *p = popen(cmd.c_str(), "r");
    char line[4096];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
        std::string name = line;
        // Drops the newline that fgets keeps; the next line drops find's leading "./", so
        // "./a/1-Sheet1.csv" becomes "a/1-Sheet1.csv".
        name.pop_back();
        name = name.substr(2);
        out[name] = Read(root + "/" + name);
    }
    if (p != nullptr) pclose(p);
    return out;
}

TEST(BatchSha256, KnownDigests)
{
    struct { std::string text; const char *digest; } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The processor's SHA instructions (where it has them) and the portable
    // rounds alike.
    for (bool portable : {false, true})
        for (const auto &c : cases) {
            // Whole, and in pieces that straddle the 64-byte blocks.
            Sha256 whole(portable);
            whole.Update(c.text.data(), c.text.size());
            EXPECT_EQ(whole.HexDigest(), c.digest) << "portable " << portable;
            Sha256 pieces(portable);
            for (size_t at = 0; at < c.text.size(); at += 37)
                pieces.Update(c.text.data() + at, std::min<size_t>(37, c.text.size() - at));
            EXPECT_EQ(pieces.HexDigest(), c.digest) << "portable " << portable;
        }
}

TEST(BatchSha256, InstructionsAgreeWithPortableRounds)
{
    // A seeded sweep: every length from 0 to 600 bytes (each way the end
    // falls within a block and the padding's block), then lengths up to
    // 64 KB, random bytes fed in random pieces.
    if (!Sha256::Accelerated()) GTEST_SKIP() << "this processor has no SHA instructions";
    std::mt19937 random(20270104);
    std::vector<uint8_t> data(1 << 16);
    for (uint8_t &b : data) b = uint8_t(random());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; n++) lengths.push_back(n);
    for (int i = 0; i < 200; i++) lengths.push_back(random() % data.size());
    for (size_t n : lengths) {
        const size_t start = random() % (data.size() - n + 1);  // unaligned too
        Sha256 fast, portable(true);
        for (size_t at = 0; at < n;) {
            const size_t piece = std::min<size_t>(n - at, 1 + random() % 300);
            fast.Update(data.data() + start + at, piece);
            portable.Update(data.data() + start + at, piece);
            at += piece;
        }
        ASSERT_EQ(fast.HexDigest(), portable.HexDigest()) << n << " bytes from " << start;
    }
}

TEST(BatchManifest, LinesReadBackAndCutLinesAreSkipped)
{
    Entry e;
    e.input = std::string("dir/na\"me\n\x01 \xC3\xA9t\xC3\xA9 \xFF\xFE.sdc");  // not UTF-8 at the end
    e.bytes = 1234;
    e.sha256 = std::string(64, 'a');
    e.status = "ok";
    e.message = "tab\there \\ back";
    e.sheets = 2;
    e.cells = 99;
    e.outputs = {"dir/x.sdc/1-A.csv", "dir/x.sdc/2-\xE2\x82\xAC.csv"};
    e.seconds = 0.25;
    std::string line = FormatEntry(e);
    ASSERT_EQ(line.back(), '\n');
    // The input name contains a newline, yet the only raw one in the line is its end: an entry
    // must stay on one line for the manifest to be read line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find("\\udcff\\udcfe"), std::string::npos) << line;
    Entry back;
    ASSERT_TRUE(ParseEntry(line.substr(0, line.size() - 1), &back));
    EXPECT_EQ(back.input, e.input);
    EXPECT_EQ(back.message, e.message);
    EXPECT_EQ(back.outputs, e.outputs);
    EXPECT_EQ(back.bytes, 1234u);
    EXPECT_EQ(back.cells, 99u);

    // A killed run's last line, cut anywhere, is no entry; earlier lines stand.
    Entry second = e;
    second.input = "other.sdc";
    second.status = "damaged";
    std::string full = FormatEntry(e) + FormatEntry(second);
    // Cuts run from one character into the second line up to two short of the end, so the second
    // entry always lacks more than its newline.
    for (size_t cut = line.size() + 1; cut + 1 < full.size(); cut += 7) {
        auto last = LastEntries(full.substr(0, cut));
        EXPECT_EQ(last.size(), 1u) << cut;
        EXPECT_EQ(last.count(e.input), 1u);
    }
    // Brackets nested past any sense are no entry (and no deep recursion).
    EXPECT_FALSE(ParseEntry("{\"input\":\"a\",\"status\":\"ok\",\"x\":" + std::string(100000, '[') +
                                std::string(100000, ']') + "}",
                            &back));
    // The last line of an input counts.
    second.input = e.input;
    // Both good lines name the same input, with a broken one between them: the broken line is
    // skipped and the later status, "damaged", replaces "ok".
    auto last = LastEntries(full.substr(0, line.size()) + "garbage\n" + FormatEntry(second));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last.begin()->second.status, "damaged");
}

TEST(BatchWalk, TreeRulesAndLinks)
{
    Scratch s;
    std::string t = s.path + "/tree";
    s.Make("tree/b.sdc");
    s.Make("tree/A Folder/with space.SDC");
    s.Make("tree/A Folder/deeper/\xC3\xA9t\xC3\xA9.vor");
    s.Make("tree/notes.txt");
    s.Make("tree/misnamed.dat");
    s.Make("tree/folder.d/StarCalcDocument");  // folder form: taken whole, not walked
    s.Make("tree/folder.d/inner.sdc");
    s.Make("outside/far.sdc");
    ASSERT_EQ(symlink("..", (t + "/A Folder/loop").c_str()), 0);           // a cycle
    ASSERT_EQ(symlink("../outside/far.sdc", (t + "/far.sdc").c_str()), 0);  // out of the tree
    ASSERT_EQ(symlink("b.sdc", (t + "/alias.sdc").c_str()), 0);             // inside: followed
    ASSERT_EQ(symlink("/nonexistent", (t + "/gone.sdc").c_str()), 0);

    for (bool sniff : {false, true}) {
        Walker w({t}, sniff, {0, 0});
        std::vector<std::string> docs, links, passed;
        Candidate c;
        int steps = 0;
        while (w.Next(&c) && steps++ < 100) {
            if (c.kind == Candidate::Kind::Document)
                docs.push_back(c.relative + (c.folderForm ? "/" : "") + (c.byName ? "" : "?"));
            else if (c.kind == Candidate::Kind::PassedOver)
                passed.push_back(c.relative);
            else
                links.push_back(c.relative);
        }
        // Files not taken for their names are handed over to be counted.
        const std::vector<std::string> wantPassed =
            sniff ? std::vector<std::string>() : std::vector<std::string>({"misnamed.dat", "notes.txt"});
        EXPECT_EQ(passed, wantPassed);
        std::vector<std::string> want = {"A Folder/deeper/\xC3\xA9t\xC3\xA9.vor",
                                         "A Folder/with space.SDC", "alias.sdc", "b.sdc",
                                         "folder.d/"};
        if (sniff)
            want = {"A Folder/deeper/\xC3\xA9t\xC3\xA9.vor", "A Folder/with space.SDC",
                    "alias.sdc", "b.sdc", "folder.d/", "misnamed.dat?", "notes.txt?"};
        EXPECT_EQ(docs, want) << "sniff " << sniff;
        std::vector<std::string> wantLinks = {"A Folder/loop", "far.sdc", "gone.sdc"};
        EXPECT_EQ(links, wantLinks);
    }
}

TEST(BatchRun, MirrorsTreeAndReplacesDocumentsWhole)
{
    Scratch s;
    std::string t = s.path + "/in", out = s.path + "/out";
    s.Make("in/a.sdc", "sheets 3");
    s.Make("in/sub dir/b.sdc", "sheets 1");
    s.Make("in/sub dir/bad.sdc", "bad");
    s.Make("in/ctl\x01name.sdc", "sheets 1");
    s.Make("in/Case.sdc", "sheets 1");
    s.Make("in/case.SDC", "sheets 1");  // on a case-blind share the same output as Case.sdc

    Options o = Quiet(out, true);
    EXPECT_EQ(RunStandIn(o, {t}), ExitStatus(Status::SomeFailed));
    auto m = ByInput(Manifest(out + "/manifest.jsonl"));
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m["a.sdc"].status, "ok");
    EXPECT_EQ(m["a.sdc"].outputs,
              (std::vector<std::string>{"a/1-Sheet1.csv", "a/2-Sheet2.csv", "a/3-Sheet3.csv"}));
    Sha256 hash;
    hash.Update("sheets 3", 8);
    EXPECT_EQ(m["a.sdc"].sha256, hash.HexDigest());
    EXPECT_EQ(m["a.sdc"].bytes, 8u);
    EXPECT_EQ(m["sub dir/bad.sdc"].status, "damaged");
    EXPECT_EQ(m["sub dir/bad.sdc"].exit, 7);
    EXPECT_TRUE(m["sub dir/bad.sdc"].outputs.empty());
    // The control byte becomes "_" in the output path only; the manifest keeps the input's real
    // name as its key.
    EXPECT_EQ(m["ctl\x01name.sdc"].outputs, (std::vector<std::string>{"ctl_name/1-Sheet1.csv"}));
    EXPECT_EQ(m["case.SDC"].outputs, (std::vector<std::string>{"case~2/1-Sheet1.csv"}));
    std::set<std::string> all;
    for (const auto &kv : m)
        for (const std::string &f : kv.second.outputs) EXPECT_TRUE(all.insert(f).second) << f;
    auto files = Files(out);
    files.erase("manifest.jsonl");
    EXPECT_EQ(files.size(), all.size());
    struct stat st;
    EXPECT_NE(stat((out + "/.sdcdump-partial").c_str(), &st), 0) << "a temporary is left";

    // A rerun where a document lost sheets keeps none of the old ones, and a
    // document that now fails keeps no earlier output either.
    s.Make("in/a.sdc", "sheets 1");
    s.Make("in/sub dir/b.sdc", "bad now");
    EXPECT_EQ(RunStandIn(o, {t}), ExitStatus(Status::SomeFailed));
    files = Files(out);
    EXPECT_EQ(files.count("a/1-Sheet1.csv"), 1u);
    EXPECT_EQ(files.count("a/2-Sheet2.csv"), 0u);
    EXPECT_EQ(files.count("sub dir/b/1-Sheet1.csv"), 0u);
    EXPECT_EQ(Manifest(out + "/manifest.jsonl").size(), 6u) << "a run without resume starts a new manifest";

    // Per-document formats: OUTPUT/<relative path without extension><suffix>. A second tree
    // with a name the first has gets ~2; a document inside a folder named as
    // another's output cannot have its own and is recorded, not written.
    s.Make("in/x.sdc", "x");
    s.Make("second/x.json/y.sdc", "y");  // walked after in/x.sdc took x.json
    s.Make("second/a.sdc", "second a");
    std::string out2 = s.path + "/out2";
    // Input names are relative to the tree they came from, so second/a.sdc is also "a.sdc"; its
    // manifest key gets ~2 just as its output does. A file given directly goes by its bare name.
    EXPECT_EQ(RunStandIn(Quiet(out2), {t, s.Make("single.sdc", "alone"), s.path + "/second"}),
              ExitStatus(Status::SomeFailed));
    files = Files(out2);
    EXPECT_EQ(files["single.json"], "alone");
    EXPECT_EQ(files["a.json"], "sheets 1");
    EXPECT_EQ(files["a~2.json"], "second a");
    EXPECT_EQ(files["x.json"], "x");
    EXPECT_EQ(files.count("sub dir/bad.json"), 0u);
    m = ByInput(Manifest(out2 + "/manifest.jsonl"));
    EXPECT_EQ(m["a.sdc~2"].outputs, (std::vector<std::string>{"a~2.json"}));
    // x.json already exists as a file, so no folder of that name can be made to hold y.json.
    EXPECT_EQ(m["x.json/y.sdc"].status, "output-failed");
    EXPECT_EQ(m["x.json/y.sdc"].exit, ExitStatus(Status::WriteFailed));
}

TEST(BatchRun, WorkersThatCrashHangOrRunOutOfMemoryAreRecorded)
{
    Scratch s;
    std::string t = s.path + "/in";
    for (int i = 0; i < 8; i++) s.Make("in/doc" + std::to_string(i) + ".sdc", "fine");
    s.Make("in/crash-me.sdc");
    s.Make("in/hang-me.sdc");
    s.Make("in/eat-me.sdc");
    // A worker for each document; then one or two, each holding the next
    // document in its pipe, which must go to another worker when the one
    // before it is lost (and when a worker ends after its count).
    struct Case {
        unsigned jobs;
        uint64_t workerDocuments;
    };
    for (const Case &c : {Case{0, 0}, Case{1, 0}, Case{2, 3}}) {
        SCOPED_TRACE("-j " + std::to_string(c.jobs) + " --worker-documents " +
                     std::to_string(c.workerDocuments));
        std::string out = s.path + "/out" + std::to_string(c.jobs);
        setenv(kFaultVariable, "crash:crash-me,hang:hang-me,memory:eat-me", 1);
        Options o = Quiet(out);
        o.timeout = 1;
        o.memoryLimitMb = 512;
        o.jobs = c.jobs;
        o.workerDocuments = c.workerDocuments;
        int rc = RunStandIn(o, {t});
        unsetenv(kFaultVariable);
        EXPECT_EQ(rc, ExitStatus(Status::SomeFailed));
        auto m = ByInput(Manifest(out + "/manifest.jsonl"));
        ASSERT_EQ(m.size(), 11u);
        EXPECT_EQ(m["crash-me.sdc"].status, "crashed");
        EXPECT_EQ(m["crash-me.sdc"].exit, 128 + SIGABRT);
        EXPECT_EQ(m["hang-me.sdc"].status, "timeout");
        EXPECT_EQ(m["hang-me.sdc"].exit, ExitStatus(Status::Timeout));
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(m["eat-me.sdc"].status, "memory");
#endif
        EXPECT_EQ(m["crash-me.sdc"].sha256.size(), 64u) << "the parent names the bytes";
        for (int i = 0; i < 8; i++) EXPECT_EQ(m["doc" + std::to_string(i) + ".sdc"].status, "ok");
    }
}

TEST(BatchRun, ResumeRedoesOnlyWhatChangedOrIsMissing)
{
    Scratch s;
    std::string t = s.path + "/in", out = s.path + "/out", log = s.path + "/log";
    for (int i = 0; i < 6; i++) s.Make("in/doc" + std::to_string(i) + ".sdc", "v1");
    s.Make("in/bad.sdc", "bad");
    Options o = Quiet(out);
    EXPECT_EQ(RunStandIn(o, {t}), ExitStatus(Status::SomeFailed));
    // With the size unchanged, resume cannot tell this document from its old version by length
    // alone.
    s.Make("in/doc1.sdc", "v2");           // changed, same size
    unlink((out + "/doc2.json").c_str());  // an output gone
    s.Make("in/new.sdc", "v1");
    // Set only after the first run, so the log holds just what the resumed run converts.
    setenv("STANDIN_LOG", log.c_str(), 1);
    o.resume = true;
    // bad.sdc failed for good (damaged, the same bytes): left alone.
    EXPECT_EQ(RunStandIn(o, {t}), ExitStatus(Status::Ok));
    std::set<std::string> redone;
    std::istringstream lines(Read(log));
    for (std::string l; std::getline(lines, l);) redone.insert(l.substr(t.size() + 1));
    EXPECT_EQ(redone, (std::set<std::string>{"doc1.sdc", "doc2.sdc", "new.sdc"}));
    auto last = LastEntries(Read(out + "/manifest.jsonl"));
    EXPECT_EQ(last.size(), 8u);
    EXPECT_EQ(Read(out + "/doc1.json"), "v2");
    EXPECT_EQ(Manifest(out + "/manifest.jsonl").size(), 7u + 3u) << "appended, not rewritten";
    // --retry-failed: the permanent failure again, and nothing else.
    unlink(log.c_str());
    o.retryFailed = true;
    EXPECT_EQ(RunStandIn(o, {t}), ExitStatus(Status::SomeFailed));
    unsetenv("STANDIN_LOG");
    // The whole log is compared, not a set of names, so a second conversion of bad.sdc would show.
    EXPECT_EQ(Read(log), t + "/bad.sdc\n");
    EXPECT_EQ(Manifest(out + "/manifest.jsonl").size(), 7u + 3u + 1u);
}

TEST(BatchRun, KilledRunResumesToTheSameOutputs)
{
    Scratch s;
    std::string t = s.path + "/in", clean = s.path + "/clean", out = s.path + "/out";
    // Six of the forty are bad (3, 10, 17, 24, 31, 38); the others have one to three sheets, doc4
    // for instance "sheets 2". The undisturbed run into `clean` gives the reference.
    for (int i = 0; i < 40; i++)
        s.Make("in/d" + std::to_string(i / 10) + "/doc" + std::to_string(i) + ".sdc",
               i % 7 == 3 ? "bad" : "sheets " + std::to_string(1 + i % 3));
    Options o = Quiet(clean, true);
    EXPECT_EQ(RunStandIn(o, {t}), ExitStatus(Status::SomeFailed));

    o.output = out;
    // At 20 ms a document and three jobs, forty documents take over a quarter of a second, which
    // leaves the polling below time to strike mid-run.
    setenv("STANDIN_SLOW", "20000", 1);
    pid_t child = fork();
    // _exit skips destructors: a normal return in the child would run Scratch's and delete the
    // tree the parent is still using.
    if (child == 0) _exit(RunStandIn(o, {t}));
    // Kill once some documents are in the manifest.
    for (int i = 0; i < 500 && Manifest(out + "/manifest.jsonl").size() < 8; i++) usleep(10000);
    // SIGKILL cannot be caught, so the run has no chance to tidy its temporaries or finish a line.
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    unsetenv("STANDIN_SLOW");
    // Fails if the child ended by itself before the signal reached it, as the rest would then
    // prove nothing about resuming.
    ASSERT_TRUE(WIFSIGNALED(status));
    auto before = LastEntries(Read(out + "/manifest.jsonl"));
    EXPECT_LT(before.size(), 40u) << "the run finished before the kill";

    o.resume = true;
    EXPECT_EQ(RunStandIn(o, {t}), ExitStatus(Status::SomeFailed));
    auto entries = Manifest(out + "/manifest.jsonl");
    std::map<std::string, int> lines;
    for (const Entry &e : entries) lines[e.input]++;
    EXPECT_EQ(lines.size(), 40u);
    for (const auto &kv : lines) {
        // Each input once, but a failure before the kill is tried again
        // unless it is a permanent one (damaged, not-sdc, ...).
        const std::string was = before.count(kv.first) ? before[kv.first].status : "ok";
        bool failedBefore = was != "ok" && was != "damaged" && was != "not-sdc" &&
                            was != "password" && was != "no-data";
        EXPECT_EQ(kv.second, failedBefore ? 2 : 1) << kv.first;
    }
    auto a = Files(clean), b = Files(out);
    // The manifests are left out since they record run times and differ in their lines; every
    // other file must match in name and content.
    a.erase("manifest.jsonl");
    b.erase("manifest.jsonl");
    EXPECT_EQ(a, b);
    struct stat st;
    // The killed run could not remove its own temporaries, so the resumed one has to leave none
    // behind.
    EXPECT_NE(stat((out + "/.sdcdump-partial").c_str(), &st), 0);
}

}  // namespace
