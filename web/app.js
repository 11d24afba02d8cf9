// The explorer's entry: opens the data source, keeps the state in the URL's
// hash and hands it to the views.

import { openSource, paramList } from "kadu/source.js";
import { formatHash, parseHash, formatRows, reportDefaults } from "kadu/state.js";
import { copyText } from "kadu/format.js";
import { Overview } from "kadu/overview.js";
import { TileMap } from "kadu/tilemap.js";
import { Timeline } from "kadu/timeline.js";
import { Compare } from "kadu/compare.js";

// Measurements a test or a curious user reads: when the first whole timeline
// was drawn, input-to-sharp times of zoom and pan steps, and frame times.
const perf = {
  firstTimeline: null, // performance.now() when the first timeline was sharp
  sharpAt: null,
  steps: [], // {kind, ms} per zoom or pan input
  frames: [], // ms to draw one frame of the timeline
  paints: [], // ms to turn a summary into its picture
  fetches: [], // ms from asking for a summary to holding its body (server and transfer)
  heap() {
    return performance.memory ? performance.memory.usedJSHeapSize : null;
  },
};
window.kaduPerf = perf;

class App {
  constructor() {
    this.perf = perf;
    this.source = openSource();
    // A report starts from the settings it was made with: those are the
    // answers it holds. A server's page starts from its address (the
    // shared clock of `kadu serve --shared-clock`), so a box unticked there
    // stays unticked in the hash.
    this.base = window.KADU_REPORT ? reportDefaults(window.KADU_REPORT) : parseHash("", location.search);
    this.state = parseHash(location.hash, location.search, this.base);
    this.capture = null;
    this.captures = []; // every capture's facts; a compared pair says its sides
    this.overview = new Overview(this);
    this.tileMap = new TileMap(this);
    this.timeline = new Timeline(this);
    this.compare = new Compare(this);
    this.status = document.getElementById("status");
    this.wire();
  }

  wire() {
    const tabs = [...document.querySelectorAll("[role=tab]")];
    for (const tab of tabs) {
      tab.addEventListener("click", () => this.update({ tab: tab.dataset.tab }));
      // Arrow keys move between tabs, as in every tab list.
      tab.addEventListener("keydown", (event) => {
        const step = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
        if (!step) return;
        const shown = tabs.filter((t) => !t.hidden);
        const at = shown.indexOf(tab);
        const next = shown[(at + step + shown.length) % shown.length];
        this.update({ tab: next.dataset.tab });
        next.focus();
        event.preventDefault();
      });
    }
    window.addEventListener("hashchange", () => {
      this.state = parseHash(location.hash, location.search, this.base);
      this.render();
    });
    document.addEventListener("keydown", (event) => this.key(event));
    for (const radio of document.querySelectorAll("#side-switch input")) {
      radio.addEventListener("change", () => this.showSide(radio.value));
    }
    document.getElementById("help-button").addEventListener("click", () => this.help(true));
    document.getElementById("help-close").addEventListener("click", () => this.help(false));
    for (const button of document.querySelectorAll("button.copy")) {
      button.addEventListener("click", async () => {
        const code = document.getElementById(button.dataset.copy);
        const copied = await copyText(code.textContent);
        if (!copied) getSelection().selectAllChildren(code);
        button.textContent = copied ? "Copied" : "Selected: copy it";
        setTimeout(() => (button.textContent = "Copy as command"), 1500);
      });
    }
  }

  key(event) {
    const typing = /^(INPUT|SELECT|TEXTAREA)$/.test(event.target.tagName);
    const help = document.getElementById("help");
    if (event.key === "Escape" && !help.hidden) {
      this.help(false);
      event.preventDefault();
      return;
    }
    if (typing || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === "?") this.help(help.hidden);
    const tab = { 1: "overview", 2: "tiles", 3: "timeline", 4: this.comparing() ? "compare" : null }[event.key];
    if (tab && event.target.id !== "timeline-canvas") this.update({ tab });
    if (event.key === "s" && this.comparing()) this.showSide(this.capture?.side === "new" ? "base" : "new");
  }

  // The base and the new capture's facts when the server compares two
  // (`kadu serve BASE --compare NEW`), else nothing.
  sides() {
    const base = this.captures.find((c) => c.side === "base");
    const changed = this.captures.find((c) => c.side === "new");
    return base && changed ? [base, changed] : [];
  }

  comparing() {
    return this.sides().length === 2;
  }

  // Shows the capture of side `side` ("base" or "new") in the overview, the
  // tile map and the timeline, keeping every other setting.
  showSide(side) {
    const capture = this.captures.find((c) => c.side === side);
    if (capture && capture.index !== this.state.capture) this.update({ capture: capture.index });
  }

  // The side switch and the Compare tab, shown only when comparing.
  showSides() {
    const sides = this.sides();
    document.getElementById("tab-compare").hidden = !sides.length;
    const box = document.getElementById("side-switch");
    box.hidden = !sides.length;
    for (const [i, label] of [...box.querySelectorAll("label")].entries()) {
      const capture = sides[i];
      if (!capture) continue;
      label.querySelector(".side-name").textContent = capture.name;
      label.querySelector("input").checked = capture.index === this.capture?.index;
    }
  }

  help(open) {
    const help = document.getElementById("help");
    help.hidden = !open;
    if (open) {
      this.helpReturn = document.activeElement;
      help.focus();
    } else {
      this.helpReturn?.focus?.();
    }
  }

  async start() {
    if (await this.loadCapture()) this.render();
  }

  // The capture's facts on the state's time base (its span differs between
  // the cropped base and the shared clock); true once they are in.
  async loadCapture() {
    const clock = this.state.sharedClock;
    try {
      const answer = await this.source.json("/api/captures", { "shared-clock": clock });
      const captures = answer.captures ?? [];
      this.captures = captures;
      this.capture = captures[this.state.capture] ?? captures[0] ?? null;
      if (!this.capture) throw new Error("the server holds no capture");
      // A link naming a capture the server does not hold shows the first,
      // and asks for it everywhere.
      if (!captures[this.state.capture]) this.update({ capture: this.capture.index ?? 0 }, { redraw: false });
      this.capture.sharedClock = clock;
      this.status.textContent = "";
    } catch (error) {
      this.status.textContent = error.missing
        ? "This report holds no capture facts on this time base."
        : `Cannot read the capture: ${error.message}`;
      return false;
    }
    document.getElementById("capture-name").textContent = this.capture.side ? `${this.capture.name} (${this.capture.side})` : this.capture.name;
    this.showSides();
    document.title = `${this.capture.name} · kadu explorer`;
    this.overview.showFacts(this.capture);
    return true;
  }

  // Applies `patch` to the state and the URL. The URL's entry is replaced,
  // not added, so pans do not flood the history; `redraw: false` leaves the
  // views as they are (the caller already shows the change).
  update(patch, { redraw = true } = {}) {
    const before = this.state;
    this.state = { ...this.state, ...patch };
    history.replaceState(null, "", formatHash(this.state, this.base) || location.pathname + location.search);
    if (!redraw) return;
    const changed = (fields) => fields.some((f) => JSON.stringify(before[f]) !== JSON.stringify(this.state[f]));
    this.render({
      compare: changed(["groupBy", "kind", "sharedClock", "kernel", "tile", "sort", "limit", "alpha", "tab"]),
      overview: changed(["capture", "groupBy", "kind", "sharedClock", "kernel", "tile", "sort", "limit", "samples", "group", "tab"]),
      tiles: changed(["capture", "kind", "sharedClock", "kernel", "tile", "group", "groupBy", "map", "selected", "tab"]),
      timeline: changed(["capture", "kind", "sharedClock", "kernel", "tile", "group", "groupBy", "rows", "start", "end", "pickStart", "pickEnd", "pickRows", "tab"]),
    });
  }

  render(which = { overview: true, tiles: true, timeline: true, compare: true }) {
    if (!this.capture) return;
    // Another side or time base: its facts (tiles, span) first.
    if (this.capture.sharedClock !== this.state.sharedClock || (this.capture.index ?? 0) !== this.state.capture) {
      this.loadCapture().then((loaded) => loaded && this.render());
      return;
    }
    // A link to the Compare view of a server that compares nothing shows
    // the overview.
    if (this.state.tab === "compare" && !this.comparing()) this.update({ tab: "overview" }, { redraw: false });
    for (const tab of document.querySelectorAll("[role=tab]")) {
      const on = tab.dataset.tab === this.state.tab;
      tab.setAttribute("aria-selected", String(on));
      tab.tabIndex = on ? 0 : -1;
      document.getElementById(tab.dataset.tab).hidden = !on;
    }
    // Hidden views wait until shown: a canvas out of the page has no size.
    if (this.state.tab === "overview" && which.overview) this.overview.render();
    if (this.state.tab === "tiles" && which.tiles) this.tileMap.render();
    if (this.state.tab === "timeline" && which.timeline) this.timeline.render();
    if (this.state.tab === "compare" && which.compare) this.compare.render();
  }

  // Opens tile position `tile` in the timeline with its neighbours in
  // capture order, so it is seen in its context; `cycles` ({start, end})
  // also sets the window shown.
  openTile(tile, cycles = null) {
    const last = this.capture.tiles - 1;
    const first = Math.max(0, Math.min(tile - 8, last - 16));
    const rows = [];
    for (let t = first; t <= Math.min(last, first + 16); t++) rows.push(t);
    const patch = { tab: "timeline", selected: tile, rows: formatRows(rows) };
    if (cycles) Object.assign(patch, { start: Math.floor(cycles.start), end: Math.ceil(cycles.end) });
    this.update(patch);
  }

  // Whole-capture timeline summaries a report holds with the filters of
  // `params` (the window and bucket count aside): [{params, start, end,
  // buckets, perBucket}].
  timelineLevels(params) {
    if (this.source.kind !== "static") return [];
    // The same answer but for its window and bucket count: the other
    // parameters agree, as the request would send them.
    const placing = new Set(["start", "end", "buckets", "capture"]);
    const rest = (list) => JSON.stringify(list.filter(([name]) => !placing.has(name)).sort());
    const wanted = rest(paramList(params));
    const same = (held) => rest(paramList(held)) === wanted;
    return this.source
      .held("/api/timeline")
      .filter(same)
      .map((held) => {
        const start = Number(held.start ?? 0);
        const end = Number(held.end ?? this.capture.span);
        const buckets = Number(held.buckets ?? 1);
        return { params: held, start, end, buckets, perBucket: (end - start) / buckets };
      });
  }
}

const app = new App();
window.kaduApp = app;
app.start();
