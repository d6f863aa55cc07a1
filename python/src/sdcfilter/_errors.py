"""The package's exceptions, and the one place that maps an outcome to them.

The host library reports every outcome as a status word (the batch manifest's
words). Which exception a word raises, and its exit status, come from the
host library's table of outcomes (host/lib/outcomes.h, handed over by the
extension): each row names its exception class, defined here (or a builtin,
ValueError for "usage"). Every message starts with the file name.
"""
import builtins
import os
import warnings

from . import _core

__all__ = ["Error", "NotSdcError", "PasswordError", "NoDataError", "DamagedError",
           "DamagedWarning", "TooLargeError"]


class Error(Exception):
    """A document could not be read or converted.

    Attributes: ``path`` (the file, as given), ``status`` (the status word the
    batch manifest uses: "not-sdc", "password", "no-data", "damaged",
    "unreadable", "output-failed", ...) and ``exit_status`` (the exit status a
    single-file ``sdcdump`` run gives for the same outcome).
    """

    def __init__(self, message, path=None, status=None, exit_status=None):
        super().__init__(message)
        self.path = path
        self.status = status
        self.exit_status = exit_status


class NotSdcError(Error):
    """The file is no StarOffice Calc document (not a compound document, or one
    without the Calc document's sub-streams)."""


class PasswordError(Error):
    """The document is password-protected."""


class NoDataError(Error):
    """No sheet of the document holds cell data, and the filter library does
    not open such a document (one older than 1.1; a newer one opens it as a
    workbook of empty sheets, so that this is raised only with an old
    filter library named by SDCFILTER_LIBRARY)."""


class DamagedError(Error):
    """A part of the document could not be read (a damaged or cut file)."""


class DamagedWarning(UserWarning):
    """A damaged document was read as far as it goes (on_damage="warn"); the
    message says where the reading ended."""


class TooLargeError(Error):
    """The document holds more cells than max_cells allows (status "too-large")."""


def _exception(name):
    """The class a row of the table names: one of this module's, else a builtin."""
    cls = globals().get(name) or getattr(builtins, name, None)
    if not (isinstance(cls, type) and issubclass(cls, Exception)):
        raise ImportError(f"the table of outcomes names the exception {name!r}, which sdcfilter lacks")
    return cls


# word -> (exit status, exception class or None) of the first row with the word.
OUTCOMES = {}
for _word, _exit, _scope, _python, _http, _permanent, _text in _core.outcomes():
    OUTCOMES.setdefault(_word, (_exit, _exception(_python) if _python else None))
del _word, _exit, _scope, _python, _http, _permanent, _text


def exit_status(word):
    """sdcdump's exit status for a status word."""
    return OUTCOMES[word][0]


ON_DAMAGE = ("error", "warn")


def check_on_damage(on_damage):
    """on_damage as open, read_sdc and convert take it: "error" or "warn"."""
    if on_damage not in ON_DAMAGE:
        raise ValueError(f"on_damage must be one of {', '.join(map(repr, ON_DAMAGE))}, "
                         f"not {on_damage!r}")


def warn_damaged(path, message, stacklevel):
    """The warning for a damaged document read with on_damage="warn";
    stacklevel as warnings.warn's, counted from warn_damaged's caller."""
    warnings.warn(f"{os.fsdecode(path)}: {message}", DamagedWarning, stacklevel=stacklevel + 1)


def raise_for(path, word, message, code=None):
    """Raises the exception for a failed outcome (word is not "ok"); code is
    its exit status, by default the table's for the word."""
    name = os.fsdecode(path)
    text = f"{name}: {message}" if message else f"{name}: {word}"
    cls = OUTCOMES.get(word, (None, Error))[1] or Error
    if not issubclass(cls, Error):  # "usage": options the host refused, an unknown character set
        raise cls(text)
    raise cls(text, path=name, status=word, exit_status=exit_status(word) if code is None else code)
