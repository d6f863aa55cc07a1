"""Damaged documents: DamagedError by default; on_damage="warn" gives what was
read, with a DamagedWarning, from open, read_sdc and convert alike."""
import json
import shutil
import warnings

import pytest

import sdcfilter

from conftest import GOLDEN


@pytest.fixture
def cut(tmp_path):
    """The sheets document in folder form, its body cut behind the first
    sheet: the first sheet is whole, the rest is gone."""
    folder = tmp_path / "cut.d"
    shutil.copytree(GOLDEN / "sheets.d", folder)
    body = folder / "StarCalcDocument"
    body.write_bytes(body.read_bytes()[:120])
    return folder


def whole_first_sheet():
    with sdcfilter.open(GOLDEN / "sheets.sdc") as wb:
        return wb[0].name, wb[0].rows()


def test_damaged_raises_by_default(cut):
    for call in (lambda: sdcfilter.open(cut), lambda: sdcfilter.open(cut, on_damage="error"),
                 lambda: sdcfilter.read_sdc(cut)):
        with pytest.raises(sdcfilter.DamagedError) as info:
            call()
        e = info.value
        assert (e.status, e.exit_status) == ("damaged", 7)
        assert str(e).startswith(f"{cut}: the document is damaged: ") and "sheet 1 (First)" in str(e)


def test_warn_gives_what_was_read(cut):
    with pytest.warns(sdcfilter.DamagedWarning, match="sheet 1 \\(First\\)") as caught:
        wb = sdcfilter.open(cut, on_damage="warn")
    assert caught[0].filename == __file__  # the warning points at the caller
    name, rows = whole_first_sheet()
    assert wb.damaged and wb.damaged in str(caught[0].message)
    assert [s.name for s in wb][:1] == [name] and wb[0].rows() == rows
    with pytest.warns(sdcfilter.DamagedWarning):
        frame = sdcfilter.read_sdc(cut, header=None, on_damage="warn")
    assert frame.values.tolist() == rows
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert sdcfilter.open(GOLDEN / "sheets.sdc", on_damage="warn").damaged is None


def test_convert_writes_nothing_or_what_was_read(cut, tmp_path):
    out = tmp_path / "cut.json"
    with pytest.raises(sdcfilter.DamagedError):
        sdcfilter.convert(cut, out)
    assert not out.exists()
    with pytest.warns(sdcfilter.DamagedWarning):
        assert sdcfilter.convert(cut, out, on_damage="warn") == [str(out)]
    doc = json.loads(out.read_text(encoding="utf-8"))
    assert doc["damaged"].startswith("the document is damaged: ") and doc["sheets"][0]["name"] == "First"


def test_nothing_read_raises_even_with_warn(tmp_path):
    path = tmp_path / "container.sdc"
    path.write_bytes((GOLDEN / "demo.sdc").read_bytes()[:1024])  # the compound file cut short
    with pytest.raises(sdcfilter.DamagedError, match="compound file"):
        sdcfilter.open(path, on_damage="warn")
    with pytest.raises(sdcfilter.DamagedError):
        sdcfilter.convert(path, tmp_path / "out.json", on_damage="warn")
    assert not (tmp_path / "out.json").exists()


@pytest.mark.parametrize("call", [sdcfilter.open, sdcfilter.read_sdc,
                                  lambda p, **kw: sdcfilter.convert(p, "x.json", **kw)])
def test_on_damage_is_error_or_warn(call):
    with pytest.raises(ValueError, match="on_damage"):
        call(GOLDEN / "demo.sdc", on_damage="skip")
