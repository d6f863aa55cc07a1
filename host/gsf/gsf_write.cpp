// Compound files through libgsf's writer; see gsf_write.h.
#include "gsf_write.h"
#include "gsf_stream.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

// Streams go out in the map's order, by name in byte order. After a failure no further stream is
// started, but the storage and file are still closed and released, so a false return can leave an
// incomplete file at path.
bool GsfWriteCompound(const std::string &path,
                      const std::map<std::string, std::vector<uint8_t>> &streams,
                      std::string *error)
{
    GsfSetup();
    GError *err = nullptr;
    GsfOutput *file = gsf_output_stdio_new(path.c_str(), &err);
    if (file == nullptr) {
        *error = err != nullptr ? err->message : "cannot create the file";
        if (err != nullptr) g_error_free(err);
        return false;
    }
    GsfOutfile *ole = gsf_outfile_msole_new(file);
    bool ok = ole != nullptr;
    for (const auto &[name, bytes] : streams) {
        if (!ok) break;
        GsfOutput *child = gsf_outfile_new_child(ole, name.c_str(), FALSE);
        if (child == nullptr) {
            ok = false;
            break;
        }
        // An empty stream still gets its entry in the directory; just the write is skipped, as an
        // empty vector's data may be null.
        if (!bytes.empty() && !gsf_output_write(child, bytes.size(), bytes.data())) ok = false;
        if (!gsf_output_close(child)) ok = false;
        g_object_unref(child);
    }
    if (ole != nullptr) {
        // Closing the storage writes its directory and allocation tables, so it must follow the
        // last child's close and precede the file's.
        if (!gsf_output_close(GSF_OUTPUT(ole))) ok = false;
        g_object_unref(ole);
    }
    if (!gsf_output_is_closed(file) && !gsf_output_close(file)) ok = false;
    g_object_unref(file);
    if (!ok) *error = "cannot write the compound file";
    return ok;
}
