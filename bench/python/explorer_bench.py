#!/usr/bin/python3
"""The explorer page in headless Chromium on one capture, measured by the
page itself (performance.now() in window.kaduPerf), so the figures are what a
user's browser sees and no timing crosses the driver:

- first timeline: from the page's start (navigation) to the first whole
  timeline drawn sharp, median over runs, each a fresh load;
- input to sharp: a scripted sequence of 50 zoom and pan keys on the
  timeline, each waited out; per step, from the key's handler to the pixels
  drawn from a summary requested after it (0 when the picture in hand
  already covers the new view); median and p95;
- pan frames: a 40-move drag, the time of each frame drawn from the cached
  picture; median and max; and the time to paint a summary into a picture;
- the page's JS heap (performance.memory): the most seen after a step of
  the sequence, and what it holds after it (two seconds on, collected).

Usage: /usr/bin/python3 bench/python/explorer_bench.py [--runs N]
           [--tool build/release/tools/kadu/kadu] [CAPTURE.kadu]
Without CAPTURE, the 10 M-sample capture (1472 tiles x 6800 samples, seed 3)
is generated into the temporary folder first.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from pathlib import Path

from bench_captures import ten_million_sample_capture

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools/kadu/tests/browser"))
from explorer_test import SETTLED, Server, start_browser, wait  # noqa: E402

# 50 steps: zoom in, pan both ways, zoom out, larger pans, back in and out.
SEQUENCE = (
    ["+"] * 8 + ["\ue014"] * 10 + ["\ue012"] * 5 + ["-"] * 3 + ["\ue014"] * 5 + ["+"] * 4 + ["\ue012"] * 10 + ["-"] * 5
)


def percentile(values: list[float], fraction: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("capture", nargs="?", type=Path)
    parser.add_argument("--tool", type=Path, default=Path("build/release/tools/kadu/kadu"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    capture = args.capture or ten_million_sample_capture(args.tool)
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    server = Server(args.tool, capture)
    # gc() lets the heap figure count what the page holds, not garbage.
    driver = start_browser(1400, 1000, ("--js-flags=--expose-gc",))
    try:
        firsts = []
        for _ in range(args.runs):
            driver.get("about:blank")
            driver.get(server.url + "#tab=timeline")
            wait(driver, SETTLED, "the first timeline", timeout=120)
            firsts.append(driver.execute_script("return kaduPerf.firstTimeline"))
        canvas = driver.find_element(By.ID, "timeline-canvas")
        driver.execute_script("arguments[0].focus(); kaduPerf.steps.length = 0; kaduPerf.fetches.length = 0;", canvas)
        peak = 0
        for key in SEQUENCE:
            ActionChains(driver).send_keys(key).perform()
            wait(driver, SETTLED, f"sharp pixels after {key!r}", timeout=60)
            peak = max(peak, driver.execute_script("return kaduPerf.heap()") or 0)
        steps = [s["ms"] for s in driver.execute_script("return kaduPerf.steps")]
        fetches = driver.execute_script("return kaduPerf.fetches")
        # Summaries replaced a moment ago are still held by the network
        # layer: what the page keeps shows once they are let go.
        time.sleep(2)
        heap = driver.execute_script("gc(); return kaduPerf.heap()")
        driver.execute_script("kaduPerf.frames.length = 0; kaduPerf.paints.length = 0;")
        chain = ActionChains(driver).move_to_element(canvas).click_and_hold()
        for _ in range(40):
            chain = chain.move_by_offset(-5, 0)
        chain.release().perform()
        wait(driver, SETTLED, "sharp pixels after the drag", timeout=60)
        frames = driver.execute_script("return kaduPerf.frames")
        driver.get("about:blank")
        driver.get(server.url + "#tab=timeline")
        wait(driver, SETTLED, "the timeline", timeout=120)
        paints = driver.execute_script("return kaduPerf.paints")
    finally:
        driver.quit()
        server.stop()
    print(f"capture: {capture}")
    print(f"first timeline drawn: median {statistics.median(firsts):.0f} ms of {[round(f) for f in firsts]}")
    print(
        f"input to sharp over {len(steps)} steps: median {statistics.median(steps):.1f} ms, "
        f"p95 {percentile(steps, 0.95):.1f} ms, max {max(steps):.1f} ms"
    )
    print(f"  of which waiting for the summary (server and transfer): median {statistics.median(fetches):.1f} ms")
    print(f"pan frames from the cached picture: {len(frames)}, median {statistics.median(frames):.2f} ms, max {max(frames):.2f} ms")
    print(f"painting the whole timeline's summary: {statistics.median(paints):.1f} ms")
    if heap:
        print(f"JS heap: at most {peak / 2**20:.1f} MiB during the sequence, {heap / 2**20:.1f} MiB held after it")
    else:
        print("JS heap: not reported")


if __name__ == "__main__":
    main()
