// Writing a compound file from named sub-streams, for the golden fixtures and
// the demo document.
#ifndef SDC_GSF_WRITE_H
#define SDC_GSF_WRITE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Writes path as an OLE2 compound file whose root holds one stream per entry.
// False, with *error set, when it cannot be written.
bool GsfWriteCompound(const std::string &path,
                      const std::map<std::string, std::vector<uint8_t>> &streams,
                      std::string *error);

#endif
