// The query settings a view stands for, as API parameters (the `kadu query`
// flag names without dashes) and as the equivalent command line.

import { KIND_ORDER } from "kadu/palette.js";

// Kind names in one canonical order (exchange, compute, synchronization,
// idle), each once: `kadu report` writes its kinds so too, so that both name
// a request alike.
export function kindOrder(kinds) {
  const rank = (kind) => {
    const at = KIND_ORDER.indexOf(kind === "sync" ? "synchronization" : kind);
    return at < 0 ? KIND_ORDER.length : at;
  };
  return [...new Set(kinds)].sort((a, b) => rank(a) - rank(b));
}

// The sample filters of `state`: what every view of it counts. Filters the
// page has no control for (state.filters) go as they are.
export function filterParams(state) {
  const params = {
    capture: state.capture,
    kind: state.kind.length ? kindOrder(state.kind).join(",") : null,
    kernel: state.kernel.trim() || null,
    tile: state.tile.trim() || null,
    "shared-clock": state.sharedClock,
  };
  const controlled = new Set(Object.keys(params));
  for (const [name, value] of state.filters ?? []) {
    if (controlled.has(name)) continue;
    params[name] = [...(params[name] ?? []), value];
  }
  return params;
}

// The groupings a timeline or tile map can picture a group of: a kind is
// already drawn in its colour, and a tile group is one tile.
const PICTURED = new Set(["kernel", "operation", "phase"]);

// The group parameters of the pictures (group-by, group), empty when the
// selected group is none they can show.
export function groupParams(state) {
  if (!state.group || !PICTURED.has(state.groupBy)) return {};
  return { "group-by": state.groupBy, group: state.group };
}

// The group table's settings; `extra` adds a window or tiles (a dragged range).
export function queryParams(state, extra = {}) {
  return {
    ...filterParams(state),
    "group-by": state.groupBy,
    "sort-by": state.sort,
    limit: state.limit,
    ...extra,
  };
}

// A word as a POSIX shell reads it back: bare when it is plain, else quoted.
export function shellWord(text) {
  const word = String(text);
  if (/^[A-Za-z0-9_./:,=+@%-]+$/.test(word)) return word;
  return `'${word.replaceAll("'", `'\\''`)}'`;
}

// `kadu query CAPTURE --flag value ...` giving the table of `params`.
export function queryCommand(captureName, params) {
  const words = ["kadu", "query", shellWord(captureName || "CAPTURE")];
  for (const [name, values] of Object.entries(params)) {
    for (const value of Array.isArray(values) ? values : [values]) {
      if (name === "capture" || value === null || value === undefined || value === "" || value === false) continue;
      if (value === true) words.push(`--${name}`);
      else words.push(`--${name}`, shellWord(value));
    }
  }
  return words.join(" ");
}

// The longest samples: a query grouped by kind (the smallest table) that
// lists `state.samples` of them, longest first.
export function longestParams(state) {
  return { ...filterParams(state), "group-by": "kind", samples: state.samples };
}
