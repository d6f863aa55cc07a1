#!/usr/bin/python3
"""Reads the Markdown sdcdump writes with a Markdown parser and compares it
with sdcdump's JSON of the same document.

    check_markdown.py SDCDUMP DOCUMENT...

For each document: --format json, --format md and --format md --header-row
to standard output. The Markdown is turned into HTML by Python-Markdown with
its tables extension (GitHub's table syntax) and that is parsed by html5lib.
It must show the title (the title property, else the file's name) as the one
<h1>, each sheet's name as an <h2> and then its table: the header row of the
column letters (or, with --header-row, the sheet's first row), every row
that holds cells with its number first, every cell at its column with the
text JSON gives it (line breaks as <br>), no cell more; a sheet without cells
said to be empty. Markdown trims a cell's edges and HTML shows a run of
whitespace as one space: texts are compared so.
"""
import json
import os
import subprocess
import sys

import html5lib
import markdown

NS = "{http://www.w3.org/1999/xhtml}"
failures = []


def fail(doc, what):
    failures.append(f"{os.path.basename(doc)}: {what}")


def shown(text):
    """What the Markdown shows of a text: controls other than the tab
    U+FFFD, every line break one, whitespace as HTML shows it."""
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    text = "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n") or 0x7F <= ord(c) < 0xA0 else c
                   for c in text)
    return "\n".join(" ".join(line.split()) for line in text.split("\n"))


def text_of(element):
    """An element's text, <br> read as a line break, whitespace as shown."""
    def walk(e):
        parts = [e.text or ""]
        for child in e:
            parts.append("\n" if child.tag == NS + "br" else walk(child))
            parts.append(child.tail or "")
        return "".join(parts)
    return "\n".join(" ".join(line.split()) for line in walk(element).split("\n"))


def column_letters(n):
    name = ""
    n += 1
    while n:
        n, r = divmod(n - 1, 26)
        name = chr(ord("A") + r) + name
    return name


def check(doc, dj, md, header_row):
    mode = "md --header-row" if header_row else "md"
    html = markdown.markdown(md, extensions=["tables"])
    root = html5lib.parse(html)
    body = root.find(NS + "body")
    blocks = list(body)
    title = next((v for k, v in dj["properties"].items() if k == "title" and v), None)
    want_title = shown(title if title is not None else os.path.basename(dj["file"]))
    h1 = [b for b in blocks if b.tag == NS + "h1"]
    if len(h1) != 1 or text_of(h1[0]) != " ".join(want_title.split()):
        fail(doc, f"{mode}: title {[text_of(h) for h in h1]} != {want_title!r}")
    h2 = [i for i, b in enumerate(blocks) if b.tag == NS + "h2"]
    if len(h2) != len(dj["sheets"]):
        fail(doc, f"{mode}: {len(h2)} sheet headings, JSON {len(dj['sheets'])} sheets")
    for at, sheet in zip(h2, dj["sheets"]):
        name = text_of(blocks[at])
        where = f"{mode} sheet {sheet['name']!r}"
        if name != " ".join(shown(sheet["name"]).split()):
            fail(doc, f"{where}: heading {name!r}")
        after = blocks[at + 1] if at + 1 < len(blocks) else None
        if not sheet["cells"]:
            if after is None or after.tag != NS + "p" or text_of(after) != "This sheet is empty.":
                fail(doc, f"{where}: without cells, not said to be empty")
            continue
        if after is None or after.tag != NS + "table":
            fail(doc, f"{where}: no table after the heading")
            continue
        head = [text_of(th) for th in after.find(NS + "thead").iter(NS + "th")]
        width = sheet["usedColumns"]
        cells = {(c["row"], c["column"]): shown(c["text"]) for c in sheet["cells"]}
        if header_row:
            want_head = [""] + [cells.pop((0, c), "") for c in range(width)]
        else:
            want_head = [""] + [column_letters(c) for c in range(width)]
        if head != want_head:
            fail(doc, f"{where}: header {head[:8]} != {want_head[:8]}")
        tbody = after.find(NS + "tbody")
        rows = list(tbody.iter(NS + "tr")) if tbody is not None else []
        want_rows = sorted({r for r, _ in cells})
        got_rows = []
        for tr in rows:
            tds = [text_of(td) for td in tr.iter(NS + "td")]
            if not want_rows and not any(tds):
                continue  # a table of its header alone: the parser's one empty row
            if len(tds) != width + 1:
                fail(doc, f"{where}: row {tds[:1]} has {len(tds) - 1} columns, not {width}")
            if not tds or not tds[0].isdigit():
                fail(doc, f"{where}: a row without its number: {tds[:3]}")
                continue
            r = int(tds[0]) - 1
            got_rows.append(r)
            for c, text in enumerate(tds[1:]):
                want = cells.get((r, c), "")
                if text != want:
                    fail(doc, f"{where} cell ({r},{c}): {text!r} != {want!r}")
        if got_rows != want_rows:
            fail(doc, f"{where}: rows {got_rows[:10]} != {want_rows[:10]}")


def main():
    sdcdump, docs = sys.argv[1], sys.argv[2:]
    for doc in docs:
        json_run = subprocess.run([sdcdump, "--format", "json", doc], capture_output=True, text=True)
        for header_row in (False, True):
            args = [sdcdump, "--format", "md"] + (["--header-row"] if header_row else []) + [doc]
            run = subprocess.run(args, capture_output=True)
            if run.returncode != json_run.returncode:
                fail(doc, f"md: exit {run.returncode}, json {json_run.returncode}")
                continue
            if json_run.returncode not in (0, 7):  # 7: damaged, what was read is written
                if run.stdout:
                    fail(doc, "md: a refused document wrote something")
                continue
            check(doc, json.loads(json_run.stdout), run.stdout.decode("utf-8"), header_row)
    for f in failures:
        print("FAIL", f)
    print(f"Markdown read back: {len(docs)} documents, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
