"""kadu: exact answers about cycle-level execution profiles of a tiled many-core processor.

Open a capture (.kadu, .json or .json.zst), query it, and get pandas
DataFrames back::

    import kadu
    p = kadu.open("capture.kadu")
    r = p.query(kind="compute", group_by="phase", samples=5)
    r.groups          # one row per group, in the report's order
    p.samples()       # every sample, in capture order

Every answer equals the one the `kadu` command-line tool gives for the same
file and settings.
"""

from __future__ import annotations

import errno
import os
import stat
from collections.abc import Iterable
from typing import Any, Union

import pandas as pd

from . import _frames, _kadu
from ._kadu import FormatError
from ._settings import query_flags, setting_text, truth, whole_number

__all__ = [
    "CalibrationDatabase",
    "FormatError",
    "Profile",
    "QueryResult",
    "calibrate",
    "generate",
    "open",
]
__version__ = "0.1.0"

PathLike = Union[str, "os.PathLike[str]"]


def _checked_path(path: PathLike) -> str:
    """`path` as a str, once it names a file that can be read.

    Raises the OSError that open() would: FileNotFoundError,
    IsADirectoryError, PermissionError.
    """
    name = os.fspath(path)
    if not isinstance(name, str):
        name = os.fsdecode(name)
    status = os.stat(name)
    if stat.S_ISDIR(status.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    if not os.access(name, os.R_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), name)
    return name


def _write_error_class(name: str) -> type[OSError]:
    """The OSError subclass that open(name, "w") would most likely have raised."""
    folder = os.path.dirname(os.path.abspath(name))
    if os.path.isdir(name):
        return IsADirectoryError
    if not os.path.isdir(folder):
        return FileNotFoundError
    if not os.access(folder, os.W_OK):
        return PermissionError
    return OSError


class QueryResult:
    """The answer to one query: its scalars, its groups and its listed samples."""

    def __init__(self, report: dict[str, Any]) -> None:
        self.clock_hz: int = report["clock_hz"]
        self.tile_count: int = report["tile_count"]
        self.sample_count: int = report["sample_count"]
        self.matched_sample_count: int = report["matched_sample_count"]
        self.profile_span_cycles: int = report["profile_span_cycles"]
        self.profile_span_ms: float = report["profile_span_ms"]
        self.at_offset: int | None = report["at_offset"]
        self.groups: pd.DataFrame = _frames.group_frame(report["groups"])
        self.samples: pd.DataFrame = _frames.listed_sample_frame(report["samples"])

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

    def query(self, **settings: Any) -> QueryResult:
        """Filters, groups and summarises the samples; see kadu.pyi for the settings."""
        flags, threads = query_flags(settings)
        parsed = _kadu.parse_query(flags)
        return QueryResult(_kadu.run_query(self._capture, parsed, threads))

    def samples(self, *, shared_clock: bool = False, metadata: bool = True) -> pd.DataFrame:
        """Every sample, in capture order, one row each (index: the sample's number)."""
        return _frames.sample_frame(
            self._capture, truth("shared_clock", shared_clock), truth("metadata", metadata)
        )

    def roles(self) -> pd.DataFrame:
        """Exchange role cycles of every step that carries exchange activities."""
        return _frames.role_frame(self._capture)

    def tiles(self) -> pd.DataFrame:
        """The tiles in capture order: physical number and sample count."""
        offsets = self._capture.tile_sample_offsets()
        return pd.DataFrame(
            {
                "physical_tile": self._capture.tile_physical_numbers(),
                "sample_count": offsets[1:] - offsets[:-1],
            }
        )

    def save(
        self, path: PathLike, *, indent: int = 0, replace_invalid_utf8: bool = False
    ) -> None:
        """Writes the capture; the name picks the form (.kadu, .json.zst, else JSON).

        JSON holds only UTF-8: a capture with a text that is not is refused
        (ValueError) unless ``replace_invalid_utf8``, which writes each byte
        outside a valid sequence as U+FFFD. Saving onto the capture's own
        file, by any name, raises OSError.
        """
        name = os.fspath(path)
        spaces = whole_number("indent", indent, 8)
        try:
            self._capture.save(
                os.fsencode(name), spaces, truth("replace_invalid_utf8", replace_invalid_utf8)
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
    """Per-kernel cycle statistics of several captures of one build."""

    def __init__(self, database: dict[str, Any]) -> None:
        self.schema_version: int = database["schema_version"]
        self.target: str = database["target"]
        self.build_id: str = database["build_id"]
        self.clock_hz: int = database["clock_hz"]
        self.measurements: pd.DataFrame = _frames.measurement_frame(database["measurements"])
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
    """Opens a profile file, told apart by its first bytes: .kadu, JSON or zstd JSON."""
    name = _checked_path(path)
    limit = (
        _kadu.default_max_input_bytes
        if max_input_size is None
        else whole_number("max_input_size", max_input_size, 2**64 - 1)
    )
    return Profile(_kadu.read_capture(os.fsencode(name), limit))


def generate(
    tiles: int = 16, samples_per_tile: int = 100, seed: int = 1, clock_hz: int = 1850000000
) -> Profile:
    """A synthetic capture shaped like a real one, the same for the same options."""
    return Profile(
        _kadu.generate_capture(
            whole_number("tiles", tiles, 2**32 - 1),
            whole_number("samples_per_tile", samples_per_tile, 2**32 - 1),
            whole_number("seed", seed, 2**64 - 1),
            whole_number("clock_hz", clock_hz, 2**64 - 1),
        )
    )


def calibrate(
    profiles: PathLike | Profile | Iterable[PathLike | Profile], target: str, build_id: str
) -> CalibrationDatabase:
    """The calibration database of several captures (paths or open profiles) of one build.

    A single path or profile is a list of one.
    """
    if isinstance(profiles, (str, bytes, os.PathLike, Profile)):
        profiles = [profiles]
    opened = [p if isinstance(p, Profile) else open(p) for p in profiles]
    return CalibrationDatabase(
        _kadu.calibrate(
            [p._capture for p in opened],  # noqa: SLF001
            setting_text("target", target),
            setting_text("build_id", build_id),
        )
    )

