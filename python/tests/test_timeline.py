"""Profile.timeline against sums of Profile.samples() made with pandas."""

from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

import kadu


@pytest.fixture(scope="module")
def capture() -> kadu.Profile:
    return kadu.generate(tiles=6, samples_per_tile=60, seed=7)


def _width(start: int, end: int, buckets: int) -> int:
    width = 1
    while -(-(end - start // width * width) // width) > buckets:
        width *= 2
    return width


def _expected(profile, start, end, buckets, tiles, shared_clock=False, kind=None, window=None,
              group=None):
    """The summary by brute force: every kept sample against every bucket."""
    samples = profile.samples(shared_clock=shared_clock, metadata=False)
    counts = profile.tiles()["sample_count"].to_numpy()
    position = np.repeat(np.arange(len(counts)), counts)
    offset = samples["offset"].to_numpy(np.int64)
    cycles = samples["cycles"].to_numpy(np.int64)
    keep = cycles > 0
    if kind is not None:
        keep &= (samples["kind"] == kind).to_numpy()
    s, e = offset, offset + cycles
    if window is not None:
        keep &= (e > window[0]) & (s < window[1])
        s, e = np.maximum(s, window[0]), np.minimum(e, window[1])
    span = int((offset + cycles).max())
    end = span if end is None else end
    width = _width(start, end, buckets)
    first = start // width * width
    count = -(-(end - first) // width)
    low = first + np.arange(count, dtype=np.int64) * width
    overlap = np.clip(np.minimum(e[:, None], low + width) - np.maximum(s[:, None], low), 0, None)
    rows = list(range(len(counts))) if tiles is None else list(tiles)
    row_of = np.full(len(counts), -1)
    row_of[rows] = np.arange(len(rows))
    kinds = samples["kind"].astype(str).map({k: i for i, k in enumerate(kadu.Timeline.kinds)})
    chosen = keep & (row_of[position] >= 0)
    kind_cycles = np.zeros((len(rows), count, 4), dtype=np.uint64)
    np.add.at(kind_cycles, (row_of[position[chosen]], slice(None), kinds.to_numpy()[chosen]),
              overlap[chosen].astype(np.uint64))
    group_cycles = None
    if group is not None:
        by, name = group
        names = {"kernel": samples["kernel"].astype(str).replace("", "(no kernel)"),
                 "operation": samples["operation"].astype(str),
                 "phase": "phase " + samples["phase"].astype(str) + "/"
                          + samples["epoch"].astype(str)}[by]
        grouped = chosen & (names == name).to_numpy()
        group_cycles = np.zeros((len(rows), count), dtype=np.uint64)
        np.add.at(group_cycles, row_of[position[grouped]], overlap[grouped].astype(np.uint64))
    starts = pd.DataFrame({"row": row_of[position], "bucket": (s - first) // width,
                           "length": e - s, "sample": samples.index.to_numpy()})[
        chosen & (s >= first) & (s < first + count * width)]
    sample_counts = np.zeros((len(rows), count), dtype=np.uint32)
    longest = np.zeros((len(rows), count), dtype=np.uint32)
    longest_sample = np.full((len(rows), count), -1, dtype=np.int64)
    for (row, bucket), cell in starts.groupby(["row", "bucket"]):
        sample_counts[row, bucket] = len(cell)
        top = cell.sort_values(["length", "sample"], ascending=[False, True]).iloc[0]
        longest[row, bucket] = top["length"]
        longest_sample[row, bucket] = top["sample"]
    return (first, width, count, kind_cycles, group_cycles, sample_counts, longest,
            longest_sample)


CASES = [
    pytest.param({}, {}, id="whole"),
    pytest.param({"start": 4096, "end": 4096 * 8, "buckets": 8}, {}, id="bucket-edges"),
    pytest.param({"start": 1234, "end": 98765, "buckets": 50}, {}, id="inside-edges"),
    pytest.param({"start": 60_000, "end": 10**9, "buckets": 7}, {}, id="past-the-span"),
    pytest.param({"tiles": [5, 0, 3], "buckets": 300}, {}, id="rows-reordered"),
    pytest.param({"buckets": 64}, {"shared_clock": True}, id="shared-clock"),
    pytest.param({"buckets": 64}, {"kind": "compute"}, id="kind"),
    pytest.param({"buckets": 100}, {"window": (5000, 20000)}, id="query-window"),
    pytest.param({"buckets": 100, "group_by": "operation"}, {}, id="group-operation"),
    pytest.param({"buckets": 100, "group_by": "phase", "group": "phase 1/0"}, {}, id="group-phase"),
    pytest.param({"buckets": 100, "group_by": "kernel"}, {}, id="group-kernel"),
]


@pytest.mark.parametrize("request_settings, query_settings", CASES)
def test_timeline_equals_sums_of_samples(capture, request_settings, query_settings):
    asked = {"start": None, "end": None, "buckets": 1000, "tiles": None, **request_settings}
    group = None
    if "group_by" in asked:
        samples = capture.samples(metadata=False)
        by = asked["group_by"]
        asked.setdefault("group", str(samples[by].iloc[3]) if by != "phase" else "phase 1/0")
        group = (by, asked["group"])
    timeline = capture.timeline(**asked, **query_settings)
    first, width, count, kinds, groups, counts, longest, numbers = _expected(
        capture, asked["start"] or 0, asked["end"], asked["buckets"], asked["tiles"],
        shared_clock=query_settings.get("shared_clock", False), kind=query_settings.get("kind"),
        window=query_settings.get("window"), group=group)
    assert (timeline.first_cycle, timeline.bucket_cycles, timeline.buckets) == (first, width, count)
    assert timeline.kind_cycles.shape == (len(timeline.tiles), count, 4)
    np.testing.assert_array_equal(timeline.kind_cycles, kinds)
    if groups is None:
        assert timeline.group_cycles is None
    else:
        assert groups.sum() > 0
        np.testing.assert_array_equal(timeline.group_cycles, groups)
    np.testing.assert_array_equal(timeline.sample_counts, counts)
    np.testing.assert_array_equal(timeline.longest_cycles, longest)
    np.testing.assert_array_equal(timeline.longest_sample, numbers)
    tiles = capture.tiles()
    expected_rows = asked["tiles"] or list(range(len(tiles)))
    np.testing.assert_array_equal(timeline.tiles, expected_rows)
    np.testing.assert_array_equal(timeline.physical_tiles,
                                  tiles["physical_tile"].to_numpy()[expected_rows])
    assert timeline.edges[0] == first and len(timeline.edges) == count + 1
    assert timeline.time_base["shared_clock"] == query_settings.get("shared_clock", False)


@pytest.mark.parametrize("settings, error, message", [
    ({"buckets": 0}, ValueError, "buckets"),
    ({"buckets": 16385}, ValueError, "buckets"),
    ({"start": 10, "end": 10}, ValueError, "holds no cycle"),
    ({"start": 10**9}, ValueError, "holds no cycle"),
    ({"tiles": [0, 6]}, ValueError, "tile 6 is not in the capture of 6 tiles"),
    ({"tiles": [1, 1]}, ValueError, "tile 1 is asked for twice"),
    ({"tiles": []}, ValueError, "an empty list keeps no row"),
    ({"group_by": "tile", "group": "tile 0"}, ValueError, "group_by"),
    ({"group_by": "kernel"}, ValueError, "group_by needs group"),
    ({"start": -1}, ValueError, "start"),
    ({"buckets": 1.5}, TypeError, "buckets"),
    ({"window": (10, 5)}, ValueError, "window"),
])
def test_timeline_refuses_bad_settings(capture, settings, error, message):
    with pytest.raises(error, match=message):
        capture.timeline(**settings)
