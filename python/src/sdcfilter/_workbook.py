"""Workbook and Sheet: a document read whole, and its sheets.

sdcfilter.open reads the whole document at once, with the GIL released, and
keeps it in the host library's column store (12 bytes a number, a text's UTF-8
bytes plus 12); Python objects are made only when asked for (cells, rows,
to_pandas). close() or leaving the ``with`` block releases the store once no
iterator still uses it.
"""
import operator
import os

from . import _library
from ._errors import check_on_damage, raise_for, warn_damaged

DEFAULT_ENCODING = "windows-1252"


def check_cells(path, count, max_cells, what):
    """TooLargeError when count passes max_cells (None: no bound)."""
    if max_cells is None:
        return
    if isinstance(max_cells, bool) or not isinstance(max_cells, int) or max_cells < 0:
        raise ValueError(f"max_cells must be None or a count from 0, not {max_cells!r}")
    if count > max_cells:
        raise_for(path, "too-large", f"{what} {count} cells, more than max_cells={max_cells}")


def open(path, encoding=DEFAULT_ENCODING, max_cells=None, *, on_damage="error"):  # noqa: A001 - the API's name
    """Read a StarOffice Calc document.

    path is a str or os.PathLike: a compound file (.sdc, .vor) or a folder
    whose files are the document's sub-streams. encoding is the document's
    character set (any single-byte set iconv knows; StarOffice on Windows
    wrote windows-1252). Texts come back as str.

    on_damage: what a damaged document (cut short, or its file broken) gives,
    as pandas' on_bad_lines: "error" (the default) raises DamagedError; "warn"
    gives what could be read, with a DamagedWarning that says where the
    reading ended (Workbook.damaged holds the same message).

    Returns a Workbook, also usable as a context manager. Raises
    FileNotFoundError (or another OSError) when the file cannot be opened,
    NotSdcError, PasswordError, NoDataError, DamagedError or Error when it
    cannot be read, ValueError for an unknown encoding or on_damage. max_cells:
    when the document holds more cells than this, TooLargeError (None: no
    bound).
    """
    return read(path, encoding, on_damage, 3, max_cells)


def read(path, encoding, on_damage, stacklevel, max_cells=None):
    """open's work. A damaged document's warning points at the frame
    stacklevel up, this one being 1 (open's caller: 3)."""
    if not isinstance(encoding, str):
        raise TypeError(f"encoding must be a str, not {type(encoding).__name__}")
    check_on_damage(on_damage)
    name = os.fspath(path)
    os.stat(name)  # the ordinary OSError (FileNotFoundError, ...) for a path that is not there
    doc, word, message, exit_status = _library.core().read(os.fsencode(name), encoding)
    if doc is None or (word == "damaged" and on_damage == "error"):
        raise_for(name, word, message, exit_status)
    damaged = message if word == "damaged" else None
    wb = Workbook(doc, os.fsdecode(name), damaged)
    try:
        check_cells(name, sum(sheet.cell_count for sheet in wb.sheets), max_cells, "the document holds")
    except BaseException:
        wb.close()  # the cells go now, not when the collector finds them
        raise
    if damaged is not None:
        warn_damaged(name, message, stacklevel)
    return wb


def _user_fields(fields):
    # The names as every output gives them ("Field N" for a field without
    # one); a name taken by an earlier field gets " (2)", " (3)", ... as in
    # the workbooks' custom properties.
    out = {}
    for _number, name, value in fields:
        key, n = name, 2
        while key in out:
            key, n = f"{name} ({n})", n + 1
        out[key] = value
    return out


class Workbook:
    """A document: its properties, user fields, versions and sheets.

    ``wb[0]``, ``wb["Sheet1"]`` give a Sheet (by position from 0, or by name);
    ``len(wb)`` and ``iter(wb)`` go over the sheets.
    """

    def __init__(self, doc, path, damaged=None):
        self._doc = doc
        self.path = path
        """The file, as given to open()."""
        self.damaged = damaged
        """None for a whole document; for a damaged one read with
        on_damage="warn", the message that says where the reading ended."""
        self.properties = dict(doc.properties())
        """The document properties by name (creator, created, changedBy, changed,
        printed, title, subject, comment, keywords, editingTime, revision; as
        sdcdump's JSON names them): the stamps created, changed and printed as
        datetime.datetime (their ISO text where no calendar holds them), with
        the document's MM/DD/YY under createdText etc.; a stamp never set is
        left out; revision an int; texts as the document gives them."""
        self.user_fields = _user_fields(doc.user_fields())
        """The user-defined fields: name -> value; a field without a name, or
        whose name an earlier field has, is keyed "#N" (N its number from 1)."""
        self.versions = doc.versions()
        """The version list: dicts with name, comment, date (datetime.datetime,
        its ISO text where no calendar holds it, None when the entry has none)
        and dateText (MM/DD/YY, or "")."""
        self.sheets = [Sheet(self, i, *info) for i, info in enumerate(doc.sheets())]
        """Every sheet, in the document's order."""

    def __getitem__(self, key):
        if isinstance(key, str):
            for sheet in self.sheets:
                if sheet.name == key:
                    return sheet
            raise KeyError(f"{self.path}: no sheet named {key!r}")
        if isinstance(key, bool) or not hasattr(key, "__index__"):
            raise TypeError(f"sheets are found by name (str) or position (int), not {type(key).__name__}")
        try:
            return self.sheets[operator.index(key)]
        except IndexError:
            raise IndexError(f"{self.path}: no sheet {key} (the document has "
                             f"{len(self.sheets)})") from None

    def __len__(self):
        return len(self.sheets)

    def __iter__(self):
        return iter(self.sheets)

    def __contains__(self, name):
        return any(sheet.name == name for sheet in self.sheets)

    def close(self):
        """Release the document's cells (properties, names and sizes stay)."""
        self._doc = None

    @property
    def closed(self):
        return self._doc is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = " closed" if self.closed else ""
        n = len(self.sheets)
        return f"<sdcfilter.Workbook {self.path!r}{state}, {n} sheet{'' if n == 1 else 's'}>"

    def _document(self):
        if self._doc is None:
            raise ValueError(f"{self.path}: the workbook is closed")
        return self._doc


class Sheet:
    """One sheet: its name, its used range and its cells.

    Positions are from 0: ``index`` in the document, rows and columns in the
    sheet. ``nrows`` and ``ncols`` are the used range: the last row and column
    that hold a cell, plus one.
    """

    def __init__(self, workbook, index, name, nrows, ncols, cell_count):
        self._workbook = workbook
        self.index = index
        self.name = name
        self.nrows = nrows
        self.ncols = ncols
        self.cell_count = cell_count
        """How many cells the sheet holds."""

    def cells(self):
        """An iterator of (row, column, value), in row order, over the cells
        that exist. Values are float, str, datetime.date, datetime.time or
        datetime.datetime (a date or time that the calendar cannot place
        stays a float, the stored day count)."""
        return self._workbook._document().cells(self.index)

    def rows(self):
        """The used range as a list of rows (lists of values), None where no
        cell is."""
        return self._workbook._document().rows(self.index)

    def to_pandas(self, header=None):
        """The used range as a pandas DataFrame.

        header: None (columns 0, 1, ...) or the row (from 0) that holds the
        column names; the data then starts on the row after it. A column of
        numbers is float64 (NaN where empty); a column of dates (or dates and
        times) datetime64; any other column object. Needs pandas.
        """
        from ._frame import sheet_frame
        return sheet_frame(self, header)

    def __repr__(self):
        return (f"<sdcfilter.Sheet {self.index} {self.name!r}: {self.nrows} rows, "
                f"{self.ncols} columns>")
