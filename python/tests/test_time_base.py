"""One time base: samples(), query() and the tool's JSON name the same one."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Callable

import pytest

import kadu


@pytest.mark.parametrize("shared_clock", [False, True])
def test_samples_query_and_the_tool_name_one_time_base(
    example_capture: Path, tool_json: Callable[..., Any], shared_clock: bool
) -> None:
    profile = kadu.open(example_capture)
    frame = profile.samples(shared_clock=shared_clock, metadata=False)
    result = profile.query(shared_clock=shared_clock, samples=5)
    flags = ["--shared-clock"] if shared_clock else []
    named = tool_json("query", example_capture, "--format", "json", *flags)["time_base"]
    assert result.time_base == {
        "shared_clock": named["shared_clock"],
        "cropped_cycles": named["cropped_cycles"],
    }
    assert frame.attrs["time_base"] == result.time_base
    assert result.samples.attrs["time_base"] == result.time_base
    assert result.time_base["shared_clock"] is shared_clock
    # The example's tiles start apart: cropped, the entry span is not empty.
    assert (result.time_base["cropped_cycles"] == 0) is shared_clock
    # Each listed sample is a sample of the frame at the same offset.
    for listed in result.samples.itertuples():
        same_place = (frame.physical_tile == listed.physical_tile) & (
            frame.offset == listed.offset
        )
        assert same_place.any()
