#!/usr/bin/python3
"""Reads the workbooks sdcdump writes back with independent readers and
compares them with sdcdump's JSON of the same document.

    check_workbooks.py SDCDUMP DOCUMENT...

For each document: --format json, --format ods and --format xlsx (--output
into a scratch folder). The ODS package is read with odfpy, the XLSX workbook
with openpyxl (its custom properties, which openpyxl does not read, with
zipfile and ElementTree). Checked: every sheet's name (valid for the target,
a changed one told on stderr), every cell's type and value (numbers bit for
bit; dates and times bit for bit too: XLSX as the instant JSON's "iso" gives,
ODS as a date with its time or a duration with its days wherever whole seconds
hold the value exactly, else the number with the date or time style; NaN and
infinities #NUM!, in ODS text with a note; texts exact; every ODS value cell's
paragraph the text the document shows, as JSON's "text"), no cell more, every
property (stamps exact), and every XLSX cell's reference read from the sheet's
XML. Also the package's frame: ODS's mimetype entry first and stored.
"""
import datetime
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
from odf import teletype
from odf.namespaces import DCNS, METANS, OFFICENS, TABLENS, TEXTNS
from odf.opendocument import load

failures = []


def fail(doc, what):
    failures.append(f"{os.path.basename(doc)}: {what}")


def xml_safe(text):
    """What an XML file can hold of a text: controls other than tab, LF and CR
    become U+FFFD, as the writers make them."""
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n\r") or c in "\ufffe\uffff" else c
                   for c in text)


def bits(x):
    return struct.pack("<d", float(x))


def same_number(a, b):
    return bits(a) == bits(b)


# ---- the properties a workbook should hold (the writers' mapping) -----------

def real_instant(text):
    """An exact stamp (YYYY-MM-DDThh:mm:ss) that a calendar holds (not 02-31,
    not 25:00:00, a year up to 9999)."""
    try:
        datetime.datetime.fromisoformat(text)
        return len(text) == 19
    except ValueError:
        return False


def expected_meta(doc_json, editing_as_custom):
    props = dict(doc_json.get("properties", {}))
    fields = props.pop("userFields", [])
    meta, custom = {}, []
    for key, value in props.items():
        if key in ("title", "subject", "keywords", "creator", "changedBy"):
            meta[key] = value
        elif key == "comment":
            meta["description"] = value
        elif key in ("created", "changed", "printed"):
            if real_instant(value):
                meta[key] = value
            else:
                custom.append((key, value))
        elif key in ("createdText", "changedText", "printedText"):
            if key[:-4] not in props:  # no exact value came: the text as it is
                custom.append((key, value))
        elif key == "revision":
            if isinstance(value, int):
                meta[key] = str(value)
            else:
                custom.append((key, value))
        elif key == "editingTime":
            parts = value.split(":")
            ok = len(value) == 8 and all(p.isdigit() for p in parts) and len(parts) == 3
            if ok:
                meta[key] = (int(parts[0]), int(parts[1]), int(parts[2]))
            if editing_as_custom or not ok:
                custom.append((key, value))
        else:
            custom.append((key, value))
    for f in fields:
        custom.append((f["name"], f["value"]))
    for i, v in enumerate(doc_json.get("versions", []), 1):
        custom.append((f"Version {i}", f"{v['name']} | {v['date'] or v['dateText']} | {v['comment']}"))
    taken, unique = set(), []
    for name, value in custom:
        candidate, n = name, 2
        while candidate in taken:
            candidate = f"{name} ({n})"
            n += 1
        taken.add(candidate)
        unique.append((candidate, value))
    return meta, unique


# ---- display formats: the date/time cells shown as JSON's "text" -----------------

def show(parts, items):
    """parts: (year, month, day, hour, minute, second); items: ("day"|"month"|
    "year"|"hours"|"minutes"|"seconds"|"ampm", None) or ("text", literal)."""
    y, mo, d, h, mi, s = parts
    twelve = any(kind == "ampm" for kind, _ in items)
    out = []
    for kind, text in items:
        if kind == "text":
            out.append(text)
        elif kind == "ampm":
            out.append("AM" if h < 12 else "PM")
        else:
            v = {"day": d, "month": mo, "year": y, "minutes": mi, "seconds": s,
                 "hours": (h % 12 or 12) if twelve else h}[kind]
            out.append(f"{v:04d}" if kind == "year" else f"{v:02d}")
    return "".join(out)


def excel_items(code):
    """An Excel number format code as items; m is minutes next to h or s."""
    tokens, i = [], 0
    while i < len(code):
        c = code[i]
        if c == "\\":
            tokens.append(("text", code[i + 1]))
            i += 2
        elif code.upper().startswith("AM/PM", i):
            tokens.append(("ampm", None))
            i += 5
        elif c.lower() in "dmyhs":
            j = i
            while j < len(code) and code[j].lower() == c.lower():
                j += 1
            tokens.append(({"d": "day", "m": "m", "y": "year", "h": "hours", "s": "seconds"}[c.lower()], None))
            i = j
        elif c == '"':
            j = code.index('"', i + 1)
            tokens.append(("text", code[i + 1:j]))
            i = j + 1
        else:
            tokens.append(("text", c))
            i += 1
    codes = [k for k, _ in tokens if k != "text"]
    items, n = [], 0
    for kind, text in tokens:
        if kind == "m":
            before = codes[n - 1] if n > 0 else None
            after = codes[n + 1] if n + 1 < len(codes) else None
            kind = "minutes" if before == "hours" or after == "seconds" else "month"
        if kind != "text":
            n += 1
        items.append((kind, text))
    return items


# ---- ODS ------------------------------------------------------------------------

def ods_display_styles(od):
    """{cell style name: items} of the date and time number styles. The
    number styles must stand in content.xml's automatic styles beside the cell
    styles that name them: LibreOffice resolves a cell style's data style only
    within its own part."""
    from odf.namespaces import NUMBERNS, STYLENS
    data = {}
    for st in od.automaticstyles.childNodes:
        if st.qname in ((NUMBERNS, "date-style"), (NUMBERNS, "time-style")):
            items = []
            for e in st.childNodes:
                local = e.qname[1]
                if local == "text":
                    items.append(("text", node_text(e)))
                elif local == "am-pm":
                    items.append(("ampm", None))
                elif local in ("day", "month", "year", "hours", "minutes", "seconds"):
                    items.append((local, None))
            data[st.getAttrNS(STYLENS, "name")] = items
    cells = {}
    for st in od.automaticstyles.childNodes:
        if st.qname == (STYLENS, "style") and st.getAttrNS(STYLENS, "data-style-name") in data:
            cells[st.getAttrNS(STYLENS, "name")] = data[st.getAttrNS(STYLENS, "data-style-name")]
    return cells


def node_text(node):
    return "".join(str(c) for c in node.childNodes)


def ods_cells(table):
    """{(row, column): element} of the cells that have a value type."""
    cells, row = {}, 0
    for tr in table.childNodes:
        if tr.qname != (TABLENS, "table-row"):
            continue
        rows = int(tr.getAttrNS(TABLENS, "number-rows-repeated") or 1)
        col = 0
        for tc in tr.childNodes:
            if tc.qname not in ((TABLENS, "table-cell"), (TABLENS, "covered-table-cell")):
                continue
            cols = int(tc.getAttrNS(TABLENS, "number-columns-repeated") or 1)
            if tc.getAttrNS(OFFICENS, "value-type"):
                for r in range(row, row + rows):
                    for c in range(col, col + cols):
                        cells[(r, c)] = tc
            col += cols
        row += rows
    return cells


def ods_text(tc):
    return "\n".join(teletype.extractText(p) for p in tc.childNodes if p.qname == (TEXTNS, "p"))


NULL_DATE = datetime.datetime(1899, 12, 30)  # ODS's day 0, the document's date base


def ods_days(vt, tc):
    """The day count an ODS date or time value stands for: its whole seconds
    / 86400, as a reader computes it (None when it is no such value)."""
    if vt == "date":
        delta = datetime.datetime.fromisoformat(tc.getAttrNS(OFFICENS, "date-value")) - NULL_DATE
        return (delta.days * 86400 + delta.seconds) / 86400
    if vt == "time":
        m = re.fullmatch(r"PT(\d+)H(\d\d)M(\d\d)S", tc.getAttrNS(OFFICENS, "time-value") or "")
        return m and (int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3])) / 86400
    return None


def whole_seconds(v, time):
    """True when the value is a date or duration of whole seconds, exactly:
    what the writer must give as an ODS date or time value (a time only when
    not negative; a date only in the years 1 to 9999)."""
    n = round(v * 86400)
    days, rest = divmod(n, 86400)
    if not (same_number(n / 86400, v) and same_number(days + rest / 86400, v)):
        return False
    if time:
        return n >= 0
    return 1 <= (NULL_DATE + datetime.timedelta(days=days)).year <= 9999 if -693593 <= days <= 2958465 else False


def sheet_name_ok(name, xlsx):
    """What LibreOffice (and Excel) take as a sheet name; XLSX also at most 31
    characters and not History."""
    ok = (len(name) > 0 and not any(c in name for c in "[]:*?/\\")
          and not name.startswith("'") and not name.endswith("'"))
    if xlsx:
        ok = ok and len(name.encode("utf-16-le")) // 2 <= 31 and name.lower() != "history"
    return ok


def check_names(doc, fmt, names, sheets, stderr):
    """Valid and unique names; a changed one told on stderr, a valid one kept."""
    seen = set()
    for name, sheet in zip(names, sheets):
        if name.lower() in seen or not sheet_name_ok(name, fmt == "xlsx"):
            fail(doc, f"{fmt}: sheet name {name!r} is not valid or not unique")
        seen.add(name.lower())
        if name != sheet["name"] and f'"{sheet["name"]}" is named "{name}"' not in stderr:
            fail(doc, f"{fmt}: sheet {sheet['name']!r} renamed {name!r} without a line on stderr")
        if name != sheet["name"] and sheet_name_ok(sheet["name"], fmt == "xlsx") and \
                sheet["name"].lower() not in seen - {name.lower()}:
            fail(doc, f"{fmt}: sheet {sheet['name']!r} renamed {name!r} though its name is valid")


def check_ods(path, doc, dj, stderr):
    with zipfile.ZipFile(path) as z:
        first = z.infolist()[0]
        # First, stored, without extra field: its text then stands at byte 38,
        # where file(1) and the like look for it.
        if first.filename != "mimetype" or first.compress_type != zipfile.ZIP_STORED or first.extra:
            fail(doc, "ods: mimetype is not the first entry, stored, without extra field")
        if "META-INF/manifest.xml" not in z.namelist():
            fail(doc, "ods: no manifest")
        if z.read("mimetype") != b"application/vnd.oasis.opendocument.spreadsheet":
            fail(doc, "ods: wrong mimetype")
    od = load(path)
    tables = [t for t in od.spreadsheet.childNodes if t.qname == (TABLENS, "table")]
    sheets = dj["sheets"]
    names = [t.getAttrNS(TABLENS, "name") for t in tables]
    if len(names) != len(sheets):
        fail(doc, f"ods: {len(names)} sheets, JSON {len(sheets)}")
    check_names(doc, "ods", names, sheets, stderr)
    displays = ods_display_styles(od)
    for table, sheet in zip(tables, sheets):
        got = ods_cells(table)
        for cell in sheet["cells"]:
            where = f"ods sheet {sheet['name']!r} cell ({cell['row']},{cell['column']})"
            tc = got.pop((cell["row"], cell["column"]), None)
            if tc is None:
                fail(doc, f"{where}: missing")
                continue
            vt = tc.getAttrNS(OFFICENS, "value-type")
            if cell["kind"] == "text":
                if vt != "string" or ods_text(tc) != xml_safe(cell["text"]):
                    fail(doc, f"{where}: {vt} {ods_text(tc)!r} != text {cell['text']!r}")
            elif "iso" in cell:
                # The value bit for bit: as a date or duration of whole seconds
                # (a date with its time, a time with its days), or as the
                # number itself with the display style.
                want = cell["iso"]
                if cell["format"] == "time":
                    h, m, s = want.split(":")
                    parts = (0, 0, 0, int(h), int(m), int(s))
                    kind = "time"
                else:
                    dt = datetime.datetime.fromisoformat(want)
                    parts = (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second)
                    kind = "date"
                if vt == "float" and whole_seconds(cell["value"], kind == "time"):
                    fail(doc, f"{where}: a float where an ODS {kind} holds the value exactly")
                if vt == "float":
                    got_value = float(tc.getAttrNS(OFFICENS, "value"))
                else:
                    got_value = ods_days(vt, tc) if vt == kind else None
                if got_value is None or not same_number(got_value, cell["value"]):
                    fail(doc, f"{where}: {vt} {tc.getAttrNS(OFFICENS, 'date-value')}"
                              f"{tc.getAttrNS(OFFICENS, 'time-value')}{tc.getAttrNS(OFFICENS, 'value')}"
                              f" != {cell['value']} ({want})")
                items = displays.get(tc.getAttrNS(TABLENS, "style-name"))
                if items is None or show(parts, items) != cell["text"]:
                    fail(doc, f"{where}: shown as {items and show(parts, items)!r}, "
                              f"the document shows {cell['text']!r}")
                if ods_text(tc) != cell["text"]:
                    fail(doc, f"{where}: its paragraph {ods_text(tc)!r} is not the text shown {cell['text']!r}")
            elif cell["value"] is None:
                # NaN or an infinity: the error's text with a note, never a number.
                notes = [n for n in tc.childNodes if n.qname == (OFFICENS, "annotation")]
                if vt != "string" or ods_text(tc) != "#NUM!" or len(notes) != 1 or \
                        cell["text"].lstrip("-+").lower()[:3] not in teletype.extractText(notes[0]).lower():
                    fail(doc, f"{where}: {vt} {ods_text(tc)!r} is not #NUM! with a note on {cell['text']}")
            else:
                value = tc.getAttrNS(OFFICENS, "value")
                if vt != "float" or not same_number(value, cell["value"]):
                    fail(doc, f"{where}: {vt} {value} != {cell['value']}")
                if ods_text(tc) != cell["text"]:
                    fail(doc, f"{where}: its paragraph {ods_text(tc)!r} is not the text shown {cell['text']!r}")
        for (r, c) in got:
            fail(doc, f"ods sheet {sheet['name']!r}: cell ({r},{c}) that JSON does not have")

    meta, custom = expected_meta(dj, False)
    found = {}
    user = []
    for node in od.meta.childNodes:
        if node.qname == (METANS, "user-defined"):
            user.append((node.getAttrNS(METANS, "name"), node_text(node)))
        elif node.qname[0] in (METANS, DCNS):
            found[node.qname[1]] = node_text(node)
    names = {"title": "title", "subject": "subject", "keywords": "keyword", "description": "description",
             "creator": "initial-creator", "changedBy": "creator", "created": "creation-date",
             "changed": "date", "printed": "print-date", "revision": "editing-cycles"}
    for key, local in names.items():
        if meta.get(key) != found.get(local):
            fail(doc, f"ods property {key}: {found.get(local)!r} != {meta.get(key)!r}")
    if "editingTime" in meta:
        h, m, s = meta["editingTime"]
        if found.get("editing-duration") != f"PT{h}H{m:02d}M{s:02d}S":
            fail(doc, f"ods editing-duration {found.get('editing-duration')!r} != {meta['editingTime']}")
    if user != custom:
        fail(doc, f"ods user-defined properties {user} != {custom}")


# ---- XLSX -----------------------------------------------------------------------

def rounded(dt):
    """A datetime or time rounded to the second."""
    if isinstance(dt, datetime.time):
        full = datetime.datetime.combine(datetime.date(2000, 1, 1), dt)
        return (full + datetime.timedelta(microseconds=500000)).replace(microsecond=0).time()
    return (dt + datetime.timedelta(microseconds=500000)).replace(microsecond=0)


def check_references(path, doc):
    """Every <row> and <c> of every worksheet carries its reference (readers
    such as gnumeric drop a cell without one), in order within its row."""
    ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    with zipfile.ZipFile(path) as z:
        for part in sorted(n for n in z.namelist() if n.startswith("xl/worksheets/")):
            for row in ET.fromstring(z.read(part)).iter(ns + "row"):
                r = row.get("r")
                last = -1
                for c in row.iter(ns + "c"):
                    m = re.fullmatch(r"([A-Z]+)([0-9]+)", c.get("r") or "")
                    if not m or m[2] != r:
                        fail(doc, f"xlsx {part} row {r}: a cell with reference {c.get('r')!r}")
                        return
                    col = 0
                    for ch in m[1]:
                        col = col * 26 + ord(ch) - 64
                    if col <= last:
                        fail(doc, f"xlsx {part}: {c.get('r')} out of order")
                    last = col


def check_xlsx(path, doc, dj, stderr):
    wb = openpyxl.load_workbook(path)
    sheets = dj["sheets"]
    names = wb.sheetnames
    if len(names) != len(sheets):
        fail(doc, f"xlsx: {len(names)} sheets, JSON {len(sheets)}")
    check_names(doc, "xlsx", names, sheets, stderr)
    check_references(path, doc)
    for name, sheet in zip(names, sheets):
        ws = wb[name]
        # The cells the sheet holds (openpyxl's own table: iterating the rows
        # would visit every empty position up to the farthest cell).
        got = {(r - 1, col - 1): c for (r, col), c in ws._cells.items() if c.value is not None}
        for cell in sheet["cells"]:
            where = f"xlsx sheet {name!r} cell ({cell['row']},{cell['column']})"
            c = got.pop((cell["row"], cell["column"]), None)
            if c is None:
                fail(doc, f"{where}: missing")
                continue
            v = c.value
            if cell["kind"] == "text":
                if v != xml_safe(cell["text"]):
                    fail(doc, f"{where}: {v!r} != text {cell['text']!r}")
            elif "iso" in cell:
                want = cell["iso"]
                if isinstance(v, str):  # a day before 1900, which Excel has no serial for
                    ok = v == want
                elif not c.is_date:
                    ok = False
                else:
                    r = rounded(v)
                    if cell["format"] == "time":
                        t = r if isinstance(r, datetime.time) else r.time()
                        ok = t.isoformat() == want
                    elif cell["format"] == "date":
                        ok = isinstance(r, datetime.datetime) and r.date().isoformat() == want
                    else:
                        ok = isinstance(r, datetime.datetime) and r.isoformat() == want
                    if ok:
                        d = r if isinstance(r, datetime.datetime) else datetime.datetime.combine(
                            datetime.date(1900, 1, 1), r)
                        parts = (d.year, d.month, d.day, d.hour, d.minute, d.second)
                        shown = show(parts, excel_items(c.number_format))
                        if shown != cell["text"]:
                            fail(doc, f"{where}: shown as {shown!r} ({c.number_format!r}), "
                                      f"the document shows {cell['text']!r}")
                if not ok:
                    fail(doc, f"{where}: {v!r} (format {c.number_format!r}) != {want}")
            else:
                if cell["value"] is None:
                    ok = v == "#NUM!"
                else:
                    ok = isinstance(v, (int, float)) and not isinstance(v, bool) and \
                        same_number(v, cell["value"]) and not c.is_date
                if not ok:
                    fail(doc, f"{where}: {v!r} != {cell['value']}")
        for (r, col) in got:
            fail(doc, f"xlsx sheet {name!r}: cell ({r},{col}) that JSON does not have")

    meta, custom = expected_meta(dj, True)
    p = wb.properties
    plain = {"title": p.title, "subject": p.subject, "keywords": p.keywords, "description": p.description,
             "creator": p.creator, "changedBy": p.lastModifiedBy, "revision": p.revision}
    if "creator" not in meta and plain["creator"] == "openpyxl":
        plain["creator"] = None  # openpyxl's own default when the workbook has none
    for key, value in plain.items():
        if meta.get(key) != value:
            fail(doc, f"xlsx property {key}: {value!r} != {meta.get(key)!r}")
    for key, value in (("created", p.created), ("changed", p.modified), ("printed", p.lastPrinted)):
        if key in meta and (value is None or value.isoformat() != meta[key]):
            fail(doc, f"xlsx property {key}: {value!r} != {meta[key]!r}")
    with zipfile.ZipFile(path) as z:
        ns = {"c": "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties",
              "vt": "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes",
              "e": "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"}
        root = ET.fromstring(z.read("docProps/custom.xml"))
        user = [(prop.get("name"), prop.find("vt:lpwstr", ns).text or "") for prop in root.findall("c:property", ns)]
        if user != custom:
            fail(doc, f"xlsx custom properties {user} != {custom}")
        if "editingTime" in meta:
            h, m, s = meta["editingTime"]
            total = ET.fromstring(z.read("docProps/app.xml")).find("e:TotalTime", ns)
            if total is None or total.text != str((h * 3600 + m * 60 + s) // 60):
                fail(doc, "xlsx TotalTime is not the editing time in minutes")


def main():
    sdcdump, docs = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as scratch:
        for doc in docs:
            # "-0" is a number of its own (an int would lose the sign).
            dj = json.loads(subprocess.run([sdcdump, "--format", "json", doc], check=True,
                                           capture_output=True, text=True).stdout,
                            parse_int=lambda s: -0.0 if s == "-0" else int(s))
            stem = os.path.splitext(os.path.basename(doc))[0]
            for fmt in ("ods", "xlsx"):
                out = os.path.join(scratch, stem, fmt)
                run = subprocess.run([sdcdump, "--format", fmt, "--output", out, doc],
                                     capture_output=True, text=True)
                if run.returncode != 0:
                    fail(doc, f"{fmt}: exit {run.returncode}: {run.stderr.strip()}")
                    continue
                path = os.path.join(out, f"{stem}.{fmt}")
                left = sorted(set(os.listdir(out)) - {f"{stem}.{f}" for f in ("ods", "xlsx")})
                if left:
                    fail(doc, f"{fmt}: files left beside the workbook: {left}")
                try:
                    if fmt == "ods":
                        check_ods(path, doc, dj, run.stderr)
                    else:
                        check_xlsx(path, doc, dj, run.stderr)
                except Exception as e:  # a reader that cannot read it at all
                    fail(doc, f"{fmt}: cannot be read: {type(e).__name__}: {e}")
    for f in failures:
        print("FAIL", f)
    print(f"workbooks read back: {len(docs)} documents, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
