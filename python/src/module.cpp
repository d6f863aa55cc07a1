// module.cpp - sdcfilter._core: the Python extension over the host library.
//
// The extension is thin on purpose: it reads a document with the host library
// (the filter loaded from the package's own libsdcfilter.so) and hands its
// parts to Python as plain objects; the package's Python modules build the
// API (Workbook, Sheet, DataFrames, exceptions) over it.
//
// The GIL is released for the whole of a read and a conversion, and while the
// numbers of a DataFrame block are filled in; it is held wherever a Python
// object is made. One Filter serves every thread (the host library allows
// it); it is loaded once, under a mutex, and never unloaded, since a thread
// may still be reading when the interpreter shuts down.
//
// Failures are not raised here: read and convert return the outcome's status
// word, message and exit status, and sdcfilter/_errors.py turns them into the
// package's exceptions with the file name in the message, by the table of
// outcomes that outcomes() hands over. batch_names gives convert_many the
// batch's naming rule.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <datetime.h>

#include <sys/stat.h>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names.h"
#include "outcomes.h"
#include "worker.h"
#include "sdchost.h"
#include "writer.h"

namespace py = pybind11;

namespace {

// ---- the filter ---------------------------------------------------------------

struct LoadedFilter {
    std::mutex mutex;           // guards the first load
    sdchost::Filter filter;     // loaded once, never unloaded
    std::string path;           // where it was loaded from
};

LoadedFilter &TheFilter()
{
    static LoadedFilter *loaded = new LoadedFilter;  // deliberately never destroyed
    return *loaded;
}

// Loads the filter from path unless it is loaded already. Returns "" or the
// reason it cannot be loaded.
std::string LoadFilter(const std::string &path)
{
    LoadedFilter &f = TheFilter();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (f.filter.Loaded()) return "";
    std::string why;
    if (!f.filter.LoadFrom(path, &why)) return why.empty() ? "cannot load " + path : why;
    f.path = path;
    return "";
}

bool FilterLoaded()
{
    LoadedFilter &f = TheFilter();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.filter.Loaded();
}

// (word, message, exit) of an outcome.
py::tuple Outcome(const sdchost::Result &r)
{
    return py::make_tuple(sdchost::StatusWord(r.status), r.message, sdchost::ExitStatus(r.status));
}

// ---- the document ---------------------------------------------------------------

struct PyDocument {
    sdchost::Document doc;
    std::vector<char> drained;  // per sheet: its cells went to a DataFrame (FrameColumns)
    size_t readers = 0;         // live CellIterators, whose views point into the stores,
                                // and visits that run without the GIL
};

// Counts a reader of the document's stores while it lives (made and ended
// with the GIL held).
struct Reading {
    explicit Reading(PyDocument &d) : doc(d) { doc.readers++; }
    ~Reading() { doc.readers--; }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
    PyDocument &doc;
};
using DocPtr = std::shared_ptr<PyDocument>;

sdchost::Sheet &SheetAt(PyDocument &d, size_t index)
{
    if (index >= d.doc.sheets.size()) throw py::index_error("sheet index out of range");
    if (index < d.drained.size() && d.drained[index])
        throw py::value_error("the sheet's cells were handed over to a DataFrame");
    return d.doc.sheets[index];
}

py::str Utf8(std::string_view text)
{
    // The host library's texts are UTF-8; replace rather than fail on a stray byte.
    PyObject *s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// The str objects of a DataFrame's short texts, one per distinct text (as
// pandas' CSV parser shares them): a column of repeated words, codes or
// categories then makes each str once instead of once per cell, which is
// most of the time and memory of its objects. Bounded: texts up to 64 bytes,
// 65,536 distinct ones (a table of 3 MB and at most 4 MB of their UTF-8);
// others are made each time. A flat table: one look-up is one slot, mostly.
class TextCache {
public:
    TextCache() = default;
    TextCache(const TextCache &) = delete;
    TextCache &operator=(const TextCache &) = delete;
    ~TextCache()
    {
        for (const Slot &slot : slots_) Py_XDECREF(slot.text);
    }

    py::object Get(std::string_view text)
    {
        if (text.size() > kLongest) return Utf8(text);
        if (slots_.empty()) slots_.resize(kSlots);
        const uint64_t hash = Hash(text);
        // Open addressing: at most kMost of the kSlots are taken, so an empty
        // slot comes within the table's length and the loop ends.
        for (size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
            Slot &slot = slots_[i];
            if (slot.text == nullptr) {
                py::object made = Utf8(text);
                if (used_ < kMost) {
                    slot = Slot{hash, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(text.size()),
                                made.inc_ref().ptr()};
                    keys_.append(text);
                    used_++;
                }
                return made;
            }
            if (slot.hash == hash && slot.size == text.size() &&
                std::memcmp(keys_.data() + slot.at, text.data(), text.size()) == 0)
                return py::reinterpret_borrow<py::object>(slot.text);
        }
    }

private:
    static constexpr size_t kLongest = 64;
    static constexpr size_t kSlots = size_t{1} << 17;
    static constexpr size_t kMost = kSlots / 2;
    struct Slot {
        uint64_t hash;
        uint32_t at;    // the text's UTF-8 in keys_
        uint32_t size;
        PyObject *text; // null: a free slot; else a reference the cache holds
    };
    static uint64_t Hash(std::string_view text)
    {
        uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a, then a mix of the high bits down
        for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
        return h ^ (h >> 29);
    }
    std::vector<Slot> slots_;
    std::string keys_;
    size_t used_ = 0;
};

// A cell's value as Python sees it: float, str, or a date, time or datetime.
// A date or time that the calendar cannot place (out of range, or beyond
// datetime's years 1 to 9999) stays a float, the stored day count.
py::object Value(const sdchost::Document &doc, const sdchost::CellView &cell)
{
    using sdchost::Kind;
    switch (cell.kind) {
    case Kind::Text: return Utf8(cell.text);
    case Kind::Number: return py::float_(cell.number);
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: break;
    }
    sdchost::DateTime t{};
    if (!sdchost::ToDateTime(doc, cell.number, &t) || t.year < 1 || t.year > 9999)
        return py::float_(cell.number);
    PyObject *o = nullptr;
    if (cell.kind == Kind::Date)
        o = PyDate_FromDate(t.year, t.month, t.day);
    else if (cell.kind == Kind::Time)
        o = PyTime_FromTime(t.hour, t.minute, t.second, 0);
    else
        o = PyDateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second, 0);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// A whole number as read_excel gives it (an int), any other as a float.
py::object ExcelNumber(double v)
{
    if (std::isfinite(v) && v == std::floor(v)) {
        PyObject *o = std::fabs(v) < 9.2e18 ? PyLong_FromLongLong(static_cast<long long>(v))
                                            : PyLong_FromDouble(v);
        if (!o) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }
    return py::float_(v);
}

// A cell as pandas.read_excel gives it (openpyxl's values): whole numbers
// int, dates datetime.datetime at midnight, the rest as Value. *date: the
// value is a date or a date and time.
py::object ExcelValue(const sdchost::Document &doc, const sdchost::CellView &cell, bool *date,
                      TextCache &texts)
{
    using sdchost::Kind;
    *date = false;
    switch (cell.kind) {
    case Kind::Text: return texts.Get(cell.text);
    case Kind::Number: return ExcelNumber(cell.number);
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: break;
    }
    sdchost::DateTime t{};
    if (!sdchost::ToDateTime(doc, cell.number, &t) || t.year < 1 || t.year > 9999)
        return ExcelNumber(cell.number);
    PyObject *o = nullptr;
    if (cell.kind == Kind::Time) {
        o = PyTime_FromTime(t.hour, t.minute, t.second, 0);
    } else {
        const bool day = cell.kind == Kind::Date;
        o = PyDateTime_FromDateAndTime(t.year, t.month, t.day, day ? 0 : t.hour, day ? 0 : t.minute,
                                       day ? 0 : t.second, 0);
        *date = true;
    }
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// Whether n doubles from data are whole numbers that int64 holds (no NaN:
// an empty position makes a column float, as in read_excel).
bool AllIntegral(const double *data, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const double v = data[i];
        if (!(std::fabs(v) < 9.2233720368547758e18) || v != std::floor(v)) return false;
    }
    return n > 0;
}

// The doubles of [data, data + n) as int64 in place (AllIntegral holds).
void ToIntegers(double *data, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const int64_t v = static_cast<int64_t>(data[i]);
        std::memcpy(data + i, &v, sizeof v);
    }
}

// Reads path with every sheet kept. Returns (document or None, word, message,
// exit); a damaged document comes with what could be read, if any sheet.
py::tuple Read(const std::string &path, const std::string &encoding)
{
    if (!FilterLoaded()) throw std::runtime_error("the filter library is not loaded");
    auto d = std::make_shared<PyDocument>();
    sdchost::Options options;
    options.encoding = encoding;
    options.keepSheets = true;
    sdchost::Result r;
    {
        py::gil_scoped_release release;
        r = sdchost::Read(TheFilter().filter, path, options, d->doc, nullptr);
    }
    py::tuple outcome = Outcome(r);
    const bool any = r.ok() || (r.delivered() && d->doc.sheetCount > 0);
    return py::make_tuple(any ? py::cast(d) : py::none(), outcome[0], outcome[1], outcome[2]);
}

// A stamp as datetime.datetime; one that no calendar holds (02-31,
// 25:00:00, a year past 9999) stays its text.
py::object StampValue(const sdchost::Stamp &s, const std::string &text)
{
    if (!s.Real()) return Utf8(text);
    PyObject *o = PyDateTime_FromDateAndTime(s.year, s.month, s.day, s.hour, s.minute, s.second, 0);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// The properties as (name, value), as sdcdump's JSON names them: stamps as
// datetime with the document's text under "createdText" etc., the revision
// an int, everything else str.
py::list Properties(const PyDocument &d)
{
    using Type = sdchost::PropertyItem::Type;
    py::list out;
    for (const sdchost::PropertyItem &p : sdchost::PropertyItems(d.doc)) {
        py::object value = p.type == Type::Stamp    ? StampValue(p.stamp, p.text)
                           : p.type == Type::Number ? py::int_(p.number)
                                                    : py::object(Utf8(p.text));
        out.append(py::make_tuple(p.key, value));
    }
    return out;
}

py::list UserFields(const PyDocument &d)
{
    py::list out;
    // Numbered from 1, as sdcdump's JSON numbers them.
    for (const auto &f : d.doc.userFields)
        out.append(py::make_tuple(f.Ordinal(), Utf8(sdchost::FieldName(f)), Utf8(f.value)));
    return out;
}

py::list Versions(const PyDocument &d)
{
    py::list out;
    for (const auto &v : d.doc.versions) {
        py::dict entry;
        entry["name"] = Utf8(v.name);
        entry["comment"] = Utf8(v.comment);
        const sdchost::VersionDate date = sdchost::DateOf(v);
        sdchost::Stamp stamp;
        if (sdchost::ParseStamp(date.exact, &stamp))
            entry["date"] = StampValue(stamp, date.exact);
        else
            entry["date"] = py::none();
        entry["dateText"] = Utf8(date.text);
        out.append(entry);
    }
    return out;
}

// (name, nrows, ncols, cells) of each sheet; nrows and ncols are the used range.
py::list Sheets(const PyDocument &d)
{
    py::list out;
    for (const auto &s : d.doc.sheets)
        out.append(py::make_tuple(Utf8(s.name), s.usedRows, s.usedColumns, s.CellCount()));
    return out;
}

// The used range as a list of rows, None where no cell is.
py::list Rows(const DocPtr &d, size_t index)
{
    const sdchost::Sheet &sheet = SheetAt(*d, index);
    std::vector<py::list> rows(sheet.usedRows);
    for (uint32_t r = 0; r < sheet.usedRows; ++r) {
        rows[r] = py::list(sheet.usedColumns);
        for (uint32_t c = 0; c < sheet.usedColumns; ++c) rows[r][c] = py::none();
    }
    sheet.ForEachByRow([&](const sdchost::CellView &cell) {
        if (cell.row < sheet.usedRows && cell.column < sheet.usedColumns)
            rows[cell.row][cell.column] = Value(d->doc, cell);
        return true;
    });
    py::list out(sheet.usedRows);
    for (uint32_t r = 0; r < sheet.usedRows; ++r) out[r] = std::move(rows[r]);
    return out;
}

// The values of one row of the used range, None where no cell is.
py::list RowValues(const DocPtr &d, size_t index, uint32_t row)
{
    const sdchost::Sheet &sheet = SheetAt(*d, index);
    py::list out(row < sheet.usedRows ? sheet.usedColumns : 0);
    for (size_t c = 0; c < out.size(); ++c) out[c] = py::none();
    if (row >= sheet.usedRows) return out;
    sheet.ForEachByColumn([&](const sdchost::CellView &cell) {
        if (cell.row == row && cell.column < sheet.usedColumns) out[cell.column] = Value(d->doc, cell);
        return true;
    });
    return out;
}

// An iterator over a sheet's cells in row order: the cells' views are taken
// once (40 bytes each, pointing into the sheet's store, which the iterator
// keeps alive) and each tuple is made when it is asked for.
struct CellIterator {
    DocPtr doc;
    std::vector<sdchost::CellView> cells;
    size_t next = 0;

    explicit CellIterator(DocPtr d) : doc(std::move(d)) { doc->readers++; }
    ~CellIterator() { doc->readers--; }
    CellIterator(const CellIterator &) = delete;
    CellIterator &operator=(const CellIterator &) = delete;

    py::tuple Next()
    {
        if (next >= cells.size()) throw py::stop_iteration();
        const sdchost::CellView &c = cells[next++];
        return py::make_tuple(c.row, c.column, Value(doc->doc, c));
    }
};

std::unique_ptr<CellIterator> Cells(const DocPtr &d, size_t index)
{
    const sdchost::Sheet &sheet = SheetAt(*d, index);
    auto it = std::make_unique<CellIterator>(d);
    it->cells.reserve(static_cast<size_t>(sheet.CellCount()));
    sheet.ForEachByRow([&](const sdchost::CellView &cell) {
        it->cells.push_back(cell);
        return true;
    });
    return it;
}

// The columns of a DataFrame over rows [first, usedRows) of a sheet.
// Returns (block, columns): when every column holds only numbers (or nothing)
// block is one float64 array of shape (rows, columns) in column-major order,
// which pandas takes as its block without a copy, and columns is None;
// otherwise block is None and columns has, per column, a float64 array (a
// column of numbers, NaN where empty) or a list of values (None where empty).
//
// With drain the sheet's store is given back as the columns fill (see
// Sheet::DrainByColumn) and the sheet is unusable afterwards: the peak is then
// about the larger of the store and the DataFrame rather than both. The block
// is written in its memory order, the empty positions as they are passed, so
// no page of it is touched before its numbers arrive.
// The columns of a sheet's DataFrame from row first on: (block, None, None)
// when every column holds numbers only (one float64 block in column order),
// else (None, columns, date columns), each column a float64 array or a list
// of values (with excel an object array). With excel, read_excel's conventions are applied here, as the
// columns are made: a column of whole numbers without gaps int64 (the block
// too, when every column is one), empty cells NaN, whole numbers in a list
// int, dates datetime.datetime; date columns lists the columns whose values
// are all dates (or empty), for datetime64.
py::tuple FrameColumns(const DocPtr &d, size_t index, uint32_t first, bool drain, bool excel)
{
    sdchost::Sheet &sheet = SheetAt(*d, index);
    if (drain && d->readers != 0)
        throw py::value_error("the sheet's cells are still being read");
    const uint32_t usedRows = sheet.usedRows;
    const uint32_t nrows = usedRows > first ? usedRows - first : 0;
    const uint32_t ncols = sheet.usedColumns;
    const std::vector<char> numeric = sheet.NumberColumns(first, ncols);
    bool allNumeric = true;
    for (char n : numeric) allNumeric = allNumeric && n;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (drain) {  // from here on no other call reaches the sheet (SheetAt refuses)
        if (d->drained.size() < d->doc.sheets.size()) d->drained.resize(d->doc.sheets.size(), 0);
        d->drained[index] = 1;
    }
    auto visit = [&](const std::function<bool(const sdchost::CellView &)> &f) {
        if (drain)
            sheet.DrainByColumn(f);
        else
            sheet.ForEachByColumn(f);
    };

    if (allNumeric) {
        py::array_t<double, py::array::f_style> block({static_cast<py::ssize_t>(nrows),
                                                       static_cast<py::ssize_t>(ncols)});
        double *data = block.mutable_data();
        const size_t total = static_cast<size_t>(nrows) * ncols;
#ifdef MADV_NOHUGEPAGE
        // numpy asks for large pages for an array this size. Faulted 2 MB at
        // a time, the block's start would run that far ahead of the store's
        // pages given back behind it (drain), when the store is still whole:
        // the peak. Its first 6 MB are faulted 4 KB at a time; by their end
        // the store has given back 9 MB, more than a large page can take
        // ahead, and the rest keeps its large pages (fewer faults).
        if (drain) {
            static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            const uintptr_t b = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
            const uintptr_t e = std::min(reinterpret_cast<uintptr_t>(data + total) & ~(page - 1),
                                         b + (uintptr_t{6} << 20));
            if (e > b) madvise(reinterpret_cast<void *>(b), e - b, MADV_NOHUGEPAGE);
        }
#endif
        size_t filled = 0;  // positions before this one hold a number or NaN
        {
            Reading reading(*d);
            py::gil_scoped_release release;
            visit([&](const sdchost::CellView &cell) {
                if (cell.row < first || cell.row >= usedRows || cell.column >= ncols) return true;
                const size_t at = static_cast<size_t>(cell.column) * nrows + (cell.row - first);
                if (at >= filled) {
                    std::fill(data + filled, data + at, nan);
                    filled = at + 1;
                }
                data[at] = cell.number;
                return true;
            });
            std::fill(data + filled, data + total, nan);
        }
        if (!excel) return py::make_tuple(block, py::none(), py::none());
        std::vector<char> integral(ncols, 0);
        size_t count = 0;
        for (uint32_t c = 0; c < ncols; ++c) {
            integral[c] = AllIntegral(data + size_t{c} * nrows, nrows);
            count += integral[c] ? 1 : 0;
        }
        if (count == 0) return py::make_tuple(block, py::none(), py::none());
        if (count == ncols) {  // one int64 block, in place
            ToIntegers(data, total);
            return py::make_tuple(block.attr("view")("int64"), py::none(), py::none());
        }
        py::list columns(ncols);
        for (uint32_t c = 0; c < ncols; ++c) {
            const double *from = data + size_t{c} * nrows;
            if (integral[c]) {
                py::array_t<int64_t> a(static_cast<py::ssize_t>(nrows));
                int64_t *to = a.mutable_data();
                for (uint32_t r = 0; r < nrows; ++r) to[r] = static_cast<int64_t>(from[r]);
                columns[c] = a;
            } else {
                py::array_t<double> a(static_cast<py::ssize_t>(nrows));
                std::copy(from, from + nrows, a.mutable_data());
                columns[c] = a;
            }
        }
        return py::make_tuple(py::none(), columns, py::list());
    }

    py::list columns(ncols);
    std::vector<double *> numbers(ncols, nullptr);
    // Each object column's slots: a list's items, or (excel) an object array's,
    // which pandas then takes without converting a list.
    std::vector<PyObject **> objects(ncols, nullptr);
    TextCache texts;
    // Per object column: every value present is a date, and how many are.
    std::vector<char> allDates(ncols, 1);
    std::vector<uint32_t> present(ncols, 0);
    const py::object empty = excel ? py::object(py::float_(nan)) : py::object(py::none());
    for (uint32_t c = 0; c < ncols; ++c) {
        if (numeric[c]) {
            py::array_t<double> a(static_cast<py::ssize_t>(nrows));
            numbers[c] = a.mutable_data();
            std::fill(numbers[c], numbers[c] + nrows, nan);
            columns[c] = a;
        } else if (excel) {
            // Every slot holds a reference from here on (numpy's object arrays
            // start as null pointers, which it takes for None).
            const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(nrows)};
            py::array a(py::dtype("object"), shape);
            PyObject **slot = static_cast<PyObject **>(a.mutable_data());
            for (uint32_t r = 0; r < nrows; ++r) {
                Py_INCREF(empty.ptr());
                slot[r] = empty.ptr();
            }
            objects[c] = slot;
            columns[c] = a;
        } else {
            py::list l(nrows);
            PyObject *list = l.ptr();
            for (uint32_t r = 0; r < nrows; ++r) {
                Py_INCREF(empty.ptr());
                PyList_SET_ITEM(list, r, empty.ptr());
            }
            objects[c] = PySequence_Fast_ITEMS(list);
            columns[c] = l;
        }
    }
    visit([&](const sdchost::CellView &cell) {
        if (cell.row < first || cell.row >= usedRows || cell.column >= ncols) return true;
        const uint32_t r = cell.row - first;
        const uint32_t c = cell.column;
        if (numbers[c]) {
            numbers[c][r] = cell.number;
            return true;
        }
        bool date = false;
        py::object v = excel                                  ? ExcelValue(d->doc, cell, &date, texts)
                       : cell.kind == sdchost::Kind::Text ? texts.Get(cell.text)
                                                          : Value(d->doc, cell);
        allDates[c] = allDates[c] && date;
        present[c]++;
        // The column owns the new value and lets go of the one it held.
        PyObject *old = objects[c][r];
        objects[c][r] = v.release().ptr();
        Py_DECREF(old);
        return true;
    });
    if (!excel) return py::make_tuple(py::none(), columns, py::none());
    py::list dates;
    for (uint32_t c = 0; c < ncols; ++c) {
        if (numbers[c]) {
            if (AllIntegral(numbers[c], nrows)) {
                ToIntegers(numbers[c], nrows);
                columns[c] = columns[c].attr("view")("int64");
            }
        } else if (allDates[c] && present[c] > 0) {
            dates.append(c);
        }
    }
    return py::make_tuple(py::none(), columns, dates);
}

// ---- conversion -------------------------------------------------------------------

// (name, suffix, per sheet, description) of every output format.
py::list Formats()
{
    py::list out;
    for (const auto &w : sdchost::Writers())
        out.append(py::make_tuple(w.name, w.suffix, w.perSheet, w.description));
    return out;
}

// Converts path into dest (a file, or a folder for a per-sheet format; sheet
// chooses one sheet of a per-sheet format, "" all; keep_damaged writes what a
// damaged document holds, else it is dropped; one_file: dest is the file of
// the one sheet of a per-sheet format). Returns (word, message, exit,
// outputs, sheets, cells, sheets not written, notes).
py::tuple Convert(const std::string &path, const std::string &dest, const std::string &format,
                  const std::string &encoding, const std::string &sheet, bool keepDamaged,
                  bool oneFile)
{
    if (!FilterLoaded()) throw std::runtime_error("the filter library is not loaded");
    const sdchost::WriterInfo *writer = sdchost::FindWriter(format);
    if (!writer) throw py::value_error("unknown format '" + format + "'");
    sdchost::Options options;
    options.encoding = encoding;
    sdchost::WriterOptions writerOptions;
    writerOptions.sheet = sheet;
    writerOptions.writeDamaged = keepDamaged;
    writerOptions.oneFile = oneFile;
    sdchost::ConvertInfo info;
    sdchost::Result r;
    {
        py::gil_scoped_release release;
        r = sdchost::Convert(TheFilter().filter, path, options, *writer, writerOptions, dest, &info);
    }
    py::tuple outcome = Outcome(r);
    py::list notWritten;
    for (const auto &[index, name] : info.notWritten) notWritten.append(py::make_tuple(index, Utf8(name)));
    py::list notes;
    for (const std::string &note : info.notes) notes.append(Utf8(note));
    return py::make_tuple(outcome[0], outcome[1], outcome[2], info.outputs, info.sheets, info.cells,
                          notWritten, notes);
}

// ---- the host's tables ----------------------------------------------------------

// The table of outcomes (outcomes.h): (word, exit, scope, python, http,
// permanent, description) per row, in the table's order.
py::list Outcomes()
{
    py::list out;
    for (const sdchost::OutcomeRow &row : sdchost::kOutcomes)
        out.append(py::make_tuple(row.word, row.exit, sdchost::ScopeWord(row.scope), row.python,
                                  row.http, row.permanent, row.description));
    return out;
}

// The batch's names of inputs given by their relative paths (bytes), in
// order: (input, output or None, clash) each, output without the suffix.
py::list BatchNames(const std::vector<std::string> &relatives, const std::string &suffix,
                    bool perSheet)
{
    py::list out;
    for (const sdcbatch::Named &n : sdcbatch::NameInputs(relatives, suffix, perSheet))
        out.append(py::make_tuple(py::bytes(n.input),
                                  n.clash.empty() ? py::object(py::bytes(n.output)) : py::none(),
                                  Utf8(n.clash)));
    return out;
}

// The size and SHA-256 of an input as the batch's manifest has them (a
// folder-form document: its files in name order, each after its name and
// size); OSError when it cannot be read (or is no regular file or folder).
py::tuple InputDigest(const std::string &path)
{
    uint64_t bytes = 0;
    std::string sha;
    bool ok;
    errno = 0;
    struct stat st;
    {
        py::gil_scoped_release unlocked;
        ok = stat(path.c_str(), &st) == 0 && sdcbatch::HashInput(path, S_ISDIR(st.st_mode), &bytes, &sha);
    }
    if (!ok) {
        const int e = errno != 0 ? errno : EINVAL;  // EINVAL: no regular file or folder
        py::bytes name(path);
        errno = e;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
        throw py::error_already_set();
    }
    return py::make_tuple(bytes, sha);
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw py::error_already_set();

    m.doc() = "The host library's reading and conversion (internal; use the sdcfilter package).";
    m.attr("version") = sdchost::Version();

    m.def("load_filter", &LoadFilter, py::arg("path"),
          "Load the filter library from path unless loaded; '' or the reason it cannot be.");
    m.def("filter_loaded", &FilterLoaded);

    py::class_<PyDocument, DocPtr>(m, "Document")
        .def("properties", &Properties)
        .def("user_fields", &UserFields)
        .def("versions", &Versions)
        .def("sheets", &Sheets)
        .def("rows", &Rows)
        .def("row", &RowValues)
        .def("cells", &Cells)
        .def("frame_columns", &FrameColumns, py::arg("index"), py::arg("first"),
             py::arg("drain") = false, py::arg("excel") = false);

    py::class_<CellIterator>(m, "CellIterator")
        .def("__iter__", [](CellIterator &it) -> CellIterator & { return it; },
             py::return_value_policy::reference_internal)
        .def("__next__", &CellIterator::Next);

    m.def("read", &Read, py::arg("path"), py::arg("encoding"));
    m.def("formats", &Formats);
    m.def("outcomes", &Outcomes);
    m.def("batch_names", &BatchNames, py::arg("relatives"), py::arg("suffix"), py::arg("per_sheet"),
          "The outputs the batch gives inputs with these relative paths (bytes), in order.");
    m.def("input_digest", &InputDigest, py::arg("path"),
          "(bytes, sha256) of an input (bytes) as the batch's manifest gives them.");
    m.def("remove_leftovers", [](const std::string &final) { sdchost::RemoveLeftoversOf(final); },
          py::arg("final"), "The temporary files a killed conversion to final (bytes) left.");
    m.def("convert", &Convert, py::arg("path"), py::arg("dest"), py::arg("format"),
          py::arg("encoding"), py::arg("sheet"), py::arg("keep_damaged") = true,
          py::arg("one_file") = false);
}
