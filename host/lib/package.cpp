// The zip package and the XML parts of the workbook writers; see package.h.
#include "package.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <libxml/xmlwriter.h>
#include <zip.h>
#include <zlib.h>

namespace sdchost {

namespace {

// Deflate level of the XML parts. The parts are large and repetitive; level 1
// gives most of the size at a fraction of the default level's time.
constexpr int kDeflateLevel = 1;

// The length of the UTF-8 sequence that starts with lead, and its code point;
// 0 when the bytes are not well-formed UTF-8 (then one byte is taken).
size_t Utf8At(std::string_view s, size_t i, uint32_t *cp)
{
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char lead = b(0);
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    uint32_t v = n == 1 ? lead : n == 2 ? lead & 0x1Fu : n == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (size_t k = 1; k < n; k++) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        v = v << 6 | (b(k) & 0x3Fu);
    }
    *cp = v;
    return n;
}

bool XmlChar(uint32_t cp)
{
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    if (cp >= 0xD800 && cp < 0xE000) return false;
    return cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

}  // namespace

std::string_view XmlSafe(std::string_view text, std::string &scratch)
{
    // Fast path: plain ASCII without controls needs nothing.
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)) break;
        i++;
    }
    if (i == text.size()) return text;
    scratch.assign(text.data(), i);
    // Each step takes at least one byte, so the loop ends at the text's end.
    while (i < text.size()) {
        uint32_t cp = 0;
        size_t n = Utf8At(text, i, &cp);
        if (n == 0 || !XmlChar(cp)) {
            scratch += "\xEF\xBF\xBD";
            i += n == 0 ? 1 : n;
        } else {
            scratch.append(text.data() + i, n);
            i += n;
        }
    }
    return scratch;
}

// ---- Deflater: zlib on a thread of its own ----------------------------------

// Takes the part's bytes in blocks from the writing thread and deflates them
// (raw deflate, as a zip entry holds it) into the temporary file on its own
// thread, computing the CRC-32 as it goes. The queue holds at most kQueued
// blocks: the writer waits when the compressor is behind, so memory stays at
// a few blocks whatever the part's size.
class Deflater {
public:
    static constexpr size_t kBlock = 256 * 1024;
    static constexpr size_t kQueued = 4;

    explicit Deflater(std::FILE *file) : file_(file)
    {
        stream_.zalloc = Z_NULL;
        stream_.zfree = Z_NULL;
        stream_.opaque = Z_NULL;
        // -15: raw deflate with a 32 KB window, no zlib header (a zip entry's form).
        ok_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (ok_) worker_ = std::thread([this] { Run(); });
    }

    ~Deflater()
    {
        Stop();
        deflateEnd(&stream_);
        if (file_) std::fclose(file_);
    }

    // From libxml2's output buffer, on the writing thread.
    bool Write(const char *data, size_t length)
    {
        if (!Ok()) return false;
        pending_.append(data, length);
        if (pending_.size() >= kBlock) return Hand(false);
        return true;
    }

    // The last block and the end of the stream; waits for the compressor.
    bool Finish()
    {
        if (!Ok()) return false;
        if (!Hand(true)) return false;
        worker_.join();
        return ok_;
    }

    bool Ok()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ok_;
    }

    std::FILE *TakeFile()
    {
        std::FILE *f = file_;
        file_ = nullptr;
        return f;
    }
    uint32_t crc = 0;
    uint64_t size = 0, compressedSize = 0;

private:
    bool Hand(bool last)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return queue_.size() < kQueued || !ok_; });
        if (!ok_) return false;
        queue_.push_back(std::move(pending_));
        pending_.clear();
        last_ = last;
        work_.notify_one();
        return true;
    }

    // Ends the worker without finishing the stream (a part dropped on failure).
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!last_) {
                ok_ = false;
                work_.notify_one();
            }
        }
        if (worker_.joinable()) worker_.join();
    }

    // The worker: each block through deflate until the last; a write error
    // or a stop ends it.
    void Run()
    {
        std::vector<unsigned char> out(kBlock);
        for (;;) {
            std::string block;
            bool last;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return !queue_.empty() || !ok_; });
                if (!ok_) return;
                block = std::move(queue_.front());
                queue_.pop_front();
                last = last_ && queue_.empty();
                ready_.notify_one();
            }
            crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef *>(block.data()),
                                              static_cast<uInt>(block.size())));
            size += block.size();
            stream_.next_in = reinterpret_cast<Bytef *>(block.data());
            stream_.avail_in = static_cast<uInt>(block.size());
            int flush = last ? Z_FINISH : Z_NO_FLUSH;
            int rc;
            // deflate takes all input (Z_NO_FLUSH) or ends the stream
            // (Z_STREAM_END) once the output has room: the loop ends when
            // avail_out is left over, or at the stream's end.
            do {
                stream_.next_out = out.data();
                stream_.avail_out = static_cast<uInt>(out.size());
                rc = deflate(&stream_, flush);
                size_t have = out.size() - stream_.avail_out;
                if (rc == Z_STREAM_ERROR || std::fwrite(out.data(), 1, have, file_) != have) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ok_ = false;
                    ready_.notify_all();
                    return;
                }
                compressedSize += have;
            } while (stream_.avail_out == 0 && rc != Z_STREAM_END);
            if (last) {
                bool written = rc == Z_STREAM_END && std::fflush(file_) == 0;
                std::lock_guard<std::mutex> lock(mutex_);
                if (!written) ok_ = false;
                ready_.notify_all();
                return;
            }
        }
    }

    std::FILE *file_;
    z_stream stream_{};
    std::string pending_;  // the writing thread's block being filled
    std::mutex mutex_;
    std::condition_variable work_, ready_;
    std::deque<std::string> queue_;
    bool last_ = false;
    bool ok_ = false;
    std::thread worker_;
};

// ---- XmlPart ------------------------------------------------------------------

namespace {

int WriteToDeflater(void *context, const char *buffer, int length)
{
    auto *deflater = static_cast<Deflater *>(context);
    return deflater->Write(buffer, static_cast<size_t>(length)) ? length : -1;
}

int CloseNothing(void *) { return 0; }

}  // namespace

XmlPart::XmlPart() = default;

XmlPart::~XmlPart()
{
    if (writer_) xmlFreeTextWriter(writer_);
}

bool XmlPart::Fail(const char *what)
{
    if (error_.empty()) {
        error_ = std::string("cannot write the XML part (") + what + ")";
        if (errno) error_ += std::string(": ") + std::strerror(errno);
    }
    return false;
}

bool XmlPart::Open(const std::string &folder)
{
    std::string name = folder + "/.sdcpart-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return Fail("temporary file");
    unlink(name.c_str());  // no name from now on: nothing stays behind
    std::FILE *file = fdopen(fd, "w+b");
    if (!file) {
        close(fd);
        return Fail("temporary file");
    }
    deflater_ = std::make_unique<Deflater>(file);
    if (!deflater_->Ok()) return Fail("compressor");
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

bool XmlPart::Attr(const char *name, uint64_t value)
{
    return Attr(name, std::to_string(value));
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
    if (!deflater_->Finish()) return Fail("compressing");
    return true;
}

XmlPart::Compressed XmlPart::Take()
{
    Compressed c{deflater_->TakeFile(), deflater_->crc, deflater_->size, deflater_->compressedSize};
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

bool ZipPackage::Open(const std::string &path, std::string *error)
{
    int code = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip_) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        *error = std::string("cannot create the package: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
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
};

zip_int64_t ReadCompressed(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *s = static_cast<CompressedSource *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        if (std::fseek(s->part.file, 0, SEEK_SET) != 0) {
            zip_error_set(&s->error, ZIP_ER_SEEK, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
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
        std::fclose(state->part.file);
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

std::string FolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace sdchost
