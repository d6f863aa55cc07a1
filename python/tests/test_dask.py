"""sdcfilter.dask.convert_many: on a LocalCluster of two worker processes and
on the local scheduler; every input one row, failures as rows."""
import faulthandler
import hashlib
import json
import os

import pytest

from sdcfilter.dask import convert_many

from conftest import GOLDEN

FIELDS = {"input", "bytes", "sha256", "status", "exit", "message", "sheets", "cells",
          "outputs", "seconds"}
STATUS = {  # input -> (status, exit)
    "demo.sdc": ("ok", 0),
    "sub/cells.sdc": ("ok", 0),
    "sub/deeper/with space é.sdc": ("ok", 0),
    "sub/protected.sdc": ("password", 6),
    "bad/not-compound.sdc": ("not-sdc", 4),
    "bad/no-data.sdc": ("ok", 0),  # converts: its empty sheet, no cell
}


@pytest.fixture(autouse=True)
def bounded():
    # A cluster that hangs must not hang the test run: dump the stacks and stop.
    faulthandler.dump_traceback_later(180, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def check_rows(rows, root, relative, outdir, suffix):
    assert [r["input"] for r in rows] == relative
    for row in rows:
        assert set(row) == FIELDS
        src = root / row["input"]
        assert (row["status"], row["exit"]) == STATUS[row["input"]], row
        assert row["bytes"] == src.stat().st_size
        assert row["sha256"] == hashlib.sha256(src.read_bytes()).hexdigest()
        assert row["seconds"] >= 0
        if row["status"] == "ok":
            empty = row["cells"] == 0  # the note says so
            assert row["message"] == ("the document holds no cells" if empty else "") and row["sheets"] >= 1
            assert row["outputs"], row
            for out in row["outputs"]:
                assert (outdir / out).is_file()
                assert out.startswith(os.path.splitext(row["input"])[0]) and out.endswith(suffix)
        else:
            assert row["message"] and row["outputs"] == []
    written = sorted(str(p.relative_to(outdir)) for p in outdir.rglob("*") if p.is_file())
    assert written == sorted(o for r in rows for o in r["outputs"])  # and nothing else


def test_on_a_cluster_of_two_worker_processes(tree, tmp_path):
    distributed = pytest.importorskip("distributed")
    root, relative = tree
    outdir = tmp_path / "out"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, scheduler_port=0) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        rows = convert_many([root / r for r in relative], outdir, format="json", client=client)
    check_rows(rows, root, relative, outdir, ".json")
    demo = json.loads((outdir / "demo.json").read_text(encoding="utf-8"))
    assert demo["properties"]["title"] == "Quarterly sales"


def test_on_the_local_scheduler_csv_mirrors_the_tree(tree, tmp_path):
    root, relative = tree
    outdir = tmp_path / "out"
    rows = convert_many([str(root / r) for r in relative], outdir, format="csv")
    check_rows(rows, root, relative, outdir, ".csv")
    by_input = {r["input"]: r for r in rows}
    assert sorted(by_input["demo.sdc"]["outputs"]) == ["demo/1-Sales 2023.csv", "demo/2-Notes.csv"]


def test_a_document_in_folder_form_is_an_input(tmp_path):
    import shutil
    shutil.copytree(GOLDEN / "demo.d", tmp_path / "in" / "demo.d")
    [row] = convert_many([tmp_path / "in" / "demo.d"], tmp_path / "out", format="json")
    assert (row["status"], row["outputs"]) == ("ok", ["demo.json"]), row
    assert row["bytes"] == sum(f.stat().st_size for f in (GOLDEN / "demo.d").iterdir())


def test_an_output_that_cannot_be_written_is_a_row(tree, tmp_path):
    root, relative = tree
    outdir = tmp_path / "out"
    outdir.mkdir()
    (outdir / "sub").write_text("a file where the folder of sub/'s outputs would go")
    rows = {r["input"]: r for r in convert_many([root / r for r in relative], outdir, format="json")}
    for rel, row in rows.items():
        if rel.startswith("sub/"):
            assert (row["status"], row["exit"], row["outputs"]) == ("output-failed", 8, []), row
            assert "sub" in row["message"]
        else:
            assert (row["status"], row["exit"]) == STATUS[rel]


def test_outputs_are_named_as_sdcdump_names_them(tmp_path):
    # DEL and other control characters, names that differ in letter case or
    # extension only, the batch's own names (manifest.jsonl, .sdcdump-partial)
    # as folders, a folder named like another input's output: convert_many
    # names each output as sdcdump's batch mode does for the same tree.
    import subprocess

    sdcdump = os.environ.get("SDCFILTER_TEST_SDCDUMP")
    if not sdcdump or not os.path.isfile(sdcdump):
        pytest.fail("SDCFILTER_TEST_SDCDUMP must name sdcdump (make test-python builds it)")
    names = ["plain.sdc", "del\x7fname.sdc", "tab\tname.sdc", "tab_name.sdc", "Case.sdc",
             "case.sdc", "same.sdc", "same.vor", "manifest.jsonl/a.sdc", ".sdcdump-partial/b.sdc",
             "p.sdc", "p.json/r.sdc"]
    root = tmp_path / "in"
    for name in names:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes((GOLDEN / "demo.sdc").read_bytes())
    run = subprocess.run([sdcdump, "--format", "json", "--output", str(tmp_path / "batch"), "-j", "1",
                          "--quiet", str(root)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    with open(tmp_path / "batch" / "manifest.jsonl", encoding="utf-8") as f:
        batch = [json.loads(line) for line in f]
    assert sorted(r["input"] for r in batch) == sorted(names)
    order = [r["input"] for r in batch]  # the walk's order: the ~2 go to the later names
    rows = convert_many([root / name for name in order], tmp_path / "python", format="json")
    assert [(r["input"], r["status"], r["outputs"]) for r in rows] == \
        [(r["input"], r["status"], r["outputs"]) for r in batch]
    outputs = {r["input"]: r["outputs"] for r in rows}
    assert outputs["del\x7fname.sdc"] == ["del_name.json"]
    assert outputs["manifest.jsonl/a.sdc"] == ["manifest.jsonl~2/a.json"]
    assert outputs[".sdcdump-partial/b.sdc"] == [".sdcdump-partial~2/b.json"]
    assert sorted(outputs["same.sdc"] + outputs["same.vor"]) == ["same.json", "same~2.json"]


def test_wrong_arguments_fail_the_run(tree, tmp_path):
    root, relative = tree
    with pytest.raises(ValueError, match="given twice"):
        convert_many([root / relative[0], root / relative[0]], tmp_path / "out", format="json")
    with pytest.raises(ValueError, match="unknown format"):
        convert_many([root / relative[0]], tmp_path / "out", format="pdf")
    assert convert_many([], tmp_path / "out", format="json") == []


def test_a_second_run_into_one_folder_is_refused(tree, tmp_path):
    import fcntl
    import threading

    root, relative = tree
    outdir = tmp_path / "out"
    outdir.mkdir()
    # Held as a run holds it (sdcdump's batch takes the same lock): refused,
    # and nothing written.
    fd = os.open(outdir, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with pytest.raises(RuntimeError, match="another run is writing into"):
            convert_many([root / r for r in relative], outdir, format="json")
        assert list(outdir.iterdir()) == []
    finally:
        os.close(fd)
    # Two runs at once from two threads: one of them is refused, the other's
    # rows are whole; afterwards the folder takes a run again.
    results, errors = [], []

    def run():
        try:
            results.append(convert_many([root / r for r in relative], outdir, format="json"))
        except RuntimeError as e:
            errors.append(str(e))
    threads = [threading.Thread(target=run) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) + len(errors) == 2 and results, errors
    for rows in results:
        check_rows(rows, root, relative, outdir, ".json")
    check_rows(convert_many([root / r for r in relative], outdir, format="json"), root, relative, outdir, ".json")


def test_a_worker_that_dies_makes_a_crashed_row_not_a_failed_run(tree, tmp_path):
    distributed = pytest.importorskip("distributed")
    import cloudpickle
    import dask
    import sys

    class DieOnce(distributed.WorkerPlugin):
        """The first task any worker starts kills that worker (once per run:
        the marker file says it happened)."""

        def __init__(self, marker):
            self.marker = marker

        def setup(self, worker):
            pass

        def transition(self, key, start, finish, **kwargs):
            if finish != "executing":
                return
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                return
            os._exit(70)

    cloudpickle.register_pickle_by_value(sys.modules[__name__])  # workers cannot import this file
    root, relative = tree
    outdir = tmp_path / "out"
    # What a task killed part-way leaves: a temporary named after its output.
    for rel in relative:
        (outdir / rel).parent.mkdir(parents=True, exist_ok=True)
        stem = os.path.splitext(os.path.basename(rel))[0]
        (outdir / rel).parent.joinpath(f".sdcdump-{stem}.json-Ab12Cd").write_text("x")
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=None, scheduler_port=0) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        client.register_worker_plugin(DieOnce(str(tmp_path / "died")))
        rows = convert_many([root / r for r in relative], outdir, format="json", client=client)
    assert (tmp_path / "died").exists()
    assert [r["input"] for r in rows] == relative
    crashed = [r for r in rows if r["status"] == "crashed"]
    assert crashed, rows
    for row in crashed:  # its leftovers are gone
        stem = os.path.splitext(os.path.basename(row["input"]))[0]
        left = outdir / os.path.dirname(row["input"]) / f".sdcdump-{stem}.json-Ab12Cd"
        assert not left.exists(), left
    for row in rows:
        assert set(row) == FIELDS
        if row["status"] == "crashed":
            assert row["exit"] == 1 and "KilledWorker" in row["message"] and row["outputs"] == []
        else:
            assert (row["status"], row["exit"]) == STATUS[row["input"]], row


# A fresh interpreter each time (libgsf not yet set up in it): 16 threads
# open documents at once on their first use, then convert_many on a cluster,
# on the local scheduler's threads and from several Python threads at once;
# every outcome is a single run's. (Set up without a guard, libgsf's types
# were registered twice: GLib warnings, and valid documents refused.)
_SEQUENCE = r"""
import json, sys, threading
import sdcfilter
from sdcfilter.dask import convert_many
paths, out, cluster = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3] == "1"
opened, barrier = {}, threading.Barrier(16)
def first(n):
    barrier.wait()
    try:
        sdcfilter.open(paths[n % len(paths)]).close()
        opened[n] = "ok"
    except sdcfilter.Error as e:
        opened[n] = e.status
threads = [threading.Thread(target=first, args=(n,)) for n in range(16)]
for t in threads: t.start()
for t in threads: t.join()
results = []
if cluster:
    import distributed
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, scheduler_port=0) as c, \
            distributed.Client(c, timeout=60) as client:
        results.append(convert_many(paths, out + "/cluster", format="json", client=client))
results.append(convert_many(paths, out + "/local", format="json"))
rows = {}
def run(n):
    rows[n] = convert_many(paths, out + "/thread%d" % n, format="csv")
threads = [threading.Thread(target=run, args=(n,)) for n in range(4)]
for t in threads: t.start()
for t in threads: t.join()
results.extend(rows.values())
print(json.dumps({"opened": [opened[n] for n in range(16)],
                  "rows": [[(r["input"], r["status"], r["exit"]) for r in rows] for rows in results]}))
"""


def test_first_use_on_many_threads_then_cluster_then_local_give_single_run_statuses(tree, tmp_path):
    import subprocess
    import sys

    root, relative = tree
    paths = [str(root / r) for r in relative]
    try:
        import distributed  # noqa: F401
        cluster_runs = 2
    except ImportError:
        cluster_runs = 0
    for n in range(20):  # bounded: 20 fresh interpreters, the first ones with a cluster
        with_cluster = "1" if n < cluster_runs else "0"
        p = subprocess.run([sys.executable, "-c", _SEQUENCE, json.dumps(paths), str(tmp_path / str(n)),
                            with_cluster], capture_output=True, timeout=150)
        assert p.returncode == 0, p.stderr.decode("utf-8", "replace")[-2000:]
        assert b"GLib" not in p.stderr and b"CRITICAL" not in p.stderr, p.stderr[-2000:]
        got = json.loads(p.stdout)
        assert got["opened"] == [STATUS[relative[k % len(relative)]][0] for k in range(16)]
        for rows in got["rows"]:
            assert rows == [[r, *STATUS[r]] for r in relative]
