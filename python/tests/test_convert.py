"""sdcfilter.convert: the same outputs as sdcdump, whole or not at all."""
import json
import os
import warnings

import pytest

import sdcfilter

from conftest import GOLDEN

EXPECTED = GOLDEN / "expected"


def test_json_from_the_suffix_is_sdcdumps(tmp_path):
    out = tmp_path / "demo.json"
    assert sdcfilter.convert(GOLDEN / "demo.sdc", out) == [str(out)]
    got = json.loads(out.read_text(encoding="utf-8"))
    want = json.loads((EXPECTED / "demo-json.out").read_text(encoding="utf-8"))
    got.pop("file"), want.pop("file")  # the path as each was given
    assert got == want


@pytest.mark.parametrize("sheet, expected", [
    (None, "demo-csv.out"), (0, "demo-csv.out"), ("Notes", "demo-csv-sheet2.out"), (1, "demo-csv-sheet2.out"),
])
def test_one_sheet_to_a_csv_file(tmp_path, sheet, expected):
    out = tmp_path / "sheet.csv"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert sdcfilter.convert(GOLDEN / "demo.sdc", out, sheet=sheet) == [str(out)]
    # The first sheet by default: a warning names the other and how to get it.
    assert [str(w.message) for w in caught if "not written" in str(w.message) and "1 (Notes)" in
            str(w.message) and "sheet=" in str(w.message)] == [str(w.message) for w in caught]
    assert len(caught) == (1 if sheet is None else 0)
    assert out.read_bytes() == (EXPECTED / expected).read_bytes()
    assert os.listdir(tmp_path) == ["sheet.csv"]  # nothing of the work left beside it


def test_every_sheet_into_a_csv_folder(tmp_path):
    out = tmp_path / "demo"
    written = sdcfilter.convert(GOLDEN / "demo.sdc", out, format="csv")
    assert sorted(os.path.basename(p) for p in written) == ["1-Sales 2023.csv", "2-Notes.csv"]
    assert sorted(os.listdir(out)) == ["1-Sales 2023.csv", "2-Notes.csv"]
    assert (out / "1-Sales 2023.csv").read_bytes() == (EXPECTED / "demo-csv.out").read_bytes()


def test_a_document_without_cells_converts(tmp_path):
    # Its properties and its one empty sheet: a JSON entry with no cells, an
    # empty CSV file, a workbook with the sheet.
    written = sdcfilter.convert(GOLDEN / "no-data.sdc", tmp_path / "x.json")
    assert written == [str(tmp_path / "x.json")]
    got = json.loads((tmp_path / "x.json").read_text(encoding="utf-8"))
    want = json.loads((EXPECTED / "no-data-json.out").read_text(encoding="utf-8"))
    assert {**got, "file": ""} == {**want, "file": ""}
    assert [(s["name"], s["cells"]) for s in got["sheets"]] == [("Empty", [])]
    written = sdcfilter.convert(GOLDEN / "no-data.sdc", tmp_path / "csv", format="csv")
    assert [os.path.basename(p) for p in written] == ["1-Empty.csv"]
    assert (tmp_path / "csv" / "1-Empty.csv").read_bytes() == b""
    for fmt in ("ods", "xlsx", "html", "text", "info"):
        assert sdcfilter.convert(GOLDEN / "no-data.sdc", tmp_path / f"x.{fmt}", format=fmt)


def test_failures_leave_nothing_behind(tmp_path):
    with pytest.raises(sdcfilter.Error, match="no sheet 2; the document has sheet 1 Empty"):
        sdcfilter.convert(GOLDEN / "no-data.sdc", tmp_path / "x.csv", sheet="2")
    with pytest.raises(sdcfilter.PasswordError):
        sdcfilter.convert(GOLDEN / "protected.sdc", tmp_path / "x.csv")
    with pytest.raises(sdcfilter.Error, match="sheet"):
        sdcfilter.convert(GOLDEN / "demo.sdc", tmp_path / "x.csv", sheet="No such sheet")
    assert os.listdir(tmp_path) == []
    with pytest.raises(ValueError, match="cannot tell the format"):
        sdcfilter.convert(GOLDEN / "demo.sdc", tmp_path / "x.unknown")
    with pytest.raises(ValueError, match="unknown format"):
        sdcfilter.convert(GOLDEN / "demo.sdc", tmp_path / "x.json", format="pdf")
    with pytest.raises(FileNotFoundError):
        sdcfilter.convert(tmp_path / "missing.sdc", tmp_path / "x.json")
    assert os.listdir(tmp_path) == []


def test_formats_are_sdcdumps():
    formats = sdcfilter.formats()
    assert {"csv", "json", "trace"} <= set(formats)
    assert formats["csv"][:2] == (".csv", True) and formats["json"][:2] == (".json", False)
