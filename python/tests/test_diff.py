"""kadu.diff and its rank test: the test against SciPy and numpy on generated
samples, Holm's correction against a plain implementation, and the diff's
figures against two separate queries."""

from __future__ import annotations

import json
import math
from pathlib import Path
from typing import Any

import numpy as np
import pandas as pd
import pytest
import scipy.stats
from scipy.stats import _mannwhitneyu

import kadu
from kadu import _kadu

SEED = 20251218
RELATIVE = 1e-9
LEAST = _kadu.least_tested_samples


def _histogram(samples: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    cycles, counts = np.unique(samples, return_counts=True)
    return cycles.astype(np.uint32), counts.astype(np.uint64)


def _rank_test(base: np.ndarray, new: np.ndarray, confidence: float = 0.95) -> Any:
    return _kadu.rank_test(*_histogram(base), *_histogram(new), confidence)


def _distinct(rng: np.random.Generator, size: int) -> np.ndarray:
    """`size` distinct durations: no tie anywhere."""
    return rng.choice(10**7, size=size, replace=False) + 1


# Samples of the two sides: (name, base, new), each drawn with its own seed.
def _sample_cases() -> list[tuple[str, np.ndarray, np.ndarray]]:
    rng = np.random.default_rng(SEED)
    few_values = lambda low, size: rng.integers(low, low + 6, size)  # noqa: E731
    spread = _distinct(rng, 3000 + 2400)
    cases = [
        ("ties, smallest tested, equal", few_values(100, 8), few_values(100, 8)),
        ("ties, 8 against 3000, shifted", few_values(100, 8), few_values(103, 3000)),
        ("ties, 40 against 55, no shift", few_values(500, 40), few_values(500, 55)),
        ("ties, 200 against 300, shift 2", few_values(100, 200), few_values(102, 300)),
        ("ties, 2000 against 2500, shift 1", few_values(10, 2000), few_values(11, 2500)),
        ("ties, shorter new", rng.integers(1000, 1100, 900), rng.integers(990, 1090, 700)),
        ("no ties, 9 against 12", *np.split(_distinct(rng, 21), [9])),
        ("no ties, 3000 against 2400", spread[:3000], spread[3000:]),
        ("no ties, shifted", _distinct(rng, 500), _distinct(rng, 600) + 400_000),
        ("disjoint sides", rng.integers(100, 200, 50), rng.integers(300, 400, 60)),
        ("one value on each side", np.full(30, 7), np.full(12, 9)),
        ("every value equal", np.full(20, 5), np.full(9, 5)),
    ]
    same = rng.integers(1, 50, 400)
    cases.append(("identical sides", same, same.copy()))
    return cases


SAMPLE_CASES = _sample_cases()


def _scipy_z(base: np.ndarray, new: np.ndarray, u: float) -> float:
    """SciPy's z for the changed side's U, signed as U lies above or below its mean.

    mannwhitneyu() tests max(U, n*m - U), so its z is |z| of the larger U;
    _get_mwu_z gives it for either with the tie term of the pooled ranks.
    """
    ranks = scipy.stats.rankdata(np.concatenate([new, base]))
    mean = len(new) * len(base) / 2
    larger = max(u, len(new) * len(base) - u)
    z = float(_mannwhitneyu._get_mwu_z(larger, len(new), len(base), ranks))
    return z if u >= mean else -z


def _hodges_lehmann(base: np.ndarray, new: np.ndarray, confidence: float) -> tuple[float, int, int]:
    """The median of every pair's new - base, and the pair differences of
    ranks k and n - 1 - k (k as rank_test.hpp defines it): plainly, from
    every difference."""
    differences = np.subtract.outer(new.astype(np.int64), base.astype(np.int64)).ravel()
    n = differences.size
    q = scipy.stats.norm.ppf((1 + confidence) / 2)
    k = math.floor(n / 2 - q * math.sqrt(n * (len(base) + len(new) + 1) / 12))
    k = min(max(k, 0), (n - 1) // 2)
    low, high = np.partition(differences, (k, n - 1 - k))[[k, n - 1 - k]]
    return float(np.median(differences)), int(low), int(high)


@pytest.mark.parametrize(("name", "base", "new"), SAMPLE_CASES, ids=[c[0] for c in SAMPLE_CASES])
def test_rank_test_matches_scipy(name: str, base: np.ndarray, new: np.ndarray) -> None:
    test = _rank_test(base, new)
    assert test is not None
    expected = scipy.stats.mannwhitneyu(
        new, base, use_continuity=True, alternative="two-sided", method="asymptotic"
    )
    assert (test["base_samples"], test["new_samples"]) == (len(base), len(new))
    assert test["u"] == expected.statistic
    assert test["p_value"] == pytest.approx(expected.pvalue, rel=RELATIVE, abs=0)
    if abs(test["u"] - len(base) * len(new) / 2) > 0.5:
        assert test["z"] == pytest.approx(_scipy_z(base, new, test["u"]), rel=RELATIVE, abs=0)
        assert test["new_longer"] == (test["u"] > len(base) * len(new) / 2)
    else:
        # Within the continuity correction of the mean: no evidence either way.
        assert test["z"] == 0.0
        assert test["p_value"] == 1.0
    shift, low, high = _hodges_lehmann(base, new, 0.95)
    assert (test["shift"], test["shift_low"], test["shift_high"]) == (shift, low, high)


@pytest.mark.parametrize("confidence", [0.5, 0.9, 0.99, 0.999999])
def test_shift_interval_at_other_confidences(confidence: float) -> None:
    rng = np.random.default_rng(SEED + 1)
    base, new = rng.integers(100, 140, 300), rng.integers(104, 150, 120)
    test = _rank_test(base, new, confidence)
    assert (test["shift"], test["shift_low"], test["shift_high"]) == _hodges_lehmann(
        base, new, confidence
    )


@pytest.mark.parametrize(
    ("base_size", "new_size"),
    [(LEAST - 1, 100), (100, LEAST - 1), (0, 50), (1, 1), (LEAST - 1, LEAST - 1)],
)
def test_groups_with_too_few_samples_are_not_tested(base_size: int, new_size: int) -> None:
    rng = np.random.default_rng(SEED + base_size * 1000 + new_size)
    assert _rank_test(rng.integers(1, 9, base_size), rng.integers(1, 9, new_size)) is None


def test_least_tested_samples_is_eight() -> None:
    assert LEAST == 8
    rng = np.random.default_rng(SEED + 2)
    assert _rank_test(rng.integers(1, 9, 8), rng.integers(1, 9, 8)) is not None


@pytest.mark.parametrize(
    ("cycles", "counts", "message"),
    [
        ([3, 2], [1, 1], "ascending"),
        ([2, 2], [1, 1], "ascending"),
        ([2, 3], [1, 0], "at least 1"),
        ([2, 3], [1], "one length"),
        ([2, 3], [2**63, 2**63], "past 2"),
    ],
)
def test_rank_test_refuses_a_broken_histogram(cycles: list[int], counts: list[int],
                                              message: str) -> None:
    good = (np.arange(1, 20, dtype=np.uint32), np.ones(19, dtype=np.uint64))
    broken = (np.array(cycles, dtype=np.uint32), np.array(counts, dtype=np.uint64))
    with pytest.raises(ValueError, match=message):
        _kadu.rank_test(*good, *broken)
    with pytest.raises(TypeError):  # a negative duration is not cast to a large one
        _kadu.rank_test(*good, np.array([-1, 2], dtype=np.int64), good[1][:2])


def _holm(p_values: list[float]) -> list[float]:
    """Holm's step-down adjustment, directly: the i-th smallest of m becomes
    the running maximum of min(1, (m - j) p_j) over j <= i."""
    order = sorted(range(len(p_values)), key=lambda i: p_values[i])
    adjusted = [0.0] * len(p_values)
    running = 0.0
    for position, index in enumerate(order):
        running = max(running, min(1.0, (len(p_values) - position) * p_values[index]))
        adjusted[index] = running
    return adjusted


@pytest.mark.parametrize(
    "p_values",
    [
        [],
        [0.03],
        [0.01, 0.04, 0.03, 0.5],
        [0.02, 0.02, 0.02],  # ties
        [1.0, 0.0, 0.5, 1e-300],
        list(np.random.default_rng(SEED + 3).uniform(0, 0.1, 200)),
        list(np.random.default_rng(SEED + 4).uniform(0, 1, 37)),
    ],
    ids=["none", "one", "four", "ties", "extremes", "200 small", "37 uniform"],
)
def test_holm_matches_a_direct_implementation(p_values: list[float]) -> None:
    got = _kadu.holm_adjusted(p_values)
    want = _holm(p_values)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g == pytest.approx(w, rel=1e-12, abs=0)


@pytest.mark.parametrize("p", [-0.1, 1.5, math.nan])
def test_holm_refuses_a_value_that_is_no_probability(p: float) -> None:
    with pytest.raises(ValueError, match="p_values"):
        _kadu.holm_adjusted([0.1, p])


# --- kadu.diff ---------------------------------------------------------------

GROUPINGS = [
    {"group_by": "kind"},
    {"group_by": "kernel"},
    {"group_by": "operation"},
    {"group_by": "phase"},
    {"group_by": "tile"},
    {"group_by": "metadata", "metadata_key": "block"},
    {"group_by": "kernel", "sort_by": "work_cycles"},
    {"group_by": "kernel", "sort_by": "maximum_cycles"},
    {"group_by": "operation", "sort_by": "samples"},
    {"group_by": "kernel", "sort_by": "name"},
    {"group_by": "tile", "kind": "compute", "window": (1000, 90000)},
]
RANKING = {
    None: "phase_cycles",
    "phase_cycles": "phase_cycles",
    "work_cycles": "work_cycles",
    "maximum_cycles": "maximum_cycles",
    "samples": "sample_count",
    "name": "work_cycles",
}


@pytest.fixture(scope="module")
def profiles() -> tuple[kadu.Profile, kadu.Profile]:
    """Two captures of one shape: different seeds, and two more tiles in the new one."""
    return kadu.generate(tiles=8, samples_per_tile=300, seed=11), kadu.generate(
        tiles=10, samples_per_tile=300, seed=12
    )


def _side(frame: pd.DataFrame, side: str, query: pd.DataFrame) -> pd.DataFrame:
    """The rows of `frame` present on `side`, as `query`'s columns, by name."""
    present = frame[f"{side}_sample_count"].notna()
    rows = frame[present].set_index("name")
    # Every figure of the query's groups; a column missing from the diff fails here.
    figures = [c for c in query.columns if not c.startswith("dimensions.")]
    return pd.DataFrame({c: rows[f"{side}_{c}"] for c in figures})


@pytest.mark.parametrize(
    "settings", GROUPINGS, ids=lambda s: ",".join(f"{k}={v}" for k, v in s.items())
)
def test_diff_figures_equal_two_queries(
    profiles: tuple[kadu.Profile, kadu.Profile], settings: dict[str, Any]
) -> None:
    base, new = profiles
    result = kadu.diff(base, new, **settings)
    frame = result.frame
    assert result.ranking_figure == RANKING[settings.get("sort_by")]
    assert result.group_by == settings["group_by"]
    for side, profile in (("base", base), ("new", new)):
        query = profile.query(**settings).groups.set_index("name")
        got = _side(frame, side, query)
        assert sorted(got.index) == sorted(query.index)
        pd.testing.assert_frame_equal(
            got.loc[query.index].astype(np.float64),
            query[list(got.columns)].astype(np.float64),
            check_names=False,
        )
        facts = getattr(result, side)
        whole = profile.query(**settings, limit=1)
        assert (facts.sample_count, facts.matched_sample_count, facts.tile_count,
                facts.profile_span_cycles, facts.clock_hz) == (
            whole.sample_count, whole.matched_sample_count, whole.tile_count,
            whole.profile_span_cycles, whole.clock_hz)
        figure = query[result.ranking_figure]
        assert facts.figure_total == (figure.max() if result.ranking_figure == "maximum_cycles"
                                      else figure.sum())
        # The ranking figure of each side is that column of its query.
        assert got[result.ranking_figure].equals(frame[frame[f"{side}_sample_count"].notna()]
                                                 .set_index("name")[f"{side}_figure"])
    # Every group of either side, once; dimension columns as the queries'.
    assert frame["name"].is_unique
    dimensions = sorted(c for c in frame.columns if c.startswith("dimensions."))
    assert dimensions == sorted(
        c for c in base.query(**settings).groups.columns if c.startswith("dimensions.")
    )


def test_signed_changes_and_missing_sides(profiles: tuple[kadu.Profile, kadu.Profile]) -> None:
    base, new = profiles
    frame = kadu.diff(base, new, group_by="tile").frame
    only_new = frame[frame["status"] == "only in new"]
    # Tiles 8 and 9 are only in the new capture: NA on the base side, and no test.
    assert sorted(only_new["name"]) == ["tile 8", "tile 9"]
    assert only_new["base_figure"].isna().all() and only_new["base_sample_count"].isna().all()
    assert only_new["base_mean_cycles"].isna().all() and only_new["p_value"].isna().all()
    assert only_new["shift_low"].isna().all()
    assert only_new["percent"].isna().all()
    assert (only_new["change"] == only_new["new_figure"].astype(np.int64)).all()
    both = frame[frame["base_figure"].notna() & frame["new_figure"].notna()]
    change = both["new_figure"].astype(np.int64) - both["base_figure"].astype(np.int64)
    assert (both["change"] == change).all()
    assert (both["change"] < 0).any()  # signed: a smaller figure is a negative change
    assert np.allclose(both["percent"], 100 * change / both["base_figure"].astype(np.int64))
    # Whole-number columns are signed: no column wraps when subtracted.
    for name, dtype in frame.dtypes.items():
        assert dtype.kind != "u", f"{name} is {dtype}"
    reversed_frame = kadu.diff(new, base, group_by="tile").frame
    only_base = reversed_frame[reversed_frame["status"] == "only in base"]
    assert sorted(only_base["name"]) == ["tile 8", "tile 9"]
    assert only_base["new_figure"].isna().all()
    assert (only_base["change"] == -only_base["base_figure"].astype(np.int64)).all()


def test_the_diff_order_is_largest_change_first(
    profiles: tuple[kadu.Profile, kadu.Profile]
) -> None:
    base, new = profiles
    frame = kadu.diff(base, new, group_by="phase").frame
    magnitudes = frame["change"].abs().to_numpy()
    assert (magnitudes[:-1] >= magnitudes[1:]).all()
    limited = kadu.diff(base, new, group_by="phase", limit=5).frame
    pd.testing.assert_frame_equal(limited, frame.iloc[:5])


def test_diff_tests_match_scipy_on_the_members(profiles: tuple[kadu.Profile, kadu.Profile]) -> None:
    base, new = profiles
    result = kadu.diff(base, new, group_by="kernel", alpha=0.2)
    frame = result.frame.set_index("name")
    members = {
        side: p.samples(metadata=False).query("cycles > 0")
        for side, p in (("base", base), ("new", new))
    }
    tested = frame[frame["p_value"].notna()]
    assert result.tested_groups == len(tested) > 0
    for name, row in frame.iterrows():
        kernel = "" if name == "(no kernel)" else name
        b = members["base"].loc[members["base"]["kernel"] == kernel, "cycles"].to_numpy()
        n = members["new"].loc[members["new"]["kernel"] == kernel, "cycles"].to_numpy()
        if min(len(b), len(n)) < LEAST:
            assert pd.isna(row["p_value"]) and pd.isna(row["u"]), name
            assert row["status"] in ("same within noise", "only in base", "only in new")
            continue
        expected = scipy.stats.mannwhitneyu(
            n, b, use_continuity=True, alternative="two-sided", method="asymptotic"
        )
        assert row["u"] == expected.statistic, name
        assert row["p_value"] == pytest.approx(expected.pvalue, rel=RELATIVE, abs=0), name
        assert (row["shift"], row["shift_low"], row["shift_high"]) == _hodges_lehmann(b, n, 0.95)
    adjusted = _holm(list(tested["p_value"]))
    assert np.allclose(tested["adjusted_p_value"], adjusted, rtol=1e-12, atol=0)
    beyond = tested["adjusted_p_value"] < result.alpha
    assert (tested.loc[beyond & (tested["z"] > 0), "status"] == "slower").all()
    assert (tested.loc[beyond & (tested["z"] < 0), "status"] == "faster").all()
    assert (tested.loc[~beyond, "status"] == "same within noise").all()


def test_a_capture_against_itself_changes_nothing(tmp_path: Any) -> None:
    profile = kadu.generate(tiles=4, samples_per_tile=200, seed=3)
    path = tmp_path / "same.kadu"
    profile.save(path)
    result = kadu.diff(path, profile)  # a path and an open profile alike
    frame = result.frame
    assert (frame["status"] == "same within noise").all()
    assert (frame["change"] == 0).all()
    assert (frame.loc[frame["p_value"].notna(), "p_value"] == 1.0).all()
    assert (frame.loc[frame["shift"].notna(), "shift"] == 0.0).all()
    assert result.base.capture == str(path) and result.new.capture == "generated profile"
    assert result.base.figure_total == result.new.figure_total
    assert "0 slower" not in repr(result) and "same within noise" in repr(result)


def slowed_capture(profile: kadu.Profile, kernel: str, factor: float, folder: Path) -> Path:
    """`profile` with every sample of `kernel` `factor` times as long, the later
    samples of its tile moved along so that none overlap: written as JSON."""
    path = folder / "profile.json"
    profile.save(path)
    document = json.loads(path.read_text())
    for tile in document["tiles"]:
        added = 0
        for sample in tile["samples"]:
            length = (sample["end_cycle"] - sample["start_cycle"]) % 2**32
            sample["start_cycle"] = (sample["start_cycle"] + added) % 2**32
            if sample["step"]["kernel"] == kernel:
                added += round(length * (factor - 1))
            sample["end_cycle"] = (sample["end_cycle"] + added) % 2**32
    slowed = folder / f"slowed-{kernel}.json"
    slowed.write_text(json.dumps(document))
    return slowed


@pytest.mark.parametrize("seed", [21, 22, 23])
def test_a_slowed_kernel_is_flagged_and_nothing_else(tmp_path: Path, seed: int) -> None:
    base = kadu.generate(tiles=8, samples_per_tile=1500, seed=seed)
    counts = base.query(kind="compute").groups.set_index("name")["sample_count"]
    kernel = str(counts.idxmax())
    result = kadu.diff(base, slowed_capture(base, kernel, 1.3, tmp_path))
    frame = result.frame.set_index("name")
    assert frame.loc[kernel, "status"] == "slower"
    assert frame.loc[kernel, "change"] > 0 and frame.loc[kernel, "percent"] > 0
    assert 0 < frame.loc[kernel, "shift_low"] <= frame.loc[kernel, "shift"]
    assert frame.loc[kernel, "shift"] <= frame.loc[kernel, "shift_high"]
    others = frame.drop(index=kernel)
    assert (others["status"] == "same within noise").all()
    # Their durations move only where the entry span cropped from the start moved.
    assert (others["adjusted_p_value"].dropna() == 1.0).all()
    assert "1 slower" in repr(result)
    assert list(result.changed().index) == [list(result.frame["name"]).index(kernel)]


@pytest.mark.parametrize(
    ("settings", "error", "message"),
    [
        ({"alpha": 0}, ValueError, "alpha"),
        ({"alpha": 1.0}, ValueError, "alpha"),
        ({"alpha": math.nan}, ValueError, "alpha"),
        ({"alpha": "0.05"}, TypeError, "alpha"),
        ({"group_by": "colour"}, ValueError, "group_by"),
        ({"samples": 3}, TypeError, "samples"),
        ({"group_by": "metadata"}, ValueError, "metadata_key"),
    ],
)
def test_diff_refuses_bad_settings(profiles: tuple[kadu.Profile, kadu.Profile],
                                   settings: dict[str, Any], error: type, message: str) -> None:
    with pytest.raises(error, match=message):
        kadu.diff(*profiles, **settings)


def test_diff_of_a_missing_file_names_it(tmp_path: Any,
                                         profiles: tuple[kadu.Profile, kadu.Profile]) -> None:
    with pytest.raises(FileNotFoundError):
        kadu.diff(tmp_path / "absent.kadu", profiles[1])
