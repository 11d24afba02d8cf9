// The Compare view of `kadu serve BASE --compare NEW`: the diff table (what
// `kadu diff BASE NEW` prints) under the overview's grouping and order, and a
// per-tile map of the changes on a diverging scale centred on no change.

import { queryParams, shellWord } from "kadu/query.js";
import { count, element, showError } from "kadu/format.js";
import { diverging, divergingText, DIVERGING_STOPS } from "kadu/palette.js";
import { isSuperseded } from "kadu/source.js";
import { cellSize, clearGrid, movedCursor, outlineTile, paintTiles, tileAt } from "kadu/tilemap.js";

const HOTTEST = 8;

// The ranking figure's words, as the diff's JSON names it.
const FIGURE_NAMES = {
  phase_cycles: "phase cycles",
  work_cycles: "work cycles",
  maximum_cycles: "longest sample, cycles",
  sample_count: "samples",
};

export function signed(value) {
  if (value === null || value === undefined) return "";
  return value > 0 ? `+${count(value)}` : value < 0 ? `\u2212${count(-value)}` : "0";
}

export function signedPercent(value) {
  if (value === null || value === undefined) return "";
  const text = Math.abs(value).toFixed(Math.abs(value) < 10 ? 2 : 1);
  return value > 0 ? `+${text}%` : value < 0 ? `\u2212${text}%` : "0%";
}

// A p-value as people read it: small ones in exponent form.
export function pText(value) {
  if (value === null || value === undefined) return "";
  // Below the smallest double the normal tail rounds to 0.
  if (value === 0) return "< 1e-300";
  return value < 1e-3 ? value.toExponential(1) : value.toFixed(3);
}

// Both sides of one figure of the group's query answers, "base → new".
function both(row, field) {
  const a = row.base?.[field];
  const b = row.new?.[field];
  return `${a === undefined ? "\u2013" : count(a)} \u2192 ${b === undefined ? "\u2013" : count(b)}`;
}

function shiftText(test) {
  if (!test) return "not tested";
  const shift = Number(test.shift);
  const text = Number.isInteger(shift) ? signed(shift) : `${shift > 0 ? "+" : "\u2212"}${Math.abs(shift).toFixed(1)}`;
  return `${text} [${signed(test.shift_low)}, ${signed(test.shift_high)}]`;
}

// The table's columns: heading, text of a row, and the number a click on the
// heading sorts by (none: by text).
const COLUMNS = [
  ["Group", (r) => r.name, null],
  ["Status", (r) => r.status, null],
  ["Base", (r) => count(r.base_figure), (r) => r.base_figure],
  ["New", (r) => count(r.new_figure), (r) => r.new_figure],
  ["Change", (r) => signed(r.change), (r) => r.change],
  ["Percent", (r) => signedPercent(r.percent), (r) => r.percent ?? -Infinity],
  ["p50", (r) => both(r, "p50_cycles"), (r) => r.new?.p50_cycles ?? -1],
  ["p95", (r) => both(r, "p95_cycles"), (r) => r.new?.p95_cycles ?? -1],
  ["Max", (r) => both(r, "maximum_cycles"), (r) => r.new?.maximum_cycles ?? -1],
  ["Shift [95% interval]", (r) => shiftText(r.test), (r) => (r.test ? Number(r.test.shift) : -Infinity)],
  ["Adjusted p", (r) => pText(r.test?.adjusted_p_value), (r) => r.test?.adjusted_p_value ?? 2],
];

export class Compare {
  constructor(app) {
    this.app = app;
    this.form = document.getElementById("compare-form");
    this.table = document.getElementById("diff-table");
    this.message = document.getElementById("compare-message");
    this.canvas = document.getElementById("delta-map");
    this.mapMessage = document.getElementById("delta-message");
    this.diff = null;
    this.tiles = null; // {values, rows} of the per-tile diff, by capture position of the base
    this.cursor = 0;
    this.order = null; // {column, descending}: a heading clicked; null keeps the diff's order
    this.form.addEventListener("change", () => this.readForm());
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.readForm();
    });
    this.canvas.addEventListener("click", (event) => {
      const tile = this.tileAt(event);
      if (tile !== null) this.open(tile);
    });
    this.canvas.addEventListener("mousemove", (event) => {
      const tile = this.tileAt(event);
      this.canvas.title = tile === null || !this.tiles ? "" : this.describe(tile);
    });
    this.canvas.addEventListener("keydown", (event) => this.key(event));
    // The frame of the keyboard's tile shows while the map has the focus.
    this.canvas.addEventListener("focus", () => this.draw());
    this.canvas.addEventListener("blur", () => this.draw());
  }

  readForm() {
    const data = new FormData(this.form);
    const limit = Number(data.get("limit"));
    this.app.update({
      groupBy: data.get("groupBy"),
      sort: data.get("sort"),
      limit: Number.isSafeInteger(limit) && limit > 0 ? limit : 20,
      alpha: String(data.get("alpha") ?? "").trim(),
      group: "",
    });
  }

  fillForm(state) {
    const f = this.form.elements;
    f.groupBy.value = state.groupBy;
    f.sort.value = state.sort;
    f.limit.value = state.limit;
    f.alpha.value = state.alpha;
  }

  // The diff's settings: the overview's, so both tables group and order
  // alike (the capture is the server's pair, never the side shown).
  params(extra = {}) {
    const params = { ...queryParams(this.app.state), alpha: this.app.state.alpha || null, ...extra };
    delete params.capture;
    return params;
  }

  command(params) {
    const [base, changed] = this.app.sides();
    const words = ["kadu", "diff", shellWord(base?.name ?? "BASE"), shellWord(changed?.name ?? "NEW")];
    for (const [name, values] of Object.entries(params)) {
      for (const value of Array.isArray(values) ? values : [values]) {
        if (value === null || value === undefined || value === "" || value === false) continue;
        if (value === true) words.push(`--${name}`);
        else words.push(`--${name}`, shellWord(value));
      }
    }
    return words.join(" ");
  }

  async render() {
    const { state } = this.app;
    this.fillForm(state);
    const params = this.params();
    document.getElementById("compare-command").textContent = this.command(params);
    await Promise.all([this.renderTable(params), this.renderMap()]);
  }

  async renderTable(params) {
    try {
      this.diff = await this.app.source.json("/api/diff", params, { lane: "compare" });
      showError(this.message, null);
    } catch (error) {
      if (isSuperseded(error)) return;
      showError(this.message, error);
      this.diff = null;
    }
    this.fillTable();
  }

  fillTable() {
    const diff = this.diff;
    const rows = [...(diff?.groups ?? [])];
    if (this.order) {
      const [, text, number] = COLUMNS[this.order.column];
      const key = number ?? text;
      rows.sort((a, b) => {
        const x = key(a);
        const y = key(b);
        const order = typeof x === "number" ? x - y : String(x).localeCompare(String(y));
        return this.order.descending ? -order : order;
      });
    }
    const figure = FIGURE_NAMES[diff?.ranking_figure] ?? "phase cycles";
    const caption = this.table.caption;
    caption.textContent = diff
      ? `${diff.base.capture} (base) \u2192 ${diff.new.capture} (new): ${figure}, total ${count(diff.base.figure_total)} \u2192 ${count(diff.new.figure_total)} (${signed(diff.new.figure_total - diff.base.figure_total)}); ${diff.test?.tested_groups ?? 0} groups tested, Holm-corrected at ${diff.test?.alpha ?? 0.05}`
      : "Changes";
    const heading = (column, i) => {
      const sorted = this.order?.column === i;
      const label = i === 2 || i === 3 ? `${column[0]} ${figure}` : column[0];
      const button = element(
        "button",
        {
          type: "button",
          title: "Sort by this column (again: the other way)",
          onclick: () => {
            this.order = { column: i, descending: sorted ? !this.order.descending : column[2] !== null };
            this.fillTable();
          },
        },
        label,
      );
      const attributes = { scope: "col", class: i === 1 ? "status" : "" };
      if (sorted) attributes["aria-sort"] = this.order.descending ? "descending" : "ascending";
      return element("th", attributes, button);
    };
    this.table.tHead.replaceChildren(element("tr", {}, ...COLUMNS.map(heading)));
    this.table.tBodies[0].replaceChildren(
      ...rows.map((row) =>
        element(
          "tr",
          { "data-status": row.status },
          ...COLUMNS.map(([, text], i) => element("td", i === 1 ? { class: `status ${row.status.replaceAll(" ", "-")}` } : {}, text(row))),
        ),
      ),
    );
  }

  // ----- the delta map

  async renderMap() {
    const { app } = this;
    const [base] = app.sides();
    const params = this.params({ "group-by": "tile", limit: null });
    try {
      const diff = await app.source.json("/api/diff", params, { lane: "delta-map" });
      this.tiles = this.tileValues(diff, base);
      showError(this.mapMessage, null);
    } catch (error) {
      if (isSuperseded(error)) return;
      this.tiles = null;
      showError(this.mapMessage, error);
    }
    this.draw();
    this.listHottest();
  }

  // The diff of tile groups placed at the base capture's positions; tiles
  // only the new capture has are listed among the changes but not drawn.
  tileValues(diff, base) {
    const n = base?.tiles ?? 0;
    const position = new Map((base?.physical_tiles ?? []).map((p, i) => [p, i]));
    const rows = new Array(n).fill(null);
    const values = new Float64Array(n);
    const elsewhere = [];
    for (const row of diff.groups ?? []) {
      const at = position.get(Number(row.dimensions?.physicalTile));
      if (at === undefined) elsewhere.push(row);
      else {
        rows[at] = row;
        values[at] = row.change;
      }
    }
    return { values, rows, elsewhere, figure: FIGURE_NAMES[diff.ranking_figure] ?? "phase cycles" };
  }

  // Opens base position `tile` in the timeline of the side shown, at that
  // side's position of the same physical tile (the two may be laid out
  // apart).
  open(tile) {
    const physical = this.app.sides()[0]?.physical_tiles?.[tile] ?? tile;
    const at = (this.app.capture.physical_tiles ?? []).indexOf(physical);
    if (at >= 0) this.app.openTile(at);
    else this.mapMessage.textContent = `The ${this.app.capture.side} capture has no physical tile ${physical}.`;
  }

  // The tile's change in words; `short` leaves out the figure's name, which
  // the legend gives.
  describe(tile, short = false) {
    const row = this.tiles.rows[tile];
    const physical = this.app.sides()[0]?.physical_tiles?.[tile] ?? tile;
    if (!row) return `tile ${tile} (physical ${physical}): no samples`;
    const figure = short ? "" : ` ${this.tiles.figure}`;
    return `tile ${tile} (physical ${physical}): ${signed(row.change)}${figure} (${signedPercent(row.percent) || "new"}), ${row.status}`;
  }

  cellSize() {
    // Room beside the map for the list of the largest changes.
    return cellSize(this.canvas, this.app.sides()[0]?.tiles ?? 1, 440);
  }

  tileAt(event) {
    return tileAt(this.canvas, event, this.app.sides()[0]?.tiles ?? 0, this.cellSize());
  }

  key(event) {
    const n = this.app.sides()[0]?.tiles ?? 0;
    if (!n) return;
    const moved = movedCursor(this.cursor, event.key, n);
    if (moved !== null) {
      this.cursor = moved;
      this.draw();
      this.mapMessage.textContent = this.tiles ? this.describe(this.cursor) : "";
      event.preventDefault();
    } else if (event.key === "Enter") {
      this.open(this.cursor);
      event.preventDefault();
    }
  }

  // The largest change of any tile either way: the scale is symmetric, so
  // equal changes either way look equally strong and no change is neutral.
  extent() {
    let most = 0;
    for (const value of this.tiles?.values ?? []) most = Math.max(most, Math.abs(value));
    return most;
  }

  draw() {
    const n = this.app.sides()[0]?.tiles ?? 0;
    const size = this.cellSize();
    const g = clearGrid(this.canvas, n, size);
    this.legend();
    if (!this.tiles) return;
    const most = this.extent();
    paintTiles(g, n, size, (tile) => {
      const fraction = most > 0 ? this.tiles.values[tile] / most : 0;
      return [diverging(fraction), divergingText(fraction)];
    });
    if (document.activeElement === this.canvas && this.cursor < n) outlineTile(g, this.cursor, n, size, "#000");
  }

  legend() {
    const most = this.extent();
    const gradient = DIVERGING_STOPS.map(([, colour], i) => `${colour} ${((i / (DIVERGING_STOPS.length - 1)) * 100).toFixed(0)}%`).join(", ");
    const figure = this.tiles?.figure ?? "phase cycles";
    document.getElementById("delta-legend").replaceChildren(
      element("span", {}, `faster ${signed(-most)}`),
      element("i", { class: "scale", style: `background: linear-gradient(to right, ${gradient})` }),
      element("span", {}, `slower ${signed(most)} ${figure} (new \u2212 base; 0 is the pale middle)`),
    );
  }

  listHottest() {
    const list = document.getElementById("delta-hottest");
    if (!this.tiles) {
      list.replaceChildren();
      return;
    }
    const { values } = this.tiles;
    const order = [...values.keys()].filter((t) => values[t] !== 0).sort((a, b) => Math.abs(values[b]) - Math.abs(values[a]) || a - b);
    const items = order.slice(0, HOTTEST).map((tile) =>
      element("li", {}, element("button", { type: "button", onclick: () => this.open(tile) }, this.describe(tile, true))),
    );
    for (const row of this.tiles.elsewhere.slice(0, HOTTEST)) {
      items.push(element("li", {}, `${row.name}: ${signed(row.change)} (${row.status}; no tile of the base)`));
    }
    if (!items.length) items.push(element("li", {}, "No tile changed."));
    list.replaceChildren(...items);
  }
}
