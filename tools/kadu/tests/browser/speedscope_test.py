"""Traces drawn by a real viewer: speedscope, in Debian's headless Chromium.

Each trace is imported the way a user imports it (speedscope's own page,
served locally, opened at #profileURL=), then exported through speedscope's
Export button, which hands back the frames as speedscope built them. A track
of samples that follow one another must come back flat: every frame opened
at depth 0 (a viewer that misreads where a sample ends nests the next one in
it, and the track turns into a staircase), covering the samples' time. In
the default args, samples of equal work share one frame.

Usage: speedscope_test.py KADU SPEEDSCOPE_RELEASE_DIR PROFILE SCRATCH
Exit status 77 (a skip to ctest) only when the browser cannot start.
"""

from __future__ import annotations

import functools
import gzip
import http.server
import json
import shutil
import subprocess
import sys
import threading
from collections import defaultdict
from pathlib import Path

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Keeps every Blob the page turns into a download, so the test can read what
# Export saved without a download folder.
KEEP_EXPORTS = """
window.kaduExports = [];
const createObjectURL = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob) => { window.kaduExports.push(blob); return createObjectURL(blob); };
"""


def fail(message: str) -> None:
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def start_browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        fail(f"python3-selenium is missing ({error}); scripts/test installs it")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    try:
        return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except Exception as error:  # noqa: BLE001 - any failure to start is a skip
        print(f"SKIP: headless Chromium cannot start here: {error}", file=sys.stderr)
        sys.exit(SKIP)


def serve(folder: Path) -> http.server.ThreadingHTTPServer:
    handler = functools.partial(QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format: str, *args: object) -> None:  # noqa: A002
        pass


# Clicks speedscope's Export tab until an export appears: Export does nothing
# until a profile has loaded. True once one has.
CLICK_EXPORT = """
if (window.kaduExports.length > 0) return true;
const tab = [...document.querySelectorAll("div")].find(
    (e) => e.children.length <= 1 && e.textContent.trim().endsWith("Export"));
if (tab) tab.click();
return false;
"""


def exported_profiles(driver, url: str) -> dict:
    """speedscope's export of the trace at `url`, after it loaded it."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    driver.get("about:blank")
    driver.get(url)
    try:
        WebDriverWait(driver, 30, poll_frequency=0.05).until(
            lambda d: d.execute_script(CLICK_EXPORT)
        )
    except Exception:  # noqa: BLE001
        body = driver.find_element(By.TAG_NAME, "body").text
        fail(f"speedscope did not load {url}: the page says {body[:400]!r}")
    text = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.kaduExports[0].text().then(done);"
    )
    return json.loads(text)


def samples_by_track(trace: dict) -> dict[str, list[dict]]:
    names = {
        e["tid"]: e["args"]["name"]
        for e in trace["traceEvents"]
        if e["ph"] == "M" and e["name"] == "thread_name"
    }
    tracks: dict[str, list[dict]] = defaultdict(list)
    for event in trace["traceEvents"]:
        if event["ph"] == "X":
            tracks[names[event["tid"]]].append(event)
    return tracks


def check(name: str, trace: dict, exported: dict, grouped: bool) -> None:
    tracks = samples_by_track(trace)
    frames = exported["shared"]["frames"]
    profiles = exported["profiles"]
    if len(profiles) != len(tracks):
        fail(f"{name}: speedscope made {len(profiles)} profiles of {len(tracks)} tracks")
    for profile in profiles:
        track = next((t for t in tracks if t in profile["name"]), None)
        if track is None:
            fail(f"{name}: speedscope's profile {profile['name']!r} names no track")
        stack: list[tuple[int, float]] = []
        covered = 0.0
        for event in profile["events"]:
            if event["type"] == "O":
                if stack:
                    fail(
                        f"{name}, {track}: {frames[event['frame']]['name']!r} opens at "
                        f"{event['at']} us at depth {len(stack)}, inside "
                        f"{frames[stack[-1][0]]['name']!r}: contiguous samples must sit at "
                        "one depth"
                    )
                stack.append((event["frame"], event["at"]))
            else:
                frame, opened = stack.pop()
                covered += event["at"] - opened
        # Every sample's time, as speedscope placed it.
        want = sum(e["dur"] for e in tracks[track])
        if abs(covered - want) > 1e-6 * max(want, 1.0):
            fail(f"{name}, {track}: speedscope covers {covered} us of the samples' {want} us")
    if grouped:
        # One frame per kind and kernel: equal work shares a frame in the
        # aggregate views.
        # speedscope keeps each track's frames apart and names a frame by
        # the event's name and its whole args.
        work = {(e["cat"], e["name"]) for t in tracks.values() for e in t}
        named = {f["name"] for f in frames}
        if len(named) != len(work):
            fail(f"{name}: {len(named)} frame names for {len(work)} kinds and kernels of work")
    names = len({f["name"] for f in frames})
    print(f"ok: {name}: {len(profiles)} tracks flat in speedscope, {names} frame names")


def main() -> None:
    kadu, release, profile, scratch = (Path(a) for a in sys.argv[1:5])
    if not (release / "index.html").is_file():
        fail(
            f"speedscope's page is not at {release}: scripts/test installs it with "
            "`npm ci` from tools/kadu/tests/browser/package-lock.json"
        )
    site = scratch / "site"
    shutil.rmtree(site, ignore_errors=True)
    shutil.copytree(release, site)
    traces = {
        "whole trace": ([], True),
        "shared clock, every field, a window": (
            ["--shared-clock", "--args", "sample", "--window", "20000:40000"],
            False,
        ),
        "gzip": ([], True),
    }
    # A name ending in .gz is written gzip-compressed, which speedscope reads.
    files = [f"t{i}.json" + (".gz" if name == "gzip" else "") for i, name in enumerate(traces)]
    for file, (flags, _) in zip(files, traces.values()):
        subprocess.run(
            [str(kadu), "trace", str(profile), "-o", str(site / file), *flags],
            check=True,
            stderr=subprocess.DEVNULL,
        )
    driver = start_browser()
    server = serve(site)
    try:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": KEEP_EXPORTS})
        port = server.server_address[1]
        for file, (name, (_, grouped)) in zip(files, traces.items()):
            data = (site / file).read_bytes()
            trace = json.loads(gzip.decompress(data) if file.endswith(".gz") else data)
            url = f"http://127.0.0.1:{port}/index.html#profileURL={file}"
            check(name, trace, exported_profiles(driver, url), grouped)
    finally:
        driver.quit()
        server.shutdown()


if __name__ == "__main__":
    main()
