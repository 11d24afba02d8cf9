"""kadu.calibrate against `kadu calibrate`: the database, its measurements and its refusals."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import numpy as np
import pytest

import kadu

# name -> `kadu generate` options; one build's runs, plus one at another clock.
RUNS = {
    "run1": ["--tiles", "4", "--samples-per-tile", "60", "--seed", "11"],
    "run2": ["--tiles", "3", "--samples-per-tile", "80", "--seed", "12"],
    "run3": ["--tiles", "5", "--samples-per-tile", "20", "--seed", "13"],
    "slow": ["--tiles", "2", "--samples-per-tile", "20", "--seed", "14", "--clock-hz", "1000000"],
}


@pytest.fixture(scope="module")
def run(generated: Any) -> Any:
    """run(name, form): a generated capture of RUNS."""
    return lambda name, form=".kadu": generated(name, form, RUNS[name])


@pytest.fixture()
def in_capture_dir(run: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    """Works inside the captures' folder, so that paths are short and the same for both."""
    monkeypatch.chdir(run("run1").parent)


def _assert_measurements_match(
    database: kadu.CalibrationDatabase, expected: dict[str, Any]
) -> None:
    for field in ("schema_version", "target", "build_id", "clock_hz"):
        assert getattr(database, field) == expected[field], field
    frame = database.measurements
    wanted = expected["measurements"]
    assert len(wanted) > 10 and len(frame) == len(wanted)
    names = sorted({n for m in wanted for n in m["key"]["dimensions"]})
    fields = ["samples", "minimum_cycles", "median_cycles", "p95_cycles", "maximum_cycles"]
    assert list(frame.columns) == ["kernel", *["dimensions." + n for n in names], *fields]
    assert frame["kernel"].tolist() == [m["key"]["kernel"] for m in wanted]
    for name in names:
        column = frame["dimensions." + name].tolist()
        assert column == [m["key"]["dimensions"].get(name) for m in wanted], name
    for field in fields:
        assert np.issubdtype(frame[field].dtype, np.integer), field
        assert frame[field].tolist() == [m[field] for m in wanted], field


@pytest.mark.parametrize(
    "runs",
    [
        [("run1", ".kadu")],
        [("run1", ".kadu"), ("run2", ".json.zst")],
        [("run2", ".json"), ("run1", ".json.zst"), ("run3", ".kadu")],
        [("run3", ".kadu"), ("run3", ".json")],
    ],
    ids=str,
)
def test_calibrate_matches_tool(runs: list[tuple[str, str]], run: Any, run_tool: Any) -> None:
    paths = [run(name, form) for name, form in runs]
    output = run_tool("calibrate", *paths, "--target", "ipu-x", "--build-id", "b 7").stdout
    # Paths as str and as Path objects, and an open profile, all count alike.
    given: list[Any] = [str(p) if i % 2 else p for i, p in enumerate(paths)]
    given[-1] = kadu.open(paths[-1])
    database = kadu.calibrate(given, target="ipu-x", build_id="b 7")
    assert database.to_json() == output
    _assert_measurements_match(database, json.loads(output))


def test_generated_profiles_calibrate_as_their_files(run: Any, run_tool: Any) -> None:
    output = run_tool("calibrate", run("run1"), run("run2", ".json"), "--target", "t",
                      "--build-id", "b").stdout  # fmt: skip
    made = [kadu.generate(tiles=4, samples_per_tile=60, seed=11),
            kadu.generate(tiles=3, samples_per_tile=80, seed=12)]  # fmt: skip
    assert kadu.calibrate(iter(made), "t", "b").to_json() == output


def test_differing_clocks_are_refused_as_by_the_tool(
    run: Any, run_tool: Any, in_capture_dir: None
) -> None:
    names = [run("run1").name, run("slow", ".json").name, run("run2", ".json.zst").name]
    refusal = run_tool("calibrate", *names, "--target", "t", "--build-id", "b",
                       expect_success=False).stderr  # fmt: skip
    lines = [line.removeprefix("kadu: ") for line in refusal.splitlines()]
    assert lines[0] == "profile clock frequencies differ" and len(lines) == 2
    with pytest.raises(ValueError) as refused:
        kadu.calibrate(names, target="t", build_id="b")
    assert str(refused.value).splitlines() == lines


def test_no_profiles_are_refused() -> None:
    for nothing in ([], (), iter([])):
        with pytest.raises(ValueError, match="at least one profile"):
            kadu.calibrate(nothing, target="t", build_id="b")


def test_a_bad_profile_is_refused_as_when_opened(tmp_path: Path, run: Any) -> None:
    bad = tmp_path / "bad.json"
    bad.write_text('{"clock_hz": 1}')
    with pytest.raises(kadu.FormatError, match="bad.json"):
        kadu.calibrate([run("run1"), bad], target="t", build_id="b")
    with pytest.raises(FileNotFoundError):
        kadu.calibrate([run("run1"), tmp_path / "missing.kadu"], target="t", build_id="b")


def test_profiles_without_compute_give_no_measurements(tmp_path: Path, run_tool: Any) -> None:
    path = tmp_path / "no-compute.json"
    path.write_text('{"clock_hz": 5, "tiles": [{"physical_tile": 0, "samples": []}]}')
    database = kadu.calibrate([path], target="t", build_id="b")
    assert database.to_json() == run_tool("calibrate", path, "--target", "t",
                                          "--build-id", "b").stdout  # fmt: skip
    assert database.clock_hz == 5 and database.measurements.empty


def test_calibrate_odd_texts_as_the_tool(odd_capture: Any, run: Any, run_tool: Any) -> None:
    # Dimension names beyond ASCII, holding "=" or a space, and given twice in one step.
    paths = [odd_capture(".kadu"), run("run1", ".json"), odd_capture(".json")]
    output = run_tool("calibrate", *paths, "--target", "τ", "--build-id", "b=1").stdout
    database = kadu.calibrate(paths, target="τ", build_id="b=1")
    assert database.to_json() == output
    _assert_measurements_match(database, json.loads(output))
    assert {"dimensions.ζ", "dimensions.a=b"} <= set(database.measurements.columns)


# One capture given alone, in each way a path or a profile can be spelt.
ALONE = [
    pytest.param(lambda path: str(path), id="str"),
    pytest.param(lambda path: path, id="Path"),
    pytest.param(lambda path: bytes(path), id="bytes"),
    pytest.param(lambda path: kadu.open(path), id="Profile"),
]


@pytest.mark.parametrize("alone", ALONE)
def test_a_single_capture_is_a_list_of_one(alone: Any, run: Any) -> None:
    path = run("run1")
    database = kadu.calibrate(alone(path), target="t", build_id="b")
    assert database.to_json() == kadu.calibrate([path], target="t", build_id="b").to_json()
