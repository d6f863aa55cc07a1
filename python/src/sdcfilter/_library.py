"""The extension and the filter library that ships beside it.

The filter (libsdcfilter.so) is loaded once per process, on first use, from
the package's own folder; $SDCFILTER_LIBRARY names another file to load, as
for sdcdump.
"""
import os

from . import _core
from ._errors import Error, exit_status

HERE = os.path.dirname(os.path.abspath(__file__))


def filter_path():
    """The file the filter is (or will be) loaded from."""
    return os.environ.get("SDCFILTER_LIBRARY") or os.path.join(HERE, "libsdcfilter.so")


def core():
    """The extension, with the filter loaded; Error when it cannot be loaded."""
    if not _core.filter_loaded():
        path = filter_path()
        why = _core.load_filter(os.fsencode(path))
        if why:
            raise Error(f"{path}: the filter library cannot be loaded: {why}",
                        path=path, status="no-filter", exit_status=exit_status("no-filter"))
    return _core
