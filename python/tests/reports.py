"""Comparisons of the package's query results with the tool's JSON reports."""

from __future__ import annotations

import math
from typing import Any

import pandas as pd

import kadu


def same_float(actual: float, expected: float | None) -> bool:
    """Exactly equal, with the JSON's null standing for NaN."""
    return math.isnan(actual) if expected is None else actual == expected


def assert_groups_match(groups: pd.DataFrame, expected: list[dict[str, Any]]) -> None:
    fields = [f for f in expected[0] if f != "dimensions"] if expected else []
    dimension_names = sorted({n for g in expected for n in g["dimensions"]})
    if expected:
        assert list(groups.columns) == fields + ["dimensions." + n for n in dimension_names]
    assert len(groups) == len(expected)
    for field in fields:
        actual = groups[field].tolist()
        wanted = [g[field] for g in expected]
        if field in ("phase_ms", "average_active_tiles", "mean_cycles"):
            assert all(map(same_float, actual, wanted)), (field, actual, wanted)
        else:
            assert actual == wanted, field
    for name in dimension_names:
        wanted = [g["dimensions"].get(name) for g in expected]
        assert groups["dimensions." + name].tolist() == wanted, name


def assert_samples_match(samples: pd.DataFrame, expected: list[dict[str, Any]]) -> None:
    assert len(samples) == len(expected)
    assert list(samples.columns) == [
        "physical_tile", "offset", "duration", "phase", "epoch",
        "kind", "operation", "kernel", "metadata", "sample", "local_index",
    ]  # fmt: skip
    for field in samples.columns:
        assert samples[field].tolist() == [s[field] for s in expected], field


def assert_result_matches(result: kadu.QueryResult, report: dict[str, Any]) -> None:
    """Every scalar, group and listed sample of `result` equals the tool's JSON `report`."""
    for field in (
        "clock_hz", "tile_count", "sample_count", "matched_sample_count",
        "profile_span_cycles", "at_offset",
    ):  # fmt: skip
        assert getattr(result, field) == report[field], field
    assert same_float(result.profile_span_ms, report["profile_span_ms"])
    assert_groups_match(result.groups, report["groups"])
    assert_samples_match(result.samples, report["samples"])
