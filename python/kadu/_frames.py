"""pandas DataFrames over the columns the engine hands out."""

from __future__ import annotations

from typing import Any

import numpy as np
import pandas as pd

from . import _kadu

# The step kinds in the order of their stored codes, as the engine names them.
KIND_NAMES: tuple[str, ...] = _kadu.step_kind_names


# Raw 32-bit counter readings, as a tile's counter gave them: unsigned, since a
# difference of two readings is taken modulo 2**32 (end - start wraps as the
# counter does). Every other whole-number column is a count, a number of
# cycles, an offset or a number naming a thing, and is int64.
READING_COLUMNS: frozenset[str] = frozenset({"start_cycle", "end_cycle"})

_MOST_INT64 = np.iinfo(np.int64).max


def signed_column(name: str, column: Any) -> Any:
    """`column` with whole numbers as int64, so that differences of them can go below 0.

    Unsigned numbers wrap on subtraction (1 - 2 is 18446744073709551615), which
    no pandas user expects. Reading columns, other dtypes and non-numpy columns
    stay as they are. A value past 2**63 - 1 raises OverflowError naming the
    column, never wraps: no count, cycle sum or offset of a capture comes near
    it (offsets stay below 2**33, a sum of durations would need 2**31 samples
    of 2**32 cycles each).
    """
    if not isinstance(column, np.ndarray) or column.dtype.kind not in "iu":
        return column
    if name in READING_COLUMNS or column.dtype == np.int64:
        return column
    if column.dtype == np.uint64 and column.size and int(column.max()) > _MOST_INT64:
        raise OverflowError(
            f"column {name!r}: {int(column.max())} does not fit a signed 64-bit integer"
        )
    return column.astype(np.int64)


def _frame(columns: dict[str, Any], index: pd.Index | None = None) -> pd.DataFrame:
    # copy=False keeps each numpy column as it came from the engine (the
    # engine makes its big columns int64 already): a copy of tens of millions
    # of rows costs as much as building them.
    signed = {name: signed_column(name, column) for name, column in columns.items()}
    return pd.DataFrame(signed, index=index, copy=False)


def _categorical(column: tuple[np.ndarray, list[int]], texts: list[str]) -> pd.Categorical:
    """A text column the engine built as (codes, text ids of the categories)."""
    codes, text_ids = column
    return pd.Categorical.from_codes(codes, categories=[texts[i] for i in text_ids])


def group_frame(groups: dict[str, Any]) -> pd.DataFrame:
    return _frame(groups)


def listed_sample_frame(samples: dict[str, Any]) -> pd.DataFrame:
    frame = _frame(samples)
    # With no sample listed, pandas would make these empty columns float64.
    for name in ("kind", "operation", "kernel"):
        frame[name] = frame[name].astype(object)
    return frame


def sample_frame(capture: Any, shared_clock: bool, metadata: bool) -> pd.DataFrame:
    columns = _kadu.sample_columns(capture, shared_clock, metadata)
    texts = capture.texts()
    columns["kind"] = pd.Categorical.from_codes(columns["kind"], categories=list(KIND_NAMES))
    for name in ("kernel", "operation"):
        columns[name] = _categorical(columns[name], texts)
    by_name = columns.pop("metadata")
    for name_id in sorted(by_name, key=lambda i: texts[i].encode("utf-8", "surrogateescape")):
        columns["metadata." + texts[name_id]] = _categorical(by_name[name_id], texts)
    index = pd.RangeIndex(capture.sample_count, name="sample")
    return _frame(columns, index=index)


def role_frame(capture: Any) -> pd.DataFrame:
    return _frame(_kadu.role_rows(capture))


def tile_frame(capture: Any) -> pd.DataFrame:
    offsets = capture.tile_sample_offsets()
    return _frame(
        {
            "physical_tile": capture.tile_physical_numbers(),
            "sample_count": offsets[1:] - offsets[:-1],
        }
    )


def measurement_frame(measurements: list[tuple[Any, ...]]) -> pd.DataFrame:
    names = sorted(
        {name for _, dimensions, *_ in measurements for name in dimensions},
        key=lambda n: n.encode("utf-8", "surrogateescape"),
    )
    columns: dict[str, Any] = {"kernel": [m[0] for m in measurements]}
    for name in names:
        columns["dimensions." + name] = [m[1].get(name) for m in measurements]
    fields = ("samples", "minimum_cycles", "median_cycles", "p95_cycles", "maximum_cycles")
    for position, field in enumerate(fields, start=2):
        columns[field] = np.array([m[position] for m in measurements], dtype=np.uint64)
    return _frame(columns)
