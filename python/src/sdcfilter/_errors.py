"""The package's exceptions, and the one place that maps an outcome to them.

The host library reports every outcome as a status word (the batch manifest's
words); each failure word has its exception here. Every message starts with
the file name.
"""
import os
import warnings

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
    """No sheet of the document holds cell data."""


class DamagedError(Error):
    """A part of the document could not be read (a damaged or cut file)."""


class DamagedWarning(UserWarning):
    """A damaged document was read as far as it goes (on_damage="warn"); the
    message says where the reading ended."""


class TooLargeError(Error):
    """The document holds more cells than max_cells allows (status "too-large")."""


_BY_WORD = {
    "too-large": TooLargeError,
    "not-sdc": NotSdcError,
    "password": PasswordError,
    "no-data": NoDataError,
    "damaged": DamagedError,
}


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


def raise_for(path, word, message, exit_status):
    """Raises the exception for a failed outcome (word is not "ok")."""
    name = os.fsdecode(path)
    text = f"{name}: {message}" if message else f"{name}: {word}"
    if word == "usage":  # options the host refused: an unknown character set
        raise ValueError(text)
    raise _BY_WORD.get(word, Error)(text, path=name, status=word, exit_status=exit_status)
