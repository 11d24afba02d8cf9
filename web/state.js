// The view's state, kept in the URL's hash so that a link reproduces it:
// capture, tab, query settings, the timeline's window and rows, the selected
// tile and group, the tile map's measure and a dragged range.

export const DEFAULTS = {
  capture: 0,
  tab: "overview", // overview | tiles | timeline | compare (when the server compares)
  groupBy: "kernel",
  kind: [], // kinds kept; empty keeps all
  kernel: "", // comma-separated kernel names kept
  tile: "", // physical tiles kept, as `kadu query --tile` takes them
  sort: "phase-cycles",
  limit: 20,
  sharedClock: false, // offsets from the common origin, nothing cropped
  samples: 50, // longest samples listed
  alpha: "", // the Compare view's family-wise error rate; empty: the server's default (0.05)
  start: null, // timeline window [start, end) in cycles; null: the whole span
  end: null,
  rows: "", // capture tile positions shown, "0-99,200"; empty: every tile
  selected: null, // selected tile position
  group: "", // a group of the table, by name under groupBy
  map: "busy", // busy | kind:NAME | role:NAME | group
  pickStart: null, // a dragged range of the timeline
  pickEnd: null,
  pickRows: "",
  // Sample filters the page has no control for ([[name, value], ...], e.g.
  // window, phase, metadata), sent with every request as they are: a
  // report's settings bring them.
  filters: [],
};

// Report settings the page has controls for, and the state field of each.
const CONTROLLED = { kind: "kind", kernel: "kernel", tile: "tile", "shared-clock": "sharedClock" };

// The state a report starts from: its settings ([[name, value], ...], as
// every request of it carries them) and its tables' length (`top`), so that
// the page asks for exactly the answers the report holds.
export function reportDefaults(report) {
  const base = structuredClone(DEFAULTS);
  for (const [name, value] of report?.settings ?? []) {
    const field = CONTROLLED[name];
    if (field === "kind") base.kind = String(value).split(",").filter(Boolean);
    else if (field === "sharedClock") base.sharedClock = value === "1" || value === "true";
    else if (field) base[field] = String(value);
    else base.filters.push([String(name), String(value)]);
  }
  if (Number.isSafeInteger(report?.top) && report.top > 0) base.limit = report.top;
  return base;
}

const KEYS = {
  capture: "c",
  tab: "tab",
  groupBy: "group-by",
  kind: "kind",
  kernel: "kernel",
  tile: "tile",
  sort: "sort-by",
  limit: "limit",
  samples: "samples",
  sharedClock: "shared-clock",
  rows: "rows",
  selected: "sel",
  group: "group",
  map: "map",
  alpha: "alpha",
};

function integer(text, fallback) {
  const value = Number(text);
  return Number.isSafeInteger(value) && value >= 0 ? value : fallback;
}

function windowOf(text) {
  const match = /^(\d+):(\d+)$/.exec(text ?? "");
  if (!match) return [null, null];
  const start = Number(match[1]);
  const end = Number(match[2]);
  return end > start ? [start, end] : [null, null];
}

// The state a hash ("#tab=timeline&t=0:5000...") names; anything unreadable
// keeps its default, taken from `base` (a report's settings, or DEFAULTS).
// `search` is the page address's query string: the server's
// `shared-clock=1` there starts the page on the shared clock.
export function parseHash(hash, search = "", base = DEFAULTS) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const state = structuredClone(base);
  if (new URLSearchParams(search).get("shared-clock") === "1") state.sharedClock = true;
  for (const [field, key] of Object.entries(KEYS)) {
    if (!params.has(key)) continue;
    const text = params.get(key);
    if (field === "kind") state.kind = params.getAll(key).flatMap((k) => k.split(",")).filter(Boolean);
    else if (field === "capture" || field === "limit" || field === "samples") state[field] = integer(text, base[field]);
    else if (field === "selected") state.selected = integer(text, null);
    else if (field === "sharedClock") state.sharedClock = text === "1" || text === "true";
    else state[field] = text;
  }
  if (!["overview", "tiles", "timeline", "compare"].includes(state.tab)) state.tab = DEFAULTS.tab;
  [state.start, state.end] = windowOf(params.get("t"));
  [state.pickStart, state.pickEnd] = windowOf(params.get("pick"));
  state.pickRows = params.get("pick-rows") ?? "";
  return state;
}

// The hash of `state`, naming only what differs from `base` (the defaults
// parseHash reads it against), in a fixed order so that equal views give
// equal links.
export function formatHash(state, base = DEFAULTS) {
  const params = new URLSearchParams();
  for (const [field, key] of Object.entries(KEYS)) {
    const value = state[field];
    if (JSON.stringify(value) === JSON.stringify(base[field])) continue;
    if (field === "kind") params.set(key, value.join(","));
    else if (field === "sharedClock") params.set(key, value ? "1" : "0");
    else params.set(key, String(value));
  }
  if (state.start !== null && state.end !== null) params.set("t", `${Math.round(state.start)}:${Math.round(state.end)}`);
  if (state.pickStart !== null && state.pickEnd !== null) {
    params.set("pick", `${state.pickStart}:${state.pickEnd}`);
    if (state.pickRows) params.set("pick-rows", state.pickRows);
  }
  // Colons and commas read better bare, and a hash needs no escape for them.
  const text = [...params]
    .map(([k, v]) => `${k}=${encodeURIComponent(v).replaceAll("%3A", ":").replaceAll("%2C", ",")}`)
    .join("&");
  return text ? `#${text}` : "";
}

// Capture positions named by "0-99,200" (each once, in the order given),
// bounded by `count`; null when the text is not such a list.
export function parseRows(text, count) {
  if (!text.trim()) return [...Array(count).keys()];
  const out = [];
  const seen = new Set();
  for (const part of text.split(",")) {
    const match = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(part);
    if (!match) return null;
    const first = Number(match[1]);
    const last = match[2] === undefined ? first : Number(match[2]);
    if (last < first || last >= count) return null;
    for (let row = first; row <= last; row++) {
      if (!seen.has(row)) {
        seen.add(row);
        out.push(row);
      }
    }
  }
  return out;
}

// The physical tiles a tile filter names ("0-15,20", as `kadu query --tile`
// takes it); null when it names none (no filter) or cannot be read.
export function parseTiles(text) {
  if (!text.trim()) return null;
  const out = new Set();
  for (const part of text.split(",")) {
    const match = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(part);
    if (!match) return null;
    const first = Number(match[1]);
    const last = match[2] === undefined ? first : Number(match[2]);
    // A range too long to list is no filter the page can intersect.
    if (last < first || last - first > 1_000_000) return null;
    for (let tile = first; tile <= last; tile++) out.add(tile);
  }
  return out;
}

// The physical tiles of capture positions `rows` that the tile filter
// `filter` keeps, sorted, each once.
export function keptTiles(capture, rows, filter) {
  const kept = parseTiles(filter);
  const tiles = new Set(rows.map((r) => capture.physical_tiles?.[r] ?? r));
  return [...tiles].filter((t) => !kept || kept.has(t)).sort((a, b) => a - b);
}

// "0-99,200" of a list of positions: runs of consecutive ones as ranges.
export function formatRows(rows) {
  const parts = [];
  for (let i = 0; i < rows.length; ) {
    let j = i;
    while (j + 1 < rows.length && rows[j + 1] === rows[j] + 1) j++;
    parts.push(j === i ? `${rows[i]}` : `${rows[i]}-${rows[j]}`);
    i = j + 1;
  }
  return parts.join(",");
}
