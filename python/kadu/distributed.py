"""Queries and calibrations on a Dask cluster, with the single-machine answer to the last bit.

A query over a .kadu capture runs as one task per range of consecutive tiles;
each task opens the file by path, maps only its tiles and returns a partial
result as bytes. The partials merge as a tree of tasks on the cluster, and the
client finishes the merged whole into the report `Profile.query` gives::

    import kadu.distributed
    from dask.distributed import Client

    client = Client("scheduler:8786")
    r = kadu.distributed.query("/shared/capture.kadu", client, group_by="phase")
    db = kadu.distributed.calibrate(paths, "ipu-mk2", "build-42", client)

Without a client, a call runs on worker threads in the calling process
(local_cluster(processes=False)), which works anywhere, the top level of a
plain script included.

Every task is pure (the same file and settings give the same bytes), so a task
lost with a worker is run again elsewhere and the answer does not change.
Dask is imported only when one of these is called: `import kadu` needs none.
"""

from __future__ import annotations

import contextlib
import os
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any

import numpy as np

from . import (
    QUERY_SETTINGS_DOC,
    CalibrationDatabase,
    FormatError,
    GroupBy,
    Kind,
    MetadataFilters,
    Numbers,
    PathLike,
    Profile,
    QueryResult,
    SortBy,
    _checked_path,
    _kadu,
)
from ._settings import query_of, setting_text, thread_count, truth, whole_number

__all__ = ["calibrate", "local_cluster", "query", "tile_ranges"]

# Partials merged by one merge task: small enough that the merges of many
# tasks run in parallel, a few levels deep, large enough that each level,
# which costs a round of scheduling, does much of the work.
DEFAULT_MERGE_FAN_IN = 8
# Query tasks per worker thread when the caller names no tiles_per_task:
# two, so that a slow or lost task holds up half a thread's share, while
# each task's fixed costs (its schedule, the file's tables, a histogram per
# group in its partial) stay a small part of the whole. On 2 workers and a
# 10 M-sample capture, 1, 2 and 4 per thread took 0.90, 0.98 and 1.14 times
# the one-process query.
TASKS_PER_THREAD = 2
# Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536, so that
# glibc hands freed memory back at once; the engine's buffers are then
# faulted in afresh by every task, which made the scan 1.6x slower. Workers
# started here keep up to this much freed memory for the next task.
WORKER_MALLOC_TRIM_THRESHOLD = 256 << 20


def _path_text(path: PathLike) -> str:
    name = os.fspath(path)
    return name if isinstance(name, str) else os.fsdecode(name)


def _fan_in(value: Any) -> int:
    fan_in = whole_number("merge_fan_in", value, 2**31 - 1)
    if fan_in < 2:
        raise ValueError(f"merge_fan_in: expected 2 or more partials per merge, got {fan_in}")
    return fan_in


def _machine_cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


def local_cluster(n_workers: int | None = None, *, processes: bool = True) -> Any:
    """A dask LocalCluster on this machine, `n_workers` wide (None: one per core).

    With `processes` (the default), `n_workers` single-threaded worker
    processes. They keep up to WORKER_MALLOC_TRIM_THRESHOLD bytes of freed
    memory for the next task instead of handing it back to the system at
    once, as Dask's default has them do (which slows the engine's scans
    1.6x). Worker processes are spawned, and each imports the main module
    afresh: in a script, start this cluster under
    ``if __name__ == "__main__":``, or every worker starts a cluster of its own.

    Without `processes`, one worker of `n_workers` threads inside this
    process: nothing is spawned, so it may start anywhere (the top level of a
    script too), and since the engine releases the GIL in every long call,
    its threads run at once.
    """
    import dask
    from dask.distributed import LocalCluster

    workers = _machine_cores() if n_workers is None else whole_number("n_workers", n_workers, 4096)
    if not truth("processes", processes):
        return LocalCluster(
            n_workers=1, threads_per_worker=workers, processes=False, dashboard_address=None
        )
    trim = "distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_"
    with dask.config.set({trim: WORKER_MALLOC_TRIM_THRESHOLD}):
        return LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
        )


@contextlib.contextmanager
def _client_for(client: Any) -> Iterator[Any]:
    """`client`, or one on a local cluster of threads for the call.

    Threads, not processes: worker processes are spawned and re-import the
    main module, so a call at the top level of a plain script would start
    clusters without end in every worker, and hang.
    """
    if client is not None:
        yield client
        return
    from dask.distributed import Client

    with local_cluster(processes=False) as cluster, Client(cluster) as started:
        yield started


def tile_ranges(
    tile_offsets: Sequence[int] | np.ndarray, tiles_per_task: int | None, task_count: int
) -> list[tuple[int, int]]:
    """The tile ranges [first, end) the tasks of one query cover, in capture order.

    `tile_offsets` holds one more entry than tiles (tile t holds samples
    [offsets[t], offsets[t + 1])). With `tiles_per_task`, ranges of that many
    tiles; otherwise at most `task_count` ranges holding about as many
    samples each, empty tiles staying with the range before them. Always at
    least one range, even over no tiles.
    """
    per_task = None if tiles_per_task is None else whole_number("tiles_per_task", tiles_per_task, 2**64 - 1)
    count = whole_number("task_count", task_count, 2**64 - 1)
    return _kadu.tile_ranges(np.asarray(tile_offsets, dtype=np.uint64), per_task, count)


def _merge_tree(
    client: Any, parts: list[Any], merge: Callable[..., bytes], fan_in: int
) -> Any:
    """The future of every partial in `parts` merged, `fan_in` adjacent ones per task.

    Adjacent partials stay in order, so the merges of a query see ranges
    that follow one another; each level of the tree runs in parallel.
    """
    while len(parts) > 1:
        groups = [parts[i : i + fan_in] for i in range(0, len(parts), fan_in)]
        parts = [client.submit(merge, *group) if len(group) > 1 else group[0] for group in groups]
    return parts[0]


# The tasks: plain module-level functions, which a worker imports by name.
# Those that read a file are submitted with pure=False: the same path may
# hold another capture by the next call, so no call takes a result another
# left behind. Within a call every task is pure, which is what lets Dask run
# a lost one again.


def _is_kadu_file(name: str) -> bool:
    with open(name, "rb") as file:
        return bool(_kadu.is_kadu_file(file.read(_kadu.kadu_magic_bytes)))


def _outline_task(name: str, query: Any) -> tuple[np.ndarray, Any, bytes]:
    """The capture's tile offsets, the query's time frame and the capture's identity."""
    name = _checked_path(name)
    if not _is_kadu_file(name):
        raise FormatError(
            f'"{name}": kadu.distributed.query reads .kadu captures, whose tiles each task '
            "maps alone; write one with kadu.open(path).save(\"capture.kadu\")"
        )
    outline = _kadu.read_outline(os.fsencode(name))
    frame = _kadu.query_time_frame(outline, query)
    return outline.tile_offsets, frame, outline.capture_id


def _query_partial_task(name: str, query: Any, frame: Any, place: Any, end: int) -> bytes:
    """The partial of tiles [place.first_tile, end), a _kadu.CapturePart and an end.

    Refused unless the file still holds the capture place names (the
    outline's): a file replaced since, or another copy on this worker, would
    give an answer for neither.
    """
    return _kadu.query_partial(os.fsencode(_checked_path(name)), query, frame, place, end)


def _merge_query_task(*partials: bytes) -> bytes:
    return _kadu.merge_query_partials(list(partials))


def _calibration_partial_task(name: str, max_input_bytes: int) -> bytes:
    return _kadu.calibration_partial(os.fsencode(_checked_path(name)), max_input_bytes)


def _merge_calibration_task(*partials: bytes) -> bytes:
    return _kadu.merge_calibration_partials(list(partials))


def _calibration_clock_task(partial: bytes) -> int:
    return int(_kadu.calibration_partial_clock_hz(partial))


def _query_partial_futures(
    client: Any, name: str, query: Any, tiles_per_task: int | None
) -> list[Any]:
    """The futures of the query's partials (`query` a _kadu.Query), one per tile range."""
    try:
        # The outline is the header and the tile table, a few bytes per tile:
        # read here when the client sees the file, which saves a round trip.
        offsets, frame, capture_id = _outline_task(name, query)
    except OSError:
        offsets, frame, capture_id = client.submit(
            _outline_task, name, query, pure=False
        ).result()
    threads = sum(client.nthreads().values()) or 1
    ranges = _kadu.tile_ranges(offsets, tiles_per_task, TASKS_PER_THREAD * threads)
    capture_tiles = len(offsets) - 1
    return [
        client.submit(
            _query_partial_task,
            name,
            query,
            frame,
            _kadu.CapturePart(capture_tiles, first, int(offsets[first]), capture_id),
            end,
            pure=False,
        )
        for first, end in ranges
    ]


def query(
    path: PathLike,
    client: Any = None,
    tiles_per_task: int | None = None,
    *,
    merge_fan_in: int = DEFAULT_MERGE_FAN_IN,
    kind: Kind | Iterable[Kind] | None = None,
    kernel: str | Iterable[str] | None = None,
    operation: str | None = None,
    tiles: Numbers | None = None,
    phases: Numbers | None = None,
    metadata: MetadataFilters | None = None,
    group_by: GroupBy | None = "kernel",
    metadata_key: str | None = None,
    sort_by: SortBy | None = "phase_cycles",
    at: int | None = None,
    shared_clock: bool | None = False,
    limit: int | None = None,
    samples: int | None = 0,
    threads: int | None = 0,
    exclude_kind: Kind | Iterable[Kind] | None = None,
    exclude_kernel: str | Iterable[str] | None = None,
    exclude_tiles: Numbers | None = None,
    window: tuple[int | None, int | None] | None = None,
) -> QueryResult:
    settings = query_of(locals())  # a wrong setting is refused here, before any task runs
    threads = thread_count(threads)
    per_task = (
        None if tiles_per_task is None else whole_number("tiles_per_task", tiles_per_task, 2**63)
    )
    if per_task == 0:
        raise ValueError("tiles_per_task: expected 1 or more tiles per task, got 0")
    fan_in = _fan_in(merge_fan_in)
    name = _path_text(path)
    with _client_for(client) as active:
        leaves = _query_partial_futures(active, name, settings, per_task)
        whole = _merge_tree(active, leaves, _merge_query_task, fan_in).result()
    return QueryResult(_kadu.finish_query(whole, threads))


query.__doc__ = (
    """Profile.query over the .kadu capture at `path`, run on a Dask cluster: the same result.

    Each task opens the file by path (every worker must see it, e.g. on a
    shared file system), maps only its tiles and returns its partial as bytes;
    the partials merge as a tree of tasks, and the client finishes the whole.
    Tasks carry the query itself (a pickled _kadu.Query).

    Parameters
    ----------
    path : str or os.PathLike
        A .kadu capture. Other forms (.json, .json.zst) are refused with
        kadu.FormatError: convert them with kadu.open(path).save("x.kadu").
    client : dask.distributed.Client, optional
        None starts local_cluster(processes=False), worker threads in this
        process, for this call and closes it after: it works anywhere, the
        top level of a plain script included.
    tiles_per_task : int, optional
        Consecutive tiles per task; None gives a few tasks per worker thread,
        cut to hold about as many samples each.
    merge_fan_in : int, default DEFAULT_MERGE_FAN_IN
        Adjacent partials merged by one task (2 or more)."""
    + QUERY_SETTINGS_DOC
    + """
    `threads` applies to the client's last step only, which summarises the
    groups; each task runs on its worker's thread.

    Returns
    -------
    QueryResult
        Equal to Profile.query's, to the last bit.
    """
)


def _refused_with_clocks(
    client: Any, refused: ValueError, names: list[str], leaves: list[Any]
) -> ValueError:
    """`refused` with the tool's second line naming which file holds which clock."""
    clocks = client.gather([client.submit(_calibration_clock_task, leaf) for leaf in leaves])
    differences = _kadu.clock_differences(names, clocks)
    return ValueError(f"{refused}\n{differences}" if differences else str(refused))


def calibrate(
    paths: Iterable[PathLike],
    target: str,
    build_id: str,
    client: Any = None,
    *,
    max_input_size: int | None = None,
    merge_fan_in: int = DEFAULT_MERGE_FAN_IN,
) -> CalibrationDatabase:
    """kadu.calibrate over capture files of any form, one task per file: the same database.

    Errors are kadu.calibrate's: no paths, or captures with different clocks
    (the message names the first file of each clock), raise ValueError; a
    missing file raises FileNotFoundError, a damaged one kadu.FormatError.
    Takes paths only: an open Profile cannot be shipped to a worker. A single
    path is a list of one. Without a client, as kadu.distributed.query: on
    worker threads in this process.
    """
    if isinstance(paths, (str, bytes, os.PathLike, Profile)):
        paths = [paths]  # one capture, as kadu.calibrate takes it
    names = []
    for path in paths:
        if isinstance(path, Profile):
            raise ValueError(
                "kadu.distributed.calibrate takes the paths of captures, which each task opens; "
                f"got an open profile, {path!r}"
            )
        names.append(_path_text(path))
    target, build_id = setting_text("target", target), setting_text("build_id", build_id)
    limit = (
        _kadu.default_max_input_bytes
        if max_input_size is None
        else whole_number("max_input_size", max_input_size, 2**64 - 1)
    )
    fan_in = _fan_in(merge_fan_in)
    if not names:  # no cluster for no captures: the library refuses them
        return CalibrationDatabase(
            _kadu.finish_calibration(_kadu.merge_calibration_partials([]), target, build_id)
        )
    with _client_for(client) as active:
        leaves = [
            active.submit(_calibration_partial_task, name, limit, pure=False) for name in names
        ]
        whole = _merge_tree(active, leaves, _merge_calibration_task, fan_in).result()
        try:
            return CalibrationDatabase(_kadu.finish_calibration(whole, target, build_id))
        except ValueError as refused:
            raise _refused_with_clocks(active, refused, names, leaves) from None
