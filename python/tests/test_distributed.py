"""kadu.distributed on a LocalCluster against the single-process answers.

A query split into tile ranges, merged as a tree of tasks and finished must
equal Profile.query in every field; calibration over several captures must
equal kadu.calibrate byte for byte; a worker killed mid-query changes
nothing. One cluster of two single-threaded worker processes serves the
whole file: it is slow to start.
"""

from __future__ import annotations

import math
import os
import pickle
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any

import pandas as pd
import pytest

import kadu
from kadu import _kadu

distributed = pytest.importorskip("dask.distributed")
import kadu.distributed as kd  # noqa: E402

SCALARS = (
    "clock_hz", "tile_count", "sample_count", "matched_sample_count",
    "profile_span_cycles", "at_offset",
)  # fmt: skip
GROUPINGS = [
    {"group_by": "kind"},
    {"group_by": "kernel"},
    {"group_by": "operation"},
    {"group_by": "phase"},
    {"group_by": "tile"},
    {"group_by": "metadata", "metadata_key": "block"},
]
FILTERS = [
    {"kind": "compute", "samples": 9},
    {"tiles": [1, 5, 17], "group_by": "phase", "samples": 4},
    {"phases": [0, 2], "group_by": "kind", "sort_by": "name"},
    {"metadata": {"block": "2"}, "group_by": "metadata", "metadata_key": "invocations"},
    {"at": 20000, "group_by": "tile", "limit": 5},
    {"operation": "no such operation", "samples": 3},
    {"samples": 1000, "sort_by": "maximum_cycles"},
    {"kind": ["compute", "exchange"], "exclude_tiles": range(4), "samples": 5},
    {"exclude_kind": "idle", "exclude_kernel": ["add", ""], "group_by": "tile"},
    {"window": (5000, 20000), "samples": 5, "group_by": "kind"},
]
CAPTURE_TILES = 24


@pytest.fixture(scope="module")
def client() -> Any:
    """A client of a LocalCluster of two single-threaded worker processes."""
    with kd.local_cluster(2) as cluster, distributed.Client(cluster) as started:
        yield started


@pytest.fixture(scope="module")
def captures(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    """Generated captures by name, saved as .kadu files (and one as JSON)."""
    folder = tmp_path_factory.mktemp("distributed")
    shapes = {
        "wide": {"tiles": CAPTURE_TILES, "samples_per_tile": 40, "seed": 7},
        "no_clock": {"tiles": 5, "samples_per_tile": 30, "seed": 5, "clock_hz": 0},
        "empty": {"tiles": 3, "samples_per_tile": 0},
        "many_tiles": {"tiles": 600, "samples_per_tile": 100, "seed": 2},
    }
    paths = {}
    for name, shape in shapes.items():
        paths[name] = folder / f"{name}.kadu"
        kadu.generate(**shape).save(paths[name])
    paths["wide_json"] = folder / "wide.json"
    kadu.open(paths["wide"]).save(paths["wide_json"])
    return paths


def assert_same_result(actual: kadu.QueryResult, expected: kadu.QueryResult) -> None:
    for field in SCALARS:
        assert getattr(actual, field) == getattr(expected, field), field
    assert actual.profile_span_ms == expected.profile_span_ms or (
        math.isnan(actual.profile_span_ms) and math.isnan(expected.profile_span_ms)
    )
    pd.testing.assert_frame_equal(actual.groups, expected.groups, check_exact=True)
    pd.testing.assert_frame_equal(actual.samples, expected.samples, check_exact=True)


@pytest.mark.parametrize("shared_clock", [False, True])
@pytest.mark.parametrize("grouping", GROUPINGS, ids=lambda g: g["group_by"])
def test_query_in_tile_ranges_equals_profile_query(
    client: Any, captures: dict[str, Path], grouping: dict[str, Any], shared_clock: bool
) -> None:
    settings = {**grouping, "shared_clock": shared_clock, "samples": 6}
    expected = kadu.open(captures["wide"]).query(**settings)
    assert_same_result(kd.query(captures["wide"], client, tiles_per_task=3, **settings), expected)


@pytest.mark.parametrize("tiles_per_task", [1, CAPTURE_TILES, None])
@pytest.mark.parametrize("settings", FILTERS, ids=str)
def test_filtered_query_equals_profile_query_for_any_task_size(
    client: Any, captures: dict[str, Path], settings: dict[str, Any], tiles_per_task: int | None
) -> None:
    expected = kadu.open(captures["wide"]).query(**settings)
    actual = kd.query(captures["wide"], client, tiles_per_task, **settings)
    assert_same_result(actual, expected)


@pytest.mark.parametrize("name", ["no_clock", "empty"])
def test_odd_captures_equal_profile_query(
    client: Any, captures: dict[str, Path], name: str
) -> None:
    for settings in ({}, {"group_by": "tile", "samples": 3, "shared_clock": True}):
        expected = kadu.open(captures[name]).query(**settings)
        assert_same_result(kd.query(captures[name], client, 2, **settings), expected)


@pytest.mark.parametrize(
    ("offsets", "tiles_per_task", "task_count", "expected"),
    [
        ([0], None, 4, [(0, 0)]),  # no tiles: one task over none
        ([0, 0, 0], None, 4, [(0, 2)]),  # no samples
        ([0, 10, 20, 30, 40], 3, 1, [(0, 3), (3, 4)]),
        ([0, 10, 20, 30, 40], 9, 1, [(0, 4)]),
        ([0, 10, 20, 30, 40], None, 2, [(0, 2), (2, 4)]),
        ([0, 0, 0, 10, 20], None, 2, [(0, 3), (3, 4)]),  # empty tiles join the next range
        ([0, 100, 101, 102, 103], None, 4, [(0, 4)]),  # cut by samples, not by tiles
        ([0, 50, 100, 101, 102, 103], None, 2, [(0, 1), (1, 5)]),
        ([0, 1, 2, 3], None, 100, [(0, 1), (1, 2), (2, 3)]),  # never more tasks than tiles
    ],
)
def test_tile_ranges_cover_every_tile_once_in_order(
    offsets: list[int], tiles_per_task: int | None, task_count: int, expected: list[Any]
) -> None:
    assert kd.tile_ranges(offsets, tiles_per_task, task_count) == expected


@pytest.mark.parametrize(
    "settings",
    [{}, {"group_by": "metadata", "metadata_key": "block", "kernel": "k\udcff", "tiles": [3, 1]}],
    ids=str,
)
def test_what_tasks_carry_pickles_to_equal_values(settings: dict[str, Any]) -> None:
    query = kadu._settings.make_query(**settings)
    assert pickle.loads(pickle.dumps(query)) == query
    assert pickle.loads(pickle.dumps(query)) != kadu._settings.make_query(limit=3)
    frame = pickle.loads(pickle.dumps(_kadu.TimeFrame(4_000_000_000, 17)))
    assert (frame.shared_base, frame.crop) == (4_000_000_000, 17)
    place = _kadu.CapturePart(9, 2, 40, bytes(range(1, 17)))
    assert pickle.dumps(pickle.loads(pickle.dumps(place))) == pickle.dumps(place)


@pytest.mark.parametrize(
    "state", [b"", b"junk", b"KADUQP\x89\x1a" + bytes(8)], ids=repr
)
def test_a_query_is_unpickled_from_its_bytes_only(state: bytes) -> None:
    query = _kadu.Query.__new__(_kadu.Query)
    with pytest.raises(ValueError, match="query"):
        query.__setstate__(state)


@pytest.mark.parametrize(
    ("kind", "state", "message"),
    [
        (_kadu.TimeFrame, (1,), "TimeFrame: a pickled state holds 2 items, not 1"),
        (_kadu.TimeFrame, (1, "x"), "TimeFrame: a pickled state of the wrong types"),
        (_kadu.TimeFrame, (2**32, 0), "TimeFrame: a pickled state of the wrong types"),
        (_kadu.CapturePart, (1, 2, 3), "CapturePart: a pickled state holds 4 items, not 3"),
        (_kadu.CapturePart, (1, 2, 3, "id"), "CapturePart: a pickled state of the wrong types"),
    ],
    ids=repr,
)
def test_a_frame_or_place_is_unpickled_from_its_items_only(
    kind: Any, state: tuple[Any, ...], message: str
) -> None:
    value = kind.__new__(kind)
    with pytest.raises(ValueError, match=re.escape(message)):
        value.__setstate__(state)


def partial_futures(client: Any, path: Path, tiles_per_task: int) -> list[Any]:
    query = kadu._settings.make_query(samples=5)
    return kd._query_partial_futures(client, str(path), query, tiles_per_task)


def test_merge_tree_shapes_give_the_same_bytes(client: Any, captures: dict[str, Path]) -> None:
    leaves = partial_futures(client, captures["wide"], 1)
    assert len(leaves) == CAPTURE_TILES
    wholes = {
        fan_in: kd._merge_tree(client, leaves, kd._merge_query_task, fan_in).result()
        for fan_in in (2, 3, 8, len(leaves))  # len(leaves): one merge folding them in order
    }
    assert len(set(wholes.values())) == 1
    finished = kadu.QueryResult(_kadu.finish_query(wholes[2], 1))
    assert_same_result(finished, kadu.open(captures["wide"]).query(samples=5))


def test_default_task_size_spreads_tasks_over_the_workers(
    client: Any, captures: dict[str, Path]
) -> None:
    leaves = partial_futures(client, captures["many_tiles"], None)
    # A few tasks per worker thread, holding about as many samples each.
    assert 2 < len(leaves) <= kd.TASKS_PER_THREAD * 2
    expected = kadu.open(captures["many_tiles"]).query()
    assert_same_result(kd.query(captures["many_tiles"], client), expected)


def test_local_cluster_workers_keep_freed_memory(client: Any) -> None:
    trim = client.run(lambda: os.environ.get("MALLOC_TRIM_THRESHOLD_"))
    assert list(trim.values()) == [str(kd.WORKER_MALLOC_TRIM_THRESHOLD)] * 2


def test_partials_from_outside_are_checked(client: Any, captures: dict[str, Path]) -> None:
    leaves = client.gather(partial_futures(client, captures["wide"], 6))
    calibration = _kadu.calibration_partial(str(captures["wide"]), 1 << 30)
    refusals = [
        ("finish junk", lambda: _kadu.finish_query(b"junk", 1)),
        ("finish nothing", lambda: _kadu.finish_query(b"", 1)),
        ("finish a cut partial", lambda: _kadu.finish_query(leaves[0][: len(leaves[0]) // 2], 1)),
        ("finish part of the tiles", lambda: _kadu.finish_query(leaves[0], 1)),
        ("merge junk", lambda: _kadu.merge_query_partials([leaves[0], b"\0" * 64])),
        ("merge no partials", lambda: _kadu.merge_query_partials([])),
        ("merge ranges apart", lambda: _kadu.merge_query_partials([leaves[0], leaves[2]])),
        ("merge out of order", lambda: _kadu.merge_query_partials([leaves[1], leaves[0]])),
        ("merge a calibration", lambda: _kadu.merge_query_partials([leaves[0], calibration])),
        ("query bytes as calibration", lambda: _kadu.merge_calibration_partials([leaves[0]])),
        ("finish calibration junk", lambda: _kadu.finish_calibration(b"junk", "t", "b")),
    ]
    for case, refused in refusals:
        with pytest.raises(ValueError):
            refused()
            pytest.fail(f"{case}: accepted")


def test_bad_settings_and_inputs_are_refused(client: Any, captures: dict[str, Path]) -> None:
    for settings in (
        {"group_by": "colour"},
        {"tiles_per_task": 0},
        {"merge_fan_in": 1},
    ):
        with pytest.raises(ValueError):
            kd.query(captures["wide"], client, **settings)
    with pytest.raises(TypeError):  # an unknown keyword, as for any Python function
        kd.query(captures["wide"], client, no_such_setting=1)
    with pytest.raises(kadu.FormatError, match=r"wide\.json.*\.kadu captures"):
        kd.query(captures["wide_json"], client)
    with pytest.raises(FileNotFoundError):
        kd.query(captures["wide"].with_name("missing.kadu"), client)
    with pytest.raises(ValueError, match="tiles"):
        _kadu.query_partial(
            str(captures["wide"]),
            kadu._settings.make_query(),
            _kadu.TimeFrame(0, 0),
            _kadu.CapturePart(CAPTURE_TILES, 3, 0, bytes(16)),
            2,
        )


def outline_then(monkeypatch: pytest.MonkeyPatch, change: Any) -> None:
    """Has kadu.distributed call `change(path)` once the client has read the outline."""
    read_outline = kd._outline_task

    def outline_and_change(name: str, flags: list[str]) -> Any:
        outline = read_outline(name, flags)
        change(name)
        return outline

    monkeypatch.setattr(kd, "_outline_task", outline_and_change)


def another_capture() -> kadu.Profile:
    """A capture like captures["wide"] in every count but its samples."""
    return kadu.generate(tiles=CAPTURE_TILES, samples_per_tile=40, seed=8)


@pytest.mark.parametrize(
    ("case", "replacement", "refusal"),
    [
        ("another capture", another_capture, "changed since the outline was read"),
        ("a copy of the same capture", None, None),
    ],
)
def test_a_file_replaced_after_the_outline_is_refused(
    client: Any,
    captures: dict[str, Path],
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    case: str,
    replacement: Any,
    refusal: str | None,
) -> None:
    path = tmp_path / "run.kadu"
    kadu.open(captures["wide"]).save(path)
    new = replacement() if replacement else kadu.open(captures["wide"])
    outline_then(monkeypatch, lambda name: new.save(name))  # save() replaces, as cp -f does
    if refusal is None:
        assert_same_result(kd.query(path, client), kadu.open(captures["wide"]).query())
        return
    with pytest.raises(kadu.FormatError, match=refusal) as refused:
        kd.query(path, client)
    assert str(path) in str(refused.value)


def test_partials_of_two_captures_do_not_merge(
    client: Any, captures: dict[str, Path], tmp_path: Path
) -> None:
    other = tmp_path / "other.kadu"
    another_capture().save(other)
    mine = client.gather(partial_futures(client, captures["wide"], 6))
    theirs = client.gather(partial_futures(client, other, 6))
    ids = [_kadu.read_outline(str(path)).capture_id.hex() for path in (captures["wide"], other)]
    assert ids[0] != ids[1]
    with pytest.raises(ValueError, match=f"different captures: capture {ids[0]} and capture {ids[1]}"):
        _kadu.merge_query_partials([mine[0], theirs[1]])
    whole = _kadu.merge_query_partials(mine[:2])  # the same capture's still merge
    with pytest.raises(ValueError, match="different captures"):
        _kadu.merge_query_partials([whole, theirs[2]])


def test_a_worker_that_cannot_see_the_file_raises_file_not_found(
    client: Any, captures: dict[str, Path], monkeypatch: pytest.MonkeyPatch
) -> None:
    # The client sees the file; the workers' copy is gone by the time they look.
    outline_then(monkeypatch, os.remove)
    path = captures["wide"].with_name("vanishing.kadu")
    kadu.open(captures["wide"]).save(path)
    with pytest.raises(FileNotFoundError):
        kd.query(path, client)


def calibration_runs(folder: Path) -> list[Path]:
    """Three runs of one build in the three forms a capture takes."""
    paths = []
    for seed, suffix in ((11, ".kadu"), (12, ".json"), (13, ".json.zst")):
        paths.append(folder / f"run{seed}{suffix}")
        kadu.generate(tiles=6, samples_per_tile=60, seed=seed).save(paths[-1])
    return paths


def test_calibration_equals_kadu_calibrate(client: Any, tmp_path: Path) -> None:
    paths = calibration_runs(tmp_path)
    expected = kadu.calibrate(paths, "ipu-x", "b 7").to_json()
    for fan_in in (2, 8):
        database = kd.calibrate(paths, "ipu-x", "b 7", client, merge_fan_in=fan_in)
        assert database.to_json() == expected
    database = kd.calibrate(paths[:1] * 3, "ipu-x", "b 7", client)
    assert database.to_json() == kadu.calibrate(paths[:1] * 3, "ipu-x", "b 7").to_json()


@pytest.mark.parametrize("form", ["str", "Path", "bytes"])
def test_one_path_is_a_list_of_one(client: Any, tmp_path: Path, form: str) -> None:
    path = calibration_runs(tmp_path)[0]
    given = {"str": str(path), "Path": path, "bytes": os.fsencode(path)}[form]
    database = kd.calibrate(given, "ipu-x", "b 7", client)
    assert database.to_json() == kadu.calibrate([path], "ipu-x", "b 7").to_json()


def test_a_file_name_that_is_not_utf8_reaches_every_task(
    client: Any, captures: dict[str, Path], tmp_path: Path
) -> None:
    path = tmp_path / os.fsdecode(b"caf\xe9.kadu")
    path.write_bytes(captures["wide"].read_bytes())
    assert_same_result(kd.query(path, client, tiles_per_task=8), kadu.open(path).query())
    expected = kadu.calibrate([path], "t", "b").to_json()
    assert kd.calibrate([path], "t", "b", client).to_json() == expected


def test_without_a_client_a_local_cluster_is_started(tmp_path: Path) -> None:
    paths = calibration_runs(tmp_path)[:2]
    database = kd.calibrate(paths, "t", "b")
    assert database.to_json() == kadu.calibrate(paths, "t", "b").to_json()


# A plain script, calling kadu.distributed without a client at its top level:
# no `if __name__ == "__main__":`, which spawned worker processes would need.
PLAIN_SCRIPT = """\
import sys

import kadu.distributed

result = kadu.distributed.query(sys.argv[1], group_by="phase")
database = kadu.distributed.calibrate(sys.argv[1:], "t", "b")
print(result.matched_sample_count, len(result.groups), len(database.measurements))
"""
# Far more than the script takes (a few seconds of start-up); it only bounds a hang.
PLAIN_SCRIPT_SECONDS = 180


def test_without_a_client_a_plain_script_runs_at_its_top_level(
    tmp_path: Path, captures: dict[str, Path]
) -> None:
    script = tmp_path / "plain.py"
    script.write_text(PLAIN_SCRIPT)
    path = captures["wide"]
    # The package this test runs; its own session, so that a hang's every
    # process is ended with it.
    package = {"PYTHONPATH": str(Path(kadu.__file__).resolve().parents[1])}
    process = subprocess.Popen(
        [sys.executable, str(script), str(path)], cwd=tmp_path, env={**os.environ, **package},
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
    )  # fmt: skip
    try:
        out, err = process.communicate(timeout=PLAIN_SCRIPT_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        pytest.fail(f"a plain script calling kadu.distributed hung for {PLAIN_SCRIPT_SECONDS} s")
    assert process.returncode == 0, err
    expected = kadu.open(path).query(group_by="phase")
    database = kadu.calibrate([path], "t", "b")
    assert out.split() == [
        str(expected.matched_sample_count), str(len(expected.groups)),
        str(len(database.measurements)),
    ]  # fmt: skip


def test_calibration_refusals_are_kadu_calibrates(client: Any, tmp_path: Path) -> None:
    paths = calibration_runs(tmp_path)
    other_clock = tmp_path / "other.kadu"
    kadu.generate(tiles=2, samples_per_tile=10, clock_hz=1330000000).save(other_clock)
    for given in ([], [paths[0], other_clock, paths[1]]):
        with pytest.raises(ValueError) as expected:
            kadu.calibrate(given, "t", "b")
        with pytest.raises(ValueError) as refused:
            kd.calibrate(given, "t", "b", client)
        assert str(refused.value) == str(expected.value)
    with pytest.raises(FileNotFoundError):
        kd.calibrate([paths[0], tmp_path / "missing.json"], "t", "b", client)
    with pytest.raises(ValueError, match="paths"):
        kd.calibrate([kadu.open(paths[0])], "t", "b", client)


def test_a_worker_killed_mid_query_changes_nothing(
    client: Any, captures: dict[str, Path]
) -> None:
    path = captures["many_tiles"]
    settings = {"group_by": "phase", "samples": 20}
    expected = kadu.open(path).query(**settings)
    answers: list[Any] = []

    def run() -> None:
        try:
            answers.append(kd.query(path, client, tiles_per_task=1, **settings))
        except Exception as failed:  # noqa: BLE001 - handed to the test's thread
            answers.append(failed)

    query = threading.Thread(target=run)
    query.start()
    # Kill a worker once it holds finished partials, which then have to be made again.
    victim = None
    deadline = time.monotonic() + 30
    while victim is None and query.is_alive() and time.monotonic() < deadline:
        held = client.has_what()
        victim = next(
            (w for w, keys in held.items() if any("_query_partial_task" in k for k in keys)),
            None,
        )
        time.sleep(0.01)
    assert victim is not None and query.is_alive(), "the query ended before a worker was killed"
    os.kill(client.run(os.getpid, workers=[victim])[victim], signal.SIGKILL)
    query.join(timeout=120)
    client.wait_for_workers(2, timeout=60)
    assert len(answers) == 1
    if isinstance(answers[0], Exception):
        raise answers[0]
    assert_same_result(answers[0], expected)
