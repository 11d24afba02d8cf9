"""Profile.samples(), roles() and tiles() against the records of the capture's JSON."""

from __future__ import annotations

import json
from collections import Counter
from pathlib import Path
from typing import Any

import numpy as np
import pandas as pd
import pytest

import kadu

WRAP = 2**32


@pytest.fixture(scope="module", params=["example", "small", "odd"])
def capture(
    request: pytest.FixtureRequest, example_json: Path, generated: Any, odd_capture: Any
) -> Path:
    """A capture in JSON form, which the tests read as records."""
    if request.param == "example":
        return example_json
    if request.param == "odd":
        return odd_capture(".json")
    return generated(request.param, ".json")


def _records(path: Path) -> list[tuple[int, dict[str, Any]]]:
    """(physical tile, sample record) of every sample, in capture order."""
    document = json.loads(path.read_text())
    return [(t["physical_tile"], s) for t in document["tiles"] for s in t["samples"]]


def _expected_columns(path: Path) -> dict[str, list[Any]]:
    records = _records(path)
    steps = [s["step"] for _, s in records]
    columns: dict[str, list[Any]] = {
        "physical_tile": [t for t, _ in records],
        **{f: [step[f] for step in steps] for f in ("local_index", "phase", "epoch", "kind")},
        "kernel": [step["kernel"] for step in steps],
        "operation": [step["operation"] for step in steps],
        "start_cycle": [s["start_cycle"] for _, s in records],
        "end_cycle": [s["end_cycle"] for _, s in records],
        "exchange_event_cycles": [step["exchange_event_cycles"] for step in steps],
    }
    readings = zip(columns["start_cycle"], columns["end_cycle"])
    columns["duration"] = [(end - start) % WRAP for start, end in readings]
    names = sorted({m["name"] for step in steps for m in step["metadata"]}, key=str.encode)
    for name in names:
        columns["metadata." + name] = [
            next((m["value"] for m in step["metadata"] if m["name"] == name), None)
            for step in steps
        ]
    return columns


def _expected_offsets(path: Path, shared_clock: bool) -> np.ndarray:
    """Each start on the common time base: counted from the origin (the first reading of the
    tile that began earliest, judged by signed distance from the first tile's first reading)
    and, unless `shared_clock`, cut by the span before every tile has begun."""
    document = json.loads(path.read_text())
    firsts = [t["samples"][0]["start_cycle"] for t in document["tiles"] if t["samples"]]
    signed = [((f - firsts[0] + 2**31) % WRAP) - 2**31 for f in firsts]
    origin = firsts[int(np.argmin(signed))]
    crop = 0 if shared_clock else max((f - origin) % WRAP for f in firsts)
    starts = np.array([s["start_cycle"] for _, s in _records(path)], dtype=np.int64)
    return np.maximum((starts - origin) % WRAP - crop, 0)


def test_columns_match_records(capture: Path) -> None:
    frame = kadu.open(capture).samples()
    expected = _expected_columns(capture)
    assert list(frame.columns) == [
        "physical_tile", "local_index", "phase", "epoch", "kind", "kernel", "operation",
        "start_cycle", "end_cycle", "duration", "offset", "cycles", "exchange_event_cycles",
        *[c for c in expected if c.startswith("metadata.")],
    ]  # fmt: skip
    assert frame.index.name == "sample"
    assert frame.index.tolist() == list(range(len(expected["kind"])))
    for name, values in expected.items():
        actual = frame[name].tolist()
        if name.startswith("metadata."):
            actual = [None if pd.isna(v) else v for v in actual]
        assert actual == values, name


def test_column_types(capture: Path) -> None:
    frame = kadu.open(capture).samples()
    texts = ["kind", "kernel", "operation", *[c for c in frame if c.startswith("metadata.")]]
    for name in frame.columns:
        if name in texts:
            assert isinstance(frame[name].dtype, pd.CategoricalDtype), name
        else:
            assert np.issubdtype(frame[name].dtype, np.integer), name
    assert list(frame["kind"].cat.categories) == ["exchange", "compute", "synchronization", "idle"]
    # A column's categories are the texts it uses, each once.
    for name in ("kernel", "operation"):
        categories = list(frame[name].cat.categories)
        assert sorted(categories) == sorted(set(frame[name].astype(str)))


@pytest.mark.parametrize("shared_clock", [False, True])
def test_offsets_follow_the_time_base(capture: Path, shared_clock: bool) -> None:
    frame = kadu.open(capture).samples(shared_clock=shared_clock)
    assert frame["offset"].dtype == np.int64
    assert np.array_equal(frame["offset"].to_numpy(), _expected_offsets(capture, shared_clock))


def _listing(frame: pd.DataFrame) -> Counter:
    fields = [
        "physical_tile", "offset", "duration", "phase", "epoch", "kind", "operation", "kernel",
    ]  # fmt: skip
    return Counter(frame[fields].astype(object).itertuples(index=False, name=None))


def test_offsets_match_listed_samples(capture: Path) -> None:
    # On the shared clock nothing is cut: the query lists every sample where samples() has it.
    profile = kadu.open(capture)
    listed = profile.query(shared_clock=True, samples=profile.sample_count).samples
    assert len(listed) == profile.sample_count
    assert _listing(listed) == _listing(profile.samples(shared_clock=True))


def test_cropped_offsets_match_listed_samples(capture: Path) -> None:
    # Cropped, a query keeps the samples that end after the cut, each from its
    # offset and as long as the part left after the cut.
    profile = kadu.open(capture)
    listed = profile.query(samples=profile.sample_count).samples
    frame = profile.samples()
    start = frame["offset"].to_numpy().astype(np.int64)  # cut, saturated at 0
    shared_start = profile.samples(shared_clock=True)["offset"].to_numpy().astype(np.int64)
    crop = int((shared_start - start).max())
    end = shared_start + frame["duration"].to_numpy().astype(np.int64) - crop
    kept = end > 0
    assert len(listed) == kept.sum() < len(frame)
    left = (end - start)[kept].astype(np.uint32)
    assert _listing(listed) == _listing(frame[kept].assign(duration=left))
    # cycles is that part left after the cut, 0 where nothing is left.
    assert (frame["cycles"].to_numpy() == np.where(kept, end - start, 0)).all()


@pytest.mark.parametrize("shared_clock", [False, True])
def test_sums_of_cycles_are_the_query_work_cycles(capture: Path, shared_clock: bool) -> None:
    # A user's own pandas sums agree with the query on either time base.
    profile = kadu.open(capture)
    frame = profile.samples(shared_clock=shared_clock, metadata=False)
    mine = frame.groupby("kind", observed=True)["cycles"].sum()
    groups = profile.query(group_by="kind", shared_clock=shared_clock).groups
    theirs = groups.set_index("name")["work_cycles"]
    assert {str(kind): int(total) for kind, total in mine.items() if total > 0} == {
        str(kind): int(total) for kind, total in theirs.items()
    }


def test_metadata_can_be_left_out(capture: Path) -> None:
    profile = kadu.open(capture)
    frame = profile.samples(metadata=False)
    assert not [c for c in frame if c.startswith("metadata")]
    pd.testing.assert_frame_equal(frame, profile.samples()[frame.columns])


def test_roles_add_up_to_the_tool(capture: Path, tool_json: Any) -> None:
    roles = kadu.open(capture).roles()
    report = tool_json("roles", capture, "--format", "json")
    cycles = ["send", "receive", "simultaneous", "partner_busy", "idle"]
    per_tile = roles.groupby("physical_tile", sort=False)
    sums = per_tile[["window_cycles", *cycles]].sum()
    steps = per_tile.size()
    tiles = {t["physical_tile"]: t for t in report["tiles"]}
    # The tool adds up tiles that share a physical number ("odd" has two).
    assert len(tiles) == len(report["tiles"])
    assert set(tiles) == set(sums.index)
    for tile, expected in tiles.items():
        assert steps[tile] == expected["steps"]
        assert sums.loc[tile, "window_cycles"] == expected["window_cycles"]
        assert sums.loc[tile, cycles].tolist() == [expected["cycles"][c] for c in cycles]
    total = report["total"]
    assert len(roles) == total["steps"]
    assert roles["window_cycles"].sum() == total["window_cycles"]
    assert roles[cycles].sum().tolist() == [total["cycles"][c] for c in cycles]


def test_role_rows_name_their_steps(capture: Path) -> None:
    profile = kadu.open(capture)
    roles = profile.roles()
    records = _records(capture)
    with_activities = [i for i, (_, s) in enumerate(records) if s["step"]["exchange_activities"]]
    assert roles["sample"].tolist() == with_activities
    samples = profile.samples().loc[roles["sample"]]
    for field in ("physical_tile", "local_index", "phase", "epoch"):
        assert roles[field].tolist() == samples[field].tolist(), field
    assert roles["window_cycles"].tolist() == samples["exchange_event_cycles"].tolist()
    for name in roles.columns:
        assert np.issubdtype(roles[name].dtype, np.integer), name


def test_tiles_match_records(capture: Path) -> None:
    document = json.loads(capture.read_text())
    tiles = kadu.open(capture).tiles()
    assert list(tiles.columns) == ["physical_tile", "sample_count"]
    assert tiles["physical_tile"].tolist() == [t["physical_tile"] for t in document["tiles"]]
    assert tiles["sample_count"].tolist() == [len(t["samples"]) for t in document["tiles"]]


def test_every_form_gives_the_same_samples(generated: Any, odd_capture: Any) -> None:
    paths = [generated("small", form) for form in (".kadu", ".json", ".json.zst")]
    for forms in (paths, [odd_capture(".json"), odd_capture(".kadu")]):
        frames = [kadu.open(path).samples() for path in forms]
        for frame in frames[1:]:
            # Categories may come in another order: each form numbers its texts itself.
            pd.testing.assert_frame_equal(frame, frames[0], check_categorical=False)


def test_a_capture_without_samples(tmp_path: Path) -> None:
    path = tmp_path / "empty-tiles.json"
    path.write_text('{"clock_hz": 0, "tiles": [{"physical_tile": 9, "samples": []}]}')
    profile = kadu.open(path)
    assert profile.samples().empty and profile.roles().empty
    assert profile.tiles().values.tolist() == [[9, 0]]
    assert profile.query(samples=3).matched_sample_count == 0


@pytest.fixture(scope="module")
def twice(crafted_kadu: Any) -> kadu.Profile:
    """A capture whose dictionary holds KERNEL_A, OP_A and NAME_A twice each."""
    rewrites = {b"KERNEL_B": b"KERNEL_A", b"OP_B": b"OP_A", b"NAME_B": b"NAME_A"}
    return kadu.open(crafted_kadu("twice", rewrites))


# (group_by of a query, the samples() column that names the same groups).
SAME_NAMES = [
    ({"group_by": "kernel"}, "kernel"),
    ({"group_by": "operation"}, "operation"),
    ({"group_by": "metadata", "metadata_key": "NAME_A"}, "metadata.NAME_A"),
]


@pytest.mark.parametrize(("settings", "column"), SAME_NAMES, ids=repr)
def test_a_text_stored_twice_is_one_category_as_one_group(
    settings: dict[str, Any], column: str, twice: kadu.Profile
) -> None:
    frame = twice.samples()
    assert frame[column].cat.categories.is_unique
    groups = twice.query(shared_clock=True, **settings).groups
    counts = frame[column].astype(object).fillna("(missing)").value_counts()
    assert dict(zip(groups["name"], groups["sample_count"])) == counts.to_dict()


def test_a_name_stored_twice_is_one_column_of_its_first_value(twice: kadu.Profile) -> None:
    frame = twice.samples()
    assert [c for c in frame.columns if c.startswith("metadata.")] == ["metadata.NAME_A"]
    # Samples 0, 1 list NAME_A twice (VALUE_A first), samples 2, 3 once (VALUE_C).
    assert frame["metadata.NAME_A"].tolist() == ["VALUE_A", "VALUE_A", "VALUE_C", "VALUE_C"] * 2
    assert frame["kernel"].tolist() == ["KERNEL_A"] * 8


def test_many_names_over_many_lists(tmp_path: Path) -> None:
    # Each sample's list holds names no other list holds, and a name twice.
    tiles = []
    for tile in range(3):
        samples = []
        for index in range(50):
            number = 50 * tile + index
            step = {
                "local_index": index, "phase": 0, "epoch": 0, "kind": "compute",
                "kernel": "k", "operation": "o",
                "metadata": [{"name": f"n{number}", "value": f"v{number % 7}"},
                             {"name": f"n{number + 1}", "value": "x"},
                             {"name": f"n{number}", "value": "later"}],
                "exchange_activities": [], "exchange_event_cycles": 0,
            }
            samples.append({"step": step, "start_cycle": 10 * index, "end_cycle": 10 * index + 5})
        tiles.append({"physical_tile": tile, "samples": samples})
    path = tmp_path / "many-names.json"
    path.write_text(json.dumps({"clock_hz": 0, "tiles": tiles}))
    frame = kadu.open(path).samples()
    expected = {n: v for n, v in _expected_columns(path).items() if n.startswith("metadata.")}
    assert [c for c in frame.columns if c.startswith("metadata.")] == list(expected)
    for name, values in expected.items():
        column = frame[name].astype(object)
        assert column.where(column.notna(), None).tolist() == values, name
