"""The package's exceptions are the host library's table of outcomes
(host/lib/outcomes.h, handed over as sdcfilter._core.outcomes()): every
class a row names is sdcfilter's (or a builtin), raised for its word with
its exit status, and every exception of the package is some row's. The
sdcdump manual's (docs/sdcdump.md) and the man page's exit statuses are checked against the same table
by tests/outcomes/check_outcomes.py."""
import builtins
import os

import pytest

import sdcfilter
from sdcfilter import _core
from sdcfilter._errors import raise_for


def test_the_exceptions_are_the_table_of_outcomes():
    rows = _core.outcomes()
    first_exit, named = {}, set()
    for word, exit_status, scope, python, http, permanent, text in rows:
        assert word and text and isinstance(permanent, bool) and scope in ("document", "batch", "run")
        first_exit.setdefault(word, exit_status)
        if not python:  # success, and a whole run's exits: no exception
            assert word == "ok" or scope == "run", word
            continue
        cls = getattr(sdcfilter, python, None) or getattr(builtins, python)
        named.add(cls)
        with pytest.raises(cls) as info:
            raise_for(os.fsencode("x/a.sdc"), word, "why")
        assert type(info.value) is cls and str(info.value) == "x/a.sdc: why"
        if isinstance(info.value, sdcfilter.Error):
            assert python in sdcfilter.__all__
            assert (info.value.status, info.value.exit_status) == (word, first_exit[word])
    public = {getattr(sdcfilter, n) for n in sdcfilter.__all__}
    errors = {c for c in public if isinstance(c, type) and issubclass(c, sdcfilter.Error)}
    assert errors <= named, f"no row of the table raises {errors - named}"
