"""Reading on several threads: the same results as one after the other, and
the GIL released while a document is read."""
import threading
import time

import sdcfilter

from conftest import GOLDEN


def snapshot(path):
    with sdcfilter.open(path) as wb:
        return wb.properties, wb.versions, [(s.name, list(s.cells())) for s in wb]


def test_two_threads_read_as_one_after_the_other(large_document):
    paths = [large_document, GOLDEN / "cells.sdc", GOLDEN / "demo.sdc", GOLDEN / "properties.sdc"]
    alone = {p: snapshot(p) for p in paths}
    start = threading.Barrier(2)
    results = [[], []]

    def work(mine, order):
        start.wait()
        for p in order * 2:
            mine.append((p, snapshot(p)))

    threads = [threading.Thread(target=work, args=(results[0], paths)),
               threading.Thread(target=work, args=(results[1], paths[::-1]))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
        assert not t.is_alive()
    for mine in results:
        assert len(mine) == 2 * len(paths)
        for p, got in mine:
            assert got == alone[p], p


def test_gil_is_released_while_reading(large_document):
    # While one thread reads, this one keeps running Python. With the GIL held
    # for the read, it would stand still for about the whole read: the longest
    # pause it sees is compared with how long the read took (a ratio, not a
    # speed).
    sdcfilter.open(large_document).close()  # the filter loaded, the file cached
    span = {}

    def read():
        t0 = time.perf_counter()
        sdcfilter.open(large_document).close()
        span["read"] = time.perf_counter() - t0

    reader = threading.Thread(target=read)
    longest, last = 0.0, time.perf_counter()
    reader.start()
    while reader.is_alive():  # ends when the read does
        now = time.perf_counter()
        longest, last = max(longest, now - last), now
    reader.join()
    assert longest < 0.5 * span["read"], (longest, span["read"])
