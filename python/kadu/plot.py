"""Pictures of kadu's answers, drawn with matplotlib.

Each function returns a `matplotlib.figure.Figure`. Without `ax` it builds a
new figure with an Agg canvas and never goes through pyplot, so it needs no
display and opens no window: show the figure in a notebook by leaving it as a
cell's value, or write it with `figure.savefig("name.png")`. With `ax` it
draws into that Axes and returns the figure the Axes belongs to.

Texts of a capture (kernel names, and the file name in default titles) are
drawn as plain text, "$" and backslashes as they are; a `title` given is
drawn as matplotlib draws any text (math between dollar signs).

Numeric arguments are checked first: a value that is not a whole number
(numpy integers are) raises an error that is both a TypeError and a
ValueError, one out of range a ValueError naming the argument and its range.

matplotlib is imported when a function is first called, so that `import kadu`
and `import kadu.plot` never load it.
"""

from __future__ import annotations

import math
import os
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any, Final

import numpy as np

from ._settings import SettingTypeError, whole, whole_number

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from . import Diff, Profile, QueryResult

__all__ = [
    "DIFF_TILE_VALUES",
    "GROUP_FIGURES",
    "MAX_HEATMAP_CELLS",
    "MAX_TIMELINE_RECTANGLES",
    "STATUS_COLOURS",
    "TILE_VALUES",
    "diff",
    "groups",
    "tile_heatmap",
    "timeline",
]

# What tile_heatmap can colour the tiles by: busy cycles, then the exchange
# roles' columns of Profile.roles().
TILE_VALUES: Final[tuple[str, ...]] = ("busy", "send", "receive", "simultaneous", "partner_busy", "idle", "window_cycles")

# A heat map holds one cell per physical number from 0 to the highest; past
# this many cells the picture says nothing and the grid only costs memory.
MAX_HEATMAP_CELLS: Final = 1 << 20

# A timeline draws the samples of its window one rectangle each up to this
# many; past that, drawing them would take seconds and show a solid smear, so
# it draws each lane's share of every kind per bucket of cycles instead, from
# Profile.timeline, which has no limit.
MAX_TIMELINE_RECTANGLES: Final = 250_000

# Buckets of a timeline drawn as an image: about two per pixel of a wide figure.
_TIMELINE_BUCKETS = 2000

DEFAULT_TIMELINE_TILES = 16

# Colours of the step kinds, in the order of Profile.samples()' kind categories.
KIND_COLOURS = {
    "exchange": "tab:blue",
    "compute": "tab:orange",
    "synchronization": "tab:green",
    "idle": "lightgrey",
}

_LONGEST_LABEL = 40

# Texts of a capture (kernel and file names) drawn as they are: matplotlib
# would read "$...$" in them as math, mangle "a$b$c" and fail to draw "$x^{$".
PLAIN_TEXT = {"parse_math": False, "usetex": False}

# Past this height (inches) a figure cannot be saved (Agg draws at most 2^16
# pixels a side, here at up to 400 dots per inch), and its rows are unreadable.
_TALLEST_FIGURE = 160.0

_MOST_PHYSICAL_TILE = 2**32 - 1
_MOST_CYCLE = 2**64 - 1


def _new_figure(width: float, height: float) -> Figure:
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(width, height), dpi=100, layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def _target_axes(ax: Axes | None, width: float, height: float) -> tuple[Figure, Axes]:
    if ax is not None:
        return ax.figure, ax
    figure = _new_figure(width, height)
    return figure, figure.add_subplot()


def _say_nothing(ax: Axes, message: str, title: str | None) -> None:
    ax.text(0.5, 0.5, message, ha="center", va="center", transform=ax.transAxes, fontsize=12)
    ax.set_axis_off()
    if title:
        ax.set_title(title)


def _capture_label(profile: Profile) -> str:
    return os.path.basename(profile.name) or profile.name


def _set_title(ax: Axes, title: str | None, default: str) -> None:
    """`title` as matplotlib draws any text, or else `default`, which names the capture,
    as plain text."""
    if title is not None:
        ax.set_title(title)
    else:
        ax.set_title(default, **PLAIN_TEXT)


def _short(label: str) -> str:
    if len(label) <= _LONGEST_LABEL:
        return label
    return label[: _LONGEST_LABEL - 1] + "\u2026"


# --- groups -----------------------------------------------------------------


def _checked_limit(limit: int | None) -> int | None:
    if limit is None:
        return None
    return whole_number("limit", limit, 2**63 - 1, minimum=1)


# The figures of a group groups() can draw as bars, each on its own axis:
# column of QueryResult.groups -> the axis's label, which names its unit.
GROUP_FIGURES: Final[dict[str, str]] = {
    "phase_cycles": "phase cycles (cycles in which any tile ran the group)",
    "work_cycles": "work cycles (sum of the samples' cycles)",
    "sample_count": "samples",
    "maximum_cycles": "longest sample (cycles)",
    "mean_cycles": "mean sample (cycles)",
    "average_active_tiles": "average active tiles",
    "phase_ms": "phase time (ms)",
    "tile_count": "tiles",
    "phase_count": "phases",
}
# The figure groups are ranked by unless a query's sort_by names another.
DEFAULT_GROUP_FIGURE: Final = "phase_cycles"

# The tail markers of the sample-cycles panel: column, label, marker, colour.
_TAIL_MARKS = (
    ("p50_cycles", "p50", "o", "black"),
    ("p95_cycles", "p95", "D", "tab:red"),
    ("maximum_cycles", "maximum", "|", "tab:purple"),
)


def _checked_figure(figure: str | None) -> str:
    if figure is None:
        return DEFAULT_GROUP_FIGURE
    if not isinstance(figure, str) or figure not in GROUP_FIGURES:
        raise ValueError(f"figure: expected one of {', '.join(GROUP_FIGURES)}, got {figure!r}")
    return figure


def _panel_pair(
    ax: Axes | tuple[Axes, Axes] | None, rows: int, size: tuple[float, float], lone: int,
    **layout: Any
) -> tuple[Figure, Axes | None, Axes | None]:
    """(figure, left panel, right panel) to draw `rows` groups on, sharing the rows.

    With no `ax`, a new figure `size` = (width, height of no row) with the
    two panels laid out by `layout`; with a pair, those; with one Axes, that
    one as panel `lone` (0 left, 1 right) and None as the other.
    """
    if ax is None:
        width, height = size
        figure = _new_figure(width, min(height + 0.32 * max(rows, 1), _TALLEST_FIGURE))
        left, right = figure.subplots(1, 2, sharey=True, **layout)
        return figure, left, right
    if isinstance(ax, (tuple, list)):
        left, right = ax
        return left.figure, left, right
    return (ax.figure, ax, None) if lone == 0 else (ax.figure, None, ax)


def _say_nothing_in_panels(ax: Axes | tuple[Axes, Axes] | None, message: str,
                           title: str | None) -> Figure:
    """A figure saying `message` where one panel or a pair would be drawn."""
    pair = isinstance(ax, (tuple, list))
    drawing, empty = _target_axes(ax[0] if pair else ax, 9.0, 1.9)
    _say_nothing(empty, message, title)
    if pair:
        ax[1].set_axis_off()
    return drawing


def _draw_tails(ax: Axes, shown: Any, lanes: np.ndarray) -> None:
    """The p50, p95 and longest sample of each group, on an axis of sample cycles."""
    for column, label, marker, colour in _TAIL_MARKS:
        ax.scatter(shown[column].to_numpy(np.float64), lanes, marker=marker, color=colour,
                   s=60, linewidths=2, zorder=3, label=label)
    # A thin line from p50 to the longest sample shows each group's tail at a glance.
    ax.hlines(lanes, shown["p50_cycles"].to_numpy(np.float64),
              shown["maximum_cycles"].to_numpy(np.float64), colors="grey", linewidths=0.8,
              zorder=2)
    ax.set_xlabel("sample cycles: p50, p95, longest")
    ax.set_xlim(left=0, right=max(float(shown["maximum_cycles"].max()), 1.0) * 1.05)
    ax.grid(axis="x", alpha=0.3)
    ax.tick_params(axis="y", left=False, labelleft=False)
    # Above the panel, where it hides no mark.
    ax.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=3, fontsize="small",
              frameon=False, handletextpad=0.2, columnspacing=1.0)


def groups(
    result: QueryResult,
    *,
    figure: str | None = None,
    ax: Axes | tuple[Axes, Axes] | None = None,
    limit: int | None = 20,
    title: str | None = None,
) -> Figure:
    """The groups of a query result: one figure as bars, the sample tails beside them.

    One row per group, in the report's order from top to bottom. The left
    panel draws `figure` (a column of result.groups, one of GROUP_FIGURES;
    default "phase_cycles", the figure the tool ranks groups by) as bars on
    its own axis. The right panel, sharing the rows, marks each group's
    sample cycles on an axis of their own: p50 (circle), p95 (diamond) and
    the longest sample (bar), joined by a line from p50 to the longest. No
    axis carries two unrelated quantities.

    With `ax` a pair of Axes, draws the bars into the first and the tails
    into the second; with one Axes, only the bars. At most `limit` groups are
    drawn (the first ones of the report; None draws all; past about 500 the
    figure stops growing). A result without groups gives a figure that says
    so. Raises ValueError for a `limit` below 1 or an unknown `figure`.
    """
    shown_limit = _checked_limit(limit)
    column = _checked_figure(figure)
    frame = result.groups
    total = len(frame)
    shown = frame if shown_limit is None else frame.iloc[:shown_limit]
    if total == 0:
        return _say_nothing_in_panels(ax, "no group: the query matched no sample", title)
    drawing, bars_ax, tails_ax = _panel_pair(ax, len(shown), (11.0, 1.6), 0, width_ratios=(3, 2))

    lanes = np.arange(len(shown))
    # Unknown times (no clock) are NaN: drawn as no bar.
    bars_ax.barh(lanes, shown[column].to_numpy(np.float64), height=0.6, color="tab:blue",
                 alpha=0.8, label=GROUP_FIGURES[column])
    bars_ax.set_yticks(lanes, [_short(str(name)) for name in shown["name"]], **PLAIN_TEXT)
    bars_ax.set_ylim(len(shown) - 0.5, -0.5)  # the report's first group on top
    bars_ax.set_xlabel(GROUP_FIGURES[column])
    bars_ax.set_xlim(left=0)
    bars_ax.grid(axis="x", alpha=0.3)
    if shown[column].isna().all():
        bars_ax.text(0.5, 0.5, "unknown: the capture names no clock", ha="center",
                     va="center", transform=bars_ax.transAxes, fontsize=12)
    if tails_ax is not None:
        _draw_tails(tails_ax, shown, lanes)
        tails_ax.set_ylim(bars_ax.get_ylim())

    if title is None:
        name = column.replace("_", " ")
        title = f"{name} of {total} groups" if len(shown) == total else \
            f"{name} of the first {len(shown)} of {total} groups"
    if ax is None:
        drawing.suptitle(title)
    else:
        bars_ax.set_title(title)
    return drawing


# --- tile heat map ----------------------------------------------------------


def _tile_sums(profile: Profile, value: str) -> tuple[np.ndarray, np.ndarray]:
    """(physical tile per row, cycles per row) for `value`."""
    if value == "busy":
        samples = profile.samples(metadata=False)
        kinds = samples["kind"].cat
        working = kinds.codes.to_numpy() != kinds.categories.get_loc("idle")
        return (samples["physical_tile"].to_numpy()[working],
                samples["duration"].to_numpy()[working])
    roles = profile.roles()
    return roles["physical_tile"].to_numpy(), roles[value].to_numpy()


def _grid_columns(cells: int) -> int:
    """Columns of a grid of `cells`: wider than tall, and without a ragged row if it can.

    The divisor of `cells` nearest to sqrt(1.5 cells) when one lies between
    sqrt(cells) and 2 sqrt(cells) (1472 tiles: 46 columns of 32 rows), else
    ceil(sqrt(1.5 cells)).
    """
    wanted = math.sqrt(1.5 * cells)
    low, high = math.ceil(math.sqrt(cells)), math.floor(2 * math.sqrt(cells))
    divisors = [d for d in range(low, high + 1) if cells % d == 0]
    if divisors:
        return min(divisors, key=lambda d: abs(d - wanted))
    return max(1, math.ceil(wanted))


def _checked_columns(columns: int | None, cells: int) -> int:
    if columns is None:
        return _grid_columns(cells)
    return whole_number("columns", columns, MAX_HEATMAP_CELLS, minimum=1)


def tile_heatmap(
    profile: Profile | Diff,
    *,
    value: str | None = None,
    columns: int | None = None,
    ax: Axes | None = None,
    title: str | None = None,
) -> Figure:
    """A heat map of one number per physical tile, laid out as a grid.

    Given a Diff grouped by tile (``kadu.diff(a, b, group_by="tile")``), draws
    each tile's change on a diverging scale centred on 0 (see
    _diff_tile_heatmap below); given a Profile, as follows.

    The cell of physical tile t is row t // columns, column t % columns,
    read from the top left; cells of numbers the capture has no tile for
    are grey. `columns` defaults to about sqrt(1.5 n) for n cells, a divisor
    of n where one fits (1472 tiles: 46 columns of 32 rows). A cell's colour
    is the tile's sum, over every tile profile with its number, of:

    - "busy": busy cycles, the durations of the tile's samples whose kind is
      not idle (exchange, compute, synchronization);
    - "send", "receive", "simultaneous", "partner_busy", "idle",
      "window_cycles": that column of Profile.roles(), the cycles of each
      exchange role over the tile's exchange windows (there "idle" is the
      window's cycles with no activity, not idle samples).

    For a Diff, `value` is one of DIFF_TILE_VALUES (default "change"):

    - "change": the signed change new - base of the diff's ranking figure
      (cycles; a tile only on one side changes by all of its figure);
    - "percent": that change in percent of the base figure (tiles only in
      the new capture, with no base, are grey);
    - "shift": the Hodges-Lehmann shift of a sample (cycles; untested
      tiles are grey).

    The colour scale runs from -m to m, m the largest magnitude drawn, so
    that white is no change; tiles slower or faster beyond noise carry a
    black dot.

    Sums are counted in float64, exact below 2**53 cycles per tile. The cost
    is one pass over the samples (or the roles) with numpy. Raises
    ValueError for an unknown `value` (naming the choices), a `columns`
    outside 1 to MAX_HEATMAP_CELLS, or a physical number at or past
    MAX_HEATMAP_CELLS.
    """
    from ._diff import Diff

    if isinstance(profile, Diff):
        return _diff_tile_heatmap(profile, value, columns, ax, title)
    value = "busy" if value is None else value
    if value not in TILE_VALUES:
        raise ValueError(f"unknown value {value!r}: choose one of {', '.join(TILE_VALUES)}")
    present = profile.tiles()["physical_tile"].to_numpy()
    if len(present) == 0:
        figure, ax = _target_axes(ax, 6.0, 4.0)
        _say_nothing(ax, "no tile: the capture is empty", title)
        return figure
    rows, grid_columns = _grid_shape(present, columns)

    tiles, cycles = _tile_sums(profile, value)
    sums = np.bincount(tiles, weights=cycles.astype(np.float64), minlength=int(present.max()) + 1)
    grid = _tile_grid(rows, grid_columns, present, sums[present])

    figure, ax = _heatmap_axes(ax, rows, grid_columns)
    from matplotlib import colormaps

    palette = colormaps["viridis"].with_extremes(bad="lightgrey")
    image = ax.imshow(grid, cmap=palette, interpolation="nearest", aspect="equal",
                      origin="upper")
    label = "busy cycles" if value == "busy" else f"{value} cycles"
    figure.colorbar(image, ax=ax, label=f"{label} per tile (cycles)", shrink=0.9)
    _set_title(ax, title, f"{label} per tile: {_capture_label(profile)}")
    return figure


def _grid_shape(tiles: np.ndarray, columns: int | None) -> tuple[int, int]:
    """(rows, columns) of a heat map holding the physical `tiles` (at least one).

    Raises ValueError for a tile past MAX_HEATMAP_CELLS or a bad `columns`.
    """
    cells = int(tiles.max()) + 1
    if cells > MAX_HEATMAP_CELLS:
        raise ValueError(f"physical tile {cells - 1} is past the heat map's "
                         f"{MAX_HEATMAP_CELLS} cells")
    grid_columns = _checked_columns(columns, cells)
    return -(-cells // grid_columns), grid_columns


def _tile_grid(rows: int, grid_columns: int, tiles: np.ndarray, values: np.ndarray) -> Any:
    """A masked `rows` x `grid_columns` grid of `values` at their physical `tiles`.

    Cells of no tile, and NaN values, are masked: drawn grey, never as 0.
    """
    grid = np.ma.masked_all(rows * grid_columns, dtype=np.float64)
    grid[tiles] = np.ma.masked_invalid(values)
    return grid.reshape(rows, grid_columns)


def _heatmap_axes(ax: Axes | None, rows: int, grid_columns: int) -> tuple[Figure, Axes]:
    """The axes of a heat map of `rows` by `grid_columns` cells, labelled."""
    # Square cells across a 10-inch width, room for the labels, within reason.
    height = min(max(2.5, 1.2 + 8.0 * rows / grid_columns), 14.0)
    figure, ax = _target_axes(ax, 10.0, height)
    ax.set_xlabel(f"physical tile mod {grid_columns}")
    ax.set_ylabel(f"physical tile // {grid_columns}")
    return figure, ax


# What tile_heatmap can colour a diff's tiles by: column of Diff.frame -> the
# colour bar's label.
DIFF_TILE_VALUES: Final[dict[str, str]] = {
    "change": "change of {figure} per tile, new - base (cycles)",
    "percent": "change of {figure} per tile (% of base)",
    "shift": "shift of a sample per tile, new - base (cycles, Hodges-Lehmann)",
}


def _diff_tile_heatmap(result: Diff, value: str | None, columns: int | None, ax: Axes | None,
                       title: str | None) -> Figure:
    value = "change" if value is None else value
    if value not in DIFF_TILE_VALUES:
        raise ValueError(f"unknown value {value!r} for a diff: choose one of "
                         f"{', '.join(DIFF_TILE_VALUES)}")
    if result.group_by != "tile":
        raise ValueError(f"a diff grouped by {result.group_by} has no tiles: make it with "
                         "kadu.diff(base, new, group_by=\"tile\")")
    frame = result.frame
    if len(frame) == 0:
        figure, ax = _target_axes(ax, 6.0, 4.0)
        _say_nothing(ax, "no tile: the diff matched no sample", title)
        return figure
    tiles = frame["dimensions.physicalTile"].astype(np.int64).to_numpy()
    rows, grid_columns = _grid_shape(tiles, columns)
    values = frame[value].to_numpy(np.float64, na_value=np.nan)
    grid = _tile_grid(rows, grid_columns, tiles, values)

    figure, ax = _heatmap_axes(ax, rows, grid_columns)
    from matplotlib import colormaps

    # Red for longer, blue for shorter: ColorBrewer's RdBu, safe for the colour-blind.
    palette = colormaps["RdBu_r"].with_extremes(bad="lightgrey")
    finite = np.abs(values[np.isfinite(values)])
    reach = float(finite.max()) if finite.size and finite.max() > 0 else 1.0
    image = ax.imshow(grid, cmap=palette, vmin=-reach, vmax=reach, interpolation="nearest",
                      aspect="equal", origin="upper")
    label = DIFF_TILE_VALUES[value].format(figure=result.ranking_figure.replace("_", " "))
    figure.colorbar(image, ax=ax, label=label, shrink=0.9)
    beyond = frame["status"].isin(("slower", "faster")).to_numpy()
    if beyond.any():
        ax.scatter(tiles[beyond] % grid_columns, tiles[beyond] // grid_columns, s=12,
                   color="black", marker="o", label="beyond noise")
        ax.legend(loc="upper left", bbox_to_anchor=(0.0, -0.08), fontsize="small",
                  frameon=False)
    _set_title(ax, title, f"{value} per tile: {_side_label(result.base)} -> "
               f"{_side_label(result.new)}")
    return figure


# --- diff -------------------------------------------------------------------

# Colours of a diff's statuses, from Okabe and Ito's palette, which readers
# with any common colour-vision deficiency tell apart.
STATUS_COLOURS: Final[dict[str, str]] = {
    "slower": "#D55E00",  # vermillion
    "faster": "#0072B2",  # blue
    "same within noise": "#999999",  # grey
    "only in base": "#CC79A7",  # reddish purple
    "only in new": "#009E73",  # bluish green
}


def _side_label(side: Any) -> str:
    return os.path.basename(side.capture) or side.capture


def _shift_percent(shown: Any) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The shift and its interval's ends in % of the base median; NaN untested."""
    median = shown["base_p50_cycles"].to_numpy(np.float64, na_value=np.nan)
    median[median == 0] = np.nan
    return tuple(100.0 * shown[c].to_numpy(np.float64, na_value=np.nan) / median
                 for c in ("shift", "shift_low", "shift_high"))


def _lane_notes(ax: Axes, lanes: np.ndarray, notes: list[str]) -> None:
    """A grey note at 0 of each lane that draws no bar, saying why."""
    for lane, note in zip(lanes, notes):
        if note:
            ax.text(0.0, lane, f" {note}", ha="left", va="center", fontsize="small",
                    color="dimgrey", style="italic")


def diff(
    result: Diff,
    *,
    ax: Axes | tuple[Axes, Axes] | None = None,
    limit: int | None = 20,
    title: str | None = None,
) -> Figure:
    """What changed, group by group: the change of the ranking figure and the shift
    of a typical sample with its confidence interval.

    One row per group, in the diff's order (the largest change on top), each
    bar coloured by the group's status (STATUS_COLOURS). The left panel
    draws the percent change of the diff's ranking figure (new - base, in %
    of base; a group only in the new capture has none and says so). The
    right panel, sharing the rows, draws the Hodges-Lehmann shift of a
    sample, new - base, in % of the group's base median (p50), with its
    interval as error bars: a bar whose interval holds 0 is within noise.
    Groups the rank test left out (fewer than 8 samples on a side, or on
    one side only) draw no bar there and are marked "untested".

    With `ax` a pair of Axes, draws the panels into them; with one Axes,
    only the shift panel. At most `limit` groups are drawn (the first ones;
    None draws all). A diff without groups gives a figure that says so.
    Raises ValueError for a `limit` below 1.
    """
    shown_limit = _checked_limit(limit)
    frame = result.frame
    total = len(frame)
    shown = frame if shown_limit is None else frame.iloc[:shown_limit]
    if total == 0:
        return _say_nothing_in_panels(ax, "no group: the query matched no sample in either capture",
                                      title)
    drawing, percent_ax, shift_ax = _panel_pair(ax, len(shown), (12.0, 1.9), 1)
    lanes = np.arange(len(shown))
    statuses = [str(s) for s in shown["status"]]
    colours = [STATUS_COLOURS[s] for s in statuses]
    names = [_short(str(name)) for name in shown["name"]]

    shift, low, high = _shift_percent(shown)
    drawn = np.isfinite(shift)
    errors = np.vstack([shift - low, high - shift])
    shift_ax.barh(lanes[drawn], shift[drawn], height=0.6, color=np.array(colours)[drawn].tolist(),
                  xerr=errors[:, drawn], error_kw={"ecolor": "black", "capsize": 3,
                                                   "elinewidth": 1})
    untested = shown["p_value"].isna().to_numpy()
    _lane_notes(shift_ax, lanes, ["" if d else "untested" if u else "base p50 is 0"
                                  for d, u in zip(drawn, untested)])
    shift_ax.axvline(0.0, color="black", linewidth=0.8)
    shift_ax.set_xlabel(f"shift of a sample, new - base (% of base p50), "
                        f"{result.confidence:.0%} interval")
    shift_ax.grid(axis="x", alpha=0.3)

    for panel in (percent_ax, shift_ax):
        if panel is not None:
            panel.set_yticks(lanes, names, **PLAIN_TEXT)
            panel.set_ylim(len(shown) - 0.5, -0.5)  # the largest change on top
    if percent_ax is not None:
        percent = shown["percent"].to_numpy(np.float64, na_value=np.nan)
        known = np.isfinite(percent)
        percent_ax.barh(lanes[known], percent[known], height=0.6,
                        color=np.array(colours)[known].tolist())
        _lane_notes(percent_ax, lanes, ["" if k else ("only in new" if s == "only in new" else
                                                      "base is 0")
                                        for k, s in zip(known, statuses)])
        percent_ax.axvline(0.0, color="black", linewidth=0.8)
        percent_ax.set_xlabel(f"change of {result.ranking_figure.replace('_', ' ')}, "
                              "new - base (% of base)")
        percent_ax.grid(axis="x", alpha=0.3)
        if shift_ax is not percent_ax:
            shift_ax.tick_params(axis="y", left=False, labelleft=False)

    from matplotlib.patches import Patch

    present = [s for s in STATUS_COLOURS if s in statuses]
    handles = [Patch(color=STATUS_COLOURS[s], label=s) for s in present]
    shift_ax.legend(handles=handles, loc="lower center", bbox_to_anchor=(0.5, 1.0),
                    ncol=len(handles), fontsize="small", frameon=False)
    if title is None:
        what = f"{total} groups" if len(shown) == total else \
            f"the first {len(shown)} of {total} groups"
        title = (f"{_side_label(result.base)} -> {_side_label(result.new)}: {what} by "
                 f"{result.group_by}, {result.tested_groups} tested at alpha {result.alpha:g}")
        if ax is None:
            drawing.suptitle(title, **PLAIN_TEXT)
        else:
            (percent_ax or shift_ax).set_title(title, **PLAIN_TEXT)
    elif ax is None:
        drawing.suptitle(title)
    else:
        (percent_ax or shift_ax).set_title(title)
    return drawing


# --- timeline ---------------------------------------------------------------


def _counted(value: object, maximum: int, wanted: str) -> int:
    """`value` as an int from 0 to `maximum`; else an error of `wanted`, which names it."""
    try:
        number = whole(wanted, value)
    except SettingTypeError:
        raise SettingTypeError(f"{wanted} from 0 to {maximum}, got {value!r}") from None
    if not 0 <= number <= maximum:
        raise ValueError(f"{wanted} from 0 to {maximum}, got {number}")
    return number


def _checked_tiles(profile: Profile, tiles: int | Iterable[int] | None) -> np.ndarray:
    present = np.unique(profile.tiles()["physical_tile"].to_numpy())
    if tiles is None:
        if len(present) == 0:
            raise ValueError("the capture has no tile to draw")
        return present[:DEFAULT_TIMELINE_TILES]
    # One number is a list of one, as for Profile.query(tiles=...).
    listed = tiles if isinstance(tiles, Iterable) and not isinstance(tiles, (str, bytes)) \
        else [tiles]
    wanted = "tiles: expected whole physical tile numbers"
    chosen = np.array([_counted(t, _MOST_PHYSICAL_TILE, wanted) for t in listed], dtype=np.uint32)
    if chosen.size == 0:
        raise ValueError("tiles is empty: name at least one physical tile")
    unknown = np.setdiff1d(chosen, present)
    if unknown.size:
        listed = ", ".join(str(t) for t in unknown[:10]) + (", ..." if unknown.size > 10 else "")
        raise ValueError(f"the capture has no physical tile {listed}")
    # Repeats would draw one lane twice; the given order is kept.
    _, first = np.unique(chosen, return_index=True)
    return chosen[np.sort(first)]


def _checked_window(window: tuple[int, int] | None, starts: np.ndarray,
                    ends: np.ndarray) -> tuple[int, int]:
    if window is None:
        if len(starts) == 0:
            return 0, 1
        return int(starts.min()), max(int(ends.max()), int(starts.min()) + 1)
    try:
        start, end = window
    except (TypeError, ValueError):
        raise ValueError(f"window must be a (start, end) pair of cycles, not {window!r}") from None
    wanted = "window: bounds must be whole cycles"
    start, end = _counted(start, _MOST_CYCLE, wanted), _counted(end, _MOST_CYCLE, wanted)
    if start >= end:
        raise ValueError(f"window ({start}, {end}) is empty: its start must come before its end")
    return int(start), int(end)


def _rectangles(left: np.ndarray, right: np.ndarray, lane: np.ndarray) -> np.ndarray:
    """(n, 4, 2) corners of bars from `left` to `right`, 0.8 high, centred on `lane`."""
    corners = np.empty((len(left), 4, 2), dtype=np.float64)
    corners[:, [0, 1], 0] = left[:, None]
    corners[:, [2, 3], 0] = right[:, None]
    corners[:, [0, 3], 1] = (lane - 0.4)[:, None]
    corners[:, [1, 2], 1] = (lane + 0.4)[:, None]
    return corners


# Points of height per tile label, for a readable label: its font size and a gap.
_LANE_LABEL_POINTS = 1.6 * 10.0
# Kernel names on timeline bars: their size, and room left around them (points).
_BAR_LABEL_POINTS = 7.0
_BAR_LABEL_MARGIN = 4.0
# At most this many names on one timeline: past it, drawing them costs more
# than the bars, and so many names say little.
MAX_BAR_LABELS: Final = 2000


def _nice_step(least: float) -> int:
    """The smallest of 1, 2, 5, 10, 20, 50, ... that is at least `least`."""
    step = 1
    while True:
        for factor in (1, 2, 5):
            if step * factor >= least:
                return step * factor
        step *= 10


def _axes_points(figure: Figure, ax: Axes) -> tuple[float, float]:
    """(width, height) of `ax` in points, once the figure's layout has placed it."""
    engine = figure.get_layout_engine()
    if engine is not None:
        engine.execute(figure)
    box = ax.get_position()
    return (box.width * figure.get_figwidth() * 72.0, box.height * figure.get_figheight() * 72.0)


def _lane_ticks(ax: Axes, lanes_of: np.ndarray, height: float) -> None:
    """One "tile N" label per lane while they fit `height` points, else every k-th
    lane (k 1, 2, 5, 10, ...): many lanes make a readable column of labels, not a smear."""
    fitting = max(2, int(height // _LANE_LABEL_POINTS))
    step = _nice_step(len(lanes_of) / fitting)
    shown = np.arange(0, len(lanes_of), step)
    ax.set_yticks(shown, [f"tile {t}" for t in lanes_of[shown]])


def _label_widths(names: list[str]) -> np.ndarray:
    """The width in points of each name, drawn at the bars' label size."""
    from matplotlib.font_manager import FontProperties
    from matplotlib.textpath import TextToPath

    font = FontProperties(size=_BAR_LABEL_POINTS)
    measure = TextToPath()
    return np.array([measure.get_text_width_height_descent(name, font, ismath=False)[0]
                     for name in names])


def _name_bars(ax: Axes, left: np.ndarray, right: np.ndarray, lane: np.ndarray,
               kernels: Any, points: tuple[float, float], window: tuple[int, int],
               lanes: int) -> None:
    """Each bar's kernel, written in the middle of the bar where it fits in display space.

    A name fits when the bar is as wide as the name plus a margin, and the
    lane as tall as the text; bars without a kernel stay unnamed. At most
    MAX_BAR_LABELS names, the widest bars first.
    """
    width, height = points
    if height / lanes < _BAR_LABEL_POINTS * 1.3 or len(left) == 0:
        return
    codes = np.asarray(kernels.codes)
    names = [str(name) for name in kernels.categories]
    if not names:
        return
    needed = _label_widths(names) + 2 * _BAR_LABEL_MARGIN
    bar_points = (right - left) * (width / (window[1] - window[0]))
    named = codes >= 0
    fits = np.zeros(len(left), dtype=bool)
    fits[named] = bar_points[named] >= needed[codes[named]]
    fits[named] &= np.array([bool(names[c]) for c in codes[named]], dtype=bool)
    chosen = np.flatnonzero(fits)
    if len(chosen) > MAX_BAR_LABELS:
        chosen = chosen[np.argsort(-bar_points[chosen], kind="stable")[:MAX_BAR_LABELS]]
    for bar in chosen:
        ax.text((left[bar] + right[bar]) / 2, lane[bar], names[codes[bar]], ha="center",
                va="center", fontsize=_BAR_LABEL_POINTS, clip_on=True, **PLAIN_TEXT)


def _span_window(profile: Profile, window: tuple[int, int] | None) -> tuple[int, int]:
    """`window` checked, or the whole span: cycle 0 (where the earliest sample
    starts) to the latest sample end, at least one cycle."""
    if window is not None:
        return _checked_window(window, np.zeros(0), np.zeros(0))
    try:
        # The summary's window ends at the span when no end is given.
        span = profile.timeline(buckets=1, tiles=[0]).window[1]
    except ValueError:
        span = 0  # no tile, or no sample ends after cycle 0
    return 0, max(span, 1)


def _lane_rows(profile: Profile, lanes_of: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The tile positions of every lane's physical number, and each one's lane."""
    physical = profile.tiles()["physical_tile"].to_numpy()
    order = np.argsort(lanes_of, kind="stable")
    place = np.minimum(np.searchsorted(lanes_of[order], physical), len(lanes_of) - 1)
    chosen = lanes_of[order][place] == physical
    return np.flatnonzero(chosen).astype(np.uint32), order[place[chosen]]


def _kind_image(profile: Profile, rows: np.ndarray, lane_of_row: np.ndarray, lanes: int,
                window: tuple[int, int]) -> tuple[np.ndarray, tuple[float, float]]:
    """Per lane and bucket the colour of its kinds' shares of the bucket's
    cycles over white, and the cycles the buckets span."""
    from matplotlib.colors import to_rgb

    summary = profile.timeline(window[0], window[1], buckets=_TIMELINE_BUCKETS,
                               tiles=rows.tolist())
    # Rows sorted by lane, summed lane by lane; every lane holds a row.
    order = np.argsort(lane_of_row, kind="stable")
    firsts = np.searchsorted(lane_of_row[order], np.arange(lanes))
    cycles = np.add.reduceat(summary.kind_cycles[order].astype(np.float32), firsts, axis=0)
    # A lane holds as many tiles' cycles as tiles share its number; overlapping
    # samples can hold more, and then their shares fill the cell.
    capacity = np.bincount(lane_of_row, minlength=lanes)[:, None] * float(summary.bucket_cycles)
    shares = cycles / np.maximum(cycles.sum(axis=2), capacity)[:, :, None].astype(np.float32)
    colours = np.array([to_rgb(KIND_COLOURS[kind]) for kind in summary.kinds], dtype=np.float32)
    image = shares @ colours + (1.0 - shares.sum(axis=2))[:, :, None]
    end = summary.first_cycle + summary.buckets * summary.bucket_cycles
    # Bytes, not floats: matplotlib resamples a byte image several times faster.
    pixels = np.rint(np.clip(image, 0.0, 1.0) * 255.0).astype(np.uint8)
    return pixels, (float(summary.first_cycle), float(end))


def timeline(
    profile: Profile,
    *,
    tiles: int | Iterable[int] | None = None,
    window: tuple[int, int] | None = None,
    ax: Axes | None = None,
    title: str | None = None,
) -> Figure:
    """The samples of chosen tiles over a cycle window, one lane per tile.

    `tiles` are physical numbers, drawn top to bottom in the given order
    (default: the 16 lowest numbers in the capture; one number is a list of
    one); tile profiles sharing a number share a lane. `window` is `(start, end)` in cycles on the common
    time base, end excluded: the `offset` column of Profile.samples(), where
    a sample runs from offset to offset + cycles (default: the whole span).

    Up to MAX_TIMELINE_RECTANGLES samples in the window, samples are bars
    coloured by kind; one that overlaps the window is clipped to it, and one
    of zero cycles draws nothing. A bar wide enough on the drawn figure (its
    kernel's name plus a margin) carries that name in its middle, in lanes
    tall enough for the text. Past that many, however many there are, each
    lane is a row of buckets of cycles (from Profile.timeline), each coloured
    by its kinds' shares of its cycles over white: the exact sums, drawn as
    an image. Lanes are labelled
    "tile N" while the labels fit the axis' height; more lanes are labelled
    every 2nd, 5th, 10th, ... lane, so that 1472 lanes show a readable
    column of labels.

    ValueError for an empty `tiles`, a number the capture has no tile for,
    or an empty window.
    """
    lanes_of = _checked_tiles(profile, tiles)
    start, end = _span_window(profile, window)
    rows, lane_of_row = _lane_rows(profile, lanes_of)
    from . import _kadu

    few = _kadu.window_samples(profile._capture, rows.tolist(), start, end, False,
                               MAX_TIMELINE_RECTANGLES)
    figure, ax = _target_axes(ax, 12.0, min(1.5 + 0.3 * len(lanes_of), 14.0))
    from matplotlib.collections import PolyCollection
    from matplotlib.patches import Patch

    kinds = tuple(_kadu.step_kind_names)
    handles = [Patch(color=KIND_COLOURS[kind], label=kind) for kind in kinds]
    if few["complete"]:
        offsets = few["offset"].astype(np.int64)
        left = np.maximum(offsets, start).astype(np.float64)
        right = np.minimum(offsets + few["cycles"], end).astype(np.float64)
        lane = lane_of_row[few["row"]].astype(np.float64)
        for code, kind in enumerate(kinds):
            colour = KIND_COLOURS[kind]
            of_kind = few["kind"] == code
            # A thin edge in the fill colour keeps bars narrower than a pixel visible.
            bars = PolyCollection(_rectangles(left[of_kind], right[of_kind], lane[of_kind]),
                                  facecolors=colour, edgecolors=colour, linewidths=0.2,
                                  label=kind)
            ax.add_collection(bars)
        if len(left) == 0:
            ax.text(0.5, 0.5, "no sample in the window", ha="center", va="center",
                    transform=ax.transAxes, fontsize=12)
    else:
        image, (first, last) = _kind_image(profile, rows, lane_of_row, len(lanes_of),
                                           (start, end))
        ax.imshow(image, extent=(first, last, len(lanes_of) - 0.5, -0.5), aspect="auto",
                  interpolation="nearest", origin="upper")
    ax.set_xlim(start, end)
    ax.set_ylim(len(lanes_of) - 0.5, -0.5)
    ax.set_xlabel("cycles on the common time base")
    ax.ticklabel_format(axis="x", style="plain", useOffset=False)
    ax.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize="small")
    _set_title(ax, title, f"timeline of {len(lanes_of)} tiles, cycles {start} to {end}: "
               f"{_capture_label(profile)}")
    # Labels last: they are fitted to the axes as the layout leaves them.
    _lane_ticks(ax, lanes_of, _axes_points(figure, ax)[1])
    if few["complete"]:
        points = _axes_points(figure, ax)
        import pandas as pd

        _name_bars(ax, left, right, lane, pd.Categorical(few["kernel"]), points, (start, end),
                   len(lanes_of))
    return figure
