"""Conversion of many documents on a Dask cluster.

    >>> from distributed import Client
    >>> from sdcfilter.dask import convert_many
    >>> rows = convert_many(paths, "out", format="ods", client=Client("tcp://scheduler:8786"))

Each task converts one document on a worker and returns its manifest row,
with the fields of sdcdump's batch manifest: input, bytes, sha256, status,
exit, message, sheets, cells, outputs, seconds. A document that fails is a
row with its status; a task that fails outright (its worker died, say) is a
row with status "crashed". The run itself fails only for arguments that are
wrong, and when another run is writing into outdir (RuntimeError: a second
convert_many, or sdcdump's batch, into the same folder from this machine).

Outputs mirror the inputs under outdir: an input's path relative to the
deepest folder that holds every input ("input" in its row), without its
extension and with the format's suffix ("a/b.sdc" -> "outdir/a/b.ods"); CSV
writes a folder of one file per sheet there ("outdir/a/b/1-Sheet1.csv"). The
names are the ones sdcdump's batch mode gives, by its own rule (the
extension's batch_names): control characters "_", "~2", "~3", ... for a
name that differs from another's only in letter case or is one the batch
keeps (manifest.jsonl, .sdcdump-partial), and an input whose output would
lie inside another's is a row with status "output-failed". A document in
folder form (a folder of its sub-streams) is an input like a file.
"outputs" lists paths relative to outdir. Workers must see the inputs and outdir at the same paths
(a shared file system) and have sdcfilter installed.
"""
import fcntl
import os
import time

from ._errors import exit_status

__all__ = ["convert_many", "convert_one"]

_FIELDS = ("input", "bytes", "sha256", "status", "exit", "message", "sheets", "cells",
           "outputs", "seconds")


def _digest(path):
    """(bytes, sha256) as sdcdump's manifest has them (the batch's own
    reading, through the extension): a folder-form document hashes its files
    in name order, each after its name and size."""
    from . import _core

    return _core.input_digest(os.fsencode(path))


def _row(relative, status, message, **fields):
    """A manifest row: status's exit from the table of outcomes, the rest empty
    unless given."""
    row = dict.fromkeys(_FIELDS)
    row.update(input=relative, bytes=0, sha256="", status=status, exit=exit_status(status),
               message=message, sheets=0, cells=0, outputs=[], seconds=0.0)
    row.update(fields)
    return row


def convert_one(path, relative, outdir, format="ods", encoding="windows-1252", *, output=None):
    """Convert one document into outdir; returns its manifest row (a dict).

    The task that convert_many sends to a worker; it raises only for a fault
    of the package itself, never for a document. output: the output's name
    below outdir without the suffix, as convert_many gave it; None names
    the input alone by the batch's rule."""
    from . import _library

    start = time.monotonic()
    if output is None:
        [(_, output, clash)] = _names([relative], format)
        if output is None:
            return _row(relative, "output-failed", clash)
    try:
        size, sha256 = _digest(path)
    except OSError as e:
        return _row(relative, "unreadable", e.strerror or str(e),
                    seconds=round(time.monotonic() - start, 6))
    dest = _dest(output, outdir, format)
    try:
        os.makedirs(os.path.dirname(dest) or ".", exist_ok=True)
    except OSError as e:
        return _row(relative, "output-failed", f"{os.path.dirname(dest)}: {e.strerror or e}",
                    bytes=size, sha256=sha256, seconds=round(time.monotonic() - start, 6))
    word, message, code, outputs, sheets, cells, _, notes = _library.core().convert(
        os.fsencode(path), os.fsencode(dest), format, encoding, "")
    message = "; ".join([message] * bool(message) + list(notes))  # as sdcdump's manifest
    return _row(relative, word, message, exit=code, bytes=size, sha256=sha256, sheets=sheets,
                cells=cells, outputs=[os.path.relpath(os.fsdecode(o), outdir) for o in outputs],
                seconds=round(time.monotonic() - start, 6))


def _task(path, relative, output, outdir, format, encoding):
    """convert_one as convert_many maps it over its inputs."""
    return convert_one(path, relative, outdir, format, encoding, output=output)


def _names(relative, format):
    """(input, output or None, clash) of each relative path, as sdcdump's
    batch names them (the C++ rule, through the extension)."""
    from . import _core
    from ._convert import formats

    suffix, per_sheet, _ = formats()[format]
    return [(os.fsdecode(i), None if o is None else os.fsdecode(o), clash)
            for i, o, clash in _core.batch_names([os.fsencode(r) for r in relative], suffix, per_sheet)]


def _dest(output, outdir, format):
    from ._convert import formats

    suffix, per_sheet, _ = formats()[format]
    return os.path.join(outdir, output if per_sheet else output + suffix)


def _remove_leftovers(output, outdir, format):
    """What a task killed part-way leaves of its output: the temporary files
    the host library names after it (its own rule, through the extension),
    and for CSV its folder when nothing else is in it."""
    from . import _core

    dest = _dest(output, outdir, format)
    _core.remove_leftovers(os.fsencode(dest))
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
    # Exit 1: no signal is known to tell (sdcdump's crashed rows have 128 + it).
    return _row(relative, "crashed", f"{type(error).__name__}: {error}", exit=1)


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
    with _OutdirLock(outdir):
        return _run(absolute, relative, outdir, format, client, encoding)


class _OutdirLock:
    """outdir held for one run: a second run into it (another convert_many,
    or sdcdump's batch, which takes the same lock) is refused instead of
    writing over the first one's outputs. The lock is this machine's (flock
    on the folder): runs started from several machines are not kept apart."""

    def __init__(self, outdir):
        self.outdir = outdir
        self.fd = None

    def __enter__(self):
        self.fd = os.open(self.outdir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self.fd)
            raise RuntimeError(f"another run is writing into {self.outdir}") from None
        return self

    def __exit__(self, *exc):
        os.close(self.fd)  # the lock goes with the descriptor


def _run(absolute, relative, outdir, format, client, encoding):
    names = _names(relative, format)
    # An input whose output would lie inside another's is a row, not a task.
    tasks = [(p, i, o) for p, (i, o, _) in zip(absolute, names) if o is not None]
    if client is None:
        import dask

        delayed = [dask.delayed(_guarded)(p, i, outdir, format, encoding, o) for p, i, o in tasks]
        # The threads of this process, even when a distributed Client is the default.
        done = iter(dask.compute(*delayed, scheduler="threads"))
    else:
        futures = client.map(_task, *zip(*tasks), outdir=outdir, format=format,
                             encoding=encoding, pure=False) if tasks else []
        done = iter(_result(f, i, o, outdir, format) for f, (_, i, o) in zip(futures, tasks))
    return [next(done) if output is not None else _row(input_name, "output-failed", clash)
            for input_name, output, clash in names]


def _result(future, relative, output, outdir, format):
    try:
        return future.result()
    except Exception as e:  # the task itself failed: its worker died, ...
        _remove_leftovers(output, outdir, format)
        return _failed_row(relative, e)


def _guarded(path, relative, outdir, format, encoding, output):
    try:
        return convert_one(path, relative, outdir, format, encoding, output=output)
    except Exception as e:
        return _failed_row(relative, e)
