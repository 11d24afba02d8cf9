"""kadu: exact answers about cycle-level execution profiles of a tiled many-core processor.

Open a capture (.kadu, .json or .json.zst), query it, and get pandas
DataFrames back::

    import kadu
    p = kadu.open("capture.kadu")
    r = p.query(kind="compute", group_by="phase", samples=5)
    r.groups          # one row per group, in the report's order
    p.samples()       # every sample, in capture order

Every answer equals the one the `kadu` command-line tool gives for the same
file and settings. Whole numbers in the DataFrames (counts, cycles, offsets,
tile, phase and step numbers) are int64, so differences of them go below 0
as pandas users expect; only the raw 32-bit counter readings of
Profile.samples() (start_cycle, end_cycle) stay unsigned 32-bit, as read.
"""

from __future__ import annotations

# Modules under private names, so that they are not the package's
# attributes (kadu.os, kadu.pd); __dir__ below lists what is the package's.
import errno as _errno
import numbers as _numbers
import os as _os
import stat as _stat
from collections.abc import Iterable, Mapping
from typing import Any, Literal, Union

import numpy as _np
import pandas as _pd

from . import _frames, _kadu
from ._kadu import FormatError
from ._diff import Diff, DiffSide
from ._settings import (
    SettingTypeError,
    query_of,
    setting_text,
    thread_count,
    truth,
    whole_number,
)
from ._timeline import Timeline

__all__ = [
    "CalibrationDatabase",
    "Diff",
    "DiffSide",
    "FormatError",
    "GroupBy",
    "Kind",
    "MetadataFilters",
    "Numbers",
    "PathLike",
    "Profile",
    "QueryResult",
    "SortBy",
    "Timeline",
    "calibrate",
    "diff",
    "generate",
    "open",
]
__version__ = "0.1.0"

PathLike = Union[str, "_os.PathLike[str]"]
Kind = Literal["exchange", "compute", "synchronization", "idle"]
GroupBy = Literal["kind", "kernel", "operation", "phase", "tile", "metadata"]
SortBy = Literal["phase_cycles", "work_cycles", "maximum_cycles", "samples", "name"]
Numbers = Union[int, Iterable[int]]
MetadataFilters = Union[Mapping[str, Union[str, None]], Iterable[str]]

# The settings of Profile.query and kadu.distributed.query, described once.
QUERY_SETTINGS_DOC = """
    kind : {"exchange", "compute", "synchronization", "idle"} or iterable of them, optional
        Keep only samples of this kind (of these kinds).
    kernel : str or iterable of str, optional
        Keep only samples whose kernel is exactly this text (one of these).
    operation : str, optional
        Keep only samples whose operation contains this text.
    tiles, phases : int or iterable of int, optional
        Keep only samples of these physical tiles / phases (0 to 2**32 - 1).
    exclude_kind, exclude_kernel, exclude_tiles : as kind, kernel, tiles, optional
        Leave out samples of these kinds, kernels, physical tiles.
    metadata : dict of str to (str or None), or iterable of str, optional
        Keep only samples with a metadata entry of each name, holding the
        given value (None, or a name alone: any value).
    group_by : {"kind", "kernel", "operation", "phase", "tile", "metadata"}, default "kernel"
        How the samples are grouped.
    metadata_key : str, optional
        With group_by="metadata" (and only then): the metadata name whose
        values name the groups.
    sort_by : {"phase_cycles", "work_cycles", "maximum_cycles", "samples", "name"}, \
default "phase_cycles"
        The order of the groups; numbers list the largest first.
    at : int, optional
        Keep only samples running at this cycle offset.
    window : (int or None, int or None), optional
        Keep only samples overlapping cycles [start, end), each cut to the
        window for every figure; a side given as None is open. ``at`` must
        lie inside it.
    shared_clock : bool, default False
        Count offsets from the common origin, without cropping the initial
        entry span.
    limit : int, optional
        Report at most this many groups.
    samples : int, default 0
        List this many samples, longest first.
    threads : int, default 0
        Threads to run on; 0 uses every hardware thread. The answer is the
        same on any number.

    A setting given as None is not given. numpy integers and numpy.bool_
    stand for Python's. Texts the package returned (kernels, metadata names
    and values, surrogate-escaped where not UTF-8) name the same bytes when
    given back.
"""


def _checked_path(path: PathLike) -> str:
    """`path` as a str, once it names a file that can be read.

    Raises the OSError that open() would: FileNotFoundError,
    IsADirectoryError, PermissionError.
    """
    name = _os.fspath(path)
    if not isinstance(name, str):
        name = _os.fsdecode(name)
    status = _os.stat(name)
    if _stat.S_ISDIR(status.st_mode):
        raise IsADirectoryError(_errno.EISDIR, _os.strerror(_errno.EISDIR), name)
    if not _os.access(name, _os.R_OK):
        raise PermissionError(_errno.EACCES, _os.strerror(_errno.EACCES), name)
    return name


def _write_error_class(name: str) -> type[OSError]:
    """The OSError subclass that open(name, "w") would most likely have raised."""
    folder = _os.path.dirname(_os.path.abspath(name))
    if _os.path.isdir(name):
        return IsADirectoryError
    if not _os.path.isdir(folder):
        return FileNotFoundError
    if not _os.access(folder, _os.W_OK):
        return PermissionError
    return OSError


class QueryResult:
    """The answer to one query, as `kadu query --format json` gives it.

    Attributes
    ----------
    clock_hz, tile_count, sample_count, matched_sample_count, profile_span_cycles : int
    profile_span_ms : float
        NaN when the clock is unknown (clock_hz 0).
    at_offset : int or None
    window : tuple or None
        (start, end) of the cycle window every figure is cut to, either side
        None when open; None without a window.
    time_base : dict or None
        The time base every offset counts on: shared_clock (bool) and
        cropped_cycles (the entry span cropped; 0 on the shared clock), as
        `kadu query --format json` names it; None where the result does not
        know it (kadu.distributed.query).
    groups : pandas.DataFrame
        One row per group in the report's order: name, sample_count,
        tile_count, phase_count, phase_cycles, phase_ms, work_cycles,
        average_active_tiles, mean_cycles, p50_cycles, p95_cycles,
        maximum_cycles, first_offset, last_offset, then one
        "dimensions.NAME" column per dimension.
    samples : pandas.DataFrame
        The listed samples, longest first: physical_tile, offset, duration,
        phase, epoch, kind, operation, kernel, metadata (a list of {"name",
        "value"}).
    """

    def __init__(self, report: dict[str, Any]) -> None:
        self.clock_hz: int = report["clock_hz"]
        self.tile_count: int = report["tile_count"]
        self.sample_count: int = report["sample_count"]
        self.matched_sample_count: int = report["matched_sample_count"]
        self.profile_span_cycles: int = report["profile_span_cycles"]
        self.profile_span_ms: float = report["profile_span_ms"]
        self.at_offset: int | None = report["at_offset"]
        self.window: tuple[int | None, int | None] | None = report.get("window")
        self.time_base: dict[str, Any] | None = None
        self.groups: _pd.DataFrame = _frames.group_frame(report["groups"])
        self.samples: _pd.DataFrame = _frames.listed_sample_frame(report["samples"])

    def __repr__(self) -> str:
        return (
            f"<kadu.QueryResult: {len(self.groups)} groups, "
            f"{self.matched_sample_count} of {self.sample_count} samples matched>"
        )


class Profile:
    """An open capture: its columns, queried in place."""

    def __init__(self, capture: Any) -> None:
        # Built by kadu.open and kadu.generate.
        self._capture = capture
        # Timeline indexes by shared_clock, built on first use.
        self._timeline_indexes: dict[bool, Any] = {}

    @property
    def name(self) -> str:
        """The path the capture was opened from, or "generated profile"."""
        return str(self._capture.name)

    @property
    def clock_hz(self) -> int:
        """Hertz of the tiles' clock; 0 when unknown."""
        return int(self._capture.clock_hz)

    @property
    def tile_count(self) -> int:
        """Tile profiles in the capture, repeated physical numbers included."""
        return int(self._capture.tile_count)

    @property
    def sample_count(self) -> int:
        """Samples in the capture, over every tile."""
        return int(self._capture.sample_count)

    def query(
        self,
        *,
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
        query = query_of(locals())
        result = QueryResult(_kadu.run_query(self._capture, query, thread_count(threads)))
        result.time_base = self._time_base(bool(shared_clock))
        result.samples.attrs["time_base"] = result.time_base
        return result

    query.__doc__ = (
        """Filters, groups and summarises the samples, as `kadu query` does.

    Parameters
    ----------"""
        + QUERY_SETTINGS_DOC
        + """
    Returns
    -------
    QueryResult
        The groups in the report's order and the listed samples.

    Raises
    ------
    TypeError
        A setting of the wrong type (also a ValueError) or an unknown keyword.
    ValueError
        A value out of range or not among those listed, or settings that do
        not go together; the message names the keyword.
    """
    )

    def timeline(
        self,
        start: int | None = None,
        end: int | None = None,
        buckets: int = 1000,
        tiles: Numbers | None = None,
        group_by: Literal["kernel", "operation", "phase"] | None = None,
        group: str | None = None,
        *,
        kind: Kind | Iterable[Kind] | None = None,
        kernel: str | Iterable[str] | None = None,
        operation: str | None = None,
        physical_tiles: Numbers | None = None,
        phases: Numbers | None = None,
        metadata: MetadataFilters | None = None,
        at: int | None = None,
        shared_clock: bool | None = False,
        threads: int | None = 0,
        exclude_kind: Kind | Iterable[Kind] | None = None,
        exclude_kernel: str | Iterable[str] | None = None,
        exclude_tiles: Numbers | None = None,
        window: tuple[int | None, int | None] | None = None,
    ) -> Timeline:
        """Per tile and bucket of cycles, the cycles of each kind: what a picture needs.

        Exact at any zoom, with no sample limit: a whole 10 M-sample capture
        in 2000 buckets takes a fraction of a second.

        Parameters
        ----------
        start, end : int, optional
            The cycles [start, end) to cover on the time base (the ``offset``
            of samples() with the same shared_clock); default 0 and the span.
        buckets : int, default 1000
            At most this many buckets (1 to 16384): the narrowest power of
            two whose aligned buckets cover the cycles in at most that many.
        tiles : int or iterable of int, optional
            The rows: tile positions in capture order (tiles()' index), each
            at most once, in the order given; default every tile.
        group_by : {"kernel", "operation", "phase"}, optional
            With ``group``: how it is named; default "kernel".
        group : str, optional
            Count this group's cycles too (group_cycles), named as a query
            grouped that way names it ("(no kernel)", "phase 3/0").
        kind, kernel, operation, phases, metadata, at, window, shared_clock,
        exclude_kind, exclude_kernel, exclude_tiles, threads
            As for query(): which samples count, and on what time base.
        physical_tiles : int or iterable of int, optional
            Count only samples of these physical tiles (query()'s ``tiles``).

        Returns
        -------
        Timeline
            Arrays of kind_cycles (rows, buckets, 4), group_cycles,
            sample_counts, longest_cycles and longest_sample (rows, buckets).

        Raises
        ------
        ValueError
            An empty window, buckets out of range, a tile position not in
            the capture or given twice, settings that do not go together.
        """
        settings = {
            "kind": kind, "kernel": kernel, "operation": operation, "tiles": physical_tiles,
            "phases": phases, "metadata": metadata, "at": at, "shared_clock": shared_clock,
            "threads": threads, "exclude_kind": exclude_kind, "exclude_kernel": exclude_kernel,
            "exclude_tiles": exclude_tiles, "window": window,
        }
        from ._timeline import timeline as _timeline

        return _timeline(self, start, end, buckets, tiles, group_by, group, settings)

    def _timeline_index(self, shared_clock: bool) -> Any:
        """The capture's timeline index on the time base of `shared_clock`, kept."""
        index = self._timeline_indexes.get(shared_clock)
        if index is None:
            index = _kadu.timeline_index(self._capture, shared_clock, 0)
            self._timeline_indexes[shared_clock] = index
        return index

    def samples(self, *, shared_clock: bool = False, metadata: bool = True) -> _pd.DataFrame:
        """Every sample, in capture order; the index is the sample's number.

        Columns: physical_tile, local_index, phase, epoch, kind, kernel,
        operation (texts as pandas.Categorical), start_cycle, end_cycle (raw
        counter readings, uint32: their difference is taken modulo 2^32, as
        the counter wraps), duration (end - start modulo 2^32), offset (the
        start on the common time base, cropped by the initial entry span
        unless `shared_clock`, as `query` places samples; `attrs["time_base"]`
        names it), cycles (the sample's length on that time base: what is
        left of it after the crop, 0 for a sample wholly inside the entry
        span, so offset + cycles is its end and the sums of cycles are the
        query's work cycles), exchange_event_cycles, and with `metadata` one
        "metadata.NAME" Categorical column per metadata name (the first value
        of that name; NaN where a sample has none). Every other whole-number
        column is int64. A text a capture stores
        twice is one category (one column for a name), as queries compare
        texts. Memory: the capture plus the frame.
        """
        shared = truth("shared_clock", shared_clock)
        frame = _frames.sample_frame(self._capture, shared, truth("metadata", metadata))
        frame.attrs["time_base"] = self._time_base(shared)
        return frame

    def _time_base(self, shared_clock: bool) -> dict[str, Any]:
        """The time base offsets count on, as `kadu query --format json` names it."""
        frame = _kadu.time_frame(self._capture, shared_clock)
        return {"shared_clock": shared_clock, "cropped_cycles": int(frame.crop)}

    def roles(self) -> _pd.DataFrame:
        """Exchange role cycles of every step that carries exchange activities.

        One row per step, in capture order: sample (its number), physical_tile,
        local_index, phase, epoch, window_cycles, send, receive, simultaneous,
        partner_busy, idle. Summed per physical tile, these are `kadu roles`.
        """
        return _frames.role_frame(self._capture)

    def tiles(self) -> _pd.DataFrame:
        """The tiles in capture order: physical_tile and sample_count."""
        return _frames.tile_frame(self._capture)

    def save(
        self, path: PathLike, *, indent: int = 0, replace_invalid_utf8: bool = False
    ) -> None:
        """Writes the capture; the name picks the form (.kadu, .json.zst, else JSON).

        The file appears whole or not at all; OSError when it cannot be
        written or is the capture's own file (by any name). JSON holds only
        UTF-8: a capture with a text that is not is refused (ValueError)
        unless ``replace_invalid_utf8``, which writes each byte outside a
        valid sequence as U+FFFD.
        """
        name = _os.fspath(path)
        spaces = whole_number("indent", indent, 8)
        try:
            self._capture.save(
                _os.fsencode(name), spaces, truth("replace_invalid_utf8", replace_invalid_utf8)
            )
        except OSError as failed:
            # The message is the tool's; the class tells programs what failed.
            raise _write_error_class(name)(str(failed)) from None

    def __repr__(self) -> str:
        return (
            f"<kadu.Profile {self.name!r}: {self.tile_count} tiles, "
            f"{self.sample_count} samples, clock_hz {self.clock_hz}>"
        )


class CalibrationDatabase:
    """Per-kernel cycle statistics of several captures of one build.

    Attributes
    ----------
    schema_version, clock_hz : int
    target, build_id : str
    measurements : pandas.DataFrame
        One row per key: kernel, one "dimensions.NAME" column per key
        dimension, samples, minimum_cycles, median_cycles, p95_cycles,
        maximum_cycles.
    """

    def __init__(self, database: dict[str, Any]) -> None:
        self.schema_version: int = database["schema_version"]
        self.target: str = database["target"]
        self.build_id: str = database["build_id"]
        self.clock_hz: int = database["clock_hz"]
        self.measurements: _pd.DataFrame = _frames.measurement_frame(database["measurements"])
        self._json: str = database["json"]

    def to_json(self) -> str:
        """The database as the JSON document `kadu calibrate` writes, byte for byte."""
        return self._json

    def __repr__(self) -> str:
        return (
            f"<kadu.CalibrationDatabase {self.target!r} {self.build_id!r}: "
            f"{len(self.measurements)} measurements>"
        )


def open(path: PathLike, *, max_input_size: int | None = None) -> Profile:  # noqa: A001
    """Opens a profile file in whichever form its first bytes show (.kadu, JSON, zstd JSON).

    A .kadu file is mapped, not read. FileNotFoundError, IsADirectoryError or
    PermissionError for a path that cannot be read; FormatError for a file
    that is no profile. `max_input_size` bounds a document's bytes after
    decompression (default 8 GiB).
    """
    name = _checked_path(path)
    limit = (
        _kadu.default_max_input_bytes
        if max_input_size is None
        else whole_number("max_input_size", max_input_size, 2**64 - 1)
    )
    return Profile(_kadu.read_capture(_os.fsencode(name), limit))


def generate(
    tiles: int = 16,
    samples_per_tile: int = 100,
    seed: int = 1,
    clock_hz: int = 1850000000,
    *,
    model: str = "random",
    workload: int = 1,
    slower_kernels: Mapping[str, float] | None = None,
    slower_tiles: Mapping[int, float] | None = None,
    added_kernels: Iterable[str] | None = None,
) -> Profile:
    """A synthetic capture shaped like a real one, the same for the same options.

    `model` is "random" (independent steps, as `kadu generate` writes by
    default) or "supersteps" (a bulk-synchronous program: every superstep all
    tiles compute, synchronise until the slowest is done, exchange and idle;
    `samples_per_tile` then counts whole supersteps, about). The superstep
    model alone takes `workload` (the program and machine; `seed` is then the
    run's noise) and the knobs that change only what they name:
    `slower_kernels` {name: percent}, `slower_tiles` {tile: percent} and
    `added_kernels` [name, ...], as `kadu generate`'s --slower-kernel,
    --slower-tile and --add-kernel. ValueError with the tool's message for a
    knob that names nothing.
    """
    counts = (
        whole_number("tiles", tiles, 2**32 - 1),
        whole_number("samples_per_tile", samples_per_tile, 2**32 - 1),
        whole_number("seed", seed, 2**64 - 1),
    )
    clock = whole_number("clock_hz", clock_hz, 2**64 - 1)
    if model == "random":
        given = [
            name
            for name, value in (
                ("workload", None if workload == 1 else workload),
                ("slower_kernels", slower_kernels),
                ("slower_tiles", slower_tiles),
                ("added_kernels", added_kernels),
            )
            if value is not None
        ]
        if given:
            raise ValueError(f"{given[0]} needs model='supersteps'")
        return Profile(_kadu.generate_capture(*counts, clock))
    if model != "supersteps":
        raise ValueError(f"model: expected 'random' or 'supersteps', got {model!r}")
    kernels = [
        (setting_text("slower_kernels", name), _percent("slower_kernels", percent))
        for name, percent in dict(slower_kernels or {}).items()
    ]
    tile_percents = [
        (whole_number("slower_tiles", tile, 2**32 - 1), _percent("slower_tiles", percent))
        for tile, percent in dict(slower_tiles or {}).items()
    ]
    if isinstance(added_kernels, (str, bytes)):
        added_kernels = [added_kernels]
    added = [setting_text("added_kernels", name) for name in (added_kernels or [])]
    return Profile(
        _kadu.generate_superstep_capture(
            *counts,
            whole_number("workload", workload, 2**64 - 1),
            clock,
            kernels,
            tile_percents,
            added,
        )
    )


def _percent(name: str, value: Any) -> float:
    """`value`, a real number and not a bool, as a float; an error naming `name` otherwise."""
    if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise SettingTypeError(f"{name}: expected a percent, got {value!r}")
    return float(value)


def calibrate(
    profiles: PathLike | Profile | Iterable[PathLike | Profile], target: str, build_id: str
) -> CalibrationDatabase:
    """The calibration database of several captures of one build, as `kadu calibrate` makes it.

    A single path (str, bytes or os.PathLike) or profile is a list of one.
    ValueError with the tool's message when there is no profile or the
    captures' clocks differ (then a second line names a file of each clock).
    """
    if isinstance(profiles, (str, bytes, _os.PathLike, Profile)):
        profiles = [profiles]
    opened = [p if isinstance(p, Profile) else open(p) for p in profiles]
    return CalibrationDatabase(
        _kadu.calibrate(
            [p._capture for p in opened],  # noqa: SLF001
            setting_text("target", target),
            setting_text("build_id", build_id),
        )
    )


def _opened(profile: PathLike | Profile, max_input_size: int | None) -> Profile:
    return profile if isinstance(profile, Profile) else open(profile, max_input_size=max_input_size)


def diff(
    base: PathLike | Profile,
    new: PathLike | Profile,
    *,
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
    exclude_kind: Kind | Iterable[Kind] | None = None,
    exclude_kernel: str | Iterable[str] | None = None,
    exclude_tiles: Numbers | None = None,
    window: tuple[int | None, int | None] | None = None,
    alpha: float = 0.05,
    threads: int | None = 0,
    max_input_size: int | None = None,
) -> Diff:
    samples = None  # a diff lists no sample
    query = query_of(locals())
    if isinstance(alpha, bool) or not isinstance(alpha, _numbers.Real):
        raise TypeError(f"alpha: expected a number between 0 and 1, got {alpha!r}")
    opened_base, opened_new = _opened(base, max_input_size), _opened(new, max_input_size)
    return Diff(
        _kadu.run_diff(
            opened_base._capture,  # noqa: SLF001
            opened_new._capture,  # noqa: SLF001
            query,
            float(alpha),
            thread_count(threads),
        ),
        opened_base.name,
        opened_new.name,
    )


diff.__doc__ = (
    """What changed between two captures: the same query on both, groups matched by name.

    Each group of either capture gets both sides' figures, the signed change
    of the ranking figure (the query's sort_by figure; work cycles when
    sorting by name) and a rank test of its members' exact durations:
    Mann-Whitney U (two-sided, normal approximation with tie and continuity
    correction), the Hodges-Lehmann shift of new - base with its 95 %
    interval, and Holm's correction over every tested group. A group is
    "slower" or "faster" when its adjusted p-value is below `alpha`, else
    "same within noise"; groups with fewer than 8 samples on a side are not
    tested. The test assumes the samples of a group are independent draws;
    samples of one superstep that move together make it too eager.

    Parameters
    ----------
    base, new : str, os.PathLike or Profile
        The captures, opened with kadu.open when given as paths.
"""
    + QUERY_SETTINGS_DOC.lstrip("\n").split("    samples : int")[0]
    + """    alpha : float, default 0.05
        The family-wise error rate, from 0 to 1 (both excluded).
    threads : int, default 0
        Threads to run on (both captures are scanned at once); 0 uses every
        hardware thread. The answer is the same on any number.
    max_input_size : int, optional
        As for kadu.open.

    Every setting of Profile.query but ``samples`` is taken; ``limit`` cuts
    the ordered diff, never the groups compared.

    Returns
    -------
    Diff
        ``frame``, a DataFrame with one row per group, largest change first;
        ``base`` and ``new``, the captures as a whole.

    Raises
    ------
    TypeError, ValueError
        As Profile.query; ValueError for an alpha outside (0, 1).
    OSError, FormatError
        As kadu.open.
    """
)


def __dir__() -> list[str]:
    """The package's public names, its loaded submodules (kadu.plot, kadu.distributed)
    and a module's usual dunder names: not the helpers it imports for itself."""
    names = set(__all__)
    for name, value in globals().items():
        submodule = getattr(value, "__name__", "") == f"{__name__}.{name}"
        if (name.startswith("__") and name.endswith("__")) or (submodule and name[0] != "_"):
            names.add(name)
    return sorted(names)
