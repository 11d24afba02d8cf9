"""The explorer page in a real browser: Debian's headless Chromium driving the
page `kadu serve` hands out, on a crafted capture where one tile is busy with
one kind in one window, so every check knows which pixels must show what.

Checks: the page loads and draws the timeline; the busy tile shows in the
kind's colour at its place and nowhere else; zoom by key and wheel and pan by
drag and key keep it there; a click on the tile map opens the tile in the
timeline; a click on a cell shows the sample's fields; a shift-drag across a
range gives the group table of that window and those tiles; the state is in
the URL; the page logs no error. `kadu serve BASE --compare NEW` on two
crafted captures where one tile's kernel is three times slower in NEW: the
Compare view's table calls it slower, the delta map shades that tile on the
slower side and the others neutral, and the side switch draws NEW's
timeline. Then a `kadu report` file opened from file:// draws the same with
the network cut off.

With KADU_SCREENSHOT_DIR set, also saves pictures of the page on a generated
capture there (the README's and docs/explorer.md's).

Usage: explorer_test.py KADU SCRATCH
Exit status 77 (a skip to ctest) only when the browser cannot start.
"""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# The crafted capture: tiles at positions 0..7 are physical tiles 10..17 (so
# a page that mixes positions and physical numbers shows it). Every tile
# starts together (no entry span to crop) with a short sync at the start and
# the end; tile position 5 alone computes kernel "hot" over cycles
# [BUSY_START, BUSY_END) on the time base.
TILES = 8
BUSY_TILE = 5
BUSY_START, BUSY_END = 1000, 2000
SPAN = 4000
ORIGIN = 100_000
COMPUTE = (0xE6, 0x9F, 0x00)  # palette.js: compute
WHITE = (255, 255, 255)
GROUP = (0x00, 0x9E, 0x73)  # palette.js: a chosen group


def fail(message: str) -> None:
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def step(local_index: int, kind: str, kernel: str, start: int, end: int) -> dict:
    return {
        "step": {
            "local_index": local_index,
            "phase": 0,
            "epoch": 0,
            "operation": f"op/{kernel}" if kernel else kind,
            "kind": kind,
            "kernel": kernel,
            "metadata": [{"name": "block", "value": str(local_index)}],
            "exchange_activities": [],
            "exchange_event_cycles": 0,
        },
        "start_cycle": ORIGIN + start,
        "end_cycle": ORIGIN + end,
    }


def crafted_capture() -> dict:
    tiles = []
    for position in range(TILES):
        samples = [step(0, "synchronization", "", 0, 10)]
        if position == BUSY_TILE:
            samples.append(step(1, "compute", "hot", BUSY_START, BUSY_END))
        samples.append(step(len(samples), "synchronization", "", SPAN - 10, SPAN))
        tiles.append({"physical_tile": 10 + position, "samples": samples})
    return {"format_version": 1, "clock_hz": 1_000_000_000, "tiles": tiles}


def start_browser(width: int = 1200, height: int = 900, extra: tuple[str, ...] = ()):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        fail(f"python3-selenium is missing ({error}); scripts/test installs it")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in (
        "--headless=new",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-dev-shm-usage",
        f"--window-size={width},{height}",
        "--force-device-scale-factor=1",
        "--enable-precise-memory-info",
        *extra,
    ):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except Exception as error:  # noqa: BLE001 - any failure to start is a skip
        print(f"SKIP: headless Chromium cannot start here: {error}", file=sys.stderr)
        sys.exit(SKIP)


class Server:
    """`kadu serve CAPTURE [FLAGS]` on a random port, and the URL it prints."""

    def __init__(self, kadu: Path, capture: Path, *flags: str):
        self.process = subprocess.Popen(
            [str(kadu), "serve", str(capture), *flags],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        line = self.process.stdout.readline().strip()
        if not line.startswith("http://"):
            self.stop()
            fail(f"kadu serve printed {line!r}, not its URL: {self.process.stderr.read()[:400]}")
        self.url = line

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def wait(driver, script: str, what: str, timeout: float = 20.0):
    """The first truthy value of `script`, polled; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.05)
    seen = driver.execute_script(
        "const a = window.kaduApp; if (!a) return 'no page';"
        "const t = a.timeline; return JSON.stringify({hash: location.hash, view: t.view, sharp: t.sharp(),"
        "pending: t.pending.length, messages: [...document.querySelectorAll('.message, #status')].map(m => m.textContent)})"
    )
    fail(f"timed out waiting for {what}; the page: {seen}")


# Resolves once the timeline is sharp for the view it shows now.
SETTLED = """
const t = window.kaduApp?.timeline;
return Boolean(t && window.kaduPerf.firstTimeline !== null && t.sharp() && !t.queued && t.pending.length === 0);
"""


def pixel(driver, tile: int, cycle: float):
    """The colour drawn for tile position `tile` at `cycle`, read back from the canvas."""
    return driver.execute_script(
        """
        const [tile, cycle] = arguments;
        const canvas = document.getElementById("timeline-canvas");
        const at = kaduApp.timeline.pointOf(tile, cycle);
        if (!at || at.x < 0 || at.x >= canvas.clientWidth) return null;
        const ratio = canvas.width / canvas.clientWidth;
        const data = canvas.getContext("2d").getImageData(Math.floor(at.x * ratio), Math.floor(at.y * ratio), 1, 1).data;
        return [data[0], data[1], data[2]];
        """,
        tile,
        cycle,
    )


def near(colour, want, tolerance: int = 6) -> bool:
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, want))


def check_pixels(driver, label: str) -> None:
    """The busy tile shows in compute's colour inside its window only; its
    neighbours stay blank there."""
    view = driver.execute_script("return kaduApp.timeline.view")
    cases = [
        (BUSY_TILE, (BUSY_START + BUSY_END) / 2, COMPUTE, "inside the busy window"),
        (BUSY_TILE, BUSY_START + 0.1 * (BUSY_END - BUSY_START), COMPUTE, "near the window's start"),
        (BUSY_TILE - 1, (BUSY_START + BUSY_END) / 2, WHITE, "on the tile above, idle then"),
        (BUSY_TILE + 1, (BUSY_START + BUSY_END) / 2, WHITE, "on the tile below, idle then"),
        (BUSY_TILE, BUSY_START - 300, WHITE, "before the window"),
        (BUSY_TILE, BUSY_END + 300, WHITE, "after the window"),
    ]
    # At a cycle or less a pixel, the window's edges fall between two cycles.
    if driver.execute_script("return kaduApp.timeline.cyclesPerPixel()") <= 0.5:
        cases += [
            (BUSY_TILE, BUSY_START + 0.5, COMPUTE, "the window's first cycle"),
            (BUSY_TILE, BUSY_START - 0.5, WHITE, "the cycle before the window"),
        ]
    checked = 0
    for tile, cycle, want, where in cases:
        if not view["start"] <= cycle < view["end"]:
            continue
        got = pixel(driver, tile, cycle)
        if not near(got, want):
            fail(f"{label}: tile {tile} at cycle {cycle:.0f} ({where}) is {got}, not {want}; view {view}")
        checked += 1
    if checked == 0:
        fail(f"{label}: the view {view} shows none of the busy window")
    print(f"ok: {label}: {checked} pixels where they belong, view {view['start']:.0f}-{view['end']:.0f}")


def press(driver, element, keys: str) -> None:
    from selenium.webdriver.common.action_chains import ActionChains

    driver.execute_script("arguments[0].focus()", element)
    ActionChains(driver).send_keys(keys).perform()


def canvas_offset(driver, tile: int, cycle: float):
    """The (x, y) of tile and cycle from the canvas's centre, as ActionChains counts."""
    return driver.execute_script(
        """
        const [tile, cycle] = arguments;
        const canvas = document.getElementById("timeline-canvas");
        const at = kaduApp.timeline.pointOf(tile, cycle);
        return [Math.round(at.x - canvas.clientWidth / 2), Math.round(at.y - canvas.clientHeight / 2)];
        """,
        tile,
        cycle,
    )


def errors(driver) -> list[str]:
    """Errors the page logged. A 409 is a superseded request the server
    declined, which the page asked it to do, so it is no fault."""
    out = []
    for entry in driver.get_log("browser"):
        if entry["level"] != "SEVERE":
            continue
        if entry.get("source") == "network" and "status of 409" in entry["message"]:
            continue
        out.append(entry["message"])
    return out


def check_page(driver, url: str) -> None:
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    driver.get(url + "#tab=timeline")
    wait(driver, SETTLED, "the first timeline")
    check_pixels(driver, "first draw")
    canvas = driver.find_element(By.ID, "timeline-canvas")

    before = driver.execute_script("return kaduApp.timeline.view")
    press(driver, canvas, "+")
    wait(driver, SETTLED, "sharp pixels after zooming in by key")
    after = driver.execute_script("return kaduApp.timeline.view")
    ratio = (after["end"] - after["start"]) / (before["end"] - before["start"])
    if abs(ratio - 0.5) > 0.01:
        fail(f"'+' zoomed the view from {before} to {after}, not to half")
    check_pixels(driver, "zoomed in by key")

    # The wheel zooms anchored at the pointer: the cycle under it stays put.
    dx, dy = canvas_offset(driver, BUSY_TILE, (BUSY_START + BUSY_END) / 2)
    anchor = driver.execute_script(
        "const [x] = arguments; const t = kaduApp.timeline; return t.view.start + x * t.cyclesPerPixel();",
        dx + canvas.size["width"] / 2,
    )
    ActionChains(driver).scroll_to_element(canvas).perform()
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin

    ActionChains(driver).scroll_from_origin(ScrollOrigin.from_element(canvas, dx, dy), 0, -200).perform()
    wait(driver, SETTLED, "sharp pixels after the wheel")
    wheeled = driver.execute_script("return kaduApp.timeline.view")
    if wheeled["end"] - wheeled["start"] >= after["end"] - after["start"]:
        fail(f"the wheel did not zoom in: {after} -> {wheeled}")
    moved = driver.execute_script(
        "const [x] = arguments; const t = kaduApp.timeline; return t.view.start + x * t.cyclesPerPixel();",
        dx + canvas.size["width"] / 2,
    )
    if abs(moved - anchor) > 2 * driver.execute_script("return kaduApp.timeline.cyclesPerPixel()"):
        fail(f"the wheel moved the cycle under the pointer from {anchor:.1f} to {moved:.1f}")
    check_pixels(driver, "zoomed in by wheel")

    # Drag to the left: later cycles come into view by the dragged distance.
    before = wheeled
    cpp = driver.execute_script("return kaduApp.timeline.cyclesPerPixel()")
    ActionChains(driver).move_to_element_with_offset(canvas, 0, 0).click_and_hold().move_by_offset(
        -60, 0
    ).move_by_offset(-60, 0).release().perform()
    wait(driver, SETTLED, "sharp pixels after dragging")
    dragged = driver.execute_script("return kaduApp.timeline.view")
    if abs((dragged["start"] - before["start"]) - 120 * cpp) > 3 * cpp:
        fail(f"a 120-pixel drag moved the view from {before} to {dragged}, not by {120 * cpp:.0f} cycles")
    check_pixels(driver, "panned by drag")
    press(driver, canvas, "\ue012")  # left arrow
    wait(driver, SETTLED, "sharp pixels after the arrow key")
    check_pixels(driver, "panned by key")
    # Down to buckets of one cycle and beyond: still sharp, still in place.
    driver.execute_script(f"kaduApp.timeline.setView({BUSY_START} - 20, {BUSY_START} + 20); kaduApp.timeline.draw()")
    press(driver, canvas, "++")
    wait(driver, SETTLED, "sharp pixels zoomed in to single cycles")
    check_pixels(driver, "zoomed in to single cycles")
    press(driver, canvas, "0")
    wait(driver, SETTLED, "sharp pixels of the whole span again")
    press(driver, canvas, "+\ue012")
    wait(driver, SETTLED, "sharp pixels after zooming in and the arrow key")
    time.sleep(0.3)  # the page writes its address a moment after a move
    hash_text = driver.execute_script("return location.hash")
    view = driver.execute_script("return kaduApp.timeline.view")
    if f"t={int(view['start'])}:" not in hash_text:
        fail(f"the URL's hash {hash_text!r} does not hold the view {view}")
    command = driver.find_element(By.ID, "timeline-command").text
    if f"--window {int(view['start'])}:{int(view['end']) + 1}" not in command and f"--window {int(view['start'])}:{int(view['end'])}" not in command:
        fail(f"the timeline's command {command!r} does not give the view {view}")

    # A link reproduces the view.
    driver.get("about:blank")
    driver.get(url + hash_text)
    wait(driver, SETTLED, "the timeline of a shared link")
    again = driver.execute_script("return kaduApp.timeline.view")
    if abs(again["start"] - view["start"]) > 1 or abs(again["end"] - view["end"]) > 2:
        fail(f"the link {hash_text!r} opened the view {again}, not {view}")
    print(f"ok: zoom by key and wheel, pan by drag and key, the view in the link {hash_text}")

    # The tile map: the busy tile is the hottest; clicking it opens it.
    driver.get(url + "#tab=tiles")
    wait(driver, "return document.querySelectorAll('#hottest li').length > 0", "the hottest tiles")
    first = driver.find_element(By.CSS_SELECTOR, "#hottest li button").text
    if not first.startswith(f"tile {BUSY_TILE} (physical {10 + BUSY_TILE})"):
        fail(f"the hottest tile is {first!r}, not tile {BUSY_TILE}")
    tile_map = driver.find_element(By.ID, "tile-map")
    size = driver.execute_script("return kaduApp.tileMap.cellSize()")
    columns = driver.execute_script(f"return Math.ceil(Math.sqrt({TILES}))")
    x = (BUSY_TILE % columns + 0.5) * size - tile_map.size["width"] / 2
    y = (BUSY_TILE // columns + 0.5) * size - tile_map.size["height"] / 2
    ActionChains(driver).move_to_element_with_offset(tile_map, int(x), int(y)).click().perform()
    wait(driver, "return kaduApp.state.tab === 'timeline' && kaduApp.state.selected !== null", "the tile map's click")
    selected = driver.execute_script("return kaduApp.state.selected")
    if selected != BUSY_TILE:
        fail(f"clicking tile {BUSY_TILE} on the map selected tile {selected}")
    wait(driver, SETTLED, "the timeline of the clicked tile")
    check_pixels(driver, "opened from the tile map")
    print("ok: the tile map names the busy tile hottest and opens it in the timeline")

    # Hovering the busy cell names its tile and the kind's whole share.
    canvas = driver.find_element(By.ID, "timeline-canvas")
    dx, dy = canvas_offset(driver, BUSY_TILE, (BUSY_START + BUSY_END) / 2)
    ActionChains(driver).move_to_element_with_offset(canvas, dx, dy).perform()
    tip = wait(driver, "const t = document.getElementById('tooltip'); return t.hidden ? null : t.innerText;", "the tooltip")
    for want in (f"tile {BUSY_TILE} (physical {10 + BUSY_TILE})", "compute: 100%"):
        if want not in tip:
            fail(f"the tooltip over the busy cell lacks {want!r}: {tip!r}")

    # A click on the busy cell shows the sample's fields.
    ActionChains(driver).move_to_element_with_offset(canvas, dx, dy).click().perform()
    detail = wait(
        driver,
        "const d = document.getElementById('detail'); return d.querySelector('dl') ? d.innerText : null;",
        "the detail pane",
    )
    for want in ("hot", "compute", "op/hot", str(10 + BUSY_TILE), "block"):
        if want not in detail:
            fail(f"the detail pane lacks {want!r}: {detail!r}")
    print("ok: a click shows the sample's fields")

    # Shift-drag over the busy tile: the table of that window and tile.
    a = canvas_offset(driver, BUSY_TILE, BUSY_START + 200)
    b = canvas_offset(driver, BUSY_TILE, BUSY_START + 700)
    from selenium.webdriver.common.keys import Keys

    ActionChains(driver).move_to_element_with_offset(canvas, *a).key_down(Keys.SHIFT).click_and_hold().move_by_offset(
        (b[0] - a[0]) // 2, 0
    ).move_by_offset(b[0] - a[0] - (b[0] - a[0]) // 2, 0).release().key_up(Keys.SHIFT).perform()
    state = wait(
        driver,
        "const s = kaduApp.state; const t = document.getElementById('range-table');"
        "return s.pickStart !== null && t.dataset.window === `${s.pickStart}:${s.pickEnd}` ? s : null;",
        "the range's group table",
    )
    rows = driver.execute_script(
        "return [...document.querySelectorAll('#range-table tbody tr')].map(r => [...r.cells].map(c => c.innerText))"
    )
    want = min(state["pickEnd"], BUSY_END) - max(state["pickStart"], BUSY_START)
    if state["pickRows"] != str(BUSY_TILE):
        fail(f"the range holds rows {state['pickRows']!r}, not {BUSY_TILE}")
    if len(rows) != 1 or rows[0][0] != "hot" or rows[0][4].replace(",", "") != str(want):
        fail(f"the range {state['pickStart']}:{state['pickEnd']} gives {rows}, not hot with {want} work cycles")
    command = driver.find_element(By.ID, "range-command").text
    for part in (f"--window {state['pickStart']}:{state['pickEnd']}", f"--tile {10 + BUSY_TILE}"):
        if part not in command:
            fail(f"the range's command {command!r} lacks {part!r}")
    print(f"ok: the range {state['pickStart']}:{state['pickEnd']} of tile {BUSY_TILE} gives hot, {want} cycles")

    # The overview's controls reach the server: kind compute keeps hot alone.
    driver.get(url + "#kind=compute")
    wait(driver, "return document.querySelectorAll('#group-table tbody tr').length > 0", "the group table")
    names = driver.execute_script("return [...document.querySelectorAll('#group-table tbody tr')].map(r => r.cells[0].innerText)")
    if names != ["hot"]:
        fail(f"kind=compute lists groups {names}, not hot alone")
    print("ok: the overview's filters")

    # The address `kadu serve --shared-clock` prints starts on the shared clock.
    driver.get(url.replace("?", "?shared-clock=1&", 1) + "#tab=overview")
    wait(driver, "return document.querySelectorAll('#group-table tbody tr').length > 0", "the shared clock's table")
    ticked = driver.execute_script("return document.querySelector('[name=sharedClock]').checked")
    command = driver.find_element(By.ID, "query-command").text
    if not ticked or "--shared-clock" not in command:
        fail(f"shared-clock=1 in the address gives the box {ticked} and the command {command!r}")
    # Unticked there, it stays unticked in the link.
    driver.find_element(By.CSS_SELECTOR, "[name=sharedClock]").click()
    wait(driver, "return kaduApp.state.sharedClock === false", "the shared clock unticked")
    link = driver.current_url
    driver.get("about:blank")
    driver.get(link)
    wait(driver, "return document.querySelectorAll('#group-table tbody tr').length > 0", "the unticked clock's table")
    if driver.execute_script("return document.querySelector('[name=sharedClock]').checked"):
        fail(f"the link {link} of the shared clock unticked ticks it again")
    driver.get(url + "#kind=compute")

    # The longest sample is the busy one; its button opens it in the timeline.
    wait(driver, "return document.querySelectorAll('#longest-table tbody tr').length > 0", "the longest samples")
    first = driver.execute_script("return [...document.querySelector('#longest-table tbody tr').cells].map(c => c.innerText)")
    if first[1] != str(10 + BUSY_TILE) or first[3] != "hot" or first[7].replace(",", "") != str(BUSY_END - BUSY_START):
        fail(f"the longest sample is {first}, not hot on physical tile {10 + BUSY_TILE}")
    driver.find_element(By.CSS_SELECTOR, "#longest-table tbody tr button").click()
    wait(driver, "return kaduApp.state.tab === 'timeline' && kaduApp.state.selected !== null", "the longest sample's timeline")
    wait(driver, SETTLED, "the longest sample's timeline")
    check_pixels(driver, "the longest sample opened in the timeline")

    # By keyboard alone: the help opens and closes, number keys switch views,
    # arrows move along the tabs.
    driver.execute_script("document.activeElement.blur()")
    ActionChains(driver).send_keys("?").perform()
    wait(driver, "return !document.getElementById('help').hidden && document.activeElement.id === 'help'", "the help")
    ActionChains(driver).send_keys("\ue00c").perform()  # Escape
    wait(driver, "return document.getElementById('help').hidden", "the help to close")
    driver.execute_script("document.activeElement.blur()")
    ActionChains(driver).send_keys("2").perform()
    wait(driver, "return kaduApp.state.tab === 'tiles' && !document.getElementById('tiles').hidden", "key 2")
    driver.find_element(By.ID, "tab-tiles").send_keys("\ue014")  # right arrow
    wait(driver, "return kaduApp.state.tab === 'timeline' && document.activeElement.id === 'tab-timeline'", "the arrow on the tabs")
    print("ok: help, views and tabs by keyboard")

    logged = errors(driver)
    if logged:
        fail("the page logged errors:\n  " + "\n  ".join(logged))
    print("ok: no error in the browser's log")


@contextlib.contextmanager
def offline(driver):
    """The browser with its network cut off from a blank page on, restored after."""
    conditions = {"latency": 0, "downloadThroughput": -1, "uploadThroughput": -1}
    driver.get("about:blank")
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.emulateNetworkConditions", {"offline": True, **conditions})
    try:
        yield
    finally:
        driver.execute_cdp_cmd("Network.emulateNetworkConditions", {"offline": False, **conditions})


def check_report(driver, kadu: Path, capture: Path, scratch: Path) -> None:
    report = scratch / "report.html"
    make_report(kadu, capture, report)
    with offline(driver):
        driver.get(report.as_uri() + "#tab=timeline")
        wait(driver, SETTLED, "the report's timeline")
        check_pixels(driver, "the report from file://")
        driver.get(report.as_uri() + "#tab=overview")
        wait(driver, "return document.querySelectorAll('#group-table tbody tr').length > 0", "the report's group table")
        fetched = driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name).filter(n => !n.startsWith('data:'))"
        )
        if fetched:
            fail(f"the report fetched {fetched}")
    logged = errors(driver)
    if logged:
        fail("the report logged errors:\n  " + "\n  ".join(logged))
    print("ok: the report draws from file:// with the network cut off")


MESSAGES = "return [...document.querySelectorAll('.message, #status')].map(m => m.textContent).filter(Boolean)"


def group_names(driver) -> list[str]:
    return driver.execute_script("return [...document.querySelectorAll('#group-table tbody tr')].map(r => r.cells[0].innerText)")


def check_views(driver, url: str) -> None:
    """Groups picked by kind or tile, tile filters under a range and the
    rows, a link to a capture the server lacks, and the rows' tile labels."""
    # A kind's group leaves the pictures ungrouped (kind is no grouping of a
    # timeline); the timeline and the tile map stay whole.
    driver.get(url + "#group-by=kind")
    wait(driver, "return document.querySelectorAll('#group-table tbody tr button').length > 1", "the kind table")
    driver.execute_script(
        "[...document.querySelectorAll('#group-table tbody tr')].find(r => r.cells[0].innerText === 'compute').querySelector('button').click()"
    )
    wait(driver, "return kaduApp.state.group === 'compute'", "the picked kind")
    driver.execute_script("kaduApp.update({tab: 'timeline'})")
    wait(driver, SETTLED, "the timeline with a kind picked")
    check_pixels(driver, "a kind group picked")
    driver.execute_script("kaduApp.update({tab: 'tiles'})")
    wait(driver, "return document.querySelectorAll('#hottest li').length > 0", "the tile map with a kind picked")
    shown = driver.execute_script(MESSAGES)
    if shown:
        fail(f"picking the kind group compute shows {shown}")
    # A kernel's group shows in the group's colour where it runs.
    driver.get("about:blank")
    driver.get(url + "#tab=timeline&group=hot")
    wait(driver, SETTLED, "the timeline with kernel hot picked")
    # Read from the summary's picture: named sample boxes in their kinds'
    # colours cover it on screen at this zoom.
    got = driver.execute_script(
        """
        const [tile, cycle] = arguments;
        const t = kaduApp.timeline, s = t.picture.summary;
        const bucket = Math.floor((cycle - s.firstCycle) / s.bucketCycles);
        const d = t.picture.canvas.getContext("2d").getImageData(bucket, t.rowOf.get(tile), 1, 1).data;
        return [d[0], d[1], d[2]];
        """,
        BUSY_TILE,
        (BUSY_START + BUSY_END) / 2,
    )
    if not near(got, GROUP):
        fail(f"kernel hot picked shows {got} on its tile, not the group's colour {GROUP}")
    # A tile's group selects that tile.
    driver.get("about:blank")
    driver.get(url + "#group-by=tile")
    wait(driver, f"return [...document.querySelectorAll('#group-table tbody tr')].some(r => r.cells[0].innerText === 'tile {10 + BUSY_TILE}')", "the tile table")
    driver.execute_script(
        f"[...document.querySelectorAll('#group-table tbody tr')].find(r => r.cells[0].innerText === 'tile {10 + BUSY_TILE}').querySelector('button').click()"
    )
    wait(driver, f"return kaduApp.state.selected === {BUSY_TILE}", "the tile group's tile selected")
    driver.execute_script("kaduApp.update({tab: 'timeline'})")
    wait(driver, SETTLED, "the timeline with a tile picked")
    shown = driver.execute_script(MESSAGES)
    if shown:
        fail(f"picking the tile group shows {shown}")
    print("ok: kind and tile groups picked keep the pictures whole; a tile's group selects it")

    # The tile filter stays under a dragged range and the rows shown: the
    # rows narrow it, and a range none of whose tiles it keeps asks nothing.
    cases = [
        (f"tile={10 + BUSY_TILE}&pick-rows=3-6", f"--tile {10 + BUSY_TILE}", ["hot"]),
        ("tile=11-14,16&pick-rows=3-6", "--tile 13-14,16", []),
        ("tile=11&pick-rows=3-6", "(no tile", []),
    ]
    for fragment, want, groups in cases:
        driver.get("about:blank")
        driver.get(url + f"#tab=timeline&rows=3-6&pick={BUSY_START + 100}:{BUSY_START + 600}&{fragment}")
        wait(driver, f"return document.getElementById('range-table').dataset.window === '{BUSY_START + 100}:{BUSY_START + 600}'", f"the range of {fragment}")
        command = driver.find_element("id", "range-command").text
        names = driver.execute_script("return [...document.querySelectorAll('#range-table tbody tr')].map(r => r.cells[0].innerText)")
        if want not in command or names != groups:
            fail(f"the range of {fragment} gives the command {command!r} and groups {names}, not {want!r} and {groups}")
        wait(driver, SETTLED, f"the timeline of {fragment}")
        time.sleep(0.3)  # the command follows the view a moment later
        command = driver.find_element("id", "timeline-command").text
        if want not in command:
            fail(f"the timeline's command of {fragment} is {command!r}, lacking {want!r}")
    print("ok: ranges and the rows shown narrow the tile filter")

    # A link to a capture the server does not hold shows capture 0 and asks
    # for it, not for the one named.
    driver.get("about:blank")
    driver.get(url + "#c=7")
    wait(driver, "return document.querySelectorAll('#group-table tbody tr').length > 0", "the table of a link to capture 7")
    held = driver.execute_script("return [kaduApp.state.capture, location.hash]")
    if held[0] != 0 or "c=7" in held[1]:
        fail(f"a link to capture 7 keeps the state {held}")
    if driver.execute_script(MESSAGES):
        fail(f"a link to capture 7 shows {driver.execute_script(MESSAGES)}")

    # Tall rows each carry their physical tile's number.
    driver.get("about:blank")
    driver.get(url + "#tab=timeline")
    wait(driver, SETTLED, "the timeline")
    labels = driver.execute_script("return kaduApp.timeline.labels.map(l => l.text)")
    if labels != [str(10 + p) for p in range(TILES)]:
        fail(f"the rows are labelled {labels}, not with physical tiles 10-{9 + TILES}")
    print("ok: a link to a missing capture falls back to capture 0; rows carry their tiles")


def check_thin_labels(driver, kadu: Path, scratch: Path) -> None:
    """With 1472 rows of one pixel, every Nth row is labelled, never two
    labels closer than a line of text."""
    capture = scratch / "wide.kadu"
    subprocess.run(
        [str(kadu), "generate", "--tiles", "1472", "--samples-per-tile", "4", "-q", "-o", str(capture)], check=True
    )
    server = Server(kadu, capture)
    try:
        driver.get(server.url + "#tab=timeline")
        wait(driver, SETTLED, "the timeline of 1472 tiles", timeout=60)
        labels = driver.execute_script("return kaduApp.timeline.labels")
        physical = driver.execute_script("return kaduApp.capture.physical_tiles")
    finally:
        server.stop()
    gaps = [b["y"] - a["y"] for a, b in zip(labels, labels[1:])]
    if len(labels) < 50 or min(gaps) < 12:
        fail(f"1472 thin rows carry {len(labels)} labels, the closest {min(gaps, default=0)} pixels apart")
    if any(label["text"] != str(physical[label["row"]]) for label in labels):
        fail(f"thin rows' labels do not name their physical tiles: {labels[:5]}")
    print(f"ok: 1472 thin rows carry {len(labels)} labels, at least {min(gaps):.0f} pixels apart")


def open_report(driver, report: Path, fragment: str, ready: str, what: str) -> None:
    """`report` opened from file:// with the network cut off, waiting for `ready`."""
    with offline(driver):
        driver.get(report.as_uri() + fragment)
        wait(driver, ready, what)


def make_report(kadu: Path, capture: Path, report: Path, *flags: str) -> None:
    made = subprocess.run([str(kadu), "report", str(capture), "-o", str(report), *flags], capture_output=True, text=True)
    if made.returncode != 0:
        fail(f"kadu report {' '.join(flags)} failed: {made.stderr.strip()[:400]}")


def check_report_settings(driver, kadu: Path, capture: Path, scratch: Path) -> None:
    """Reports made with filters, --top and --shared-clock open on those
    settings and find every answer they ask for."""
    table = "return document.querySelectorAll('#group-table tbody tr').length > 0"
    report = scratch / "filtered.html"
    window = f"0:{BUSY_END + 500}"
    make_report(kadu, capture, report, "--kind", "synchronization,compute", "--top", "30", "--window", window)
    open_report(driver, report, "#tab=overview", table, "the filtered report's group table")
    state = driver.execute_script("return kaduApp.state")
    command = driver.find_element("id", "query-command").text
    for part in ("--kind compute,synchronization", f"--window {window}", "--limit 30"):
        if part not in command:
            fail(f"the filtered report's command {command!r} lacks {part!r}; state {state}")
    if "hot" not in group_names(driver) or driver.execute_script(MESSAGES):
        fail(f"the filtered report shows groups {group_names(driver)} and {driver.execute_script(MESSAGES)}")
    # The form read back (its boxes in their own order) asks for the same.
    driver.execute_script("document.getElementById('query-form').dispatchEvent(new Event('change'))")
    wait(driver, table, "the filtered report's table again")
    if driver.execute_script(MESSAGES):
        fail(f"the filtered report's form read back shows {driver.execute_script(MESSAGES)}")
    driver.execute_script("kaduApp.update({tab: 'timeline'})")
    wait(driver, SETTLED, "the filtered report's timeline")
    check_pixels(driver, "the filtered report")
    driver.execute_script("kaduApp.update({tab: 'tiles'})")
    wait(driver, "return document.querySelectorAll('#hottest li').length > 0", "the filtered report's tile map")
    first = driver.find_element("css selector", "#hottest li button").text
    if not first.startswith(f"tile {BUSY_TILE} ") or driver.execute_script(MESSAGES):
        fail(f"the filtered report's tile map names {first!r} first and shows {driver.execute_script(MESSAGES)}")
    print("ok: a report made with --kind, --top and --window opens on them")

    report = scratch / "shared.html"
    make_report(kadu, capture, report, "--shared-clock")
    open_report(driver, report, "#tab=overview", table, "the shared-clock report's group table")
    ticked = driver.execute_script("return document.querySelector('[name=sharedClock]').checked")
    command = driver.find_element("id", "query-command").text
    if not ticked or "--shared-clock" not in command or driver.execute_script(MESSAGES):
        fail(f"the shared-clock report ticks {ticked}, commands {command!r}, shows {driver.execute_script(MESSAGES)}")
    driver.execute_script("kaduApp.update({tab: 'timeline'})")
    wait(driver, SETTLED, "the shared-clock report's timeline")
    check_pixels(driver, "the shared-clock report")
    logged = errors(driver)
    if logged:
        fail("the reports logged errors:\n  " + "\n  ".join(logged))
    print("ok: a report made with --shared-clock opens on the shared clock")


def screenshots(kadu: Path, scratch: Path, folder: Path) -> None:
    """Pictures of the page on a generated capture of 1472 tiles."""
    folder.mkdir(parents=True, exist_ok=True)
    capture = scratch / "screenshots.kadu"
    subprocess.run(
        [str(kadu), "generate", "--tiles", "1472", "--samples-per-tile", "200", "-q", "-o", str(capture)],
        check=True,
    )
    server = Server(kadu, capture)
    driver = start_browser(1400, 900)
    try:
        views = [
            ("explorer-overview.png", "#tab=overview&limit=12"),
            ("explorer-tile-map.png", "#tab=tiles"),
            ("explorer-timeline.png", "#tab=timeline"),
            ("explorer-timeline-zoomed.png", "#tab=timeline&rows=0-23&t=20000:60000&sel=3"),
        ]
        for name, fragment in views:
            driver.get("about:blank")
            driver.get(server.url + fragment)
            if "timeline" in fragment:
                wait(driver, SETTLED, f"the timeline for {name}", timeout=60)
                if "rows=" in fragment:  # named boxes follow the summary
                    wait(driver, "return kaduApp.timeline.boxes !== null", f"the named samples of {name}", timeout=60)
            else:
                time.sleep(2.0)
            driver.save_screenshot(str(folder / name))
            print(f"ok: saved {folder / name}")
    finally:
        driver.quit()
        server.stop()
    compare_screenshot(kadu, scratch, folder)


def compare_screenshot(kadu: Path, scratch: Path, folder: Path) -> None:
    """The Compare view of two runs of one workload model, the new one with
    its busiest kernel 10 % slower and one tile 30 % slower."""
    base, changed = scratch / "compare-base.kadu", scratch / "compare-new.kadu"
    model = [str(kadu), "generate", "--model", "supersteps", "--tiles", "1472", "--samples-per-tile", "200", "-q"]
    subprocess.run([*model, "--seed", "1", "-o", str(base)], check=True)
    ranked = subprocess.run(
        [str(kadu), "query", str(base), "--kind", "compute", "--limit", "1", "--format", "json"],
        check=True,
        capture_output=True,
        text=True,
    )
    kernel = json.loads(ranked.stdout)["groups"][0]["name"]
    slower = ["--slower-kernel", f"{kernel}:10", "--slower-tile", "700:30"]
    subprocess.run([*model, "--seed", "2", *slower, "-o", str(changed)], check=True)
    server = Server(kadu, base, "--compare", str(changed))
    driver = start_browser(1400, 1300)
    try:
        # Compute steps alone: each tile's sync waits for the slowest, so
        # every tile's whole span grows alike.
        driver.get(server.url + "#tab=compare&limit=10&kind=compute")
        ready = "return document.querySelectorAll('#diff-table tbody tr').length > 0 && document.querySelectorAll('#delta-hottest li').length > 0"
        wait(driver, ready, "the Compare view", timeout=120)
        driver.save_screenshot(str(folder / "explorer-compare.png"))
        print(f"ok: saved {folder / 'explorer-compare.png'}")
    finally:
        driver.quit()
        server.stop()


# The compared pair: every tile runs kernel "steady" alike in both; tile
# position BUSY_TILE also runs kernel "hot" HOT_RUNS times back to back from
# HOT_START, each HOT_BASE cycles long in the base and HOT_NEW in the new:
# enough runs that the tile, not only the kernel, is slower beyond noise.
HOT_RUNS, HOT_START, HOT_BASE, HOT_NEW = 60, 1000, 50, 150
COMPARE_SPAN = 12000
SLOWER = (0xB2, 0x18, 0x2B)  # palette.js: the diverging scale's slower end
NEUTRAL = (0xF7, 0xF7, 0xF7)  # its middle: no change


def compared_capture(hot_cycles: int) -> dict:
    tiles = []
    for position in range(TILES):
        samples = [step(0, "synchronization", "", 0, 10)]
        for run in range(20):
            samples.append(step(len(samples), "compute", "steady", 100 + 40 * run, 140 + 40 * run))
        if position == BUSY_TILE:
            for run in range(HOT_RUNS):
                start = HOT_START + hot_cycles * run
                samples.append(step(len(samples), "compute", "hot", start, start + hot_cycles))
        samples.append(step(len(samples), "synchronization", "", COMPARE_SPAN - 10, COMPARE_SPAN))
        tiles.append({"physical_tile": 10 + position, "samples": samples})
    return {"format_version": 1, "clock_hz": 1_000_000_000, "tiles": tiles}


def delta_pixel(driver, tile: int):
    """The colour of tile position `tile` on the delta map, off its number."""
    return driver.execute_script(
        """
        const [tile] = arguments;
        const c = kaduApp.compare, canvas = document.getElementById("delta-map");
        const columns = Math.ceil(Math.sqrt(kaduApp.sides()[0].tiles)), size = c.cellSize();
        const ratio = canvas.width / canvas.clientWidth;
        const x = ((tile % columns) * size + 3) * ratio, y = (Math.floor(tile / columns) * size + 3) * ratio;
        const d = canvas.getContext("2d").getImageData(Math.floor(x), Math.floor(y), 1, 1).data;
        return [d[0], d[1], d[2]];
        """,
        tile,
    )


def diff_rows(driver) -> dict:
    return driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#diff-table tbody tr')]"
        ".map(r => [r.cells[0].innerText, [...r.cells].map(c => c.innerText)]))"
    )


def check_compare(driver, kadu: Path, scratch: Path) -> None:
    """`kadu serve BASE --compare NEW` where one tile's kernel is three times
    slower in NEW: the Compare view's table and delta map say so, and the
    side switch shows NEW's timeline."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    base, changed = scratch / "base.json", scratch / "new.json"
    base.write_text(json.dumps(compared_capture(HOT_BASE)))
    changed.write_text(json.dumps(compared_capture(HOT_NEW)))
    server = Server(kadu, base, "--compare", str(changed))
    try:
        driver.get("about:blank")
        driver.get(server.url + "#tab=compare")
        wait(driver, "return document.querySelectorAll('#diff-table tbody tr').length > 0", "the diff table")
        rows = diff_rows(driver)
        if rows.get("hot", [None, None])[1] != "slower":
            fail(f"the diff table's row of kernel hot is {rows.get('hot')}, not slower: {rows}")
        if rows.get("steady", [None, None])[1] != "same within noise":
            fail(f"the diff table's row of kernel steady is {rows.get('steady')}, not the same within noise")
        want_change = HOT_RUNS * (HOT_NEW - HOT_BASE)
        if rows["hot"][4].replace(",", "") != f"+{want_change}":
            fail(f"kernel hot's change is {rows['hot'][4]!r}, not +{want_change}")
        command = driver.find_element(By.ID, "compare-command").text
        if not command.startswith("kadu diff base.json new.json"):
            fail(f"the Compare view's command is {command!r}")
        # A heading sorts the table; again, the other way.
        heading = driver.find_element(By.CSS_SELECTOR, "#diff-table thead th:nth-child(5) button")
        heading.click()
        first = driver.execute_script("return document.querySelector('#diff-table tbody tr').cells[0].innerText")
        driver.find_element(By.CSS_SELECTOR, "#diff-table thead th:nth-child(5) button").click()
        last = driver.execute_script("return document.querySelector('#diff-table tbody tr:last-child').cells[0].innerText")
        if first != "hot" or last != "hot":
            fail(f"sorting by change puts {first!r} first, then {last!r} last; hot both times expected")
        print(f"ok: the diff table says hot is slower by {want_change} cycles, steady the same")

        wait(driver, "return document.querySelectorAll('#delta-hottest li button').length > 0", "the largest changes")
        named = driver.find_element(By.CSS_SELECTOR, "#delta-hottest li button").text
        if not named.startswith(f"tile {BUSY_TILE} (physical {10 + BUSY_TILE}): +") or "slower" not in named:
            fail(f"the largest change is {named!r}, not tile {BUSY_TILE} slower")
        hot = delta_pixel(driver, BUSY_TILE)
        if not near(hot, SLOWER, 10):
            fail(f"the delta map shows tile {BUSY_TILE} as {hot}, not the slower end {SLOWER}")
        for tile in range(TILES):
            if tile != BUSY_TILE and not near(delta_pixel(driver, tile), NEUTRAL, 4):
                fail(f"the delta map shows unchanged tile {tile} as {delta_pixel(driver, tile)}, not {NEUTRAL}")
        legend = driver.find_element(By.ID, "delta-legend").text
        if "slower" not in legend or "faster" not in legend:
            fail(f"the delta map's legend reads {legend!r}")
        print(f"ok: the delta map shades tile {BUSY_TILE} slower, the others neutral, and names it")

        # The side switch: NEW's timeline shows the longer runs where the
        # base is blank; the side is in the link.
        driver.execute_script("kaduApp.update({tab: 'timeline'})")
        wait(driver, SETTLED, "the base's timeline")
        late = HOT_START + HOT_RUNS * (HOT_BASE + HOT_NEW) / 2
        if not near(pixel(driver, BUSY_TILE, late), WHITE):
            fail(f"the base's timeline shows {pixel(driver, BUSY_TILE, late)} at cycle {late}, not blank")
        driver.execute_script("document.activeElement.blur()")
        ActionChains(driver).send_keys("s").perform()
        wait(driver, "return kaduApp.capture.side === 'new' && document.querySelector('#side-switch input[value=new]').checked", "the new side")
        wait(driver, SETTLED, "the new side's timeline")
        if not near(pixel(driver, BUSY_TILE, late), COMPUTE):
            fail(f"the new side's timeline shows {pixel(driver, BUSY_TILE, late)} at cycle {late}, not compute")
        link = driver.current_url
        if "c=1" not in link:
            fail(f"the new side is not in the link {link}")
        driver.get("about:blank")
        driver.get(link)
        wait(driver, SETTLED, "the new side's timeline from its link")
        if not near(pixel(driver, BUSY_TILE, late), COMPUTE) or "new" not in driver.find_element(By.ID, "capture-name").text:
            fail(f"the link {link} does not open the new side")
        driver.find_element(By.CSS_SELECTOR, "#side-switch input[value=base]").click()
        wait(driver, "return kaduApp.capture.side === 'base'", "the base side again")
        wait(driver, SETTLED, "the base's timeline again")
        if not near(pixel(driver, BUSY_TILE, late), WHITE):
            fail("switching back to the base does not draw the base's timeline")
        driver.execute_script("kaduApp.update({tab: 'overview'})")
        wait(driver, "return [...document.querySelectorAll('#group-table tbody tr')].some(r => r.cells[0].innerText === 'hot')", "the base's overview")
        driver.execute_script("document.activeElement.blur()")
        ActionChains(driver).send_keys("4").perform()
        wait(driver, "return kaduApp.state.tab === 'compare' && !document.getElementById('compare').hidden", "key 4")
        print("ok: the side switch draws either capture's timeline, kept in the link; key 4 opens Compare")
        logged = errors(driver)
        if logged:
            fail("the Compare view logged errors:\n  " + "\n  ".join(logged))
    finally:
        # Leave the page first: a request cut off by the server's end is
        # logged as an error of whatever comes next.
        driver.get("about:blank")
        server.stop()

    # A server that compares nothing offers no Compare view.
    single = Server(kadu, base)
    try:
        driver.get("about:blank")
        driver.get(single.url + "#tab=compare")
        wait(driver, "return kaduApp.capture !== null && kaduApp.state.tab === 'overview'", "the overview instead of Compare")
        if driver.execute_script("return !document.getElementById('tab-compare').hidden || !document.getElementById('side-switch').hidden"):
            fail("a server that compares nothing shows the Compare tab or the side switch")
        wait(driver, "return document.querySelectorAll('#longest-table tbody tr').length > 0", "the overview's longest samples")
        logged = errors(driver)
        if logged:
            fail("the page of a server that compares nothing logged errors:\n  " + "\n  ".join(logged))
    finally:
        driver.get("about:blank")
        single.stop()
    print("ok: without --compare there is no Compare view")


def main() -> None:
    kadu, scratch = Path(sys.argv[1]), Path(sys.argv[2])
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    capture = scratch / "crafted.json"
    capture.write_text(json.dumps(crafted_capture()))
    server = Server(kadu, capture)
    driver = start_browser()
    try:
        check_page(driver, server.url)
        check_views(driver, server.url)
        check_compare(driver, kadu, scratch)
        check_thin_labels(driver, kadu, scratch)
        check_report(driver, kadu, capture, scratch)
        check_report_settings(driver, kadu, capture, scratch)
    finally:
        driver.quit()
        server.stop()
    if os.environ.get("KADU_SCREENSHOT_DIR"):
        screenshots(kadu, scratch, Path(os.environ["KADU_SCREENSHOT_DIR"]))


if __name__ == "__main__":
    main()
