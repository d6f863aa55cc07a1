"""The workbook API against sdcdump's golden JSON, the access rules and errors."""
import datetime
import os
import pathlib

import pytest

import sdcfilter
from sdcfilter._errors import raise_for

from conftest import GOLDEN, JSON_CASES, SAMPLE, expected_json

KIND_TYPES = {"date": datetime.date, "time": datetime.time, "datetime": datetime.datetime}


def expected_value(cell):
    """What Python must give for one cell of sdcdump's JSON."""
    if cell["kind"] == "text":
        return cell["text"]
    return float(cell["value"])


def stamp(text):
    """An exact stamp of the JSON as Python gives it: a datetime, or the text
    where no calendar holds it (02-31, 25:00:00); None for none."""
    if not text:
        return None
    try:
        return datetime.datetime.fromisoformat(text)
    except ValueError:
        return text


def user_fields(fields):
    """JSON's user fields as a dict: a name taken by an earlier field with
    " (2)", " (3)", ... (as the workbooks' custom properties)."""
    out = {}
    for f in fields:
        name, n = f["name"], 2
        while name in out:
            name, n = f"{f['name']} ({n})", n + 1
        out[name] = f["value"]
    return out


def expected_properties(props):
    return {k: stamp(v) if k in ("created", "changed", "printed") else v for k, v in props.items()}


def expected_versions(versions):
    return [dict(v, date=stamp(v["date"])) for v in versions]


@pytest.mark.parametrize("name", sorted(JSON_CASES))
def test_document_matches_sdcdump_json(name):
    want = expected_json(name)
    with sdcfilter.open(JSON_CASES[name][0]) as wb:
        fields = want["properties"].pop("userFields", [])
        assert wb.properties == expected_properties(want["properties"])
        for key in ("created", "changed", "printed"):
            if key in wb.properties:
                assert type(wb.properties[key]) in (datetime.datetime, str)
        assert type(wb.properties["revision"]) is int
        assert wb.user_fields == user_fields(fields)
        assert wb.versions == expected_versions(want["versions"])
        assert [s.name for s in wb] == [s["name"] for s in want["sheets"]]
        for sheet, ws in zip(wb.sheets, want["sheets"]):
            assert sheet.index == ws["index"] - 1
            assert (sheet.nrows, sheet.ncols) == (ws["usedRows"], ws["usedColumns"])
            assert sheet.cell_count == len(ws["cells"])
            got = list(sheet.cells())
            assert [(r, c) for r, c, _ in got] == [(x["row"], x["column"]) for x in ws["cells"]]
            rows = sheet.rows()
            assert len(rows) == sheet.nrows and all(len(r) == sheet.ncols for r in rows)
            for (r, c, value), cell in zip(got, ws["cells"]):
                assert rows[r][c] == value
                if "format" in cell:  # a date or time: its type, and the ISO text sdcdump gives
                    assert type(value) is KIND_TYPES[cell["format"]], cell
                    assert value.isoformat() == cell["iso"], cell
                else:
                    assert type(value) is type(expected_value(cell)), cell
                    assert value == expected_value(cell), cell
            assert sum(v is not None for row in rows for v in row) == len(got)


def test_real_staroffice_file():
    with sdcfilter.open(SAMPLE) as wb:
        assert wb.properties["creator"] == "Christiaan Fluit"
        # The stamps to the second; the print stamp holds the value of one
        # never set (1601-01-01T00:00:00): no property at all.
        assert wb.properties["created"] == datetime.datetime(2005, 10, 30, 1, 3, 27)
        assert wb.properties["changed"] == datetime.datetime(2005, 10, 30, 1, 3, 56)
        assert wb.properties["createdText"] == "10/30/05"
        assert "printed" not in wb.properties and "printedText" not in wb.properties
        assert wb.properties["revision"] == 2
        assert wb[0].name == "Tabelle1"
        assert wb[0].rows() == [["This is an example StarOffice 5.2 spreadsheet."]]


def test_stamps_of_every_century_and_past_a_day():
    with sdcfilter.open(GOLDEN / "properties.sdc") as wb:
        p = wb.properties
        assert p["created"] == datetime.datetime(2018, 7, 9, 12, 34, 56)
        assert p["changed"] == datetime.datetime(1999, 12, 31)  # its time is not valid: midnight
        assert "printed" not in p  # no such day: the document's text alone
        assert p["printedText"] == "02/31/01"
        dates = [v["date"] for v in wb.versions]
        assert dates == [datetime.datetime(2018, 7, 9), None, datetime.datetime(2019, 1, 2),
                         datetime.datetime(1899, 12, 30, 23, 59, 59), datetime.datetime(2000, 2, 29, 12),
                         None]  # 25:00:00: no instant, its text alone
        assert [v["dateText"] for v in wb.versions][3:] == ["12/30/99", "02/29/00", "12/31/99"]


def test_access_by_name_position_and_iteration():
    wb = sdcfilter.open(pathlib.Path(GOLDEN / "demo.sdc"))  # os.PathLike
    assert len(wb) == 2 and list(wb) == wb.sheets
    assert wb["Notes"] is wb[1] is wb[-1]
    import numpy
    assert wb[numpy.int64(1)] is wb[1]  # any integer type
    assert "Notes" in wb and "notes" not in wb
    with pytest.raises(KeyError, match="notes"):
        wb["notes"]
    with pytest.raises(IndexError, match="no sheet 2"):
        wb[2]
    with pytest.raises(TypeError):
        wb[1.0]
    assert wb.path == str(GOLDEN / "demo.sdc")
    assert "2 sheets" in repr(wb) and "'Notes'" in repr(wb[1])


def test_closed_workbook_refuses_cells_but_iterators_keep_theirs():
    with sdcfilter.open(GOLDEN / "demo.sdc") as wb:
        cells = wb[1].cells()
    assert wb.closed
    assert wb.properties["title"] == "Quarterly sales"  # the document's head stays
    with pytest.raises(ValueError, match="closed"):
        wb[0].rows()
    assert list(cells) == [(0, 0, "Prices in EUR"), (1, 0, "café € 5")]


def test_encoding_decides_the_texts():
    # Cell (6, 2) holds the bytes 0xFF 0xFF: "ÿÿ" in windows-1252, two Cyrillic
    # dzhe in ISO 8859-5.
    assert sdcfilter.open(GOLDEN / "cells.sdc")[0].rows()[6][2] == "ÿÿ"
    assert sdcfilter.open(GOLDEN / "cells.sdc", encoding="ISO-8859-5")[0].rows()[6][2] == "џџ"
    with pytest.raises(ValueError, match="cells.sdc: unknown character set"):
        sdcfilter.open(GOLDEN / "cells.sdc", encoding="no-such-set")


@pytest.mark.parametrize("document, error, status, exit_status", [
    ("not-compound.sdc", sdcfilter.NotSdcError, "not-sdc", 4),
    ("no-info.sdc", sdcfilter.DamagedError, "damaged", 7),
    ("protected.sdc", sdcfilter.PasswordError, "password", 6),
])
def test_documents_that_cannot_be_read(document, error, status, exit_status):
    path = GOLDEN / document
    with pytest.raises(error) as info:
        sdcfilter.open(path)
    e = info.value
    assert isinstance(e, sdcfilter.Error)
    assert str(e).startswith(f"{path}: ") and len(str(e)) > len(f"{path}: ")
    assert (e.path, e.status, e.exit_status) == (str(path), status, exit_status)


def test_every_sheet_and_a_document_without_cells():
    # The sample's three sheets, in order, two of them empty.
    wb = sdcfilter.open(SAMPLE)
    assert [s.name for s in wb] == ["Tabelle1", "Tabelle2", "Tabelle3"]
    assert [(s.nrows, s.ncols) for s in wb] == [(1, 1), (0, 0), (0, 0)]
    assert wb["Tabelle2"].rows() == [] and wb[2].to_pandas().empty
    # A document without cells: a Workbook of its empty sheet, its properties.
    wb = sdcfilter.open(GOLDEN / "no-data.sdc")
    assert [s.name for s in wb] == ["Empty"] and wb[0].rows() == []
    assert wb.properties["revision"] == 0
    frames = sdcfilter.read_sdc(GOLDEN / "no-data.sdc", sheet_name=None)
    assert list(frames) == ["Empty"] and frames["Empty"].empty


def test_failures_outside_the_document(tmp_path):
    with pytest.raises(FileNotFoundError):
        sdcfilter.open(tmp_path / "missing.sdc")
    with pytest.raises(TypeError):
        sdcfilter.open(GOLDEN / "demo.sdc", encoding=None)
    folder = tmp_path / "empty"
    folder.mkdir()  # a folder without sub-streams is no document in folder form
    with pytest.raises(sdcfilter.Error, match=str(folder)):
        sdcfilter.open(folder)


@pytest.mark.parametrize("word, error", [
    ("damaged", sdcfilter.DamagedError),
    ("unreadable", sdcfilter.Error),
    ("output-failed", sdcfilter.Error),
    ("no-filter", sdcfilter.Error),
])
def test_every_failure_word_has_its_exception(word, error):
    # The words that no golden document gives (test_damage.py reads cut ones)
    # are checked here.
    with pytest.raises(error) as info:
        raise_for(os.fsencode("x/a.sdc"), word, "why", 7)
    assert type(info.value) is error
    assert str(info.value) == "x/a.sdc: why" and info.value.status == word


def test_folder_form_document_reads_as_the_compound_file():
    compound = sdcfilter.open(GOLDEN / "demo.sdc")
    folder = sdcfilter.open(GOLDEN / "demo.d")
    assert folder.properties == compound.properties
    assert [s.rows() for s in folder] == [s.rows() for s in compound]
