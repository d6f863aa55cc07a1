// The table of output formats.
#include "writer.h"
#include "writers.h"

namespace sdchost {

const std::vector<WriterInfo> &Writers()
{
    static const std::vector<WriterInfo> table = {
        {"csv", ".csv", true, false, false,
         "one sheet as CSV (RFC 4180), or every sheet into a folder", MakeCsvWriter},
        {"json", ".json", false, false, false,
         "the whole document: properties, versions, sheets, typed cells", MakeJsonWriter},
        {"trace", ".trace", false, false, true,
         "every call the filter makes, one line each (for testing the filter)", nullptr},
        {"text", ".txt", false, false, false,
         "properties, then every sheet's rows as tab-separated text (for search indexing)",
         MakeTextWriter},
        {"ods", ".ods", false, true, false,
         "an OpenDocument spreadsheet: every sheet, typed cells, the properties", MakeOdsWriter},
        {"xlsx", ".xlsx", false, true, false,
         "an Excel workbook (Office Open XML): every sheet, typed cells, the properties",
         MakeXlsxWriter},
        {"info", ".info", false, false, false,
         "a short summary: format, properties, versions, sheets", MakeInfoWriter},
    };
    return table;
}

const WriterInfo *FindWriter(const std::string &name)
{
    for (const WriterInfo &w : Writers())
        if (name == w.name) return &w;
    return nullptr;
}

}  // namespace sdchost
