/*
 * host_ole32.h - the example host's file layer on Windows (examples/host.c):
 * the same File object and operations as its libgsf layer, over the system's
 * structured storage. The file is an IStorage (StgOpenStorage), each
 * sub-stream an IStream (IStorage_OpenStream), whose Read and Seek map one to
 * one onto the host stream's operations.
 */
#define COBJMACROS
#include <windows.h>
#include <objbase.h>
#include <fcntl.h>
#include <io.h>
#define BINARY_STDOUT() _setmode(_fileno(stdout), _O_BINARY) /* \n, not \r\n */
typedef struct File {
    HostStream ops;    /* first: the filter sees a HostStream */
    IStorage *storage; /* the file itself; null for a sub-stream */
    IStream *stream;   /* a sub-stream; null for the file */
} File;
static int32_t SDC_CALL FileRead(HostStream *self, void *buffer, uint32_t count, uint32_t *got)
{
    ULONG n = 0;
    HRESULT hr = IStream_Read(((File *)self)->stream, buffer, count, &n);
    *got = FAILED(hr) ? 0 : (uint32_t)n; /* S_FALSE: fewer bytes, at the end */
    return FAILED(hr) ? 1 : 0;
}
static int32_t SDC_CALL FileSeek(HostStream *self, uint32_t origin, uint32_t offset)
{
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return FAILED(IStream_Seek(((File *)self)->stream, to, STREAM_SEEK_SET, NULL)) ? 1 : 0;
}
static int32_t SDC_CALL FileTell(HostStream *self, uint32_t *position)
{
    LARGE_INTEGER zero;
    ULARGE_INTEGER at;
    zero.QuadPart = 0;
    if (FAILED(IStream_Seek(((File *)self)->stream, zero, STREAM_SEEK_CUR, &at))) return 1;
    *position = (uint32_t)at.QuadPart;
    return 0;
}
static void FileRelease(File *f)
{
    if (f->stream != NULL) IStream_Release(f->stream);
    if (f->storage != NULL) IStorage_Release(f->storage);
}
static IStream *OpenSubStream(File *parent, const char *name)
{
    WCHAR wide[SDC_CHILD_NAME_SIZE];
    IStream *s = NULL;
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, SDC_CHILD_NAME_SIZE) == 0) return NULL;
    if (FAILED(IStorage_OpenStream(parent->storage, wide, NULL, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                   0, &s)))
        return NULL;
    return s;
}
static int OpenStorage(File *f, const char *path)
{
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) return 0;
    return SUCCEEDED(StgOpenStorage(wide, NULL, STGM_READ | STGM_SHARE_DENY_WRITE, NULL, 0,
                                    &f->storage));
}
