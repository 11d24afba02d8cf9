"""Renders the pictures of kadu.plot shown in the README into docs/images/.

    PYTHONPATH=build/release/python /usr/bin/python3 python/examples/render_docs_images.py

The captures are generated (fixed seeds), so the pictures only change when
the generator or the plots do. An argument names another output folder.
"""

from __future__ import annotations

import sys
from pathlib import Path

import kadu
import kadu.plot

DOTS_PER_INCH = 100


def render(folder: Path) -> list[Path]:
    """Writes the README's PNGs into `folder` and returns their paths."""
    folder.mkdir(parents=True, exist_ok=True)
    # A full machine of 1472 tiles for the heat map; a smaller one elsewhere,
    # where single samples should stay visible. The superstep model, so that
    # the pictures show its structure: hot tiles, supersteps in lockstep.
    machine = kadu.generate(tiles=1472, samples_per_tile=200, seed=7, model="supersteps")
    small = kadu.generate(tiles=64, samples_per_tile=200, seed=7, model="supersteps")
    # Two runs of one workload, the second with one kernel 3 % slower: the
    # regression the diff should find, and nothing else.
    shape = {"tiles": 32, "samples_per_tile": 1500, "model": "supersteps"}
    base = kadu.generate(seed=1, **shape)
    slower = kadu.generate(seed=2, slower_kernels={"gemm_f16": 3}, **shape)
    figures = {
        "python-groups.png": kadu.plot.groups(
            small.query(kind="compute", group_by="kernel"), limit=12,
            title="compute kernels by phase cycles (64 tiles)"),
        "python-heatmap.png": kadu.plot.tile_heatmap(
            machine, title="busy cycles of 1472 tiles"),
        "python-timeline.png": kadu.plot.timeline(
            small, tiles=range(12), window=(20_000, 60_000),
            title="tiles 0 to 11, cycles 20000 to 60000"),
        "python-diff.png": kadu.plot.diff(
            kadu.diff(base, slower, kind="compute", sort_by="work_cycles"), limit=12,
            title="gemm_f16 made 3 % slower, two runs of 32 tiles"),
    }
    written = []
    for name, figure in figures.items():
        path = folder / name
        figure.savefig(path, dpi=DOTS_PER_INCH)
        written.append(path)
    return written


def main() -> None:
    default = Path(__file__).resolve().parents[2] / "docs" / "images"
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else default
    for path in render(folder):
        print(f"{path} ({path.stat().st_size // 1024} KiB)")


if __name__ == "__main__":
    main()
