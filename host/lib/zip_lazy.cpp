// libzip, loaded when a workbook's package is first written.
//
// Only the ODS and XLSX writers need libzip, and with it the system's crypto
// library: loaded at every start they cost a small conversion to CSV about
// 1.3 ms of its 4 (two more shared objects, thousands of relocations). So
// the host library is not linked against libzip; these definitions of the
// libzip calls it makes load the library (SDC_LIBZIP_SONAME, found when the
// build was configured) at the first call and pass each call on. Where the
// library is not there, every call fails as libzip's own calls fail (no
// package, no source; the error's text says why), so the writer reports that
// it cannot create the package; where the system has no memory to map it
// (under a limit of address space), the first call throws std::bad_alloc,
// which the conversion reports as out of memory, and a later call tries
// again.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <new>

#include <zip.h>

#ifndef SDC_LIBZIP_SONAME
#error "SDC_LIBZIP_SONAME: the shared object of libzip (host/lib/CMakeLists.txt)"
#endif

namespace {

constexpr const char *kMissing = "libzip (" SDC_LIBZIP_SONAME ") could not be loaded";

void *Library()
{
    // Loaded once, by the first caller, and kept for the process's life; a
    // library that is not there is not looked for again.
    static std::mutex mutex;
    static void *handle = nullptr;
    static bool missing = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (handle != nullptr || missing) return handle;
    handle = dlopen(SDC_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's words for a mapping or an allocation that failed.
        const char *why = dlerror();
        if (why != nullptr && (std::strstr(why, "failed to map") != nullptr ||
                               std::strstr(why, "cannot allocate memory") != nullptr))
            throw std::bad_alloc();
        missing = true;
    }
    return handle;
}

template <class Fn>
Fn Find(const char *name)
{
    void *handle = Library();
    return handle == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(handle, name));
}

void Missing(zip_error_t *error)
{
    if (error == nullptr) return;
    std::memset(error, 0, sizeof *error);
    error->zip_err = ZIP_ER_INTERNAL;
}

}  // namespace

// Each call's libzip routine, looked up once (a look-up that throws is made
// again at the next call).
#define SDC_ZIP(name) static const auto real = Find<decltype(&::name)>(#name)

extern "C" {

int zip_close(zip_t *z)
{
    SDC_ZIP(zip_close);
    return real != nullptr ? real(z) : -1;
}

void zip_discard(zip_t *z)
{
    SDC_ZIP(zip_discard);
    if (real != nullptr) real(z);
}

void zip_error_fini(zip_error_t *error)
{
    SDC_ZIP(zip_error_fini);
    if (real != nullptr) real(error);
}

void zip_error_init(zip_error_t *error)
{
    SDC_ZIP(zip_error_init);
    if (real != nullptr)
        real(error);
    else
        std::memset(error, 0, sizeof *error);
}

void zip_error_set(zip_error_t *error, int ze, int se)
{
    SDC_ZIP(zip_error_set);
    if (real != nullptr) {
        real(error, ze, se);
    } else if (error != nullptr) {
        error->zip_err = ze;
        error->sys_err = se;
    }
}

const char *zip_error_strerror(zip_error_t *error)
{
    SDC_ZIP(zip_error_strerror);
    return real != nullptr ? real(error) : kMissing;
}

zip_int64_t zip_error_to_data(const zip_error_t *error, void *data, zip_uint64_t length)
{
    SDC_ZIP(zip_error_to_data);
    return real != nullptr ? real(error, data, length) : -1;
}

zip_int64_t zip_file_add(zip_t *z, const char *name, zip_source_t *source, zip_flags_t flags)
{
    SDC_ZIP(zip_file_add);
    return real != nullptr ? real(z, name, source, flags) : -1;
}

zip_t *zip_open_from_source(zip_source_t *source, int flags, zip_error_t *error)
{
    SDC_ZIP(zip_open_from_source);
    if (real != nullptr) return real(source, flags, error);
    Missing(error);
    return nullptr;
}

int zip_set_file_compression(zip_t *z, zip_uint64_t index, zip_int32_t method, zip_uint32_t flags)
{
    SDC_ZIP(zip_set_file_compression);
    return real != nullptr ? real(z, index, method, flags) : -1;
}

zip_source_t *zip_source_buffer(zip_t *z, const void *data, zip_uint64_t length, int freep)
{
    SDC_ZIP(zip_source_buffer);
    return real != nullptr ? real(z, data, length, freep) : nullptr;
}

zip_source_t *zip_source_file(zip_t *z, const char *path, zip_uint64_t start, zip_int64_t length)
{
    SDC_ZIP(zip_source_file);
    return real != nullptr ? real(z, path, start, length) : nullptr;
}

void zip_source_free(zip_source_t *source)
{
    SDC_ZIP(zip_source_free);
    if (real != nullptr) real(source);
}

zip_source_t *zip_source_function(zip_t *z, zip_source_callback callback, void *state)
{
    SDC_ZIP(zip_source_function);
    return real != nullptr ? real(z, callback, state) : nullptr;
}

zip_source_t *zip_source_function_create(zip_source_callback callback, void *state, zip_error_t *error)
{
    SDC_ZIP(zip_source_function_create);
    if (real != nullptr) return real(callback, state, error);
    Missing(error);
    return nullptr;
}

void zip_stat_init(zip_stat_t *st)
{
    SDC_ZIP(zip_stat_init);
    if (real != nullptr)
        real(st);
    else
        std::memset(st, 0, sizeof *st);
}

const char *zip_strerror(zip_t *z)
{
    SDC_ZIP(zip_strerror);
    return real != nullptr ? real(z) : kMissing;
}

}  // extern "C"
