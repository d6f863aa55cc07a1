// names.h - the batch's naming rule (batch.h says it in words): each input's
// name in the manifest and the name of its outputs below OUTPUT. The Python
// package's convert_many names its outputs by the same rule, through the
// extension.
#ifndef SDCBATCH_NAMES_H
#define SDCBATCH_NAMES_H

#include <set>
#include <string>
#include <vector>

namespace sdcbatch {

// The names below OUTPUT that the batch keeps for itself.
constexpr const char *kPartialName = ".sdcdump-partial";
constexpr const char *kManifestName = "manifest.jsonl";

// An output name of a relative path: control characters (and DEL) become '_'.
std::string SafeName(const std::string &relative);

// A name as a case-blind file share compares it: a UTF-8 name with each
// character's simple case folding (lower case, and the few letters whose
// folding is not their lower case), a name that is not UTF-8 with ASCII
// letters folded and its other bytes as they are.
std::string Fold(const std::string &name);

// Gives the inputs of one run their names, in the order they come.
class Namer {
public:
    // suffix: the per-document format's (".json"); perSheet: CSV's folder
    // per document, whose names take no suffix.
    Namer(std::string suffix, bool perSheet);
    // A name directly in OUTPUT that the batch keeps: an input whose output
    // would be it gets ~2, ~3, ... in its first component.
    void Reserve(const std::string &name);
    // A path below OUTPUT that something else holds (the manifest in a
    // folder of OUTPUT): no output takes it.
    void Hold(const std::string &path);
    // Names the input whose path below the folder given is relative:
    // *input for the manifest (a repeat gets ~2, ...), *output below OUTPUT
    // without the suffix (SafeName of OutputStem, ~2, ... where it would
    // differ only in letter case from another's or is reserved). False with
    // *clash when the output would lie inside another input's output.
    bool Assign(const std::string &relative, std::string *input, std::string *output,
                std::string *clash);

private:
    std::string suffix_;
    std::set<std::string> inputs_;         // manifest inputs given out
    std::set<std::string> outputsTaken_;   // output names given out, case folded
    std::set<std::string> outputFolders_;  // their parent folders, case folded
    std::set<std::string> reserved_;       // names in OUTPUT the batch keeps, case folded
};

// The names of a run over relative paths with the default manifest (the
// batch's own names reserved), in order: clash is empty when named.
struct Named {
    std::string input, output, clash;
};
std::vector<Named> NameInputs(const std::vector<std::string> &relatives, const std::string &suffix,
                              bool perSheet);

}  // namespace sdcbatch

#endif
