"""Shared fixtures: the kadu tool, the example capture and small generated captures.

The tests compare the package with the `kadu` command-line tool, which is the
reference for every answer, so each fixture here either locates the tool or
writes files with it.
"""

from __future__ import annotations

import json
import os
import subprocess
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

# The generated captures the tests share: name -> `kadu generate` options.
# Small on purpose: each is read many times, by the tool and by the package.
GENERATED_CAPTURES = {
    "small": ["--tiles", "6", "--samples-per-tile", "40", "--seed", "3"],
    "no_clock": ["--tiles", "4", "--samples-per-tile", "30", "--seed", "5", "--clock-hz", "0"],
}
CAPTURE_FORMS = (".kadu", ".json", ".json.zst")


def _required_path(variable: str) -> Path:
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"set {variable}: the tests compare the package with the kadu tool")
    return Path(value)


@pytest.fixture(scope="session")
def kadu_binary() -> Path:
    """The built `kadu` tool (env KADU_BINARY)."""
    path = _required_path("KADU_BINARY")
    assert path.is_file(), f"KADU_BINARY names no file: {path}"
    return path


@pytest.fixture(scope="session")
def source_dir() -> Path:
    """The repository's root (env KADU_SOURCE_DIR)."""
    return _required_path("KADU_SOURCE_DIR")


@pytest.fixture(scope="session")
def example_capture(source_dir: Path) -> Path:
    """The example capture in .kadu form (8 tiles of 50 samples)."""
    return source_dir / "examples" / "synthetic-8x50.kadu"


@pytest.fixture(scope="session")
def example_json(source_dir: Path) -> Path:
    """The example capture as a JSON document."""
    return source_dir / "examples" / "synthetic-8x50.json"


def _run(binary: Path, arguments: list[str], expect_success: bool) -> subprocess.CompletedProcess:
    done = subprocess.run(
        [str(binary), *arguments], capture_output=True, text=True, check=False, timeout=120
    )
    if expect_success:
        assert done.returncode == 0, f"kadu {arguments} failed: {done.stderr}"
    else:
        assert done.returncode != 0, f"kadu {arguments} succeeded, a failure was expected"
    return done


@pytest.fixture(scope="session")
def run_tool(kadu_binary: Path) -> Callable[..., subprocess.CompletedProcess]:
    """run_tool(*arguments, expect_success=True): runs the tool and checks its exit status."""

    def run(*arguments: Any, expect_success: bool = True) -> subprocess.CompletedProcess:
        return _run(kadu_binary, [str(a) for a in arguments], expect_success)

    return run


@pytest.fixture(scope="session")
def tool_json(run_tool: Callable[..., subprocess.CompletedProcess]) -> Callable[..., Any]:
    """tool_json(*arguments): the tool's standard output, parsed as JSON."""

    def parsed(*arguments: Any) -> Any:
        return json.loads(run_tool(*arguments).stdout)

    return parsed


@pytest.fixture(scope="session")
def tool_error(run_tool: Callable[..., subprocess.CompletedProcess]) -> Callable[..., str]:
    """tool_error(*arguments): the first line of the tool's refusal, without its "kadu: "."""

    def first_line(*arguments: Any) -> str:
        line = run_tool(*arguments, expect_success=False).stderr.splitlines()[0]
        for prefix in ("kadu: ", "kadu query: "):
            if line.startswith(prefix):
                return line[len(prefix) :]
        raise AssertionError(f"the tool's message lacks its prefix: {line!r}")

    return first_line


@pytest.fixture(scope="session")
def capture_dir(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A folder for the files the tool writes, shared by the session."""
    return tmp_path_factory.mktemp("captures")


@pytest.fixture(scope="session")
def generated(
    run_tool: Callable[..., subprocess.CompletedProcess], capture_dir: Path
) -> Callable[..., Path]:
    """generated(name, form=".kadu"): a capture of GENERATED_CAPTURES written by the tool.

    Also generated(options=[...], name=..., form=...) for a capture a test
    describes itself. Each file is written once per session.
    """
    written: dict[Path, None] = {}

    def capture(name: str, form: str = ".kadu", options: list[str] | None = None) -> Path:
        path = capture_dir / f"{name}{form}"
        if path not in written:
            run_tool("generate", *(options or GENERATED_CAPTURES[name]), "-o", path)
            written[path] = None
        return path

    return capture


def _make_odd(document: dict[str, Any]) -> None:
    """Spoils `document` (a generated capture) in the ways real captures can be odd."""
    wrap = 2**32
    shift = 2**31 + 5000
    for number, tile in enumerate(document["tiles"]):
        # The counters wrap mid-run, and each tile begins a little after the one before.
        for sample in tile["samples"]:
            for field in ("start_cycle", "end_cycle"):
                sample[field] = (sample[field] + shift + 777 * number) % wrap
        steps = [s["step"] for s in tile["samples"]]
        steps[0]["metadata"] = []
        # A name given twice (the first value counts), names only some steps carry,
        # texts beyond ASCII, a NUL byte, and "=" inside a name.
        steps[1]["metadata"] += [
            {"name": "block", "value": "second"},
            {"name": "only here", "value": "x"},
            {"name": "ζ", "value": "ü" if number % 2 else "ñ"},
            {"name": "a=b", "value": "c=d"},
        ]
        steps[2]["kernel"] = "gemm_é"
        steps[2]["kind"] = "compute"
        steps[3]["operation"] = "op/nul\u0000inside"
        steps[4]["kernel"] = ""
    # Two tile profiles of one physical tile, and a tile without samples.
    document["tiles"][2]["physical_tile"] = document["tiles"][0]["physical_tile"]
    document["tiles"].append({"physical_tile": 99, "samples": []})


@pytest.fixture(scope="session")
def odd_capture(generated: Callable[..., Path], run_tool: Any) -> Callable[[str], Path]:
    """odd_capture(form): the small capture made odd (see _make_odd), in .json or .kadu form."""
    folder = generated("small").parent
    path = folder / "odd.json"
    document = json.loads(generated("small", ".json").read_text())
    _make_odd(document)
    path.write_text(json.dumps(document))
    run_tool("convert", path, "-o", folder / "odd.kadu")
    return lambda form: folder / f"odd{form}"


def _crafted_document() -> dict[str, Any]:
    """Two tiles of four compute samples; kernels, operations and metadata names in
    pairs of distinct texts of equal length (..._A and ..._B), for crafted_kadu to rewrite."""
    tiles = []
    for tile in range(2):
        samples = []
        for index in range(4):
            pair = "A" if index % 2 == 0 else "B"
            metadata = [{"name": "NAME_A", "value": "VALUE_A"}, {"name": "NAME_B", "value": "VALUE_B"}]
            step = {
                "local_index": index, "phase": index, "epoch": 0, "kind": "compute",
                "kernel": f"KERNEL_{pair}", "operation": f"OP_{pair}",
                "metadata": metadata if index < 2 else [{"name": "NAME_B", "value": "VALUE_C"}],
                "exchange_activities": [], "exchange_event_cycles": 0,
            }
            start = 100 * index + 7 * tile
            samples.append({"step": step, "start_cycle": start, "end_cycle": start + 40 + index})
        tiles.append({"physical_tile": tile, "samples": samples})
    return {"clock_hz": 1000, "tiles": tiles}


@pytest.fixture(scope="session")
def crafted_kadu(
    run_tool: Callable[..., subprocess.CompletedProcess], capture_dir: Path
) -> Callable[[str, dict[bytes, bytes]], Path]:
    """crafted_kadu(name, rewrites): a .kadu capture with texts no JSON document holds.

    The capture of _crafted_document, converted by the tool, then each text
    `old` of `rewrites` replaced in the file by `new` of the same length:
    bytes that are not UTF-8, or a second copy of another text.
    """

    def capture(name: str, rewrites: dict[bytes, bytes]) -> Path:
        source = capture_dir / f"{name}.json"
        source.write_text(json.dumps(_crafted_document()))
        path = capture_dir / f"{name}.kadu"
        run_tool("convert", source, "-o", path)
        data = path.read_bytes()
        for old, new in rewrites.items():
            assert len(old) == len(new) and data.count(old) == 1, old
            data = data.replace(old, new)
        path.write_bytes(data)
        return path

    return capture
