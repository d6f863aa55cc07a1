// names.cpp - the batch's naming rule; see names.h.
#include "names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "place.h"
#include "utf8.h"
#include "walk.h"

namespace sdcbatch {

std::string SafeName(const std::string &relative)
{
    std::string out = relative;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return out;
}

std::string Fold(const std::string &s)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string out;
    out.reserve(s.size());
    bool utf8Name = utf8 != locale_t(0);
    for (size_t i = 0; utf8Name && i < s.size();) {  // ends: every pass takes 1 to 4 bytes
        uint32_t cp;
        size_t n = sdchost::Utf8At(s, i, &cp);
        if (n == 0) {
            utf8Name = false;
            break;
        }
        if (cp == 0x3C2) cp = 0x3C3;        // final sigma folds to sigma
        else if (cp == 0x17F) cp = 's';     // long s
        else if (cp == 0x1E9E) cp = 0xDF;   // capital sharp s
        else cp = uint32_t(towlower_l(wint_t(cp), utf8));
        sdchost::AppendUtf8(out, cp);
        i += n;
    }
    if (utf8Name) return out;
    out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

Namer::Namer(std::string suffix, bool perSheet) : suffix_(perSheet ? std::string() : std::move(suffix))
{
}

void Namer::Reserve(const std::string &name)
{
    reserved_.insert(Fold(name));
    outputsTaken_.insert(Fold(name));
}

void Namer::Hold(const std::string &path) { outputsTaken_.insert(Fold(path)); }

bool Namer::Assign(const std::string &relative, std::string *input, std::string *output,
                   std::string *clash)
{
    // The manifest's input names one input: a repeat (two PATHs with the same
    // relative path) gets ~2, ~3, ...
    *input = relative;
    // Ends: each n is tried once and the set is finite.
    for (uint64_t n = 2; inputs_.count(*input) != 0; n++) *input = relative + "~" + std::to_string(n);
    inputs_.insert(*input);

    std::string base = SafeName(OutputStem(relative));
    // A name the batch keeps for itself (the manifest, the partial folder)
    // is not an input's: its first component gets ~2, ~3, ...
    size_t slash = base.find('/');
    std::string head = base.substr(0, slash), rest = slash == std::string::npos ? "" : base.substr(slash);
    std::string tail = slash == std::string::npos ? suffix_ : "";
    if (reserved_.count(Fold(head + tail)) != 0) {
        std::string taken = head;
        // Ends: the reserved names are few.
        for (uint64_t n = 2; reserved_.count(Fold(head + tail)) != 0; n++) head = taken + "~" + std::to_string(n);
        base = head + rest;
    }
    // An output under another document's output (a folder named like an
    // output) cannot be given a name of its own without moving the other.
    for (std::string up = ParentOf(base); !up.empty(); up = ParentOf(up)) {
        if (outputsTaken_.count(Fold(up)) != 0) {
            *clash = "its output would lie inside the output of another input (" + up + ")";
            return false;
        }
    }
    *output = base;
    // Ends: each n is tried once and the sets are finite.
    for (uint64_t n = 2;; n++) {
        std::string folded = Fold(*output + suffix_);
        if (outputsTaken_.count(folded) == 0 && outputFolders_.count(folded) == 0) break;
        *output = base + "~" + std::to_string(n);
    }
    outputsTaken_.insert(Fold(*output + suffix_));
    for (std::string up = ParentOf(*output); !up.empty(); up = ParentOf(up))
        if (!outputFolders_.insert(Fold(up)).second) break;
    return true;
}

std::vector<Named> NameInputs(const std::vector<std::string> &relatives, const std::string &suffix,
                              bool perSheet)
{
    Namer namer(suffix, perSheet);
    namer.Reserve(kPartialName);
    namer.Reserve(kManifestName);
    std::vector<Named> out;
    for (const std::string &relative : relatives) {
        Named n;
        if (!namer.Assign(relative, &n.input, &n.output, &n.clash)) n.output.clear();
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace sdcbatch
