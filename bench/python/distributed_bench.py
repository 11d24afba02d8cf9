#!/usr/bin/python3
"""kadu.distributed against the single-process query on one .kadu capture.

Measures, as medians over repeated runs taken in turn:
- `kadu.distributed.query(path, client)` on a LocalCluster of 2 single-threaded
  worker processes, started (and warmed with one query) before any timing, so
  that the time counts all scheduling of one query but not the cluster's start;
- `kadu.open(path).query()` in this process, on every hardware thread and on one;
- the partials' bytes: the sum over the tasks of the default split on those
  2 workers, and the merged whole, against the capture file's size, for the
  default query and for two with more groups (group_by="tile", "phase");
- the worst case for a partial's size: a capture in which every duration is
  distinct and no two samples' intervals touch, the default query's
  partials' bytes per sample;
- with --scaling CAPTURE: the same distributed query on 1 worker and on 2, on
  a capture that takes several seconds on one;
- with --calibration-scaling CAPTURE...: kadu.distributed.calibrate over those
  captures (any form; JSON ones take seconds each to read) on 1 worker and on
  2, against kadu.calibrate in this process.

Usage: PYTHONPATH=build/release/python /usr/bin/python3 bench/python/distributed_bench.py \
           [--runs N] [--tool build/release/tools/kadu/kadu] [--scaling BIG.kadu] \
           [--calibration-scaling A.json.zst B.json.zst ...] [CAPTURE.kadu]
Without CAPTURE, the 10 M-sample capture (1472 tiles x 6800 samples, seed 3) is
generated into the temporary folder first.
"""

from __future__ import annotations

import argparse
import json
import statistics
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

from bench_captures import ten_million_sample_capture
from typing import Any

import kadu
import kadu.distributed as kd
from dask.distributed import Client, LocalCluster

# Queries whose partials are measured: (label, settings of Profile.query).
PARTIAL_QUERIES = [
    ("default (group_by kernel)", {}),
    ("group_by tile", {"group_by": "tile"}),
    ("group_by phase, 100 listed samples", {"group_by": "phase", "samples": 100}),
]


def worst_case_capture(tiles: int, samples_per_tile: int) -> Path:
    """Compute samples of one kernel, every duration distinct, no two intervals touching.

    Sample i of tile t is the capture's (i * tiles + t)-th in time, so every
    tile starts at once (no entry span to crop) and the union of each
    group's intervals keeps one interval per sample.
    """
    path = Path(tempfile.gettempdir()) / f"kadu_bench_worst_{tiles}x{samples_per_tile}.kadu"
    if path.exists():
        return path
    count = tiles * samples_per_tile
    durations = [g + 1 for g in range(count)]
    starts, cycle = [], 0
    for duration in durations:
        starts.append(cycle)
        cycle += duration + 1  # a gap of one cycle keeps the intervals apart
    assert cycle < 2**32, "the readings would wrap"

    def sample(t: int, i: int) -> dict[str, Any]:
        g = i * tiles + t
        step = {
            "local_index": i, "phase": i, "epoch": 0, "operation": "op/k", "kind": "compute",
            "kernel": "k", "metadata": [], "exchange_activities": [], "exchange_event_cycles": 0,
        }  # fmt: skip
        return {"step": step, "start_cycle": starts[g], "end_cycle": starts[g] + durations[g]}

    document = {
        "format_version": 1,
        "clock_hz": 1850000000,
        "tiles": [
            {"physical_tile": t, "samples": [sample(t, i) for i in range(samples_per_tile)]}
            for t in range(tiles)
        ],
    }
    source = path.with_suffix(".json")
    source.write_text(json.dumps(document))
    kadu.open(source).save(path)
    source.unlink()
    return path


def seconds_of(run: Callable[[], Any]) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def local_client(workers: int) -> tuple[LocalCluster, Client]:
    cluster = kd.local_cluster(workers)
    return cluster, Client(cluster)


def partial_bytes(client: Client, capture: Path, settings: dict[str, Any]) -> tuple[int, int, int]:
    """(tasks, bytes of every task's partial, bytes of the merged whole) of one query."""
    query = kadu._settings.make_query(**settings)  # noqa: SLF001
    leaves = kd._query_partial_futures(client, str(capture), query, None)  # noqa: SLF001
    parts = client.gather(leaves)
    whole = kd._merge_tree(  # noqa: SLF001
        client, leaves, kd._merge_query_task, kd.DEFAULT_MERGE_FAN_IN  # noqa: SLF001
    ).result()
    return len(parts), sum(len(p) for p in parts), len(whole)


def row(label: str, times: list[float]) -> str:
    runs = ", ".join(f"{t:.3f}" for t in times)
    return f"| {label} | {statistics.median(times):.3f} s | {runs} |"


def compare_with_one_process(capture: Path, runs: int) -> None:
    cluster, client = local_client(2)
    with cluster, client:
        expected = kadu.open(capture).query()
        answer = kd.query(capture, client)  # warms the workers' imports and the page cache
        assert answer.groups.equals(expected.groups), "the distributed answer differs"
        distributed_times, threaded_times, one_thread_times = [], [], []
        for _ in range(runs):
            distributed_times.append(seconds_of(lambda: kd.query(capture, client)))
            threaded_times.append(seconds_of(lambda: kadu.open(capture).query()))
            one_thread_times.append(seconds_of(lambda: kadu.open(capture).query(threads=1)))
        size = capture.stat().st_size
        print(f"capture: {capture} ({size / 1e6:.0f} MB, {expected.sample_count} samples)")
        print(f"runs: {runs}, medians")
        print("| measure | median | all runs |")
        print("|---|---:|---|")
        print(row("`kadu.distributed.query`, 2 workers", distributed_times))
        print(row("`kadu.open` + `query()`, every thread", threaded_times))
        print(row("`kadu.open` + `query(threads=1)`", one_thread_times))
        ratio = statistics.median(distributed_times) / statistics.median(threaded_times)
        print(f"| ratio distributed / every thread | {ratio:.2f} | |")
        print()
        print("| query | groups | tasks | partials' bytes | of the file | merged whole |")
        print("|---|---:|---:|---:|---:|---:|")
        for label, settings in PARTIAL_QUERIES:
            groups = len(kadu.open(capture).query(**settings).groups)
            tasks, total, whole = partial_bytes(client, capture, settings)
            print(f"| {label} | {groups} | {tasks} | {total} | {100 * total / size:.4f} % "
                  f"| {whole} ({whole / max(groups, 1):.0f} per group) |")
        worst_case(client)


def worst_case(client: Client) -> None:
    capture = worst_case_capture(64, 1000)
    samples = kadu.open(capture).sample_count
    tasks, total, whole = partial_bytes(client, capture, {})
    size = capture.stat().st_size
    print()
    print(f"worst case: {capture} ({size} bytes, {samples} samples, every duration distinct, "
          "every interval apart), default query")
    print("| tasks | partials' bytes | per sample | of the file | merged whole | per sample |")
    print("|---:|---:|---:|---:|---:|---:|")
    print(f"| {tasks} | {total} | {total / samples:.1f} | {100 * total / size:.1f} % | {whole} "
          f"| {whole / samples:.1f} |")


def scaling(capture: Path, runs: int) -> None:
    print()
    print(f"scaling on {capture} ({capture.stat().st_size / 1e6:.0f} MB), medians of {runs}")
    print("| workers | median | all runs |")
    print("|---:|---:|---|")
    medians = {}
    for workers in (1, 2):
        cluster, client = local_client(workers)
        with cluster, client:
            kd.query(capture, client)  # warm-up
            times = [seconds_of(lambda: kd.query(capture, client)) for _ in range(runs)]
        medians[workers] = statistics.median(times)
        print(row(str(workers), times))
    print(f"| speed-up 1 -> 2 | {medians[1] / medians[2]:.2f} | |")


def calibration_scaling(paths: list[Path], runs: int) -> None:
    print()
    print(f"calibration of {len(paths)} captures ("
          + ", ".join(f"{p.name} {p.stat().st_size / 1e6:.0f} MB" for p in paths)
          + f"), medians of {runs}")
    print("| run | median | all runs |")
    print("|---|---:|---|")
    expected = kadu.calibrate(paths, "t", "b").to_json()
    times = [seconds_of(lambda: kadu.calibrate(paths, "t", "b")) for _ in range(runs)]
    print(row("`kadu.calibrate`, this process", times))
    medians = {}
    for workers in (1, 2):
        cluster, client = local_client(workers)
        with cluster, client:
            assert kd.calibrate(paths, "t", "b", client).to_json() == expected
            times = [seconds_of(lambda: kd.calibrate(paths, "t", "b", client)) for _ in range(runs)]
        medians[workers] = statistics.median(times)
        print(row(f"`kadu.distributed.calibrate`, {workers} worker(s)", times))
    print(f"| speed-up 1 -> 2 workers | {medians[1] / medians[2]:.2f} | |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture", nargs="?", type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tool", type=Path, default=Path("build/release/tools/kadu/kadu"))
    parser.add_argument("--scaling", type=Path, help="a capture taking several seconds on one")
    parser.add_argument("--calibration-scaling", type=Path, nargs="+", default=[])
    arguments = parser.parse_args()
    capture = arguments.capture or ten_million_sample_capture(arguments.tool)
    compare_with_one_process(capture, arguments.runs)
    if arguments.scaling:
        scaling(arguments.scaling, arguments.runs)
    if arguments.calibration_scaling:
        calibration_scaling(arguments.calibration_scaling, arguments.runs)


if __name__ == "__main__":
    main()
