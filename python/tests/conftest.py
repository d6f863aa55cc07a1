"""Fixtures of the package's tests: the golden documents, their expected JSON
(sdcdump's, which the package must agree with), the real StarOffice file and
a large generated document.

Run by `make test-python`, which installs the package into build/python/site
with the README's command and puts that folder first on PYTHONPATH, so the
tests see the installed package, not the sources. SDCFILTER_TEST_LARGE names
the large document (a million numbers, written by the benchmark tool).
"""
import json
import os
import shutil
from pathlib import Path

import pytest

PROJECT = Path(__file__).resolve().parents[2]
GOLDEN = PROJECT / "tests" / "golden"
SAMPLE = PROJECT / "tests" / "data" / "testStarOffice-5.2-calc.sdc"

# Documents whose sdcdump JSON is a golden output: (document, expected JSON).
JSON_CASES = {
    "demo": (GOLDEN / "demo.sdc", GOLDEN / "expected" / "demo-json.out"),
    "cells": (GOLDEN / "cells.sdc", GOLDEN / "expected" / "cells-json.out"),
    "sheets": (GOLDEN / "sheets.sdc", GOLDEN / "expected" / "sheets-json.out"),
    "properties": (GOLDEN / "properties.sdc", GOLDEN / "expected" / "properties-json.out"),
    "sample": (SAMPLE, GOLDEN / "expected" / "sample-json.out"),
    "gaps": (GOLDEN / "gaps.sdc", GOLDEN / "expected" / "gaps-json.out"),
    "no-data": (GOLDEN / "no-data.sdc", GOLDEN / "expected" / "no-data-json.out"),
}


def expected_json(name):
    return json.loads(JSON_CASES[name][1].read_text(encoding="utf-8"))


@pytest.fixture(scope="session")
def large_document():
    path = os.environ.get("SDCFILTER_TEST_LARGE")
    if not path or not os.path.isfile(path):
        pytest.fail("SDCFILTER_TEST_LARGE must name the large test document (make test-python writes it)")
    return path


@pytest.fixture
def tree(tmp_path):
    """Inputs in nested folders, good and failing: relative path -> source."""
    files = {
        "demo.sdc": GOLDEN / "demo.sdc",
        "sub/cells.sdc": GOLDEN / "cells.sdc",
        "sub/deeper/with space é.sdc": GOLDEN / "sheets.sdc",
        "sub/protected.sdc": GOLDEN / "protected.sdc",
        "bad/not-compound.sdc": GOLDEN / "not-compound.sdc",
        "bad/no-data.sdc": GOLDEN / "no-data.sdc",
    }
    root = tmp_path / "in"
    for rel, src in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(src, root / rel)
    return root, sorted(files)
