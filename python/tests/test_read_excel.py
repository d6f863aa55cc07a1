"""read_sdc against pandas.read_excel: each golden document and the real
StarOffice file written as XLSX by the host's writer (sdcdump --format xlsx),
then read both ways over a table of parameter sets; the frames must be equal.
"""
import pandas as pd
import pytest

import sdcfilter

from conftest import JSON_CASES

# Each row is one set of read_excel parameters; sheet_name=None (every sheet)
# unless the row chooses, so that each set meets every sheet of a document.
PARAMETERS = [
    {},
    {"sheet_name": 0},
    {"sheet_name": [1, 0]},
    {"header": None},
    {"header": 1},
    {"usecols": "A:B"},
    {"usecols": "A,C"},
    {"usecols": [0, 2]},
    {"usecols": lambda name: str(name).startswith(("R", "S", "T", "N"))},
    {"nrows": 2},
    {"skiprows": 1},
    {"skiprows": [1, 2]},
    {"skiprows": lambda row: row % 2 == 1},
    {"index_col": 0},
    {"header": None, "names": ["a", "b", "c", "d"], "usecols": "A:D"},
    {"dtype": str},
    {"dtype": object},
    {"na_values": ["pending", "North"]},
    {"keep_default_na": False},
    {"parse_dates": [0]},
    {"true_values": ["called \"twice\""], "false_values": ["second line"]},
]


# Where the two must differ, by name. A date cell whose value also holds a
# time of day (cells.sdc: 2000-01-01 12:00 shown as 01/01/2000): read_sdc gives
# the date the document shows, read_excel the instant in the workbook.
SHOWN_AS_DATE = {"cells"}


def _shown_as_date(got, want):
    """want with each instant that got has as its date alone replaced by got's."""
    def fix(g, w):
        if not (hasattr(g, "year") and hasattr(w, "year")):
            return w
        g, w2 = pd.Timestamp(g), pd.Timestamp(w)
        return g if g != w2 and g == g.normalize() == w2.normalize() else w
    want = want.copy()
    if len(got.columns) == len(want.columns):
        want.columns = pd.Index([fix(g, w) for g, w in zip(got.columns, want.columns)],
                                dtype=want.columns.dtype)
    if got.shape == want.shape:
        for i in range(want.shape[1]):
            for r in range(want.shape[0]):
                want.iat[r, i] = fix(got.iat[r, i], want.iat[r, i])
    return want


@pytest.fixture(scope="module")
def workbooks(tmp_path_factory):
    folder = tmp_path_factory.mktemp("xlsx")
    out = {}
    for name, (document, _) in JSON_CASES.items():
        out[name] = (document, sdcfilter.convert(document, folder / f"{name}.xlsx")[0])
    return out


def _read(reader, path, kw):
    kw = dict(kw)
    kw.setdefault("sheet_name", None)
    try:
        return reader(path, **kw)
    except Exception as e:  # the same refusal both ways
        return type(e)


@pytest.mark.parametrize("kw", PARAMETERS, ids=lambda kw: ",".join(kw) or "default")
@pytest.mark.parametrize("name", list(JSON_CASES))
def test_read_sdc_equals_read_excel(workbooks, name, kw):
    document, xlsx = workbooks[name]
    want = _read(lambda p, **k: pd.read_excel(p, engine="openpyxl", **k), xlsx, kw)
    got = _read(sdcfilter.read_sdc, document, kw)
    if isinstance(want, type):
        assert got is want or (isinstance(got, type) and issubclass(got, want)), (got, want)
        return
    if not isinstance(want, dict):
        want, got = {0: want}, {0: got}
    # XLSX renames sheets whose names Excel refuses ("/" and others): keyed
    # by name, the two dicts differ there, so they are compared in order.
    if kw.get("sheet_name", None) is not None:
        assert list(got) == list(want)
    assert len(got) == len(want)
    for (key, g), w in zip(got.items(), want.values()):
        if name in SHOWN_AS_DATE:
            w = _shown_as_date(g, w)
        pd.testing.assert_frame_equal(g, w, obj=f"{name} sheet {key!r}")


# Sheet numbers are places in the document: sheet_name=i is the document's
# i-th sheet (from 0, as read_excel counts), the empty ones counted too, for
# every i; the XLSX's i-th sheet and the JSON's i-th entry name it.
@pytest.mark.parametrize("name", ["sheets", "sample", "gaps", "no-data"])
def test_sheet_numbers_are_places_in_the_document(workbooks, name):
    from conftest import expected_json
    document, xlsx = workbooks[name]
    listed = expected_json(name)["sheets"]
    excel = pd.ExcelFile(xlsx, engine="openpyxl")
    wb = sdcfilter.open(document)
    assert len(excel.sheet_names) == len(listed) == len(wb)
    for i, entry in enumerate(listed):
        assert entry["index"] == i + 1
        assert wb[i].name == entry["name"]
        if "/" not in entry["name"]:  # XLSX renames a name it refuses (a note says so)
            assert excel.sheet_names[i] == entry["name"]
        got = sdcfilter.read_sdc(document, sheet_name=i)
        want = pd.read_excel(xlsx, engine="openpyxl", sheet_name=i)
        pd.testing.assert_frame_equal(got, want, obj=f"{name} sheet {i}")
        assert (got.shape == (0, 0)) == (not entry["cells"])
    with pytest.raises(ValueError):
        sdcfilter.read_sdc(document, sheet_name=len(listed))
