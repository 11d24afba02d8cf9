"""Type stubs of kadu.distributed: queries and calibrations on a Dask cluster."""

from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import numpy as np

from . import CalibrationDatabase, GroupBy, Kind, PathLike, QueryResult, SortBy

DEFAULT_MERGE_FAN_IN: int
TASKS_PER_THREAD: int
WORKER_MALLOC_TRIM_THRESHOLD: int

def local_cluster(n_workers: int | None = None) -> Any:
    """A dask LocalCluster of `n_workers` single-threaded worker processes (None: one per core).

    Its workers keep up to WORKER_MALLOC_TRIM_THRESHOLD bytes of freed memory
    for the next task instead of handing it back to the system at once, as
    Dask's default has them do (which slows the engine's scans 1.6x).
    """

def query(
    path: PathLike,
    client: Any = None,
    tiles_per_task: int | None = None,
    *,
    merge_fan_in: int = ...,
    kind: Kind | str | None = None,
    kernel: str | None = None,
    operation: str | None = None,
    tiles: int | Iterable[int] | None = None,
    phases: int | Iterable[int] | None = None,
    metadata: Mapping[str, str | None] | Iterable[str] | None = None,
    group_by: GroupBy | None = None,
    metadata_key: str | None = None,
    sort_by: SortBy | None = None,
    at: int | None = None,
    shared_clock: bool | None = None,
    limit: int | None = None,
    samples: int | None = None,
    threads: int | None = None,
) -> QueryResult:
    """Profile.query over the .kadu capture at `path`, run on a Dask cluster: the same result.

    `client`: a dask.distributed.Client; None starts a local_cluster() for this
    call and closes it after.
    Each task opens the file by path (every worker must see it, e.g. on a
    shared file system), maps only its tiles and returns its partial as bytes;
    the partials merge as a tree of tasks, `merge_fan_in` (2 or more) adjacent
    ones per task, and the client finishes the whole.

    `tiles_per_task`: consecutive tiles per task; None gives a few tasks per
    worker thread, cut to hold about as many samples each.

    The settings are Profile.query's. `threads` applies to the client's last
    step only, which summarises the groups; each task runs on its worker's
    thread. Other captures (.json, .json.zst) are refused with
    kadu.FormatError: convert them with kadu.open(path).save("x.kadu").
    """

def calibrate(
    paths: PathLike | Iterable[PathLike],
    target: str,
    build_id: str,
    client: Any = None,
    *,
    max_input_size: int | None = None,
    merge_fan_in: int = ...,
) -> CalibrationDatabase:
    """kadu.calibrate over capture files of any form, one task per file: the same database.

    Errors are kadu.calibrate's: no paths, or captures with different clocks
    (the message names the first file of each clock), raise ValueError; a
    missing file raises FileNotFoundError, a damaged one kadu.FormatError.
    Takes paths only: an open Profile cannot be shipped to a worker. A single
    path is a list of one.
    """

def tile_ranges(
    tile_offsets: Sequence[int] | np.ndarray, tiles_per_task: int | None, task_count: int
) -> list[tuple[int, int]]:
    """The tile ranges [first, end) the tasks of one query cover, in capture order."""
