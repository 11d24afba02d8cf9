"""Query keywords turned into the query command's flags.

The engine reads them with the command line's own parser, so a setting means
the same in Python and in the shell, and a wrong one is refused with the same
message.
"""

from __future__ import annotations

import operator
from collections.abc import Iterable, Mapping
from typing import Any

# Keyword -> flag, by the kind of value each takes.
_TEXT_FLAGS = {
    "kind": "--kind",
    "kernel": "--kernel",
    "operation": "--operation",
    "group_by": "--group-by",
    "metadata_key": "--metadata-key",
    "sort_by": "--sort-by",
}
_NUMBER_FLAGS = {"at": "--at", "limit": "--limit", "samples": "--samples"}
_NUMBER_LIST_FLAGS = {"tiles": "--tile", "phases": "--phase"}

_MOST_THREADS = 1024

QUERY_SETTINGS = (
    *_TEXT_FLAGS,
    *_NUMBER_FLAGS,
    *_NUMBER_LIST_FLAGS,
    "metadata",
    "shared_clock",
    "threads",
)


def _number_text(name: str, value: Any) -> str:
    # bool is an int to Python, but tiles=True is a mistake, not tile 1.
    if isinstance(value, bool):
        raise ValueError(f"{name}: expected a whole number, got {value!r}")
    try:
        return str(operator.index(value))
    except TypeError:
        raise ValueError(f"{name}: expected a whole number, got {value!r}") from None


def whole_number(name: str, value: Any, maximum: int) -> int:
    """`value` as an int from 0 to `maximum`, or ValueError naming `name`."""
    number = int(_number_text(name, value))
    if not 0 <= number <= maximum:
        raise ValueError(f"{name}: expected a whole number from 0 to {maximum}, got {number}")
    return number


def _text(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise ValueError(f"{name}: expected a str, got {value!r}")
    return value


def _metadata_flags(value: Any) -> list[str]:
    if isinstance(value, str) or not isinstance(value, (Mapping, Iterable)):
        raise ValueError(
            "metadata: expected a dict of name to value (or to None for any value), "
            f"got {value!r}"
        )
    entries = value.items() if isinstance(value, Mapping) else ((n, None) for n in value)
    flags: list[str] = []
    for name, wanted in entries:
        name = _text("metadata name", name)
        # The flag's text is NAME=VALUE: a name holding "=" would be cut there.
        if "=" in name:
            raise ValueError(f"metadata: a name may not contain '=', got {name!r}")
        flags += ["--metadata", name if wanted is None else name + "=" + _text("metadata", wanted)]
    return flags


def query_flags(settings: Mapping[str, Any]) -> tuple[list[str], int]:
    """The flags of `settings` (keywords of Profile.query), and the threads to use.

    A keyword given as None is left out, as if it were not given.
    """
    flags: list[str] = []
    threads = 0
    for name, value in settings.items():
        if value is None:
            continue
        if name in _TEXT_FLAGS:
            text = _text(name, value)
            # Python spells the orders with underscores, the command line with dashes.
            flags += [_TEXT_FLAGS[name], text.replace("_", "-") if name == "sort_by" else text]
        elif name in _NUMBER_FLAGS:
            flags += [_NUMBER_FLAGS[name], _number_text(name, value)]
        elif name in _NUMBER_LIST_FLAGS:
            if isinstance(value, (str, bytes)):
                raise ValueError(f"{name}: expected a whole number or several, got {value!r}")
            values = [value] if not isinstance(value, Iterable) else list(value)
            for number in values:
                flags += [_NUMBER_LIST_FLAGS[name], _number_text(name, number)]
        elif name == "metadata":
            flags += _metadata_flags(value)
        elif name == "shared_clock":
            if not isinstance(value, bool):
                raise ValueError(f"shared_clock: expected True or False, got {value!r}")
            if value:
                flags.append("--shared-clock")
        elif name == "threads":
            # 0: every hardware thread. More than _MOST_THREADS only add
            # start-up cost; the answer is the same on any number.
            threads = min(whole_number(name, value, 2**64 - 1), _MOST_THREADS)
        else:
            known = ", ".join(QUERY_SETTINGS)
            raise ValueError(f"unknown query setting {name!r}; the settings are: {known}")
    return flags, threads
