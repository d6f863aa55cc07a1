#!/usr/bin/python3
"""Cut documents through sdcdump: a table of cut points over every golden
document that reads and the real StarOffice sample.

    damage_test.py SDCDUMP
    damage_test.py SDCDUMP --against OLD_SDCDUMP   the sweep's figures beside
                                                   another build's (and no fewer
                                                   cells at any cut)

Each sub-stream of a document's folder form is cut at the cut points below
(empty, one byte, half, all but the last byte), and the compound file itself
in its container (its header's signature only, its header, half, all but the
last byte). A cut that removes a byte the document needs gives exit 7 and the
status "damaged": the JSON file is written whole, its cells are cells of the
whole document at the same places (the cells before the cut), it says
"damaged" with the line stderr gives, and that line names where the reading
ended, consistently with the output: the sheet and its cell count, or the
document information. A cut that gives exit 0 must have removed only bytes
that no reader of the document needs: its output is the whole document's.
Whole documents give exit 0 and no "damaged" (their outputs are the golden
runs'). Every container cut gives exit 7.

Then the sweep: the body stream of each of these documents cut at every
length, and the compound file cut every 16 bytes. No cut reports ok (exit 0);
the cells of every cut are cells of the whole document at the same places
(the same cells); a longer body never gives fewer cells than a shorter one.
It prints the cells recovered over the sweep.
"""
import concurrent.futures
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = {name: os.path.join(HERE, name) for name in
        ("demo", "cells", "sheets", "properties", "pools", "own-pools")}
DOCS["sample"] = os.path.join(HERE, "..", "data", "testStarOffice-5.2-calc")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def cuts(size):
    return sorted({0, 1, size // 2, size - 1} - {size})


def run(*args):
    r = subprocess.run([SDCDUMP, *args], capture_output=True)
    return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


def cells(doc):
    """(sheet index, row, column) -> the cell, of a JSON document."""
    return {(s["index"], c["row"], c["column"]): c for s in doc["sheets"] for c in s["cells"]}


def damaged_line(err, path, what):
    """The one line that reports the damage, without its "sdcdump: PATH: "
    (every line of stderr is sdcdump's own, naming the file)."""
    prefix = "sdcdump: %s: " % path
    lines = [l for l in err.splitlines() if "damaged" in l or "cut short" in l]
    check(len(lines) == 1 and all(l.startswith(prefix) for l in err.splitlines()),
          "%s: not one line naming the file and the damage: %r" % (what, err))
    return lines[0][len(prefix):] if lines else ""


def check_damaged(what, path, whole, out, err, cut_stream):
    message = damaged_line(err, path, what)
    files = os.listdir(out) if os.path.isdir(out) else []
    check(not [f for f in files if f.startswith(".")], "%s: a temporary file is left" % what)
    if not files:  # nothing could be read: the container, or before any sheet
        check("sheet" not in message or "before any sheet" in message,
              "%s: no output, but the line names a sheet: %s" % (what, message))
        return
    with open(os.path.join(out, files[0]), encoding="utf-8") as f:
        doc = json.load(f)
    check(doc.get("damaged") == message, "%s: the JSON does not say damaged as stderr does" % what)
    got, want = cells(doc), cells(whole)
    for key, cell in got.items():
        ok = key in want and (cut_stream == "SfxStyleSheets" or cell == want[key])
        check(ok, "%s: cell %s is not the whole document's: %s" % (what, key, cell))
    if cut_stream == "SfxDocumentInfo":
        check("document information" in message, "%s: the line does not name the document information: %s"
              % (what, message))
    if "every cell is whole" in message:  # then it has every cell of the whole document
        check(got == want, "%s: says every cell is whole, but %d of %d cells" % (what, len(got), len(want)))
    m = re.search(r"sheet (\d+)(?: \((.*)\))?(?:, after| with) (\d+) cells?", message)
    if m:
        index, name, count = int(m.group(1)), m.group(2) or "", int(m.group(3))
        sheet = [s for s in doc["sheets"] if s["index"] == index]
        check(len(sheet) == 1 and sheet[0]["name"] == name and len(sheet[0]["cells"]) == count,
              "%s: the line names sheet %d (%s) with %d cells, the output differs" % (what, index, name, count))
    elif "before any sheet" in message:
        # Cut before any sheet with data: what was read of the document-wide
        # part and its sheets without data is written, with no cell.
        check(not got, "%s: the line says no sheet with data was read, but cells came: %s" % (what, message))
    elif "document information" not in message and "every cell is whole" not in message:
        check(False, "%s: the line names no sheet and not the document information: %s" % (what, message))


def tables_first(data):
    """The compound file with its small-stream container's sectors moved to the
    end, behind the allocation table, the small table and the directory (the
    writer puts those last): a cut then goes through the streams' data while
    the tables survive. 512-byte sectors, one allocation-table sector."""
    u32 = lambda b, at: struct.unpack_from("<I", b, at)[0]
    size, head = 512, data[:512]
    count = len(data) // size - 1
    sector = lambda i: data[size * (i + 1):size * (i + 2)]
    fat_at, dir_at, mini_at = u32(head, 76), u32(head, 48), u32(head, 60)
    fat = list(struct.unpack_from("<128I", data, size * (fat_at + 1)))
    root = u32(data, size * (dir_at + 1) + 116)
    chain, b = [], root
    while b < 0xFFFFFFF0 and len(chain) < count:  # ends: at most every sector once
        chain.append(b)
        b = fat[b]
    order = [i for i in range(count) if i not in chain] + chain  # new index -> old
    new = {old: i for i, old in enumerate(order)}
    moved = lambda x: new[x] if x < 0xFFFFFFF0 else x
    table = [0xFFFFFFFF] * 128
    for old in range(count):
        table[new[old]] = moved(fat[old])
    out = bytearray(head) + b"".join(sector(old) for old in order)
    struct.pack_into("<128I", out, size * (new[fat_at] + 1), *table)
    struct.pack_into("<I", out, 76, new[fat_at])
    struct.pack_into("<I", out, 48, new[dir_at])
    struct.pack_into("<I", out, 60, moved(mini_at))
    struct.pack_into("<I", out, size * (new[dir_at] + 1) + 116, new[root])
    return bytes(out)


def sweep_cuts(scratch):
    """(what, path) of every cut of the sweep, written into scratch."""
    cuts = []
    # cells.sdc with its streams behind its tables (its cells are cells.sdc's).
    data = tables_first(open(DOCS["cells"] + ".sdc", "rb").read())
    for n in range(0, len(data), 16):
        path = os.path.join(scratch, "sweep-cells-tables-first-%d.sdc" % n)
        with open(path, "wb") as f:
            f.write(data[:n])
        cuts.append((("cells-tables-first", "file", n), path))
    whole = os.path.join(scratch, "cells-tables-first.sdc")
    with open(whole, "wb") as f:
        f.write(data)
    rc, doc = sweep_run(SDCDUMP, whole)
    check(rc == 0 and doc and cells(doc) == cells(json.loads(run("--format", "json", DOCS["cells"] + ".sdc")[1])),
          "cells.sdc with its streams behind its tables does not read as cells.sdc")
    for name, base in DOCS.items():
        body = open(os.path.join(base + ".d", "StarCalcDocument"), "rb").read()
        for n in range(len(body)):
            folder = os.path.join(scratch, "sweep-%s-body-%d.d" % (name, n))
            shutil.copytree(base + ".d", folder)
            with open(os.path.join(folder, "StarCalcDocument"), "wb") as f:
                f.write(body[:n])
            cuts.append(((name, "body", n), folder))
        data = open(base + ".sdc", "rb").read()
        for n in range(0, len(data), 16):
            path = os.path.join(scratch, "sweep-%s-%d.sdc" % (name, n))
            with open(path, "wb") as f:
                f.write(data[:n])
            cuts.append(((name, "file", n), path))
    return cuts


def sweep_run(sdcdump, path):
    """Exit status and the JSON document (None when none was written)."""
    dest = path + ".out-%d" % abs(hash(sdcdump))
    r = subprocess.run([sdcdump, "--quiet", "--format", "json", "--output", dest, path],
                       capture_output=True)
    files = os.listdir(dest) if os.path.isdir(dest) else []
    doc = None
    if files:
        with open(os.path.join(dest, files[0]), encoding="utf-8") as f:
            doc = json.load(f)
    shutil.rmtree(dest, ignore_errors=True)
    return r.returncode, doc


def sweep(scratch, wholes, against):
    cuts = sweep_cuts(scratch)
    wholes = dict(wholes, **{"cells-tables-first": wholes["cells"]})
    programs = [SDCDUMP] + ([against] if against else [])
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = {p: list(pool.map(lambda c, p=p: sweep_run(p, c[1]), cuts)) for p in programs}
    totals = {p: {"body": 0, "file": 0} for p in programs}
    counts = {}
    complete = [0]  # file cuts that give every cell of the document
    for (what, _), (rc, doc) in zip(cuts, runs[SDCDUMP]):
        name, kind, n = what
        label = "%s %s cut at %d" % (name, "body" if kind == "body" else ".sdc", n)
        check(rc != 0, "%s: exit 0, a cut reported as whole" % label)
        got = cells(doc) if doc else {}
        want = cells(wholes[name])
        for key, cell in got.items():
            check(key in want and cell == want[key], "%s: cell %s is not the whole document's: %s"
                  % (label, key, cell))
        counts[what] = len(got)
        if kind == "file" and got and len(got) == len(want):
            complete[0] += 1
        totals[SDCDUMP][kind] += len(got)
        if kind == "body" and n > 0:
            check(counts[(name, kind, n - 1)] <= len(got), "%s: fewer cells than one byte less gives (%d < %d)"
                  % (label, len(got), counts[(name, kind, n - 1)]))
    if against:
        for (what, _), (rc, doc) in zip(cuts, runs[against]):
            old = len(cells(doc)) if doc else 0
            totals[against][what[1]] += old
            check(counts[what] >= old, "%s: %d cells, %d before" % (what, counts[what], old))
    bodies = sum(1 for c in cuts if c[0][1] == "body")
    print("sweep: %d file cuts give every cell" % complete[0])
    whole = {k: sum(len(cells(wholes[c[0][0]])) for c in cuts if c[0][1] == k) for k in ("body", "file")}
    for p in programs:
        print("sweep %s: %d body cuts: %d of %d cells; %d file cuts: %d of %d cells"
              % ("(against)" if p != SDCDUMP else "", bodies, totals[p]["body"], whole["body"],
                 len(cuts) - bodies, totals[p]["file"], whole["file"]))


def main(against=None):
    scratch = tempfile.mkdtemp()
    wholes = {}
    try:
        for name, base in DOCS.items():
            rc, out, err = run("--format", "json", base + ".sdc")
            check(rc == 0 and "damaged" not in err, "%s: the whole document gives %d: %s" % (name, rc, err))
            whole = json.loads(out)
            wholes[name] = whole
            check("damaged" not in whole, "%s: the whole document says damaged" % name)
            streams = sorted(os.listdir(base + ".d"))
            for stream in streams:
                size = os.path.getsize(os.path.join(base + ".d", stream))
                for cut in cuts(size):
                    what = "%s %s cut at %d of %d" % (name, stream, cut, size)
                    folder = os.path.join(scratch, "%s-%s-%d.d" % (name, stream, cut))
                    shutil.copytree(base + ".d", folder)
                    os.truncate(os.path.join(folder, stream), cut)
                    dest = folder + ".out"
                    rc, _, err = run("--format", "json", "--output", dest, folder)
                    if rc == 0:
                        with open(os.path.join(dest, os.listdir(dest)[0]), encoding="utf-8") as f:
                            doc = json.load(f)
                        doc["file"] = whole["file"]
                        check(doc == whole and "damaged" not in err,
                              "%s: exit 0, but the output is not the whole document's" % what)
                        continue
                    check(rc == 7, "%s: exit %d, expected 7 (or 0 and the whole document): %s"
                          % (what, rc, err))
                    if rc == 7:
                        check_damaged(what, folder, whole, dest, err, stream)
            data = open(base + ".sdc", "rb").read()
            for cut in (8, 512, len(data) // 2, len(data) - 1):
                what = "%s.sdc cut at %d of %d" % (name, cut, len(data))
                path = os.path.join(scratch, "%s-%d.sdc" % (name, cut))
                with open(path, "wb") as f:
                    f.write(data[:cut])
                dest = path + ".out"
                rc, _, err = run("--format", "json", "--output", dest, path)
                check(rc == 7, "%s: exit %d, expected 7: %s" % (what, rc, err))
                if rc == 7:
                    check_damaged(what, path, whole, dest, err, "container")

        # The other formats write what was read too; standard output as well.
        folder = os.path.join(scratch, "sheets-cut.d")
        shutil.copytree(DOCS["sheets"] + ".d", folder)
        os.truncate(os.path.join(folder, "StarCalcDocument"),
                    os.path.getsize(os.path.join(folder, "StarCalcDocument")) // 2)
        rc, out, err = run("--sheet", "1", folder)
        check(rc == 7 and out, "CSV to standard output: exit %d, %r" % (rc, out))
        damaged_line(err, folder, "CSV to standard output")
        rc, out, err = run("--info", folder)
        check(rc == 7 and b"\nDamaged: the document is damaged: " in out, "--info: exit %d, %r" % (rc, out))
        for fmt in ("csv", "text", "ods", "xlsx"):
            dest = os.path.join(scratch, "formats-" + fmt)
            rc, _, err = run("--format", fmt, "--output", dest, folder)
            written = os.listdir(dest) if os.path.isdir(dest) else []
            check(rc == 7 and written and not [f for f in written if f.startswith(".")],
                  "%s: exit %d, written %s" % (fmt, rc, written))
        sweep(scratch, wholes, against)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("cut documents: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    SDCDUMP = os.path.abspath(sys.argv[1])
    AGAINST = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--against" else None
    sys.exit(main(AGAINST))
