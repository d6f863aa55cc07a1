// writers.h - the makers of the writers in the table (sdchost internal), and
// what several of them share.
#ifndef SDCHOST_WRITERS_H
#define SDCHOST_WRITERS_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "writer.h"

namespace sdchost {

// Runs a step that gives a Result: memory or a thread that cannot be had in
// it ends the document as Status::Memory instead of the process. (Workers'
// failures reach here: FormatRows rethrows them on the calling thread.)
template <class Step>
Result Guarded(Step step)
{
    try {
        return step();
    } catch (const std::bad_alloc &) {
        return {Status::Memory, "out of memory"};
    } catch (const std::system_error &e) {
        return {Status::Memory, std::string("cannot start a thread: ") + e.what()};
    }
}

// Output is built in a string and handed to stdio in blocks of about this
// size: one write per block, none per field or character.
constexpr size_t kBlock = 1 << 16;

// Writes block to out and empties it; false with *error when it cannot.
inline bool Put(std::FILE *out, std::string &block, std::string *error)
{
    bool ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    block.clear();
    if (!ok) *error = "cannot write the output";
    return ok;
}

// The number of worker threads for a task that scales to cap of them: one per
// core, at most cap; $SDCHOST_THREADS (1 to 16) sets it, for measuring.
unsigned WorkerThreads(unsigned cap);

// Formats the rows of a sheet in ranges of about cellsPerRange cells and
// hands each range's text to put, in row order, on the calling thread. A large
// sheet's ranges are formatted on a pool of WorkerThreads(maxThreads) worker
// threads, each taking the next range as soon as it has finished one, while
// the calling thread puts the ones before them (at most one range more than
// the threads formatted and not yet put, whatever the sheet's size); a small
// sheet in one range on the calling thread. format(rowBegin, rowEnd, text)
// appends the text of the rows [rowBegin, rowEnd) and must only read the sheet
// and the document. False as soon as put is.
//
// CSV and text take up to kFormatThreads: their formatting is the numbers'
// text, which scales with the cores until the writing thread or the page cache
// is the limit (JSON, nine times the bytes, reaches that limit with fewer). The
// workbooks take kPackageThreads, as many as deflate their parts, which is
// what limits them; more ranges in flight would only hold more markup.
constexpr unsigned kFormatThreads = 12;
constexpr unsigned kPackageThreads = 4;
bool FormatRows(const Sheet &sheet, uint64_t cellsPerRange,
                const std::function<void(uint32_t, uint32_t, std::string &)> &format,
                const std::function<bool(std::string &)> &put,
                unsigned maxThreads = kFormatThreads);

// AppendShortest's text written to p, which has room for kShortestMax bytes
// (the shortest form of a double takes at most 24; the rest is scratch room
// for whole-word writes); its end.
constexpr size_t kShortestMax = 48;
char *ShortestTo(char *p, double value);
// The same text by a general search through the C library's correctly
// rounded printf and strtod, for any double: what ShortestTo uses outside its
// own ranges where the C++ library has no floating-point std::to_chars
// (SDC_NO_FLOAT_TO_CHARS, set by the build; the WebAssembly build's library
// has none). Built everywhere, so that the native tests hold it to to_chars.
char *ShortestGeneralTo(char *p, double value);

// Appending to a string through a pointer, for the formatting loops that put
// out a few bytes per cell: Room(n) gives a place for n more bytes, Done(end)
// says where the text now ends. The string is resized to the text when the
// TextOut goes; until then its size is the text and up to kStep bytes of room
// beyond it (the room is grown by kStep at a time, so that no more memory is
// touched than the text takes; the string's own capacity doubles).
class TextOut {
public:
    explicit TextOut(std::string &s) : s_(s), at_(s.size()) { s_.resize(at_ + kStep); }
    ~TextOut() { s_.resize(at_); }
    TextOut(const TextOut &) = delete;
    TextOut &operator=(const TextOut &) = delete;
    char *Room(size_t n)
    {
        if (__builtin_expect(s_.size() - at_ < n, 0)) s_.resize(at_ + n + kStep);
        return &s_[at_];
    }
    void Done(const char *end) { at_ = static_cast<size_t>(end - s_.data()); }
    void Append(const char *bytes, size_t n)
    {
        char *p = Room(n);
        std::memcpy(p, bytes, n);
        Done(p + n);
    }

private:
    static constexpr size_t kStep = 16384;
    std::string &s_;
    size_t at_;  // the text's end
};

// The number the n decimal digits at s[at] spell, in *out; false when they
// are not all there or not all digits.
bool ReadDigits(std::string_view s, size_t at, size_t n, int *out);

// The property's name for JSON and the summary: its known name or 0x<hex>.
std::string PropertyKey(uint32_t number);

}  // namespace sdchost

#endif
