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
    "bad/no-data.sdc": ("no-data", 5),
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
            assert row["message"] == "" and row["sheets"] >= 1 and row["cells"] >= 1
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


def test_wrong_arguments_fail_the_run(tree, tmp_path):
    root, relative = tree
    with pytest.raises(ValueError, match="given twice"):
        convert_many([root / relative[0], root / relative[0]], tmp_path / "out", format="json")
    with pytest.raises(ValueError, match="unknown format"):
        convert_many([root / relative[0]], tmp_path / "out", format="pdf")
    assert convert_many([], tmp_path / "out", format="json") == []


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
    for row in rows:
        assert set(row) == FIELDS
        if row["status"] == "crashed":
            assert row["exit"] == 1 and "KilledWorker" in row["message"] and row["outputs"] == []
        else:
            assert (row["status"], row["exit"]) == STATUS[row["input"]], row
