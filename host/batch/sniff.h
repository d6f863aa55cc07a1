// sniff.h - telling a StarOffice Calc document by its content, for files
// whose names do not say so (--sniff).
#ifndef SDCBATCH_SNIFF_H
#define SDCBATCH_SNIFF_H

#include <string>

namespace sdcbatch {

// True when the file is a compound document that holds a StarCalcDocument
// stream at its root.
bool LooksLikeCalc(const std::string &path);

}  // namespace sdcbatch

#endif
