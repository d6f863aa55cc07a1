#!/usr/bin/python3
"""Reads the HTML pages sdcdump writes with an HTML5 parser and compares them
with sdcdump's JSON of the same document.

    check_html.py SDCDUMP DOCUMENT...

For each document: --format json and --format html to standard output. The
page must parse without a single parse error (html5lib's strict mode, the
HTML standard's parsing rules) and as XML (XHTML, as XML clients read it), hold no script, no element that loads
anything from elsewhere and no event attribute, and show what JSON holds:
every property and user field in the list, every version, every sheet's name
and every cell at its row and column with the text JSON gives it (texts with
their line breaks as <br/>), no cell more.
"""
import json
import os
import subprocess
import sys
from xml.etree import ElementTree

import html5lib

NS = "{http://www.w3.org/1999/xhtml}"
failures = []


def fail(doc, what):
    failures.append(f"{os.path.basename(doc)}: {what}")


def shown(text):
    """What the page can show of a text: controls other than tab and line
    breaks and the noncharacters become U+FFFD, CR LF and CR a line break."""
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    out = []
    for c in text:
        o = ord(c)
        if (o < 0x20 and c not in "\t\n") or 0x7F <= o < 0xA0 or 0xFDD0 <= o <= 0xFDEF \
                or (o & 0xFFFE) == 0xFFFE:
            c = "\ufffd"
        out.append(c)
    return "".join(out)


def text_of(element):
    """An element's text, <br> read as a line break."""
    parts = [element.text or ""]
    for child in element:
        if child.tag == NS + "br":
            parts.append("\n")
        else:
            parts.append(text_of(child))
        parts.append(child.tail or "")
    return "".join(parts)


def column_number(name):
    n = 0
    for c in name:
        n = n * 26 + ord(c) - ord("A") + 1
    return n - 1


def check(sdcdump, doc):
    data = json.loads(subprocess.run([sdcdump, "--format", "json", doc], check=True,
                                     capture_output=True).stdout)
    page = subprocess.run([sdcdump, "--format", "html", doc], check=True, capture_output=True).stdout
    try:
        tree = html5lib.HTMLParser(strict=True, namespaceHTMLElements=True).parse(page)
    except html5lib.html5parser.ParseError as e:
        fail(doc, f"not valid HTML: {e}")
        return
    # The same page is XHTML for clients that read it with an XML parser.
    try:
        root = ElementTree.fromstring(page)
        if root.tag != NS + "html":
            fail(doc, f"the XML root is {root.tag}, not XHTML's html")
    except ElementTree.ParseError as e:
        fail(doc, f"not well-formed XML: {e}")
    for element in tree.iter():
        tag = element.tag.replace(NS, "")
        if tag in ("script", "img", "iframe", "object", "embed", "link", "base", "form"):
            fail(doc, f"<{tag}> in the page")
        for attribute in element.attrib:
            if attribute in ("src", "href", "action") or attribute.startswith("on"):
                fail(doc, f"attribute {attribute} on <{tag}>")

    # The properties and user fields, in the order JSON gives them.
    listed = []
    for dl in tree.iter(NS + "dl"):
        items = list(dl)
        listed += [(text_of(dt), text_of(dd)) for dt, dd in zip(items[0::2], items[1::2])]
    properties = dict(data.get("properties", {}))
    fields = properties.pop("userFields", [])
    # A stamp is shown by its exact value; the document's own text of it
    # ("createdText") only when there is no exact value.
    expected = [(shown(k).replace("\n", " "), shown(str(v))) for k, v in properties.items()
                if not (k.endswith("Text") and k[:-4] in properties)]
    for field in fields:
        expected.append((shown(field["name"]).replace("\n", " "),
                         shown(field["value"])))
    if listed != expected:
        fail(doc, f"properties {listed} != {expected}")

    sections = [s for s in tree.iter(NS + "section")]
    tables = [t for t in tree.iter(NS + "table") if t.get("class") == "versions"]
    versions = data.get("versions", [])
    if versions:
        rows = [[text_of(td) for td in tr.iter(NS + "td")] for tr in tables[0].iter(NS + "tr")][1:]
        want = [[shown(v["name"]), shown(v["date"] or v["dateText"]), shown(v["comment"])] for v in versions]
        if rows != want:
            fail(doc, f"versions {rows} != {want}")
    elif tables:
        fail(doc, "a version table without versions")

    if len(sections) != len(data["sheets"]):
        fail(doc, f"{len(sections)} sheet sections for {len(data['sheets'])} sheets")
    for section, sheet in zip(sections, data["sheets"]):
        name = text_of(next(section.iter(NS + "h2")))
        if name != shown(sheet["name"]).replace("\n", " "):
            fail(doc, f"sheet name {name!r} != {sheet['name']!r}")
        table = next(section.iter(NS + "table"), None)
        if table is None:  # a sheet without cells: its heading alone
            if sheet["cells"] or sheet["usedColumns"]:
                fail(doc, f"{sheet['name']}: no table for a sheet with cells")
            continue
        trs = list(table.iter(NS + "tr"))
        header = [text_of(th) for th in trs[0].iter(NS + "th")][1:]
        if [column_number(h) for h in header] != list(range(sheet["usedColumns"])):
            fail(doc, f"{sheet['name']}: column heads {header}")
        cells = {}
        for tr in trs[1:]:
            row = int(text_of(next(tr.iter(NS + "th")))) - 1
            for column, td in enumerate(tr.iter(NS + "td")):
                text = text_of(td)
                if text or td.get("class") == "n":
                    cells[(row, column)] = text
        want = {(c["row"], c["column"]): shown(c["text"]) for c in sheet["cells"]}
        # An empty text cell shows as an empty cell, which the page does not
        # tell from an empty position.
        want = {k: v for k, v in want.items() if v != ""}
        if cells != want:
            missing = {k: v for k, v in want.items() if cells.get(k) != v}
            extra = {k: v for k, v in cells.items() if k not in want}
            fail(doc, f"{sheet['name']}: cells differ: want {list(missing.items())[:5]}, "
                      f"extra {list(extra.items())[:5]}")


def main():
    sdcdump, docs = sys.argv[1], sys.argv[2:]
    for doc in docs:
        check(sdcdump, doc)
    for f in failures:
        print(f)
    print(f"{len(docs) - len({f.split(':')[0] for f in failures})} passed, "
          f"{len({f.split(':')[0] for f in failures})} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
