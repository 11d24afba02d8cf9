#!/usr/bin/python3
"""The Python package against the tool on one capture, timed in one session.

Measures, as medians over repeated runs taken in turn so that the machine's
noise falls on both sides alike:
- the tool: the whole `kadu query FILE --format json` process (open, query,
  JSON output to /dev/null);
- Python: `kadu.open(FILE)` then `p.query()` in one interpreter, the same
  open and default query, the result as DataFrames;
- `p.samples()`: its time, and the memory it adds (peak resident set after
  the call less the resident set before it, in a fresh interpreter each run);
- `p.roles()` against the whole `kadu roles FILE --format json` process.

Usage: PYTHONPATH=build/release/python /usr/bin/python3 bench/python/open_query_bench.py \
           [--runs N] [--tool build/release/tools/kadu/kadu] CAPTURE.kadu
Without CAPTURE, the 10 M-sample capture (1472 tiles x 6800 samples, seed 3) is
generated into the temporary folder first.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

from bench_captures import ten_million_sample_capture

_CHILD_SAMPLES = """
import sys, time, kadu
p = kadu.open(sys.argv[1])
def status(field):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(field + ":")) * 1024
before = status("VmRSS")
start = time.perf_counter()
frame = p.samples()
seconds = time.perf_counter() - start
print(seconds, status("VmHWM") - before, len(frame))
"""


def tool_query_seconds(tool: Path, capture: Path) -> float:
    start = time.perf_counter()
    subprocess.run(
        [str(tool), "query", str(capture), "--format", "json", "-o", "/dev/null"], check=True
    )
    return time.perf_counter() - start


def tool_roles_seconds(tool: Path, capture: Path) -> float:
    start = time.perf_counter()
    subprocess.run(
        [str(tool), "roles", str(capture), "--format", "json", "-o", "/dev/null"], check=True
    )
    return time.perf_counter() - start


def python_roles_seconds(capture: Path) -> float:
    import kadu

    profile = kadu.open(capture)
    start = time.perf_counter()
    rows = profile.roles()
    seconds = time.perf_counter() - start
    assert len(rows) > 0
    return seconds


def python_query_seconds(capture: Path) -> float:
    import kadu

    start = time.perf_counter()
    result = kadu.open(capture).query()
    seconds = time.perf_counter() - start
    assert result.sample_count > 0
    return seconds


def samples_seconds_and_bytes(capture: Path) -> tuple[float, int, int]:
    out = subprocess.run(
        [sys.executable, "-c", _CHILD_SAMPLES, str(capture)],
        check=True,
        capture_output=True,
        text=True,
        env=os.environ,
    ).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture", nargs="?", type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tool", type=Path, default=Path("build/release/tools/kadu/kadu"))
    arguments = parser.parse_args()
    capture = arguments.capture or ten_million_sample_capture(arguments.tool)

    python_query_seconds(capture)  # warms the page cache and the imports
    tool_times, python_times, sample_times, sample_bytes = [], [], [], []
    tool_roles, python_roles = [], []
    rows = 0
    for _ in range(arguments.runs):
        tool_times.append(tool_query_seconds(arguments.tool, capture))
        python_times.append(python_query_seconds(capture))
        seconds, extra, rows = samples_seconds_and_bytes(capture)
        sample_times.append(seconds)
        sample_bytes.append(extra)
        tool_roles.append(tool_roles_seconds(arguments.tool, capture))
        python_roles.append(python_roles_seconds(capture))

    tool_median = statistics.median(tool_times)
    python_median = statistics.median(python_times)
    print(f"capture: {capture} ({capture.stat().st_size / 1e6:.0f} MB, {rows} samples)")
    print(f"runs: {arguments.runs}, medians")
    print("| measure | median | all runs |")
    print("|---|---:|---|")
    print(f"| `kadu query --format json` (whole process) | {tool_median:.3f} s | "
          + ", ".join(f"{t:.3f}" for t in tool_times) + " |")
    print(f"| `kadu.open` + `p.query()` | {python_median:.3f} s | "
          + ", ".join(f"{t:.3f}" for t in python_times) + " |")
    print(f"| ratio Python / tool | {python_median / tool_median:.2f} | |")
    print(f"| `p.samples()` | {statistics.median(sample_times):.3f} s | "
          + ", ".join(f"{t:.3f}" for t in sample_times) + " |")
    print(f"| `kadu roles --format json` (whole process) | {statistics.median(tool_roles):.3f} s"
          " | " + ", ".join(f"{t:.3f}" for t in tool_roles) + " |")
    print(f"| `p.roles()` | {statistics.median(python_roles):.3f} s | "
          + ", ".join(f"{t:.3f}" for t in python_roles) + " |")
    print(f"| `p.samples()` memory added | {statistics.median(sample_bytes) / 2**20:.0f} MiB | "
          + ", ".join(f"{b / 2**20:.0f}" for b in sample_bytes) + " |")


if __name__ == "__main__":
    main()
