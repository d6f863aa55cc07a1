// outcomes.h - every outcome of the host programs, one row each: what
// reading and converting a document can end in, what a batch gives a
// document whose worker did not answer, and what a whole run ends in.
//
// The one place the outcome vocabulary is defined. Everything else takes it
// from here: sdcdump's exit status and its --help, the batch manifest's
// "status" and "exit", the batch's own exit status and its summary order,
// which failures --resume leaves alone, the Python package's exceptions
// (the extension hands the table over; sdcfilter/_errors.py maps by it), and
// the HTTP status a service answers with. sdcdump's manual's (docs/sdcdump.md)
// and the man page's lists of exit statuses are checked against it (tests/outcomes).
//
// Header only, with no other dependency, so that the batch (which links none
// of the host library) takes it too. The rows are in the order of Status;
// the compiler checks that, and that rows sharing a word agree.
#ifndef SDCHOST_OUTCOMES_H
#define SDCHOST_OUTCOMES_H

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace sdchost {

// One typed outcome. Read and Convert give the Document ones; the batch
// gives a document Crashed or Timeout when its worker did not answer; the
// Run ones are a whole run's exit only, never a document's. The order is the
// order of the batch's summary.
enum class Status {
    Ok,
    NotCompound,    // readable, but not a compound document
    NotCalc,        // a compound document without a required sub-stream
    Protected,      // password-protected
    NoData,         // no sheet holds cell data and the filter refused the document
                    // (a filter library older than 1.1, which does not read option
                    // 113: the host library asks for such documents, and a filter
                    // that reads the option opens them, their sheets empty)
    Damaged,        // cut short or broken: what could be read was delivered (and written)
    SectionFailed,  // a section could not be read (its document information is missing)
    ReadLimit,      // the filter did not finish a section
    Unreadable,     // the file is missing or cannot be read
    Crashed,        // the batch's worker died converting the document
    Timeout,        // the batch's worker ran past the timeout
    Memory,         // memory (or a thread) could not be had for the document
    TooLarge,       // the output would pass its bound (WriterOptions::maxOutputMb)
    WriteFailed,    // an output cannot be written
    NoFilter,       // the filter library cannot be loaded or does not work as one
    NoSheet,        // the sheet asked for is not in the document
    Usage,          // the options are not valid (an unknown character set, ...)
    SomeFailed,     // a run over several documents: at least one failed
    Interrupted,    // a batch stopped by SIGINT or SIGTERM
    Count           // not a status: the number of them
};

enum class Scope { Document, Batch, Run };

// "document", "batch" or "run", as the table is listed for programs.
constexpr const char *ScopeWord(Scope scope)
{
    return scope == Scope::Document ? "document" : scope == Scope::Batch ? "batch" : "run";
}

// The exit status of Crashed: this plus the signal's number, as a shell
// reports a process that a signal ended.
constexpr int kSignalExit = 128;

struct OutcomeRow {
    Status status;
    Scope scope;
    const char *word;         // the batch manifest's "status"; stable, for programs
    int exit;                 // sdcdump's exit status, the manifest's "exit"
    const char *python;       // the Python exception raised for it ("" when none is)
    int http;                 // a service's HTTP status (0: a run's exit only, no response)
    bool permanent;           // the same bytes give it again: --resume leaves it alone
    const char *description;  // one line for people; `--option` in backquotes
};

inline constexpr OutcomeRow kOutcomes[] = {
    {Status::Ok, Scope::Document, "ok", 0, "", 200, false, "success"},
    {Status::NotCompound, Scope::Document, "not-sdc", 4, "NotSdcError", 415, true,
     "not a StarOffice Calc document: not a compound document"},
    {Status::NotCalc, Scope::Document, "not-sdc", 4, "NotSdcError", 415, true,
     "a compound document without a required sub-stream (StarCalcDocument or SfxStyleSheets)"},
    {Status::Protected, Scope::Document, "password", 6, "PasswordError", 422, true,
     "the document is password-protected"},
    {Status::NoData, Scope::Document, "no-data", 5, "NoDataError", 422, true,
     "no sheet of the document holds cell data, and the filter library (one older than "
     "1.1) does not open such a document; a filter of 1.1 or later opens it: exit 0, "
     "its sheets empty"},
    {Status::Damaged, Scope::Document, "damaged", 7, "DamagedError", 422, true,
     "the document is damaged (cut short or broken): what could be read is written, "
     "and stderr says where the reading ended (a sheet and its cells, or the document "
     "information)"},
    {Status::SectionFailed, Scope::Document, "damaged", 7, "DamagedError", 422, true,
     "a section could not be read"},
    {Status::ReadLimit, Scope::Document, "damaged", 10, "DamagedError", 422, true,
     "the filter did not finish a section (read limit)"},
    {Status::Unreadable, Scope::Document, "unreadable", 3, "Error", 500, false,
     "a file is missing or cannot be read"},
    {Status::Crashed, Scope::Batch, "crashed", kSignalExit, "Error", 500, false,
     "in a batch's manifest only: the worker process converting a document crashed "
     "(N: the signal's number)"},
    {Status::Timeout, Scope::Batch, "timeout", 124, "Error", 504, false,
     "in a batch's manifest only: a document took longer than `--timeout`"},
    {Status::Memory, Scope::Document, "memory", 12, "Error", 500, false,
     "the document needs more memory (or threads) than the process can have"},
    {Status::TooLarge, Scope::Document, "too-large", 13, "TooLargeError", 413, false,
     "the output passes `--max-output`: nothing of it is kept"},
    {Status::WriteFailed, Scope::Document, "output-failed", 8, "Error", 500, false,
     "the output cannot be written (in a batch also: DIR or the manifest)"},
    {Status::NoFilter, Scope::Document, "no-filter", 9, "Error", 503, false,
     "the filter library cannot be loaded"},
    {Status::NoSheet, Scope::Document, "no-sheet", 11, "Error", 422, false,
     "`--sheet` names no sheet of the document"},
    {Status::Usage, Scope::Document, "usage", 2, "ValueError", 400, false, "usage error"},
    {Status::SomeFailed, Scope::Run, "some-failed", 1, "", 0, false,
     "several files were given and at least one of them failed (each failure has its line); "
     "in a batch: at least one input failed (see the manifest)"},
    {Status::Interrupted, Scope::Run, "interrupted", 130, "", 0, false,
     "a batch was interrupted (SIGINT, SIGTERM): the manifest holds what finished; "
     "run it again with `--resume`"},
};

constexpr const OutcomeRow &Outcome(Status status) { return kOutcomes[static_cast<size_t>(status)]; }

// A short stable word for the status, as the batch manifest uses it.
constexpr const char *StatusWord(Status status) { return Outcome(status).word; }

// The exit status sdcdump gives for the status (Crashed: kSignalExit, to
// which the signal's number is added), as the batch manifest's "exit" and
// the Python exceptions carry it.
constexpr int ExitStatus(Status status) { return Outcome(status).exit; }

namespace outcomes_detail {

constexpr bool Same(const char *a, const char *b)
{
    // Ends: both are string literals, and the walk stops at the first
    // difference or at the end of a.
    for (; *a != 0 && *a == *b; a++, b++) {
    }
    return *a == *b;
}

constexpr bool RowsInOrder()
{
    for (size_t i = 0; i < std::size(kOutcomes); i++)
        if (static_cast<size_t>(kOutcomes[i].status) != i) return false;
    return true;
}

// Rows that share a word are one status to the manifest, Python and a
// service: they must agree on everything but the exit status and the line.
constexpr bool WordsAgree()
{
    for (const OutcomeRow &a : kOutcomes)
        for (const OutcomeRow &b : kOutcomes)
            if (Same(a.word, b.word) &&
                (!Same(a.python, b.python) || a.http != b.http || a.permanent != b.permanent))
                return false;
    return true;
}

}  // namespace outcomes_detail

static_assert(std::size(kOutcomes) == static_cast<size_t>(Status::Count), "one row per status");
static_assert(outcomes_detail::RowsInOrder(), "the rows in the order of Status");
static_assert(outcomes_detail::WordsAgree(), "rows with one word agree");
static_assert(ExitStatus(Status::Ok) == 0 && Outcome(Status::Ok).http == 200);

// The row whose word is word (the first of those sharing it), or nullptr:
// for a word read back from a manifest.
inline const OutcomeRow *FindOutcome(const char *word)
{
    for (const OutcomeRow &row : kOutcomes)
        if (outcomes_detail::Same(row.word, word)) return &row;
    return nullptr;
}

// The exit statuses as sdcdump's --help, docs/sdcdump.md and the man page list
// them: one line per exit status, in increasing order, the descriptions of
// the rows that share it joined by "; or ". Crashed's is "128+N".
struct ExitLine {
    std::string exit;
    std::string text;
};
inline std::vector<ExitLine> ExitLines()
{
    std::vector<ExitLine> lines;
    std::vector<bool> done(std::size(kOutcomes), false);
    // Ends: every pass marks at least one row done, and there are finitely many.
    for (;;) {
        const OutcomeRow *low = nullptr;
        for (size_t i = 0; i < std::size(kOutcomes); i++)
            if (!done[i] && (low == nullptr || kOutcomes[i].exit < low->exit)) low = &kOutcomes[i];
        if (low == nullptr) return lines;
        ExitLine line{low->exit == kSignalExit ? std::to_string(kSignalExit) + "+N"
                                               : std::to_string(low->exit),
                      ""};
        for (size_t i = 0; i < std::size(kOutcomes); i++) {
            if (done[i] || kOutcomes[i].exit != low->exit) continue;
            line.text += (line.text.empty() ? "" : "; or ") + std::string(kOutcomes[i].description);
            done[i] = true;
        }
        lines.push_back(std::move(line));
    }
}

}  // namespace sdchost

#endif
