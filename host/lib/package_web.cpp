// The zip package and the XML parts of the workbook writers in the page's
// WebAssembly module: the same interface as package.cpp (package.h), with
// neither libxml2 nor libzip nor zlib, which the module does not have. An XML
// part is written here as libxml2's text writer writes it (the same escapes,
// the same empty elements, the same declaration and final line feed), so
// that the parts are byte for byte those of the native build; the package's
// entries are handed to the page when it is closed, whose zip library
// (fflate) deflates them at the native level and writes the package to the
// path it was opened at. A part is held whole in memory until then: the page
// bounds the documents it takes.
#include "package.h"
#include "utf8.h"

#include <emscripten.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// The package being made: its path and its entries, in order.
struct zip {
    struct Entry {
        std::string name, bytes;
        bool stored;
    };
    std::string path;
    std::vector<Entry> entries;
};

namespace {

// Hands the entries to the page's zip library (Module.sdcZip, set by the
// page's worker or by the node test), which writes the package to path in
// the module's file system; 0 when it did. Nothing is thrown through it.
// clang-format off
EM_JS(int, SdcZipPackage, (const char *path, int count, const char *const *names,
                           const char *const *data, const uint32_t *sizes, const int *stored), {
    try {
        var entries = [];
        for (var i = 0; i < count; i++) {
            var at = HEAPU32[(data >> 2) + i];
            var size = HEAPU32[(sizes >> 2) + i];
            entries.push({name: UTF8ToString(HEAPU32[(names >> 2) + i]),
                          bytes: HEAPU8.subarray(at, at + size),
                          stored: HEAP32[(stored >> 2) + i] != 0});
        }
        var bytes = Module.sdcZip(entries);
        FS.writeFile(UTF8ToString(path), bytes);
        return 0;
    } catch (e) {
        return 1;
    }
});
// clang-format on

}  // namespace

namespace sdchost {

// The part's text and the elements open in it, as libxml2's writer keeps
// them: an element whose start tag is not closed yet takes its attributes;
// content closes it with '>', an end without content makes it empty ("/>").
class Deflater {
public:
    struct Open {
        std::string name;
        bool tagOpen;
    };
    std::string text;
    std::vector<Open> open;
    // Whether the part has its declaration: libxml2 writes the non-ASCII
    // characters of attributes of a fragment (no declaration, so no encoding)
    // as character references.
    bool declared = false;

    void CloseTag()
    {
        if (!open.empty() && open.back().tagOpen) {
            text += '>';
            open.back().tagOpen = false;
        }
    }
};

namespace {

void AppendHexReference(std::string &out, uint32_t cp)
{
    char ref[16];
    std::snprintf(ref, sizeof ref, "&#x%X;", cp);
    out += ref;
}

// An attribute's value, escaped as libxml2 escapes it.
void AppendAttribute(std::string &out, std::string_view value, bool declared)
{
    // Each step takes at least one byte, so the loop ends at the value's end.
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (c >= 0x80 && !declared) {
                uint32_t cp = 0;
                size_t n = Utf8At(value, i, &cp);  // XmlSafe made it UTF-8
                if (n == 0) n = 1;
                AppendHexReference(out, cp);
                i += n;
                continue;
            }
            out += static_cast<char>(c);
        }
        i++;
    }
}

// A text's content, escaped as libxml2 escapes it.
void AppendText(std::string &out, std::string_view text)
{
    for (char ch : text) {  // ends: one turn per byte
        switch (ch) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        default: out += ch;
        }
    }
}

}  // namespace

XmlPart::XmlPart() = default;
XmlPart::~XmlPart() { (void)writer_, (void)memory_; }  // libxml2's, never set here

bool XmlPart::Fail(const char *what)
{
    if (error_.empty()) error_ = std::string("cannot write the XML part (") + what + ")";
    return false;
}

bool XmlPart::Open(const std::string &)
{
    deflater_ = std::make_unique<Deflater>();
    deflater_->text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    deflater_->declared = true;
    return true;
}

bool XmlPart::OpenMemory()
{
    deflater_ = std::make_unique<Deflater>();
    return true;
}

bool XmlPart::MoveTo(std::string &out)
{
    if (!ok()) return false;
    out += deflater_->text;
    deflater_->text.clear();
    return true;
}

bool XmlPart::Start(const char *name)
{
    if (!ok()) return false;
    deflater_->CloseTag();
    deflater_->text += '<';
    deflater_->text += name;
    deflater_->open.push_back({name, true});
    return true;
}

bool XmlPart::Attr(const char *name, std::string_view value)
{
    if (!ok()) return false;
    if (deflater_->open.empty() || !deflater_->open.back().tagOpen) return Fail("attribute");
    std::string &t = deflater_->text;
    t += ' ';
    t += name;
    t += "=\"";
    AppendAttribute(t, XmlSafe(value, scratch_), deflater_->declared);
    t += '"';
    return true;
}

bool XmlPart::Text(std::string_view text)
{
    if (!ok()) return false;
    if (text.empty()) return true;
    deflater_->CloseTag();
    AppendText(deflater_->text, XmlSafe(text, scratch_));
    return true;
}

bool XmlPart::Raw(std::string_view markup)
{
    if (!ok()) return false;
    deflater_->CloseTag();
    deflater_->text += markup;
    return true;
}

bool XmlPart::End()
{
    if (!ok()) return false;
    if (deflater_->open.empty()) return Fail("element end");
    Deflater::Open &e = deflater_->open.back();
    if (e.tagOpen) {
        deflater_->text += "/>";
    } else {
        deflater_->text += "</";
        deflater_->text += e.name;
        deflater_->text += '>';
    }
    deflater_->open.pop_back();
    return true;
}

bool XmlPart::Element(const char *name, std::string_view text)
{
    return Start(name) && Text(text) && End();
}

bool XmlPart::Finish()
{
    if (!ok()) return false;
    while (!deflater_->open.empty())  // ends: each turn closes one element
        End();
    deflater_->text += '\n';
    return true;
}

XmlPart::Compressed XmlPart::Take()
{
    Compressed c{nullptr, std::move(deflater_->text), 0, 0, 0};
    c.size = c.bytes.size();
    deflater_.reset();
    return c;
}

// ---- ZipPackage -----------------------------------------------------------------

ZipPackage::~ZipPackage()
{
    Discard();
}

bool ZipPackage::Open(const std::string &path, std::string *)
{
    Discard();
    zip_ = new ::zip;
    zip_->path = path;
    return true;
}

bool ZipPackage::AddBytes(const char *name, std::string bytes, bool stored, std::string *error)
{
    if (!zip_) {
        *error = "no package";
        return false;
    }
    zip_->entries.push_back({name, std::move(bytes), stored});
    return true;
}

bool ZipPackage::AddFile(const char *name, const std::string &path, std::string *error)
{
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = "cannot add " + std::string(name) + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char chunk[1 << 16];
    size_t n;
    // Each read takes the next part of the file; it ends at its end.
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    if (!ok) {
        *error = "cannot add " + std::string(name) + ": cannot read " + path;
        return false;
    }
    return AddBytes(name, std::move(bytes), false, error);
}

bool ZipPackage::AddPart(const char *name, XmlPart &part, std::string *error)
{
    if (!part.Finish()) {
        *error = part.Error();
        return false;
    }
    return AddBytes(name, part.Take().bytes, false, error);
}

bool ZipPackage::Close(std::string *error)
{
    if (!zip_) {
        *error = "no package";
        return false;
    }
    std::vector<const char *> names, data;
    std::vector<uint32_t> sizes;
    std::vector<int> stored;
    for (const ::zip::Entry &e : zip_->entries) {
        names.push_back(e.name.c_str());
        data.push_back(e.bytes.data());
        sizes.push_back(static_cast<uint32_t>(e.bytes.size()));
        stored.push_back(e.stored ? 1 : 0);
    }
    const int failed = SdcZipPackage(zip_->path.c_str(), static_cast<int>(names.size()), names.data(),
                                     data.data(), sizes.data(), stored.data());
    Discard();
    if (failed != 0) {
        *error = "cannot write the package (the page's zip library failed)";
        return false;
    }
    return true;
}

void ZipPackage::Discard()
{
    delete zip_;
    zip_ = nullptr;
    bytes_.clear();
}

}  // namespace sdchost
