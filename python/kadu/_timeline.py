"""Profile.timeline: per tile row and bucket of cycles, what a picture needs."""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _kadu
from ._settings import (
    _MOST_U64,
    _numbers,
    _text,
    make_query,
    setting_text,
    thread_count,
    truth,
    whole_number,
)

# The most buckets and rows one summary gives (the library's bounds).
MAX_BUCKETS = 16384
MAX_ROWS = 65536


class Timeline:
    """The timeline summary of a capture: rows of tiles, columns of buckets.

    Bucket ``b`` holds cycles ``[first_cycle + b * bucket_cycles,
    first_cycle + (b + 1) * bucket_cycles)`` on the query's time base (the
    ``offset`` of Profile.samples() with the same ``shared_clock``);
    ``bucket_cycles`` is a power of two and the buckets cover ``window``.

    Attributes
    ----------
    window : (int, int)
        The cycles asked for, end excluded (the end defaults to the span).
    first_cycle, bucket_cycles, buckets : int
    tiles : numpy.ndarray of uint32, (rows,)
        Each row's tile position in capture order (Profile.tiles()' index).
    physical_tiles : numpy.ndarray of uint32, (rows,)
        Each row's physical tile number.
    kinds : tuple of str
        The kinds of the last axis of kind_cycles, in order.
    kind_cycles : numpy.ndarray of uint64, (rows, buckets, 4)
        Cycles of the samples the settings keep, per kind, within the bucket:
        exact sums of each sample's part there (after the crop, and cut to
        the settings' window). Overlapping samples each count.
    group_cycles : numpy.ndarray of uint64, (rows, buckets), or None
        The same for the samples of ``group`` alone; None without a group.
    sample_counts : numpy.ndarray of uint32, (rows, buckets)
        Samples that start in the bucket (a sample cut by the settings'
        window starts where it does; samples left with no cycle do not count).
    longest_cycles : numpy.ndarray of uint32, (rows, buckets)
        The longest of them, in cycles after the crop and cut; 0 where none.
    longest_sample : numpy.ndarray of int64, (rows, buckets)
        Its number in the capture (Profile.samples()' index; the first such
        on ties); -1 where none starts.
    time_base : dict
        ``shared_clock`` and ``cropped_cycles``, as QueryResult.time_base.
    group : (str, str) or None
        ``(group_by, group)`` whose cycles group_cycles holds.
    """

    kinds: tuple[str, ...] = tuple(_kadu.step_kind_names)

    def __init__(self, values: dict[str, Any], shared_clock: bool,
                 group: tuple[str, str] | None) -> None:
        self.window = (int(values["window_start"]), int(values["window_end"]))
        self.first_cycle = int(values["first_cycle"])
        self.bucket_cycles = int(values["bucket_cycles"])
        self.buckets = int(values["buckets"])
        self.tiles = values["tiles"]
        self.physical_tiles = values["physical_tiles"]
        self.kind_cycles = values["kind_cycles"]
        self.group_cycles = values["group_cycles"]
        self.sample_counts = values["sample_counts"]
        self.longest_cycles = values["longest_cycles"]
        self.longest_sample = values["longest_sample"]
        self.time_base = {"shared_clock": shared_clock, "cropped_cycles": int(values["crop"])}
        self.group = group

    @property
    def edges(self) -> np.ndarray:
        """The buckets' ``buckets + 1`` edges in cycles, as uint64."""
        steps = np.arange(self.buckets + 1, dtype=np.uint64)
        return np.uint64(self.first_cycle) + steps * np.uint64(self.bucket_cycles)

    def __repr__(self) -> str:
        return (f"<kadu.Timeline {len(self.tiles)} rows x {self.buckets} buckets of "
                f"{self.bucket_cycles} cycles from {self.first_cycle}>")


def timeline(profile: Any, start: Any, end: Any, buckets: Any, tiles: Any, group_by: Any,
             group: Any, settings: dict[str, Any]) -> Timeline:
    """Profile.timeline's work: `settings` are its query keywords."""
    first = 0 if start is None else whole_number("start", start, _MOST_U64)
    last = None if end is None else whole_number("end", end, _MOST_U64)
    count = whole_number("buckets", buckets, MAX_BUCKETS, 1)
    rows = None if tiles is None else _numbers("tiles", tiles)
    if rows is not None and len(rows) == 0:
        # The library reads no rows as every tile: an empty selection (a mask
        # that kept nothing, say) must not turn into the whole capture.
        raise ValueError("tiles: an empty list keeps no row; pass None for every tile")
    if rows is not None and len(rows) > MAX_ROWS:
        raise ValueError(f"tiles: at most {MAX_ROWS} rows, got {len(rows)}")
    by = None if group_by is None else _text("group_by", group_by)
    name = None if group is None else setting_text("group", group)
    shared = truth("shared_clock", settings.get("shared_clock") or False)
    threads = thread_count(settings.pop("threads", 0))
    query = make_query(**settings)
    if by is not None and by not in ("kernel", "operation", "phase"):
        raise ValueError(f"group_by: expected one of 'kernel', 'operation', 'phase'; got {by!r}")
    if by is not None and name is None:
        raise ValueError("group_by needs group, the name of the group whose cycles to count")
    values = _kadu.timeline(profile._capture, query, first, last, count, rows, by, name,
                            profile._timeline_index(shared), threads)
    shown = None if group is None else (by or "kernel", str(group))
    return Timeline(values, shared, shown)


