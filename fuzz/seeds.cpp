// Writes the seed corpora of the fuzz targets from the golden documents.
//
//   sdc_fuzz_seeds GOLDEN_DIR OUT_DIR
//
// OUT_DIR/document: every folder form GOLDEN_DIR/<name>.d in the split form
//   that document_fuzz takes, once per set of host controls below;
// OUT_DIR/ole2: every compound file GOLDEN_DIR/<name>.sdc as it is;
// OUT_DIR/bufreader: a few reader programs over streams of several sizes.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

bool ReadFile(const std::string &path, std::vector<uint8_t> *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool EndsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// Host controls (see ParseDocumentCase): plain with one byte per read; save
// and reread; stop at every cell; section answer 0; 1 KB buffer with whole
// reads; reread with stops every third cell and cycling short reads; hosts
// that lie: reads that over-report from the 16th and a Tell that lies, a
// failing Tell and seeks that land elsewhere from the 4th.
const sdchostile::Control kControls[] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0},   {0, 1, 0, 0, 0, 0, 0, 0},
    {0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 0, 0, 0},   {1, 3, 0, 2, 130, 1, 0, 0},
    {0, 0, 0, 0, 0, 0x30, 0, 1}, {0, 0, 0, 0, 1, 0xC0, 1, 0},
};

std::vector<uint8_t> ReaderProgram(uint8_t option, uint8_t host, uint16_t length,
                                   std::vector<uint8_t> ops)
{
    std::vector<uint8_t> p = {option, host, 0, 0, static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8), 0x5A};
    p.insert(p.end(), ops.begin(), ops.end());
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sdc_fuzz_seeds GOLDEN_DIR OUT_DIR\n");
        return 2;
    }
    const std::string golden = argv[1];
    const std::string out = argv[2];
    for (const char *sub : {"", "/document", "/ole2", "/bufreader"})
        mkdir((out + sub).c_str(), 0777);

    int written = 0;
    for (const std::string &name : Entries(golden)) {
        std::string path = golden + "/" + name;
        if (EndsWith(name, ".sdc")) {
            std::vector<uint8_t> bytes;
            if (!ReadFile(path, &bytes) || !WriteFile(out + "/ole2/" + name, bytes)) return 1;
            written++;
        } else if (EndsWith(name, ".d")) {
            sdckit::Streams streams;
            for (const char *stream : sdchostile::kStreamNames) {
                std::vector<uint8_t> bytes;
                if (ReadFile(path + "/" + stream, &bytes)) streams[stream] = bytes;
            }
            int variant = 0;
            for (const sdchostile::Control &c : kControls) {
                std::string file = out + "/document/" + name.substr(0, name.size() - 2) + "-" +
                                   std::to_string(variant++);
                if (!WriteFile(file, sdchostile::EncodeDocumentCase(c, streams))) return 1;
                written++;
            }
        }
    }

    // Reader programs: sequential runs across buffer boundaries, peeks and
    // reads at positions, seeks inside and outside the window and past the
    // end, under good and short-reading hosts.
    const std::vector<uint8_t> walk = {9, 255, 9, 255, 3, 9, 255, 9, 255, 9, 255, 4, 0x10, 0x00,
                                       1, 2, 9, 255, 9, 255, 9, 255, 9, 255, 9, 255, 9, 255,
                                       9, 255, 9, 255, 9, 255, 1, 2, 0};
    const std::vector<uint8_t> jumps = {2, 5, 0x00, 0x02, 1, 6, 0x10, 0x80, 0, 5, 0x05, 0x80,
                                        0, 8, 5, 0x00, 0x00, 9, 40, 6, 0x20, 0x00, 2, 3, 4,
                                        0xF0, 0x0F, 4, 0x03, 0x80, 7, 5, 0xFF, 0xFF, 0, 1, 2};
    const std::vector<std::vector<uint8_t>> programs = {
        ReaderProgram(0, 0x00, 3000, walk),  ReaderProgram(1, 0x10, 2500, walk),
        ReaderProgram(2, 0x83, 1500, jumps), ReaderProgram(0, 0x51, 700, jumps),
        ReaderProgram(1, 0x00, 3, jumps),    ReaderProgram(0, 0x00, 0, {0, 1, 2, 3, 4, 0, 0}),
    };
    int n = 0;
    for (const auto &p : programs) {
        if (!WriteFile(out + "/bufreader/program-" + std::to_string(n++), p)) return 1;
        written++;
    }
    std::printf("sdc_fuzz_seeds: %d seeds in %s\n", written, out.c_str());
    return written > 0 ? 0 : 1;
}
