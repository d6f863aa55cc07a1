#!/usr/bin/python3
"""pandas reads the ODS and the XLSX workbook of each document alike.

    check_pandas.py SDCDUMP DOCUMENT...

For each document: --format ods and --format xlsx (--output into a scratch
folder), both read with pandas.read_excel (every sheet, no header row: the
odf engine for the ODS, openpyxl for the XLSX). Checked: the same sheets in
the same order under the same names (but where the XLSX writer had to change
one and said so on stderr: more than 31 characters, History), and each
sheet's frame equal, shape, values and dtypes. A document that neither
writer takes fails both with the same exit status.

pandas' ODF reader takes a cell without a paragraph for an empty one (a row of
such cells disappears) and reads a time cell from its text, so every value
cell must show its text; it also joins a cell's paragraphs without a line
break and drops text:tab (pandas-dev/pandas#53924; LibreOffice's own files
read the same), so a text is compared as that reading leaves it.
"""
import datetime
import json
import os
import subprocess
import sys
import tempfile
import warnings

import pandas as pd

failures = []


def fail(doc, what):
    failures.append(f"{os.path.basename(doc)}: {what}")


def as_odf_reads(value):
    """A text as pandas' ODF reader gives a well-formed cell of it: the lines
    (paragraphs) joined, the tabs (text:tab) gone."""
    if isinstance(value, str):
        return value.replace("\n", "").replace("\t", "")
    return value


NULL_DATE = datetime.datetime(1899, 12, 30)  # day 0 of ODS and of the documents


def ods_right(got, cell):
    """Whether pandas' reading of an ODS date, time or non-finite cell is the
    document's value: a date as its instant, a time as its time of day, a value
    no ODS date or duration holds exactly as the number, NaN and the
    infinities as the text #NUM! (after the note that names the value)."""
    if cell["value"] is None:
        return isinstance(got, str) and got.endswith("#NUM!")
    if isinstance(got, float):
        return got == cell["value"]
    seconds = round(cell["value"] * 86400)
    if isinstance(got, datetime.time):
        return cell["format"] == "time" and got == datetime.time(*map(int, cell["iso"].split(":")))
    return isinstance(got, pd.Timestamp) and got == NULL_DATE + datetime.timedelta(seconds=seconds)


def same(a, b):
    """One value as both readings give it (a datetime and a Timestamp of the
    same instant are the same)."""
    if isinstance(a, str) or isinstance(b, str):
        return type(a) is type(b) and a == b
    if pd.isna(a) or pd.isna(b):
        return pd.isna(a) and pd.isna(b)
    try:
        return bool(a == b)
    except TypeError:
        return False


def check(doc, ods, xlsx, xlsx_stderr, dj):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # openpyxl on workbooks without a default style
        try:
            got = pd.read_excel(ods, engine="odf", sheet_name=None, header=None)
        except Exception as e:
            fail(doc, f"ods: pandas cannot read it: {type(e).__name__}: {e}")
            return
        want = pd.read_excel(xlsx, engine="openpyxl", sheet_name=None, header=None)
    if len(got) != len(want):
        fail(doc, f"ods has {len(got)} sheets, xlsx {len(want)}")
    for (name, frame), (xname, xframe), sheet in zip(got.items(), want.items(), dj["sheets"]):
        if name != xname and f'is named "{xname}" in the workbook (XLSX forbids' not in xlsx_stderr:
            fail(doc, f"sheet {name!r} is {xname!r} in the xlsx")
        xframe = xframe.applymap(as_odf_reads)
        where = f"sheet {name!r}"
        if frame.shape != xframe.shape:
            fail(doc, f"{where}: ods {frame.shape}, xlsx {xframe.shape}")
            continue
        # Where the two formats cannot hold the same (a day before Excel's
        # first, a time of a day or more, a fraction of a second, NaN), the
        # ODS reading is checked against the document instead, and the
        # column's type is not compared.
        apart = set()
        for cell in sheet["cells"]:
            r, c = cell["row"], cell["column"]
            if cell["kind"] == "text" or ("format" not in cell and cell["value"] is not None):
                continue
            a, b = frame.iat[r, c], xframe.iat[r, c]
            if same(a, b):
                continue
            if not ods_right(a, cell):
                fail(doc, f"{where} cell ({r},{c}): pandas reads {a!r} for {cell}")
            print(f"  ({r},{c}) {cell.get('text')!r}: ods {a!r}, xlsx {b!r}")
            frame.iat[r, c] = xframe.iat[r, c] = "(apart)"
            apart.add(c)
        for c in range(frame.shape[1]):
            if c not in apart and frame.dtypes.iloc[c] != xframe.dtypes.iloc[c]:
                fail(doc, f"{where} column {c}: dtype {frame.dtypes.iloc[c]} != {xframe.dtypes.iloc[c]}")
        if not frame.astype(object).equals(xframe.astype(object)):
            fail(doc, f"{where}: values differ\n{frame.compare(xframe)}")
        if apart:
            print(f"{os.path.basename(doc)} {where}: columns {sorted(apart)} hold values the formats "
                  "hold apart; the ODS's checked against the document")


def main():
    sdcdump, docs = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as scratch:
        for doc in docs:
            stem = os.path.splitext(os.path.basename(doc))[0]
            runs = {}
            for fmt in ("ods", "xlsx"):
                out = os.path.join(scratch, stem)
                runs[fmt] = subprocess.run([sdcdump, "--format", fmt, "--output", out, doc],
                                           capture_output=True, text=True)
            if runs["ods"].returncode != runs["xlsx"].returncode:
                fail(doc, f"exit {runs['ods'].returncode} for ods, {runs['xlsx'].returncode} for xlsx")
                continue
            if runs["ods"].returncode != 0:
                continue  # refused alike (no data, protected, ...)
            dj = json.loads(subprocess.run([sdcdump, "--format", "json", doc], check=True,
                                           capture_output=True, text=True).stdout)
            check(doc, os.path.join(scratch, stem, stem + ".ods"),
                  os.path.join(scratch, stem, stem + ".xlsx"), runs["xlsx"].stderr, dj)
    for f in failures:
        print("FAIL", f)
    print(f"pandas read back: {len(docs)} documents, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
