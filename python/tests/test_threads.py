"""Long calls release the GIL: threads query at once, and Python runs meanwhile."""

from __future__ import annotations

import sys
import threading
import time
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pandas as pd
import pytest

import kadu
from reports import assert_result_matches

# (keywords of Profile.query, the same settings as the tool's flags).
SETTINGS = [
    ({"group_by": "operation", "samples": 5}, ["--group-by", "operation", "--samples", "5"]),
    (
        {"group_by": "metadata", "metadata_key": "block", "kind": "compute", "samples": 3},
        ["--group-by", "metadata", "--metadata-key", "block"]
        + ["--kind", "compute", "--samples", "3"],
    ),
    ({"group_by": "tile", "shared_clock": True}, ["--group-by", "tile", "--shared-clock"]),
    (
        {"group_by": "phase", "operation": "exchange", "sort_by": "name"},
        ["--group-by", "phase", "--operation", "exchange", "--sort-by", "name"],
    ),
]


def _same(a: kadu.QueryResult, b: kadu.QueryResult) -> bool:
    return (
        a.matched_sample_count == b.matched_sample_count
        and a.profile_span_cycles == b.profile_span_cycles
        and a.groups.equals(b.groups)
        and a.samples.equals(b.samples)
    )


def test_threads_query_one_profile_at_once(generated: Any, tool_json: Any) -> None:
    path = generated("small")
    profile = kadu.open(path)
    expected = [profile.query(**settings) for settings, _ in SETTINGS]
    for result, (_, flags) in zip(expected, SETTINGS):
        assert_result_matches(result, tool_json("query", path, "--format", "json", *flags))
    rounds = 20
    start = threading.Barrier(len(SETTINGS))
    answers: list[list[kadu.QueryResult]] = [[] for _ in SETTINGS]

    def ask(which: int) -> None:
        start.wait()
        for _ in range(rounds):
            answers[which].append(profile.query(threads=2, **SETTINGS[which][0]))

    workers = [threading.Thread(target=ask, args=(i,)) for i in range(len(SETTINGS))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for which, results in enumerate(answers):
        assert len(results) == rounds
        assert all(_same(r, expected[which]) for r in results)


@pytest.fixture(scope="module")
def large() -> kadu.Profile:
    """A capture large enough that a call into the engine lasts many thread switches."""
    return kadu.generate(tiles=64, samples_per_tile=20000, seed=9)


@pytest.fixture(scope="module")
def large_file(large: kadu.Profile, tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("large") / "large.kadu"
    large.save(path)
    return path


@pytest.fixture()
def counter() -> Iterator[Callable[[Callable[[], Any]], int]]:
    """counter(call): how often a pure-Python thread counted while `call` ran.

    The switch interval is made far longer than any call, so a thread that holds
    the GIL keeps it until it lets go: the counting thread runs only while the
    calling thread has released the GIL. The counter itself lets go by sleeping
    between counts, so the caller gets the GIL straight back.
    """
    count = 0
    stop = threading.Event()

    def count_up() -> None:
        nonlocal count
        while not stop.is_set():
            count += 1
            time.sleep(0.0001)

    previous = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    thread = threading.Thread(target=count_up, daemon=True)
    thread.start()

    def progress_during(call: Callable[[], Any]) -> int:
        time.sleep(0.01)  # the counter is running and asleep
        before = count
        call()
        return count - before

    try:
        yield progress_during
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(previous)


def _busy_python(seconds: float) -> None:
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


def test_the_counter_stops_while_python_holds_the_gil(counter: Any) -> None:
    # Without this the test below would prove nothing: Python code that keeps
    # the GIL lets the counter make no progress at all.
    assert counter(lambda: _busy_python(0.2)) == 0


@pytest.mark.parametrize(
    "call",
    [
        "query",
        "query grouped by metadata",
        "samples",
        "roles",
        "calibrate",
        "save",
        "open",
        "generate",
        "diff",
    ],
)
def test_long_calls_release_the_gil(
    call: str, large: kadu.Profile, large_file: Path, counter: Any, tmp_path: Path
) -> None:
    calls: dict[str, Callable[[], Any]] = {
        "query": lambda: large.query(threads=1, group_by="operation"),
        "query grouped by metadata": lambda: large.query(
            threads=1, group_by="metadata", metadata_key="block", samples=10
        ),
        "samples": lambda: large.samples(metadata=False),
        "roles": large.roles,
        "calibrate": lambda: kadu.calibrate([large], target="t", build_id="b"),
        "save": lambda: large.save(tmp_path / "large.kadu"),
        "open": lambda: kadu.open(large_file),
        "generate": lambda: kadu.generate(tiles=64, samples_per_tile=5000, seed=2),
        "diff": lambda: kadu.diff(large, large, threads=1, group_by="tile"),
    }
    progress = counter(calls[call])
    print(f"{call}: the counter counted {progress} times")
    assert progress > 0


def test_query_from_two_threads_on_a_large_capture(large: kadu.Profile) -> None:
    expected = large.query(threads=1, group_by="kind")
    results: list[kadu.QueryResult] = []
    workers = [
        threading.Thread(target=lambda: results.append(large.query(threads=1, group_by="kind")))
        for _ in range(2)
    ]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert len(results) == 2
    for result in results:
        pd.testing.assert_frame_equal(result.groups, expected.groups)


def test_diff_is_the_same_on_any_number_of_threads(large: kadu.Profile) -> None:
    other = kadu.generate(tiles=64, samples_per_tile=20000, seed=10)
    expected = kadu.diff(large, other, threads=1, group_by="operation").frame
    for threads in (2, 5, None):
        frame = kadu.diff(large, other, threads=threads, group_by="operation").frame
        pd.testing.assert_frame_equal(frame, expected)
