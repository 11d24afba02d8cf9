"""kadu.plot: the figures render to PNG without a display, and show the numbers they claim."""

from __future__ import annotations

import io
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import kadu
import kadu.plot

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
SOURCE_DIR = Path(os.environ.get("KADU_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLE = SOURCE_DIR / "examples" / "synthetic-8x50.kadu"
ROLE_VALUES = [v for v in kadu.plot.TILE_VALUES if v != "busy"]


@pytest.fixture(scope="module")
def generated() -> kadu.Profile:
    return kadu.generate(tiles=24, samples_per_tile=60, seed=3)


@pytest.fixture(scope="module")
def example() -> kadu.Profile:
    return kadu.open(EXAMPLE)


def _sample(index: int, kind: str, start: int, end: int, activities=()) -> dict:
    return {
        "step": {
            "local_index": index, "phase": index, "epoch": 0,
            "operation": f"{kind}/{index}", "kind": kind,
            "kernel": "k" if kind == "compute" else "", "metadata": [],
            "exchange_activities": [
                {"kind": k, "start_cycle": s, "end_cycle": e} for k, s, e in activities
            ],
            # The exchange window: the cycles the activities are counted over.
            "exchange_event_cycles": end - start if activities else 0,
        },
        "start_cycle": start,
        "end_cycle": end,
    }


@pytest.fixture(scope="module")
def scattered(tmp_path_factory) -> kadu.Profile:
    """Physical tiles 5, 2, 9 and 2 again (numbers with gaps, one repeated).

    Busy cycles by hand: tile 5 = 100 + 40 (its 50 idle cycles do not count),
    tile 2 = 50 + 20 over its two profiles, tile 9 = 30.
    """
    tiles = [
        (5, [_sample(0, "compute", 0, 100), _sample(1, "idle", 100, 150),
             _sample(2, "exchange", 150, 190, [("send", 0, 20)])]),
        (2, [_sample(0, "compute", 10, 60)]),
        (9, [_sample(0, "synchronization", 0, 30)]),
        (2, [_sample(1, "compute", 60, 80)]),
    ]
    document = {"clock_hz": 1000, "tiles": [
        {"physical_tile": number, "samples": samples} for number, samples in tiles]}
    path = tmp_path_factory.mktemp("plot") / "scattered.json"
    path.write_text(json.dumps(document))
    return kadu.open(path)


def _assert_png_with_content(path: Path) -> None:
    from matplotlib import image

    assert path.read_bytes()[:8] == PNG_SIGNATURE
    pixels = image.imread(path)[..., :3]
    # A figure of only a title and blank axes is nearly one colour.
    assert pixels.std() > 0.05
    assert len(np.unique(pixels.reshape(-1, 3), axis=0)) > 20


def _heatmap_cells(figure) -> np.ma.MaskedArray:
    return figure.axes[0].images[0].get_array()


# --- rendering ----------------------------------------------------------------


@pytest.mark.parametrize("capture", ["generated", "example"])
@pytest.mark.parametrize("draw", [
    pytest.param(lambda p: kadu.plot.groups(p.query(group_by="kernel")), id="groups"),
    pytest.param(lambda p: kadu.plot.tile_heatmap(p), id="heatmap-busy"),
    pytest.param(lambda p: kadu.plot.tile_heatmap(p, value="send"), id="heatmap-send"),
    pytest.param(lambda p: kadu.plot.timeline(p), id="timeline"),
])
def test_renders_png(request, tmp_path, capture, draw):
    figure = draw(request.getfixturevalue(capture))
    path = tmp_path / "figure.png"
    figure.savefig(path)
    _assert_png_with_content(path)


def test_needs_no_display_and_loads_matplotlib_only_for_plots(tmp_path):
    # An interactive backend with no display fails as soon as pyplot makes a
    # figure: the plots must not go through pyplot.
    script = f"""
import sys
import kadu
assert "matplotlib" not in sys.modules, "import kadu loaded matplotlib"
import kadu.plot
assert "matplotlib" not in sys.modules, "import kadu.plot loaded matplotlib"
profile = kadu.generate(tiles=4, samples_per_tile=20, seed=1)
kadu.plot.timeline(profile).savefig({str(tmp_path / "t.png")!r})
kadu.plot.tile_heatmap(profile).savefig({str(tmp_path / "h.png")!r})
kadu.plot.groups(profile.query()).savefig({str(tmp_path / "g.png")!r})
kadu.plot.diff(kadu.diff(profile, profile)).savefig({str(tmp_path / "d.png")!r})
assert "matplotlib.pyplot" not in sys.modules, "a plot used pyplot"
"""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["MPLBACKEND"] = "TkAgg"
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    for name in ("t.png", "h.png", "g.png", "d.png"):
        _assert_png_with_content(tmp_path / name)


def test_draws_into_a_given_axes(generated):
    from matplotlib.figure import Figure

    figure = Figure()
    left, right = figure.subplots(1, 2)
    assert kadu.plot.tile_heatmap(generated, ax=right) is figure
    assert kadu.plot.timeline(generated, ax=left) is figure
    assert right.images and left.collections


# --- groups -------------------------------------------------------------------


def test_groups_bars_and_marks_follow_the_report(generated):
    result = generated.query(group_by="kernel", sort_by="name")
    figure = kadu.plot.groups(result, limit=5)
    bars_axis, samples_axis = figure.axes[:2]
    expected = result.groups.iloc[:5]

    bars = sorted(bars_axis.patches, key=lambda bar: bar.get_y())
    assert [bar.get_width() for bar in bars] == list(expected["phase_cycles"])
    assert [t.get_text() for t in bars_axis.get_yticklabels()] == list(expected["name"])
    # The report's first group on top: the y axis runs downwards.
    bottom, top = bars_axis.get_ylim()
    assert bottom > top

    marks = {c.get_label(): c.get_offsets() for c in samples_axis.collections}
    for label, column in (("p50", "p50_cycles"), ("p95", "p95_cycles"),
                          ("maximum", "maximum_cycles")):
        offsets = marks[label]
        np.testing.assert_array_equal(offsets[:, 0], expected[column])
        np.testing.assert_array_equal(offsets[:, 1], np.arange(5))


def _overlap(a, b) -> bool:
    one, other = a.get_position(), b.get_position()
    return one.x0 < other.x1 and other.x0 < one.x1 and one.y0 < other.y1 and other.y0 < one.y1


@pytest.mark.parametrize("figure_name", [None, *kadu.plot.GROUP_FIGURES])
def test_groups_draw_one_quantity_per_axis(generated, figure_name):
    result = generated.query(group_by="kernel")
    figure = kadu.plot.groups(result, figure=figure_name, limit=6)
    figure.canvas.draw()  # the layout places the panels
    assert len(figure.axes) == 2
    bars_axis, tails_axis = figure.axes
    # Two panels side by side, never one axis drawn over another (a twin).
    assert not _overlap(bars_axis, tails_axis)
    column = figure_name or "phase_cycles"
    widths = [bar.get_width() for bar in sorted(bars_axis.patches, key=lambda b: b.get_y())]
    np.testing.assert_array_equal(widths, result.groups[column].iloc[:6].to_numpy(np.float64))
    assert bars_axis.get_xlabel() == kadu.plot.GROUP_FIGURES[column]
    assert not bars_axis.collections  # no tail mark on the figure's axis
    assert not tails_axis.patches and "sample cycles" in tails_axis.get_xlabel()
    assert column.replace("_", " ") in figure._suptitle.get_text()


def test_groups_of_times_without_a_clock_say_so():
    result = kadu.generate(tiles=3, samples_per_tile=20, clock_hz=0).query()
    figure = kadu.plot.groups(result, figure="phase_ms")
    assert "no clock" in " ".join(t.get_text() for t in figure.axes[0].texts)
    assert not kadu.plot.groups(result).axes[0].texts


def test_groups_into_given_axes(generated):
    from matplotlib.figure import Figure

    result = generated.query(group_by="kernel")
    figure = Figure()
    one = figure.add_subplot(2, 1, 1)
    assert kadu.plot.groups(result, ax=one, figure="work_cycles", limit=4) is figure
    assert len(one.patches) == 4 and not one.collections and len(figure.axes) == 1
    bars, tails = figure.add_subplot(2, 2, 3), figure.add_subplot(2, 2, 4)
    kadu.plot.groups(result, ax=(bars, tails), limit=4)
    assert len(bars.patches) == 4 and len(tails.collections) >= 3 and len(figure.axes) == 3


@pytest.mark.parametrize("figure_name", ["phase", "p50_cycles", "name", 3])
def test_groups_refuse_an_unknown_figure(generated, figure_name):
    with pytest.raises(ValueError, match="figure: expected one of phase_cycles, work_cycles"):
        kadu.plot.groups(generated.query(), figure=figure_name)


def test_groups_limit_none_draws_every_group(generated):
    result = generated.query(group_by="kernel")
    assert len(result.groups) > 20
    assert len(kadu.plot.groups(result, limit=None).axes[0].patches) == len(result.groups)
    assert len(kadu.plot.groups(result).axes[0].patches) == 20


def test_groups_of_an_empty_result_say_so(tmp_path, generated):
    result = generated.query(kernel="no such kernel")
    assert result.groups.empty
    figure = kadu.plot.groups(result)
    assert "no group" in " ".join(t.get_text() for t in figure.axes[0].texts)
    assert len(figure.axes) == 1  # the message alone, not beside an empty panel
    figure.savefig(tmp_path / "empty.png")
    assert (tmp_path / "empty.png").read_bytes()[:8] == PNG_SIGNATURE


# --- heat map -----------------------------------------------------------------


def test_heatmap_places_busy_cycles_by_physical_tile(scattered):
    cells = _heatmap_cells(kadu.plot.tile_heatmap(scattered, columns=4))
    assert cells.shape == (3, 4)  # tiles 0..9 in rows of 4, two cells to spare
    flat = cells.reshape(-1)
    assert flat[5] == 140 and flat[2] == 70 and flat[9] == 30
    # Numbers without a tile are masked, not zero.
    assert list(np.flatnonzero(~np.ma.getmaskarray(flat))) == [2, 5, 9]


def test_heatmap_role_cells_by_physical_tile(scattered):
    roles = scattered.roles()
    assert list(roles["physical_tile"]) == [5]
    cells = _heatmap_cells(kadu.plot.tile_heatmap(scattered, value="send")).reshape(-1)
    assert cells[5] == roles["send"].sum() == 20
    window = _heatmap_cells(kadu.plot.tile_heatmap(scattered, value="window_cycles"))
    assert window.reshape(-1)[5] == 40
    # Tiles with no exchange window hold 0, tiles with no number stay masked.
    assert cells[2] == 0 and cells[9] == 0 and cells.mask[0]


def _busy_by_tile(profile: kadu.Profile) -> pd.Series:
    samples = profile.samples(metadata=False)
    working = samples[samples["kind"] != "idle"]
    return working.groupby("physical_tile")["duration"].sum()


@pytest.mark.parametrize("value", ["busy", *ROLE_VALUES])
@pytest.mark.parametrize("capture", ["generated", "example"])
def test_heatmap_cells_hold_the_tile_sums(request, capture, value):
    profile = request.getfixturevalue(capture)
    if value == "busy":
        expected = _busy_by_tile(profile)
    else:
        expected = profile.roles().groupby("physical_tile")[value].sum()
    expected = expected.reindex(profile.tiles()["physical_tile"].unique(), fill_value=0)
    assert expected.sum() > 0

    cells = _heatmap_cells(kadu.plot.tile_heatmap(profile, value=value)).reshape(-1)
    np.testing.assert_array_equal(cells[expected.index.to_numpy()], expected.to_numpy())


def test_heatmap_of_1472_tiles_is_a_46_by_32_grid():
    profile = kadu.generate(tiles=1472, samples_per_tile=3, seed=5)
    cells = _heatmap_cells(kadu.plot.tile_heatmap(profile))
    assert cells.shape == (32, 46)
    assert not np.ma.getmaskarray(cells).any()
    expected = _busy_by_tile(profile)
    np.testing.assert_array_equal(cells.reshape(-1)[expected.index], expected.to_numpy())


@pytest.mark.parametrize("settings, message", [
    ({"value": "stall"}, "busy, send, receive, simultaneous, partner_busy, idle, window_cycles"),
    ({"value": "Busy"}, "unknown value 'Busy'"),
    ({"columns": 0}, "columns"),
])
def test_heatmap_refuses_bad_settings(generated, settings, message):
    with pytest.raises(ValueError, match=message):
        kadu.plot.tile_heatmap(generated, **settings)


# --- timeline -----------------------------------------------------------------


def _drawn_bars(figure) -> pd.DataFrame:
    """One row per drawn bar: kind, lane, left and right edge."""
    rows = []
    for collection in figure.axes[0].collections:
        for path in collection.get_paths():
            corners = path.vertices[:4]
            rows.append((collection.get_label(), round(corners[:, 1].mean()),
                         corners[:, 0].min(), corners[:, 0].max()))
    return pd.DataFrame(rows, columns=["kind", "lane", "left", "right"])


def _clipped_widths(profile, tiles, start, end) -> pd.Series:
    samples = profile.samples(metadata=False)
    samples = samples[samples["physical_tile"].isin(tiles)]
    left = samples["offset"].astype(np.int64).clip(lower=start)
    right = (samples["offset"].astype(np.int64) + samples["cycles"]).clip(upper=end)
    width = (right - left).clip(lower=0)
    lane = samples["physical_tile"].map({tile: i for i, tile in enumerate(tiles)})
    frame = pd.DataFrame({"kind": samples["kind"].astype(str), "lane": lane, "width": width})
    frame = frame[frame["width"] > 0]
    return frame.groupby(["lane", "kind"])["width"].sum()


def test_timeline_clips_samples_to_the_window(generated):
    span = generated.query().profile_span_cycles
    start, end = span // 3, span // 2
    tiles = [7, 2, 11]
    bars = _drawn_bars(kadu.plot.timeline(generated, tiles=tiles, window=(start, end)))

    assert bars["left"].min() == start and bars["right"].max() == end
    assert (bars["left"] < bars["right"]).all()
    drawn = bars.assign(width=bars["right"] - bars["left"]).groupby(["lane", "kind"])["width"]
    expected = _clipped_widths(generated, tiles, start, end)
    pd.testing.assert_series_equal(drawn.sum().astype(np.int64), expected.astype(np.int64),
                                   check_names=False)
    # Every lane is nearly full (the generator leaves few gaps): clipping
    # did not drop the samples across the window's edges.
    assert (expected.groupby(level="lane").sum() > 0.9 * (end - start)).all()


def test_timeline_default_covers_the_lowest_16_tiles_and_the_whole_span(generated):
    figure = kadu.plot.timeline(generated)
    axis = figure.axes[0]
    assert [t.get_text() for t in axis.get_yticklabels()] == [f"tile {t}" for t in range(16)]
    samples = generated.samples(metadata=False)
    assert axis.get_xlim() == (0, (samples["offset"] + samples["cycles"]).max())
    bars = _drawn_bars(figure)
    assert len(bars) == ((samples["physical_tile"] < 16) & (samples["cycles"] > 0)).sum()


@pytest.mark.parametrize("lanes", [1, 12, 60, 400, 1472])
def test_timeline_lane_labels_stay_readable(lanes):
    profile = kadu.generate(tiles=lanes, samples_per_tile=2, seed=5)
    figure = kadu.plot.timeline(profile, tiles=range(lanes))
    axis = figure.axes[0]
    figure.canvas.draw()
    ticks = axis.get_yticks()
    labels = [t.get_text() for t in axis.get_yticklabels()]
    # Each label is its lane's tile, lanes evenly spaced from the first.
    assert labels == [f"tile {int(t)}" for t in ticks] and ticks[0] == 0
    assert len(set(np.diff(ticks))) <= 1
    if lanes <= 12:
        assert len(ticks) == lanes
    # No two labels overlap: each one's box ends before the next begins.
    boxes = sorted((t.get_window_extent() for t in axis.get_yticklabels()), key=lambda b: b.y0)
    assert all(low.y1 <= high.y0 for low, high in zip(boxes, boxes[1:]))


def _kernel_capture(folder: Path) -> kadu.Profile:
    """Tile 0: a compute bar "wide_kernel" of 1000 cycles, one "narrow" of 5, an idle bar."""
    samples = [_sample(0, "compute", 0, 1000), _sample(1, "compute", 1000, 1005),
               _sample(2, "idle", 1005, 2000)]
    samples[0]["step"]["kernel"] = "wide_kernel"
    samples[1]["step"]["kernel"] = "narrow"
    path = folder / "kernels.json"
    path.write_text(json.dumps({"clock_hz": 1000, "tiles": [
        {"physical_tile": 0, "samples": samples}]}))
    return kadu.open(path)


@pytest.mark.parametrize("window, names", [
    ((0, 2000), ["wide_kernel"]),        # 1000 of 2000 cycles: wide enough; 5 cycles: not
    # In 20 cycles, the 5-cycle bar is wide, and so is the clipped end of the long one.
    ((990, 1010), ["wide_kernel", "narrow"]),
    ((0, 400_000), []),                  # a 1000-cycle bar is a few points wide
    ((1005, 2000), []),                  # an idle bar has no kernel to name
])
def test_timeline_names_kernels_on_bars_wide_enough(tmp_path, window, names):
    figure = kadu.plot.timeline(_kernel_capture(tmp_path), window=window)
    axis = figure.axes[0]
    texts = [t for t in axis.texts if t.get_text() != "no sample in the window"]
    assert [t.get_text() for t in texts] == names
    bars = _drawn_bars(figure)
    for text in texts:
        x, y = text.get_position()
        # Within its bar, in its lane.
        assert ((bars["left"] < x) & (x < bars["right"])).any() and y == 0


def test_timeline_names_no_kernel_in_lanes_too_thin_for_text():
    profile = kadu.generate(tiles=400, samples_per_tile=3, seed=5)
    figure = kadu.plot.timeline(profile, tiles=range(400))
    assert not figure.axes[0].texts


def test_timeline_window_without_samples_draws_no_bar(generated):
    span = generated.query().profile_span_cycles
    figure = kadu.plot.timeline(generated, window=(span + 10, span + 20))
    assert _drawn_bars(figure).empty
    assert "no sample" in " ".join(t.get_text() for t in figure.axes[0].texts)


@pytest.mark.parametrize("settings, message", [
    ({"tiles": []}, "tiles is empty"),
    ({"tiles": [3, 9999]}, "no physical tile 9999"),
    ({"tiles": ["3"]}, "whole physical tile numbers"),
    ({"window": (500, 500)}, "is empty"),
    ({"window": (900, 100)}, "is empty"),
    ({"window": (-1, 100)}, "whole cycles"),
    ({"window": 100}, "pair"),
])
def test_timeline_refuses_bad_selections(generated, settings, message):
    with pytest.raises(ValueError, match=message):
        kadu.plot.timeline(generated, **settings)


def _drawn_image(figure) -> np.ndarray:
    images = figure.axes[0].get_images()
    assert len(images) == 1
    return np.asarray(images[0].get_array())


def test_timeline_past_the_bar_limit_draws_kind_shares(generated, monkeypatch):
    monkeypatch.setattr(kadu.plot, "MAX_TIMELINE_RECTANGLES", 100)
    figure = kadu.plot.timeline(generated, tiles=[0, 1])
    assert _drawn_bars(figure).empty
    image = _drawn_image(figure)
    # Each pixel is its bucket's kinds mixed over white in their shares.
    summary = generated.timeline(0, int(figure.axes[0].get_xlim()[1]), buckets=2000, tiles=[0, 1])
    from matplotlib.colors import to_rgb

    colours = np.array([to_rgb(kadu.plot.KIND_COLOURS[k]) for k in summary.kinds])
    shares = summary.kind_cycles / float(summary.bucket_cycles)
    expected = shares @ colours + (1 - shares.sum(axis=2))[:, :, None]
    np.testing.assert_allclose(image / 255.0, expected, atol=0.5 / 255 + 1e-6)
    # One tile's 60 samples are still bars.
    assert len(_drawn_bars(kadu.plot.timeline(generated, tiles=[0]))) > 0


def test_timeline_draws_every_tile_of_a_large_capture():
    profile = kadu.generate(tiles=1472, samples_per_tile=200, seed=2)
    figure = kadu.plot.timeline(profile, tiles=range(1472))
    image = _drawn_image(figure)
    assert image.shape[0] == 1472
    # Busy cells are coloured, idle ones white, and most are busy.
    summary = profile.timeline(0, int(figure.axes[0].get_xlim()[1]), buckets=2000)
    busy = summary.kind_cycles.sum(axis=2) > 0
    assert busy.mean() > 0.5
    # A cell busy for under half a 255th of its cycles rounds to white.
    shares = summary.kind_cycles.sum(axis=2) / summary.bucket_cycles
    assert ((image.min(axis=2) < 255) == busy)[(shares == 0) | (shares > 0.01)].all()
    figure.savefig(io.BytesIO(), format="png")


# --- capture texts and numeric arguments ----------------------------------------


MATH_LOOKING = ["$x^{$", "a$b$c", r"\alpha_1^2", "50%$"]


def _named_capture(folder: Path, kernels: list[str], file_name: str) -> kadu.Profile:
    samples = [_sample(i, "compute", 100 * i, 100 * i + 50 + i) for i in range(len(kernels))]
    for sample, kernel in zip(samples, kernels):
        sample["step"]["kernel"] = kernel
    path = folder / file_name
    path.write_text(json.dumps({"clock_hz": 1000, "tiles": [
        {"physical_tile": 0, "samples": samples}]}))
    return kadu.open(path)


@pytest.mark.parametrize("draw, texts", [
    pytest.param(lambda p: kadu.plot.groups(p.query(sort_by="name")),
                 lambda f: [t.get_text() for t in f.axes[0].get_yticklabels()], id="groups"),
    pytest.param(lambda p: kadu.plot.tile_heatmap(p),
                 lambda f: [f.axes[0].get_title()], id="heatmap-title"),
    pytest.param(lambda p: kadu.plot.timeline(p),
                 lambda f: [f.axes[0].get_title()], id="timeline-title"),
])
def test_capture_texts_are_drawn_as_plain_text(tmp_path, draw, texts):
    from matplotlib import rc_context

    profile = _named_capture(tmp_path, MATH_LOOKING, "a$b$c.json")
    with rc_context({"text.usetex": False}):
        figure = draw(profile)
        figure.savefig(tmp_path / "figure.png")
    drawn = texts(figure)
    expected = sorted(MATH_LOOKING) if len(drawn) > 1 else None
    if expected:
        assert drawn == expected
    else:
        assert drawn[0].endswith("a$b$c.json")
    labels = figure.axes[0].get_yticklabels() if expected else [figure.axes[0].title]
    for label in labels:
        # What the renderer is given: the text itself, not math to lay out.
        assert label._preprocess_math(label.get_text()) == (label.get_text(), False)


# (function, argument, value, error, words of the message).
OUT_OF_RANGE = [
    ("groups", "limit", 0, ValueError, "limit: expected a whole number from 1"),
    ("groups", "limit", 2**64, ValueError, "limit: expected a whole number from 1"),
    ("groups", "limit", 1.5, TypeError, "limit: expected a whole number"),
    ("groups", "limit", np.bool_(True), TypeError, "limit: expected a whole number"),
    ("tile_heatmap", "columns", 2**40, ValueError, "columns: expected a whole number from 1 to"),
    ("tile_heatmap", "columns", np.uint64(2**63), ValueError, "columns: expected"),
    ("tile_heatmap", "columns", -3, ValueError, "columns: expected a whole number from 1 to"),
    ("tile_heatmap", "columns", "4", TypeError, "columns: expected a whole number"),
    ("timeline", "window", (0, 2**64), ValueError, "window: bounds must be whole cycles from 0"),
    ("timeline", "window", (0, 2**70), ValueError, "window: bounds must be whole cycles"),
    ("timeline", "window", (0.5, 10), TypeError, "window: bounds must be whole cycles"),
    ("timeline", "tiles", [2**32], ValueError, "tiles: expected whole physical tile numbers"),
    ("timeline", "tiles", [-1, 2**63], ValueError, "tiles: expected whole physical tile numbers"),
    ("timeline", "tiles", [2**70], ValueError, "tiles: expected whole physical tile numbers"),
    ("timeline", "tiles", [1.0], TypeError, "tiles: expected whole physical tile numbers"),
    ("timeline", "tiles", [np.bool_(True)], TypeError, "tiles: expected whole physical tile"),
]


@pytest.mark.parametrize("function, argument, value, error, message", OUT_OF_RANGE, ids=repr)
def test_numeric_arguments_are_checked(generated, function, argument, value, error, message):
    subject = generated.query(group_by="kernel") if function == "groups" else generated
    with pytest.raises(error, match=message):
        getattr(kadu.plot, function)(subject, **{argument: value})


@pytest.mark.parametrize("function, settings", [
    ("groups", {"limit": np.int8(2)}),
    ("tile_heatmap", {"columns": np.uint16(5)}),
    ("timeline", {"tiles": np.int64(3), "window": (np.uint64(0), np.int32(900))}),
    ("timeline", {"tiles": np.array([3, 1], dtype=np.uint8)}),
], ids=repr)
def test_numpy_numbers_are_taken_as_python_ones(generated, function, settings):
    subject = generated.query(group_by="kernel") if function == "groups" else generated
    plain = {k: (v.tolist() if hasattr(v, "tolist") else tuple(int(b) for b in v))
             for k, v in settings.items()}
    drawn, expected = (getattr(kadu.plot, function)(subject, **s) for s in (settings, plain))
    assert [t.get_text() for t in drawn.axes[0].get_yticklabels()] == \
        [t.get_text() for t in expected.axes[0].get_yticklabels()]
    assert drawn.axes[0].get_title() == expected.axes[0].get_title()


def test_every_group_of_a_long_result_fits_a_saved_figure(tmp_path):
    profile = kadu.generate(tiles=2500, samples_per_tile=2, seed=2)
    result = profile.query(group_by="tile", shared_clock=True)
    assert len(result.groups) == 2500  # at 0.32 inch a row, past Agg's 2^16 pixels at 100 dpi
    figure = kadu.plot.groups(result, limit=None)
    figure.savefig(tmp_path / "figure.png")
    assert len(figure.axes[0].get_yticklabels()) == 2500


def test_every_step_kind_has_a_colour_in_category_order(generated):
    # The timeline looks each kind category up by name.
    kinds = list(generated.samples()["kind"].cat.categories)
    assert kinds == list(kadu._kadu.step_kind_names)
    assert list(kadu.plot.KIND_COLOURS) == kinds


# --- diff ---------------------------------------------------------------------


@pytest.fixture(scope="module")
def kernel_diff(tmp_path_factory) -> kadu.Diff:
    """A capture against itself with its busiest kernel 30 % slower and two more
    tiles: one group slower, the rest within noise; tiles 6 and 7 only in new."""
    from test_diff import slowed_capture

    base = kadu.generate(tiles=6, samples_per_tile=1500, seed=21)
    kernel = str(base.query(kind="compute").groups.set_index("name")["sample_count"].idxmax())
    new = slowed_capture(base, kernel, 1.3, tmp_path_factory.mktemp("diff"))
    return kadu.diff(base, new)


@pytest.fixture(scope="module")
def tile_diff(tmp_path_factory) -> kadu.Diff:
    """Tiles 0 to 5 of two seeds, and tiles 6 and 7 only in the new capture."""
    return kadu.diff(kadu.generate(tiles=6, samples_per_tile=300, seed=4),
                     kadu.generate(tiles=8, samples_per_tile=300, seed=5), group_by="tile")


def _bar_container(ax):
    from matplotlib.container import BarContainer

    found = [c for c in ax.containers if isinstance(c, BarContainer)]
    assert len(found) <= 1
    return found[0] if found else None


def _bars(ax) -> list:
    container = _bar_container(ax)
    return list(container.patches) if container is not None else []


def _colour(patch) -> str:
    from matplotlib.colors import to_hex

    return to_hex(patch.get_facecolor(), keep_alpha=False).upper()


def test_diff_draws_each_groups_change_and_shift_in_its_status_colour(kernel_diff):
    figure = kadu.plot.diff(kernel_diff, limit=None)
    percent_ax, shift_ax = figure.axes
    frame = kernel_diff.frame
    assert [t.get_text() for t in percent_ax.get_yticklabels()] == list(frame["name"])
    assert (frame["status"] == "slower").sum() == 1
    # Percent panel: one bar per group, the percent change, coloured by status.
    bars = _bars(percent_ax)
    assert [b.get_width() for b in bars] == pytest.approx(list(frame["percent"]))
    assert [b.get_y() + b.get_height() / 2 for b in bars] == list(range(len(frame)))
    assert [_colour(b) for b in bars] == [kadu.plot.STATUS_COLOURS[s] for s in frame["status"]]
    # Shift panel: the shift in % of the base median, its interval as error bars.
    tested = frame[frame["p_value"].notna()]
    median = tested["base_p50_cycles"].astype(float)
    shifts = _bars(shift_ax)
    assert [b.get_width() for b in shifts] == pytest.approx(list(100 * tested["shift"] / median))
    assert [_colour(b) for b in shifts] == \
        [kadu.plot.STATUS_COLOURS[s] for s in tested["status"]]
    segments = _bar_container(shift_ax).errorbar.lines[2][0].get_segments()
    ends = [(s[0][0], s[1][0]) for s in segments]
    assert ends == pytest.approx(list(zip(100 * tested["shift_low"].astype(float) / median,
                                          100 * tested["shift_high"].astype(float) / median)))
    slower = frame.index[frame["status"] == "slower"][0]
    assert ends[list(tested.index).index(slower)][0] > 0  # beyond noise: the interval misses 0
    legend = [t.get_text() for t in shift_ax.get_legend().get_texts()]
    assert legend == ["slower", "same within noise"]


def test_diff_marks_untested_and_one_sided_groups(tile_diff):
    figure = kadu.plot.diff(tile_diff, limit=None)
    percent_ax, shift_ax = figure.axes
    frame = tile_diff.frame
    untested = frame["p_value"].isna().to_numpy()
    assert untested.sum() == 2  # tiles 6 and 7
    notes = {round(t.get_position()[1]): t.get_text().strip() for t in shift_ax.texts}
    assert notes == {lane: "untested" for lane in np.flatnonzero(untested)}
    assert len(_bars(shift_ax)) == len(frame) - 2
    percent_notes = {round(t.get_position()[1]): t.get_text().strip() for t in percent_ax.texts}
    assert percent_notes == {lane: "only in new" for lane in np.flatnonzero(untested)}
    assert [_colour(b) for b in _bars(percent_ax)] == \
        [kadu.plot.STATUS_COLOURS[s] for s in frame["status"] if s != "only in new"]


def test_diff_limit_axes_and_an_empty_diff(kernel_diff, tmp_path):
    from matplotlib.figure import Figure

    figure = kadu.plot.diff(kernel_diff, limit=3)
    assert len(figure.axes[0].get_yticklabels()) == 3
    assert "the first 3 of" in figure._suptitle.get_text()
    figure.savefig(tmp_path / "diff.png")
    _assert_png_with_content(tmp_path / "diff.png")
    given = Figure()
    one = given.subplots()
    assert kadu.plot.diff(kernel_diff, ax=one) is given
    assert len(_bars(one)) == 20  # the shift panel alone, every group tested
    assert one.get_xlabel().startswith("shift of a sample")
    empty = kadu.diff(kadu.generate(tiles=2, samples_per_tile=20), kadu.generate(tiles=2),
                      kernel="no such kernel")
    said = kadu.plot.diff(empty).axes[0].texts[0].get_text()
    assert said.startswith("no group")
    with pytest.raises(ValueError, match="limit"):
        kadu.plot.diff(kernel_diff, limit=0)


@pytest.mark.parametrize("value, column", [(None, "change"), ("change", "change"),
                                           ("percent", "percent"), ("shift", "shift")])
def test_heatmap_of_a_diff_draws_per_tile_deltas_centred_on_zero(tile_diff, value, column):
    figure = kadu.plot.tile_heatmap(tile_diff, value=value, columns=4)
    image = figure.axes[0].images[0]
    cells = image.get_array()
    assert cells.shape == (2, 4)
    frame = tile_diff.frame
    expected = dict(zip(frame["dimensions.physicalTile"].astype(int),
                        frame[column].to_numpy(np.float64, na_value=np.nan)))
    for tile in range(8):
        cell = cells[tile // 4, tile % 4]
        if np.isnan(expected[tile]):
            assert cell is np.ma.masked, tile  # drawn grey: no base, or untested
        else:
            assert cell == expected[tile], tile
    reach = np.nanmax(np.abs(list(expected.values())))
    assert (image.norm.vmin, image.norm.vmax) == (-reach, reach)
    assert image.get_cmap().name.startswith("RdBu_r")
    assert np.ma.count_masked(cells) == (2 if column in ("percent", "shift") else 0)
    # Signed: some tile lost cycles, and it is drawn below the middle of the scale.
    assert (frame["change"] < 0).any()


def test_heatmap_of_a_diff_dots_the_tiles_beyond_noise(tmp_path):
    from test_diff import slowed_capture

    base = kadu.generate(tiles=4, samples_per_tile=1500, seed=7)
    kernel = str(base.query(kind="compute").groups["name"][0])
    result = kadu.diff(base, slowed_capture(base, kernel, 1.5, tmp_path), group_by="tile",
                       kernel=kernel)
    beyond = result.frame[result.frame["status"] == "slower"]
    assert len(beyond) > 0
    figure = kadu.plot.tile_heatmap(result, columns=2)
    dots = figure.axes[0].collections[0].get_offsets()
    tiles = beyond["dimensions.physicalTile"].astype(int).to_numpy()
    assert sorted(map(tuple, np.asarray(dots))) == sorted(zip(tiles % 2, tiles // 2))


@pytest.mark.parametrize("settings, message", [
    ({"value": "busy"}, "unknown value 'busy' for a diff"),
    ({"columns": 0}, "columns"),
])
def test_heatmap_of_a_diff_refuses_bad_settings(tile_diff, kernel_diff, settings, message):
    with pytest.raises(ValueError, match=message):
        kadu.plot.tile_heatmap(tile_diff, **settings)
    with pytest.raises(ValueError, match='group_by="tile"'):
        kadu.plot.tile_heatmap(kernel_diff)
