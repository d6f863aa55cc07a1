"""DataFrames: to_pandas and read_sdc, and the package without pandas."""
import datetime
import math
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import sdcfilter

from conftest import GOLDEN, SAMPLE


def test_sheet_without_header_is_the_used_range():
    sheet = sdcfilter.open(GOLDEN / "demo.sdc")[0]
    df = sheet.to_pandas()
    assert df.shape == (5, 4) and list(df.columns) == [0, 1, 2, 3]
    assert list(df.index) == [0, 1, 2, 3, 4]
    assert df[1].dtype == object  # "Units" in row 0 makes the column text and numbers
    # Every position as rows() gives it, None and NaN for empty ones.
    for r, row in enumerate(sheet.rows()):
        for c, value in enumerate(row):
            got = df.iat[r, c]
            assert (got is None) if value is None else got == value


def test_header_row_names_the_columns_and_types_follow_the_data():
    df = sdcfilter.open(GOLDEN / "demo.sdc")[0].to_pandas(header=0)
    assert list(df.columns) == ["Region", "Units", "Shipped", "Note"]
    assert df["Units"].dtype == np.float64
    assert df["Units"].tolist() == [120.0, 75.5, 0.1, 195.6]
    assert df["Shipped"].tolist() == [datetime.date(2023, 3, 15),
                                      datetime.datetime(2023, 3, 16, 18, 0), "pending", None]
    assert df["Note"].tolist()[:2] == ['called "twice"\nsecond line', None]


def test_numbers_only_sheet_is_one_float_block_with_nan_for_gaps():
    wb = sdcfilter.open(GOLDEN / "sheets.sdc")
    df = wb["Third \"q\"/x"].to_pandas()
    assert df.shape == (3, 2) and (df.dtypes == np.float64).all()
    assert df.iat[2, 1] == 3.0 and df.isna().sum().sum() == 5
    wide = wb["Wide"].to_pandas(header=0)  # a header row of one number, 255 empty positions
    assert wide.shape == (0, 256)
    assert list(wide.columns[:2]) == ["Unnamed: 0", "Unnamed: 1"] and wide.columns[255] == 4


def test_header_names_are_made_unique_as_read_excel_does():
    from sdcfilter._frame import _names
    assert _names(["a", None, "a", "a", 2.0, 2.5, ""]) == \
        ["a", "Unnamed: 1", "a.1", "a.2", 2, 2.5, "Unnamed: 6"]


def test_read_sdc_follows_read_excel():
    path = GOLDEN / "demo.sdc"
    first = sdcfilter.read_sdc(path)  # its values against read_excel's: test_read_excel.py
    assert list(first.columns) == ["Region", "Units", "Shipped", "Note"]
    assert math.isnan(first["Shipped"].iloc[3]) and math.isnan(first["Note"].iloc[3])
    pd.testing.assert_frame_equal(sdcfilter.read_sdc(path, sheet_name="Notes", header=None),
                                  pd.DataFrame({0: ["Prices in EUR", "café € 5"]}))
    every = sdcfilter.read_sdc(path, sheet_name=None)
    assert list(every) == ["Sales 2023", "Notes"]
    pd.testing.assert_frame_equal(every["Sales 2023"], first)
    chosen = sdcfilter.read_sdc(path, sheet_name=[1, "Sales 2023"])
    assert list(chosen) == [1, "Sales 2023"]
    with pytest.raises(ValueError, match="worksheet index 2 is invalid"):
        sdcfilter.read_sdc(path, sheet_name=2)
    with pytest.raises(ValueError, match="'Nope' not found"):
        sdcfilter.read_sdc(path, sheet_name="Nope")
    with pytest.raises(ValueError, match="header"):
        sdcfilter.read_sdc(path, header=-1)
    with pytest.raises(sdcfilter.PasswordError):
        sdcfilter.read_sdc(GOLDEN / "protected.sdc")
    assert sdcfilter.read_sdc(SAMPLE, header=None).iat[0, 0].startswith("This is an example")


def test_large_sheet_agrees_with_its_cells(large_document):
    wb = sdcfilter.open(large_document)
    sheet = wb[0]
    df = sdcfilter.read_sdc(large_document, header=None)
    assert df.shape == (sheet.nrows, sheet.ncols) and (df.dtypes == np.float64).all()
    total, count = 0.0, 0
    for r, c, v in sheet.cells():
        count += 1
        if count % 997 == 0:
            assert df.iat[r, c] == v
        total += v
    assert count == sheet.cell_count == df.notna().sum().sum()
    assert math.isclose(df.sum().sum(), total, rel_tol=1e-12)
    # read_sdc hands the store over as it fills the frame; to_pandas keeps it.
    pd.testing.assert_frame_equal(df, sheet.to_pandas())
    assert sheet.rows()[0] == df.iloc[0].tolist()


def test_handing_cells_over_leaves_the_sheet_unreadable_and_waits_for_readers():
    from sdcfilter._frame import sheet_frame
    wb = sdcfilter.open(GOLDEN / "demo.sdc")
    kept = wb[0].to_pandas(header=0)
    cells = wb[0].cells()
    with pytest.raises(ValueError, match="still being read"):
        sheet_frame(wb[0], 0, drain=True)
    del cells
    pd.testing.assert_frame_equal(sheet_frame(wb[0], 0, drain=True), kept)
    with pytest.raises(ValueError, match="handed over"):
        wb[0].rows()
    assert wb[1].rows() == [["Prices in EUR"], ["café € 5"]]  # the other sheet is untouched
    twice = sdcfilter.read_sdc(GOLDEN / "demo.sdc", sheet_name=[0, "Sales 2023"])
    pd.testing.assert_frame_equal(twice[0], twice["Sales 2023"])
    assert twice[0] is not twice["Sales 2023"]


def test_without_pandas_the_package_still_reads_and_says_what_is_missing():
    code = """
import sys
sys.modules["pandas"] = None   # import pandas now fails
import sdcfilter
wb = sdcfilter.open(sys.argv[1])
assert wb[0].rows()[0][0] == "Region"
for call in (lambda: wb[0].to_pandas(), lambda: sdcfilter.read_sdc(sys.argv[1])):
    try:
        call()
    except ImportError as e:
        assert "need pandas" in str(e), e
    else:
        raise AssertionError("no ImportError")
print("ok")
"""
    run = subprocess.run([sys.executable, "-c", code, str(GOLDEN / "demo.sdc")],
                         capture_output=True, text=True, env=dict(os.environ), timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "ok"


def test_max_cells_bounds_frames_and_documents_with_a_clear_error():
    # demo's first sheet spans 5 x 4 positions and holds 16 cells, the
    # document 18.
    with pytest.raises(sdcfilter.TooLargeError) as e:
        sdcfilter.read_sdc(GOLDEN / "demo.sdc", max_cells=19)
    assert e.value.status == "too-large" and "max_cells=19" in str(e.value)
    assert sdcfilter.read_sdc(GOLDEN / "demo.sdc", max_cells=20).shape == (4, 4)
    with pytest.raises(sdcfilter.TooLargeError):
        sdcfilter.open(GOLDEN / "demo.sdc", max_cells=17)
    assert len(sdcfilter.open(GOLDEN / "demo.sdc", max_cells=18)) == 2
    with pytest.raises(ValueError):
        sdcfilter.open(GOLDEN / "demo.sdc", max_cells=-1)
