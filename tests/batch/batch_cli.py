#!/usr/bin/python3
"""sdcdump's batch mode end to end, on copies of the golden documents.

    batch_cli.py SDCDUMP [--no-memory-limit]

A tree with nested folders, names with spaces and non-ASCII letters, a
folder-form document, misnamed and non-document files, damaged (a compound
file cut short, a body stream cut short: what it holds is written), protected
and no-data documents and symbolic links (a cycle, one out of the tree): each
input has one manifest line with the status a single-file run gives, outputs
land where the naming rule puts them and equal a single-file run's; --sniff;
workers made to crash or hang through the test hook; a run killed with
SIGKILL and resumed; the status line under a pseudo-terminal.
"""
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "golden")
DATA = os.path.join(HERE, "..", "data")
FAULT = "SDCDUMP_TEST_WORKER_FAULT"

# The manifest's word for each exit status of a single-file run.
WORDS = {0: "ok", 3: "unreadable", 4: "not-sdc", 5: "no-data", 6: "password",
         7: "damaged", 8: "output-failed", 10: "damaged"}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def run(args, env=None, **kw):
    e = dict(os.environ)
    e.pop(FAULT, None)
    e.update(env or {})
    return subprocess.run([SDCDUMP] + args, capture_output=True, env=e, **kw)


def manifest(path):
    """Entries of a manifest, skipping a last line cut short."""
    out = []
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if not line:
                continue
            try:
                out.append(json.loads(line.decode("utf-8", "surrogateescape")))
            except ValueError:
                pass
    return out


def by_input(entries, what):
    seen = {}
    for e in entries:
        check(e["input"] not in seen, "%s: two lines for %s" % (what, e["input"]))
        seen[e["input"]] = e
    return seen


def files(root):
    out = {}
    for folder, dirs, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


def build_tree(root):
    g = lambda name: os.path.join(GOLDEN, name)
    os.makedirs(os.path.join(root, "nested", "deeper"))
    os.makedirs(os.path.join(root, "with space"))
    os.makedirs(os.path.join(root, "Ünïcødé"))
    os.makedirs(os.path.join(root, "forms"))
    shutil.copy(g("demo.sdc"), os.path.join(root, "top.sdc"))
    shutil.copy(g("cells.sdc"), os.path.join(root, "nested", "deeper", "cells.SDC"))
    shutil.copy(g("sheets.sdc"), os.path.join(root, "with space", "sheets file.sdc"))
    shutil.copy(g("properties.sdc"), os.path.join(root, "Ünïcødé", "prøperties.vor"))
    shutil.copy(os.path.join(DATA, "testStarOffice-5.2-calc.sdc"), os.path.join(root, "nested", "real.sdc"))
    shutil.copytree(g("demo.d"), os.path.join(root, "forms", "demo folder"))
    cut = os.path.join(root, "forms", "cut sheets")  # cut behind its first sheet
    shutil.copytree(g("sheets.d"), cut)
    os.truncate(os.path.join(cut, "StarCalcDocument"), 120)
    shutil.copy(g("protected.sdc"), os.path.join(root, "protected.sdc"))
    shutil.copy(g("no-data.sdc"), os.path.join(root, "no-data.sdc"))
    shutil.copy(g("no-info.sdc"), os.path.join(root, "nested", "no-info.sdc"))
    shutil.copy(g("not-compound.sdc"), os.path.join(root, "not-compound.sdc"))
    with open(g("cells.sdc"), "rb") as f:
        head = f.read()[:2000]
    with open(os.path.join(root, "nested", "truncated.sdc"), "wb") as f:
        f.write(head)  # a compound document cut short
    with open(os.path.join(root, "letter.sdc"), "w") as f:
        f.write("Dear sir,\n")  # a text file named as a document
    shutil.copy(g("demo.sdc"), os.path.join(root, "misnamed.dat"))  # only --sniff takes it
    with open(os.path.join(root, "notes.txt"), "w") as f:
        f.write("not a document\n")
    os.symlink("..", os.path.join(root, "nested", "loop"))  # a cycle
    outside = os.path.join(os.path.dirname(root), "outside.sdc")
    shutil.copy(g("demo.sdc"), outside)
    os.symlink(outside, os.path.join(root, "link-out.sdc"))  # out of the tree: not followed
    os.symlink("top.sdc", os.path.join(root, "link-in.sdc"))  # inside: followed


def test_tree(scratch):
    tree = os.path.join(scratch, "tree")
    build_tree(tree)
    inputs = {}  # relative path -> the path to give a single-file run
    for folder, dirs, names in os.walk(tree):
        if "StarCalcDocument" in names:
            inputs[os.path.relpath(folder, tree)] = folder
            dirs[:] = []
            continue
        for n in names:
            p = os.path.join(folder, n)
            if n.lower().endswith((".sdc", ".vor")) and n != "link-out.sdc":
                inputs[os.path.relpath(p, tree)] = p

    for fmt, suffix in (("csv", None), ("json", ".json")):
        out = os.path.join(scratch, "out-" + fmt)
        r = run(["--format", fmt, "--output", out, "-j", "3", tree])
        check(r.returncode == 1, "%s: exit %d, expected 1" % (fmt, r.returncode))
        err = r.stderr.decode("utf-8", "replace")
        check("link-out.sdc" in err and "not followed" in err, fmt + ": the link out is not reported")
        check(re.search(r"manifest .*manifest\.jsonl", err.splitlines()[-1]) is not None,
              fmt + ": no summary line naming the manifest")
        # The files not taken for their names (misnamed.dat, notes.txt) are
        # counted, and the summary says how to put the lines in one order.
        check("; 2 files passed over for their names (not .sdc or .vor" in err.splitlines()[-1],
              fmt + ": the files passed over are not counted: %r" % err.splitlines()[-1])
        check('sorted by "input"' in err.splitlines()[-1], fmt + ": the summary does not say how to sort")
        entries = by_input(manifest(os.path.join(out, "manifest.jsonl")), fmt)
        check(set(entries) == set(inputs),
              "%s: inputs %s, expected %s" % (fmt, sorted(entries), sorted(inputs)))
        written = files(out)
        written.pop("manifest.jsonl", None)
        listed = set()
        for rel, path in inputs.items():
            e = entries.get(rel)
            if e is None:
                continue
            single = os.path.join(scratch, "single", fmt, rel)
            args = ["--format", fmt, "--output", single, path]
            s = run(args)
            check(e["exit"] == s.returncode,
                  "%s %s: exit %d, a single run gives %d" % (fmt, rel, e["exit"], s.returncode))
            check(e["status"] == WORDS.get(s.returncode),
                  "%s %s: status %s for exit %d" % (fmt, rel, e["status"], s.returncode))
            for key in ("bytes", "sha256", "message", "sheets", "cells", "outputs", "seconds"):
                check(key in e, "%s %s: no %s" % (fmt, rel, key))
            if e["status"] not in ("ok", "damaged"):
                check(e["outputs"] == [], "%s %s: a failed input lists outputs" % (fmt, rel))
                continue
            if e["status"] == "damaged" and not e["outputs"]:
                continue  # nothing could be read
            check(len(e["sha256"]) == 64, "%s %s: no sha256" % (fmt, rel))
            # The same names and bytes as a single-file run: one naming rule.
            want = {os.path.join(os.path.dirname(rel), n): b for n, b in files(single).items()}
            stem = os.path.splitext(rel)[0]
            check(all(n.startswith(stem + (suffix or "/")) for n in want),
                  "%s %s: outputs %s are not named by the document's stem" % (fmt, rel, sorted(want)))
            check(sorted(e["outputs"]) == sorted(want),
                  "%s %s: outputs %s, expected %s" % (fmt, rel, e["outputs"], sorted(want)))
            for name, data in want.items():
                check(written.get(name) == data, "%s %s: %s differs from a single run" % (fmt, rel, name))
            listed.update(e["outputs"])
        check(set(written) == listed, "%s: files not in the manifest: %s" % (fmt, sorted(set(written) - listed)))
        check(not os.path.exists(os.path.join(out, ".sdcdump-partial")), fmt + ": a temporary is left")
        statuses = {e["status"] for e in entries.values()}
        for word in ("ok", "not-sdc", "password", "damaged"):
            check(word in statuses, "%s: no input was %s" % (fmt, word))
        # A document without cells converts: ok, its outputs, the note.
        empty = entries.get("no-data.sdc", {})
        check(empty.get("status") == "ok" and empty.get("outputs") and empty.get("cells") == 0
              and "holds no cells" in empty.get("message", ""),
              "%s: the document without cells is not ok with its outputs and the note: %s" % (fmt, empty))
        cut = entries.get("forms/cut sheets", {})
        check(cut.get("status") == "damaged" and cut.get("exit") == 7 and cut.get("outputs")
              and "sheet" in cut.get("message", ""),
              "%s: the cut document is not damaged with its outputs: %s" % (fmt, cut))

    # --sniff: the misnamed document is taken, the text file counted as skipped.
    out = os.path.join(scratch, "out-sniff")
    r = run(["--format", "json", "--sniff", "--output", out, tree])
    entries = by_input(manifest(os.path.join(out, "manifest.jsonl")), "sniff")
    check(entries.get("misnamed.dat", {}).get("status") == "ok", "sniff: misnamed.dat not converted")
    check("notes.txt" not in entries, "sniff: notes.txt has a manifest line")
    check(set(entries) == set(inputs) | {"misnamed.dat"}, "sniff: inputs %s" % sorted(entries))
    check(b"skipped" in r.stderr, "sniff: no skipped count in the summary")
    check(b"passed over" not in r.stderr, "sniff: files counted as passed over")

    # An output that cannot be placed (a file where its folder would go).
    out = os.path.join(scratch, "out-blocked")
    os.makedirs(out)
    open(os.path.join(out, "nested"), "w").close()
    r = run(["--format", "json", "--output", out, tree])
    entries = by_input(manifest(os.path.join(out, "manifest.jsonl")), "blocked")
    check(entries["nested/real.sdc"]["status"] == "output-failed" and entries["nested/real.sdc"]["exit"] == 8,
          "blocked: %s" % entries["nested/real.sdc"])
    check(entries["top.sdc"]["status"] == "ok", "blocked: the others stop")


def copies(root, count):
    names = ["demo.sdc", "cells.sdc", "sheets.sdc", "properties.sdc", "protected.sdc"]
    for i in range(count):
        folder = os.path.join(root, "part%d" % (i % 4))
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(GOLDEN, names[i % len(names)]), os.path.join(folder, "doc%03d.sdc" % i))


def test_all_good(scratch):
    # Every input converted: exit 0; the manifest elsewhere; --progress on a pipe.
    tree = os.path.join(scratch, "good")
    os.makedirs(os.path.join(tree, "a"))
    for n in ("demo", "cells", "sheets"):
        shutil.copy(os.path.join(GOLDEN, n + ".sdc"), os.path.join(tree, "a", n + ".sdc"))
    out = os.path.join(scratch, "out-good")
    m = os.path.join(scratch, "elsewhere.jsonl")
    r = run(["--format", "json", "--output", out, "--manifest", m, "--progress", tree])
    check(r.returncode == 0, "all good: exit %d" % r.returncode)
    check(len(manifest(m)) == 3 and not os.path.exists(os.path.join(out, "manifest.jsonl")),
          "all good: the manifest is not where --manifest says")
    check(b"\r" in r.stderr and b"3/3 documents" in r.stderr, "all good: --progress: %r" % r.stderr[-200:])
    check(run(["--jobs", "0", "--output", out, tree]).returncode == 2, "-j 0 is no usage error")
    check(run(["--resume", tree]).returncode == 2, "--resume without --output is no usage error")


def test_isolation(scratch):
    tree = os.path.join(scratch, "iso")
    copies(tree, 12)
    shutil.copy(os.path.join(GOLDEN, "demo.sdc"), os.path.join(tree, "crash-here.sdc"))
    shutil.copy(os.path.join(GOLDEN, "demo.sdc"), os.path.join(tree, "hang-here.sdc"))
    shutil.copy(os.path.join(GOLDEN, "demo.sdc"), os.path.join(tree, "eat-here.sdc"))
    out = os.path.join(scratch, "out-iso")
    faults = "crash:crash-here,hang:hang-here"
    if MEMORY_LIMIT:
        faults += ",memory:eat-here"
    r = run(["--format", "json", "--output", out, "-j", "2", "--timeout", "1", "--memory-limit", "512", tree],
            env={FAULT: faults}, timeout=60)
    check(r.returncode == 1, "isolation: exit %d" % r.returncode)
    entries = by_input(manifest(os.path.join(out, "manifest.jsonl")), "isolation")
    check(len(entries) == 15, "isolation: %d lines" % len(entries))
    check(entries["crash-here.sdc"]["status"] == "crashed", "isolation: %s" % entries["crash-here.sdc"])
    check(entries["hang-here.sdc"]["status"] == "timeout", "isolation: %s" % entries["hang-here.sdc"])
    if MEMORY_LIMIT:
        check(entries["eat-here.sdc"]["status"] == "memory", "isolation: %s" % entries["eat-here.sdc"])
    ok = [e for e in entries.values() if e["status"] == "ok"]
    check(len(ok) >= 9, "isolation: only %d converted" % len(ok))
    check(not os.path.exists(os.path.join(out, ".sdcdump-partial")), "isolation: a temporary is left")


def test_kill_and_resume(scratch):
    tree = os.path.join(scratch, "big")
    copies(tree, 120)
    clean = os.path.join(scratch, "out-clean")
    run(["--output", clean, "-j", "2", tree])
    out = os.path.join(scratch, "out-killed")
    env = dict(os.environ)
    env[FAULT] = "slow:doc"  # each document takes a while, so the kill lands mid-way
    p = subprocess.Popen([SDCDUMP, "--output", out, "-j", "2", tree], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    m = os.path.join(out, "manifest.jsonl")
    deadline = time.time() + 30
    while time.time() < deadline and (not os.path.exists(m) or len(manifest(m)) < 20):
        time.sleep(0.01)
    p.send_signal(signal.SIGKILL)
    p.wait()
    before = {e["input"]: e for e in manifest(m)}
    check(20 <= len(before) < 120, "kill: %d documents before the kill" % len(before))
    r = run(["--resume", "--output", out, "-j", "2", tree])
    check(r.returncode == 1, "resume: exit %d (the protected copies fail)" % r.returncode)
    entries = manifest(m)
    counts = {}
    for e in entries:
        counts[e["input"]] = counts.get(e["input"], 0) + 1
    check(len(counts) == 120, "resume: %d inputs in the manifest" % len(counts))
    permanent = ("password", "not-sdc", "no-data", "damaged")
    for name, n in counts.items():
        # Failures are tried again, unless permanent (the protected copies).
        again = name in before and before[name]["status"] not in ("ok",) + permanent
        check(n == (2 if again else 1), "resume: %s has %d lines" % (name, n))
    a, b = files(clean), files(out)
    a.pop("manifest.jsonl")
    b.pop("manifest.jsonl")
    check(a == b, "resume: outputs differ from an uninterrupted run: %s" % sorted(set(a) ^ set(b)))
    check(not os.path.exists(os.path.join(out, ".sdcdump-partial")), "resume: a temporary is left")
    # Nothing changed: a second resume converts nothing, --retry-failed the
    # permanent failures and nothing else.
    last = {e["input"]: e for e in entries}
    r = run(["--resume", "--output", out, tree])
    check(len(manifest(m)) == len(entries) and r.returncode == 0,
          "resume: a second resume converted %d (exit %d)" % (len(manifest(m)) - len(entries), r.returncode))
    run(["--resume", "--retry-failed", "--output", out, tree])
    again = manifest(m)[len(entries):]
    check(sorted(e["input"] for e in again) == sorted(k for k, e in last.items() if e["status"] != "ok"),
          "resume: --retry-failed converted %d" % len(again))
    # A forged ok line (no outputs) and a missing output: both converted again.
    entries = manifest(m)
    victim = next(e for e in entries if e["status"] == "ok")
    gone = next(e for e in entries if e["status"] == "ok" and e["input"] != victim["input"])
    forged = dict(victim, outputs=[])
    with open(m, "a") as f:
        f.write(json.dumps(forged) + "\n")
    os.remove(os.path.join(out, gone["outputs"][0]))
    run(["--resume", "--output", out, tree])
    again = manifest(m)[len(entries) + 1:]
    check(sorted(e["input"] for e in again) == sorted([victim["input"], gone["input"]]),
          "resume: after a forged line %s" % sorted(e["input"] for e in again))
    check(os.path.exists(os.path.join(out, gone["outputs"][0])), "resume: the missing output is not back")


def test_interrupt(scratch):
    # SIGINT: the workers stop, the partial folder goes, the manifest holds
    # whole lines of what finished, exit 130.
    tree = os.path.join(scratch, "big")
    out = os.path.join(scratch, "out-int")
    env = dict(os.environ)
    env[FAULT] = "slow:doc"
    p = subprocess.Popen([SDCDUMP, "--output", out, "-j", "2", tree], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = os.path.join(out, "manifest.jsonl")
    deadline = time.time() + 30
    while time.time() < deadline and (not os.path.exists(m) or len(manifest(m)) < 5):
        time.sleep(0.01)
    p.send_signal(signal.SIGINT)
    _, err = p.communicate(timeout=30)
    check(p.returncode == 130, "interrupt: exit %d" % p.returncode)
    check(b"interrupted" in err and b"--resume" in err, "interrupt: not said, or no --resume: %r" % err[-200:])
    with open(m, "rb") as f:
        text = f.read()
    # How many remain: every document of the tree not in the manifest.
    said = re.search(rb"interrupted after (\d+) documents; (\d+) remain;", err)
    total = sum(len(names) for _, _, names in os.walk(tree))
    check(said is not None and int(said.group(1)) == len(manifest(m)) and
          int(said.group(2)) == total - len(manifest(m)),
          "interrupt: %d of %d finished, but it says %r" % (len(manifest(m)), total, err[-300:]))
    check(text.endswith(b"\n") and len(manifest(m)) == text.count(b"\n"), "interrupt: a line cut short")
    check(not os.path.exists(os.path.join(out, ".sdcdump-partial")), "interrupt: a temporary is left")


def on_terminal(args, seconds=60):
    """Runs sdcdump with standard error on a pseudo-terminal; its stderr bytes."""
    master, slave = pty.openpty()
    p = subprocess.Popen([SDCDUMP] + args, stdout=subprocess.DEVNULL, stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    data = b""
    deadline = time.time() + seconds
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other side has closed
                break
            if not chunk:
                break
            data += chunk
        elif p.poll() is not None:
            break
    p.wait()
    os.close(master)
    return p.returncode, data


def test_progress(scratch):
    tree = os.path.join(scratch, "prog")
    copies(tree, 40)
    out = os.path.join(scratch, "out-prog")
    os.environ[FAULT] = "slow:doc"
    try:
        start = time.time()
        rc, data = on_terminal(["--output", out, "-j", "2", tree])
        elapsed = time.time() - start
        text = data.decode("utf-8", "replace")
        lines = [l for l in re.split(r"[\r\n]", text) if "documents," in l]
        check(len(lines) >= 2, "progress: %d status lines: %r" % (len(lines), text[:300]))
        check(any(re.search(r"\d+/\d+ documents, \d+ failed, [\d.]+ MB/s, \d+:\d\d elapsed, "
                            r"(\d+:\d\d|\?) left", l) for l in lines), "progress: line %r" % lines[-1:])
        check(any(l.startswith("40/40 ") for l in lines), "progress: never 40/40")
        # The tree is counted ahead of the walk: the total and an estimate
        # show while most documents are still to be taken.
        check(any(re.match(r"([1-9]|1[0-5])/40 documents.*\d+:\d\d left", l) for l in lines),
              "progress: no total or estimate early on: %r" % lines[:4])
        check(len(lines) <= 10 * elapsed + 10, "progress: %d redraws in %.1f s" % (len(lines), elapsed))
        check("manifest" in text.splitlines()[-1], "progress: no summary at the end")
        rc, data = on_terminal(["--quiet", "--output", out, "-j", "2", tree])
        check(b"documents," not in data and b"manifest" not in data,
              "quiet: %r" % data[:200])
        check(b"protected" in data, "quiet: errors must still show")
    finally:
        del os.environ[FAULT]
    # Not a terminal: no status line, but the summary.
    r = run(["--output", out, "-j", "2", tree])
    check(b"\r" not in r.stderr and b"manifest" in r.stderr, "pipe: %r" % r.stderr[-200:])


def main():
    global SDCDUMP, MEMORY_LIMIT
    SDCDUMP = os.path.abspath(sys.argv[1])
    MEMORY_LIMIT = "--no-memory-limit" not in sys.argv[2:]
    scratch = tempfile.mkdtemp(prefix="sdcbatch-cli-")
    try:
        for test in (test_tree, test_all_good, test_isolation, test_kill_and_resume, test_interrupt, test_progress):
            before = len(failures)
            test(scratch)
            print("%s: %s" % (test.__name__, "ok" if len(failures) == before else "FAILED"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("batch command line: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
