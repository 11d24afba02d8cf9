"""Type stubs of the kadu package: every public name, with its settings spelled out."""

import os
from collections.abc import Iterable, Mapping
from typing import Literal, Union

import pandas as pd


__version__: str

PathLike = Union[str, os.PathLike[str]]
Kind = Literal["exchange", "compute", "synchronization", "idle"]
GroupBy = Literal["kind", "kernel", "operation", "phase", "tile", "metadata"]
SortBy = Literal["phase_cycles", "work_cycles", "maximum_cycles", "samples", "name"]

class FormatError(ValueError):
    """A profile file that cannot be read: the message names the file and the fault."""

class QueryResult:
    """The answer to one query, as `kadu query --format json` gives it."""

    clock_hz: int
    tile_count: int
    sample_count: int
    matched_sample_count: int
    profile_span_cycles: int
    profile_span_ms: float
    """NaN when the clock is unknown (clock_hz 0)."""
    at_offset: int | None
    groups: pd.DataFrame
    """One row per group in the report's order: name, sample_count, tile_count,
    phase_count, phase_cycles, phase_ms, work_cycles, average_active_tiles,
    mean_cycles, p50_cycles, p95_cycles, maximum_cycles, first_offset,
    last_offset, then one "dimensions.NAME" column per dimension."""
    samples: pd.DataFrame
    """The listed samples, longest first: physical_tile, offset, duration, phase,
    epoch, kind, operation, kernel, metadata (a list of {"name", "value"})."""

class Profile:
    """An open capture: its columns, queried in place."""

    @property
    def name(self) -> str:
        """The path the capture was opened from, or "generated profile"."""
    @property
    def clock_hz(self) -> int:
        """Hertz of the tiles' clock; 0 when unknown."""
    @property
    def tile_count(self) -> int:
        """Tile profiles in the capture, repeated physical numbers included."""
    @property
    def sample_count(self) -> int:
        """Samples in the capture, over every tile."""
    def query(
        self,
        *,
        kind: Kind | None = ...,
        kernel: str | None = ...,
        operation: str | None = ...,
        tiles: int | Iterable[int] | None = ...,
        phases: int | Iterable[int] | None = ...,
        metadata: Mapping[str, str | None] | Iterable[str] | None = ...,
        group_by: GroupBy | None = ...,
        metadata_key: str | None = ...,
        sort_by: SortBy | None = ...,
        at: int | None = ...,
        shared_clock: bool | None = ...,
        limit: int | None = ...,
        samples: int | None = ...,
        threads: int | None = ...,
    ) -> QueryResult:
        """Filters, groups and summarises the samples, as `kadu query` does.

        Filters: `kind`; `kernel` (exact); `operation` (substring); `tiles` and
        `phases` (physical tile and phase numbers); `metadata` (name to value,
        or to None for any value). Grouping (default "kernel") and order
        (default "phase_cycles"); `metadata_key` names the metadata whose value
        groups with group_by="metadata". `at`: only samples running at that
        cycle offset. `shared_clock`: offsets from the common origin, without
        cropping the initial entry span. `limit`: at most this many groups.
        `samples`: list this many samples, longest first. `threads`: 0 (the
        default) uses every hardware thread; the answer is the same on any.
        A setting given as None is not given. A wrong name or value raises
        ValueError with the tool's message; a value of the wrong type, an
        error that is both a TypeError and a ValueError. numpy integers and
        numpy.bool_ stand for Python's. Texts the package returned (kernel,
        metadata names and values, surrogate-escaped where not UTF-8) name
        the same bytes when given back.
        """
    def samples(self, *, shared_clock: bool = ..., metadata: bool = ...) -> pd.DataFrame:
        """Every sample, in capture order; the index is the sample's number.

        Columns: physical_tile, local_index, phase, epoch, kind, kernel,
        operation (texts as pandas.Categorical), start_cycle, end_cycle (raw
        counter readings), duration (end - start modulo 2^32), offset (the
        start on the common time base, cropped by the initial entry span
        unless `shared_clock`), exchange_event_cycles, and with `metadata` one
        "metadata.NAME" Categorical column per metadata name (the first value
        of that name; NaN where a sample has none). A text a capture stores
        twice is one category (one column for a name), as queries compare
        texts. Memory: the capture plus the frame.
        """
    def roles(self) -> pd.DataFrame:
        """Exchange role cycles of every step that carries exchange activities.

        One row per step, in capture order: sample (its number), physical_tile,
        local_index, phase, epoch, window_cycles, send, receive, simultaneous,
        partner_busy, idle. Summed per physical tile, these are `kadu roles`.
        """
    def tiles(self) -> pd.DataFrame:
        """The tiles in capture order: physical_tile and sample_count."""
    def save(
        self, path: PathLike, *, indent: int = ..., replace_invalid_utf8: bool = ...
    ) -> None:
        """Writes the capture; the name picks the form (.kadu, .json.zst, else JSON).

        The file appears whole or not at all; OSError when it cannot be written
        or is the capture's own file (by any name). JSON holds only UTF-8: a
        capture with a text that is not is refused (ValueError) unless
        ``replace_invalid_utf8``, which writes each such byte as U+FFFD.
        """

class CalibrationDatabase:
    """Per-kernel cycle statistics of several captures of one build."""

    schema_version: int
    target: str
    build_id: str
    clock_hz: int
    measurements: pd.DataFrame
    """One row per key: kernel, one "dimensions.NAME" column per key dimension,
    samples, minimum_cycles, median_cycles, p95_cycles, maximum_cycles."""
    def to_json(self) -> str:
        """The database as the JSON document `kadu calibrate` writes, byte for byte."""

def open(path: PathLike, *, max_input_size: int | None = ...) -> Profile:
    """Opens a profile file in whichever form its first bytes show (.kadu, JSON, zstd JSON).

    A .kadu file is mapped, not read. FileNotFoundError, IsADirectoryError or
    PermissionError for a path that cannot be read; FormatError for a file
    that is no profile. `max_input_size` bounds a document's bytes after
    decompression (default 8 GiB).
    """

def generate(
    tiles: int = ..., samples_per_tile: int = ..., seed: int = ..., clock_hz: int = ...
) -> Profile:
    """A synthetic capture shaped like a real one, the same for the same options."""

def calibrate(
    profiles: PathLike | Profile | Iterable[PathLike | Profile], target: str, build_id: str
) -> CalibrationDatabase:
    """The calibration database of several captures of one build, as `kadu calibrate` makes it.

    A single path (str, bytes or os.PathLike) or profile is a list of one.

    ValueError with the tool's message when there is no profile or the
    captures' clocks differ (then a second line names a file of each clock).
    """
