#!/usr/bin/python3
"""The page's conversion in headless Chromium against sdcdump, side by side
in one run: each document through each format by the page's worker (the
file read, cfb, the module, the zip: what a download costs), timed in the
page, and through sdcdump with one formatting thread, medians of RUNS. Run
it pinned to one CPU (scripts/bench web does), so both convert on one.

    web_page_bench.py BUILD_WEB SDCDUMP RUNS FORMAT,... DOCUMENT...
"""
import functools
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

WEB, SDCDUMP, RUNS, FORMATS = sys.argv[1:5]
DOCUMENTS = sys.argv[5:]


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".wasm": "application/wasm"})

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=WEB))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    o = Options()
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"):
        o.add_argument(arg)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    d = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=o)
    d.set_script_timeout(600)
    try:
        d.get(f"http://127.0.0.1:{server.server_address[1]}/?bench")
        print("| document | format | sdcdump | page: whole run (worker) | page / sdcdump |")
        print("|---|---|---|---|---|")
        for path in DOCUMENTS:
            # A file input of its own, so that the page does not open the file.
            d.execute_script("const i = document.createElement('input'); i.type = 'file'; i.id = 'bench';"
                             "document.body.append(i);")
            d.find_element(By.ID, "bench").send_keys(os.path.abspath(path))
            for fmt in FORMATS.split(","):
                page = d.execute_async_script("""
                    const [fmt, runs, done] = arguments;
                    const file = document.getElementById('bench').files[0];
                    const w = new Worker('worker.js');
                    const times = [];
                    let n = 0, t0 = 0;
                    w.onmessage = (e) => {
                      if (e.data.type === 'failed') return done('failed: ' + e.data.message);
                      if (e.data.type === 'answer') {
                        if (e.data.http !== 200) return done('status ' + e.data.http);
                        times.push((performance.now() - t0) / 1000);
                      }
                      if (times.length === runs) { w.terminate(); return done(times); }
                      t0 = performance.now();
                      w.postMessage({ id: ++n, file: file, format: fmt });
                    };""", fmt, int(RUNS))
                if isinstance(page, str):
                    raise SystemExit(f"{path} as {fmt}: {page}")
                native = []
                with tempfile.TemporaryDirectory() as out:
                    for _ in range(int(RUNS)):
                        args = [SDCDUMP, "--format", fmt, "--output", os.path.join(out, "o"), path]
                        t0 = time.monotonic()
                        subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                                       env=dict(os.environ, SDCHOST_THREADS="1"))
                        native.append(time.monotonic() - t0)
                        shutil.rmtree(os.path.join(out, "o"), ignore_errors=True)
                n, p = statistics.median(native), statistics.median(page)
                print(f"| {os.path.basename(path)} | {fmt} | {n:.2f} s | {p:.2f} s | {p / n:.1f}x |", flush=True)
            d.execute_script("document.getElementById('bench').remove()")
    finally:
        d.quit()
        server.shutdown()


if __name__ == "__main__":
    main()
