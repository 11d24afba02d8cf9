"""Profile.query against `kadu query --format json`: scalars, groups and listed samples."""

from __future__ import annotations

import math
import re
import typing
from pathlib import Path
from typing import Any

import numpy as np
import pandas as pd
import pytest

import kadu
from reports import assert_result_matches

# (keywords of Profile.query, the same settings as the tool's flags).
GROUPINGS = [
    ({"group_by": "kind"}, ["--group-by", "kind"]),
    ({"group_by": "kernel"}, ["--group-by", "kernel"]),
    ({"group_by": "operation"}, ["--group-by", "operation"]),
    ({"group_by": "phase"}, ["--group-by", "phase"]),
    ({"group_by": "tile"}, ["--group-by", "tile"]),
    (
        {"group_by": "metadata", "metadata_key": "block"},
        ["--group-by", "metadata", "--metadata-key", "block"],
    ),
]
FILTERS = [
    ({}, []),
    ({"kind": "compute"}, ["--kind", "compute"]),
    ({"kind": "exchange", "group_by": "tile"}, ["--kind", "exchange", "--group-by", "tile"]),
    ({"kernel": "gemm_f16", "group_by": "tile"}, ["--kernel", "gemm_f16", "--group-by", "tile"]),
    ({"kernel": "", "group_by": "operation"}, ["--kernel", "", "--group-by", "operation"]),
    ({"operation": "attention"}, ["--operation", "attention"]),
    (
        {"operation": "change/", "group_by": "operation"},
        ["--operation", "change/", "--group-by", "operation"],
    ),
    ({"operation": "no such operation"}, ["--operation", "no such operation"]),
    ({"tiles": [1, 3]}, ["--tile", "1", "--tile", "3"]),
    ({"tiles": 2, "group_by": "phase"}, ["--tile", "2", "--group-by", "phase"]),
    ({"phases": [1]}, ["--phase", "1"]),
    (
        {"phases": (0, 1), "tiles": [0], "group_by": "kind"},
        ["--phase", "0,1", "--tile", "0", "--group-by", "kind"],
    ),
    ({"metadata": {"block": "3"}}, ["--metadata", "block=3"]),
    (
        {"metadata": {"invocations": None}, "group_by": "kind"},
        ["--metadata", "invocations", "--group-by", "kind"],
    ),
    (
        {
            "metadata": {"block": "2", "invocations": None},
            "group_by": "metadata",
            "metadata_key": "invocations",
        },
        ["--metadata", "block=2", "--metadata", "invocations"]
        + ["--group-by", "metadata", "--metadata-key", "invocations"],
    ),
    ({"metadata": {"absent": None}}, ["--metadata", "absent"]),
    ({"at": 5000}, ["--at", "5000"]),
    ({"at": 0, "group_by": "tile"}, ["--at", "0", "--group-by", "tile"]),
    ({"shared_clock": True, "group_by": "phase"}, ["--shared-clock", "--group-by", "phase"]),
    ({"shared_clock": True, "at": 70000}, ["--shared-clock", "--at", "70000"]),
    ({"shared_clock": False}, []),
    ({"limit": 3}, ["--limit", "3"]),
    ({"limit": 0, "group_by": "kind"}, ["--limit", "0", "--group-by", "kind"]),
    ({"sort_by": "phase_cycles", "limit": 5}, ["--sort-by", "phase-cycles", "--limit", "5"]),
    (
        {"sort_by": "work_cycles", "group_by": "operation"},
        ["--sort-by", "work-cycles", "--group-by", "operation"],
    ),
    ({"sort_by": "maximum_cycles"}, ["--sort-by", "maximum-cycles"]),
    ({"sort_by": "samples", "group_by": "tile"}, ["--sort-by", "samples", "--group-by", "tile"]),
    (
        {"sort_by": "name", "group_by": "metadata", "metadata_key": "block"},
        ["--sort-by", "name", "--group-by", "metadata", "--metadata-key", "block"],
    ),
    ({"samples": 0, "kind": None}, []),
    ({"samples": 7, "kind": "synchronization"}, ["--samples", "7", "--kind", "synchronization"]),
    ({"samples": 100000}, ["--samples", "100000"]),
    (
        {"kind": ["compute", "exchange"], "group_by": "kind"},
        ["--kind", "compute,exchange", "--group-by", "kind"],
    ),
    ({"kind": ["idle"]}, ["--kind", "idle"]),
    ({"exclude_kind": "idle", "group_by": "tile"}, ["--exclude-kind", "idle", "--group-by", "tile"]),
    ({"kernel": ["gemm_f16", "add"]}, ["--kernel", "gemm_f16", "--kernel", "add"]),
    (
        {"exclude_kernel": ["", "add"], "exclude_tiles": range(3), "group_by": "tile"},
        ["--exclude-kernel", ",add", "--exclude-tile", "0-2", "--group-by", "tile"],
    ),
    ({"window": (1000, 5000), "samples": 3}, ["--window", "1000:5000", "--samples", "3"]),
    ({"window": (None, 3000), "at": 2999}, ["--window", ":3000", "--at", "2999"]),
    ({"window": [20000, None], "group_by": "phase"}, ["--window", "20000:", "--group-by", "phase"]),
]
# Texts beyond ASCII and names holding "=" (the odd capture has them).
ODD_TEXTS = [
    (
        {"group_by": "metadata", "metadata_key": "ζ"},
        ["--group-by", "metadata", "--metadata-key", "ζ"],
    ),
    (
        {"group_by": "metadata", "metadata_key": "a=b"},
        ["--group-by", "metadata", "--metadata-key", "a=b"],
    ),
    ({"metadata": {"ζ": "ü"}, "group_by": "tile"}, ["--metadata", "ζ=ü", "--group-by", "tile"]),
    ({"metadata": ["ζ", "block"]}, ["--metadata", "ζ", "--metadata", "block"]),
    ({"kernel": "gemm_é", "samples": 20}, ["--kernel", "gemm_é", "--samples", "20"]),
    ({"operation": "/nul", "samples": 10}, ["--operation", "/nul", "--samples", "10"]),
    ({"tiles": np.array([0, 99]), "phases": range(2)}, ["--tile", "0,99", "--phase", "0,1"]),
]
CAPTURES = ["example", "small", "no_clock", "odd"]


@pytest.fixture(scope="module")
def capture_path(example_capture: Path, generated: Any, odd_capture: Any) -> Any:
    """capture_path(name, form): the example, a generated capture or the odd one."""

    def path(name: str, form: str = ".kadu") -> Path:
        if name == "example":
            return example_capture
        return odd_capture(form) if name == "odd" else generated(name, form)

    return path


@pytest.mark.parametrize("capture", CAPTURES)
@pytest.mark.parametrize(
    ("settings", "flags"), GROUPINGS + FILTERS + ODD_TEXTS, ids=lambda case: repr(case)[:60]
)
def test_query_matches_tool(
    capture: str, settings: dict[str, Any], flags: list[str], capture_path: Any, tool_json: Any
) -> None:
    path = capture_path(capture)
    # Listed samples for every grouping too, unless the case says how many.
    if "samples" not in settings:
        settings = {**settings, "samples": 4}
        flags = [*flags, "--samples", "4"]
    report = tool_json("query", path, "--format", "json", *flags)
    assert_result_matches(kadu.open(path).query(**settings), report)


@pytest.mark.parametrize(("settings", "flags"), GROUPINGS)
def test_without_a_clock_times_are_nan(
    settings: dict[str, Any], flags: list[str], capture_path: Any, tool_json: Any
) -> None:
    # The tool writes null for a time it cannot know; the package NaN.
    path = capture_path("no_clock")
    report = tool_json("query", path, "--format", "json", *flags)
    result = kadu.open(path).query(**settings)
    assert report["profile_span_ms"] is None and math.isnan(result.profile_span_ms)
    assert report["groups"] and all(g["phase_ms"] is None for g in report["groups"])
    assert result.groups["phase_ms"].isna().all()
    assert (result.groups["phase_cycles"] > 0).any()


def test_query_at_names_the_offset(capture_path: Any, tool_json: Any) -> None:
    path = capture_path("small")
    report = tool_json("query", path, "--format", "json", "--at", "1234", "--samples", "50")
    result = kadu.open(path).query(at=1234, samples=50)
    assert result.at_offset == 1234
    assert 0 < result.matched_sample_count < result.sample_count
    assert_result_matches(result, report)


def test_groups_of_an_empty_match_are_empty(capture_path: Any) -> None:
    result = kadu.open(capture_path("small")).query(kernel="no such kernel", samples=3)
    assert result.matched_sample_count == 0
    assert result.groups.empty and result.samples.empty


@pytest.mark.parametrize(("settings", "flags"), GROUPINGS[:1] + GROUPINGS[-1:] + FILTERS[1:4])
def test_every_form_of_a_capture_answers_alike(
    settings: dict[str, Any], flags: list[str], capture_path: Any, tool_json: Any
) -> None:
    results = [
        kadu.open(capture_path("small", form)).query(samples=6, **settings)
        for form in (".kadu", ".json", ".json.zst")
    ]
    report = tool_json("query", capture_path("small", ".json.zst"), "--format", "json",
                       "--samples", "6", *flags)  # fmt: skip
    for result in results:
        assert_result_matches(result, report)


def _assert_same_result(a: kadu.QueryResult, b: kadu.QueryResult) -> None:
    for field in (
        "clock_hz", "tile_count", "sample_count", "matched_sample_count",
        "profile_span_cycles", "at_offset",
    ):  # fmt: skip
        assert getattr(a, field) == getattr(b, field)
    pd.testing.assert_frame_equal(a.groups, b.groups)
    pd.testing.assert_frame_equal(a.samples, b.samples)


@pytest.mark.parametrize(("settings", "flags"), GROUPINGS + FILTERS[1:3])
def test_thread_counts_answer_alike(
    settings: dict[str, Any], flags: list[str], capture_path: Any
) -> None:
    profile = kadu.open(capture_path("example"))
    one = profile.query(threads=1, samples=10, **settings)
    for threads in (2, 0, 5000):
        _assert_same_result(one, profile.query(threads=threads, samples=10, **settings))


def test_generated_profile_answers_as_its_file(capture_path: Any) -> None:
    # kadu.generate gives the capture `kadu generate` writes for the same options.
    made = kadu.generate(tiles=6, samples_per_tile=40, seed=3)
    read = kadu.open(capture_path("small"))
    assert (made.tile_count, made.sample_count, made.clock_hz) == (6, 240, 1850000000)
    for settings, _ in GROUPINGS:
        _assert_same_result(made.query(samples=5, **settings), read.query(samples=5, **settings))


def test_saved_capture_reads_back_alike(capture_path: Any, tmp_path: Path, tool_json: Any) -> None:
    profile = kadu.open(capture_path("example"))
    for form in (".kadu", ".json", ".json.zst"):
        path = tmp_path / f"saved{form}"
        profile.save(path, indent=2)
        report = tool_json("query", path, "--format", "json", "--group-by", "operation",
                           "--samples", "5")  # fmt: skip
        assert_result_matches(kadu.open(path).query(group_by="operation", samples=5), report)
    assert np.array_equal(
        kadu.open(tmp_path / "saved.json").samples()["start_cycle"],
        profile.samples()["start_cycle"],
    )


def test_texts_may_hold_nul(capture_path: Any) -> None:
    # A NUL byte cannot reach the tool through its arguments, but a query keyword takes it.
    profile = kadu.open(capture_path("odd"))
    result = profile.query(
        operation="nul\0ins", group_by="operation", samples=99, shared_clock=True
    )
    operations = profile.samples()["operation"].astype(str)
    assert result.matched_sample_count == (operations == "op/nul\0inside").sum() > 0
    assert result.groups["name"].tolist() == ["op/nul\0inside"]
    assert set(result.samples["operation"]) == {"op/nul\0inside"}


def test_query_documents_every_keyword_at_run_time() -> None:
    import inspect

    doc = kadu.Profile.query.__doc__ or ""
    keywords = [name for name in inspect.signature(kadu.Profile.query).parameters if name != "self"]
    assert keywords and "pyi" not in doc
    for name in keywords:
        assert name in doc, name
    for name in ("'phase_cycles'", "'kernel'"):  # defaults named as Python spells them
        assert name.strip("'") in doc


@pytest.mark.parametrize(
    ("hint", "keyword"), [(kadu.Kind, "kind"), (kadu.GroupBy, "group_by"), (kadu.SortBy, "sort_by")]
)
def test_type_hints_name_what_the_engine_takes(hint: Any, keyword: str) -> None:
    """The Literal hints are static text for type checkers; they must list the engine's names."""
    names = typing.get_args(hint)
    if keyword == "kind":
        assert names == kadu._kadu.step_kind_names
    profile = kadu.generate(tiles=1, samples_per_tile=1)
    with pytest.raises(ValueError) as refused:
        profile.query(**{keyword: "no such name"})
    listed = re.findall(r"'([a-z_]+)'", str(refused.value).split("; got")[0])
    assert tuple(listed) == names


@pytest.mark.parametrize(
    ("window", "named"),
    [(None, None), ((1000, 5000), (1000, 5000)), ([None, 3000], (None, 3000))],
    ids=repr,
)
def test_result_names_the_window_its_figures_are_cut_to(
    example_capture: Path, window: Any, named: Any
) -> None:
    assert kadu.open(example_capture).query(window=window).window == named
