// The overview: the capture's facts, the group table under the query's
// controls, and a bar chart of the figure the groups are ranked by.

import { longestParams, queryCommand, queryParams } from "kadu/query.js";
import { count, element, fillTable, GROUP_COLUMNS, showError, sizeCanvas } from "kadu/format.js";
import { isSuperseded } from "kadu/source.js";
import { KIND_ORDER, kindColour } from "kadu/palette.js";

const FIGURE_OF_SORT = {
  "phase-cycles": ["phase_cycles", "phase cycles"],
  "work-cycles": ["work_cycles", "work cycles"],
  "maximum-cycles": ["maximum_cycles", "longest sample, cycles"],
  samples: ["sample_count", "samples"],
  name: ["phase_cycles", "phase cycles"],
};

export class Overview {
  constructor(app) {
    this.app = app;
    this.form = document.getElementById("query-form");
    this.table = document.getElementById("group-table");
    this.chart = document.getElementById("ranking");
    this.message = document.getElementById("query-message");
    this.command = document.getElementById("query-command");
    this.groups = [];
    const kinds = this.form.querySelector(".kinds");
    for (const kind of KIND_ORDER) {
      const box = element("input", { type: "checkbox", name: "kind", value: kind });
      const swatch = element("i", { style: `background:${kindColour(kind)}` });
      kinds.append(element("label", { class: "legend" }, box, swatch, kind));
    }
    this.longestCount = document.getElementById("longest-count");
    this.longestCount.addEventListener("change", () => {
      const n = Number(this.longestCount.value);
      if (Number.isSafeInteger(n) && n >= 1 && n <= 1000) this.app.update({ samples: n });
    });
    this.form.addEventListener("change", () => this.readForm());
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.readForm();
    });
  }

  readForm() {
    const data = new FormData(this.form);
    const limit = Number(data.get("limit"));
    this.app.update({
      groupBy: data.get("groupBy"),
      kind: data.getAll("kind"),
      kernel: String(data.get("kernel") ?? ""),
      tile: String(data.get("tile") ?? ""),
      sort: data.get("sort"),
      limit: Number.isSafeInteger(limit) && limit > 0 ? limit : 20,
      sharedClock: data.get("sharedClock") === "on",
      group: "",
    });
  }

  fillForm(state) {
    const f = this.form.elements;
    f.groupBy.value = state.groupBy;
    f.kernel.value = state.kernel;
    f.tile.value = state.tile;
    f.sort.value = state.sort;
    f.limit.value = state.limit;
    f.sharedClock.checked = state.sharedClock;
    for (const box of this.form.querySelectorAll('input[name="kind"]')) box.checked = state.kind.includes(box.value);
  }

  showFacts(capture) {
    const facts = document.getElementById("facts");
    const clock = capture.clock_hz;
    const spanMs = clock ? ` (${((capture.span / clock) * 1e3).toFixed(3)} ms)` : "";
    const rows = [
      ["Capture", capture.name],
      ["Tiles", count(capture.tiles)],
      ["Samples", count(capture.samples)],
      ["Span", `${count(capture.span)} cycles${spanMs}`],
      ["Clock", clock ? `${count(clock)} Hz` : "unknown"],
      ["Time base", capture.time_base?.description ?? (capture.time_base?.shared_clock ? "shared clock" : "cropped")],
    ];
    facts.replaceChildren(...rows.flatMap(([name, value]) => [element("dt", {}, name), element("dd", {}, String(value))]));
  }

  async render() {
    const { state } = this.app;
    this.fillForm(state);
    const params = queryParams(state);
    this.command.textContent = queryCommand(this.app.capture?.name, params);
    try {
      const result = await this.app.source.json("/api/query", params, { lane: "overview" });
      showError(this.message, null);
      this.groups = result.groups ?? [];
    } catch (error) {
      if (isSuperseded(error)) return;
      showError(this.message, error);
      this.groups = [];
    }
    const pick = (group) => this.pick(group);
    fillTable(this.table, GROUP_COLUMNS, this.groups, { onPick: pick, selected: state.group });
    this.drawChart();
    this.renderLongest();
  }

  // Selects a group of the table (or clears it when picked again). A tile's
  // group also selects that tile in the tile map and the timeline.
  pick(group) {
    const { state, capture } = this.app;
    const patch = { group: state.group === group.name ? "" : group.name };
    const physical = Number(group.dimensions?.physicalTile);
    if (state.groupBy === "tile" && patch.group && Number.isSafeInteger(physical)) {
      const tile = (capture.physical_tiles ?? []).indexOf(physical);
      if (tile >= 0) patch.selected = tile;
    }
    this.app.update(patch);
  }

  async renderLongest() {
    const { state, capture } = this.app;
    const params = longestParams(state);
    this.longestCount.value = state.samples;
    document.getElementById("longest-command").textContent = queryCommand(capture?.name, params);
    const message = document.getElementById("longest-message");
    let samples = [];
    try {
      samples = (await this.app.source.json("/api/query", params, { lane: "longest" })).samples ?? [];
      showError(message, null);
    } catch (error) {
      if (isSuperseded(error)) return;
      showError(message, error);
    }
    const position = new Map((capture.physical_tiles ?? []).map((p, i) => [p, i]));
    const show = (sample) => {
      const tile = position.get(sample.physical_tile);
      if (tile === undefined) return;
      const length = Math.max(1, sample.duration ?? sample.cycles ?? 1);
      this.app.openTile(tile, { start: Math.max(0, sample.offset - length), end: sample.offset + 2 * length });
    };
    fillTable(
      document.getElementById("longest-table"),
      [
        ["Sample", (s) => String(s.sample)],
        ["Physical tile", (s) => s.physical_tile],
        ["Kind", (s) => s.kind],
        ["Kernel", (s) => s.kernel || "(none)"],
        ["Operation", (s) => s.operation],
        ["Phase", (s) => s.phase],
        ["Offset", (s) => s.offset],
        ["Cycles", (s) => s.duration ?? s.cycles],
      ],
      samples,
      { onPick: show, pickTitle: "Show it in the timeline" },
    );
  }

  // Horizontal bars of the ranking figure, one per group in table order.
  drawChart() {
    const [field, label] = FIGURE_OF_SORT[this.app.state.sort] ?? FIGURE_OF_SORT["phase-cycles"];
    const groups = this.groups.slice(0, 30);
    const width = Math.min(900, this.chart.parentElement.clientWidth || 900);
    const bar = 18;
    const height = 28 + groups.length * bar;
    const g = sizeCanvas(this.chart, width, height);
    g.clearRect(0, 0, width, height);
    g.font = "12px system-ui, sans-serif";
    g.fillStyle = "#111";
    g.textBaseline = "middle";
    g.fillText(`Ranked by ${label}`, 4, 10);
    if (!groups.length) return;
    const most = Math.max(1, ...groups.map((group) => group[field] ?? 0));
    const labelWidth = Math.min(220, Math.max(...groups.map((group) => g.measureText(group.name).width)) + 12);
    const room = width - labelWidth - 90;
    groups.forEach((group, i) => {
      const y = 24 + i * bar;
      const value = group[field] ?? 0;
      g.fillStyle = "#111";
      g.textAlign = "right";
      g.fillText(group.name.length > 32 ? `${group.name.slice(0, 31)}…` : group.name, labelWidth - 6, y + bar / 2);
      g.fillStyle = group.name === this.app.state.group ? "#009E73" : "#0072B2";
      g.fillRect(labelWidth, y + 2, Math.max(1, (room * value) / most), bar - 4);
      g.fillStyle = "#111";
      g.textAlign = "left";
      g.fillText(count(value), labelWidth + (room * value) / most + 4, y + bar / 2);
    });
  }
}
