#!/usr/bin/python3
"""Checks the example host's lines against sdcdump's JSON of the same document.

    host_matches.py HOST_OUTPUT SDCDUMP_JSON

HOST_OUTPUT holds the lines of examples/host.c (sheet, row, column, value, with
tabs between; a later line for the same position replaces an earlier one).
SDCDUMP_JSON is `sdcdump --format json` of the same file. The host decodes the
document's texts and sheet names as sdcdump does (UTF-8 from WINDOWS-1252,
U+FFFD for a character past the end of its stream), so the JSON's texts are
only escaped as the host escapes them. Exit 0 when both hold the same cells,
1 with the first difference on stderr.
"""
import json
import math
import sys


def escape(text):
    """A text or sheet name as the host prints it: \\, \\t, \\n, \\r, \\xHH below 0x20."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch in "\t\n\r":
            out.append({"\t": "\\t", "\n": "\\n", "\r": "\\r"}[ch])
        elif ord(ch) < 0x20:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def same_number(printed, value):
    got = float(printed)
    if value is None:
        return not math.isfinite(got)
    return got == float(value)


def main(host_path, json_path):
    host = {}
    with open(host_path, "rb") as f:
        for n, raw in enumerate(f.read().decode("utf-8").split("\n")[:-1], 1):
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
            want[(escape(sheet["name"]), c["row"], c["column"])] = c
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
