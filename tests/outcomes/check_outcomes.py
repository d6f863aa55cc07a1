#!/usr/bin/env python3
"""The exit statuses that sdcdump --help, its manual and the man page list
are the host library's table of outcomes (host/lib/outcomes.h), line for line.

    check_outcomes.py SDCDUMP docs/sdcdump.md docs/sdcdump.1

sdcdump --list-outcomes prints the table; its rows are grouped by exit status
as the documents list them (the descriptions of rows that share one joined by
"; or "), and each document's list must be exactly those lines, in order.
The Python package's exceptions are checked against the same table by
python/tests/test_outcomes.py.
"""
import os
import re
import subprocess
import sys


def table(sdcdump):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    out = subprocess.run([sdcdump, "--list-outcomes"], check=True, capture_output=True,
                         text=True, env=env).stdout
    rows = [line.split("\t") for line in out.splitlines()]
    if not rows or any(len(r) != 7 for r in rows):
        sys.exit(f"FAIL sdcdump --list-outcomes printed no table:\n{out}")
    return rows


def exit_lines(rows):
    """(exit, text) per exit status in increasing order; Crashed's is 128+N."""
    by_exit = {}
    for word, exit_status, scope, _python, _http, _permanent, text in rows:
        label = "128+N" if word == "crashed" else exit_status
        by_exit.setdefault(int(exit_status), (label, []))[1].append(text)
    return [(label, "; or ".join(texts)) for _, (label, texts) in sorted(by_exit.items())]


def help_lines(sdcdump):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    text = subprocess.run([sdcdump, "--help"], check=True, capture_output=True, text=True,
                          env=env).stdout
    section = text.split("\nExit status:\n", 1)[1].split("\n\n", 1)[0]
    lines = []
    for line in section.splitlines():
        m = re.match(r"\s*(\d+(?:\+N)?)  (\S.*)$", line)
        if m and not line.startswith(" " * 7):
            lines.append([m.group(1), m.group(2)])
        elif lines:
            lines[-1][1] += " " + line.strip()
    return [tuple(x) for x in lines]


def readme_lines(path):
    text = open(path, encoding="utf-8").read()
    block = text.split("| status | meaning |\n|---|---|\n", 1)[1].split("\n\n", 1)[0]
    return [tuple(cell.strip() for cell in row.strip("|").split("|", 1))
            for row in block.splitlines()]


def plain_roff(text):
    for code in (r"\fB", r"\fR", r"\fI", r"\fP"):
        text = text.replace(code, "")
    return text.replace(r"\-", "-").replace(r"\(aq", "'").replace(r"\e", "\\")


def man_lines(path):
    text = open(path, encoding="utf-8").read()
    section = text.split("\n.SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
    lines = []
    for item in section.split(".TP\n")[1:]:
        head, *body = item.strip("\n").split("\n")
        lines.append((plain_roff(head.removeprefix(".B ")), plain_roff(" ".join(body))))
    return lines


def main():
    sdcdump, readme, man = sys.argv[1:4]
    want = exit_lines(table(sdcdump))
    plain = [(e, t.replace("`", "")) for e, t in want]
    sentence = [(e, t[0].upper() + t[1:] + ".") for e, t in plain]
    failed = 0
    for name, got, expected in (("sdcdump --help", help_lines(sdcdump), plain),
                                (readme, readme_lines(readme), want),
                                (man, man_lines(man), sentence)):
        if got != expected:
            failed += 1
            print(f"FAIL {name} does not list the exit statuses as the table of outcomes has them:")
            for line in sorted(set(expected) - set(got), key=expected.index):
                print(f"  missing: {line[0]}  {line[1]}")
            for line in sorted(set(got) - set(expected), key=got.index):
                print(f"  not in the table: {line[0]}  {line[1]}")
            if set(got) == set(expected):
                print("  (the order differs)")
    print(f"outcomes: {len(want)} exit statuses, 3 documents checked, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
