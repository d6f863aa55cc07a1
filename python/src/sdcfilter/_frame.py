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

from ._workbook import DEFAULT_ENCODING, check_cells, read as _read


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
        else:
            base = _excel_value(v)  # whole numbers int, dates datetime, as read_excel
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


def sheet_frame(sheet, header=None, drain=False, excel=False):
    """The DataFrame of a Sheet (see Sheet.to_pandas). drain hands the sheet's
    cells over: its store is given back as the DataFrame fills, and the sheet
    cannot be read again (read_sdc, whose workbook nobody else sees). excel:
    with pandas.read_excel's conventions (see _as_read_excel), which the
    extension applies as it makes the columns; the frame is made once."""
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
    block, columns, dates = doc.frame_columns(sheet.index, first, drain, excel)
    if block is not None:
        frame = pd.DataFrame(block, columns=pd.Index(names), copy=False)
        return _as_read_excel(pd, frame) if excel else frame
    data = {}
    if excel:
        dates = set(dates)
        for i, (name, column) in enumerate(zip(names, columns)):
            if i in dates:
                data[name] = pd.Series(pd.to_datetime(column), dtype="datetime64[ns]")
            else:
                data[name] = column  # float64, int64 or object, as pandas keeps them
    else:
        for name, column in zip(names, columns):
            data[name] = column if not isinstance(column, list) else _object_column(pd, column)
    frame = pd.DataFrame(data)
    frame.columns = pd.Index(names)
    return _as_read_excel(pd, frame) if excel else frame


def _excel_value(value):
    """A cell as pandas' Excel readers give it: empty "", whole numbers int,
    dates as datetime.datetime (openpyxl's value of a date cell)."""
    if value is None:
        return ""
    if isinstance(value, float):
        if value.is_integer():  # as openpyxl's reader: any whole number
            return int(value)
        return value
    if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
        return datetime.datetime(value.year, value.month, value.day)
    return value


def _as_read_excel(pd, frame):
    """The conventions of pandas.read_excel on a DataFrame of sheet_frame(...,
    excel=True): a column of whole numbers without gaps int64, empty cells
    NaN, dates in a column of mixed values as datetime.datetime. The extension
    gives the columns so (frame_columns with excel); what is left here is
    read_excel's frame of a header alone."""
    if len(frame) == 0:
        return pd.DataFrame(columns=frame.columns, index=pd.Index([], dtype=object), dtype=object)
    return frame


def _excel_reader():
    """A pandas Excel reader over an open Workbook: pandas' own parser then
    applies every read_excel parameter to the cells, exactly as it does for a
    workbook file (BaseExcelReader: pandas' reader interface)."""
    from pandas.io.excel._base import BaseExcelReader

    class SdcReader(BaseExcelReader):
        def __init__(self, workbook):  # the workbook is open already: no file handle
            self.book = workbook

        @property
        def _workbook_class(self):
            return type(self.book)

        def load_workbook(self, filepath_or_buffer):
            return self.book

        def close(self):
            pass

        @property
        def sheet_names(self):
            return [sheet.name for sheet in self.book]

        def get_sheet_by_name(self, name):
            self.raise_if_bad_sheet_by_name(name)
            return self.book[name]

        def get_sheet_by_index(self, index):
            self.raise_if_bad_sheet_by_index(index)
            return self.book[index]

        def get_sheet_data(self, sheet, *args, **kwargs):
            # As openpyxl's reader: rows of values, "" for empty cells,
            # trailing empty cells and rows trimmed, rows padded to one width.
            data = [[_excel_value(v) for v in row] for row in sheet.rows()]
            # Ends: every pass drops one row.
            while data and all(v == "" for v in data[-1]):
                data.pop()
            return data

    return SdcReader


def read_sdc(path, sheet_name=0, header=0, names=None, index_col=None, usecols=None,
             dtype=None, skiprows=None, nrows=None, na_values=None, keep_default_na=True,
             parse_dates=False, encoding=DEFAULT_ENCODING, max_cells=None, *, on_damage="error",
             **kwargs):
    """Read sheets of a StarOffice Calc document into pandas DataFrames, as
    pandas.read_excel reads a workbook, with its parameters and their meaning.

    sheet_name: a position from 0 or a name gives that sheet's DataFrame; a
    list of them, or None for every sheet, gives a dict of DataFrames keyed
    by the items given (by sheet name for None). header: the row (from 0)
    with the column names, or None for none. names, index_col, usecols
    (letters "A:C", positions, names or a callable), dtype, skiprows, nrows,
    na_values, keep_default_na, parse_dates and read_excel's other keyword
    arguments (true_values, converters, thousands, ...) as in read_excel.
    Empty cells are NaN, a column of whole numbers int64, dates datetime64.
    Raises ValueError for a sheet that is not there, and what sdcfilter.open
    raises for the document; on_damage as there ("warn": the DataFrames of
    what a damaged document holds, with a DamagedWarning).
    max_cells bounds each DataFrame's positions (rows x columns of the used
    range), whatever few cells the sheet holds: a sheet with one cell at its
    last row and column is a 65,536 x 256 frame (some 130 MB). Past it:
    TooLargeError (None, the default: no bound; every sheet of the format
    fits in 16.8 million positions).
    """
    pd = _pandas()  # before the read: say so at once when pandas is missing
    check_cells(path, 0, max_cells, "")  # a bad bound is refused whatever is asked for
    given = dict(names=names, index_col=index_col, usecols=usecols, dtype=dtype,
                 skiprows=skiprows, nrows=nrows, na_values=na_values,
                 keep_default_na=keep_default_na, parse_dates=parse_dates)
    rare = (bool(kwargs) or keep_default_na is not True or parse_dates is not False
            or any(v is not None for v in (names, index_col, usecols, dtype, skiprows, nrows, na_values))
            or not (header is None or (isinstance(header, int) and not isinstance(header, bool)
                                        and header >= 0)))
    with _read(path, encoding, on_damage, 3) as wb:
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

        def frame(sheet):
            if sheet.nrows == 0:  # read_excel's frame of an empty sheet, whatever the header
                return pd.DataFrame()
            if header is not None and header >= sheet.nrows:  # read_excel's refusal
                raise ValueError(f"{wb.path}: sheet {sheet.name!r}: passed header={header}, "
                                 f"but only {sheet.nrows} lines in the sheet")
            return sheet_frame(sheet, header, drain=True, excel=True)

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
        if rare:
            # pandas' own parser for everything beyond the common call.
            return _excel_reader()(wb).parse(sheet_name=sheet_name, header=header, **given, **kwargs)
        if sheet_name is not None and not isinstance(sheet_name, (list, tuple)):
            return frame(chosen[0][1])
        frames, done = {}, {}
        for key, sheet in chosen:
            if sheet.index in done:
                frames[key] = done[sheet.index].copy()
            else:
                frames[key] = done[sheet.index] = frame(sheet)
        return frames
