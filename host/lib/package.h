// package.h - the zip package and the XML parts of the workbook writers (ODS,
// XLSX): libzip for the package, libxml2's text writer for the XML.
//
// Memory stays bounded whatever the sheet: an XML part is written through
// libxml2's text writer and deflated by zlib while it is written, in blocks of
// 256 KB on worker threads (at most eight blocks in flight), into an unlinked
// temporary file beside the output; libzip takes each compressed part as it is
// (with its CRC and sizes) when the package is closed. What the disk holds
// until then is the compressed parts; nothing is left behind on failure or on
// a crash, since the files have no name once opened. Memory: about 5 MB per
// part being written, whatever its size. Up to four compressing threads
// ($SDCHOST_THREADS sets the number, as for the formatting of rows).
#ifndef SDCHOST_PACKAGE_H
#define SDCHOST_PACKAGE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlTextWriter;
struct _xmlBuffer;
struct zip;

namespace sdchost {

class Deflater;  // package.cpp

// One XML part being written: libxml2's text writer into the compressor.
// Every call returns false once anything failed (a full disk, a libxml2
// error); the first failure is kept in Error().
class XmlPart {
public:
    XmlPart();
    ~XmlPart();
    XmlPart(const XmlPart &) = delete;
    XmlPart &operator=(const XmlPart &) = delete;

    // The XML declaration; a part larger than one block of the compressor
    // goes to a temporary file in folder (unlinked at once).
    bool Open(const std::string &folder);
    // A fragment in memory instead, without declaration: the rows of a range,
    // formatted on a worker thread (each fragment has its own writer) and
    // taken out by MoveTo.
    bool OpenMemory();
    // Appends what the fragment holds so far to out and empties it.
    bool MoveTo(std::string &out);
    bool Start(const char *name);                      // <name
    bool Attr(const char *name, std::string_view value);  // escaped by libxml2
    bool Attr(const char *name, uint64_t value);
    bool Text(std::string_view text);                  // escaped by libxml2
    bool End();                                        // closes the innermost element
    bool Element(const char *name, std::string_view text);  // <name>text</name>
    // Markup as it is, into the innermost element (libxml2 closes its start
    // tag first). Only for what needs no escaping by construction: fixed
    // element and attribute names around numbers and cell references, which
    // the writers produce for every number cell. Texts go through Attr and Text.
    bool Raw(std::string_view markup);
    // Closes every element and finishes the compressed stream; the file is
    // then handed over by Take, with the part's CRC-32 and sizes.
    bool Finish();
    struct Compressed {
        std::FILE *file;    // the deflated part, or nullptr: it is in bytes
        std::string bytes;
        uint32_t crc;
        uint64_t size, compressedSize;
    };
    Compressed Take();
    bool ok() const { return error_.empty(); }
    const std::string &Error() const { return error_; }

private:
    bool Fail(const char *what);
    std::unique_ptr<Deflater> deflater_;
    _xmlTextWriter *writer_ = nullptr;
    _xmlBuffer *memory_ = nullptr;  // OpenMemory's buffer
    std::string error_;
    std::string scratch_, value_;  // reused: no allocation per call
};

// Characters XML 1.0 cannot hold at all (controls other than tab, line feed
// and carriage return; U+FFFE, U+FFFF) become U+FFFD; the rest is passed
// through. A text that needs no change is returned as it is, in place.
std::string_view XmlSafe(std::string_view text, std::string &scratch);

// A zip package written to path when Close succeeds; nothing is there when it
// does not (libzip writes to a temporary name and renames it at the end).
class ZipPackage {
public:
    ZipPackage() = default;
    ~ZipPackage();
    ZipPackage(const ZipPackage &) = delete;
    ZipPackage &operator=(const ZipPackage &) = delete;

    bool Open(const std::string &path, std::string *error);
    // An entry from bytes in memory (small parts: mimetype, manifest).
    // stored: no compression (ODF's mimetype must be stored).
    bool AddBytes(const char *name, std::string bytes, bool stored, std::string *error);
    // An entry from a file's bytes, read when the package is closed (the file
    // must stay until then); deflated.
    bool AddFile(const char *name, const std::string &path, std::string *error);
    // An entry from a finished XML part; the package takes its file.
    bool AddPart(const char *name, XmlPart &part, std::string *error);
    bool Close(std::string *error);
    void Discard();

private:
    zip *zip_ = nullptr;
    std::vector<std::unique_ptr<std::string>> bytes_;  // kept alive until Close
};

// The folder of a file path ("." when it has none).
std::string FolderOf(const std::string &path);

}  // namespace sdchost

#endif
