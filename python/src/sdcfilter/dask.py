"""Conversion of many documents on a Dask cluster.

    >>> from distributed import Client
    >>> from sdcfilter.dask import convert_many
    >>> rows = convert_many(paths, "out", format="ods", client=Client("tcp://scheduler:8786"))

Each task converts one document on a worker and returns its manifest row,
with the fields of sdcdump's batch manifest: input, bytes, sha256, status,
exit, message, sheets, cells, outputs, seconds. A document that fails is a
row with its status; a task that fails outright (its worker died, say) is a
row with status "crashed". The run itself fails only for arguments that are
wrong.

Outputs mirror the inputs under outdir: an input's path relative to the
deepest folder that holds every input ("input" in its row), without its
extension and with the format's suffix ("a/b.sdc" -> "outdir/a/b.ods"), the
names sdcdump gives; CSV writes a folder of one file per sheet there
("outdir/a/b/1-Sheet1.csv"). A document in folder form (a folder of its
sub-streams) is an input like a file. "outputs" lists paths
relative to outdir. Workers must see the inputs and outdir at the same paths
(a shared file system) and have sdcfilter installed.
"""
import hashlib
import os
import time

__all__ = ["convert_many", "convert_one"]

_FIELDS = ("input", "bytes", "sha256", "status", "exit", "message", "sheets", "cells",
           "outputs", "seconds")


def _hash_file(path, h):
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):  # ends at the end of the file
            h.update(block)


def _digest(path):
    """(bytes, sha256) as sdcdump's manifest has them: a folder-form document
    hashes its files in name order, each after its name and size."""
    h = hashlib.sha256()
    if not os.path.isdir(path):
        _hash_file(path, h)
        return os.stat(path).st_size, h.hexdigest()
    total = 0
    names = sorted(n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n)))
    for n in names:
        size = os.stat(os.path.join(path, n)).st_size
        h.update(os.fsencode(n) + b"\0" + str(size).encode() + b"\0")
        _hash_file(os.path.join(path, n), h)
        total += size
    return total, h.hexdigest()


def convert_one(path, relative, outdir, format="ods", encoding="windows-1252"):
    """Convert one document into outdir; returns its manifest row (a dict).

    The task that convert_many sends to a worker; it raises only for a fault
    of the package itself, never for a document."""
    from . import _library

    start = time.monotonic()
    row = dict.fromkeys(_FIELDS)
    row.update(input=relative, bytes=0, sha256="", sheets=0, cells=0, outputs=[])
    try:
        row["bytes"], row["sha256"] = _digest(path)
    except OSError as e:
        row.update(status="unreadable", exit=3, message=e.strerror or str(e),
                   seconds=round(time.monotonic() - start, 6))
        return row
    dest = _dest(relative, outdir, format)
    try:
        os.makedirs(os.path.dirname(dest) or ".", exist_ok=True)
    except OSError as e:
        row.update(status="output-failed", exit=8, message=f"{os.path.dirname(dest)}: {e.strerror or e}",
                   seconds=round(time.monotonic() - start, 6))
        return row
    word, message, exit_status, outputs, sheets, cells, _, notes = _library.core().convert(
        os.fsencode(path), os.fsencode(dest), format, encoding, "")
    message = "; ".join([message] * bool(message) + list(notes))  # as sdcdump's manifest
    row.update(status=word, exit=exit_status, message=message, sheets=sheets, cells=cells,
               outputs=[os.path.relpath(os.fsdecode(o), outdir) for o in outputs],
               seconds=round(time.monotonic() - start, 6))
    return row


def _dest(relative, outdir, format):
    from ._convert import formats

    suffix, per_sheet, _ = formats()[format]
    # As sdcdump names outputs: without the extension, control characters "_".
    name = "".join("_" if ord(ch) < 0x20 or ch == "\x7f" else ch for ch in os.path.splitext(relative)[0])
    return os.path.join(outdir, name if per_sheet else name + suffix)


def _remove_leftovers(relative, outdir, format):
    """What a task killed part-way leaves of its output: the temporary files
    the host library names after it (".sdcdump-<name>-XXXXXX"), and for CSV
    its folder when nothing else is in it."""
    dest = _dest(relative, outdir, format)
    folder, name = os.path.split(dest)
    prefix = f".sdcdump-{name[:100]}-"

    def ours(n):  # the prefix and mkstemp's six characters (+ ".old"), as the library's rule
        rest = n[len(prefix):]
        return n.startswith(prefix) and (len(rest) == 6 or (len(rest) == 10 and rest.endswith(".old")))

    places = [(folder, ours)]
    if os.path.isdir(dest) and not os.path.islink(dest):
        places.append((dest, lambda n: n.startswith(".sdcdump-")))  # the task's own CSV folder
    for where, taken in places:
        try:
            names = os.listdir(where)
        except OSError:
            continue
        for n in names:
            p = os.path.join(where, n)
            if taken(n) and os.path.isfile(p) and not os.path.islink(p):
                try:
                    os.remove(p)
                except OSError:
                    pass
    try:
        os.rmdir(dest)  # only when empty: a CSV folder the task had just made
    except OSError:
        pass


def _relative_paths(paths):
    absolute = [os.path.abspath(os.fspath(p)) for p in paths]
    if len(set(absolute)) != len(absolute):
        seen, repeated = set(), None
        for p in absolute:
            if p in seen:
                repeated = p
                break
            seen.add(p)
        raise ValueError(f"{repeated}: given twice (each input has one row and one output)")
    if not absolute:
        return absolute, []
    root = os.path.commonpath([os.path.dirname(p) for p in absolute])
    return absolute, [os.path.relpath(p, root) for p in absolute]


def _failed_row(relative, error):
    row = dict.fromkeys(_FIELDS)
    row.update(input=relative, bytes=0, sha256="", status="crashed", exit=1,
               message=f"{type(error).__name__}: {error}", sheets=0, cells=0, outputs=[],
               seconds=0.0)
    return row


def convert_many(paths, outdir, format="ods", client=None, encoding="windows-1252"):
    """Convert documents in parallel; returns their manifest rows, in the
    order of paths.

    client: a distributed.Client (any cluster: ``Client("tcp://host:8786")``,
    a LocalCluster, ...); None runs the tasks on Dask's local scheduler
    (threads of this process, which read side by side as the GIL is released
    while reading). format: any of sdcfilter.formats().
    """
    from ._convert import formats

    if format not in formats():
        raise ValueError(f"unknown format {format!r}; one of {', '.join(formats())}")
    absolute, relative = _relative_paths(paths)
    outdir = os.path.abspath(os.fspath(outdir))
    os.makedirs(outdir, exist_ok=True)
    if client is None:
        import dask

        tasks = [dask.delayed(_guarded)(p, r, outdir, format, encoding)
                 for p, r in zip(absolute, relative)]
        # The threads of this process, even when a distributed Client is the default.
        return list(dask.compute(*tasks, scheduler="threads"))
    futures = client.map(convert_one, absolute, relative, outdir=outdir, format=format,
                         encoding=encoding, pure=False)
    rows = []
    for future, rel in zip(futures, relative):
        try:
            rows.append(future.result())
        except Exception as e:  # the task itself failed: its worker died, ...
            _remove_leftovers(rel, outdir, format)
            rows.append(_failed_row(rel, e))
    return rows


def _guarded(path, relative, outdir, format, encoding):
    try:
        return convert_one(path, relative, outdir, format, encoding)
    except Exception as e:
        return _failed_row(relative, e)
