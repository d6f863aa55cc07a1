#!/usr/bin/python3
"""sdcdump's batch mode against a hostile output folder and tree.

    hostile_tree.py SDCDUMP

Each case plants symbolic links, FIFOs or names the batch keeps for itself,
before a run or during it, and checks that nothing outside the output folder
changed (a snapshot of everything beside it, before and after), that the run
ends, and what the manifest says.
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "golden")
FAULT = "SDCDUMP_TEST_WORKER_FAULT"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def snapshot(root, skip):
    """Every path below root but the skipped folders: its kind and bytes."""
    out = {}
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
        for n in dirs + names:
            p = os.path.join(folder, n)
            st = os.lstat(p)
            if os.path.islink(p):
                out[p] = ("link", os.readlink(p))
            elif os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    out[p] = ("file", f.read())
            else:
                out[p] = ("other", st.st_mode)
    return out


def manifest(path):
    entries = {}
    try:
        if not stat.S_ISREG(os.lstat(path).st_mode):
            return None  # a FIFO planted there: not to be opened
        with open(path, "rb") as f:
            for line in f.read().split(b"\n"):
                if line:
                    e = json.loads(line.decode("utf-8", "surrogateescape"))
                    entries[e["input"]] = e
    except (OSError, ValueError):
        return None
    return entries


def demo(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(os.path.join(GOLDEN, "demo.sdc"), path)


def bad(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("not a document\n")


def linked_folder(tree, out, victim):
    demo(os.path.join(tree, "sub", "a.sdc"))
    bad(os.path.join(tree, "sub", "bad.sdc"))
    os.makedirs(out)
    with open(os.path.join(victim, "bad.json"), "w") as f:
        f.write("keep me")
    os.symlink("../victim", os.path.join(out, "sub"))
    return {}, {"sub/a.sdc": "output-failed", "sub/bad.sdc": "not-sdc"}, 1


def linked_manifest(tree, out, victim):
    demo(os.path.join(tree, "a.sdc"))
    os.makedirs(out)
    with open(os.path.join(victim, "m"), "w") as f:
        f.write("keep me")
    os.symlink("../victim/m", os.path.join(out, "manifest.jsonl"))
    return {}, None, 8


def linked_output(tree, out, victim):
    # A link where an output goes: refused, neither followed nor replaced.
    demo(os.path.join(tree, "a.sdc"))
    os.makedirs(out)
    os.symlink("../victim/precious", os.path.join(out, "a.json"))
    return {}, {"a.sdc": "output-failed"}, 1


def fifo_manifest(tree, out, victim):
    demo(os.path.join(tree, "a.sdc"))
    os.makedirs(out)
    os.mkfifo(os.path.join(out, "manifest.jsonl"))
    return {}, None, 8


def fifo_output(tree, out, victim):
    demo(os.path.join(tree, "a.sdc"))
    demo(os.path.join(tree, "b.sdc"))
    os.makedirs(out)
    os.mkfifo(os.path.join(out, "a.json"))
    return {}, {"a.sdc": "output-failed", "b.sdc": "ok"}, 1


def fifo_input(tree, out, victim):
    demo(os.path.join(tree, "a.sdc"))
    os.mkfifo(os.path.join(tree, "f.sdc"))
    return {}, {"a.sdc": "ok"}, 0


def fifo_in_folder_form(tree, out, victim):
    # A document in folder form with a FIFO for one of its sub-streams: that
    # sub-stream is missing, nothing blocks.
    shutil.copytree(os.path.join(GOLDEN, "demo.d"), os.path.join(tree, "form"))
    os.remove(os.path.join(tree, "form", "SfxStyleSheets"))
    os.mkfifo(os.path.join(tree, "form", "SfxStyleSheets"))
    return {"args": ["--format", "json", "--timeout", "20"]}, {"form": "not-sdc"}, 1


def reserved_names(tree, out, victim):
    demo(os.path.join(tree, "manifest.jsonl"))
    demo(os.path.join(tree, ".sdcdump-partial"))
    demo(os.path.join(tree, "z.sdc"))
    return ({"args": ["--sniff", "--format", "csv"]},
            {"manifest.jsonl": "ok", ".sdcdump-partial": "ok", "z.sdc": "ok"}, 0)


def swap_for_link(out, name, aside):
    """What a run's "during" does: once three documents are in the manifest
    (or after 30 s), moves out/name aside and puts a link to the victim in its
    place."""
    def during(p):
        m = os.path.join(out, "manifest.jsonl")
        deadline = time.time() + 30
        while time.time() < deadline and len(manifest(m) or {}) < 3:
            time.sleep(0.005)
        os.rename(os.path.join(out, name), os.path.join(out, aside))
        os.symlink("../victim", os.path.join(out, name))
    return during


def swapped_mid_run(tree, out, victim):
    for i in range(30):
        demo(os.path.join(tree, "sub", "d%02d.sdc" % i))
    os.makedirs(out)

    during = swap_for_link(out, "sub", "sub-before")
    return {"args": ["-j", "1"], "env": {FAULT: "slow:d"}, "during": during}, None, 1


def partial_swapped(tree, out, victim):
    # The partial folder exchanged for a link during the run: the workers
    # go on writing where the folder is, not where the link leads.
    for i in range(30):
        demo(os.path.join(tree, "d%02d.sdc" % i))
    os.makedirs(out)

    during = swap_for_link(out, ".sdcdump-partial", "partial-before")
    return ({"args": ["-j", "1", "--format", "json"], "env": {FAULT: "slow:d"}, "during": during},
            {"d%02d.sdc" % i: "ok" for i in range(30)}, 0)


def timeout_big_input(tree, out, victim):
    # A 2 GB input (sparse) that hangs its worker: the parent records the
    # timeout on time instead of reading the input itself first.
    with open(os.path.join(tree, "hang-big.sdc"), "wb") as f:
        f.truncate(2 << 30)
    demo(os.path.join(tree, "ok.sdc"))
    return ({"args": ["--format", "json", "--timeout", "0.5", "-j", "2"], "env": {FAULT: "hang:hang-big"}},
            {"hang-big.sdc": "timeout", "ok.sdc": "ok"}, 1)


def case_blind(tree, out, victim):
    # Names that differ only in letter case, beyond ASCII too, get outputs
    # that a case-blind share keeps apart.
    for name in ("É.sdc", "é.sdc", "Straße.sdc", "STRASSE.sdc", "Σ.sdc", "σ.sdc", "ς.sdc"):
        demo(os.path.join(tree, name))
    return {}, None, 0


def hygiene(tree, out, victim):
    # A name with an escape sequence and a line break, and compound files cut
    # short (libgsf complains about them): stderr holds our lines only, names
    # escaped.
    bad(os.path.join(tree, "bad\x1b[2J\nname.sdc"))
    for i, cut in enumerate((2000, 5000)):
        with open(os.path.join(GOLDEN, "cells.sdc"), "rb") as f:
            head = f.read()[:cut]
        with open(os.path.join(tree, "cut%d.sdc" % i), "wb") as f:
            f.write(head)
    return {}, None, 1


CASES = [linked_folder, linked_manifest, linked_output, fifo_manifest, fifo_output, fifo_input,
         fifo_in_folder_form, reserved_names, swapped_mid_run, partial_swapped, timeout_big_input,
         case_blind, hygiene]


def run_case(case, scratch):
    base = os.path.join(scratch, case.__name__)
    tree, out, victim = (os.path.join(base, n) for n in ("tree", "out", "victim"))
    os.makedirs(tree)
    os.makedirs(victim)
    with open(os.path.join(victim, "precious"), "w") as f:
        f.write("untouched")
    how, want, want_exit = case(tree, out, victim)
    before = snapshot(base, {tree, out})
    env = dict(os.environ)
    env.pop(FAULT, None)
    env.update(how.get("env", {}))
    args = how.get("args", ["--format", "json"])
    p = subprocess.Popen([SDCDUMP, "--output", out] + args + [tree], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if "during" in how:
        how["during"](p)
    try:
        _, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        check(False, "%s: the run hangs" % case.__name__)
        return
    name = case.__name__
    check(p.returncode == want_exit, "%s: exit %d, expected %d: %s" % (name, p.returncode, want_exit, err[-300:]))
    after = snapshot(base, {tree, out})
    check(before == after, "%s: outside the output folder changed: %s" %
          (name, sorted(set(before.items()) ^ set(after.items()), key=str)[:4]))
    entries = manifest(os.path.join(out, "manifest.jsonl"))
    if want is not None:
        got = {k: e["status"] for k, e in (entries or {}).items()}
        check(got == want, "%s: manifest %s, expected %s" % (name, got, want))
    if name == "reserved_names":
        outs = {o for e in entries.values() for o in e["outputs"]}
        check(all(not o.startswith(("manifest.jsonl/", ".sdcdump-partial/")) for o in outs),
              "%s: an input took a name the batch keeps: %s" % (name, sorted(outs)))
    if name == "swapped_mid_run":
        statuses = [e["status"] for e in (entries or {}).values()]
        check(len(statuses) == 30 and "output-failed" in statuses and "ok" in statuses,
              "%s: statuses %s" % (name, statuses))
    if name == "hygiene":
        check(b"\x1b" not in err and b"\\x1b[2J\\x0aname.sdc" in err, "%s: names unescaped: %r" % (name, err))
        check(b"CRITICAL" not in err and b"WARNING" not in err and b"libgsf" not in err,
              "%s: libgsf's lines on stderr: %r" % (name, err))
    if name == "case_blind":
        outs = [o for e in entries.values() for o in e["outputs"]]
        folded = {o.lower().replace("ς", "σ") for o in outs}  # simple folding, as shares compare
        check(len(outs) == 7 and len(folded) == 7, "%s: outputs %s" % (name, sorted(outs)))
    if name == "timeout_big_input":
        seconds = entries["hang-big.sdc"]["seconds"]
        check(0.5 <= seconds < 0.6, "%s: recorded %.2f s for a limit of 0.5 s" % (name, seconds))
    if name == "linked_output":
        check(os.path.islink(os.path.join(out, "a.json")), "%s: the link was replaced" % name)
    if name in ("linked_folder", "linked_output", "fifo_output", "swapped_mid_run"):
        check(b"link" in err or b"special" in err, "%s: no line says why: %r" % (name, err[-300:]))


def main():
    global SDCDUMP
    SDCDUMP = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="sdcbatch-hostile-")
    try:
        for case in CASES:
            before = len(failures)
            run_case(case, scratch)
            print("%s: %s" % (case.__name__, "ok" if len(failures) == before else "FAILED"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("hostile output trees: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
