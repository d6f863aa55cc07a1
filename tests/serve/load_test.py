#!/usr/bin/python3
"""sdcserve under load on a loopback port: no request waits for a worker that
hangs from the moment it was started.

    load_test.py SDCSERVE [REQUESTS] [--no-memory-limit]

16 clients send REQUESTS (default 20,000) conversions of the golden documents
as XLSX, ODS and text with --timeout 5, one in 25 of them a document the test
hook makes its worker crash on (SDCDUMP_TEST_WORKER_FAULT), so that workers
are started again and again while the HTTP threads are busy. A worker forked
from a threaded process could start holding a lock another thread held at
that moment and wait for good: its request got 504 after --timeout. Every
request must be answered 200 (500 "crashed" for the crashing ones), none 504.
The run is bounded: it stops after 600 s, which fails it.
"""
import collections
import http.client
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_test import GOLDEN, Server  # noqa: E402

CLIENTS = 16
FORMATS = ("xlsx", "ods", "text")
NAMES = ("demo", "cells", "sheets", "properties", "pools", "own-pools")
CRASH_EVERY = 25
LIMIT = 600


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    serve = os.path.abspath(args[0])
    total = int(args[1]) if len(args) > 1 else 20000
    memory = ["--memory-limit", "0"] if "--no-memory-limit" in sys.argv else []
    docs = [(n, open(os.path.join(GOLDEN, n + ".sdc"), "rb").read()) for n in NAMES]
    s = Server(serve, "--timeout", "5", "--workers", "4", *memory,
               env={"SDCDUMP_TEST_WORKER_FAULT": "crash:crash-"})
    counts = collections.Counter()
    wrong = []
    lock = threading.Lock()
    deadline = time.monotonic() + LIMIT

    def client(k):
        c = None
        # Ends: i counts up to total in steps of CLIENTS, or the deadline passes.
        for i in range(k, total, CLIENTS):
            if time.monotonic() > deadline:
                return
            name, body = docs[i % len(docs)]
            fmt = FORMATS[(i // len(docs)) % len(FORMATS)]
            crash = i % CRASH_EVERY == 0
            path = "/convert?format=%s&name=%s.sdc" % (fmt, ("crash-" if crash else "") + name)
            try:
                if c is None:
                    c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60)
                c.request("POST", path, body)
                r = c.getresponse()
                r.read()
                got = (r.status, r.getheader("X-Sdc-Status") or "ok")
                if r.getheader("Connection", "").lower() == "close":
                    c.close()
                    c = None
            except (OSError, http.client.HTTPException) as e:
                got = (0, type(e).__name__)
                c.close()
                c = None
            want = (500, "crashed") if crash else (200, "ok")
            with lock:
                counts[got] += 1
                if got != want:
                    wrong.append((path, got))
        if c is not None:
            c.close()

    t0 = time.monotonic()
    threads = [threading.Thread(target=client, args=(k,)) for k in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.monotonic() - t0
    code = s.stop()
    done = sum(counts.values())
    print("%d requests in %.1f s from %d clients: %s" % (
        done, seconds, CLIENTS, ", ".join("%d %s: %d" % (k[0], k[1], v) for k, v in sorted(counts.items()))))
    failed = []
    if done != total:
        failed.append("%d of %d requests answered within %d s" % (done, total, LIMIT))
    if wrong:
        failed.append("%d answers not as expected (%d of them 504), e.g. %r" % (
            len(wrong), sum(1 for _, g in wrong if g[0] == 504), wrong[:5]))
    if code != 0:
        failed.append("the server's exit: %r" % code)
    for f in failed:
        print("FAIL", f)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
