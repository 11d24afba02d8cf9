"""A .kadu capture changed on disk while a Profile holds it open.

The package reads a .kadu file in place, so a file cut short or rewritten in
place (as `cp` onto it does) must be refused, naming the file, by every use
of the profile, never end the interpreter (SIGBUS) or loop on the new bytes.
Each case runs in a child interpreter, so that a crash is a failed case, not
a dead test session.
"""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from collections.abc import Callable
from pathlib import Path

import pytest

import kadu

# How each case changes the file: cut it to nothing, cut it in half, or
# write another capture over it in place.
CHANGES = {
    "truncated": "os.truncate(path, 0)",
    "cut in half": "os.truncate(path, os.path.getsize(path) // 2)",
    "rewritten in place": "open(path, 'wb').write(open(other, 'rb').read())",
}

# Every use of an open profile that reads its columns.
USES = {
    "query": "p.query()",
    "query by kernel": "p.query(group_by='kernel')",
    "samples": "p.samples()",
    "roles": "p.roles()",
    "tiles": "p.tiles()",
    "save": "p.save(os.path.join(os.path.dirname(path), 'copy.json'))",
    "calibrate": "kadu.calibrate([p], target='t', build_id='b')",
    "sample count": "p.sample_count",
}

CHILD = """
import os, sys
import kadu
path, other = sys.argv[1], sys.argv[2]
p = kadu.open(path)
p.query()
{change}
try:
    {use}
except kadu.FormatError as refused:
    print(str(refused))
else:
    print("no error")
"""


@pytest.mark.parametrize("use", USES)
@pytest.mark.parametrize("change", CHANGES)
def test_a_changed_capture_is_refused_not_fatal(
    change: str, use: str, generated: Callable[..., Path], tmp_path: Path
) -> None:
    path = tmp_path / "run.kadu"
    path.write_bytes(generated("small").read_bytes())
    # Another capture, of another size, so that no clock tick hides the change.
    other = generated("no_clock")
    assert other.stat().st_size != path.stat().st_size
    script = textwrap.dedent(CHILD).format(change=CHANGES[change], use=USES[use])
    # The child imports the package this session tests, wherever it runs.
    package_root = str(Path(kadu.__file__).resolve().parent.parent)
    child = subprocess.run(
        [sys.executable, "-c", script, str(path), str(other)],
        capture_output=True,
        text=True,
        timeout=120,
        env={**os.environ, "PYTHONPATH": package_root},
        cwd=tmp_path,
        check=False,
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == (
        f'"{path}": changed since it was opened (a .kadu capture is read in place: '
        "replace the file, do not rewrite or truncate it); open it again"
    )

