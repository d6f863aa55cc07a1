#!/usr/bin/python3
"""sdcserve end to end, on loopback ports the server picks itself (--listen
127.0.0.1:0; its first stderr line names the port).

    serve_test.py SDCSERVE SDCDUMP [GROUP...] [--no-memory-limit]

GROUPs (default: all): api (every format against sdcdump's output for the
golden documents and the real sample; the error statuses), tika (Tika's calls
as its documentation gives them, with curl), robust (bodies cut short,
oversized bodies and headers, a slow client, hostile documents against the
batch's statuses, SIGTERM's drain, the spool area left empty), http (the
connection: pipelined requests, the framing refused, multipart boundaries,
long names and methods, the deadlines, 300 slow connections beside /health).
"""
import ctypes
import datetime
import http.client
import io
import json
from xml.etree import ElementTree
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "golden")
SAMPLE = "/work/shared/samples/testStarOffice-5.2-calc.sdc"
if not os.path.exists(SAMPLE):
    SAMPLE = os.path.join(HERE, "..", "data", "testStarOffice-5.2-calc.sdc")
DOCS = [os.path.join(GOLDEN, n + ".sdc") for n in
        ("demo", "cells", "sheets", "properties", "pools", "own-pools", "gaps", "no-data")] + [SAMPLE]
NO_DATA = os.path.join(GOLDEN, "no-data.sdc")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what, flush=True)


def die_with_parent():
    """A server outlives no test that is killed (a ctest timeout): SIGTERM then."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Server:
    """sdcserve on a free loopback port; stderr collected line by line."""

    def __init__(self, binary, *args, env=None, tmp=None, limits=None):
        e = dict(os.environ)
        e.update(env or {})
        if tmp:
            e["TMPDIR"] = tmp
        self.proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", *args],
                                     stderr=subprocess.PIPE, text=True, env=e,
                                     preexec_fn=lambda: (die_with_parent(), limits and limits()))
        self.lines = []
        for line in self.proc.stderr:
            self.lines.append(line)
            m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", line)
            if m:
                break
        else:
            raise RuntimeError("sdcserve did not start: " + "".join(self.lines))
        self.port = int(m.group(1))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append(line)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=60)
        self.reader.join(timeout=5)
        return code


def request(server, method, path, body=None, headers=None, timeout=60):
    """(status, headers as a dict with lower-case names, body bytes)."""
    c = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    headers = headers or {}
    c.request(method, path, body=body, headers=headers,
              encode_chunked=headers.get("Transfer-Encoding") == "chunked")
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, {k.lower(): v for k, v in r.getheaders()}, data


def convert(server, path, fmt, name=None, extra=""):
    with open(path, "rb") as f:
        body = f.read()
    name = name or os.path.basename(path)
    return request(server, "POST", "/convert?format=%s&name=%s%s" % (fmt, name, extra), body)


def curl_request(server, method, path, body, scratch):
    """A request through curl: (status, headers, body)."""
    src = os.path.join(scratch, "body")
    open(src, "wb").write(body)
    r = subprocess.run(["curl", "-s", "-i", "-X", method, "--data-binary", "@" + src, server.url(path)],
                       capture_output=True).stdout
    # The last response (curl shows a 100 Continue before it).
    parts = r.split(b"\r\n\r\n")
    while len(parts) > 1 and parts[0].startswith(b"HTTP/1.1 100"):
        parts = parts[1:]
    head, data = parts[0].decode("latin-1").split("\r\n"), b"\r\n\r\n".join(parts[1:])
    headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip() for l in head[1:] if ":" in l}
    return int(head[0].split()[1]), headers, data


def sdcdump(binary, args, cwd):
    return subprocess.run([binary, *args], cwd=cwd, capture_output=True)


def zip_entries(data):
    z = zipfile.ZipFile(io.BytesIO(data))
    return {n: z.read(n) for n in z.namelist()}


# ---- api ----------------------------------------------------------------------------

TYPES = {"json": "application/json", "text": "text/plain", "html": "text/html",
         "info": "text/plain", "ods": "application/vnd.oasis.opendocument.spreadsheet",
         "xlsx": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
         "csv": "text/csv"}
SUFFIX = {"json": ".json", "text": ".txt", "html": ".html", "info": ".info", "ods": ".ods",
          "xlsx": ".xlsx", "csv": ".csv"}


def test_formats(serve, dump, scratch):
    s = Server(serve, "--workers", "2")
    try:
        for doc in DOCS:
            folder, name = os.path.split(doc)
            stem = name[:-4]
            for fmt in ("json", "text", "html", "info", "ods", "xlsx"):
                out = os.path.join(scratch, stem + SUFFIX[fmt])
                want = sdcdump(dump, ["--format", fmt, "-o", out, name], folder)
                status, h, body = convert(s, doc, fmt)
                what = "%s %s" % (name, fmt)
                check(status == 200 and want.returncode == 0, what + ": status %d" % status)
                check(h.get("content-type", "").startswith(TYPES[fmt]), what + ": " + h.get("content-type", ""))
                check('filename="%s%s"' % (stem, SUFFIX[fmt]) in h.get("content-disposition", ""),
                      what + ": " + h.get("content-disposition", ""))
                with open(out, "rb") as f:
                    expected = f.read()
                if fmt in ("ods", "xlsx"):  # the zip's entry times differ
                    check(zip_entries(body) == zip_entries(expected), what + ": entries differ")
                else:
                    check(body == expected, what + ": differs from sdcdump's")
            # CSV: one type whatever the document holds. The first sheet (as
            # sdcdump writes it to standard output); sheet=all every sheet as
            # a zip of sdcdump's files, of one sheet too; sheet=N one sheet.
            folder_out = os.path.join(scratch, "csv")
            shutil.rmtree(folder_out, ignore_errors=True)
            sdcdump(dump, ["--output", folder_out, name], folder)
            files = sorted(os.listdir(os.path.join(folder_out, stem)))
            sheets = {f: open(os.path.join(folder_out, stem, f), "rb").read() for f in files}
            status, h, body = convert(s, doc, "csv")
            check(status == 200 and h.get("content-type", "").startswith("text/csv") and
                  body == sheets[files[0]], name + " csv: not the first sheet as CSV")
            check('filename="%s.csv"' % stem in h.get("content-disposition", ""), name + " csv name")
            if len(files) > 1:
                check("not written" in h.get("x-sdc-message", ""), name + " csv: the other sheets not named")
            status, h, body = convert(s, doc, "csv", extra="&sheet=all")
            check(status == 200 and h.get("content-type") == "application/zip" and zip_entries(body) == sheets,
                  name + " csv sheet=all: not the zip of every sheet")
            check('filename="%s.zip"' % stem in h.get("content-disposition", ""), name + " csv zip name")
            status, h, body = convert(s, doc, "csv", extra="&sheet=1")
            check(status == 200 and body == sheets[files[0]], name + " csv sheet=1")
            # sheet=N is the sheet's place in the document, as sdcdump numbers its files.
            for f in files:
                status, h, body = convert(s, doc, "csv", extra="&sheet=" + f.split("-")[0])
                check(status == 200 and body == sheets[f], "%s csv sheet=%s" % (name, f.split("-")[0]))
        # The multipart form of the page and of curl -F, and the file name it gives.
        demo = DOCS[0]
        want = sdcdump(dump, ["--format", "json", "demo.sdc"], GOLDEN).stdout
        got = subprocess.run(["curl", "-s", "-F", "file=@" + demo, s.url("/convert?format=json")],
                             capture_output=True).stdout
        check(got == want, "curl -F: the JSON differs from sdcdump's")
    finally:
        check(s.stop() == 0, "formats: the server's exit")


def test_errors(serve, dump, scratch, memory_limit):
    cut = os.path.join(scratch, "cut.sdc")
    with open(os.path.join(GOLDEN, "cells.sdc"), "rb") as f:
        open(cut, "wb").write(f.read()[:2000])
    letter = os.path.join(scratch, "letter.sdc")
    open(letter, "w").write("Dear sir,\n")
    big = b"\0" * (2 << 20)
    demo = open(DOCS[0], "rb").read()
    faults = "hang:hang-me,crash:crash-me,memory:memory-me"
    s = Server(serve, "--workers", "2", "--timeout", "2", "--max-body", "1",
               "--memory-limit", "512" if memory_limit else "0",
               env={"SDCDUMP_TEST_WORKER_FAULT": faults})
    g = lambda n: open(os.path.join(GOLDEN, n), "rb").read()
    # (what, method, path, body, HTTP status, status word)
    cases = [
        ("not a compound file", "POST", "/convert?format=json", g("not-compound.sdc"), 415, "not-sdc"),
        ("a text file", "POST", "/convert?format=json", open(letter, "rb").read(), 415, "not-sdc"),
        ("no information stream", "POST", "/convert?format=json", g("no-info.sdc"), 422, "damaged"),
        ("password", "POST", "/convert?format=json", g("protected.sdc"), 422, "password"),
        ("damaged", "POST", "/convert?format=json", open(cut, "rb").read(), 422, "damaged"),
        ("an empty body", "POST", "/convert?format=json", b"", 415, "not-sdc"),
        ("too large a body", "POST", "/convert?format=json", big, 413, "too-large"),
        ("too large, chunked", "POST", "/convert?format=json", iter([big[:1 << 20], big[1 << 20:]]), 413, "too-large"),
        ("too large, Tika", "PUT", "/tika", big, 413, "too-large"),
        ("timeout", "POST", "/convert?format=json&name=hang-me.sdc", demo, 504, "timeout"),
        ("crashed", "POST", "/convert?format=json&name=crash-me.sdc", demo, 500, "crashed"),
        ("no such sheet", "POST", "/convert?format=csv&sheet=Nowhere", demo, 422, "no-sheet"),
        ("unknown format", "POST", "/convert?format=pdf", demo, 400, "usage"),
        ("sheet with json", "POST", "/convert?format=json&sheet=1", demo, 400, "usage"),
        ("wrong method", "GET", "/convert", None, 405, "usage"),
        ("wrong method, Tika", "POST", "/tika", demo, 405, "usage"),
        ("unknown path", "GET", "/nowhere", None, 404, "usage"),
        ("unknown path, PUT", "PUT", "/tika/pdf", demo, 404, "usage"),
    ]
    if memory_limit:
        cases.append(("memory", "POST", "/convert?format=json&name=memory-me.sdc", demo, 500, "memory"))
    try:
        for what, method, path, body, code, word in cases:
            headers = {"Transfer-Encoding": "chunked"} if body is not None and not isinstance(body, bytes) else {}
            try:
                if isinstance(body, bytes) and len(body) > (1 << 20):
                    # As curl sends it: Expect: 100-continue, and the refusal comes first.
                    status, h, data = curl_request(s, method, path, body, scratch)
                else:
                    status, h, data = request(s, method, path, body, headers)
            except (ConnectionError, http.client.HTTPException) as e:
                check(False, "%s: %s" % (what, e))
                continue
            check(status == code, "%s: HTTP %d, not %d" % (what, status, code))
            if word == "damaged":  # what could be read, and the line saying where it ended
                check(h.get("x-sdc-status") == "damaged" and b'"damaged"' in data, what + ": no partial JSON")
                continue
            try:
                answer = json.loads(data)
            except ValueError:
                answer = {}
            check(answer.get("status") == word and answer.get("message"), "%s: %r" % (what, data[:200]))
            if code == 405:
                check("allow" in h, what + ": no Allow header")
        # A worker lost to a crash or a timeout is replaced: the next document converts.
        status, _, _ = request(s, "POST", "/convert?format=json", demo)
        check(status == 200, "after the lost workers: HTTP %d" % status)
        # The log: one line per request with method, path, status, bytes, ms, the document's status.
        time.sleep(0.2)
        line = [l for l in s.lines if "crash-me" in l]
        check(line and re.search(r"POST /convert\?format=json&name=crash-me.sdc 500 in=\d+ out=\d+ ms=[\d.]+ status=crashed", line[0]),
              "log line: %r" % line)
        metrics = request(s, "GET", "/metrics")[2].decode()
        for m in ('sdcserve_requests_total{status="crashed",code="500"} 1', "sdcserve_workers 2",
                  "sdcserve_request_duration_seconds_bucket{le=\"+Inf\"}", "sdcserve_queue_length 0",
                  "sdcserve_received_bytes_total", "sdcserve_workers_busy 0"):
            check(m in metrics, "metrics: no " + m)
    finally:
        check(s.stop() == 0, "errors: the server's exit")

    # Queue full: one worker busy, one document waiting, the next one refused.
    s = Server(serve, "--workers", "1", "--queue", "1", "--timeout", "3",
               env={"SDCDUMP_TEST_WORKER_FAULT": "hang:hang-me"})
    try:
        results = []
        def send():
            results.append(request(s, "POST", "/convert?format=json&name=hang-me.sdc", demo)[0])
        threads = [threading.Thread(target=send) for _ in range(2)]
        for t in threads:
            t.start()
            time.sleep(0.3)
        status, h, data = request(s, "POST", "/convert?format=json", demo)
        check(status == 503 and h.get("retry-after") and json.loads(data)["status"] == "queue-full",
              "queue full: HTTP %d %r" % (status, data))
        for t in threads:
            t.join()
        check(sorted(results) == [504, 504], "queue full: the two before it: %r" % results)
    finally:
        check(s.stop() == 0, "queue: the server's exit")


def test_workers(serve, scratch, memory_limit):
    """What a killed worker leaves goes with it; --memory-limit counts above a
    worker's own start, and a worker short of memory answers memory, never usage."""
    tmp = os.path.join(scratch, "tmp-workers")
    os.makedirs(tmp)
    demo = open(DOCS[0], "rb").read()
    # A spool that cannot take a body (its disk full: here a file-size limit
    # with SIGXFSZ ignored, so that a write fails with EFBIG) is 503
    # queue-full, not the client's fault.
    def small_files():
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (2 << 20, 2 << 20))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    s = Server(serve, "--workers", "1", tmp=tmp, limits=small_files)
    try:
        status, h, data = request(s, "POST", "/convert?format=json", b"\1" * (3 << 20))
        check(status == 503 and h.get("x-sdc-status") == "queue-full" and h.get("retry-after"),
              "spool that cannot take the body: HTTP %d %r" % (status, data[:200]))
        check(request(s, "POST", "/convert?format=json", demo)[0] == 200, "after the full spool")
    finally:
        check(s.stop() == 0, "full spool: the server's exit")
    # A worker timed out after writing beside its output: its folder is emptied.
    s = Server(serve, "--workers", "1", "--timeout", "1", tmp=tmp,
               env={"SDCDUMP_TEST_WORKER_FAULT": "litter:litter-me"})
    try:
        status, h, _ = request(s, "POST", "/convert?format=json&name=litter-me.sdc", demo)
        check(status == 504 and h.get("x-sdc-status") == "timeout", "litter: HTTP %d" % status)
        check(not spool_left(tmp), "a timed-out worker left %r" % spool_left(tmp)[:5])
        check(request(s, "POST", "/convert?format=json", demo)[0] == 200, "after the litter")
    finally:
        check(s.stop() == 0, "litter: the server's exit")
    if not memory_limit:
        return
    # 64 MB above a worker's start, whatever the server's own size (16 HTTP
    # threads): the documents convert. A worker counted from the server's size
    # (some 400 MB, +72 MB a thread) failed every one of them as usage.
    s = Server(serve, "--workers", "1", "--memory-limit", "64", "--threads", "16", tmp=tmp)
    try:
        for fmt in ("json", "xlsx", "ods"):
            status, h, data = convert(s, DOCS[0], fmt)
            check(status == 200, "--memory-limit 64, %s: HTTP %d %r" % (fmt, status, data[:200]))
    finally:
        check(s.stop() == 0, "memory limit: the server's exit")
    # 1 MB: whatever fails for want of memory (iconv's modules too) is memory (500).
    s = Server(serve, "--workers", "1", "--memory-limit", "1", tmp=tmp)
    try:
        for fmt in ("json", "xlsx", "text"):
            status, h, data = convert(s, DOCS[0], fmt)
            check(status == 200 or (status == 500 and h.get("x-sdc-status") == "memory"),
                  "--memory-limit 1, %s: HTTP %d %r" % (fmt, status, data[:200]))
    finally:
        check(s.stop() == 0, "memory limit 1: the server's exit")


# ---- tika -------------------------------------------------------------------------

def curl(*args):
    return subprocess.run(["curl", "-s", *args], capture_output=True).stdout


def curl_status(*args):
    """(HTTP status, body) of a curl call."""
    r = subprocess.run(["curl", "-s", "-w", "\\n%{http_code}", *args], capture_output=True).stdout
    body, _, code = r.rpartition(b"\n")
    return int(code or 0), body


def content_of(text):
    """sdcdump's text without the lines before the first sheet (the
    properties, fields and versions): Tika's content, whose metadata is apart."""
    return text if text.startswith(b"\n") else text[text.index(b"\n\n") + 1:]


def test_tika(serve, dump, scratch):
    s = Server(serve, "--workers", "2")
    formats = sdcdump(dump, ["--help"], scratch).stdout.decode()
    try:
        u = s.url
        for doc in (DOCS[0], DOCS[3], SAMPLE, NO_DATA):
            folder, name = os.path.split(doc)
            text = content_of(sdcdump(dump, ["--format", "text", name], folder).stdout)
            html = sdcdump(dump, ["--format", "html", name], folder).stdout
            props = json.loads(sdcdump(dump, ["--format", "json", name], folder).stdout)["properties"]
            # As Tika's server documentation shows its calls: the text is the
            # sheets' content only (the metadata is /meta's and the page's head).
            check(curl("-T", doc, u("/tika")) == text, name + ": PUT /tika is not the content")
            check(curl("-T", doc, u("/tika"), "--header", "Accept: text/plain") == text, name + ": Accept text/plain")
            # The document's name (HTML's title without a title property), as Tika's clients give it.
            named = ("--header", "Content-Disposition: attachment; filename=" + name)
            check(curl("-T", doc, u("/tika"), "--header", "Accept: text/html", *named) == html, name + ": Accept text/html")
            check(curl("-T", doc, u("/tika/html"), *named) == html, name + ": /tika/html")
            check(curl("-X", "PUT", "--data-binary", "@" + doc, u("/tika/text")) == text, name + ": /tika/text")
            # The page is XHTML too, for clients that read it with an XML parser.
            xhtml = curl("-T", doc, u("/tika"), "--header", "Accept: application/xhtml+xml", *named)
            check(xhtml == html and curl("-T", doc, u("/tika/xml"), *named) == html, name + ": XHTML")
            check(ElementTree.fromstring(xhtml).tag == "{http://www.w3.org/1999/xhtml}html", name + ": XHTML root")
            # The multipart form: the file field's name is the document's.
            check(curl("-F", "upload=@" + doc, u("/tika/form")) == text, name + ": POST /tika/form")
            check(curl("-F", "upload=@" + doc, u("/tika/form"), "--header", "Accept: text/html") == html,
                  name + ": POST /tika/form as HTML")
            meta = json.loads(curl("-T", doc, u("/meta"), "--header", "Accept: application/json", *named))
            tj = json.loads(curl("-T", doc, u("/tika"), "--header", "Accept: application/json"))
            check(json.loads(curl("-T", doc, u("/tika/json"))) == tj, name + ": /tika/json")
            rmeta = json.loads(curl("-T", doc, u("/rmeta"), *named))
            rtext = json.loads(curl("-T", doc, u("/rmeta/text")))
            rignore = json.loads(curl("-T", doc, u("/rmeta/ignore"), *named))
            rform = json.loads(curl("-F", "upload=@" + doc, u("/rmeta/form")))
            check(tj.get("X-TIKA:content") == text.decode(), name + ": X-TIKA:content")
            check(isinstance(rmeta, list) and len(rmeta) == 1 and rmeta[0].get("X-TIKA:content") == html.decode(),
                  name + ": /rmeta")
            check(rtext[0].get("X-TIKA:content") == text.decode(), name + ": /rmeta/text")
            check(rform == rmeta, name + ": /rmeta/form")
            check(rignore == [{k: v for k, v in rmeta[0].items() if k != "X-TIKA:content"}], name + ": /rmeta/ignore")
            mapping = {"title": "dc:title", "creator": "dc:creator", "created": "dcterms:created",
                       "changed": "dcterms:modified", "changedBy": "meta:last-author",
                       "keywords": "meta:keyword", "subject": "cp:subject", "comment": "dc:description"}
            for ours, tikas in mapping.items():
                for m, where in ((meta, "/meta"), (tj, "/tika json"), (rmeta[0], "/rmeta")):
                    check(m.get(tikas) == props.get(ours), "%s %s: %s is %r, not %r" % (name, where, tikas, m.get(tikas), props.get(ours)))
            # Every date an instant a client can parse (properties.sdc prints on
            # 02-31: only its text, as sdc:printedText); the user fields under
            # the names JSON gives them (one without a name: Field N).
            for key in ("dcterms:created", "dcterms:modified", "meta:print-date"):
                if key in meta:
                    try:
                        datetime.datetime.fromisoformat(meta[key])
                    except ValueError:
                        check(False, "%s /meta: %s is %r, no instant" % (name, key, meta[key]))
            check(meta.get("sdc:printedText") == props.get("printedText") or "printed" in props,
                  name + ": /meta sdc:printedText")
            for field in props.get("userFields", []):
                check(meta.get("custom:" + field["name"]) == field["value"],
                      "%s /meta: custom:%s is %r" % (name, field["name"], meta.get("custom:" + field["name"])))
            # The document's stamps have no zone: none is made up.
            for key in ("dcterms:created", "dcterms:modified", "meta:print-date"):
                check(not str(meta.get(key, "")).endswith("Z"), "%s: %s %r has a zone" % (name, key, meta.get(key)))
            check(meta.get("Content-Type") == "application/vnd.stardivision.calc", name + ": Content-Type")
            check(meta.get("X-TIKA:Parsed-By") == ["sdcfilter"], name + ": X-TIKA:Parsed-By")
            # resourceName: the name Content-Disposition (or the form's field) gives.
            check(meta.get("resourceName") == name and rmeta[0].get("resourceName") == name, name + ": resourceName")
            check(rform[0].get("resourceName") == name, name + ": resourceName of the form")
            check("resourceName" not in tj and "resourceName" not in rtext[0], name + ": a resourceName not given")
            # Without Accept /meta is CSV, as Tika documents it.
            rows = curl("-T", doc, u("/meta")).decode().splitlines()
            check('"Content-Type","application/vnd.stardivision.calc"' in rows, name + ": /meta as CSV: %r" % rows[:2])
            check(curl("-T", doc, u("/meta"), "--header", "Accept: text/csv").decode().splitlines() == rows,
                  name + ": Accept text/csv")
            check(json.loads(curl("-F", "upload=@" + doc, u("/meta/form"), "--header", "Accept: application/json")) == meta,
                  name + ": /meta/form")
            # One field: /meta/{key}, in each of its types; a field the document lacks is 404.
            if props.get("creator"):
                creator = props["creator"]
                check(curl("-T", doc, u("/meta/dc:creator")).decode() == '"dc:creator","%s"\n' % creator,
                      name + ": /meta/dc:creator")
                check(json.loads(curl("-T", doc, u("/meta/dc:creator"), "--header", "Accept: application/json"))
                      == {"dc:creator": creator}, name + ": /meta/dc:creator as JSON")
                check(curl("-T", doc, u("/meta/dc:creator"), "--header", "Accept: text/plain").decode() == creator + "\n",
                      name + ": /meta/dc:creator as text")
            code, body = curl_status("-T", doc, u("/meta/no:such-field"))
            check(code == 404, name + ": /meta of a missing field: HTTP %d %r" % (code, body[:80]))
            check(curl("-T", doc, u("/detect/stream")) == b"application/vnd.stardivision.calc", name + ": detect")
        letter = os.path.join(scratch, "letter.txt")
        open(letter, "w").write("Dear sir,\n")
        check(curl("-T", letter, u("/detect/stream")) == b"application/octet-stream", "detect: not ours")
        # A type the call does not offer is 406, everywhere; a document of a
        # type Tika's calls do not read is 422 there (415 on /convert).
        demo = DOCS[0]
        for args, what in ((("-T", demo, u("/meta"), "--header", "Accept: application/rdf+xml"), "/meta as RDF"),
                           (("-T", demo, u("/tika"), "--header", "Accept: application/pdf"), "/tika as PDF"),
                           (("-X", "POST", "--data-binary", "@" + demo, u("/convert?format=xlsx"),
                             "--header", "Accept: application/json"), "/convert xlsx as JSON"),
                           ((u("/health"), "--header", "Accept: text/html"), "/health as HTML")):
            code, body = curl_status(*args)
            check(code == 406 and json.loads(body)["status"] == "usage", "%s: HTTP %d %r" % (what, code, body[:80]))
        check(curl_status("-X", "POST", "--data-binary", "@" + demo, u("/convert?format=csv&sheet=1"),
                          "--header", "Accept: text/csv;q=0.5, */*;q=0.1")[0] == 200, "/convert csv with Accept")
        for path in ("/tika", "/meta", "/rmeta", "/tika/text"):
            code, body = curl_status("-T", letter, u(path))
            check(code == 422 and json.loads(body)["status"] == "not-sdc", "%s, not ours: HTTP %d" % (path, code))
        code, _ = curl_status("-X", "POST", "--data-binary", "@" + letter, u("/convert?format=json"))
        check(code == 415, "/convert, not ours: HTTP %d" % code)
        # Tika 4's Markdown, where the host library has the writer.
        code, body = curl_status("-T", demo, u("/tika/md"))
        if re.search(r"^\s+md\b", formats, re.M):
            check(code == 200 and body, "/tika/md: HTTP %d" % code)
        else:
            check(code == 404, "/tika/md without the writer: HTTP %d" % code)
        check(curl(u("/tika")).startswith(b"This is sdcserve"), "GET /tika: the greeting")
        check(curl(u("/version")).startswith(b"sdcserve "), "GET /version")
        check(json.loads(curl(u("/health")))["status"] == "ok", "GET /health")
        check(b"<!DOCTYPE html>" in curl(u("/"))[:200], "GET /: the page")
    finally:
        check(s.stop() == 0, "tika: the server's exit")


# ---- robust --------------------------------------------------------------------------

def open_fds(pid):
    """The server's descriptors but the workers' pipes (there as the pool starts workers)."""
    fds = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            fds.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass
    return len([f for f in fds if not f.startswith("pipe:")])


def spool_left(tmp):
    """The files left in the spool area (outputs, work folders)."""
    left = []
    for root, dirs, files in os.walk(tmp):
        left += [os.path.join(root, f) for f in files]
    return left


def mutations(count, seed=26):
    """Hostile documents: the golden documents and the sample with bytes
    flipped, runs overwritten, cut short or repeated (a fixed seed)."""
    rng = random.Random(seed)
    bases = [open(d, "rb").read() for d in DOCS]
    for i in range(count):
        b = bytearray(rng.choice(bases))
        how = i % 4
        if how == 0:
            for _ in range(rng.randint(1, 16)):
                b[rng.randrange(len(b))] = rng.randrange(256)
        elif how == 1:
            at = rng.randrange(len(b))
            b[at:at + rng.randint(1, 64)] = bytes([rng.choice((0, 0xFF, 0x7F))]) * rng.randint(1, 64)
        elif how == 2:
            del b[rng.randrange(512, len(b)):]
        else:
            at = rng.randrange(512, len(b))
            b[at:at] = b[rng.randrange(512, len(b)):][:rng.randint(1, 600)]
        yield bytes(b)


def test_robust(serve, dump, scratch, memory_limit):
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    demo = open(DOCS[0], "rb").read()
    s = Server(serve, "--workers", "2", "--max-body", "4", "--spool-max", "3", "--idle-timeout", "3",
               "--memory-limit", "1024" if memory_limit else "0", tmp=tmp)
    try:
        base_fds = open_fds(s.proc.pid)
        # Bodies cut mid-upload, raw and multipart: the connection ends, nothing stays.
        for i in range(5):
            c = socket.create_connection(("127.0.0.1", s.port))
            if i % 2:
                c.sendall(b"POST /convert?format=json HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + demo[:3000])
            else:
                c.sendall(b"POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
                          b"Content-Length: 90000\r\n\r\n--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.sdc\"\r\n\r\n" + demo[:2000])
            c.close()
        # Headers too large, and a request line too long: refused by the HTTP library.
        status, _, _ = request(s, "GET", "/health", headers={"X-Big": "a" * 100000})
        check(status == 431, "oversized header: HTTP %d" % status)
        status, _, _ = request(s, "GET", "/" + "a" * 100000)
        check(status == 414, "oversized request line: HTTP %d" % status)
        # An oversized body is refused at its Content-Length, before it is sent.
        status, _, data = curl_request(s, "POST", "/convert?format=json", b"\1" * (5 << 20), scratch)
        check(status == 413 and json.loads(data)["status"] == "too-large", "oversized body: HTTP %d" % status)
        # Within --max-body, but past what the spool area holds for all bodies at once.
        status, h, data = curl_request(s, "POST", "/convert?format=json", b"\1" * (3584 << 10), scratch)
        check(status == 503 and json.loads(data)["status"] == "queue-full" and h.get("retry-after"),
              "spool area full: HTTP %d" % status)
        check(request(s, "GET", "/health")[0] == 200, "health after the cut bodies")
        # Each cut body's connection and spooled body go, at the latest after the idle timeout.
        deadline = time.monotonic() + 8
        while open_fds(s.proc.pid) > base_fds and time.monotonic() < deadline:
            time.sleep(0.2)
        check(open_fds(s.proc.pid) <= base_fds, "descriptors: %d before, %d after the cut bodies"
              % (base_fds, open_fds(s.proc.pid)))

        # Slow clients (a byte a second), more of them than workers, hold their
        # connections, not the workers: the others are served meanwhile.
        slow = [socket.create_connection(("127.0.0.1", s.port)) for _ in range(3)]
        for c in slow:
            c.sendall(b"POST /convert?format=json&name=demo.sdc HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(demo))
        served = []
        for i in range(4):
            t0 = time.monotonic()
            for c in slow:
                c.sendall(demo[i:i + 1])
            served.append(request(s, "POST", "/convert?format=json", demo, timeout=5)[0])
            served.append(request(s, "POST", "/convert?format=json", demo, timeout=5)[0])
            time.sleep(max(0, 1 - (time.monotonic() - t0)))
        check(served == [200] * 8, "beside the slow clients: %r" % served)
        for c in slow:
            c.sendall(demo[4:])
            answer = b""
            c.settimeout(30)
            while b"\r\n\r\n" not in answer:
                chunk = c.recv(65536)
                if not chunk:
                    break
                answer += chunk
            check(answer.startswith(b"HTTP/1.1 200"), "a slow client's answer: %r" % answer[:40])
            c.close()

        # 1,000 hostile documents: the same statuses as the batch gives them; /health answers throughout.
        docs = os.path.join(scratch, "hostile")
        os.makedirs(docs)
        for i, b in enumerate(mutations(1000)):
            open(os.path.join(docs, "h%04d.sdc" % i), "wb").write(b)
        batch_out = os.path.join(scratch, "batch")
        args = ["--format", "json", "--output", batch_out, "-j", "4", "--quiet", docs]
        if not memory_limit:
            args[0:0] = ["--memory-limit", "0"]
        subprocess.run([dump, *args], capture_output=True)
        batch = {}
        for line in open(os.path.join(batch_out, "manifest.jsonl")):
            e = json.loads(line)
            batch[e["input"]] = e["status"]
        names = sorted(os.listdir(docs))
        got = {}
        lock = threading.Lock()
        def client(part):
            c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60)
            for n in part:
                c.request("POST", "/convert?format=json&name=" + n, open(os.path.join(docs, n), "rb").read())
                r = c.getresponse()
                r.read()
                with lock:
                    got[n] = r.getheader("X-Sdc-Status")
            c.close()
        threads = [threading.Thread(target=client, args=(names[k::4],)) for k in range(4)]
        for t in threads:
            t.start()
        health = []
        while any(t.is_alive() for t in threads):
            health.append(request(s, "GET", "/health", timeout=10)[0])
            time.sleep(0.2)
        for t in threads:
            t.join()
        check(set(health) == {200}, "health during the hostile documents: %r" % sorted(set(health)))
        differ = [(n, batch.get(n), got.get(n)) for n in names if batch.get(n) != got.get(n)]
        check(not differ, "%d hostile documents differ from the batch, e.g. %r" % (len(differ), differ[:5]))
        counts = {}
        for v in got.values():
            counts[v] = counts.get(v, 0) + 1
        print("hostile documents by status:", counts)
        check(not spool_left(tmp), "the spool area holds %r" % spool_left(tmp)[:5])
        check(open_fds(s.proc.pid) <= base_fds, "descriptors: %d before, %d after"
              % (base_fds, open_fds(s.proc.pid)))
    finally:
        check(s.stop() == 0, "robust: the server's exit")
    check(os.listdir(tmp) == [], "the spool folder after the end: %r" % os.listdir(tmp))

    # SIGTERM drains: the request in flight finishes, a new one gets 503, exit 0.
    s = Server(serve, "--workers", "1", tmp=tmp)
    slow = socket.create_connection(("127.0.0.1", s.port))
    slow.sendall(b"POST /convert?format=json HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(demo) + demo[:100])
    time.sleep(0.3)
    s.proc.send_signal(signal.SIGTERM)
    time.sleep(0.3)
    status, h, data = request(s, "POST", "/convert?format=json", demo)
    check(status == 503 and h.get("retry-after"), "during the drain: HTTP %d" % status)
    check(request(s, "GET", "/health")[0] == 503, "health during the drain")
    slow.sendall(demo[100:])
    slow.settimeout(30)
    answer = slow.recv(65536)
    check(answer.startswith(b"HTTP/1.1 200"), "in flight during the drain: %r" % answer[:40])
    slow.close()
    check(s.proc.wait(timeout=30) == 0, "drain: exit status")
    check(os.listdir(tmp) == [], "the spool folder after the drain: %r" % os.listdir(tmp))


# ---- http ---------------------------------------------------------------------------

def exchange(port, data, wait=3.0):
    """The bytes a connection answers to data, until it closes or is quiet
    for wait seconds; and whether it closed."""
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(data)
    c.settimeout(wait)
    out, closed = b"", False
    try:
        while True:
            k = c.recv(65536)
            if not k:
                closed = True
                break
            out += k
    except socket.timeout:
        pass
    except ConnectionError:
        closed = True
    c.close()
    return out, closed


def statuses(answer):
    return [int(m.group(1)) for m in re.finditer(rb"HTTP/1\.1 (\d{3}) ", answer)]


def closed_within(sock, seconds):
    """Whether the server ends the connection within seconds (the client
    keeps sending a byte now and then)."""
    sock.settimeout(0.2)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            sock.send(b"x")
            if sock.recv(65536) == b"":
                return True
        except socket.timeout:
            pass
        except OSError:
            return True
    return False


def test_http(serve, dump, scratch):
    demo = open(DOCS[0], "rb").read()
    s = Server(serve, "--workers", "2", "--header-timeout", "1.5", "--body-timeout", "1.5")
    try:
        # Pipelined on one HTTP/1.1 connection: GET answers and early errors
        # keep it, and every request after them is answered, in order.
        reqs = (b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
                b"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                b"POST /convert?format=pdf HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                b"PUT /convert HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
                b"POST /convert?format=csv&sheet=1 HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(demo) + demo +
                b"GET /version HTTP/1.1\r\nHost: x\r\n\r\n")
        answer, closed = exchange(s.port, reqs, wait=1)
        check(statuses(answer) == [200, 404, 400, 405, 200, 200] and not closed,
              "pipelined: %r, closed %r" % (statuses(answer), closed))
        # Framing a proxy could read otherwise: refused, and the connection ends.
        for what, head, code in (
                ("Content-Length with chunked", b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400),
                ("two Content-Lengths", b"Content-Length: 5\r\nContent-Length: 6\r\n", 400),
                ("an unknown coding", b"Transfer-Encoding: gzip\r\n", 501),
                ("gzip then chunked", b"Transfer-Encoding: gzip, chunked\r\n", 501)):
            answer, closed = exchange(s.port, b"POST /convert HTTP/1.1\r\nHost: x\r\n" + head +
                                      b"\r\n0\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n")
            check(statuses(answer) == [code] and closed, "%s: %r, closed %r" % (what, statuses(answer), closed))
        # The same Content-Length twice is one length.
        answer, _ = exchange(s.port, b"POST /convert?format=csv&sheet=1 HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (len(demo), len(demo)) + demo)
        check(statuses(answer) == [200], "one Content-Length twice: %r" % statuses(answer))
        # Multipart boundaries of 1 character (RFC 2046 allows 1 to 70), quoted or not.
        for boundary in (b"z", b'"z"', b"-", b"x" * 70):
            b = boundary.strip(b'"')
            body = (b"--" + b + b"\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n--" + b[:1] + b"\r\n--" + b +
                    b"\r\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\docs\\one.sdc\"\r\n"
                    b"Content-Type: application/octet-stream\r\n\r\n" + demo + b"\r\n--" + b + b"--\r\n")
            status, h, data = request(s, "POST", "/convert?format=json", body,
                                      {"Content-Type": b"multipart/form-data; boundary=" + boundary})
            check(status == 200 and json.loads(data).get("file") == "one.sdc",
                  "boundary %r: HTTP %d %r" % (boundary, status, data[:80]))
        # A multipart body cut before its closing delimiter, or with no file.
        for what, body in (("cut", b"--zz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.sdc\"\r\n\r\n" + demo),
                           ("no file", b"--zz\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--zz--\r\n")):
            status, _, data = request(s, "POST", "/convert?format=json", body,
                                      {"Content-Type": "multipart/form-data; boundary=zz"})
            check(status == 400 and json.loads(data)["status"] == "usage", "multipart %s: HTTP %d" % (what, status))
        # A client's file name is capped as a message is: a 40 KB name gets its answer.
        long = "n" * 40000 + ".sdc"
        for how in ("query", "header"):
            path, headers = ("/convert?format=json&name=" + long, {}) if how == "query" else \
                ("/convert?format=json", {"Content-Disposition": "attachment; filename=" + long})
            try:
                status, h, data = request(s, "POST", path, demo, headers, timeout=10)
                name = json.loads(data).get("file", "")
                check(status == 200 and 0 < len(name.encode()) <= 512 and len(h.get("content-disposition", "")) < 4096,
                      "a 40 KB name by %s: HTTP %d, %d bytes" % (how, status, len(name)))
            except (ConnectionError, http.client.HTTPException, socket.timeout) as e:
                check(False, "a 40 KB name by %s: %s" % (how, e))
        # Refused with Expect: 100-continue (as curl sends a large body): the
        # answer comes first and the body is not sent.
        big = os.path.join(scratch, "big")
        open(big, "wb").write(b"\0" * (3 << 20))
        for path in ("/convert?format=pdf", "/tika/nowhere", "/meta"):
            r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_upload}",
                                "-X", "PUT" if path != "/convert?format=pdf" else "POST", "--data-binary", "@" + big,
                                "-H", "Accept: image/png", s.url(path)], capture_output=True).stdout.split()
            check(r[0] in (b"400", b"404", b"406") and r[1] == b"0", "Expect with a refusal, %s: %r" % (path, r))
        # A long method is not echoed whole, in the answer or the log.
        answer, _ = exchange(s.port, b"X" * 3000 + b" /health HTTP/1.1\r\nHost: x\r\n\r\n", wait=1)
        check(statuses(answer) == [405] and b"X" * 100 not in answer, "a long method: %r" % answer[:200])
        time.sleep(0.2)
        check(not [l for l in s.lines if "X" * 100 in l], "a long method in the log")

        # Deadlines: headers sent a byte now and then, and a body the same
        # way, end their connections at --header-timeout and --body-timeout.
        c = socket.create_connection(("127.0.0.1", s.port))
        c.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ")
        check(closed_within(c, 5), "a slow request's headers: the connection is not ended")
        c.close()
        c = socket.create_connection(("127.0.0.1", s.port))
        c.sendall(b"POST /convert HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
        check(closed_within(c, 5), "a slow body: the connection is not ended")
        c.close()
        time.sleep(0.3)
        check([l for l in s.lines if " 408 " in l and "--body-timeout" in l], "a slow body: no 408 in the log")
        check(request(s, "GET", "/health")[0] == 200, "health after the deadlines")
    finally:
        check(s.stop() == 0, "http: the server's exit")

    # 300 slow connections from five addresses (60 each, under --per-address)
    # sending a header byte every half second: /health from a sixth answers
    # within a second, every time. Bounded: the slow ones send for 5 s.
    s = Server(serve, "--workers", "1")
    slow = []
    try:
        for i in range(300):
            try:
                c = socket.create_connection(("127.0.0.1", s.port), timeout=2,
                                             source_address=("127.0.0.%d" % (2 + i % 5), 0))
                c.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                slow.append(c)
            except OSError:
                pass
        quick = []
        end = time.monotonic() + 5
        while time.monotonic() < end:
            for c in list(slow):
                try:
                    c.send(b"a")
                except OSError:
                    slow.remove(c)
            t0 = time.monotonic()
            try:
                status = request(s, "GET", "/health", timeout=1)[0]
            except (OSError, http.client.HTTPException):
                status = 0
            quick.append((status, round(time.monotonic() - t0, 2)))
            time.sleep(max(0, 0.5 - (time.monotonic() - t0)))
        check(all(st == 200 and t < 1 for st, t in quick), "health beside 300 slow connections: %r" % quick)
        metrics = request(s, "GET", "/metrics")[2].decode()
        check(re.search(r'sdcserve_connections_ended_total\{why="crowded"\} [1-9]', metrics),
              "metrics: no crowded connections ended")
    finally:
        for c in slow:
            c.close()
        check(s.stop() == 0, "slow connections: the server's exit")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    memory_limit = "--no-memory-limit" not in sys.argv
    serve, dump = os.path.abspath(args[0]), os.path.abspath(args[1])
    groups = args[2:] or ["api", "tika", "robust", "http"]
    scratch = tempfile.mkdtemp(prefix="sdcserve-test-")
    try:
        for g in groups:
            if g == "api":
                test_formats(serve, dump, scratch)
                test_errors(serve, dump, scratch, memory_limit)
            elif g == "tika":
                test_tika(serve, dump, scratch)
            elif g == "robust":
                test_robust(serve, dump, scratch, memory_limit)
                test_workers(serve, scratch, memory_limit)
            elif g == "http":
                test_http(serve, dump, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
