// The query settings a view stands for, as API parameters (the `kadu query`
// flag names without dashes) and as the equivalent command line.

// The sample filters of `state`: what every view of it counts.
export function filterParams(state) {
  return {
    capture: state.capture,
    kind: state.kind.length ? state.kind.join(",") : null,
    kernel: state.kernel.trim() || null,
    tile: state.tile.trim() || null,
    "shared-clock": state.sharedClock,
  };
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
  for (const [name, value] of Object.entries(params)) {
    if (name === "capture" || value === null || value === undefined || value === "" || value === false) continue;
    if (value === true) words.push(`--${name}`);
    else words.push(`--${name}`, shellWord(value));
  }
  return words.join(" ");
}

// The longest samples: a query grouped by kind (the smallest table) that
// lists `state.samples` of them, longest first.
export function longestParams(state) {
  return { ...filterParams(state), "group-by": "kind", samples: state.samples };
}
