"""kadu.generate's two models: the default random steps, and the superstep model with its knobs,
the same captures `kadu generate` writes."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Callable

import pytest

import kadu


def test_default_model_is_the_random_one(tmp_path: Path) -> None:
    kadu.generate(tiles=5, samples_per_tile=40, seed=9).save(tmp_path / "plain.kadu")
    kadu.generate(tiles=5, samples_per_tile=40, seed=9, model="random").save(tmp_path / "r.kadu")
    assert (tmp_path / "plain.kadu").read_bytes() == (tmp_path / "r.kadu").read_bytes()


def test_supersteps_are_the_tools_capture(
    tmp_path: Path, run_tool: Callable[..., Any]
) -> None:
    kernel = "gemm_f16"  # one that workload 1 runs
    made = kadu.generate(
        tiles=6, samples_per_tile=300, seed=2, clock_hz=1000, model="supersteps", workload=1,
        slower_kernels={kernel: 3, "flash:v2": -2.5}, slower_tiles={2: 5},
        added_kernels=["flash:v2"],
    )  # fmt: skip
    made.save(tmp_path / "python.kadu")
    run_tool(
        "generate", "-q", "--model", "supersteps", "--tiles", 6, "--samples-per-tile", 300,
        "--seed", 2, "--clock-hz", 1000, "--slower-kernel", f"{kernel}:3",
        "--slower-kernel", "flash:v2:-2.5", "--slower-tile", "2:5", "--add-kernel", "flash:v2",
        "-o", tmp_path / "tool.kadu",
    )  # fmt: skip
    assert (tmp_path / "python.kadu").read_bytes() == (tmp_path / "tool.kadu").read_bytes()
    kinds = made.query(group_by="kind").groups.set_index("name")["sample_count"]
    assert set(kinds.index) == {"compute", "synchronization", "exchange", "idle"}
    # One sync and one exchange per superstep on each of the 6 tiles.
    assert kinds["synchronization"] == kinds["exchange"] == kinds["idle"] + 6


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"model": "bsp"}, "model: expected 'random' or 'supersteps'"),
        ({"slower_kernels": {"gemm_f16": 3}}, "slower_kernels needs model='supersteps'"),
        ({"workload": 2}, "workload needs model='supersteps'"),
        ({"model": "supersteps", "slower_kernels": {"nope": 3}}, "runs no such kernel"),
        ({"model": "supersteps", "slower_kernels": {"gemm_f16": "3"}}, "expected a percent"),
        ({"model": "supersteps", "slower_kernels": {"gemm_f16": True}}, "expected a percent"),
        ({"model": "supersteps", "slower_tiles": {16: 3}}, "has 16 tiles, 0 to 15"),
        ({"model": "supersteps", "slower_tiles": {-1: 3}}, "slower_tiles"),
        ({"model": "supersteps", "added_kernels": "gemm_f16"}, "runs it already"),
        ({"model": "supersteps", "added_kernels": [""]}, "needs a name"),
        ({"model": "supersteps", "tiles": 2**32 - 1, "samples_per_tile": 2**32 - 1}, "memory"),
    ],
    ids=repr,
)
def test_generate_refuses_knobs_it_cannot_apply(options: dict[str, Any], message: str) -> None:
    with pytest.raises(ValueError, match=message):
        kadu.generate(**options)
