// The group table of a range dragged across the timeline: the query of
// that window of cycles on those tiles, and its command.

import { queryCommand, queryParams } from "kadu/query.js";
import { count, fillTable, GROUP_COLUMNS, showError } from "kadu/format.js";
import { isSuperseded } from "kadu/source.js";
import { formatRows, keptTiles, parseRows } from "kadu/state.js";

// The group table of the dragged range: its window and its tiles.
export async function renderRange(app) {
  const { state, capture } = app;
  const box = document.getElementById("range");
  if (state.pickStart === null || !capture) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const rows = parseRows(state.pickRows, capture.tiles) ?? [];
  // The range's tiles that the tile filter keeps: the rows narrow the
  // filter, never replace it.
  const physical = keptTiles(capture, rows, state.tile);
  const params = queryParams(state, { window: `${state.pickStart}:${state.pickEnd}`, tile: formatRows(physical) || null });
  document.getElementById("range-title").textContent =
    `Cycles ${count(state.pickStart)} – ${count(state.pickEnd)} on ${physical.length} tile${physical.length === 1 ? "" : "s"}`;
  const table = document.getElementById("range-table");
  const message = document.getElementById("range-message");
  const picked = `${state.pickStart}:${state.pickEnd}`;
  if (!physical.length) {
    // No tile of the range passes the filter: nothing to ask for.
    document.getElementById("range-command").textContent = "(no tile of this range passes the tile filter)";
    showError(message, null);
    fillTable(table, GROUP_COLUMNS, []);
    table.dataset.window = picked;
    return;
  }
  document.getElementById("range-command").textContent = queryCommand(capture.name, params);
  try {
    const answer = await app.source.json("/api/query", params, { lane: "range" });
    showError(message, null);
    fillTable(table, GROUP_COLUMNS, answer.groups ?? []);
    table.dataset.window = picked;
  } catch (error) {
    if (isSuperseded(error)) return;
    showError(message, error);
    fillTable(table, GROUP_COLUMNS, []);
  }
}
