"""Checks of the package's settings, and the query they make.

Types and ranges are checked here, naming the keyword; names (kinds,
groupings, orders) and the rules between settings are checked by the
library, which spells each problem with the keyword's name as well.
"""

from __future__ import annotations

import operator
from collections.abc import Iterable, Mapping
from typing import Any

import numpy as np

from . import _kadu

# More threads than this only add start-up cost; the answer is the same on any number.
_MOST_THREADS = 1024
_MOST_U32 = 2**32 - 1
_MOST_U64 = 2**64 - 1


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


def _optional_text(name: str, value: Any) -> bytes | None:
    return None if value is None else setting_text(name, value)


def _optional_number(name: str, value: Any) -> int | None:
    return None if value is None else whole_number(name, value, _MOST_U64)


def _numbers(name: str, value: Any) -> list[int]:
    """`value`, one whole number or several, as a list; none for None."""
    if value is None:
        return []
    if isinstance(value, (str, bytes)):
        raise SettingTypeError(f"{name}: expected a whole number or several, got {value!r}")
    # A numpy scalar or 0-d array is one number, though a 0-d array claims to iterate.
    one = not isinstance(value, Iterable) or getattr(value, "ndim", None) == 0
    values = [value] if one else list(value)
    return [whole_number(name, number, _MOST_U32) for number in values]


def _texts(name: str, value: Any) -> list[str]:
    """`value`, one str or several, as a list; none for None."""
    if value is None:
        return []
    if isinstance(value, str):
        return [value]
    if isinstance(value, (bytes, Mapping)) or not isinstance(value, Iterable):
        raise SettingTypeError(f"{name}: expected a str or several, got {value!r}")
    return [_text(name, text) for text in value]


def _kept_texts(name: str, value: Any) -> list[str]:
    """_texts for a filter that keeps what it names: an empty list would keep
    nothing, yet reads as no filter, so it is refused rather than guessed."""
    texts = _texts(name, value)
    if value is not None and not texts:
        raise ValueError(f"{name}: an empty list keeps nothing; pass None to keep every {name}")
    return texts


def _window(value: Any) -> tuple[int | None, int | None]:
    """The window (start, end) of cycles, either side None for open; (None, None) for None."""
    if value is None:
        return None, None
    if isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
        raise SettingTypeError(f"window: expected (start, end), got {value!r}")
    sides = list(value)
    if len(sides) != 2:
        raise ValueError(f"window: expected (start, end), got {value!r}")
    return _optional_number("window start", sides[0]), _optional_number("window end", sides[1])


def _metadata(value: Any) -> list[tuple[bytes, bytes | None]]:
    """The metadata filters: (name, value or None for any value) as the engine's bytes."""
    if value is None:
        return []
    if isinstance(value, str) or not isinstance(value, (Mapping, Iterable)):
        raise SettingTypeError(
            "metadata: expected a dict of name to value (or to None for any value), "
            f"got {value!r}"
        )
    entries = value.items() if isinstance(value, Mapping) else ((n, None) for n in value)
    filters = []
    for name, wanted in entries:
        name = _text("metadata name", name)
        # As on the command line, where NAME=VALUE is cut at the first "=".
        if "=" in name:
            raise ValueError(f"metadata: a name may not contain '=', got {name!r}")
        if not name:
            raise ValueError("metadata: a name may not be empty")
        filters.append(
            (engine_text(name), None if wanted is None else setting_text("metadata", wanted))
        )
    return filters


def _name(name: str, value: Any, default: str) -> str:
    return default if value is None else _text(name, value)


def make_query(
    *,
    kind: Any = None,
    kernel: Any = None,
    operation: Any = None,
    tiles: Any = None,
    phases: Any = None,
    metadata: Any = None,
    group_by: Any = None,
    metadata_key: Any = None,
    sort_by: Any = None,
    at: Any = None,
    shared_clock: Any = None,
    limit: Any = None,
    samples: Any = None,
    exclude_kind: Any = None,
    exclude_kernel: Any = None,
    exclude_tiles: Any = None,
    window: Any = None,
) -> Any:
    """The _kadu.Query of Profile.query's settings, each checked; None is not given."""
    window_start, window_end = _window(window)
    return _kadu.Query(
        kind=_kept_texts("kind", kind),
        kernel=[engine_text(text) for text in _kept_texts("kernel", kernel)],
        operation=_optional_text("operation", operation),
        tiles=_numbers("tiles", tiles),
        phases=_numbers("phases", phases),
        metadata=_metadata(metadata),
        group_by=_name("group_by", group_by, "kernel"),
        metadata_key=_optional_text("metadata_key", metadata_key),
        sort_by=_name("sort_by", sort_by, "phase_cycles"),
        at=_optional_number("at", at),
        shared_clock=False if shared_clock is None else truth("shared_clock", shared_clock),
        limit=_optional_number("limit", limit),
        samples=0 if samples is None else whole_number("samples", samples, _MOST_U64),
        exclude_kind=_texts("exclude_kind", exclude_kind),
        exclude_kernel=[engine_text(text) for text in _texts("exclude_kernel", exclude_kernel)],
        exclude_tiles=_numbers("exclude_tiles", exclude_tiles),
        window_start=window_start,
        window_end=window_end,
    )


QUERY_KEYWORDS = (
    "kind",
    "kernel",
    "operation",
    "tiles",
    "phases",
    "metadata",
    "group_by",
    "metadata_key",
    "sort_by",
    "at",
    "shared_clock",
    "limit",
    "samples",
    "exclude_kind",
    "exclude_kernel",
    "exclude_tiles",
    "window",
)


def query_of(arguments: Mapping[str, Any]) -> Any:
    """make_query of the QUERY_KEYWORDS in `arguments` (a query function's locals())."""
    return make_query(**{name: arguments[name] for name in QUERY_KEYWORDS})


def thread_count(threads: Any) -> int:
    """The threads a query runs on: 0 (every hardware thread) for None."""
    if threads is None:
        return 0
    return min(whole_number("threads", threads, _MOST_U64), _MOST_THREADS)
