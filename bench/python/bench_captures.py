"""Captures the Python benchmarks share, made once in the temporary folder."""

from __future__ import annotations

import subprocess
import tempfile
from pathlib import Path


def ten_million_sample_capture(tool: Path) -> Path:
    """The 10 M-sample capture (1472 tiles x 6800 samples, seed 3), written by `tool`."""
    path = Path(tempfile.gettempdir()) / "kadu_bench_1472x6800_seed3.kadu"
    if not path.exists():
        subprocess.run(
            [str(tool), "generate", "--tiles", "1472", "--samples-per-tile", "6800",
             "--seed", "3", "-o", str(path)],
            check=True,
        )
    return path
