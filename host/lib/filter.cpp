// Loading the filter library: the one place that does. dlopen on Linux; a
// Windows build would implement the same class with LoadLibrary and
// GetProcAddress. A build that links the filter into the program
// (SDC_LINKED_FILTER: the WebAssembly module) loads nothing and takes the
// linked entry point.
#ifndef SDC_LINKED_FILTER
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "folders.h"
#include "sdc_platform.h"
#include "sdchost.h"

namespace sdchost {

// Every host of the project reads a document without cells as one: its
// properties and its empty sheets (the option is process-wide, and setting it
// again changes nothing). Set wherever the entry point is taken.
void Filter::UseLinked(VwGetRtnsFn getRtns)
{
    getRtns_ = getRtns;
    UTSetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS, 1);
}

#ifdef SDC_LINKED_FILTER

Filter::Filter() = default;
Filter::~Filter() { (void)library_; }  // never set: nothing is loaded

bool Filter::LoadFrom(const std::string &path, std::string *error)
{
    *error = path + ": this build links the filter and loads no library";
    return false;
}

bool Filter::Load(std::string *)
{
    UseLinked(&VwGetRtns);
    return true;
}

#else

namespace {

std::string ProgramFolder()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    return FolderOf(path);
}

// The folder of the module that holds this code: the program for sdcdump, the
// extension module for the Python package.
std::string ModuleFolder()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&ModuleFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string name = info.dli_fname;
    if (name.find('/') == std::string::npos) return {};
    return FolderOf(name);
}

}  // namespace

Filter::Filter() = default;

Filter::~Filter()
{
    if (library_ != nullptr) dlclose(library_);
}

bool Filter::LoadFrom(const std::string &path, std::string *error)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : path + ": cannot be loaded";
        return false;
    }
    void *entry = dlsym(library, "VwGetRtns");
    if (entry == nullptr) {
        *error = path + " has no entry point VwGetRtns";
        dlclose(library);
        return false;
    }
    if (library_ != nullptr) dlclose(library_);
    library_ = library;
    UseLinked(reinterpret_cast<VwGetRtnsFn>(entry));
    return true;
}

bool Filter::Load(std::string *error)
{
    if (const char *env = std::getenv("SDCFILTER_LIBRARY"); env != nullptr && *env != 0)
        return LoadFrom(env, error);
    std::vector<std::string> candidates;
    std::string module = ModuleFolder();
    if (!module.empty()) candidates.push_back(module + "/libsdcfilter.so");
    std::string program = ProgramFolder() + "/libsdcfilter.so";
    if (candidates.empty() || program != candidates.front()) candidates.push_back(program);
    candidates.push_back("libsdcfilter.so");
    for (const std::string &name : candidates)
        if (LoadFrom(name, error)) return true;
    return false;
}

#endif  // SDC_LINKED_FILTER

}  // namespace sdchost
