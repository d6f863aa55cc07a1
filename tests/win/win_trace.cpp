// The Windows trace driver: the reference host's driving loop over a folder
// form of a document (its sub-streams as files), against sdcfilter.dll loaded
// by name. It prints the canonical call trace, which must be the same, line
// for line, as the native build's.
//
//   sdc_win_trace [--stop-cells N] [--answer-section V] [--reread]
//                 [--buffer-kb N] FOLDER
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "driver.h"
#include "folder_stream.h"
#include "recorder.h"
#include "sdcfilter_options.h"

int main(int argc, char **argv)
{
    sdchost::DriveOptions options;
    const char *folder = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        uint32_t word = 0;
        bool hasValue = i + 1 < argc;
        if (a == "--reread") {
            options.reread = true;
        } else if (a == "--stop-cells" && hasValue && sdchost::ParseWord(argv[i + 1], &word)) {
            options.stopCells = word;
            i++;
        } else if (a == "--answer-section" && hasValue && sdchost::ParseWord(argv[i + 1], &word)) {
            options.answerSection = word;
            i++;
        } else if (a == "--buffer-kb" && hasValue && sdchost::ParseWord(argv[i + 1], &word)) {
            options.bufferKb = word;
            i++;
        } else if (folder == nullptr && !a.empty() && a[0] != '-') {
            folder = argv[i];
        } else {
            std::fprintf(stderr, "sdc_win_trace: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    if (folder == nullptr) {
        std::fprintf(stderr, "usage: sdc_win_trace [options] FOLDER\n");
        return 2;
    }
    // Documents without cells open, as for the reference host (sdchost::Filter).
    UTSetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS, 1);
    HMODULE filter = LoadLibraryA("sdcfilter.dll");
    if (filter == nullptr) {
        std::fprintf(stderr, "sdc_win_trace: cannot load sdcfilter.dll\n");
        return 9;
    }
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(filter, "VwGetRtns")));
    HostStream *storage = FolderStorageOpen(folder);
    if (getRtns == nullptr || storage == nullptr) {
        std::fprintf(stderr, "sdc_win_trace: no VwGetRtns, or cannot read %s\n", folder);
        return 3;
    }
    // The trace is bytes with "\n" line ends, as on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
    sdchost::TraceSink trace(std::cout);
    sdchost::Recorder recorder(trace);
    sdchost::DriveResult result = sdchost::Drive(getRtns, storage, options, recorder);
    std::cout.flush();
    int children = FolderStorageOpenChildren(storage);
    FolderStorageFree(storage);
    if (children != 0) {
        std::fprintf(stderr, "sdc_win_trace: %d sub-streams left open\n", children);
        return 1;
    }
    return result.status == sdchost::DriveStatus::Completed ||
                   result.status == sdchost::DriveStatus::OpenRefused
               ? 0
               : 1;
}
