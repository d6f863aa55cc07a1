"""sdcfilter.convert: a document to any of sdcdump's output formats."""
import os
import warnings

from . import _library
from ._errors import check_on_damage, raise_for, warn_damaged
from ._workbook import DEFAULT_ENCODING


def formats():
    """The output formats: a dict name -> (suffix, per_sheet, description)."""
    return {name: (suffix, per_sheet, description)
            for name, suffix, per_sheet, description in _library.core().formats()}


def _format_for(out):
    suffix = os.path.splitext(os.fsdecode(out))[1].lower()
    for name, (fsuffix, _, _) in formats().items():
        if suffix and suffix == fsuffix:
            return name
    raise ValueError(f"{os.fsdecode(out)}: cannot tell the format from the name; give format= "
                     f"one of {', '.join(formats())}")


def _sheet_choice(sheet):
    if sheet is None:
        return ""
    if isinstance(sheet, int) and not isinstance(sheet, bool):
        if sheet < 0:
            raise ValueError(f"sheet must be a position from 0 or a name, not {sheet}")
        return str(sheet + 1)  # the host counts sheets from 1
    if isinstance(sheet, str):
        return sheet
    raise TypeError(f"sheet must be an int, a str or None, not {type(sheet).__name__}")


def _run(core, path, dest, fmt, encoding, sheet, on_damage, one_file=False):
    warn = on_damage == "warn"
    word, message, exit_status, outputs, _sheets, _cells, not_written, notes = core.convert(
        os.fsencode(path), os.fsencode(dest), fmt, encoding, sheet, warn, one_file)
    if word == "damaged" and warn and outputs:
        warn_damaged(path, message, 3)
    elif word != "ok":
        raise_for(path, word, message, exit_status)
    for note in notes:  # a sheet renamed for XLSX, ...
        warnings.warn(f"{os.fsdecode(path)}: {note}", stacklevel=3)
    return [os.fsdecode(o) for o in outputs], not_written


def convert(path, out, format=None, *, sheet=None, encoding=DEFAULT_ENCODING,  # noqa: A002
            on_damage="error"):
    """Convert a document to one of sdcdump's output formats.

    format: a name from sdcfilter.formats() ("csv", "json", "text", ...), or
    None to choose it from out's suffix. A per-document format writes the
    file out. CSV writes one file per sheet into the folder out
    ("<n>-<sheet>.csv", n from 1 as in sdcdump), or, when out ends in ".csv",
    one sheet to out: sheet (a position from 0 or a name; default the first),
    with a warning naming the sheets not written. sheet also chooses the one
    sheet written into a folder.

    Outputs appear whole or not at all. Returns the paths written. Raises what
    sdcfilter.open raises, and Error (status "output-failed") when the output
    cannot be written. on_damage as sdcfilter.open takes it: "error" writes
    nothing for a damaged document and raises DamagedError; "warn" writes
    what it holds (whole files) with a DamagedWarning.
    """
    check_on_damage(on_damage)
    path, out = os.fspath(path), os.fspath(out)
    os.stat(path)
    fmt = format if format is not None else _format_for(out)
    core = _library.core()
    table = formats()
    if fmt not in table:
        raise ValueError(f"unknown format {fmt!r}; one of {', '.join(table)}")
    suffix, per_sheet, _ = table[fmt]
    choice = _sheet_choice(sheet)
    one_file = per_sheet and os.fsdecode(out).lower().endswith(suffix)
    written, not_written = _run(core, path, out, fmt, encoding, choice, on_damage, one_file)
    if not_written:
        listed = ", ".join(f"{index - 1} ({name})" for index, name in not_written)
        warnings.warn(f"{os.fsdecode(path)}: wrote the first sheet only; not written: sheet"
                      f"{'s' if len(not_written) > 1 else ''} {listed} (positions from 0); "
                      f"choose one with sheet=, or give a folder as out for every sheet",
                      stacklevel=2)
    return [out] if one_file else written
