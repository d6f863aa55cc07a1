/*
 * host.c - a small host of the sdcfilter library, in plain C.
 *
 *     sdchost [--buffer-kb N] FILE.sdc
 *
 * Prints every cell of a StarOffice Calc document, one line each: sheet name,
 * row, column (both from 0) and value, with tabs between. Numbers have 15
 * significant digits (17 where 15 would not read back). Texts and sheet names
 * are decoded as sdcdump decodes them: the document's bytes from WINDOWS-1252
 * to UTF-8 (a byte that set leaves undefined keeps its value, 0x81 is U+0081),
 * a character past the end of its stream as U+FFFD; then \\, \t, \n, \r and
 * \xHH for the other characters below 0x20 are escaped, so that a cell stays
 * on its line. A later line for the same position replaces an earlier one.
 * Exit statuses are sdcdump's: 0 success; 2 usage; 3 the file cannot be read;
 * 4 not a StarOffice Calc document (not a compound document, or one without
 * the sub-streams); 5 no sheet holds cell data (a filter older than 1.1, which
 * does not open documents without cells); 6 password-protected; 7 the
 * document is damaged (what was read is printed) or a section could not be
 * read; 10 a section did not end (read limit); 12 out of memory. Errors are
 * one line on stderr.
 *
 * The file is read with libgsf; on Windows with the system's structured
 * storage (ole32). docs/hosting.md walks through this program.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sdcfilter/sdcfilter.h>
#include <sdcfilter/sdcfilter_options.h>

/* The filter's routines receive arguments that this host has no use for. */
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-parameter"
#elif defined(_MSC_VER)
#pragma warning(disable : 4100)
#endif

/* ---- The host stream: the file and its sub-streams ------------------------
 * Each object starts with the operation slots the filter calls; the host's
 * own fields follow. The file's object is a storage (Query 4 answers 0); the
 * filter opens the sub-streams below it with OpenChild and closes each one
 * with its Close. The file's own object is closed by the host. No 64-bit
 * operations: Query 0x18 answers 1 and slots 7 and 8 stay null. */
#ifdef _WIN32
#include "host_ole32.h" /* the same layer over ole32 */
#else
#include <gsf/gsf.h>
#define BINARY_STDOUT() ((void)0)
typedef struct File {
    HostStream ops;     /* first: the filter sees a HostStream */
    GsfInfile *storage; /* the file itself; null for a sub-stream */
    GsfInput *stream;   /* a sub-stream; null for the file */
} File;
static int32_t SDC_CALL FileRead(HostStream *self, void *buffer, uint32_t count, uint32_t *got)
{
    GsfInput *in = ((File *)self)->stream;
    gsf_off_t left = gsf_input_remaining(in);
    size_t n = (gsf_off_t)count < left ? count : (size_t)left;
    *got = 0;
    if (n == 0) return 0; /* the end of data: a count of 0 */
    if (gsf_input_read(in, n, buffer) == NULL) return 1;
    *got = (uint32_t)n;
    return 0;
}
static int32_t SDC_CALL FileSeek(HostStream *self, uint32_t origin, uint32_t offset)
{
    return gsf_input_seek(((File *)self)->stream, offset, G_SEEK_SET) ? 1 : 0;
}
static int32_t SDC_CALL FileTell(HostStream *self, uint32_t *position)
{
    *position = (uint32_t)gsf_input_tell(((File *)self)->stream); return 0;
}
static void FileRelease(File *f)
{
    if (f->stream != NULL) g_object_unref(f->stream);
    if (f->storage != NULL) g_object_unref(f->storage);
}
static GsfInput *OpenSubStream(File *parent, const char *name)
{
    return gsf_infile_child_by_name(parent->storage, name);
}
/* libgsf's own complaints about a broken file: the host says it in one line. */
static void QuietGsf(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
}
static int OpenStorage(File *f, const char *path)
{
    GsfInput *in;
    g_log_set_handler("libgsf:msole", G_LOG_LEVEL_MASK, QuietGsf, NULL);
    in = gsf_input_stdio_new(path, NULL);
    if (in == NULL) return 0;
    f->storage = (GsfInfile *)gsf_infile_msole_new(in, NULL);
    g_object_unref(in);
    return f->storage != NULL;
}
#endif

static int32_t SDC_CALL FileClose(HostStream *self)
{
    FileRelease((File *)self);
    free(self);
    return 0;
}
static int32_t SDC_CALL FileQuery(HostStream *self, uint32_t code, uint32_t zero)
{
    if (code == SDC_QUERY_STORAGE) return ((File *)self)->storage != NULL ? 0 : 1;
    return 1; /* SDC_QUERY_LARGE and anything else: no */
}
static const HostStream kOps = {FileClose, FileRead, NULL, FileSeek, FileTell, FileQuery,
                                NULL, NULL, NULL};
static int32_t SDC_CALL FileOpenChild(HostStream **child, uint32_t kind, ChildRequest *request,
                                      uint32_t flag)
{
    File *parent = (File *)request->parent, *f;
    if (parent->storage == NULL) return 1;
    f = (File *)calloc(1, sizeof *f);
    if (f == NULL) return 1;
    f->ops = kOps;
    f->stream = OpenSubStream(parent, request->name);
    if (f->stream == NULL) {
        free(f);
        return 1; /* no such sub-stream: nothing was opened */
    }
    *child = &f->ops;
    return 0;
}

/* ---- The output routines: where the cells land ----------------------------
 * A sheet is rowCount rows long (SOSetSheetGeometry) and arrives column by
 * column. The position starts at 0 with each sheet; SOSkipCells moves it by
 * its signed count, and a cell (SOEmitValue, or SOOpenTextCell for a text)
 * takes the position and moves it by one. Position p is row p % rowCount of
 * column p / rowCount. Characters inside a tagged run (the document's
 * properties and formats) belong to the run, not to a cell. */
typedef struct Host {
    char sheet[256]; /* the current sheet's name, printable */
    long rowCount;
    long position;
    int runDepth;      /* tagged runs open */
    int inText;        /* a text cell is open */
    int sectionEnded;  /* SOEmitBreak 3 */
    int documentEnded; /* SOEmitBreak 2 */
    uint32_t columnAnswer;
} Host;
static Host gHost; /* the user words carry &gHost; one document at a time */
#define HOST(u) ((Host *)(u))

/* The exit statuses, sdcdump's (its --help and docs/sdcdump.md list them). */
enum {
    EXIT_OK = 0, EXIT_USAGE = 2, EXIT_UNREADABLE = 3, EXIT_NOT_SDC = 4, EXIT_NO_DATA = 5,
    EXIT_PASSWORD = 6, EXIT_DAMAGED = 7, EXIT_READ_LIMIT = 10, EXIT_MEMORY = 12
};

/* A character of the document's set (WINDOWS-1252) as a code point: bytes
 * 0x80 to 0x9F from this table, the others their own value (Latin-1); past
 * one byte (the filter's 0xFFFF: past the end of its stream) U+FFFD. */
static const uint16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
static uint32_t Decode(uint32_t c)
{
    if (c > 0xFF) return 0xFFFD;
    return c >= 0x80 && c < 0xA0 ? kWindows1252[c - 0x80] : c;
}
/* One character into out (at least 5 bytes): escaped below 0x20 and for the
 * backslash, else its UTF-8 (the table's code points are below 0x10000).
 * Returns the bytes written. */
static size_t Put(char *out, uint32_t c)
{
    uint32_t cp = Decode(c);
    if (cp == '\\') return (size_t)sprintf(out, "\\\\");
    if (cp == '\t') return (size_t)sprintf(out, "\\t");
    if (cp == '\n') return (size_t)sprintf(out, "\\n");
    if (cp == '\r') return (size_t)sprintf(out, "\\r");
    if (cp < 0x20) return (size_t)sprintf(out, "\\x%02x", (unsigned)cp);
    if (cp < 0x80) return out[0] = (char)cp, 1;
    if (cp < 0x800) return out[0] = (char)(0xC0 | cp >> 6), out[1] = (char)(0x80 | (cp & 0x3F)), 2;
    out[0] = (char)(0xE0 | cp >> 12);
    out[1] = (char)(0x80 | (cp >> 6 & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
}
static void PrintChar(uint32_t c)
{
    char bytes[8];
    fwrite(bytes, 1, Put(bytes, c), stdout);
}
/* Starts a cell's line; 0 when the position lies before the sheet (dropped). */
static int StartCell(Host *h)
{
    long at = h->position++;
    if (at < 0 || h->rowCount <= 0) return 0;
    printf("%s\t%ld\t%ld\t", h->sheet, at % h->rowCount, at / h->rowCount);
    return 1;
}
static uint32_t SDC_CALL EmitChar(uint32_t ch, SdcWord u1, SdcWord u2)
{
    if (HOST(u1)->runDepth == 0 && HOST(u1)->inText) PrintChar(ch);
    return 0;
}
static uint32_t SDC_CALL EmitSpecial(uint32_t code, SdcWord u1, SdcWord u2)
{
    Host *h = HOST(u1);
    if (h->runDepth > 0 || !h->inText) return 0; /* format elements, empty ends */
    if (code == SO_SPECIAL_TAB) PrintChar('\t');
    if (code == SO_SPECIAL_END_OF_CELL) h->inText = 0, putchar('\n');
    return 0;
}
static uint32_t SDC_CALL EmitBreak(uint32_t kind, uint32_t zero, SdcWord u1, SdcWord u2)
{
    Host *h = HOST(u1);
    if (kind == SO_BREAK_LINE && h->inText) PrintChar('\n');
    if (kind == SO_BREAK_SECTION) h->sectionEnded = 1;
    if (kind == SO_BREAK_DOCUMENT) h->documentEnded = 1;
    return kind == SO_BREAK_SECTION ? 1 : 0; /* 1: return at the sheet's end */
}
static uint32_t SDC_CALL SetSectionKind(uint32_t a, uint32_t b, uint32_t c, SdcWord u1,
                                        SdcWord u2)
{
    if (a == 1 && b == 0) HOST(u1)->position = 0, HOST(u1)->sheet[0] = 0; /* a new sheet */
    return 0; /* (1, 1, 0) follows for some sheets: the same sheet */
}
static uint32_t SDC_CALL NameSection(const char *name, SdcWord u1, SdcWord u2)
{
    Host *h = HOST(u1);
    size_t n = 0;
    /* Decoded as a text is; cut where the next character might not fit. */
    for (; *name != 0 && n + 6 < sizeof h->sheet; name++) n += Put(h->sheet + n, (unsigned char)*name);
    h->sheet[n] = 0;
    return 0;
}
static uint32_t SDC_CALL SetSheetGeometry(const SheetGeometry *g, SdcWord u1, SdcWord u2)
{
    HOST(u1)->rowCount = (long)g->rowCount; return 0;
}
static uint32_t SDC_CALL OpenTagged(uint32_t kind, uint32_t n, const uint32_t *w, SdcWord u1,
                                    SdcWord u2)
{
    HOST(u1)->runDepth++; return 0;
}
static uint32_t SDC_CALL CloseTagged(uint32_t kind, uint32_t n, SdcWord u1, SdcWord u2)
{
    if (HOST(u1)->runDepth > 0) HOST(u1)->runDepth--;
    return 0;
}
static uint32_t SDC_CALL OpenColumnList(SdcWord u1, SdcWord u2)
{
    HOST(u1)->columnAnswer = 0; return 0;
}
static uint32_t SDC_CALL DefineColumn(const uint16_t *name, uint32_t flags, uint32_t length,
                                      uint32_t *word, SdcWord u1, SdcWord u2)
{
    *word = HOST(u1)->columnAnswer++; /* the host's word for the column: its index */
    return 0;
}
static uint32_t SDC_CALL SkipCells(int32_t count, uint32_t b, uint32_t c, uint32_t d,
                                   SdcWord u1, SdcWord u2)
{
    HOST(u1)->position += count; return 0;
}
static uint32_t SDC_CALL OpenTextCell(uint32_t a, uint32_t b, uint32_t c, SdcWord u1, SdcWord u2)
{
    HOST(u1)->inText = StartCell(HOST(u1)); return 0;
}
static uint32_t SDC_CALL EmitValue(uint32_t kind, uint32_t zero, const uint8_t *bytes,
                                   SdcWord u1, SdcWord u2)
{
    double value;
    char digits[32];
    uint64_t bits = 0;
    int i;
    for (i = 7; i >= 0; i--) bits = bits << 8 | bytes[i]; /* stored little-endian */
    memcpy(&value, &bits, sizeof value);
    if (StartCell(HOST(u1))) /* the shortest of 15 or 17 digits that reads back */
        printf(strtod((sprintf(digits, "%.15g", value), digits), NULL) == value ? "%.15g\n"
                                                                                 : "%.17g\n",
               value);
    return 0;
}

/* ---- Driving one document --------------------------------------------------*/
#define READ_LIMIT 10000000L /* VwStreamRead calls for one section, at most */
#define ROUTINE(id, fn) {id, (SdcRoutine)fn}
static const struct { int16_t id; SdcRoutine routine; } kRoutines[] = {
    ROUTINE(SO_EMIT_CHAR, EmitChar),           ROUTINE(SO_EMIT_SPECIAL, EmitSpecial),
    ROUTINE(SO_EMIT_BREAK, EmitBreak),         ROUTINE(SO_OPEN_COLUMN_LIST, OpenColumnList),
    ROUTINE(SO_SET_SECTION_KIND, SetSectionKind), ROUTINE(SO_NAME_SECTION, NameSection),
    ROUTINE(SO_SET_SHEET_GEOMETRY, SetSheetGeometry), ROUTINE(SO_OPEN_TAGGED, OpenTagged),
    ROUTINE(SO_CLOSE_TAGGED, CloseTagged),     ROUTINE(SO_DEFINE_COLUMN, DefineColumn),
    ROUTINE(SO_SKIP_CELLS, SkipCells),         ROUTINE(SO_OPEN_TEXT_CELL, OpenTextCell),
    ROUTINE(SO_EMIT_VALUE, EmitValue)};

static int Run(const char *path)
{
    File *file = (File *)calloc(1, sizeof *file);
    ProcRecord *proc;
    FileInfo info;
    int32_t rc;
    int status = EXIT_OK;
    size_t i;
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char head[8] = {0};
    int compound;
    FILE *readable = fopen(path, "rb");
    if (readable == NULL) {
        fprintf(stderr, "sdchost: %s: %s\n", path, strerror(errno));
        free(file);
        return EXIT_UNREADABLE;
    }
    compound = fread(head, 1, sizeof head, readable) == sizeof head &&
               memcmp(head, kSignature, sizeof head) == 0;
    fclose(readable);
    if (file == NULL) {
        fprintf(stderr, "sdchost: out of memory\n");
        return EXIT_MEMORY;
    }
    if (file->ops = kOps, !OpenStorage(file, path)) {
        /* A file that says it is a compound document but cannot be opened as
         * one is damaged, as sdcdump has it (cut short, its chains broken). */
        fprintf(stderr, "sdchost: %s: %s\n", path,
                compound ? "the compound file is damaged: its structure cannot be read"
                         : "not a compound document");
        free(file);
        return compound ? EXIT_DAMAGED : EXIT_NOT_SDC;
    }
    file->ops.OpenChild = FileOpenChild;
    proc = VwAllocProc();
    if (proc == NULL) {
        fprintf(stderr, "sdchost: out of memory\n");
        FileClose(&file->ops);
        return EXIT_MEMORY;
    }
    VwLocalUp(0, &(SdcWord){0}, proc); /* every routine SODummy, then ours */
    for (i = 0; i < sizeof kRoutines / sizeof kRoutines[0]; i++)
        VwSetSoRtn(kRoutines[i].id, kRoutines[i].routine, proc);
    VwSetUser((SdcWord)&gHost, 0, proc);

    memset(&info, 0, sizeof info);
    rc = VwStreamOpen(&file->ops, 0, 0, &info, proc);
    if (rc != SDC_OPEN_OK) {
        fprintf(stderr, "sdchost: %s: %s\n", path,
                rc == SDC_OPEN_NO_DATA     ? "no sheet holds cell data"
                : rc == SDC_OPEN_PROTECTED ? "the document is password-protected"
                : rc == SDC_DAMAGED        ? "the document is damaged (cut short)"
                                           : "not a StarOffice Calc document");
        status = rc == SDC_OPEN_NO_DATA     ? EXIT_NO_DATA
                 : rc == SDC_OPEN_PROTECTED ? EXIT_PASSWORD
                 : rc == SDC_DAMAGED        ? EXIT_DAMAGED
                                            : EXIT_NOT_SDC;
    }
    /* Sections until the end-of-document break, which may come from
     * VwStreamSection (no sheet left) or from VwStreamRead (the last sheet).
     * The call that sends it answers SDC_DAMAGED for a damaged document. */
    int32_t end = 0;
    while (status == EXIT_OK) {
        long calls = 0;
        gHost.documentEnded = gHost.sectionEnded = 0;
        rc = VwStreamSection(&file->ops, proc);
        if (rc != 0 && !(rc == SDC_DAMAGED && gHost.documentEnded)) {
            fprintf(stderr, "sdchost: %s: a section cannot be read\n", path);
            status = EXIT_DAMAGED;
            break;
        }
        end = rc;
        if (gHost.documentEnded) break;
        while (!gHost.sectionEnded && !gHost.documentEnded && calls++ < READ_LIMIT)
            end = VwStreamRead(&file->ops, proc);
        if (gHost.documentEnded) break;
        if (!gHost.sectionEnded) {
            fprintf(stderr, "sdchost: %s: the filter did not finish a section (read limit)\n", path);
            status = EXIT_READ_LIMIT;
        }
    }
    if (status == EXIT_OK && end == SDC_DAMAGED) {
        fprintf(stderr, "sdchost: %s: the document is damaged (cut short); what was read is printed\n",
                path);
        status = EXIT_DAMAGED;
    }
    VwStreamClose(&file->ops, proc); /* closes the sub-streams; also after a failure */
    VwLocalDown(0, &(SdcWord){0});
    VwFreeProc(proc);
    FileClose(&file->ops); /* the file's own object is ours to close */
    return status;
}

int main(int argc, char **argv)
{
    int first = 1;
    BINARY_STDOUT();
    /* A document whose sheets are all empty opens as any other (its sheets
     * come without cells), as sdcdump reads it; set before opening. */
    UTSetGlobalOption(SDC_OPTION_EMPTY_DOCUMENTS, 1);
    if (argc == 4 && strcmp(argv[1], "--buffer-kb") == 0) {
        /* Process-wide, read when each reader is made: set it before opening. */
        UTSetGlobalOption(SDC_OPTION_BUFFER_KB, (uint32_t)strtoul(argv[2], NULL, 10));
        first = 3;
    }
    if (argc != first + 1 || argv[first][0] == '-') {
        fprintf(stderr, "usage: sdchost [--buffer-kb N] FILE.sdc\n");
        return EXIT_USAGE;
    }
    return Run(argv[first]);
}
