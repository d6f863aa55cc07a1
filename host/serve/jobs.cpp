// jobs.cpp - the worker side of sdcserve (jobs.h): a request's document
// through the host library into its response's body.
#include "jobs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert_outcome.h"
#include "package.h"
#include "place.h"
#include "sdchost.h"
#include "sniff.h"
#include "walk.h"
#include "writer.h"

namespace sdcserve {

namespace {

// ---- parameters -------------------------------------------------------------

void Put(std::string &out, const std::string &key, const std::string &value)
{
    out += key;
    out += '=';
    out += std::to_string(value.size());
    out += ':';
    out += value;
}

// The kinds' names in the parameters, in the order of Kind.
const char *const kKinds[] = {"convert", "content", "tika-json", "rmeta", "meta-json", "meta-csv", "meta-text", "detect"};
static_assert(sizeof kKinds / sizeof *kKinds == size_t(Kind::Detect) + 1, "a name for every kind");

// ---- the properties under the names Tika's clients read ----------------------------

// The document's properties by number, as Tika names the same fields of
// office documents (Dublin Core, its own meta: and cp: names). The rest keep
// the host library's names under "sdc:".
struct TikaName {
    uint32_t property;
    const char *name;
};
namespace property = sdchost::property;
const TikaName kTikaNames[] = {
    {property::kTitle, "dc:title"},
    {property::kCreator, "dc:creator"},
    {property::kCreated, "dcterms:created"},
    {property::kChangedBy, "meta:last-author"},
    {property::kChanged, "dcterms:modified"},
    {property::kPrinted, "meta:print-date"},
    {property::kSubject, "cp:subject"},
    {property::kKeywords, "meta:keyword"},
    {property::kComment, "dc:description"},
    {property::kRevision, "cp:revision"},
};

// The metadata as (name, value) pairs, in Tika's order of importance: the
// type first, the client's file name (resourceName, as Tika takes it from
// Content-Disposition or the form's field), then the document's properties in the order the filter sent
// them, its user fields.
std::vector<std::pair<std::string, std::string>> Metadata(const sdchost::Document &doc,
                                                         const std::string &resourceName)
{
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("Content-Type", kCalcType);
    if (!resourceName.empty()) out.emplace_back("resourceName", resourceName);
    for (const sdchost::PropertyItem &p : sdchost::PropertyItems(doc)) {
        if (p.companion) continue;  // the document's own text of a stamp given exactly
        std::string name = "sdc:" + p.key;
        for (const TikaName &t : kTikaNames)
            if (t.property == p.property) name = t.name;
        if (p.key.size() > 4 && p.key.compare(p.key.size() - 4, 4, "Text") == 0)
            name = "sdc:" + p.key;  // a stamp known only by its two-digit text
        out.emplace_back(name, p.type == sdchost::PropertyItem::Type::Number ? std::to_string(p.number)
                                                                           : p.text);
    }
    for (const sdchost::UserField &f : doc.userFields) out.emplace_back("custom:" + sdchost::FieldName(f), f.value);
    out.emplace_back("X-TIKA:Parsed-By", "sdcfilter");
    return out;
}

// JSON object of the metadata: a name given more than once is an array (as
// Tika gives multi-valued fields); content, when given, as X-TIKA:content.
std::string MetadataJson(const std::vector<std::pair<std::string, std::string>> &meta,
                         const std::string *content)
{
    std::vector<std::string> names;
    for (const auto &kv : meta)
        if (std::find(names.begin(), names.end(), kv.first) == names.end()) names.push_back(kv.first);
    std::string out = "{";
    bool first = true;
    for (const std::string &name : names) {
        std::vector<const std::string *> values;
        for (const auto &kv : meta)
            if (kv.first == name) values.push_back(&kv.second);
        // Tika gives the parsers as an array even when there is one.
        const bool array = values.size() > 1 || name == "X-TIKA:Parsed-By";
        out += first ? "" : ",";
        first = false;
        sdchost::AppendJsonString(out, name);
        out += ':';
        if (array) out += '[';
        for (size_t i = 0; i < values.size(); i++) {
            if (i != 0) out += ',';
            sdchost::AppendJsonString(out, *values[i]);
        }
        if (array) out += ']';
    }
    if (content != nullptr) {
        out += first ? "" : ",";
        sdchost::AppendJsonString(out, "X-TIKA:content");
        out += ':';
        sdchost::AppendJsonString(out, *content);
    }
    return out + "}";
}

std::string CsvField(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Stops the reading once the document's head (properties, versions) is
// there, keeping the sheet names it saw (none: the head comes first).
class HeadOnly : public sdchost::SheetHandler {
public:
    bool Head(const sdchost::Document &, std::string *error) override
    {
        *error = "head read";
        stopped = true;
        return false;
    }
    bool stopped = false;
};

// ---- Tika's answers with the content: writers of their own --------------------------

// Where the content's writer writes: a file beside the answer's, read back
// by the Tika writer's End.
class ContentSink : public sdchost::Sink {
public:
    explicit ContentSink(std::string path) : path_(std::move(path)) {}
    ~ContentSink() override
    {
        if (file_ != nullptr) std::fclose(file_);
        std::remove(path_.c_str());
    }
    std::FILE *Stream(std::string *error) override
    {
        if (file_ == nullptr) file_ = std::fopen(path_.c_str(), "w+b");
        if (file_ == nullptr) *error = "cannot create " + path_ + ": " + std::strerror(errno);
        return file_;
    }
    bool Path(std::string *, std::string *error) override
    {
        *error = "the content is a stream";
        return false;
    }
    std::FILE *OpenSheet(const std::string &, std::string *error) override { return Stream(error); }
    bool CloseSheet(std::string *) override { return true; }
    std::FILE *File() const { return file_; }

private:
    std::string path_;
    std::FILE *file_ = nullptr;
};

// The client's name for the document being converted ("" when it gave
// none), for the Tika writers' resourceName: a worker converts one job at a
// time on its thread, and RunJob sets it before each (a writer's maker takes
// only the table's options).
thread_local std::string tResourceName;

// How a Tika answer holds the metadata and the content.
enum class Shape {
    Object,  // /tika as JSON: {metadata, "X-TIKA:content": text}
    Array,   // /rmeta: [{metadata, "X-TIKA:content": content}] (Tika's list of the embedded documents)
    Bare,    // /rmeta/ignore: [{metadata}], no content
};

// One reading gives both: the content's writer (text or the HTML page) is
// handed the head and each sheet as they come; End has the whole document's
// metadata and writes the answer, the content copied in as a JSON string.
class TikaWriter : public sdchost::Writer {
public:
    TikaWriter(const sdchost::WriterOptions &options, sdchost::Sink &sink, Shape shape, const char *content)
        : options_(options), sink_(sink), shape_(shape), content_(content)
    {
        options_.head = false;
    }

    bool Head(const sdchost::Document &doc, std::string *error) override
    {
        if (!sink_.Path(&path_, error)) return false;
        if (content_ == nullptr) return true;
        const sdchost::WriterInfo *format = sdchost::FindWriter(content_);
        if (format == nullptr) {
            *error = std::string("no writer ") + content_;
            return false;
        }
        contentSink_ = std::make_unique<ContentSink>(path_ + ".content");
        inner_ = format->make(options_, *contentSink_);
        return inner_->Head(doc, error);
    }

    bool SheetDone(const sdchost::Document &doc, const sdchost::Sheet &sheet, std::string *error) override
    {
        return inner_ == nullptr || inner_->SheetDone(doc, sheet, error);
    }

    bool End(const sdchost::Document &doc, const sdchost::Result &result, std::string *error) override
    {
        if (inner_ != nullptr && !inner_->End(doc, result, error)) return false;
        if (path_.empty() || !result.delivered()) return true;
        std::string head = MetadataJson(Metadata(doc, tResourceName), nullptr);
        head.pop_back();  // the object's '}': the content follows
        if (shape_ != Shape::Object) head.insert(0, "[");
        std::FILE *out = std::fopen(path_.c_str(), "wb");
        bool ok = out != nullptr && std::fwrite(head.data(), 1, head.size(), out) == head.size();
        if (ok && inner_ != nullptr) ok = CopyContent(head.size() > 2, out);
        const char *tail = shape_ == Shape::Object ? "}" : "}]";
        ok = ok && std::fputs(tail, out) >= 0;
        if (out != nullptr && std::fclose(out) != 0) ok = false;
        if (!ok) *error = "cannot write " + path_ + ": " + std::strerror(errno);
        return ok;
    }

private:
    // The content's file as the value of X-TIKA:content, escaped a block at
    // a time; a character cut by a block's end waits for the next block.
    bool CopyContent(bool comma, std::FILE *out)
    {
        std::FILE *in = contentSink_->File();
        std::string key = comma ? "," : "";
        sdchost::AppendJsonString(key, "X-TIKA:content");
        key += ":\"";
        if (std::fwrite(key.data(), 1, key.size(), out) != key.size()) return false;
        if (in != nullptr && (std::fflush(in) != 0 || std::fseek(in, 0, SEEK_SET) != 0)) return false;
        std::string carry, text;
        char buffer[65536];
        size_t n = 0;
        // Ends: every pass reads at least one byte, or the file ends.
        while (in != nullptr && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            carry.append(buffer, n);
            size_t cut = carry.size();
            // A lead byte in the last three whose sequence runs past the end.
            for (size_t k = 1; k <= 3 && k <= carry.size(); k++) {
                const unsigned char c = static_cast<unsigned char>(carry[carry.size() - k]);
                if (c < 0xC0) continue;
                const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                if (len > k) cut = carry.size() - k;
                break;
            }
            text.clear();
            sdchost::AppendJsonString(text, std::string_view(carry).substr(0, cut));
            carry.erase(0, cut);
            if (std::fwrite(text.data() + 1, 1, text.size() - 2, out) != text.size() - 2) return false;
        }
        if (in != nullptr && std::ferror(in)) return false;
        text.clear();
        sdchost::AppendJsonString(text, carry);
        text.erase(0, 1);  // its opening quote: the value's was written above
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    }

    sdchost::WriterOptions options_;
    sdchost::Sink &sink_;
    const Shape shape_;
    const char *content_;  // the content's writer, nullptr for none
    std::string path_;     // the answer's file (the converter commits it)
    std::unique_ptr<ContentSink> contentSink_;
    std::unique_ptr<sdchost::Writer> inner_;
};

template <Shape S, const char *Content>
std::unique_ptr<sdchost::Writer> MakeTika(const sdchost::WriterOptions &options, sdchost::Sink &sink)
{
    return std::make_unique<TikaWriter>(options, sink, S, Content);
}

constexpr char kText[] = "text";
constexpr char kHtml[] = "html";

// The Tika answer's writer as a row of its own (a JSON file, one per document).
sdchost::WriterInfo TikaFormat(Kind kind, const std::string &content)
{
    sdchost::WriterInfo info = *sdchost::FindWriter("json");
    info.name = "tika";
    info.seekable = true;
    const bool html = content == kHtml;
    if (kind == Kind::TikaJson) info.make = html ? MakeTika<Shape::Object, kHtml> : MakeTika<Shape::Object, kText>;
    else if (content.empty()) info.make = MakeTika<Shape::Bare, nullptr>;
    else info.make = html ? MakeTika<Shape::Array, kHtml> : MakeTika<Shape::Array, kText>;
    return info;
}

bool WriteFile(const std::string &path, const std::string &bytes, std::string *error)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(path.c_str());
    }
    return ok;
}

sdcbatch::Outcome OutcomeOf(const sdchost::Result &r, const sdchost::ConvertInfo &info)
{
    return sdcbatch::ConvertOutcome(r, info);
}

void Failed(sdcbatch::Outcome *out, const std::string &why)
{
    out->status = sdchost::Status::WriteFailed;
    out->message = why;
    out->outputs.clear();
}

// CSV of every sheet (sheet=all): a zip of their files, of one file too
// (named as sdcdump names them in a folder).
sdcbatch::Outcome CsvOfAll(const sdchost::Filter &filter, const std::string &path,
                           const sdchost::Options &options, const sdchost::WriterInfo &csv,
                           sdchost::WriterOptions wo, const std::string &dest)
{
    const std::string folder = dest + ".d";
    sdcbatch::Outcome out;
    if (mkdir(folder.c_str(), 0700) != 0) {
        Failed(&out, "cannot create " + folder + ": " + std::strerror(errno));
        return out;
    }
    sdchost::ConvertInfo info;
    sdchost::Result r = sdchost::Convert(filter, path, options, csv, wo, folder, &info);
    out = OutcomeOf(r, info);
    std::string why;
    if (!info.outputs.empty()) {
        sdchost::ZipPackage zip;
        bool ok = zip.Open(dest, &why);
        for (const std::string &file : info.outputs) {
            if (!ok) break;
            ok = zip.AddFile(file.substr(file.rfind('/') + 1).c_str(), file, &why);
        }
        ok = ok && zip.Close(&why);
        if (!ok) {
            zip.Discard();
            std::remove(dest.c_str());
            Failed(&out, why);
        } else {
            out.outputs = {dest};
        }
    }
    sdcbatch::RemoveTree(folder);
    return out;
}

}  // namespace

std::string EncodeRequest(const Request &r)
{
    std::string out;
    Put(out, "kind", kKinds[int(r.kind)]);
    Put(out, "format", r.format);
    if (r.sheet) Put(out, "sheet", *r.sheet);
    if (r.maxOutputMb) Put(out, "max-output", std::to_string(*r.maxOutputMb));
    if (!r.name.empty()) Put(out, "name", r.name);
    if (!r.key.empty()) Put(out, "key", r.key);
    return out;
}

bool DecodeRequest(const std::string &params, Request *r)
{
    size_t at = 0;
    // Ends: every pass takes one key=length:value off the text, or fails.
    while (at < params.size()) {
        size_t eq = params.find('=', at), colon = params.find(':', eq == std::string::npos ? at : eq);
        if (eq == std::string::npos || colon == std::string::npos) return false;
        std::string key = params.substr(at, eq - at);
        std::string digits = params.substr(eq + 1, colon - eq - 1);
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        size_t n = std::stoul(digits);
        if (n > params.size() - colon - 1) return false;
        std::string value = params.substr(colon + 1, n);
        at = colon + 1 + n;
        if (key == "kind") {
            bool known = false;
            for (size_t k = 0; k < sizeof kKinds / sizeof *kKinds; k++)
                if (value == kKinds[k]) {
                    r->kind = Kind(k);
                    known = true;
                }
            if (!known) return false;
        } else if (key == "format") {
            r->format = value;
        } else if (key == "sheet") {
            r->sheet = value;
        } else if (key == "max-output") {
            if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
                return false;
            r->maxOutputMb = std::stoull(value);
        } else if (key == "name") {
            r->name = value;
        } else if (key == "key") {
            r->key = value;
        } else {
            return false;
        }
    }
    return true;
}

sdcbatch::Outcome RunJob(const sdchost::Filter &filter, const sdcbatch::Job &job)
{
    sdcbatch::Outcome out;
    Request req;
    if (!DecodeRequest(job.params, &req)) {
        out.status = sdchost::Status::Usage;
        out.message = "the job's parameters do not parse";
        return out;
    }
    sdchost::Options options;
    options.displayName = req.name.empty() ? "document.sdc" : req.name;
    sdchost::WriterOptions wo;
    wo.maxOutputMb = req.maxOutputMb;
    wo.stem = sdcbatch::OutputStem(options.displayName);

    if (req.kind == Kind::Detect) {
        std::string why;
        if (!WriteFile(job.dest, std::string(sdcbatch::LooksLikeCalc(job.path) ? kCalcType
                                                                               : "application/octet-stream"),
                       &why))
            Failed(&out, why);
        else
            out.outputs = {job.dest};
        return out;
    }
    if (req.kind == Kind::TikaJson || req.kind == Kind::Rmeta) {
        if (!req.format.empty() && sdchost::FindWriter(req.format) == nullptr) {
            out.status = sdchost::Status::Usage;
            out.message = "unknown format " + req.format;
            return out;
        }
        const sdchost::WriterInfo tika = TikaFormat(req.kind, req.format);
        tResourceName = req.name;
        sdchost::ConvertInfo info;
        sdchost::Result r = sdchost::Convert(filter, job.path, options, tika, wo, job.dest, &info);
        out = OutcomeOf(r, info);
        if (!info.outputs.empty()) out.outputs = {job.dest};
        return out;
    }
    if (req.kind == Kind::Convert || req.kind == Kind::Content) {
        const sdchost::WriterInfo *format = sdchost::FindWriter(req.format);
        if (format == nullptr) {
            out.status = sdchost::Status::Usage;
            out.message = "unknown format " + req.format;
            return out;
        }
        if (format->perSheet && !req.sheet && req.kind == Kind::Convert)
            return CsvOfAll(filter, job.path, options, *format, wo, job.dest);
        if (format->perSheet) {
            wo.oneFile = true;
            wo.sheet = req.sheet ? *req.sheet : "";
        }
        wo.head = req.kind != Kind::Content;
        sdchost::ConvertInfo info;
        sdchost::Result r = sdchost::Convert(filter, job.path, options, *format, wo, job.dest, &info);
        out = OutcomeOf(r, info);
        if (!info.notWritten.empty()) {  // CSV of one sheet: the others named, not dropped unsaid
            std::string list;
            for (const auto &[index, name] : info.notWritten)
                list += (list.empty() ? "" : ", ") + std::to_string(index) + " (" + name + ")";
            out.message += std::string(out.message.empty() ? "" : "; ") + "wrote sheet " +
                           (wo.sheet.empty() ? std::string("1") : wo.sheet) + " only; not written: sheet" +
                           (info.notWritten.size() == 1 ? " " : "s ") + list +
                           "; choose one with sheet=N|NAME, or every sheet with sheet=all";
        }
        if (!info.outputs.empty()) out.outputs = {job.dest};
        return out;
    }
    // The metadata alone: the reading ends after the head.
    sdchost::Document doc;
    HeadOnly head;
    sdchost::Result r = sdchost::Read(filter, job.path, options, doc, &head);
    if (head.stopped) r = sdchost::Result();
    sdchost::ConvertInfo none;
    out = OutcomeOf(r, none);
    if (!r.delivered()) return out;
    auto meta = Metadata(doc, req.name);
    if (!req.key.empty()) {
        // One field: its values alone; none is an answer of its own (404).
        meta.erase(std::remove_if(meta.begin(), meta.end(), [&](const auto &kv) { return kv.first != req.key; }),
                   meta.end());
        if (meta.empty()) {
            out.message = "the document has no metadata field " + req.key;
            return out;
        }
    }
    std::string body;
    if (req.kind == Kind::MetaCsv) {
        for (const auto &kv : meta) body += CsvField(kv.first) + "," + CsvField(kv.second) + "\n";
    } else if (req.kind == Kind::MetaText) {
        for (const auto &kv : meta) body += kv.second + "\n";
    } else {
        body = MetadataJson(meta, nullptr);
    }
    std::string why;
    if (!WriteFile(job.dest, body, &why))
        Failed(&out, why);
    else
        out.outputs = {job.dest};
    return out;
}

}  // namespace sdcserve
