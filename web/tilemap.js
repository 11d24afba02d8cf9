// The tile map: every tile a cell of a near-square grid, in capture order,
// shaded by busy cycles, one kind's cycles, the selected group's cycles or an
// exchange role's cycles; the hottest tiles are named and open the timeline.

import { filterParams, groupParams } from "kadu/query.js";
import { count, element, showError, sizeCanvas } from "kadu/format.js";
import { heat, heatText, KIND_ORDER, kindName } from "kadu/palette.js";
import { parseTimeline } from "kadu/ktl.js";
import { isSuperseded } from "kadu/source.js";
import { formatRows } from "kadu/state.js";

const ROLES = ["send", "receive", "simultaneous", "partner_busy", "idle"];
const HOTTEST = 8;

export function gridShape(tiles) {
  const columns = Math.max(1, Math.ceil(Math.sqrt(tiles)));
  return { columns, rows: Math.max(1, Math.ceil(tiles / columns)) };
}

// The grid code below serves both this map and the comparison's map of
// changes, so that the two lay out, hit-test, move and paint tiles alike.

// The side of one cell in pixels, leaving `aside` pixels beside the map for
// its list of tiles.
export function cellSize(canvas, tiles, aside) {
  const { columns } = gridShape(tiles);
  const room = Math.min(760, (canvas.parentElement.clientWidth || 900) - aside);
  return Math.max(6, Math.min(40, Math.floor(room / columns)));
}

// The tile under the pointer, or null off the grid.
export function tileAt(canvas, event, tiles, size) {
  const { columns } = gridShape(tiles);
  const box = canvas.getBoundingClientRect();
  const column = Math.floor((event.clientX - box.left) / size);
  const row = Math.floor((event.clientY - box.top) / size);
  const tile = row * columns + column;
  return column >= 0 && column < columns && row >= 0 && tile < tiles ? tile : null;
}

// Where an arrow key moves the keyboard cursor, or null for any other key.
export function movedCursor(cursor, key, tiles) {
  const { columns } = gridShape(tiles);
  const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns };
  return key in moves ? Math.min(tiles - 1, Math.max(0, cursor + moves[key])) : null;
}

// Sizes and clears the canvas for `tiles` cells; returns its context.
export function clearGrid(canvas, tiles, size) {
  const { columns, rows } = gridShape(tiles);
  const g = sizeCanvas(canvas, columns * size, rows * size);
  g.clearRect(0, 0, columns * size, rows * size);
  return g;
}

// Paints every tile's cell in `colours(tile)`'s [[r, g, b], text colour],
// numbered where the cells are large enough to read.
export function paintTiles(g, tiles, size, colours) {
  const { columns } = gridShape(tiles);
  g.font = `${Math.max(8, Math.floor(size / 3))}px system-ui, sans-serif`;
  g.textAlign = "center";
  g.textBaseline = "middle";
  for (let tile = 0; tile < tiles; tile++) {
    const x = (tile % columns) * size;
    const y = Math.floor(tile / columns) * size;
    const [[r, gr, b], text] = colours(tile);
    g.fillStyle = `rgb(${r},${gr},${b})`;
    g.fillRect(x, y, size - (size > 8 ? 1 : 0), size - (size > 8 ? 1 : 0));
    if (size >= 28) {
      g.fillStyle = text;
      g.fillText(String(tile), x + size / 2, y + size / 2);
    }
  }
}

// Rings one tile's cell, as the selection or the keyboard cursor.
export function outlineTile(g, tile, tiles, size, colour) {
  const { columns } = gridShape(tiles);
  g.strokeStyle = colour;
  g.lineWidth = 2;
  g.strokeRect((tile % columns) * size + 1, Math.floor(tile / columns) * size + 1, size - 2, size - 2);
}

export class TileMap {
  constructor(app) {
    this.app = app;
    this.canvas = document.getElementById("tile-map");
    this.select = document.getElementById("map-measure");
    this.message = document.getElementById("map-message");
    this.values = null;
    this.cursor = 0;
    this.select.addEventListener("change", () => this.app.update({ map: this.select.value }));
    this.canvas.addEventListener("click", (event) => {
      const tile = this.tileAt(event);
      if (tile !== null) this.app.openTile(tile);
    });
    this.canvas.addEventListener("mousemove", (event) => {
      const tile = this.tileAt(event);
      this.canvas.title = tile === null || !this.values ? "" : this.describe(tile);
    });
    this.canvas.addEventListener("keydown", (event) => this.key(event));
  }

  measures() {
    const list = [["busy", "busy cycles (every kind but idle)"]];
    for (const kind of KIND_ORDER) list.push([`kind:${kind}`, `${kind} cycles`]);
    if (groupParams(this.app.state).group) list.push(["group", `cycles of ${this.app.state.groupBy} ${this.app.state.group}`]);
    for (const role of ROLES) list.push([`role:${role}`, `exchange role: ${role.replace("_", " ")} cycles`]);
    return list;
  }

  describe(tile) {
    const physical = this.app.capture.physical_tiles?.[tile] ?? tile;
    return `tile ${tile} (physical ${physical}): ${count(this.values[tile])} cycles`;
  }

  key(event) {
    const n = this.app.capture?.tiles ?? 0;
    if (!n) return;
    const moved = movedCursor(this.cursor, event.key, n);
    if (moved !== null) {
      this.cursor = moved;
      this.draw();
      this.message.textContent = this.values ? this.describe(this.cursor) : "";
      event.preventDefault();
    } else if (event.key === "Enter") {
      this.app.openTile(this.cursor);
      event.preventDefault();
    }
  }

  async render() {
    const { state } = this.app;
    const measures = this.measures();
    let measure = state.map;
    if (!measures.some(([value]) => value === measure)) measure = "busy";
    this.select.replaceChildren(...measures.map(([value, label]) => element("option", { value }, label)));
    this.select.value = measure;
    if (state.selected !== null) this.cursor = state.selected;
    try {
      this.values = measure.startsWith("role:") ? await this.roleValues(measure.slice(5)) : await this.cycleValues(measure);
      showError(this.message, null);
    } catch (error) {
      if (isSuperseded(error)) return;
      this.values = null;
      showError(this.message, error);
    }
    this.draw();
    this.listHottest();
  }

  // Per tile position the cycles `measure` counts, summed over the buckets
  // of one whole-capture summary.
  async cycleValues(measure) {
    const { app } = this;
    const n = app.capture.tiles;
    const summary = parseTimeline(await this.wholeSummary(measure === "group"));
    const values = new Float64Array(n);
    const kind = measure.startsWith("kind:") ? KIND_ORDER.indexOf(kindName(measure.slice(5))) : -1;
    for (let row = 0; row < summary.rows; row++) {
      let total = 0;
      for (let b = 0; b < summary.buckets; b++) {
        const cell = row * summary.buckets + b;
        if (measure === "group") total += summary.groupCycles ? summary.groupCycles[cell] : 0;
        else if (kind >= 0) total += summary.kindCycles[cell * summary.kinds + kind];
        else for (let k = 0; k < summary.kinds; k++) if (KIND_ORDER[k] !== "idle") total += summary.kindCycles[cell * summary.kinds + k];
      }
      values[summary.tiles[row]] = total;
    }
    return values;
  }

  async wholeSummary(withGroup) {
    const { app } = this;
    const { state, capture, source } = app;
    const params = {
      ...filterParams(state),
      start: 0,
      end: Math.max(1, capture.span),
      buckets: 1,
      rows: formatRows([...Array(capture.tiles).keys()]),
    };
    if (withGroup) Object.assign(params, groupParams(state));
    if (source.kind === "static" && !source.has("/api/timeline", params)) {
      // A report holds the whole capture at a few levels: any of them sums
      // to the same totals per tile, the coarsest costs least.
      const level = app.timelineLevels(params).sort((a, b) => a.buckets - b.buckets)[0];
      if (level) return source.binary("/api/timeline", level.params);
    }
    return source.binary("/api/timeline", params, { lane: "tilemap" });
  }

  async roleValues(role) {
    const { app } = this;
    const answer = await app.source.json("/api/roles", filterParams(app.state), { lane: "tilemap" });
    const position = new Map((app.capture.physical_tiles ?? []).map((p, i) => [p, i]));
    const values = new Float64Array(app.capture.tiles);
    for (const tile of answer.tiles ?? []) {
      const at = position.get(tile.physical_tile);
      if (at !== undefined) values[at] = tile[role] ?? 0;
    }
    return values;
  }

  cellSize() {
    return cellSize(this.canvas, this.app.capture?.tiles ?? 1, 260);
  }

  tileAt(event) {
    return tileAt(this.canvas, event, this.app.capture?.tiles ?? 0, this.cellSize());
  }

  draw() {
    const n = this.app.capture?.tiles ?? 0;
    const size = this.cellSize();
    const g = clearGrid(this.canvas, n, size);
    if (!this.values) return;
    // The shade spans the tiles' own range, so that tiles alike in load still
    // show their differences; the legend names both ends.
    const least = Math.min(...this.values);
    const most = Math.max(least + 1, ...this.values);
    paintTiles(g, n, size, (tile) => {
      const fraction = (this.values[tile] - least) / (most - least);
      return [heat(fraction), heatText(fraction)];
    });
    for (const [tile, colour] of [[this.app.state.selected, "#E69F00"], [this.cursor, "#000"]]) {
      if (tile !== null && tile < n) outlineTile(g, tile, n, size, colour);
    }
    const legend = document.getElementById("map-legend");
    legend.textContent = `pale ${count(least)} … dark ${count(Math.max(...this.values))} cycles`;
  }

  listHottest() {
    const list = document.getElementById("hottest");
    if (!this.values) {
      list.replaceChildren();
      return;
    }
    const order = [...this.values.keys()].sort((a, b) => this.values[b] - this.values[a] || a - b);
    list.replaceChildren(
      ...order.slice(0, HOTTEST).map((tile) =>
        element("li", {}, element("button", { type: "button", onclick: () => this.app.openTile(tile) }, this.describe(tile))),
      ),
    );
  }
}
