#!/usr/bin/python3
"""Checks the example host's lines against sdcdump's JSON of the same document.

    host_matches.py HOST_OUTPUT SDCDUMP_JSON

HOST_OUTPUT holds the lines of examples/host.c (sheet, row, column, value, with
tabs between; a later line for the same position replaces an earlier one).
SDCDUMP_JSON is `sdcdump --format json` of the same file. The texts of the JSON
are UTF-8 from the document's single-byte set (WINDOWS-1252); they are turned
back into the document's bytes and escaped as the host escapes them. Exit 0
when both hold the same cells, 1 with the first difference on stderr.
"""
import json
import math
import sys


def byte_of(ch):
    if ch == "\ufffd":
        return None  # a character past the end of its stream
    try:
        return ch.encode("cp1252")[0]
    except UnicodeEncodeError:
        return ord(ch)  # the bytes that WINDOWS-1252 leaves undefined


def escape(text):
    out = []
    for ch in text:
        b = byte_of(ch)
        if b is None:
            out.append("\\uFFFF")
        elif b == 0x5C:
            out.append("\\\\")
        elif b in (9, 10, 13):
            out.append({9: "\\t", 10: "\\n", 13: "\\r"}[b])
        elif b < 0x20 or b >= 0x80:
            out.append("\\x%02x" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def escape_name(name):
    """A sheet name as the host prints it: only \\ and \\xHH escapes."""
    out = []
    for ch in name:
        b = byte_of(ch)
        b = 0xFF if b is None else b
        out.append("\\\\" if b == 0x5C else "\\x%02x" % b if b < 0x20 or b >= 0x80 else chr(b))
    return "".join(out)


def same_number(printed, value):
    got = float(printed)
    if value is None:
        return not math.isfinite(got)
    return got == float(value)


def main(host_path, json_path):
    host = {}
    with open(host_path, "rb") as f:
        for n, raw in enumerate(f.read().decode("latin-1").split("\n")[:-1], 1):
            parts = raw.split("\t")
            if len(parts) != 4:
                print(f"host line {n} is not four fields: {raw!r}", file=sys.stderr)
                return 1
            host[(parts[0], int(parts[1]), int(parts[2]))] = parts[3]
    with open(json_path, encoding="utf-8") as f:
        doc = json.load(f)
    want = {}
    for sheet in doc["sheets"]:
        for c in sheet["cells"]:
            want[(escape_name(sheet["name"]), c["row"], c["column"])] = c
    for key in sorted(set(host) | set(want)):
        if key not in host:
            print(f"{key}: sdcdump has a cell that the host lacks: {want[key]}", file=sys.stderr)
            return 1
        if key not in want:
            print(f"{key}: the host has a cell that sdcdump lacks: {host[key]!r}", file=sys.stderr)
            return 1
        c, got = want[key], host[key]
        ok = same_number(got, c.get("value")) if c["kind"] == "number" else got == escape(c["text"])
        if not ok:
            print(f"{key}: host {got!r}, sdcdump {c}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
