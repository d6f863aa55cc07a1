// manifest.cpp - writing and reading the batch manifest's lines.
#include "manifest.h"

#include "utf8.h"

#include <cctype>
#include <cmath>
#include <string>
#include <cstdio>
#include <cstdlib>

namespace sdcbatch {

namespace {

// A small reader of the JSON this file writes (and any JSON object whose
// values are strings, numbers, literals or arrays of them). Every step moves
// pos forward or fails, so parsing ends.
class Reader {
public:
    // The text is held by reference, not copied, so the string must outlive the reader, as line
    // does in ParseEntry.
    explicit Reader(const std::string &s) : s_(s) {}

    // A newline is not skipped, since LastEntries cuts lines at it; a '\r' is, so a line that
    // ended in CR LF still parses.
    void Space()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r'))
            pos_++;
    }
    bool Eat(char c)
    {
        Space();
        if (pos_ < s_.size() && s_[pos_] == c) {
            pos_++;
            return true;
        }
        return false;
    }
    bool AtEnd()
    {
        Space();
        return pos_ == s_.size();
    }
    // Lets Value and ParseEntry choose a branch without taking the character: String has to find
    // the opening quote still there.
    bool Peek(char c)
    {
        Space();
        return pos_ < s_.size() && s_[pos_] == c;
    }

    // Takes exactly four hex digits, of either case. After a failure pos_ may stand in the middle
    // of them, which does no harm: the whole line is then given up.
    bool Hex4(uint32_t *v)
    {
        if (pos_ + 4 > s_.size()) return false;
        *v = 0;
        for (int k = 0; k < 4; k++) {
            char c = s_[pos_++];
            int d = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            *v = *v << 4 | uint32_t(d);
        }
        return true;
    }

    bool String(std::string *out)
    {
        out->clear();
        if (!Eat('"')) return false;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
            // be negative there and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': case '\\': case '/': *out += e; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                uint32_t cp;
                if (!Hex4(&cp)) return false;
                if (cp >= 0xDC80 && cp <= 0xDCFF) {  // an escaped byte
                    *out += char(cp - 0xDC00);
                    break;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {  // a pair
                    uint32_t low;
                    if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                        return false;
                    pos_ += 2;
                    if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                sdchost::AppendUtf8(*out, cp);
                break;
            }
            default: return false;
            }
        }
        // The text ended before the closing quote, as in a line cut short.
        return false;
    }

    bool Number(double *out)
    {
        Space();
        size_t start = pos_;
        // Gathers number characters in any order and leaves the grammar to strtod: "1-2" is
        // gathered whole, but strtod stops at the '-', so the check on end refuses it.
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) ||
                                    s_[pos_] == '-' || s_[pos_] == '+' || s_[pos_] == '.' ||
                                    s_[pos_] == 'e' || s_[pos_] == 'E'))
            pos_++;
        if (pos_ == start) return false;
        std::string text = s_.substr(start, pos_ - start);
        char *end = nullptr;
        *out = std::strtod(text.c_str(), &end);
        // A number too large for a double, such as 1e999, comes back from strtod as infinity and
        // is refused.
        return end != nullptr && *end == 0 && std::isfinite(*out);
    }

    // Any value; strings and arrays of strings are handed back. Arrays nest
    // at most 16 deep (this manifest has one level), so a line of brackets
    // cannot run the stack out.
    bool Value(std::string *text, double *number, std::vector<std::string> *list, int depth = 0)
    {
        Space();
        if (Peek('"')) return String(text);
        if (Eat('[')) {
            // The outermost array has depth 0, so sixteen levels pass and the seventeenth fails.
            if (depth >= 16) return false;
            list->clear();
            if (Eat(']')) return true;
            do {
                std::string item;
                double n;
                std::vector<std::string> inner;
                // Only strings reach the list. Other elements are parsed for their syntax and
                // dropped: ["a",1,"b"] gives a and b.
                if (Peek('"')) {
                    if (!String(&item)) return false;
                    list->push_back(item);
                } else if (!Value(&item, &n, &inner, depth + 1)) {
                    return false;
                }
            } while (Eat(','));
            return Eat(']');
        }
        // A literal sets none of the results, so the caller's initial values stand. Near the end
        // of the text compare sees a shorter piece, which simply differs.
        for (const char *literal : {"true", "false", "null"}) {
            size_t n = std::char_traits<char>::length(literal);
            if (s_.compare(pos_, n, literal) == 0) {
                pos_ += n;
                return true;
            }
        }
        return Number(number);
    }

private:
    const std::string &s_;
    size_t pos_ = 0;
};

}  // namespace


// The keys must stay the same as those ParseEntry looks for: it ignores a key it does not know, so
// a renamed one would read back as a default.
std::string FormatEntry(const Entry &e)
{
    std::string out = "{\"input\":";
    AppendJsonString(out, e.input);
    out += ",\"bytes\":" + std::to_string(e.bytes);
    out += ",\"sha256\":";
    AppendJsonString(out, e.sha256);
    out += ",\"status\":";
    AppendJsonString(out, e.status);
    out += ",\"exit\":" + std::to_string(e.exit);
    out += ",\"message\":";
    AppendJsonString(out, e.message);
    out += ",\"sheets\":" + std::to_string(e.sheets);
    out += ",\"cells\":" + std::to_string(e.cells);
    out += ",\"outputs\":[";
    for (size_t i = 0; i < e.outputs.size(); i++) {
        if (i > 0) out += ',';
        AppendJsonString(out, e.outputs[i]);
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", e.seconds);
    out += "],\"seconds\":";
    out += seconds;
    out += "}\n";
    return out;
}

// The entry is reset first and filled as keys are met, so after a false return it may be half
// filled and is not to be used.
bool ParseEntry(const std::string &line, Entry *e)
{
    *e = Entry();
    Reader r(line);
    if (!r.Eat('{')) return false;
    bool haveInput = false, haveStatus = false;
    if (!r.Peek('}')) {
        do {
            // Fresh for each key: a value of another type leaves its variable untouched, and must
            // not pick up what the key before it left.
            std::string key, text;
            double number = 0;
            std::vector<std::string> list;
            if (!r.String(&key) || !r.Eat(':') || !r.Value(&text, &number, &list)) return false;
            if (key == "input") {
                e->input = text;
                haveInput = true;
            } else if (key == "status") {
                e->status = text;
                haveStatus = true;
            } else if (key == "bytes") {
                // Converting a negative double to an unsigned type is undefined, so a negative
                // count becomes 0.
                e->bytes = number >= 0 ? uint64_t(number) : 0;
            } else if (key == "sha256") {
                e->sha256 = text;
            } else if (key == "exit") {
                e->exit = int(number);
            } else if (key == "message") {
                e->message = text;
            } else if (key == "sheets") {
                e->sheets = number >= 0 ? uint32_t(number) : 0;
            } else if (key == "cells") {
                e->cells = number >= 0 ? uint64_t(number) : 0;
            } else if (key == "outputs") {
                e->outputs = list;
            } else if (key == "seconds") {
                e->seconds = number;
            }
        } while (r.Eat(','));
    }
    // Text after the closing brace fails the line, for example two entries run together. An empty
    // object gets this far but lacks input and status.
    return r.Eat('}') && r.AtEnd() && haveInput && haveStatus;
}

// Later lines replace earlier ones with the same input: "crashed" followed by "ok" leaves "ok".
std::map<std::string, Entry> LastEntries(const std::string &text)
{
    std::map<std::string, Entry> last;
    size_t start = 0;
    // Ends: every pass moves start past a newline or to the end of text.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without its newline is still tried: it counts if the object is complete.
        if (end == std::string::npos) end = text.size();
        Entry e;
        // A line that does not parse, a blank one included, leaves an earlier entry for that input
        // standing.
        if (ParseEntry(text.substr(start, end - start), &e)) last[e.input] = e;
        start = end + 1;
    }
    return last;
}

}  // namespace sdcbatch
