"""What changed between two captures: kadu.diff's result and its DataFrame."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import pandas as pd

from ._frames import signed_column

# The statuses of a group, in the order the library ranks them on equal changes.
STATUSES: tuple[str, ...] = (
    "slower",
    "faster",
    "same within noise",
    "only in base",
    "only in new",
)

# The rank test's columns, after the figures of both sides.
TEST_COLUMNS: tuple[str, ...] = (
    "p_value",
    "adjusted_p_value",
    "shift",
    "shift_low",
    "shift_high",
    "u",
    "z",
)


@dataclass(frozen=True)
class DiffSide:
    """One capture of a diff as a whole.

    Attributes
    ----------
    capture : str
        The path it was opened from, or "generated profile".
    clock_hz, tile_count, sample_count, matched_sample_count, profile_span_cycles : int
        As a query of it reports them.
    figure_total : int
        The ranking figure summed over every group (for maximum_cycles: the
        largest).
    """

    capture: str
    clock_hz: int
    tile_count: int
    sample_count: int
    matched_sample_count: int
    profile_span_cycles: int
    figure_total: int


def _nullable(name: str, values: Any, present: np.ndarray) -> Any:
    """`values` with the rows not `present` missing: whole numbers as pandas'
    nullable Int64 (signed, so that differences go below 0), floats as NaN."""
    if values.dtype.kind in "iu":
        return pd.arrays.IntegerArray(signed_column(name, values).astype(np.int64), ~present)
    return np.where(present, values.astype(np.float64), np.nan)


def _is_figure(name: str) -> bool:
    """A column of a query's groups that is a figure, not the group's name or dimension."""
    return name != "name" and not name.startswith("dimensions.")


def diff_frame(groups: dict[str, Any]) -> pd.DataFrame:
    """The DataFrame of the engine's columns of a diff's groups (kadu.Diff.frame)."""
    keys = groups["keys"]
    base_present = groups["base_present"]
    new_present = groups["new_present"]
    tested = groups["tested"]
    columns: dict[str, Any] = {"name": keys["name"]}
    columns.update((name, values) for name, values in keys.items() if not _is_figure(name))
    columns["status"] = pd.Categorical(groups["status"], categories=list(STATUSES))
    columns["base_figure"] = _nullable("base_figure", groups["base_figure"], base_present)
    columns["new_figure"] = _nullable("new_figure", groups["new_figure"], new_present)
    columns["change"] = groups["change"]
    columns["percent"] = groups["percent"]
    for field, base_values in groups["base"].items():
        if _is_figure(field):
            columns["base_" + field] = _nullable(field, base_values, base_present)
            columns["new_" + field] = _nullable(field, groups["new"][field], new_present)
    for name in TEST_COLUMNS:
        columns[name] = _nullable(name, groups[name], tested)
    return pd.DataFrame(columns)


class Diff:
    """What changed between two captures under one query, group by group.

    Attributes
    ----------
    frame : pandas.DataFrame
        One row per group of either capture, the largest absolute change
        first: name, one "dimensions.NAME" column per dimension, status (one
        of "slower", "faster", "same within noise", "only in base", "only in
        new"), base_figure and new_figure (the ranking figure of each side),
        change (new - base, signed and exact), percent (100 * change / base;
        NaN when base is 0), then base_FIELD and new_FIELD for every figure
        of Profile.query's groups (sample_count, phase_cycles, p50_cycles,
        ...), then the rank test: p_value, adjusted_p_value (Holm), shift
        (the Hodges-Lehmann estimate of new - base per sample, cycles),
        shift_low and shift_high (its interval at `confidence`), u (the new
        side's Mann-Whitney U) and z. Whole numbers are int64 or, where a
        side or the test may be missing, pandas' nullable Int64; a missing
        side or test is NA (NaN in float columns).
    base, new : DiffSide
        The two captures as a whole.
    ranking_figure : str
        The column of a query's groups the diff ranks by: the query's
        sort_by figure ("phase_cycles", "work_cycles", "maximum_cycles" or
        "sample_count"; "work_cycles" when sorting by name).
    group_by : str
    alpha : float
        The family-wise error rate of the Holm-corrected tests: a group is
        slower or faster only when its adjusted p-value is below it.
    confidence : float
        Of each shift's interval.
    least_tested_samples : int
        Groups with fewer samples on either side are not tested (NA test).
    tested_groups : int
        The groups tested: the family Holm's correction runs over.
    """

    def __init__(self, diff: dict[str, Any], base_name: str, new_name: str) -> None:
        self.base = DiffSide(capture=base_name, **diff["base"])
        self.new = DiffSide(capture=new_name, **diff["new"])
        self.ranking_figure: str = diff["ranking_figure"]
        self.group_by: str = diff["group_by"]
        self.alpha: float = diff["alpha"]
        self.confidence: float = diff["confidence"]
        self.least_tested_samples: int = diff["least_tested_samples"]
        self.tested_groups: int = diff["tested_groups"]
        self.frame: pd.DataFrame = diff_frame(diff["groups"])

    def changed(self) -> pd.DataFrame:
        """The rows of groups slower or faster beyond noise, in the frame's order."""
        return self.frame[self.frame["status"].isin(("slower", "faster"))]

    def __repr__(self) -> str:
        counts = self.frame["status"].value_counts()
        statuses = ", ".join(f"{counts[s]} {s}" for s in STATUSES if counts.get(s, 0))
        return (
            f"<kadu.Diff {self.base.capture!r} -> {self.new.capture!r} by {self.group_by}, "
            f"ranked by {self.ranking_figure}: {len(self.frame)} groups"
            f"{': ' + statuses if statuses else ''}; {self.tested_groups} tested, "
            f"alpha {self.alpha:g}>"
        )
