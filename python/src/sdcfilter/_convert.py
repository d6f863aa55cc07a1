"""sdcfilter.convert: a document to any of sdcdump's output formats."""
import os
import shutil
import tempfile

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


def _run(core, path, dest, fmt, encoding, sheet, on_damage):
    warn = on_damage == "warn"
    word, message, exit_status, outputs, _sheets, _cells = core.convert(
        os.fsencode(path), os.fsencode(dest), fmt, encoding, sheet, warn)
    if word == "damaged" and warn and outputs:
        warn_damaged(path, message, 3)
    elif word != "ok":
        raise_for(path, word, message, exit_status)
    return [os.fsdecode(o) for o in outputs]


def convert(path, out, format=None, *, sheet=None, encoding=DEFAULT_ENCODING,  # noqa: A002
            on_damage="error"):
    """Convert a document to one of sdcdump's output formats.

    format: a name from sdcfilter.formats() ("csv", "json", "text", ...), or
    None to choose it from out's suffix. A per-document format writes the
    file out. CSV writes one file per sheet into the folder out
    ("<n>-<sheet>.csv"), or, when out ends in ".csv", one sheet to out:
    sheet (a position from 0 or a name; default the first). sheet also
    chooses the one sheet written into a folder.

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
    if not (per_sheet and os.fsdecode(out).lower().endswith(suffix)):
        return _run(core, path, out, fmt, encoding, choice, on_damage)
    # One sheet of a per-sheet format to one file: written into a fresh folder
    # beside out, then renamed over it, so out too appears whole or not at all.
    target = os.path.abspath(out)
    work = tempfile.mkdtemp(prefix=".sdcfilter-", dir=os.path.dirname(target))
    try:
        written = _run(core, path, os.path.join(work, "out"), fmt, encoding, choice or "1", on_damage)
        os.replace(written[0], target)
        return [out]
    finally:
        shutil.rmtree(work, ignore_errors=True)
