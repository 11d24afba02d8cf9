"""Whole numbers in every DataFrame the package returns are int64, so differences can go below 0."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import kadu
from kadu import _frames

# Every frame the package returns, from an open profile of the example capture.
FRAMES: dict[str, Callable[[kadu.Profile], pd.DataFrame]] = {
    "query groups": lambda p: p.query(group_by="kernel").groups,
    "query groups by metadata": lambda p: p.query(group_by="metadata", metadata_key="block").groups,
    "listed samples": lambda p: p.query(samples=10).samples,
    "no listed sample": lambda p: p.query(kernel="no such kernel", samples=10).samples,
    "samples": lambda p: p.samples(),
    "samples on the shared clock": lambda p: p.samples(shared_clock=True, metadata=False),
    "roles": lambda p: p.roles(),
    "tiles": lambda p: p.tiles(),
    "calibration": lambda p: kadu.calibrate(p, "target", "build").measurements,
}


def _whole_number_columns(frame: pd.DataFrame) -> list[str]:
    return [name for name in frame if pd.api.types.is_integer_dtype(frame[name].dtype)]


@pytest.mark.parametrize("make", FRAMES.values(), ids=FRAMES.keys())
def test_whole_numbers_are_int64_but_readings(
    make: Callable[[kadu.Profile], pd.DataFrame], example_capture: Path
) -> None:
    frame = make(kadu.open(example_capture))
    columns = _whole_number_columns(frame)
    assert columns, "the frame has whole-number columns to check"
    for name in columns:
        expected = np.uint32 if name in _frames.READING_COLUMNS else np.int64
        assert frame[name].dtype == expected, name
        if name not in _frames.READING_COLUMNS:
            # A change of -1 is -1, not 2**64 - 1 (or 2**32 - 1).
            change = frame[name] - (frame[name] + 1)
            assert (change == -1).all(), name


def test_a_change_between_two_queries_is_signed(example_capture: Path) -> None:
    profile = kadu.open(example_capture)
    before = profile.query(group_by="kind", sort_by="name").groups
    after = profile.query(group_by="kind", sort_by="name", tiles=range(1, 8)).groups
    assert before["name"].tolist() == after["name"].tolist()
    for name in ("sample_count", "work_cycles"):
        change = after[name] - before[name]
        assert ((change < 0) & (change > -before[name])).all(), name


@pytest.mark.parametrize(
    ("name", "column", "expected"),
    [
        ("count", np.array([0, 2**32 - 1], dtype=np.uint32), [0, 2**32 - 1]),
        ("cycles", np.array([0, 2**63 - 1], dtype=np.uint64), [0, 2**63 - 1]),
        ("empty", np.array([], dtype=np.uint64), []),
        ("local_index", np.array([7], dtype=np.int32), [7]),
    ],
)
def test_whole_number_columns_widen_exactly(name: str, column: np.ndarray, expected: list) -> None:
    widened = _frames.signed_column(name, column)
    assert widened.dtype == np.int64
    assert widened.tolist() == expected


@pytest.mark.parametrize(
    ("name", "column"),
    [
        ("start_cycle", np.array([4, 2**32 - 1], dtype=np.uint32)),
        ("end_cycle", np.array([0], dtype=np.uint32)),
        ("phase_ms", np.array([0.5])),
        ("kernel", ["a", "b"]),
    ],
)
def test_readings_and_other_columns_stay_as_they_are(name: str, column: object) -> None:
    assert _frames.signed_column(name, column) is column


def test_a_value_past_int64_is_refused_not_wrapped() -> None:
    column = np.array([1, 2**63], dtype=np.uint64)
    with pytest.raises(OverflowError, match="'work_cycles': 9223372036854775808 does not fit"):
        _frames.signed_column("work_cycles", column)
