"""Pictures of kadu's answers, drawn with matplotlib; each function returns the figure.

Texts of a capture (kernel names, file names in the default titles) are drawn
as plain text, "$" and all; a `title` given is drawn as matplotlib draws any text.
"""

from collections.abc import Iterable
from typing import Final

from matplotlib.axes import Axes
from matplotlib.figure import Figure

from . import Profile, QueryResult

__all__ = [
    "MAX_HEATMAP_CELLS",
    "MAX_TIMELINE_RECTANGLES",
    "TILE_VALUES",
    "groups",
    "tile_heatmap",
    "timeline",
]

TILE_VALUES: Final[tuple[str, ...]]
"""What tile_heatmap colours tiles by: "busy", then the role columns of Profile.roles()."""

MAX_HEATMAP_CELLS: Final[int]
"""The most cells (highest physical tile number + 1) a heat map holds."""

MAX_TIMELINE_RECTANGLES: Final[int]
"""The most samples a timeline draws; past it, a narrower window is asked for."""

def groups(
    result: QueryResult,
    *,
    ax: Axes | None = ...,
    limit: int | None = ...,
    title: str | None = ...,
) -> Figure:
    """The groups of a query result as horizontal bars of phase cycles.

    One bar per group in the report's order, top to bottom, with the p50, p95
    and longest sample cycles marked on a second axis. At most `limit` groups
    (default 20, None for all). No group: a figure that says so. ValueError
    for a limit below 1; TypeError for one that is not a whole number.
    """

def tile_heatmap(
    profile: Profile,
    *,
    value: str = ...,
    columns: int | None = ...,
    ax: Axes | None = ...,
    title: str | None = ...,
) -> Figure:
    """A grid with one cell per physical tile (cell t: row t // columns, column t % columns).

    Colour: the tile's sum of busy cycles (durations of its samples that are
    not idle; value="busy", the default) or of one exchange role column of
    Profile.roles() ("send", "receive", "simultaneous", "partner_busy",
    "idle", "window_cycles"). ValueError for another value, naming the choices,
    or for `columns` outside 1 to MAX_HEATMAP_CELLS.
    """

def timeline(
    profile: Profile,
    *,
    tiles: int | Iterable[int] | None = ...,
    window: tuple[int, int] | None = ...,
    ax: Axes | None = ...,
    title: str | None = ...,
) -> Figure:
    """The samples of chosen physical tiles over a cycle window, one lane per tile.

    `window` is (start, end) on the common time base (the samples' offset),
    end excluded; samples overlapping it are clipped to it. Default: the 16
    lowest tile numbers over the whole span; one tile number is a list of
    one. ValueError for empty or unknown tiles, tiles past 2**32 - 1, window
    bounds past 2**64 - 1, an empty window, or more than
    MAX_TIMELINE_RECTANGLES samples; TypeError for numbers that are not whole.
    """
