// The timeline: every tile a row, time across. Each cell is coloured by the
// kinds' shares of its cycles, from a summary the server computes for the
// view; pans and zooms redraw at once from the picture in hand, then a new
// summary sharpens it. Zoomed in far enough, the samples show as named boxes.

import { filterParams, groupParams, queryCommand, queryParams } from "kadu/query.js";
import { parseTimeline } from "kadu/ktl.js";
import { colourTable, paintSummary, SHARE_KINDS, shareText } from "kadu/picture.js";
import { EMPTY_COLOUR, GROUP_COLOUR, KIND_ORDER, kindColour, SELECTION_COLOUR } from "kadu/palette.js";
import { count, element, showError, sizeCanvas } from "kadu/format.js";
import { isSuperseded } from "kadu/source.js";
import { formatRows, keptTiles, parseRows } from "kadu/state.js";
import { showDetail } from "kadu/detail.js";
import { renderRange } from "kadu/range.js";

const AXIS = 22; // pixels of cycle axis above the rows
const MIN_SPAN = 16; // the narrowest window, in cycles
const MAX_BUCKETS = 16384;
const MAX_CELLS = 8_000_000;
const MARGIN = 0.125; // of the view's width fetched on either side: an arrow key's pan
const BOX_ROWS = 8; // samples show as boxes only in rows at least this tall
const BOX_LIMIT = 5000;
const LABEL_ROWS = 10; // rows at least this tall are each labelled with their tile
const LABEL_PITCH = 14; // pixels between labels of thinner rows

export class Timeline {
  constructor(app) {
    this.app = app;
    this.canvas = document.getElementById("timeline-canvas");
    this.tooltip = document.getElementById("tooltip");
    this.message = document.getElementById("timeline-message");
    this.rowsInput = document.getElementById("rows-input");
    this.pickMode = document.getElementById("pick-mode");
    this.detail = document.getElementById("detail");
    this.rows = [];
    this.rowOf = new Map();
    this.view = { start: 0, end: 1 };
    this.picture = null; // {canvas, summary, key}
    this.boxes = null; // {key, start, end, samples}
    this.drag = null;
    this.pointerX = null;
    this.pending = []; // inputs waiting for sharp pixels: performance.now() of each
    this.queued = false;
    this.inflight = null; // the parameters of the summary on its way
    this.storeTimer = 0;
    this.colours = colourTable();
    this.listen();
  }

  listen() {
    const c = this.canvas;
    c.addEventListener("pointerdown", (e) => this.pointerDown(e));
    c.addEventListener("pointermove", (e) => this.pointerMove(e));
    c.addEventListener("pointerup", (e) => this.pointerUp(e));
    c.addEventListener("pointerleave", () => {
      this.tooltip.hidden = true;
      this.pointerX = null;
    });
    c.addEventListener("wheel", (e) => this.wheel(e), { passive: false });
    c.addEventListener("keydown", (e) => this.keyDown(e));
    document.getElementById("zoom-in").addEventListener("click", () => this.zoom(0.5, null, "zoom"));
    document.getElementById("zoom-out").addEventListener("click", () => this.zoom(2, null, "zoom"));
    document.getElementById("zoom-reset").addEventListener("click", () => this.reset());
    this.pickMode.addEventListener("change", () => c.classList.toggle("picking", this.pickMode.checked));
    this.rowsInput.addEventListener("change", () => {
      const rows = parseRows(this.rowsInput.value, this.app.capture.tiles);
      if (rows === null) {
        this.message.textContent = `Rows must be tile positions 0 to ${this.app.capture.tiles - 1}, as 0-99,200.`;
        return;
      }
      this.app.update({ rows: this.rowsInput.value.trim() });
    });
    new ResizeObserver(() => {
      if (!this.app.capture || this.canvas.offsetParent === null) return;
      this.draw();
      this.scheduleSharp();
    }).observe(this.canvas.parentElement);
  }

  // ----- geometry

  span() {
    return Math.max(1, this.app.capture?.span ?? 1);
  }

  width() {
    return Math.max(100, this.canvas.parentElement.clientWidth);
  }

  rowHeight() {
    const n = this.rows.length;
    return n >= 300 ? 1 : Math.max(1, Math.min(28, Math.floor(640 / Math.max(1, n))));
  }

  cyclesPerPixel() {
    return (this.view.end - this.view.start) / this.width();
  }

  // Where tile position `tile` at `cycle` is drawn, in CSS pixels from the
  // canvas's corner (the middle of its row); null when the tile is not shown.
  pointOf(tile, cycle) {
    const row = this.rowOf.get(tile);
    if (row === undefined) return null;
    return { x: (cycle - this.view.start) / this.cyclesPerPixel(), y: AXIS + (row + 0.5) * this.rowHeight() };
  }

  rowAt(y) {
    const row = Math.floor((y - AXIS) / this.rowHeight());
    return row >= 0 && row < this.rows.length ? row : null;
  }

  local(event) {
    const box = this.canvas.getBoundingClientRect();
    return [event.clientX - box.left, event.clientY - box.top];
  }

  // The narrowest window a report's finest level still draws sharply.
  minimumSpan() {
    if (this.app.source.kind !== "static") return MIN_SPAN;
    const finest = Math.min(...this.levels().map((l) => l.perBucket), this.span());
    return Math.max(MIN_SPAN, finest * this.width() * 0.5);
  }

  setView(start, end) {
    const full = this.span();
    let width = Math.min(full, Math.max(this.minimumSpan(), end - start));
    let s = start + (end - start - width) / 2;
    s = Math.min(Math.max(0, s), full - width);
    this.view = { start: s, end: s + width };
  }

  // ----- state

  // Called whenever the state changes: takes the window and rows from it.
  render() {
    const { state, capture } = this.app;
    if (!capture) return;
    const rows = parseRows(state.rows, capture.tiles) ?? parseRows("", capture.tiles);
    this.rows = rows;
    this.rowOf = new Map(rows.map((r, i) => [r, i]));
    this.rowsInput.value = state.rows;
    if (state.start !== null && state.end !== null) this.setView(state.start, state.end);
    else this.setView(0, this.span());
    this.legend();
    this.offerHeldRows();
    this.showCommand();
    this.draw();
    this.scheduleSharp();
    renderRange(this.app);
  }

  // A report holds the timeline of a few sets of rows only: each is offered
  // as a button, so a reader reaches them without guessing.
  offerHeldRows() {
    const box = document.getElementById("held-rows");
    if (this.app.source.kind !== "static") {
      box.replaceChildren();
      return;
    }
    const all = formatRows([...Array(this.app.capture.tiles).keys()]);
    const sets = [...new Set(this.app.source.held("/api/timeline").map((p) => p.rows ?? all))];
    box.replaceChildren(
      "In this report: ",
      ...sets.map((rows) => {
        const n = parseRows(rows, this.app.capture.tiles)?.length ?? 0;
        const count = rows === all ? "all tiles" : `${n} tile${n === 1 ? "" : "s"}`;
        return element("button", { type: "button", onclick: () => this.app.update({ rows: rows === all ? "" : rows, start: null, end: null }) }, count);
      }),
    );
  }

  legend() {
    const items = KIND_ORDER.map((kind) => element("span", {}, element("i", { style: `background:${kindColour(kind)}` }), kind));
    if (groupParams(this.app.state).group) items.push(element("span", {}, element("i", { style: `background:${GROUP_COLOUR}` }), this.app.state.group));
    document.getElementById("timeline-legend").replaceChildren(...items);
  }

  // Keeps the window in the URL without a history entry per pan step, and
  // at most a few times a second: browsers throttle (and complain of) a page
  // that rewrites its address on every pointer move.
  storeView() {
    if (this.storeTimer) return;
    this.storeTimer = setTimeout(() => {
      this.storeTimer = 0;
      this.app.update({ start: Math.floor(this.view.start), end: Math.ceil(this.view.end) }, { redraw: false });
      this.showCommand();
    }, 150);
  }

  // The `kadu query` line of the samples in view: the window, and the rows'
  // physical tiles when not every tile is shown.
  showCommand() {
    const { state, capture } = this.app;
    const all = this.rows.length === capture.tiles;
    // The rows narrow the tile filter, never replace it.
    const physical = keptTiles(capture, this.rows, state.tile);
    const params = queryParams(state, {
      window: `${Math.floor(this.view.start)}:${Math.ceil(this.view.end)}`,
      tile: all ? state.tile.trim() || null : formatRows(physical),
    });
    document.getElementById("timeline-command").textContent =
      all || physical.length ? queryCommand(capture.name, params) : "(no tile in view passes the tile filter)";
  }

  // What a summary depends on besides the window: a picture of another key is
  // of other rows or filters and is not drawn.
  key() {
    const { state } = this.app;
    return JSON.stringify([formatRows(this.rows), filterParams(state), groupParams(state)]);
  }

  // ----- drawing

  draw() {
    if (!this.app.capture) return;
    const began = performance.now();
    const width = this.width();
    const rowH = this.rowHeight();
    const height = AXIS + this.rows.length * rowH;
    const g = sizeCanvas(this.canvas, width, height);
    g.fillStyle = EMPTY_COLOUR;
    g.fillRect(0, 0, width, height);
    const cpp = this.cyclesPerPixel();
    const picture = this.picture;
    if (picture && picture.key === this.key()) {
      const s = picture.summary;
      g.imageSmoothingEnabled = false;
      const x = (s.firstCycle - this.view.start) / cpp;
      g.drawImage(picture.canvas, 0, 0, s.buckets, s.rows, x, AXIS, (s.buckets * s.bucketCycles) / cpp, s.rows * rowH);
    }
    if (rowH >= 6) {
      // A white line between tall rows keeps neighbouring tiles apart.
      g.fillStyle = EMPTY_COLOUR;
      for (let row = 1; row < this.rows.length; row++) g.fillRect(0, AXIS + row * rowH - 1, width, 1);
    }
    this.drawBoxes(g, rowH, cpp);
    this.drawMarks(g, width, rowH, cpp);
    this.drawLabels(g, rowH);
    this.drawAxis(g, width, cpp);
    document.getElementById("timeline-window").textContent =
      `cycles ${count(Math.floor(this.view.start))} – ${count(Math.ceil(this.view.end))}`;
    this.app.perf.frames.push(performance.now() - began);
    if (this.app.perf.frames.length > 2000) this.app.perf.frames.splice(0, 1000);
  }

  drawBoxes(g, rowH, cpp) {
    const boxes = this.boxes;
    if (!boxes || boxes.key !== this.key() || rowH < BOX_ROWS) return;
    g.font = `${Math.min(12, rowH - 3)}px system-ui, sans-serif`;
    g.textBaseline = "middle";
    for (const sample of boxes.samples) {
      const row = this.rowOf.get(sample.tile);
      if (row === undefined) continue;
      const x0 = (sample.offset - this.view.start) / cpp;
      const x1 = (sample.offset + sample.cycles - this.view.start) / cpp;
      if (x1 < 0 || x0 > this.width() || x1 - x0 < 3) continue;
      const y = AXIS + row * rowH;
      g.fillStyle = kindColour(sample.kind);
      g.fillRect(x0, y + 1, x1 - x0, rowH - 2);
      g.strokeStyle = "#FFFFFF";
      g.lineWidth = 1;
      g.strokeRect(x0 + 0.5, y + 1.5, Math.max(1, x1 - x0 - 1), rowH - 3);
      const name = sample.kernel || sample.operation || sample.kind;
      if (x1 - x0 > 36 && rowH >= 12) {
        g.save();
        g.beginPath();
        g.rect(Math.max(0, x0) + 2, y, Math.min(x1, this.width()) - Math.max(0, x0) - 4, rowH);
        g.clip();
        g.fillStyle = sample.kind === "compute" || sample.kind === "idle" ? "#000" : "#FFF";
        g.fillText(name, Math.max(0, x0) + 3, y + rowH / 2);
        g.restore();
      }
    }
  }

  drawMarks(g, width, rowH, cpp) {
    const { state } = this.app;
    const selected = this.rowOf.get(state.selected);
    if (selected !== undefined) {
      g.strokeStyle = SELECTION_COLOUR;
      g.lineWidth = 1;
      g.strokeRect(0.5, AXIS + selected * rowH - 0.5, width - 1, rowH + 1);
      g.fillStyle = SELECTION_COLOUR;
      g.beginPath();
      g.moveTo(0, AXIS + selected * rowH - 3);
      g.lineTo(6, AXIS + selected * rowH + rowH / 2);
      g.lineTo(0, AXIS + selected * rowH + rowH + 3);
      g.fill();
    }
    const pick = this.drag?.pick ? this.drag : null;
    let range = null;
    if (pick) range = [pick.c0, pick.c1, pick.r0, pick.r1];
    else if (state.pickStart !== null) {
      const rows = parseRows(state.pickRows, this.app.capture.tiles) ?? [];
      const at = rows.map((r) => this.rowOf.get(r)).filter((r) => r !== undefined);
      if (at.length) range = [state.pickStart, state.pickEnd, Math.min(...at), Math.max(...at)];
    }
    if (range) {
      const [c0, c1, r0, r1] = range;
      const x0 = (Math.min(c0, c1) - this.view.start) / cpp;
      const x1 = (Math.max(c0, c1) - this.view.start) / cpp;
      const y0 = AXIS + Math.min(r0, r1) * rowH;
      const y1 = AXIS + (Math.max(r0, r1) + 1) * rowH;
      g.fillStyle = "rgba(0, 0, 0, 0.12)";
      g.fillRect(x0, y0, x1 - x0, y1 - y0);
      g.strokeStyle = SELECTION_COLOUR;
      g.setLineDash([4, 3]);
      g.strokeRect(x0 + 0.5, y0 + 0.5, x1 - x0, y1 - y0);
      g.setLineDash([]);
    }
  }

  // Rows' physical tile numbers at the left: every row when rows are tall
  // enough to hold one, else every Nth (N a round step) so labels never
  // overlap. `this.labels` keeps what was drawn: [{row, text, y}].
  drawLabels(g, rowH) {
    const tall = rowH >= LABEL_ROWS;
    let every = 1;
    if (!tall) {
      const least = Math.ceil(LABEL_PITCH / rowH);
      const magnitude = 10 ** Math.floor(Math.log10(least));
      every = [1, 2, 5, 10].map((m) => m * magnitude).find((step) => step >= least);
    }
    const size = tall ? Math.min(11, rowH - 2) : 10;
    g.font = `${size}px system-ui, sans-serif`;
    g.textBaseline = "middle";
    const physical = this.app.capture.physical_tiles;
    this.labels = [];
    for (let row = 0; row < this.rows.length; row += every) {
      const text = String(physical?.[this.rows[row]] ?? this.rows[row]);
      const y = AXIS + (row + 0.5) * rowH;
      const w = g.measureText(text).width + 4;
      // A pale box under the number keeps it readable over any colour; a
      // thin row gets a tick to the row it names.
      g.fillStyle = "rgba(255, 255, 255, 0.85)";
      g.fillRect(8, y - size / 2 - 1, w, size + 2);
      g.fillStyle = "#111";
      if (!tall) g.fillRect(0, AXIS + row * rowH, 8, 1);
      g.fillText(text, 10, y);
      this.labels.push({ row, text, y });
    }
  }

  drawAxis(g, width, cpp) {
    g.fillStyle = "#FFFFFF";
    g.fillRect(0, 0, width, AXIS - 1);
    g.fillStyle = "#888";
    g.fillRect(0, AXIS - 1, width, 1);
    const span = this.view.end - this.view.start;
    const step = 10 ** Math.floor(Math.log10(span / 6));
    const tick = [1, 2, 5, 10].map((m) => m * step).find((t) => span / t <= 8) ?? step * 10;
    g.font = "11px system-ui, sans-serif";
    g.textBaseline = "top";
    g.fillStyle = "#111";
    for (let c = Math.ceil(this.view.start / tick) * tick; c < this.view.end; c += tick) {
      const x = (c - this.view.start) / cpp;
      g.fillRect(x, AXIS - 6, 1, 5);
      g.fillText(count(c), x + 2, 2);
    }
  }

  // ----- fetching

  // True when the picture covers the view at one to two buckets a pixel.
  sharp() {
    const p = this.picture;
    if (!p || p.key !== this.key()) return false;
    const s = p.summary;
    const cpp = this.cyclesPerPixel();
    const covers = s.firstCycle <= this.view.start + cpp && s.firstCycle + s.buckets * s.bucketCycles >= Math.min(this.view.end, this.span()) - cpp;
    if (this.app.source.kind === "static") return covers;
    // A bucket is never narrower than a cycle, however far the view zooms in.
    return covers && s.bucketCycles <= Math.max(1, 2 * cpp) && s.bucketCycles * 2 >= cpp;
  }

  scheduleSharp() {
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => {
      this.queued = false;
      this.sharpen();
    });
  }

  // Whole-capture summaries a report holds for these rows and filters.
  levels() {
    const params = this.summaryParams(0, this.span(), 1);
    return this.app.timelineLevels(params);
  }

  summaryParams(start, end, buckets) {
    const { state } = this.app;
    return { ...filterParams(state), start, end, buckets, rows: formatRows(this.rows), ...groupParams(state) };
  }

  async sharpen() {
    if (!this.app.capture || this.canvas.offsetParent === null) return;
    if (this.sharp()) {
      this.settled(performance.now());
      this.fetchBoxes();
      return;
    }
    const issued = performance.now();
    const key = this.key();
    let params;
    if (this.app.source.kind === "static") {
      params = this.staticLevel();
      if (!params) {
        showError(this.message, { missing: true });
        this.picture = null;
        this.draw();
        return;
      }
    } else {
      const view = this.view.end - this.view.start;
      const start = Math.max(0, Math.floor(this.view.start - view * MARGIN));
      const end = Math.min(this.span(), Math.ceil(this.view.end + view * MARGIN));
      const wanted = Math.ceil(((end - start) / view) * this.width());
      const buckets = Math.max(1, Math.min(MAX_BUCKETS, wanted, Math.floor(MAX_CELLS / Math.max(1, this.rows.length))));
      params = this.summaryParams(start, Math.max(start + 1, end), buckets);
    }
    // A redraw that asks for the summary already on its way waits for it.
    const asked = JSON.stringify(params);
    if (asked === this.inflight) return;
    this.inflight = asked;
    try {
      const body = await this.app.source.binary("/api/timeline", params, { lane: "timeline" });
      this.app.perf.fetches.push(performance.now() - issued);
      if (this.inflight === asked) this.inflight = null;
      if (key !== this.key()) return;
      const began = performance.now();
      const { canvas, summary } = paintSummary(parseTimeline(body), this.colours);
      this.app.perf.paints.push(performance.now() - began);
      this.picture = { summary, key, canvas };
      showError(this.message, null);
    } catch (error) {
      if (this.inflight === asked) this.inflight = null;
      if (isSuperseded(error)) return;
      showError(this.message, error);
      return;
    }
    this.draw();
    this.settled(issued);
    if (this.app.perf.firstTimeline === null) this.app.perf.firstTimeline = performance.now();
    this.fetchBoxes();
  }

  // The report's level that draws the view best: the finest that covers it,
  // else the one that covers most of it.
  staticLevel() {
    const levels = this.levels();
    if (!levels.length) return null;
    const covering = levels.filter((l) => l.start <= this.view.start && l.end >= Math.min(this.view.end, this.span()));
    const pool = covering.length ? covering : levels;
    pool.sort((a, b) => a.perBucket - b.perBucket || b.end - b.start - (a.end - a.start));
    const cpp = this.cyclesPerPixel();
    // The coarsest level still at least one bucket a pixel, else the finest.
    const fine = pool.filter((l) => l.perBucket <= cpp);
    return (fine.length ? fine[fine.length - 1] : pool[0]).params;
  }

  // Inputs made before the request that drew sharp pixels are answered.
  settled(issued) {
    const now = performance.now();
    const still = [];
    for (const input of this.pending) {
      if (input.at <= issued) this.app.perf.steps.push({ kind: input.kind, ms: now - input.at });
      else still.push(input);
    }
    this.pending = still;
    this.app.perf.sharpAt = now;
  }

  // Named boxes of the samples in view, once rows are tall and the view holds
  // few enough samples to draw one by one.
  async fetchBoxes() {
    const p = this.picture;
    const key = this.key();
    if (!p || p.key !== key || this.rowHeight() < BOX_ROWS) return;
    const s = p.summary;
    let visible = 0;
    const b0 = Math.max(0, Math.floor((this.view.start - s.firstCycle) / s.bucketCycles));
    const b1 = Math.min(s.buckets, Math.ceil((this.view.end - s.firstCycle) / s.bucketCycles));
    for (let row = 0; row < s.rows; row++) {
      for (let b = b0; b < b1; b++) visible += s.sampleCounts[row * s.buckets + b];
    }
    if (visible > BOX_LIMIT / 2) {
      if (this.boxes) {
        this.boxes = null;
        this.draw();
      }
      return;
    }
    const b = this.boxes;
    if (b && b.key === key && b.start <= this.view.start && b.end >= this.view.end) return;
    const width = this.view.end - this.view.start;
    const start = Math.max(0, Math.floor(this.view.start - width));
    const end = Math.ceil(this.view.end + width);
    const params = { ...filterParams(this.app.state), rows: formatRows(this.rows), start, end, limit: BOX_LIMIT };
    if (this.app.source.kind === "static" && !this.app.source.has("/api/samples", params)) return;
    try {
      const answer = await this.app.source.json("/api/samples", params, { lane: "samples" });
      if (key !== this.key()) return;
      // A cut list still lacks samples: its boxes would show gaps that are not there.
      this.boxes = answer.complete === false ? null : { key, start, end, samples: answer.samples ?? [] };
      this.draw();
    } catch (error) {
      if (!isSuperseded(error)) showError(this.message, error);
    }
  }

  // ----- input

  input(kind) {
    this.pending.push({ kind, at: performance.now() });
  }

  moved(kind) {
    this.input(kind);
    this.draw();
    this.scheduleSharp();
    this.storeView();
  }

  zoom(factor, anchorX, kind) {
    const width = this.width();
    const x = anchorX ?? width / 2;
    const cpp = this.cyclesPerPixel();
    const at = this.view.start + x * cpp;
    const span = (this.view.end - this.view.start) * factor;
    this.setView(at - (x / width) * span, at - (x / width) * span + span);
    this.moved(kind);
  }

  pan(pixels, kind) {
    const shift = pixels * this.cyclesPerPixel();
    this.setView(this.view.start + shift, this.view.end + shift);
    this.moved(kind);
  }

  reset() {
    this.setView(0, this.span());
    this.moved("zoom");
  }

  wheel(event) {
    event.preventDefault();
    const [x] = this.local(event);
    const delta = event.deltaMode === 1 ? event.deltaY * 20 : event.deltaY;
    this.zoom(Math.exp(Math.max(-5, Math.min(5, delta * 0.002))), x, "zoom");
  }

  keyDown(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const width = this.width();
    const handled = {
      ArrowLeft: () => this.pan(-width * (event.shiftKey ? 0.5 : 0.1), "pan"),
      ArrowRight: () => this.pan(width * (event.shiftKey ? 0.5 : 0.1), "pan"),
      "+": () => this.zoom(0.5, this.pointerX, "zoom"),
      "=": () => this.zoom(0.5, this.pointerX, "zoom"),
      "-": () => this.zoom(2, this.pointerX, "zoom"),
      0: () => this.reset(),
      Home: () => this.reset(),
      ArrowUp: () => this.selectStep(-1),
      ArrowDown: () => this.selectStep(1),
      Enter: () => this.openDetail(this.app.state.selected ?? this.rows[0], (this.view.start + this.view.end) / 2),
      r: () => {
        this.pickMode.checked = !this.pickMode.checked;
        this.canvas.classList.toggle("picking", this.pickMode.checked);
      },
      Escape: () => this.app.update({ pickStart: null, pickEnd: null, pickRows: "" }),
    }[event.key];
    if (!handled) return;
    event.preventDefault();
    handled();
  }

  selectStep(step) {
    if (!this.rows.length) return;
    const at = this.rowOf.get(this.app.state.selected);
    const next = at === undefined ? 0 : Math.min(this.rows.length - 1, Math.max(0, at + step));
    this.app.update({ selected: this.rows[next] }, { redraw: false });
    this.draw();
  }

  pointerDown(event) {
    if (event.button !== 0) return;
    this.canvas.focus();
    this.canvas.setPointerCapture(event.pointerId);
    const [x, y] = this.local(event);
    const pick = event.shiftKey || this.pickMode.checked;
    const cycle = this.view.start + x * this.cyclesPerPixel();
    const row = this.rowAt(y) ?? (y < AXIS ? 0 : this.rows.length - 1);
    this.drag = { x, y, view: { ...this.view }, moved: false, pick, c0: cycle, c1: cycle, r0: row, r1: row };
  }

  pointerMove(event) {
    const [x, y] = this.local(event);
    this.pointerX = x;
    const drag = this.drag;
    if (!drag) {
      this.hover(x, y);
      return;
    }
    if (Math.abs(x - drag.x) + Math.abs(y - drag.y) > 3) drag.moved = true;
    if (!drag.moved) return;
    this.tooltip.hidden = true;
    if (drag.pick) {
      drag.c1 = Math.max(0, Math.min(this.span(), this.view.start + x * this.cyclesPerPixel()));
      drag.r1 = this.rowAt(y) ?? (y < AXIS ? 0 : this.rows.length - 1);
      this.draw();
      return;
    }
    const shift = (drag.x - x) * ((drag.view.end - drag.view.start) / this.width());
    this.setView(drag.view.start + shift, drag.view.end + shift);
    this.moved("pan");
  }

  pointerUp(event) {
    const drag = this.drag;
    this.drag = null;
    if (!drag) return;
    const [x, y] = this.local(event);
    if (!drag.moved) {
      const row = this.rowAt(y);
      if (row !== null) this.openDetail(this.rows[row], Math.floor(this.view.start + x * this.cyclesPerPixel()));
      return;
    }
    if (drag.pick) {
      const start = Math.floor(Math.min(drag.c0, drag.c1));
      const end = Math.max(start + 1, Math.ceil(Math.max(drag.c0, drag.c1)));
      const rows = this.rows.slice(Math.min(drag.r0, drag.r1), Math.max(drag.r0, drag.r1) + 1);
      this.app.update({ pickStart: start, pickEnd: end, pickRows: formatRows(rows) }, { redraw: false });
      this.draw();
      renderRange(this.app);
    }
  }

  hover(x, y) {
    const row = this.rowAt(y);
    const p = this.picture;
    if (row === null || !p || p.key !== this.key()) {
      this.tooltip.hidden = true;
      return;
    }
    const s = p.summary;
    const cycle = this.view.start + x * this.cyclesPerPixel();
    const bucket = Math.floor((cycle - s.firstCycle) / s.bucketCycles);
    const tile = this.rows[row];
    const physical = this.app.capture.physical_tiles?.[tile] ?? tile;
    const lines = [`tile ${tile} (physical ${physical}), cycle ${count(Math.floor(cycle))}`];
    if (bucket >= 0 && bucket < s.buckets) {
      const cell = row * s.buckets + bucket;
      const from = s.firstCycle + bucket * s.bucketCycles;
      lines.push(`cycles ${count(from)} – ${count(from + s.bucketCycles)}`);
      KIND_ORDER.forEach((kind, k) => {
        const share = s.shares[cell * SHARE_KINDS + k];
        if (share) lines.push(`${kind}: ${shareText(share)}`);
      });
      if (s.groupShares?.[cell]) lines.push(`${this.app.state.group}: ${shareText(s.groupShares[cell])}`);
      lines.push(`samples starting: ${count(s.sampleCounts[cell])}`);
      if (s.sampleCounts[cell]) lines.push(`longest: ${count(s.longestCycles[cell])} cycles`);
    }
    const named = this.boxes?.key === this.key() && this.boxes.samples.find((b) => b.tile === tile && b.offset <= cycle && cycle < b.offset + b.cycles);
    if (named) lines.push(`${named.kind} ${named.kernel || named.operation || ""} (${count(named.cycles)} cycles)`);
    this.tooltip.replaceChildren(...lines.flatMap((line, i) => (i ? [element("br"), line] : [line])));
    this.tooltip.hidden = false;
    const box = this.canvas.parentElement.clientWidth;
    this.tooltip.style.left = `${Math.min(x + 14, box - this.tooltip.offsetWidth - 4)}px`;
    this.tooltip.style.top = `${y + 14}px`;
  }

  async openDetail(tile, cycle) {
    if (tile === undefined || tile === null) return;
    this.app.update({ selected: tile }, { redraw: false });
    this.draw();
    const physical = this.app.capture.physical_tiles?.[tile] ?? tile;
    const params = { ...filterParams(this.app.state), tile, cycle };
    // The sample endpoint takes a capture position under "tile"; the filter
    // of physical tiles does not apply to a point already on one tile.
    try {
      const answer = await this.app.source.json("/api/sample", params, { lane: "sample" });
      showDetail(this.detail, { tile, physical, cycle, samples: answer.samples ?? [] });
    } catch (error) {
      if (isSuperseded(error)) return;
      showDetail(this.detail, { tile, physical, cycle, error: error.missing ? "Not in this report." : error.message });
    }
  }
}
