"""Query keywords turned into the query command's flags.

The engine reads them with the command line's own parser, so a setting means
the same in Python and in the shell, and a wrong one is refused with the same
message.
"""

from __future__ import annotations

import operator
from collections.abc import Iterable, Mapping
from typing import Any

import numpy as np

# Keyword -> flag, by the kind of value each takes.
_TEXT_FLAGS = {
    "kind": b"--kind",
    "kernel": b"--kernel",
    "operation": b"--operation",
    "group_by": b"--group-by",
    "metadata_key": b"--metadata-key",
    "sort_by": b"--sort-by",
}
_NUMBER_FLAGS = {"at": b"--at", "limit": b"--limit", "samples": b"--samples"}
_NUMBER_LIST_FLAGS = {"tiles": b"--tile", "phases": b"--phase"}

_MOST_THREADS = 1024

QUERY_SETTINGS = (
    *_TEXT_FLAGS,
    *_NUMBER_FLAGS,
    *_NUMBER_LIST_FLAGS,
    "metadata",
    "shared_clock",
    "threads",
)


class SettingTypeError(TypeError, ValueError):
    """A setting of the wrong type: a TypeError, and a ValueError as the package
    raised for every wrong setting before, so that either catches it."""


def whole(name: str, value: Any) -> int:
    """`value` as an int: a Python or numpy integer, never a bool, float or str."""
    # bool is an int to Python (and numpy.bool_ an index), but tiles=True is a
    # mistake, not tile 1.
    if isinstance(value, (bool, np.bool_)):
        raise SettingTypeError(f"{name}: expected a whole number, got {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise SettingTypeError(f"{name}: expected a whole number, got {value!r}") from None


def whole_number(name: str, value: Any, maximum: int, minimum: int = 0) -> int:
    """`value` as an int from `minimum` to `maximum`, or an error naming `name`."""
    number = whole(name, value)
    if not minimum <= number <= maximum:
        raise ValueError(
            f"{name}: expected a whole number from {minimum} to {maximum}, got {number}"
        )
    return number


def truth(name: str, value: Any) -> bool:
    """`value` as a bool: True, False or a numpy.bool_, never 0, 1 or a str."""
    if not isinstance(value, (bool, np.bool_)):
        raise SettingTypeError(f"{name}: expected True or False, got {value!r}")
    return bool(value)


def _text(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise SettingTypeError(f"{name}: expected a str, got {value!r}")
    return value


def engine_text(text: str) -> bytes:
    """`text` as the bytes the engine reads: the inverse of how the package decodes
    texts (UTF-8, bytes that are not UTF-8 as surrogate escapes), so that any text
    the package returned can be given back and names the same bytes."""
    return text.encode("utf-8", "surrogateescape")


def setting_text(name: str, value: Any) -> bytes:
    """`value`, a str, as the bytes the engine reads; an error naming `name` otherwise."""
    return engine_text(_text(name, value))


def _number_flag(name: str, value: Any) -> bytes:
    # Out of range is the tool's to say, in its words: see test_errors.py.
    return str(whole(name, value)).encode()


def _metadata_flags(value: Any) -> list[bytes]:
    if isinstance(value, str) or not isinstance(value, (Mapping, Iterable)):
        raise SettingTypeError(
            "metadata: expected a dict of name to value (or to None for any value), "
            f"got {value!r}"
        )
    entries = value.items() if isinstance(value, Mapping) else ((n, None) for n in value)
    flags: list[bytes] = []
    for name, wanted in entries:
        name = _text("metadata name", name)
        # The flag's text is NAME=VALUE: a name holding "=" would be cut there.
        if "=" in name:
            raise ValueError(f"metadata: a name may not contain '=', got {name!r}")
        text = name if wanted is None else name + "=" + _text("metadata", wanted)
        flags += [b"--metadata", engine_text(text)]
    return flags


def query_flags(settings: Mapping[str, Any]) -> tuple[list[bytes], int]:
    """The flags of `settings` (keywords of Profile.query), and the threads to use.

    Flags are bytes, texts encoded by engine_text. A keyword given as None is
    left out, as if it were not given.
    """
    flags: list[bytes] = []
    threads = 0
    for name, value in settings.items():
        if value is None:
            continue
        if name in _TEXT_FLAGS:
            text = _text(name, value)
            # Python spells the orders with underscores, the command line with dashes.
            text = text.replace("_", "-") if name == "sort_by" else text
            flags += [_TEXT_FLAGS[name], engine_text(text)]
        elif name in _NUMBER_FLAGS:
            flags += [_NUMBER_FLAGS[name], _number_flag(name, value)]
        elif name in _NUMBER_LIST_FLAGS:
            if isinstance(value, (str, bytes)):
                raise SettingTypeError(
                    f"{name}: expected a whole number or several, got {value!r}"
                )
            values = [value] if not isinstance(value, Iterable) else list(value)
            for number in values:
                flags += [_NUMBER_LIST_FLAGS[name], _number_flag(name, number)]
        elif name == "metadata":
            flags += _metadata_flags(value)
        elif name == "shared_clock":
            if truth(name, value):
                flags.append(b"--shared-clock")
        elif name == "threads":
            # 0: every hardware thread. More than _MOST_THREADS only add
            # start-up cost; the answer is the same on any number.
            threads = min(whole_number(name, value, 2**64 - 1), _MOST_THREADS)
        else:
            known = ", ".join(QUERY_SETTINGS)
            raise ValueError(f"unknown query setting {name!r}; the settings are: {known}")
    return flags, threads
