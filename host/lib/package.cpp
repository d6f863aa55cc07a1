// The zip package and the XML parts of the workbook writers; see package.h.
#include "package.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <libxml/xmlwriter.h>
#include <zip.h>

namespace sdchost {

namespace {

// Deflate level of the XML parts. The parts are large and repetitive; level 1
// gives most of the size at a fraction of the default level's time.
constexpr zip_uint32_t kDeflateLevel = 1;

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

// ---- XmlPart ------------------------------------------------------------------

XmlPart::~XmlPart()
{
    if (writer_) xmlFreeTextWriter(writer_);
    if (file_) std::fclose(file_);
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
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        close(fd);
        return Fail("temporary file");
    }
    // libxml2 writes into the stream through its own buffer; the stream stays ours.
    xmlOutputBufferPtr out = xmlOutputBufferCreateFile(file_, nullptr);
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
    // Freeing the writer flushes and frees its output buffer; the stream
    // itself is not closed by libxml2 (it was handed over as a FILE *).
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    if (std::fflush(file_) != 0 || std::ferror(file_)) return Fail("flush");
    return true;
}

std::FILE *XmlPart::Take()
{
    std::FILE *f = file_;
    file_ = nullptr;
    return f;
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
                             stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : kDeflateLevel);
    return true;
}

bool ZipPackage::AddPart(const char *name, XmlPart &part, std::string *error)
{
    if (!part.Finish()) {
        *error = part.Error();
        return false;
    }
    std::FILE *file = part.Take();
    // The part's length, given to libzip as it is (it reads the stream from 0).
    long length = std::ftell(file);
    if (length < 0) {
        std::fclose(file);
        *error = "cannot add " + std::string(name) + ": the part's length is unknown";
        return false;
    }
    // libzip reads on from where the stream stands: back to the start.
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        *error = "cannot add " + std::string(name) + ": cannot read the part back";
        return false;
    }
    // libzip owns the stream from here and closes it when the source is freed.
    zip_source_t *source = zip_source_filep(zip_, file, 0, length);
    if (!source) {
        std::fclose(file);
        *error = "cannot add " + std::string(name) + ": " + ZipError(zip_);
        return false;
    }
    zip_int64_t index = zip_file_add(zip_, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        *error = "cannot add " + std::string(name) + ": " + ZipError(zip_);
        return false;
    }
    zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel);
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
