"""pandas DataFrames of sheets, and read_sdc.

pandas is optional: this module imports it only when a DataFrame is asked
for, and says so clearly when it is missing.

A sheet whose columns all hold numbers becomes one float64 block that the
extension fills in place (pandas takes it without a copy), so the peak memory
is the document's store plus the DataFrame. Other sheets are built column by
column: numbers as float64 arrays, dates (and date-times) as datetime64,
everything else as objects.
"""
import datetime

from ._workbook import DEFAULT_ENCODING, check_cells, open as _open


def _pandas():
    try:
        import pandas
    except ImportError as e:
        raise ImportError("sdcfilter: DataFrames need pandas, which is not installed "
                          "(on Debian: apt install python3-pandas)") from e
    return pandas


def _names(values):
    """Column names from a header row, as pandas.read_excel makes them: empty
    positions "Unnamed: N", integral numbers as int, repeats "name.1", ..."""
    names, used = [], set()
    for i, v in enumerate(values):
        if v is None or v == "":
            base = f"Unnamed: {i}"
        elif isinstance(v, float) and v.is_integer():
            base = int(v)
        else:
            base = v
        name, n = base, 0
        while name in used:  # ends: each turn tries a new suffix, and used is finite
            n += 1
            name = f"{base}.{n}"
        used.add(name)
        names.append(name)
    return names


def _object_column(pd, values):
    present = [v for v in values if v is not None]
    if present and all(isinstance(v, datetime.date) for v in present):
        # datetime.datetime is a datetime.date as well: dates and date-times
        # together make one datetime64 column.
        return pd.Series(pd.to_datetime(values), dtype="datetime64[ns]")
    return pd.Series(values, dtype=object)


def sheet_frame(sheet, header=None, drain=False):
    """The DataFrame of a Sheet (see Sheet.to_pandas). drain hands the sheet's
    cells over: its store is given back as the DataFrame fills, and the sheet
    cannot be read again (read_sdc, whose workbook nobody else sees)."""
    pd = _pandas()
    if header is not None and (not isinstance(header, int) or isinstance(header, bool) or header < 0):
        raise ValueError(f"header must be None or a row number from 0, not {header!r}")
    doc = sheet._workbook._document()
    first = 0 if header is None else header + 1
    if header is None:
        names = list(range(sheet.ncols))
    else:
        names = _names(doc.row(sheet.index, header))
        if not names:  # a header row beyond the used range: no columns, no rows
            return pd.DataFrame()
    block, columns = doc.frame_columns(sheet.index, first, drain)
    if block is not None:
        return pd.DataFrame(block, columns=pd.Index(names), copy=False)
    data = {}
    for name, column in zip(names, columns):
        data[name] = column if not isinstance(column, list) else _object_column(pd, column)
    frame = pd.DataFrame(data)
    frame.columns = pd.Index(names)
    return frame


def read_sdc(path, sheet_name=0, header=0, encoding=DEFAULT_ENCODING, max_cells=None):
    """Read sheets of a StarOffice Calc document into pandas DataFrames, as
    pandas.read_excel does for workbooks.

    sheet_name: a position from 0 or a name gives that sheet's DataFrame; a
    list of them, or None for every sheet, gives a dict of DataFrames keyed
    by the items given (by sheet name for None). header: the row (from 0)
    with the column names, or None for none. Raises ValueError for a sheet
    that is not there, and what sdcfilter.open raises for the document.
    max_cells bounds each DataFrame's positions (rows x columns of the used
    range), whatever few cells the sheet holds: a sheet with one cell at its
    last row and column is a 65,536 x 256 frame (some 130 MB). Past it:
    TooLargeError (None, the default: no bound; every sheet of the format
    fits in 16.8 million positions).
    """
    _pandas()  # before the read: say so at once when pandas is missing
    with _open(path, encoding=encoding) as wb:
        def find(key):
            if isinstance(key, str):
                if key not in wb:
                    raise ValueError(f"{wb.path}: worksheet named {key!r} not found")
                return wb[key]
            if isinstance(key, int) and not isinstance(key, bool):
                if not 0 <= key < len(wb):
                    raise ValueError(f"{wb.path}: worksheet index {key} is invalid, "
                                     f"{len(wb)} worksheets found")
                return wb[key]
            raise TypeError(f"sheet_name must be an int, a str, a list or None, not {type(key).__name__}")

        # Every sheet asked for is found before any is converted; each is
        # converted once, handing its cells over (the workbook is this
        # function's alone), and a sheet asked for twice gets a copy.
        if sheet_name is None:
            chosen = [(sheet.name, sheet) for sheet in wb]
        elif isinstance(sheet_name, (list, tuple)):
            chosen = [(key, find(key)) for key in sheet_name]
        else:
            chosen = [(None, find(sheet_name))]
        for _, sheet in chosen:
            check_cells(wb.path, sheet.nrows * sheet.ncols, max_cells, f"sheet {sheet.name!r} spans")
        if sheet_name is not None and not isinstance(sheet_name, (list, tuple)):
            return sheet_frame(chosen[0][1], header, drain=True)
        frames, done = {}, {}
        for key, sheet in chosen:
            if sheet.index in done:
                frames[key] = done[sheet.index].copy()
            else:
                frames[key] = done[sheet.index] = sheet_frame(sheet, header, drain=True)
        return frames
