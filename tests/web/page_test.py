#!/usr/bin/python3
"""The page of build/web/ in a real browser: headless Chromium driven by
Selenium against a plain static file server on a free loopback port (the
server knows nothing of the documents: it serves files).

    page_test.py BUILD_WEB SDCDUMP GOLDEN_DIR SAMPLE OUT_DIR [SDCSERVE]

What the page shows and downloads is held against sdcdump's JSON of the same
document:

  documents  the real sample and the golden documents with data, chosen
             together: one article each, "ok", the sheets then Properties and
             Versions as tabs, every cell's text in its place; the page says
             the documents are converted in this browser
  downloads  ODS, XLSX, CSV and JSON of the sample and a golden document,
             each under the document's name; the workbooks read back
             (openpyxl, odfpy) against the JSON, the CSV of several sheets a
             zip of one file per sheet, the JSON the document's
  errors     not a compound file, password-protected, no data: the status in
             words; a cut file: the damaged message, naming sdcdump; a file
             past the page's bound: refused, naming sdcdump
  offline    the server's log: no POST, no request for anything but the
             page's own files; nothing SEVERE on the console
  sdcserve   (with SDCSERVE) sdcserve --web BUILD_WEB on a loopback port: its
             page converts in the browser by default and says so (no POST in
             the server's log), and on the server once that is chosen
"""
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import threading
import zipfile

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "workbook"))
import check_workbooks  # noqa: E402  (the workbook read-back checks, shared)
sys.path.insert(0, os.path.join(HERE, "..", "serve"))
import chromium  # noqa: E402  (headless Chromium, shared with sdcserve's page test)

WEB, SDCDUMP, GOLDEN, SAMPLE, OUT = sys.argv[1:6]
SDCSERVE = sys.argv[6] if len(sys.argv) > 6 else None
WAIT = 60  # seconds for anything the page does (a conversion, a download)
# The page's own files: what it may ask for.
OWN = {"/", "/index.html", "/worker.js", "/convert.js", "/cfb-buffer.js", "/sdcweb.js", "/sdcweb.wasm",
       "/cfb-1.2.2.min.js", "/fflate-0.8.3.min.js"}

failures = []
requests = []  # (method, path) of every request the static server had


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what, flush=True)
    return ok


def model(path):
    run = subprocess.run([SDCDUMP, "--format", "json", path], capture_output=True, text=True)
    return json.loads(run.stdout, parse_int=lambda s: -0.0 if s == "-0" else int(s))


class Logged(http.server.SimpleHTTPRequestHandler):
    """A static file server that notes every request (and refuses POST)."""
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".wasm": "application/wasm",
                                                                                   ".js": "text/javascript"})

    def log_message(self, *args):
        pass

    def do_GET(self):
        requests.append(("GET", self.path.split("?")[0]))
        super().do_GET()

    def do_POST(self):
        requests.append(("POST", self.path))
        self.send_error(405)


def browser(downloads):
    extra = ["--disable-quic"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        extra.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    return chromium.browser(downloads, extra)


def wait(d, condition, what):
    try:
        return WebDriverWait(d, WAIT, poll_frequency=0.1).until(lambda _: condition())
    except TimeoutException:
        check(False, "timed out waiting for " + what)
        return None


def open_files(d, url, paths):
    return chromium.open_files(d, url, paths, wait)


def shown_cells(d, panel):
    return {tuple(k): v for k, v in d.execute_script("""
        const out = [];
        for (const td of arguments[0].querySelectorAll('td[role=gridcell]')) {
          if (td.textContent === '') continue;
          out.push([[Number(td.parentElement.dataset.row), Number(td.dataset.col)], td.textContent]);
        }
        return out;""", panel)}


def check_document(d, article, path, dj):
    name = os.path.basename(path)
    check(article.get_attribute("data-status") == "ok", f"{name}: status {article.get_attribute('data-status')}: "
                                                        f"{article.text[:300]!r}")
    tabs = article.find_elements(By.CSS_SELECTOR, "[role=tab]")
    names = [t.get_attribute("textContent") for t in tabs]
    versions = "Versions" + (f" ({len(dj['versions'])})" if dj["versions"] else "")
    want = [s["name"] or f"Sheet {s['index']}" for s in dj["sheets"]] + ["Properties", versions]
    check(names == want, f"{name}: tabs {names} != {want}")
    for i, sheet in enumerate(dj["sheets"][:len(tabs)]):
        tabs[i].click()
        panel = article.find_element(By.ID, tabs[i].get_attribute("aria-controls"))
        got = shown_cells(d, panel)
        cells = {(c["row"], c["column"]): c["text"] for c in sheet["cells"]}
        if not sheet["cells"]:  # an empty sheet is a tab of its own that says so
            check("holds no cells" in panel.get_attribute("textContent"),
                  f"{name} sheet {sheet['name']!r}: the empty sheet's panel does not say it is empty")
        # The grid draws a window of a wide sheet's columns: every cell drawn
        # is the document's, and the first 26 columns are drawn whole.
        near = {k: v for k, v in cells.items() if k[1] < 26}
        check(set(got.items()) <= set(cells.items()) and set(near.items()) <= set(got.items()),
              f"{name} sheet {sheet['name']!r}: cells differ: {sorted(set(got.items()) ^ set(cells.items()))[:6]}")
    if tabs:
        tabs[0].click()


def downloaded(d, folder, filename):
    path = os.path.join(folder, filename)
    wait(d, lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"), "the download " + filename)
    return path if os.path.exists(path) else None


def check_downloads(d, article, path, dj, folder):
    name = os.path.basename(path)
    stem = os.path.splitext(name)[0]
    before = len(check_workbooks.failures)
    buttons = {b.get_attribute("data-format"): b for b in article.find_elements(By.CSS_SELECTOR, ".downloads button")}
    several = len(dj["sheets"]) > 1
    for fmt, suffix in (("ods", "ods"), ("xlsx", "xlsx"), ("csv", "zip" if several else "csv"), ("json", "json")):
        if not check(fmt in buttons, f"{name}: no {fmt} button"):
            continue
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
                first = f.read().split(b"\r\n")[0].decode("utf-8")
            check(dj["sheets"][0]["cells"][0]["text"] in first, f"{name}: CSV's first record {first!r}")
    for f in check_workbooks.failures[before:]:
        check(False, "download: " + f)
    # Every other format of the converter: byte for byte sdcdump's.
    for fmt in sorted(set(buttons) - {"ods", "xlsx", "csv", "json"}):
        buttons[fmt].click()
        suffix = {"text": "txt"}.get(fmt, fmt)
        got = downloaded(d, folder, f"{stem}.{suffix}")
        if got is None:
            continue
        run = subprocess.run([os.path.abspath(SDCDUMP), "--format", fmt, name], cwd=os.path.dirname(path), capture_output=True)
        with open(got, "rb") as f:
            check(f.read() == run.stdout, f"{name}: the {fmt} download is not sdcdump's")
    check({"text", "html", "info", "trace"} <= set(buttons), f"{name}: download buttons {sorted(buttons)}")


def error_text(article):
    return article.find_element(By.CSS_SELECTOR, ".notice").get_attribute("textContent")


def with_sdcserve(d):
    """sdcserve --web: in the browser by default, on the server when chosen."""
    import socket
    import time
    import urllib.request
    log_path = os.path.join(OUT, "sdcserve.log")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with open(log_path, "w") as log:
        server = subprocess.Popen([SDCSERVE, "--listen", f"127.0.0.1:{port}", "--workers", "1", "--web", WEB],
                                  stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + 20
        # Ends when the server answers, exits, or the deadline passes.
        while time.monotonic() < deadline and server.poll() is None:
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=2)
                break
            except OSError:
                time.sleep(0.1)
        demo = os.path.join(GOLDEN, "demo.sdc")
        articles = open_files(d, f"http://127.0.0.1:{port}/", [demo])
        where = d.find_element(By.ID, "where").text
        check("in this browser" in where, f"sdcserve --web: the page does not convert in the browser: {where!r}")
        check(articles[0].get_attribute("data-status") == "ok", "sdcserve --web: demo.sdc not shown in the browser")
        with open(log_path) as f:
            check("POST" not in f.read(), "sdcserve --web: a document was sent while converting in the browser")
        d.find_element(By.ID, "on-server").click()
        where = d.find_element(By.ID, "where").text
        check("on the server" in where, f"sdcserve --web: the choice of the server is not said: {where!r}")
        d.find_element(By.ID, "files").send_keys(os.path.abspath(demo))
        wait(d, lambda: len(d.find_elements(By.CSS_SELECTOR, "article.doc[data-status]")) == 2, "the second demo.sdc")
        last = d.find_elements(By.CSS_SELECTOR, "article.doc")[-1]
        check(last.get_attribute("data-status") == "ok", "sdcserve --web: demo.sdc not shown from the server")
    finally:
        server.terminate()
        server.wait(timeout=30)
    with open(log_path) as f:
        check("POST /convert" in f.read(), "sdcserve --web: the server did not convert once chosen")


def main():
    os.makedirs(OUT, exist_ok=True)
    folder = os.path.join(OUT, "downloads")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Logged, directory=WEB))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    d = browser(folder)
    try:
        # The documents, the sample first (gaps.sdc and no-data.sdc with empty sheets).
        shown = [SAMPLE] + [os.path.join(GOLDEN, n) for n in
                                ("demo.sdc", "cells.sdc", "sheets.sdc", "properties.sdc", "pools.sdc", "own-pools.sdc",
                                 "gaps.sdc", "no-data.sdc")]
        articles = open_files(d, url, shown)
        where = d.find_element(By.ID, "where").text
        check("in this browser" in where and "nothing is sent" in where, f"the page does not say where: {where!r}")
        for article, path in zip(articles, shown):
            check(article.find_element(By.TAG_NAME, "h2").text == os.path.basename(path), "article order")
            check_document(d, article, path, model(path))
        for article, path in zip(articles, shown[:2]):
            check_downloads(d, article, path, model(path), folder)
        d.save_screenshot(os.path.join(OUT, "page.png"))

        # What cannot be shown, in words.
        cut = os.path.join(OUT, "cut.sdc")
        with open(SAMPLE, "rb") as f:
            whole = f.read()
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2])
        cases = [(os.path.join(GOLDEN, "not-compound.sdc"), "not-sdc", "Not a StarOffice Calc document"),
                 (os.path.join(GOLDEN, "protected.sdc"), "password", "Password-protected"),
                 (cut, "damaged", "sdcdump")]
        articles = open_files(d, url, [c[0] for c in cases])
        for article, (path, status, words) in zip(articles, cases):
            got = article.get_attribute("data-status")
            check(got == status, f"{os.path.basename(path)}: status {got}, not {status}")
            check(words in error_text(article), f"{os.path.basename(path)}: {error_text(article)!r} lacks {words!r}")
        d.save_screenshot(os.path.join(OUT, "errors.png"))

        # Past the page's bound (set low by the address): refused, naming sdcdump.
        articles = open_files(d, url + "?local-limit=0.001", [SAMPLE])
        check(articles[0].get_attribute("data-status") == "too-large", "a document past the bound is not refused")
        check("sdcdump" in error_text(articles[0]), f"the refusal does not name sdcdump: {error_text(articles[0])!r}")

        for e in d.get_log("browser"):
            check(e["level"] != "SEVERE", "console: " + e["message"])
        if SDCSERVE:
            with_sdcserve(d)
    finally:
        d.quit()
        server.shutdown()
    posts = [r for r in requests if r[0] != "GET"]
    check(not posts, f"requests other than GET: {posts}")
    others = sorted({p for m, p in requests if p not in OWN})
    check(not others, f"requests for files not the page's: {others}")
    with open(os.path.join(OUT, "server.log"), "w") as f:
        f.writelines(f"{m} {p}\n" for m, p in requests)
    print(f"page: {len(requests)} requests to the static server, {len(failures)} failures")
    if failures:
        print("0 passed, 1 failed")
        sys.exit(1)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
