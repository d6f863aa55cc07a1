"""sdcfilter: read StarOffice Calc spreadsheets (.sdc) from Python.

    >>> import sdcfilter
    >>> with sdcfilter.open("sales.sdc") as wb:
    ...     wb.properties["title"], [s.name for s in wb]
    ...     wb[0].rows()
    >>> df = sdcfilter.read_sdc("sales.sdc")             # a pandas DataFrame
    >>> sdcfilter.convert("sales.sdc", "sales.json")     # any of sdcdump's formats

The package holds the filter library itself; reading releases the GIL, so
threads read documents side by side. sdcfilter.dask.convert_many spreads a
conversion over a Dask cluster. pandas and Dask are optional.
"""
from ._errors import (DamagedError, DamagedWarning, Error, NoDataError, NotSdcError, PasswordError,
                      TooLargeError)
from ._workbook import Sheet, Workbook, open
from ._frame import read_sdc
from ._convert import convert, formats
from . import _core

__version__ = _core.version

# The public classes are sdcfilter's, wherever they are defined.
for _cls in (Error, NotSdcError, PasswordError, NoDataError, DamagedError, DamagedWarning,
             TooLargeError, Workbook, Sheet):
    _cls.__module__ = __name__
del _cls

__all__ = [
    "open", "Workbook", "Sheet", "read_sdc", "convert", "formats",
    "Error", "NotSdcError", "PasswordError", "NoDataError", "DamagedError", "DamagedWarning",
    "TooLargeError",
]
