// The zip package and the XML parts of the workbook writers; see package.h.
#include "package.h"
#include "utf8.h"
#include "writers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <zip.h>
#include <zlib.h>

namespace sdchost {

namespace {

// Deflate level of the XML parts. The parts are large and repetitive: level 3
// makes 8 million numbers' sheet 6 % smaller than level 1 did (81.5 against
// 86.7 MB; libxlsxwriter's default level 6 makes 75.2 MB of the same cells)
// for a quarter more deflate time, which the compressor threads share (the
// whole conversion still about 9 times as fast as libxlsxwriter's; see
// bench/RESULTS.md, "XLSX against libxlsxwriter"). Level 6 would take twice
// level 3's time for 8 % less.
constexpr int kDeflateLevel = 3;

}  // namespace

// ---- Deflater: zlib on worker threads --------------------------------------

// Takes a part's bytes from the writing thread in blocks and has them deflated
// by zlib on worker threads, the blocks in parallel, as pigz does: each block
// is a raw deflate run that starts from the 32 KB before it as its dictionary
// and ends with a sync flush (the last with the stream's end), so that the
// runs written one after the other are one deflate stream. The writing thread
// writes the finished runs to the temporary file in order and combines their
// CRC-32s. At most kQueued blocks are in flight: the writer waits when the
// compressors are behind, so memory is a few MB whatever the part's size.
// The threads start with a part's second block, and the temporary file with
// the first run written: a part of one block (every part of a small
// workbook) is deflated on the writing thread and kept in memory (at most
// the bound of one block), so a workbook of a few cells starts no thread and
// creates no file beside the package.
class Deflater {
public:
    static constexpr size_t kBlock = 256 * 1024;
    static constexpr size_t kWindow = 32 * 1024;
    static constexpr size_t kQueued = 8;

    explicit Deflater(std::string folder) : folder_(std::move(folder)) { ok_ = true; }

    ~Deflater()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread &w : workers_) w.join();
        if (file_) std::fclose(file_);
    }

    // From libxml2's output buffer, on the writing thread.
    bool Write(const char *data, size_t length)
    {
        if (!ok_) return false;
        pending_.append(data, length);
        if (pending_.size() >= kBlock) return Submit(false);
        return true;
    }

    // The last block and the end of the stream; waits for the compressors and
    // writes what they made.
    bool Finish()
    {
        if (!ok_ || !Submit(true)) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        // Every job ends (done) and the front is written as it does: the loop
        // ends when the queue is empty.
        while (ok_ && !jobs_.empty()) {
            done_.wait(lock, [&] { return jobs_.front()->done; });
            if (!WriteFront(lock)) return false;
        }
        if (!ok_) return false;
        if (file_ && std::fflush(file_) != 0) {
            writeErrno_ = errno;
            ok_ = false;
        }
        return ok_;
    }

    bool Ok() const { return ok_; }
    int WriteErrno() const { return writeErrno_; }  // why a write failed (0: deflate)
    // A compressor could not get the memory for its block.
    bool OutOfMemory() const { return outOfMemory_.load(); }
    void NoteOutOfMemory()
    {
        outOfMemory_.store(true);
        ok_ = false;
    }

    std::FILE *TakeFile()
    {
        std::FILE *f = file_;
        file_ = nullptr;
        return f;
    }
    std::string TakeMemory() { return std::move(memory_); }
    uint32_t crc = 0;
    uint64_t size = 0, compressedSize = 0;

private:
    struct Job {
        std::string in, dictionary, out;
        uint32_t crc = 0;
        bool last = false, taken = false, done = false, failed = false;
    };

    // Queues the pending bytes as a job; first writes the finished jobs at the
    // front, and waits while the queue is full.
    bool Submit(bool last)
    {
        auto job = std::make_unique<Job>();
        job->in = std::move(pending_);
        pending_.clear();
        job->last = last;
        if (last && workers_.empty()) return DeflateHere(*job);  // the part is one block
        if (workers_.empty()) {
            const unsigned threads = WorkerThreads(kPackageThreads);
            try {
                for (unsigned t = 0; t < threads; t++) workers_.emplace_back([this] { Work(); });
            } catch (const std::system_error &) {
                // Fewer threads than asked for do the work; with none there is
                // nobody to compress, and the part cannot be written.
                if (workers_.empty()) throw;
            }
        }
        job->dictionary = window_;
        size_t keep = std::min(kWindow, job->in.size());
        if (keep == kWindow) window_.assign(job->in, job->in.size() - keep, keep);
        else window_ = (window_ + job->in).substr(window_.size() + keep > kWindow ? window_.size() + keep - kWindow : 0);
        std::unique_lock<std::mutex> lock(mutex_);
        // Each round writes a finished front job or waits for one to finish;
        // the queue shrinks, so the loop ends.
        while (jobs_.size() >= kQueued) {
            done_.wait(lock, [&] { return jobs_.front()->done; });
            if (!WriteFront(lock)) return false;
        }
        while (!jobs_.empty() && jobs_.front()->done)
            if (!WriteFront(lock)) return false;
        jobs_.push_back(std::move(job));
        work_.notify_one();
        return true;
    }

    // A part of one block: deflated and written on the writing thread.
    bool DeflateHere(Job &job)
    {
        z_stream stream{};
        bool ok = deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        bool deflated = ok && Deflate(stream, job);
        if (ok) deflateEnd(&stream);
        if (!deflated) {
            writeErrno_ = 0;
            ok_ = false;
            return false;
        }
        crc = job.crc;
        size = job.in.size();
        compressedSize = job.out.size();
        memory_ = std::move(job.out);
        return true;
    }

    // The temporary file in the package's folder, unlinked at once: no name
    // from then on, so nothing stays behind.
    bool OpenFile()
    {
        std::string name = folder_ + "/.sdcpart-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd >= 0) {
            unlink(name.c_str());
            file_ = fdopen(fd, "w+b");
            if (!file_) close(fd);
        }
        if (!file_) writeErrno_ = errno;
        return file_ != nullptr;
    }

    // Writes the finished front job (the lock is let go while writing).
    bool WriteFront(std::unique_lock<std::mutex> &lock)
    {
        std::unique_ptr<Job> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        bool written = !job->failed && (file_ || OpenFile()) && std::fwrite(job->out.data(), 1, job->out.size(), file_) == job->out.size();
        if (written) {
            crc = static_cast<uint32_t>(crc32_combine(crc, job->crc, static_cast<z_off_t>(job->in.size())));
            size += job->in.size();
            compressedSize += job->out.size();
        }
        if (!written && file_) writeErrno_ = job->failed ? 0 : errno;
        lock.lock();
        if (!written) ok_ = false;
        return written;
    }

    // A worker: takes the oldest job no worker has, deflates it, marks it
    // done; ends when the Deflater is destroyed.
    void Work()
    {
        z_stream stream{};
        // -15: raw deflate with a 32 KB window, no zlib header (a zip entry's form).
        bool ready = deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        for (;;) {
            Job *job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] {
                    if (stop_) return true;
                    for (auto &j : jobs_)
                        if (!j->taken) return true;
                    return false;
                });
                if (stop_) break;
                for (auto &j : jobs_)
                    if (!j->taken) {
                        job = j.get();
                        break;
                    }
                job->taken = true;
            }
            bool ok = false;
            try {
                ok = ready && Deflate(stream, *job);
            } catch (const std::bad_alloc &) {
                outOfMemory_.store(true);  // the writing thread throws it (XmlPart)
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job->failed = !ok;
                job->done = true;
            }
            done_.notify_all();
        }
        if (ready) deflateEnd(&stream);
    }

    static bool Deflate(z_stream &stream, Job &job)
    {
        if (deflateReset(&stream) != Z_OK) return false;
        if (!job.dictionary.empty() &&
            deflateSetDictionary(&stream, reinterpret_cast<const Bytef *>(job.dictionary.data()),
                                 static_cast<uInt>(job.dictionary.size())) != Z_OK)
            return false;
        job.crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(job.in.data()), static_cast<uInt>(job.in.size())));
        job.out.resize(deflateBound(&stream, static_cast<uLong>(job.in.size())) + 64);
        stream.next_in = reinterpret_cast<Bytef *>(job.in.data());
        stream.avail_in = static_cast<uInt>(job.in.size());
        stream.next_out = reinterpret_cast<Bytef *>(job.out.data());
        stream.avail_out = static_cast<uInt>(job.out.size());
        int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        // The output has room for the bound of the whole block and its flush:
        // one call does it; a second is made only if zlib asks for more room.
        for (;;) {
            int rc = deflate(&stream, flush);
            if (rc == Z_STREAM_ERROR) return false;
            if (job.last ? rc == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out > 0)) break;
            size_t used = job.out.size() - stream.avail_out;
            job.out.resize(job.out.size() * 2);
            stream.next_out = reinterpret_cast<Bytef *>(job.out.data()) + used;
            stream.avail_out = static_cast<uInt>(job.out.size() - used);
        }
        job.out.resize(job.out.size() - stream.avail_out);
        return true;
    }

    std::string folder_;            // where the temporary file goes
    std::FILE *file_ = nullptr;     // made at the first run written
    std::string memory_;            // a part of one block, deflated
    std::string pending_;  // the writing thread's block being filled
    std::string window_;   // the last 32 KB handed over: the next block's dictionary
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<std::unique_ptr<Job>> jobs_;  // in stream order; the front is written next
    std::vector<std::thread> workers_;
    std::atomic<bool> outOfMemory_{false};
    bool stop_ = false;
    bool ok_ = false;  // the writing thread's own view: no write has failed
    int writeErrno_ = 0;
};

// ---- XmlPart ------------------------------------------------------------------

namespace {

// Always takes the bytes: a failed write is the Deflater's to report (XmlPart
// asks it), not libxml2's, which would print a message of its own.
// Called from within libxml2: nothing may be thrown through it.
int WriteToDeflater(void *context, const char *buffer, int length)
{
    auto *deflater = static_cast<Deflater *>(context);
    try {
        deflater->Write(buffer, static_cast<size_t>(length));
    } catch (const std::bad_alloc &) {
        deflater->NoteOutOfMemory();
        return -1;
    }
    return length;
}

int CloseNothing(void *) { return 0; }

}  // namespace

XmlPart::XmlPart() = default;

XmlPart::~XmlPart()
{
    if (writer_) xmlFreeTextWriter(writer_);
    if (memory_) xmlBufferFree(memory_);
}

namespace {

// libxml2's global state is set up once, before the first writer of any
// thread (C++ runs a function-local static's initializer once).
// libxml2 reports a failed allocation as an error of its own; the thread's
// handler notes it (XmlPart::Fail then throws std::bad_alloc, so that the
// document ends as Status::Memory) and keeps libxml2's lines off stderr.
thread_local bool tXmlOutOfMemory = false;

void NoteXmlError(void *, xmlErrorPtr error)
{
    if (error != nullptr && (error->code == XML_ERR_NO_MEMORY || error->domain == XML_FROM_MEMORY))
        tXmlOutOfMemory = true;
}

void InitXml()
{
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
    // libxml2's error handlers are per thread: set on each thread that writes.
    thread_local bool handled = false;
    if (!handled) {
        xmlSetStructuredErrorFunc(nullptr, NoteXmlError);
        handled = true;
    }
}

}  // namespace

bool XmlPart::OpenMemory()
{
    InitXml();
    memory_ = xmlBufferCreate();
    if (!memory_) return Fail("memory buffer");
    writer_ = xmlNewTextWriterMemory(memory_, 0);
    if (!writer_) return Fail("text writer");
    return true;
}

bool XmlPart::MoveTo(std::string &out)
{
    if (!ok()) return false;
    if (xmlTextWriterFlush(writer_) < 0) return Fail("flush");
    out.append(reinterpret_cast<const char *>(xmlBufferContent(memory_)),
               static_cast<size_t>(xmlBufferLength(memory_)));
    xmlBufferEmpty(memory_);
    return true;
}

bool XmlPart::Fail(const char *what)
{
    if (tXmlOutOfMemory || errno == ENOMEM) {
        tXmlOutOfMemory = false;
        throw std::bad_alloc();
    }
    if (error_.empty()) {
        int why = errno;
        error_ = std::string("cannot write the XML part (") + what + ")";
        if (why) error_ += std::string(": ") + std::strerror(why);
    }
    return false;
}

bool XmlPart::Open(const std::string &folder)
{
    InitXml();
    deflater_ = std::make_unique<Deflater>(folder);
    // libxml2 writes through its own buffer into the compressor.
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(WriteToDeflater, CloseNothing, deflater_.get(), nullptr);
    if (!out) return Fail("output buffer");
    writer_ = xmlNewTextWriter(out);
    if (!writer_) {
        xmlOutputBufferClose(out);
        return Fail("text writer");
    }
    if (xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr) < 0) return Fail("declaration");
    return true;
}

bool XmlPart::Start(const char *name)
{
    if (!ok()) return false;
    if (xmlTextWriterStartElement(writer_, reinterpret_cast<const xmlChar *>(name)) < 0)
        return Fail("element");
    return true;
}

bool XmlPart::Attr(const char *name, std::string_view value)
{
    if (!ok()) return false;
    value_.assign(XmlSafe(value, scratch_));  // NUL-terminated, as libxml2 takes it
    if (xmlTextWriterWriteAttribute(writer_, reinterpret_cast<const xmlChar *>(name),
                                    reinterpret_cast<const xmlChar *>(value_.c_str())) < 0)
        return Fail("attribute");
    return true;
}

bool XmlPart::Text(std::string_view text)
{
    if (!ok()) return false;
    if (text.empty()) return true;
    // The text writer takes a C string: a NUL has been made U+FFFD by
    // XmlSafe, so the string reaches it whole.
    value_.assign(XmlSafe(text, scratch_));
    if (xmlTextWriterWriteString(writer_, reinterpret_cast<const xmlChar *>(value_.c_str())) < 0)
        return Fail("text");
    return true;
}

bool XmlPart::Raw(std::string_view markup)
{
    if (!ok()) return false;
    if (deflater_ && !deflater_->Ok()) {
        if (deflater_->OutOfMemory()) throw std::bad_alloc();
        errno = deflater_->WriteErrno();
        return Fail("compressing");
    }
    if (xmlTextWriterWriteRawLen(writer_, reinterpret_cast<const xmlChar *>(markup.data()),
                                 static_cast<int>(markup.size())) < 0)
        return Fail("markup");
    return true;
}

bool XmlPart::End()
{
    if (!ok()) return false;
    if (xmlTextWriterEndElement(writer_) < 0) return Fail("element end");
    return true;
}

bool XmlPart::Element(const char *name, std::string_view text)
{
    return Start(name) && Text(text) && End();
}

bool XmlPart::Finish()
{
    if (!ok()) return false;
    if (xmlTextWriterEndDocument(writer_) < 0) return Fail("document end");
    // Freeing the writer flushes its output buffer into the compressor.
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    if (!deflater_->Finish()) {
        if (deflater_->OutOfMemory()) throw std::bad_alloc();
        errno = deflater_->WriteErrno();
        return Fail("compressing");
    }
    return true;
}

XmlPart::Compressed XmlPart::Take()
{
    Compressed c{deflater_->TakeFile(), deflater_->TakeMemory(), deflater_->crc, deflater_->size,
                 deflater_->compressedSize};
    deflater_.reset();
    return c;
}

// ---- ZipPackage -----------------------------------------------------------------

namespace {

std::string ZipError(zip_t *z)
{
    return z ? zip_strerror(z) : "no package";
}

}  // namespace

ZipPackage::~ZipPackage()
{
    Discard();
}

bool ZipPackage::AddFile(const char *name, const std::string &path, std::string *error)
{
    zip_source_t *source = zip_source_file(zip_, path.c_str(), 0, -1);
    zip_int64_t index = source ? zip_file_add(zip_, name, source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        if (source) zip_source_free(source);
        *error = "cannot add " + std::string(name) + ": " + ZipError(zip_);
        return false;
    }
    zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                             static_cast<zip_uint32_t>(kDeflateLevel));
    return true;
}

namespace {

// The package's file as libzip's archive source, written in place: libzip's
// own file source writes a temporary file beside the path and renames it,
// which the converter already does for the whole output (one file and one
// rename per workbook, as for every other format).
struct PackageFile {
    std::FILE *file = nullptr;
    zip_error_t error;
};

zip_int64_t PackageFileCommand(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *s = static_cast<PackageFile *>(state);
    auto fail = [&](int code) {
        zip_error_set(&s->error, code, errno);
        return zip_int64_t{-1};
    };
    switch (command) {
    case ZIP_SOURCE_STAT: {  // a new, empty package
        zip_stat_t *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = 0;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE: return 0;  // the converter owns and removes the file
    case ZIP_SOURCE_READ:                      // nothing to read in a new package
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL: return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_REMOVE:
        if (std::fflush(s->file) != 0 || ftruncate(fileno(s->file), 0) != 0 ||
            std::fseek(s->file, 0, SEEK_SET) != 0)
            return fail(ZIP_ER_WRITE);
        return 0;
    case ZIP_SOURCE_WRITE:
        if (std::fwrite(data, 1, static_cast<size_t>(length), s->file) != length) return fail(ZIP_ER_WRITE);
        return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
        zip_source_args_seek_t *args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &s->error);
        if (!args) return -1;
        if (fseeko(s->file, static_cast<off_t>(args->offset), args->whence) != 0) return fail(ZIP_ER_SEEK);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        off_t at = ftello(s->file);
        if (at < 0) return fail(ZIP_ER_TELL);
        return static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE:
        if (s->file) std::fclose(s->file);
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The commands' bits, as zip_source_make_command_bitmap makes them (a
        // call of variable arguments, which zip_lazy.cpp cannot pass on).
        return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SEEK) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_TELL) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_BEGIN_WRITE) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_COMMIT_WRITE) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ROLLBACK_WRITE) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_WRITE) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SEEK_WRITE) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_TELL_WRITE) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_REMOVE) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SUPPORTS);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

bool ZipPackage::Open(const std::string &path, std::string *error)
{
    // The package's first call of libzip, before anything is allocated: it
    // loads the library, and throws std::bad_alloc where no memory is left
    // for it (zip_lazy.cpp).
    zip_error_t e;
    zip_error_init(&e);
    auto *state = new PackageFile;
    zip_error_init(&state->error);
    state->file = std::fopen(path.c_str(), "wb");
    if (!state->file) {
        *error = std::string("cannot create the package: ") + std::strerror(errno);
        zip_error_fini(&state->error);
        delete state;
        zip_error_fini(&e);
        return false;
    }
    std::setvbuf(state->file, nullptr, _IOFBF, 1 << 16);
    // From here the source owns the state (and its file): freed with it.
    zip_source_t *source = zip_source_function_create(PackageFileCommand, state, &e);
    if (source) {
        zip_ = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &e);
        if (!zip_) zip_source_free(source);
    } else {
        std::fclose(state->file);
        zip_error_fini(&state->error);
        delete state;
    }
    if (!zip_) {
        *error = std::string("cannot create the package: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    zip_error_fini(&e);
    return true;
}

bool ZipPackage::AddBytes(const char *name, std::string bytes, bool stored, std::string *error)
{
    bytes_.push_back(std::make_unique<std::string>(std::move(bytes)));
    const std::string &kept = *bytes_.back();
    zip_source_t *source = zip_source_buffer(zip_, kept.data(), kept.size(), 0);
    if (!source) {
        *error = "cannot add " + std::string(name) + ": " + ZipError(zip_);
        return false;
    }
    zip_int64_t index = zip_file_add(zip_, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        *error = "cannot add " + std::string(name) + ": " + ZipError(zip_);
        return false;
    }
    zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index),
                             stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             stored ? 0 : static_cast<zip_uint32_t>(kDeflateLevel));
    return true;
}

namespace {

// A part already deflated, for libzip: it reports the method, CRC and sizes,
// so that libzip copies the data into the package as it is.
struct CompressedSource {
    XmlPart::Compressed part;
    zip_error_t error;
    size_t at = 0;  // the next byte of part.bytes (a part kept in memory)
};

zip_int64_t ReadCompressed(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *s = static_cast<CompressedSource *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        s->at = 0;
        if (s->part.file && std::fseek(s->part.file, 0, SEEK_SET) != 0) {
            zip_error_set(&s->error, ZIP_ER_SEEK, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        if (!s->part.file) {
            size_t n = std::min(static_cast<size_t>(length), s->part.bytes.size() - s->at);
            std::memcpy(data, s->part.bytes.data() + s->at, n);
            s->at += n;
            return static_cast<zip_int64_t>(n);
        }
        size_t n = std::fread(data, 1, static_cast<size_t>(length), s->part.file);
        if (n < length && std::ferror(s->part.file)) {
            zip_error_set(&s->error, ZIP_ER_READ, errno);
            return -1;
        }
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = s->part.size;
        st->comp_size = s->part.compressedSize;
        st->crc = s->part.crc;
        st->comp_method = ZIP_CM_DEFLATE;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE:
        if (s->part.file) std::fclose(s->part.file);
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

bool ZipPackage::AddPart(const char *name, XmlPart &part, std::string *error)
{
    if (!part.Finish()) {
        *error = part.Error();
        return false;
    }
    auto *state = new CompressedSource{part.Take(), {}};
    zip_error_init(&state->error);
    // From here the source owns the state (and its file): freed with it.
    zip_source_t *source = zip_source_function(zip_, ReadCompressed, state);
    if (!source) {
        if (state->part.file) std::fclose(state->part.file);
        zip_error_fini(&state->error);
        delete state;
        *error = "cannot add " + std::string(name) + ": " + ZipError(zip_);
        return false;
    }
    // The entry keeps the default method, which is the source's own: libzip
    // copies the deflated data without compressing it again.
    if (zip_file_add(zip_, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        *error = "cannot add " + std::string(name) + ": " + ZipError(zip_);
        return false;
    }
    return true;
}

bool ZipPackage::Close(std::string *error)
{
    if (!zip_) {
        *error = "no package";
        return false;
    }
    if (zip_close(zip_) != 0) {
        *error = "cannot write the package: " + ZipError(zip_);
        Discard();
        return false;
    }
    zip_ = nullptr;
    bytes_.clear();
    return true;
}

void ZipPackage::Discard()
{
    if (zip_) zip_discard(zip_);
    zip_ = nullptr;
    bytes_.clear();
}

}  // namespace sdchost
