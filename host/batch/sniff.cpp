// sniff.cpp - a look at a file's compound-document directory through libgsf,
// without reading any stream.
#include "sniff.h"

#include "gsf_stream.h"
#include <gsf/gsf.h>

#include <cstdio>
#include <cstring>

namespace sdcbatch {

bool LooksLikeCalc(const std::string &path)
{
    // The compound document's signature first: most other files stop here.
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char head[8];
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n != sizeof head || std::memcmp(head, kSignature, sizeof head) != 0) return false;

    GsfSetup();
    GsfInput *input = gsf_input_stdio_new(path.c_str(), nullptr);
    if (input == nullptr) return false;
    GsfInfile *root = gsf_infile_msole_new(input, nullptr);
    g_object_unref(input);
    if (root == nullptr) return false;
    GsfInput *stream = gsf_infile_child_by_name(root, "StarCalcDocument");
    bool found = stream != nullptr;
    if (stream != nullptr) g_object_unref(stream);
    g_object_unref(root);
    return found;
}

}  // namespace sdcbatch
