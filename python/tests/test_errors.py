"""Every way the package refuses: paths, bad files, wrong settings, failed writes."""

from __future__ import annotations

import errno
import gzip
import os
import random
from collections.abc import Callable
from pathlib import Path
from typing import Any

import numpy as np
import pytest

import kadu


def _replace_once(old: bytes, new: bytes) -> Callable[[bytes], bytes]:
    def edit(document: bytes) -> bytes:
        assert old in document
        return document.replace(old, new, 1)

    return edit


# name -> (generated form it starts from, how it is spoilt).
BAD_FILES: dict[str, tuple[str, Callable[[bytes], bytes]]] = {
    "truncated.json": (".json", lambda b: b[:300]),
    "wrong-type.json": (".json", _replace_once(b'"phase":0', b'"phase":"x"')),
    "negative.json": (".json", _replace_once(b'"epoch":0', b'"epoch":-1')),
    "unknown-field.json": (".json", _replace_once(b'"clock_hz"', b'"extra":1,"clock_hz"')),
    "wrong-kind.json": (".json", _replace_once(b'"kind":"compute"', b'"kind":"Compute"')),
    "garbage.bin": (".json", lambda b: random.Random(7).randbytes(200)),
    "truncated.kadu": (".kadu", lambda b: b[:200]),
    "header-only.kadu": (".kadu", lambda b: b[:8]),
    "truncated.json.zst": (".json.zst", lambda b: b[: len(b) // 2]),
    "zipped.json.gz": (".json", lambda b: gzip.compress(b, mtime=0)),
    "empty.json": (".json", lambda b: b""),
    'a "quoted" name.json': (".json", lambda b: b"{"),
}


@pytest.fixture(scope="module")
def small(generated: Any) -> Callable[[str], Path]:
    return lambda form: generated("small", form)


@pytest.mark.parametrize("name", BAD_FILES)
def test_bad_file_is_refused_as_by_the_tool(
    name: str, small: Any, tmp_path: Path, tool_error: Any
) -> None:
    form, spoil = BAD_FILES[name]
    path = tmp_path / name
    path.write_bytes(spoil(small(form).read_bytes()))
    expected = tool_error("query", path, "--format", "json")
    with pytest.raises(kadu.FormatError) as refused:
        kadu.open(path)
    assert isinstance(refused.value, ValueError)
    assert str(refused.value) == expected
    # The message names the file, as the tool's does.
    assert name.split('"')[-1] in expected


def test_missing_file(tmp_path: Path) -> None:
    path = tmp_path / "missing.kadu"
    with pytest.raises(FileNotFoundError) as refused:
        kadu.open(path)
    assert refused.value.errno == errno.ENOENT and refused.value.filename == str(path)
    with pytest.raises(FileNotFoundError):
        kadu.open(str(path).encode())


def test_directory(tmp_path: Path) -> None:
    with pytest.raises(IsADirectoryError) as refused:
        kadu.open(tmp_path)
    assert refused.value.errno == errno.EISDIR and refused.value.filename == str(tmp_path)


@pytest.mark.parametrize(
    ("name", "error"),
    [("", FileNotFoundError), ("link", IsADirectoryError), ("file/", NotADirectoryError)],
)
def test_paths_that_name_no_file(name: str, error: type, tmp_path: Path) -> None:
    (tmp_path / "folder").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "folder")
    (tmp_path / "file").write_text("{}")
    with pytest.raises(error):
        kadu.open(f"{tmp_path}/{name}" if name else name)


def test_a_device_reads_as_an_empty_document(tool_error: Any) -> None:
    with pytest.raises(kadu.FormatError) as refused:
        kadu.open("/dev/null")
    assert str(refused.value) == tool_error("query", "/dev/null")


@pytest.mark.parametrize(
    "name", ["/proc/self/status", "/sys/kernel/mm/transparent_hugepage/enabled"]
)
def test_a_kernel_pseudo_file_is_named_for_what_it_is(name: str, tool_error: Any) -> None:
    if not os.path.exists(name):
        pytest.skip(f"{name} is absent on this machine")
    with pytest.raises(kadu.FormatError) as refused:
        kadu.open(name)
    assert "file system, not a capture" in str(refused.value)
    if name != "/proc/self/status":  # whose content is the reader's own
        assert str(refused.value) == tool_error("query", name)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file(small: Any, tmp_path: Path) -> None:
    path = tmp_path / "locked.kadu"
    path.write_bytes(small(".kadu").read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError):
        kadu.open(path)


def test_input_size_limit(small: Any, tool_error: Any) -> None:
    path = small(".json")
    size = path.stat().st_size
    assert kadu.open(path, max_input_size=size).sample_count == 240
    expected = tool_error("query", path, "--max-input-size", size - 1)
    with pytest.raises(kadu.FormatError) as refused:
        kadu.open(path, max_input_size=size - 1)
    # The same message, but the advice names the keyword rather than the flag.
    message = str(refused.value)
    assert message.split("; raise it")[0] == expected.split("; raise it")[0]
    assert message.endswith("max_input_size=")
    for wrong in (-1, 2.5, True, "100"):
        with pytest.raises(ValueError, match="max_input_size"):
            kadu.open(path, max_input_size=wrong)


# Settings the tool's flags can also say: both refuse them, each in its own
# words (Python names the keyword and spells the values as Python does).
KINDS = "'exchange', 'compute', 'synchronization', 'idle'"
GROUPINGS = "'kind', 'kernel', 'operation', 'phase', 'tile', 'metadata'"
ORDERS = "'phase_cycles', 'work_cycles', 'maximum_cycles', 'samples', 'name'"
U64 = f"from 0 to {2**64 - 1}"
U32 = f"from 0 to {2**32 - 1}"
WRONG_FLAGS = [
    ({"group_by": "block"}, ["--group-by", "block"], f"group_by: expected one of {GROUPINGS}; got 'block'"),
    ({"sort_by": "longest"}, ["--sort-by", "longest"], f"sort_by: expected one of {ORDERS}; got 'longest'"),
    ({"kind": "Compute"}, ["--kind", "Compute"], f"kind: expected one of {KINDS}; got 'Compute'"),
    ({"kind": ""}, ["--kind", ""], f"kind: expected one of {KINDS}; got ''"),
    ({"limit": -1}, ["--limit", "-1"], f"limit: expected a whole number {U64}, got -1"),
    ({"samples": -3}, ["--samples", "-3"], f"samples: expected a whole number {U64}, got -3"),
    ({"at": -1}, ["--at", "-1"], f"at: expected a whole number {U64}, got -1"),
    ({"at": 2**64}, ["--at", str(2**64)], f"at: expected a whole number {U64}, got {2**64}"),
    (
        {"tiles": [2, -1]},
        ["--tile", "2", "--tile", "-1"],
        f"tiles: expected a whole number {U32}, got -1",
    ),
    ({"tiles": 2**32}, ["--tile", str(2**32)], f"tiles: expected a whole number {U32}, got {2**32}"),
    ({"phases": [-5]}, ["--phase", "-5"], f"phases: expected a whole number {U32}, got -5"),
    (
        {"group_by": "metadata"},
        ["--group-by", "metadata"],
        "group_by='metadata' needs metadata_key, the metadata name whose values name the groups",
    ),
    (
        {"metadata_key": "block"},
        ["--metadata-key", "block"],
        "metadata_key applies only with group_by='metadata'",
    ),
    (
        {"metadata_key": "block", "group_by": "kind"},
        ["--metadata-key", "block", "--group-by", "kind"],
        "metadata_key applies only with group_by='metadata'",
    ),
    ({"metadata": {"": "x"}}, ["--metadata", "=x"], "metadata: a name may not be empty"),
    ({"window": (50, 10)}, ["--window", "50:10"], "window: the end must lie after the start"),
    (
        {"window": (10, 50), "at": 50},
        ["--window", "10:50", "--at", "50"],
        "at must lie inside window",
    ),
    (
        {"exclude_kind": ["idle", "idel"]},
        ["--exclude-kind", "idle,idel"],
        "exclude_kind: expected one of 'exchange', 'compute', 'synchronization', 'idle'; "
        "got 'idel'",
    ),
]


@pytest.mark.parametrize(("settings", "flags", "message"), WRONG_FLAGS, ids=repr)
def test_wrong_setting_is_refused_as_by_the_tool(
    settings: dict[str, Any], flags: list[str], message: str, small: Any, tool_error: Any
) -> None:
    path = small(".kadu")
    assert tool_error("query", path, "--format", "json", *flags)  # the tool refuses them too
    with pytest.raises(ValueError) as refused:
        kadu.open(path).query(**settings)
    assert str(refused.value) == message


# Mistakes only Python can make: (settings, a text the message holds).
WRONG_VALUES = [
    ({"limit": 1.5}, "limit: expected a whole number, got 1.5"),
    ({"limit": True}, "limit: expected a whole number, got True"),
    ({"samples": "3"}, "samples: expected a whole number"),
    ({"at": False}, "at: expected a whole number"),
    ({"tiles": [True]}, "tiles: expected a whole number"),
    ({"tiles": "12"}, "tiles: expected a whole number or several, got '12'"),
    ({"phases": b"1"}, "phases: expected a whole number or several, got b'1'"),
    ({"phases": [0.5]}, "phases: expected a whole number"),
    ({"threads": -1}, "threads"),
    ({"threads": True}, "threads"),
    ({"threads": 1.0}, "threads"),
    ({"shared_clock": 1}, "shared_clock: expected True or False"),
    ({"shared_clock": "yes"}, "shared_clock: expected True or False"),
    ({"kernel": 3}, "kernel: expected a str"),
    ({"group_by": ["kind"]}, "group_by: expected a str"),
    ({"sort_by": 1}, "sort_by: expected a str"),
    ({"metadata": {"a=b": None}}, "may not contain '='"),
    ({"metadata": {"a=b": "c"}}, "may not contain '='"),
    ({"metadata": "block"}, "metadata: expected a dict"),
    ({"metadata": 3}, "metadata: expected a dict"),
    ({"metadata": {"block": 3}}, "metadata: expected a str"),
    ({"metadata": {3: None}}, "metadata name: expected a str"),
    # A NUL, which no command line can carry, is quoted whole and escaped.
    ({"kind": "comp\x00ute"}, r"kind: expected one of 'exchange', 'compute', 'synchronization', 'idle'; got 'comp\x00ute'"),
    ({"group_by": "ker\x00nel"}, r"group_by: expected one of 'kind', 'kernel', "),
    ({"sort_by": "name\x00"}, r"; got 'name\x00'"),
    ({"window": 5}, "window: expected (start, end), got 5"),
    ({"window": (1, 2, 3)}, "window: expected (start, end), got (1, 2, 3)"),
    ({"window": (-1, 2)}, "window start: expected a whole number"),
    ({"kind": ["compute", 3]}, "kind: expected a str, got 3"),
    ({"exclude_kernel": {"a": "b"}}, "exclude_kernel: expected a str or several"),
    ({"exclude_tiles": "3"}, "exclude_tiles: expected a whole number or several"),
    # An empty list of kept kinds or kernels would keep nothing, yet read as no filter.
    ({"kind": []}, "kind: an empty list keeps nothing"),
    ({"kernel": ()}, "kernel: an empty list keeps nothing"),
]


@pytest.mark.parametrize(("settings", "message"), WRONG_VALUES, ids=repr)
def test_wrong_value_is_refused(settings: dict[str, Any], message: str, small: Any) -> None:
    profile = kadu.open(small(".kadu"))
    with pytest.raises(ValueError) as refused:
        profile.query(**settings)
    assert message in str(refused.value)


@pytest.mark.parametrize(
    ("settings", "message"),
    [
        ({"bogus": 1}, "unexpected keyword argument 'bogus'"),
        ({"group-by": "kind"}, "unexpected keyword argument 'group-by'"),
        ({"limit": 1.5}, "limit: expected a whole number, got 1.5"),
        ({"kernel": b"gemm"}, "kernel: expected a str"),
        ({"tiles": [1, None]}, "tiles: expected a whole number, got None"),
    ],
    ids=repr,
)
def test_unknown_keyword_and_wrong_type_are_type_errors(
    settings: dict[str, Any], message: str, small: Any
) -> None:
    profile = kadu.open(small(".kadu"))
    with pytest.raises(TypeError) as refused:
        profile.query(**settings)
    assert message in str(refused.value)


@pytest.mark.parametrize("sort_by", ["phase_cycles", "phase-cycles"])
def test_orders_are_spelled_either_way(sort_by: str, small: Any) -> None:
    # Python's spelling is the documented one; the command line's is kept
    # for the callers who passed it before.
    profile = kadu.open(small(".kadu"))
    assert profile.query(sort_by=sort_by).groups.equals(profile.query().groups)


@pytest.mark.parametrize(
    "options",
    [
        {"tiles": -1},
        {"samples_per_tile": -1},
        {"seed": -1},
        {"clock_hz": -1},
        {"tiles": 1.5},
        {"tiles": True},
        {"tiles": 2**32},
        {"samples_per_tile": 2**32},
        {"seed": 2**64},
    ],
    ids=repr,
)
def test_generate_refuses_wrong_counts(options: dict[str, Any]) -> None:
    with pytest.raises(ValueError, match=next(iter(options))):
        kadu.generate(**options)


def test_generate_refuses_more_than_memory_holds() -> None:
    with pytest.raises(ValueError, match="memory"):
        kadu.generate(tiles=2**32 - 1, samples_per_tile=2**32 - 1)


@pytest.mark.parametrize(
    ("where", "error"),
    [("missing folder", FileNotFoundError), ("a folder", IsADirectoryError)],
)
def test_save_to_an_unwritable_place(
    where: str, error: type[OSError], small: Any, tmp_path: Path, run_tool: Any
) -> None:
    target = tmp_path / "no such folder" / "out.kadu" if where == "missing folder" else tmp_path
    profile = kadu.open(small(".kadu"))
    refusal = run_tool("generate", "--tiles", "1", "-o", target, expect_success=False).stderr
    with pytest.raises(error) as refused:
        profile.save(target)
    assert "kadu: " + str(refused.value) == refusal.splitlines()[0]
    assert not (tmp_path / "no such folder").exists()


def test_save_refuses_a_wrong_indent(small: Any, tmp_path: Path) -> None:
    profile = kadu.open(small(".kadu"))
    for indent in (-1, 9, 2.0, True):
        with pytest.raises(ValueError, match="indent"):
            profile.save(tmp_path / "out.json", indent=indent)
    assert not (tmp_path / "out.json").exists()


def test_calibrate_refuses_what_is_not_a_profile(small: Any) -> None:
    with pytest.raises(TypeError):
        kadu.calibrate([small(".kadu"), 3], target="t", build_id="b")


# Texts that are not UTF-8: the package returns them surrogate-escaped, and
# takes them back as the same bytes.
FOREIGN_KERNEL = "KER\udcff$x^{"  # b"KER\xff$x^{"
FOREIGN_NAME = "NAM\udcfe\udcff_"  # b"NAM\xfe\xff_"


@pytest.fixture(scope="module")
def foreign(crafted_kadu: Any) -> kadu.Profile:
    return kadu.open(
        crafted_kadu("foreign", {b"KERNEL_B": b"KER\xff$x^{", b"NAME_B": b"NAM\xfe\xff_"})
    )


def _metadata_groups(frame: Any, name: str) -> dict[str, int]:
    values = frame["metadata." + name].astype(object).fillna("(missing)")
    return values.value_counts().to_dict()


# (settings, the samples they match or the groups they make, from samples()).
GIVEN_BACK = [
    ({"kernel": FOREIGN_KERNEL}, lambda f: int((f["kernel"] == FOREIGN_KERNEL).sum())),
    ({"metadata": [FOREIGN_NAME]}, lambda f: int(f["metadata." + FOREIGN_NAME].notna().sum())),
    ({"metadata": {FOREIGN_NAME: "VALUE_C"}},
     lambda f: int((f["metadata." + FOREIGN_NAME] == "VALUE_C").sum())),
    ({"group_by": "metadata", "metadata_key": FOREIGN_NAME},
     lambda f: _metadata_groups(f, FOREIGN_NAME)),
    ({"group_by": "kernel", "kernel": FOREIGN_KERNEL}, lambda f: {FOREIGN_KERNEL: 4}),
]


@pytest.mark.parametrize(("settings", "expected"), GIVEN_BACK, ids=lambda v: repr(v)[:60])
def test_texts_the_package_returns_can_be_given_back(
    settings: dict[str, Any], expected: Any, foreign: kadu.Profile
) -> None:
    frame = foreign.samples()
    assert FOREIGN_KERNEL in frame["kernel"].cat.categories
    assert "metadata." + FOREIGN_NAME in frame.columns
    result = foreign.query(shared_clock=True, **settings)
    wanted = expected(frame)
    if isinstance(wanted, dict):
        assert dict(zip(result.groups["name"], result.groups["sample_count"])) == wanted
    else:
        assert result.matched_sample_count == wanted > 0


def test_foreign_paths_and_calibration_texts_are_given_back(
    foreign: kadu.Profile, tmp_path: Path
) -> None:
    path = tmp_path / os.fsdecode(b"caf\xe9.kadu")
    foreign.save(path)
    reopened = kadu.open(path)
    assert reopened.name == str(path)
    database = kadu.calibrate([reopened], target="t\udcff", build_id="b\udcfe")
    assert (database.target, database.build_id) == ("t\udcff", "b\udcfe")
    assert FOREIGN_KERNEL in database.measurements["kernel"].tolist()


# numpy's scalars stand for Python's: (setting, value).
NUMPY_SCALARS = [
    ("shared_clock", np.bool_(True)),
    ("shared_clock", np.bool_(False)),
    ("limit", np.int64(2)),
    ("samples", np.uint8(3)),
    ("at", np.uint64(100)),
    ("tiles", np.int32(1)),
    ("tiles", np.array([0, 1], dtype=np.uint16)),
    ("tiles", np.array(1)),  # 0-d: one number, though it claims to iterate
    ("phases", [np.int16(0)]),
    ("threads", np.int64(2)),
]


@pytest.mark.parametrize(("name", "value"), NUMPY_SCALARS, ids=repr)
def test_numpy_scalars_are_taken_as_python_ones(name: str, value: Any, small: Any) -> None:
    profile = kadu.open(small(".kadu"))
    python_value = value.tolist() if hasattr(value, "tolist") else [v.item() for v in value]
    expected = profile.query(group_by="tile", **{name: python_value})
    result = profile.query(group_by="tile", **{name: value})
    assert result.groups.equals(expected.groups)
    assert result.samples.equals(expected.samples)


# Wrong types: a TypeError, and a ValueError as the package has always raised.
WRONG_TYPES = [
    (lambda p: p.query(shared_clock=np.float64(1.0)), "shared_clock: expected True or False"),
    (lambda p: p.query(shared_clock=1), "shared_clock: expected True or False"),
    (lambda p: p.query(limit=np.bool_(True)), "limit: expected a whole number, got True"),
    (lambda p: p.query(tiles=[np.bool_(False)]), "tiles: expected a whole number"),
    (lambda p: p.query(limit=np.float32(2)), "limit: expected a whole number"),
    (lambda p: p.query(samples="3"), "samples: expected a whole number"),
    (lambda p: p.samples(metadata="no"), "metadata: expected True or False"),
    (lambda p: p.samples(shared_clock=1.0), "shared_clock: expected True or False"),
    (lambda p: p.save("x.json", indent=np.bool_(True)), "indent: expected a whole number"),
]


@pytest.mark.parametrize(("call", "message"), WRONG_TYPES, ids=lambda v: getattr(v, "__name__", v))
def test_wrong_types_are_type_errors(call: Any, message: str, small: Any) -> None:
    profile = kadu.open(small(".kadu"))
    with pytest.raises(TypeError, match=message) as refused:
        call(profile)
    assert isinstance(refused.value, ValueError)
    assert profile.samples(metadata=np.bool_(False)).shape[1] == 13


@pytest.mark.parametrize("name", ["same name", "hard link", "descriptor"])
def test_save_refuses_the_profiles_own_file(name: str, small: Any, tmp_path: Path) -> None:
    source = tmp_path / "own.kadu"
    source.write_bytes(Path(small(".kadu")).read_bytes())
    before = source.read_bytes()
    profile = kadu.open(source)
    if name == "hard link":
        os.link(source, tmp_path / "other.kadu")
        target = str(tmp_path / "other.kadu")
    elif name == "descriptor":
        descriptor = os.open(source, os.O_RDWR)
        target = f"/dev/fd/{descriptor}"
    else:
        target = str(source)
    try:
        with pytest.raises(OSError, match="is the same file as the profile"):
            profile.save(target)
    finally:
        if name == "descriptor":
            os.close(descriptor)
    assert source.read_bytes() == before
    assert profile.sample_count > 0
