#!/usr/bin/python3
"""sdcserve's page in a real browser: headless Chromium driven by Selenium
against a sdcserve on a free loopback port.

    page_test.py SDCSERVE SDCDUMP GOLDEN_DIR SAMPLE DOCS_DIR OUT_DIR [SERVER_ARG...]

GOLDEN_DIR holds the golden documents, SAMPLE is the real StarOffice document,
DOCS_DIR the documents serve_make_page_docs writes (tall.sdc, damaged.sdc);
OUT_DIR gets the screenshots (kept, never compared), the downloads and the
server's log; SERVER_ARGs go to sdcserve. What the page shows is held against
sdcdump's JSON of the same document:

  documents  a golden document and the real sample, chosen together (and
             another dropped on the page): one
             article each, the sheets then Properties and Versions as tabs,
             every cell's text in its place and no other cell, the
             properties and versions
  downloads  ODS, XLSX, CSV and JSON of both, each under the document's name;
             the workbooks read back (openpyxl, odfpy) and compared with the
             JSON cells and properties, the CSV of several sheets a zip of one
             file per sheet, the JSON the document's
  errors     not a Calc document, password-protected, no data, damaged: the
             status in words; a damaged one with what was recovered, shown
             and downloaded; a server that cannot be reached, and Try again
  keyboard   tabs by arrow keys, Home and End, Tab into the panel; the grid's
             selection by arrow keys; a download by Enter on its button
  large      65,535 rows: the page holds a window of them, scrolling to the
             end and going to a row show the right rows; a wide sheet, a
             window of columns likewise; a model past the
             page's limit is not read, its downloads stay
  offline    the page loads nothing but itself and its own server's answers,
             writes nothing on the console, and parses as HTML (strictly)
"""
import base64
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import zipfile

import html5lib
import openpyxl

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "workbook"))
sys.path.insert(0, os.path.join(HERE, "..", "html"))
import check_workbooks  # noqa: E402  (the workbook read-back checks, shared)
import check_html  # noqa: E402  (the HTML checks: what a page can show of a text)
import chromium  # noqa: E402  (headless Chromium, shared with the page test of tests/web)

SDCSERVE, SDCDUMP, GOLDEN, SAMPLE, DOCS, OUT = sys.argv[1:7]
SERVER_ARGS = sys.argv[7:]
# The workbook checks' edge document (texts with runs of spaces, tabs, spaces
# at the ends), when the build made it.
EDGE = os.environ.get("SDC_EDGE_DOCUMENT", "")
WAIT = 30  # seconds for anything the page does (a conversion, a download)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what, flush=True)
    return ok


def golden(name):
    return os.path.join(GOLDEN, name)


def model(path):
    """sdcdump's JSON of a document ("-0" kept a number of its own, as the
    workbook checks read it)."""
    run = subprocess.run([SDCDUMP, "--format", "json", path], capture_output=True, text=True)
    return json.loads(run.stdout, parse_int=lambda s: -0.0 if s == "-0" else int(s))


# ---- the server --------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def healthy(port):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        c.request("GET", "/health")
        return c.getresponse().status == 200
    except OSError:
        return False


def start_server(log):
    """sdcserve on a free port, once /health answers; a few ports are tried
    (another program may take the port between the look and the bind)."""
    for _ in range(5):
        port = free_port()
        server = subprocess.Popen([SDCSERVE, "--listen", f"127.0.0.1:{port}", "--workers", "2", *SERVER_ARGS],
                                  stdout=log, stderr=log)
        deadline = time.monotonic() + 20
        # Ends when the server answers, exits, or the deadline passes.
        while time.monotonic() < deadline and server.poll() is None:
            if healthy(port):
                return server, port
            time.sleep(0.1)
        if server.poll() is None:
            server.kill()
        server.wait()
    raise SystemExit("page_test: sdcserve did not start (see %s)" % log.name)


# ---- the browser ---------------------------------------------------------------

def browser(downloads):
    return chromium.browser(downloads, ("--no-sandbox", "--force-device-scale-factor=1",
                                        "--disable-features=Translate"))


def wait(d, condition, what):
    try:
        return WebDriverWait(d, WAIT, poll_frequency=0.1).until(lambda _: condition())
    except TimeoutException:
        check(False, "timed out waiting for " + what)
        return None


def open_files(d, url, paths):
    """The page afresh, the files chosen; the articles once each has its outcome."""
    return chromium.open_files(d, url, paths, wait)


def js(d, script, *args):
    return d.execute_script(script, *args)


def console_errors(d):
    """Console lines of level SEVERE other than the browser's own note that a
    conversion answered with an error status (the page shows those)."""
    return [e["message"] for e in d.get_log("browser")
            if e["level"] == "SEVERE" and "/convert?format=" not in e["message"]]


# ---- what an article shows -------------------------------------------------------

def tab_names(article):
    return [t.get_attribute("textContent") for t in article.find_elements(By.CSS_SELECTOR, "[role=tab]")]


def shown_cells(d, panel):
    """(row, column) -> text of every non-empty cell the panel's grid holds now."""
    return {tuple(k): v for k, v in js(d, """
        const out = [];
        for (const td of arguments[0].querySelectorAll('td[role=gridcell]')) {
          if (td.textContent === '') continue;
          out.push([[Number(td.parentElement.dataset.row), Number(td.dataset.col)], td.textContent]);
        }
        return out;""", panel)}


def drawn_rows(d, panel):
    return js(d, "return arguments[0].querySelectorAll('tbody tr[data-row]').length", panel)


def check_document(d, article, path, dj):
    name = os.path.basename(path)
    check(article.get_attribute("data-status") == "ok", f"{name}: status {article.get_attribute('data-status')}")
    sheets = dj["sheets"]
    versions = "Versions" + (f" ({len(dj['versions'])})" if dj["versions"] else "")
    want_tabs = [s["name"] or f"Sheet {s['index']}" for s in sheets] + ["Properties", versions]
    check(tab_names(article) == want_tabs, f"{name}: tabs {tab_names(article)} != {want_tabs}")
    tabs = article.find_elements(By.CSS_SELECTOR, "[role=tab]")
    for i, sheet in enumerate(sheets):
        tabs[i].click()
        panel = article.find_element(By.ID, tabs[i].get_attribute("aria-controls"))
        check(panel.is_displayed(), f"{name}: sheet {i + 1}'s panel hidden after its tab")
        want = {(c["row"], c["column"]): c["text"] for c in sheet["cells"]}
        if not sheet["cells"]:  # an empty sheet is a tab of its own that says so
            check("holds no cells" in panel.get_attribute("textContent"),
                  f"{name} sheet {sheet['name']!r}: the empty sheet's panel does not say it is empty")
        got = shown_cells(d, panel)
        # Every sheet here is small enough to be drawn whole.
        check(got == want, f"{name} sheet {sheet['name']!r}: cells differ: "
                           f"{sorted(set(got.items()) ^ set(want.items()))[:6]}")
        numbers = js(d, "return Array.from(arguments[0].querySelectorAll('td.num, td.date'), "
                        "td => [Number(td.parentElement.dataset.row), Number(td.dataset.col)])", panel)
        check(sorted(map(tuple, numbers)) == sorted((c["row"], c["column"]) for c in sheet["cells"]
                                                    if c["kind"] == "number"),
              f"{name} sheet {i + 1}: the right-aligned cells are not the number cells")
    # Properties: the page's labels over the document's values.
    tabs[len(sheets)].click()
    panel = article.find_element(By.ID, tabs[len(sheets)].get_attribute("aria-controls"))
    shown = {dd.get_attribute("data-key"): dd.get_attribute("textContent")
             for dd in panel.find_elements(By.CSS_SELECTOR, "dd")}
    props = dj["properties"]
    for key in ("title", "subject", "keywords", "comment", "creator", "changedBy", "editingTime"):
        if key in props:
            check(shown.get(key) == props[key], f"{name}: property {key} {shown.get(key)!r} != {props[key]!r}")
    for key in ("created", "changed", "printed"):
        if key in props:
            check((shown.get(key) or "").startswith(props[key].replace("T", " ")),
                  f"{name}: property {key} {shown.get(key)!r} does not show {props[key]!r}")
            if key + "Text" in props:
                check(props[key + "Text"] in shown[key], f"{name}: {key} without the document's own text")
    if "revision" in props:
        check(shown.get("revision") == str(props["revision"]), f"{name}: revision {shown.get('revision')!r}")
    title = article.find_element(By.CSS_SELECTOR, ".facts").get_attribute("textContent")
    check(props.get("title", "") in title, f"{name}: the title is not under the name ({title!r})")
    # Versions: one row each, name and saving time.
    tabs[-1].click()
    panel = article.find_element(By.ID, tabs[-1].get_attribute("aria-controls"))
    rows = [[td.get_attribute("textContent") for td in tr.find_elements(By.TAG_NAME, "td")]
            for tr in panel.find_elements(By.CSS_SELECTOR, "tbody tr")]
    want_rows = [[v["name"] or "—", v["date"].replace("T", " ") or v["dateText"] or "—", v["comment"]]
                 for v in dj["versions"]]
    check(rows == want_rows, f"{name}: versions {rows} != {want_rows}")
    tabs[0].click()


# ---- downloads -------------------------------------------------------------------

def downloaded(d, folder, filename):
    path = os.path.join(folder, filename)
    # Chromium writes NAME.crdownload and renames it when the file is whole.
    wait(d, lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"), "the download " + filename)
    return path if os.path.exists(path) else None


def check_downloads(d, article, path, dj, folder):
    name = os.path.basename(path)
    stem = os.path.splitext(name)[0]
    before = len(check_workbooks.failures)
    buttons = {b.get_attribute("data-format"): b for b in article.find_elements(By.CSS_SELECTOR, ".downloads button")}
    check(sorted(buttons) == ["csv", "json", "ods", "xlsx"], f"{name}: download buttons {sorted(buttons)}")
    several = len(dj["sheets"]) > 1
    for fmt, suffix in (("ods", "ods"), ("xlsx", "xlsx"), ("csv", "zip" if several else "csv"), ("json", "json")):
        if fmt == "xlsx":  # by the keyboard: focus and Enter
            js(d, "arguments[0].focus()", buttons[fmt])
            check(d.switch_to.active_element == buttons[fmt], f"{name}: the XLSX button takes no focus")
            buttons[fmt].send_keys(Keys.ENTER)
        else:
            buttons[fmt].click()
        got = downloaded(d, folder, f"{stem}.{suffix}")
        if got is None:
            continue
        if fmt == "ods":
            check_workbooks.check_ods(got, name, dj, "")
        elif fmt == "xlsx":
            check_workbooks.check_xlsx(got, name, dj, "")
        elif fmt == "json":
            with open(got, encoding="utf-8") as f:
                served = json.load(f, parse_int=lambda s: -0.0 if s == "-0" else int(s))
            for key in ("sheets", "properties", "versions"):
                check(served.get(key) == dj[key], f"{name}: the JSON download's {key} differ from sdcdump's")
        elif several:
            with zipfile.ZipFile(got) as z:
                members = [m for m in z.namelist() if m.endswith(".csv")]
            check(len(members) == len(dj["sheets"]), f"{name}: CSV zip holds {members}")
        else:
            with open(got, "rb") as f:
                data = f.read()
            if not dj["sheets"][0]["cells"]:
                check(data == b"", f"{name}: the empty sheet's CSV holds {data[:40]!r}")
                continue
            first = data.split(b"\r\n")[0].decode("utf-8")
            cell = dj["sheets"][0]["cells"][0]
            check(cell["text"] in first, f"{name}: CSV's first record {first!r}")
    for f in check_workbooks.failures[before:]:
        check(False, "download: " + f)


# ---- the checks ------------------------------------------------------------------

def documents(d, url, folder):
    # The sample's three sheets, two of them empty; empty sheets between
    # sheets with data; a document without cells (its properties, its sheet).
    paths = [golden("demo.sdc"), SAMPLE, golden("gaps.sdc"), golden("no-data.sdc")]
    articles = open_files(d, url, paths)
    check(len(articles) == len(paths), f"{len(articles)} articles for {len(paths)} documents")
    for article, path in zip(articles, paths):
        check(article.find_element(By.TAG_NAME, "h2").text == os.path.basename(path), "article order")
        dj = model(path)
        check_document(d, article, path, dj)
        check_downloads(d, article, path, dj, folder)
    js(d, "window.scrollTo(0, 0)")
    d.save_screenshot(os.path.join(OUT, "page.png"))
    return articles


# ---- whitespace: texts as the document holds them, in both pages -----------------

def page_text(text):
    """What a page can show of a text (as the HTML checks have it): controls
    U+FFFD, CR LF and CR a line break."""
    return check_html.shown(text)


def whitespace(d, url):
    """Every cell's innerText (what a browser shows, after CSS: a collapsed
    run of spaces shows up here, textContent would not) against the JSON's
    text, in sdcdump's page (every row as wide as its table) and in this
    page's grid; the properties' values likewise."""
    docs = [golden(n + ".sdc") for n in ("cells", "demo", "pools", "own-pools", "properties", "sheets")]
    docs += [SAMPLE] + ([EDGE] if EDGE else [])
    pages = os.path.join(OUT, "pages")
    os.makedirs(pages, exist_ok=True)
    texts = 0
    for path in docs:
        name = os.path.basename(path)
        dj = model(path)
        page = os.path.join(pages, name + ".html")
        with open(page, "wb") as f:
            f.write(subprocess.run([SDCDUMP, "--format", "html", path], capture_output=True, check=True).stdout)
        d.get("file://" + page)
        sections = js(d, """
            return Array.from(document.querySelectorAll('section.sheet'), s => ({
              name: s.querySelector('h2').innerText,
              rows: Array.from(s.querySelectorAll('tr'), tr => Array.from(tr.children, c => c.innerText))}));""")
        check(len(sections) == len(dj["sheets"]), f"sdcdump page {name}: {len(sections)} sheets")
        for section, sheet in zip(sections, dj["sheets"]):
            where = f"sdcdump page {name} sheet {sheet['name']!r}"
            check(section["name"] == page_text(sheet["name"]).replace("\n", " "),
                  f"{where}: heading {section['name']!r}")
            width = sheet["usedColumns"] + 1
            ragged = [r[0] for r in section["rows"] if len(r) != width]
            check(not ragged, f"{where}: rows {ragged[:5]} are not {width} cells wide")
            want = {(c["row"], c["column"]): page_text(c["text"]) for c in sheet["cells"]}
            got = {(int(r[0]) - 1, c): t for r in section["rows"][1:] for c, t in enumerate(r[1:]) if t != ""}
            texts += len(want)
            check(got == want, f"{where}: shown otherwise: {sorted(set(got.items()) ^ set(want.items()))[:4]}")
        values = js(d, "return Array.from(document.querySelectorAll('dl.properties dd'), dd => dd.innerText)")
        props = dict(dj["properties"])
        fields = props.pop("userFields", [])
        # The companions of exact stamps are not listed, as in the HTML checks.
        want = [page_text(str(v)) for k, v in props.items() if not (k.endswith("Text") and k[:-4] in props)]
        want += [page_text(f["value"]) for f in fields]
        check(values == want, f"sdcdump page {name}: properties shown {values} != {want}")
    # This page's grid (white-space: pre) and its properties (pre-wrap).
    articles = open_files(d, url, [golden("cells.sdc"), golden("pools.sdc"), golden("properties.sdc")])
    for article, path in zip(articles, ("cells.sdc", "pools.sdc", "properties.sdc")):
        dj = model(golden(path))
        tabs = article.find_elements(By.CSS_SELECTOR, "[role=tab]")
        for i, sheet in enumerate(dj["sheets"]):
            tabs[i].click()
            panel = article.find_element(By.ID, tabs[i].get_attribute("aria-controls"))
            got = {tuple(k): v for k, v in js(d, """
                const out = [];
                for (const td of arguments[0].querySelectorAll('td[role=gridcell]'))
                  if (td.textContent !== '') out.push([[Number(td.parentElement.dataset.row), Number(td.dataset.col)], td.innerText]);
                return out;""", panel)}
            want = {(c["row"], c["column"]): c["text"] for c in sheet["cells"]}
            texts += len(want)
            check(got == want, f"page {path} sheet {sheet['name']!r}: shown otherwise: "
                               f"{sorted(set(got.items()) ^ set(want.items()))[:4]}")
        tabs[len(dj["sheets"])].click()
        panel = article.find_element(By.ID, tabs[len(dj["sheets"])].get_attribute("aria-controls"))
        shown = js(d, "return Object.fromEntries(Array.from(arguments[0].querySelectorAll('dd'), "
                      "dd => [dd.dataset.key, dd.innerText]))", panel)
        props = dj["properties"]
        for key in ("title", "subject", "keywords", "comment", "creator", "changedBy"):
            if key in props:
                check(shown.get(key) == props[key], f"page {path}: {key} shown as {shown.get(key)!r}")
        for key in ("created", "changed", "printed"):
            if key not in props and key + "Text" in props:  # no instant: the document's text
                check(shown.get(key) == props[key + "Text"], f"page {path}: {key} shown as {shown.get(key)!r}")
    print(f"whitespace: {texts} texts compared in both pages", flush=True)


def keyboard(d, article):
    tabs = article.find_elements(By.CSS_SELECTOR, "[role=tab]")
    n = len(tabs)

    def selected():
        return [t.get_attribute("aria-selected") == "true" for t in tabs].index(True)

    def state(i, what):
        active = d.switch_to.active_element
        check(selected() == i and active == tabs[i], f"keyboard {what}: tab {selected()} selected, "
                                                     f"focus on {active.get_attribute('textContent')!r}")
        panels = [article.find_element(By.ID, t.get_attribute("aria-controls")) for t in tabs]
        check([p.is_displayed() for p in panels] == [j == i for j in range(n)],
              f"keyboard {what}: the panels shown are not the selected tab's")
        check([t.get_attribute("tabindex") for t in tabs] == ["0" if j == i else "-1" for j in range(n)],
              f"keyboard {what}: only the selected tab is in the tab order")

    tabs[0].click()
    state(0, "click")
    tabs[0].send_keys(Keys.ARROW_RIGHT)
    state(1, "ArrowRight")
    d.switch_to.active_element.send_keys(Keys.END)
    state(n - 1, "End")
    d.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    state(0, "ArrowRight past the last")
    d.switch_to.active_element.send_keys(Keys.ARROW_LEFT)
    state(n - 1, "ArrowLeft before the first")
    d.switch_to.active_element.send_keys(Keys.HOME)
    state(0, "Home")
    d.switch_to.active_element.send_keys(Keys.TAB)
    panel = article.find_element(By.ID, tabs[0].get_attribute("aria-controls"))
    check(d.switch_to.active_element == panel, "Tab from the selected tab does not reach its panel")
    # The grid: arrows move the selection, the line below says what the cell holds.
    viewport = panel.find_element(By.CSS_SELECTOR, ".viewport")
    js(d, "arguments[0].focus()", viewport)
    viewport.send_keys(Keys.ARROW_DOWN, Keys.ARROW_RIGHT)
    inspector = panel.find_element(By.CSS_SELECTOR, ".inspector").get_attribute("textContent")
    check(inspector.startswith("B2") and "120" in inspector, f"grid keys: the inspector says {inspector!r}")
    chosen = panel.find_elements(By.CSS_SELECTOR, "td[aria-selected=true]")
    check(len(chosen) == 1 and chosen[0].text == "120", "grid keys: the selected cell is not B2")
    check(len(chosen) == 1 and viewport.get_attribute("aria-activedescendant") == chosen[0].get_attribute("id"),
          "grid keys: the grid does not name the selected cell as its active one")
    viewport.send_keys(Keys.CONTROL, Keys.END)
    inspector = panel.find_element(By.CSS_SELECTOR, ".inspector").get_attribute("textContent")
    check(inspector.startswith("D5"), f"Ctrl+End: the inspector says {inspector!r}")


def errors(d, url, folder):
    damaged = os.path.join(DOCS, "damaged.sdc")
    cases = [  # file, status, words the notice holds
        (golden("not-compound.sdc"), "not-sdc", ["Not a StarOffice Calc document"]),
        (golden("protected.sdc"), "password", ["Password-protected"]),
        (damaged, "damaged", ["Damaged: the reading ended in sheet 2", "showing what was recovered"]),
    ]
    articles = open_files(d, url, [c[0] for c in cases])
    for article, (path, status, words) in zip(articles, cases):
        name = os.path.basename(path)
        got = article.get_attribute("data-status")
        check(got == status, f"{name}: status {got!r}, not {status!r}")
        notice = " ".join(n.get_attribute("textContent") for n in article.find_elements(By.CSS_SELECTOR, ".notice"))
        for w in words:
            check(w in notice, f"{name}: the notice {notice!r} does not say {w!r}")
        enabled = [b.is_enabled() for b in article.find_elements(By.CSS_SELECTOR, ".downloads button")]
        check(all(enabled) if status == "damaged" else not any(enabled),
              f"{name}: download buttons enabled {enabled}")
    # What was read of the damaged document is shown as read.
    dj = model(damaged)
    check(dj.get("damaged", "").endswith("sheet 2, after 10 cells"), f"damaged.sdc reads as {dj.get('damaged')!r}")
    article = articles[-1]
    panel = article.find_element(By.CSS_SELECTOR, "[role=tabpanel]:not([hidden])")
    want = {(c["row"], c["column"]): c["text"] for c in dj["sheets"][0]["cells"]}
    check(shown_cells(d, panel) == want and want, "damaged.sdc: the recovered sheet's cells are not shown")
    # Its download holds the same (the server answers 422 with the workbook).
    article.find_element(By.CSS_SELECTOR, ".downloads button[data-format=xlsx]").click()
    got = downloaded(d, folder, "damaged.xlsx")
    if got is not None:
        ws = openpyxl.load_workbook(got).worksheets[0]
        cells = {(r - 1, col - 1): c.value for (r, col), c in ws._cells.items() if c.value is not None}
        read = {(c["row"], c["column"]): c["text"] if c["kind"] == "text" else c["value"]
                for c in dj["sheets"][0]["cells"]}
        check(cells == read, f"damaged.xlsx: {cells} != {read}")
    check(not article.find_elements(By.CSS_SELECTOR, ".notice.error"), "damaged.sdc: its download reported as failed")
    js(d, "window.scrollTo(0, 0)")
    d.save_screenshot(os.path.join(OUT, "page-errors.png"))
    # Closing a document by the keyboard: it goes, the focus to the next one's close button.
    first = articles[0]
    close = first.find_element(By.CSS_SELECTOR, ".doc-head button.quiet")
    js(d, "arguments[0].focus()", close)
    close.send_keys(Keys.ENTER)
    left = d.find_elements(By.CSS_SELECTOR, "article.doc")
    check(len(left) == len(cases) - 1, f"closing: {len(left)} documents left of {len(cases)}")
    check(left and d.switch_to.active_element == left[0].find_element(By.CSS_SELECTOR, ".doc-head button.quiet"),
          "closing: the focus is not on the next document's close button")


def large(d, url):
    (article,) = open_files(d, url, [os.path.join(DOCS, "tall.sdc")])
    panel = article.find_element(By.CSS_SELECTOR, "[role=tabpanel]:not([hidden])")
    table = panel.find_element(By.CSS_SELECTOR, "table.grid")
    check(table.get_attribute("data-rows") == "65535", f"tall.sdc: {table.get_attribute('data-rows')} rows")
    viewport = panel.find_element(By.CSS_SELECTOR, ".viewport")
    check(viewport.get_attribute("role") == "grid" and viewport.get_attribute("aria-rowcount") == "65536",
          "tall.sdc: the grid's aria-rowcount is not the rows and the header")
    check(drawn_rows(d, panel) < 200, f"tall.sdc: {drawn_rows(d, panel)} rows in the page at first")

    def row_shown(r):
        return js(d, "const tr = arguments[0].querySelector('tr[data-row=\"' + arguments[1] + '\"]');"
                     "return tr ? Array.from(tr.querySelectorAll('td[role=gridcell]'), c => c.textContent) : null", panel, r)

    js(d, "arguments[0].scrollTop = arguments[0].scrollHeight", viewport)
    last = wait(d, lambda: row_shown(65534), "the last row after scrolling to the end")
    check(last is not None and last[:2] == ["65535", "row 65535"], f"tall.sdc: the last row shows {last}")
    check(drawn_rows(d, panel) < 200, f"tall.sdc: {drawn_rows(d, panel)} rows in the page at the end")
    go = panel.find_element(By.CSS_SELECTOR, "input[aria-label='Go to row']")
    go.send_keys("40000", Keys.ENTER)
    row = wait(d, lambda: row_shown(39999), "row 40000 after going to it")
    check(row is not None and row[:2] == ["40000", "row 40000"], f"tall.sdc: row 40000 shows {row}")
    check(d.switch_to.active_element == viewport, "going to a row does not focus the grid")
    visible = js(d, """const v = arguments[0].getBoundingClientRect();
        const r = arguments[0].querySelector('tr[data-row="39999"]').getBoundingClientRect();
        return r.top >= v.top && r.bottom <= v.bottom;""", viewport)
    check(visible, "row 40000 is drawn but not in view")
    check(drawn_rows(d, panel) < 200, f"tall.sdc: {drawn_rows(d, panel)} rows in the page after going to a row")
    d.save_screenshot(os.path.join(OUT, "page-large.png"))
    # A wide sheet draws a window of its 256 columns; Ctrl+End brings the far
    # cell (IV1) into it and into view.
    (article,) = open_files(d, url, [golden("sheets.sdc")])
    tab = [t for t in article.find_elements(By.CSS_SELECTOR, "[role=tab]") if t.text == "Wide"][0]
    tab.click()
    panel = article.find_element(By.ID, tab.get_attribute("aria-controls"))
    viewport = panel.find_element(By.CSS_SELECTOR, ".viewport")
    drawn = js(d, "return arguments[0].querySelectorAll('td[role=gridcell]').length", panel)
    check(0 < drawn < 64, f"sheets.sdc Wide: {drawn} of 256 columns drawn")
    js(d, "arguments[0].focus()", viewport)
    viewport.send_keys(Keys.CONTROL, Keys.END)
    far = wait(d, lambda: js(d, "return arguments[0].querySelector('td[data-col=\"255\"]')", panel), "column IV drawn")
    if far is not None:
        check(far.text == "4" and far.get_attribute("aria-selected") == "true", f"sheets.sdc IV1: {far.text!r}")
        inside = js(d, """const v = arguments[0].getBoundingClientRect(), c = arguments[1].getBoundingClientRect();
            return c.left >= v.left && c.right <= v.right + 1;""", viewport, far)
        check(inside, "sheets.sdc IV1 is drawn but not in view")
        check(js(d, "return arguments[0].querySelectorAll('td[role=gridcell]').length", panel) < 64,
              "sheets.sdc Wide: too many columns drawn at its end")
    # Past the page's limit (here 1 MB, the address's show-limit) the model is
    # not read, and the downloads stay.
    (article,) = open_files(d, url + "?show-limit=1", [os.path.join(DOCS, "tall.sdc")])
    check(article.get_attribute("data-status") == "too-large-to-show",
          f"tall.sdc past show-limit: status {article.get_attribute('data-status')!r}")
    notice = article.find_element(By.CSS_SELECTOR, ".notice").get_attribute("textContent")
    check("Too large to show here" in notice and "1 MB" in notice, f"tall.sdc past show-limit: {notice!r}")
    check(not article.find_elements(By.CSS_SELECTOR, "[role=tab]"), "tall.sdc past show-limit: tabs shown")
    check(all(b.is_enabled() for b in article.find_elements(By.CSS_SELECTOR, ".downloads button")),
          "tall.sdc past show-limit: the downloads are disabled")


def dropped(d, url):
    """A file dropped on the page opens as a chosen one does (the drop made
    in the page: a DragEvent carrying the file, as the browser gives it)."""
    d.get(url)
    with open(golden("cells.sdc"), "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    js(d, """const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], 'cells.sdc'));
        const area = document.getElementById('drop');
        area.dispatchEvent(new DragEvent('dragenter', {dataTransfer: dt, bubbles: true}));
        window.__over = area.classList.contains('over');
        area.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""", data)
    check(js(d, "return window.__over"), "a file dragged over the page does not mark the drop area")
    check(not js(d, "return document.getElementById('drop').classList.contains('over')"), "the drop area stays marked")
    wait(d, lambda: d.find_elements(By.CSS_SELECTOR, "article.doc[data-status]"), "the dropped document")
    articles = d.find_elements(By.CSS_SELECTOR, "article.doc")
    if check(len(articles) == 1, f"{len(articles)} articles for one dropped file"):
        check_document(d, articles[0], golden("cells.sdc"), model(golden("cells.sdc")))


def retry(d, url):
    """A server that cannot be reached is said so, with a button that asks
    again (the first request made to fail in the page itself)."""
    d.get(url)
    js(d, """const real = window.fetch;
        window.fetch = function () { window.fetch = real; return Promise.reject(new TypeError('Failed to fetch')); };""")
    d.find_element(By.ID, "files").send_keys(os.path.abspath(golden("demo.sdc")))
    wait(d, lambda: d.find_elements(By.CSS_SELECTOR, "article.doc[data-status]"), "the failed request's outcome")
    article = d.find_element(By.CSS_SELECTOR, "article.doc")
    check(article.get_attribute("data-status") == "unreachable", f"retry: status {article.get_attribute('data-status')!r}")
    buttons = article.find_elements(By.CSS_SELECTOR, ".notice button.retry")
    if check(len(buttons) == 1, "retry: no Try again button when the server cannot be reached"):
        buttons[0].send_keys(Keys.ENTER)
        wait(d, lambda: article.get_attribute("data-status") == "ok", "the document after Try again")
        check(not article.find_elements(By.CSS_SELECTOR, ".notice"), "retry: the old notice stays")
        check(all(b.is_enabled() for b in article.find_elements(By.CSS_SELECTOR, ".downloads button")),
              "retry: the downloads stay disabled")


def offline(d, url):
    """Nothing but the page itself and this server's answers was loaded; the
    page as served is valid HTML (html5lib's strict parser)."""
    origin = url.rstrip("/")
    where = urllib.parse.urlsplit(url)
    c = http.client.HTTPConnection(where.hostname, where.port, timeout=10)
    c.request("GET", "/")
    r = c.getresponse()
    page = r.read()
    check(r.status == 200 and r.getheader("Content-Type", "").startswith("text/html"),
          f"GET /: {r.status} {r.getheader('Content-Type')}")
    try:
        html5lib.HTMLParser(strict=True).parse(page)
    except html5lib.html5parser.ParseError as e:
        check(False, f"the page does not parse as HTML: {e}")
    names = js(d, "return performance.getEntriesByType('resource').map(e => e.name)")
    outside = [n for n in names if not n.startswith(origin + "/") and not n.startswith("data:")]
    check(not outside, f"the page loaded {outside}")
    refs = js(d, "return Array.from(document.querySelectorAll('[src], link[href]'), e => e.getAttribute('src') || e.getAttribute('href'))")
    check(all(r.startswith("data:") for r in refs), f"the page refers to {refs}")


def main():
    os.makedirs(OUT, exist_ok=True)
    folder = os.path.join(OUT, "downloads")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(OUT, "sdcserve.log"), "w") as log:
        server, port = start_server(log)
        url = f"http://127.0.0.1:{port}/"
        d = None
        try:
            d = browser(folder)
            whitespace(d, url)
            articles = documents(d, url, folder)
            offline(d, url)
            keyboard(d, articles[0])
            for line in console_errors(d):
                check(False, "console: " + line)
            dropped(d, url)
            retry(d, url)
            errors(d, url, folder)
            large(d, url)
            for line in console_errors(d):
                check(False, "console: " + line)
        finally:
            if d is not None:
                d.quit()
            server.send_signal(signal.SIGTERM)
            try:
                check(server.wait(timeout=20) == 0, f"sdcserve exited {server.returncode} on SIGTERM")
            except subprocess.TimeoutExpired:
                server.kill()
                check(False, "sdcserve did not exit on SIGTERM")
    print(f"page test: {len(failures)} failures; screenshots in {OUT}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
