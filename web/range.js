// The group table of a range dragged across the timeline: the query of
// that window of cycles on those tiles, and its command.

import { queryCommand, queryParams } from "kadu/query.js";
import { count, fillTable, GROUP_COLUMNS, showError } from "kadu/format.js";
import { isSuperseded } from "kadu/source.js";
import { formatRows, parseRows } from "kadu/state.js";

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
  const physical = [...new Set(rows.map((r) => capture.physical_tiles?.[r] ?? r))].sort((a, b) => a - b);
  const params = queryParams(state, { window: `${state.pickStart}:${state.pickEnd}`, tile: formatRows(physical) || null });
  document.getElementById("range-title").textContent =
    `Cycles ${count(state.pickStart)} – ${count(state.pickEnd)} on ${rows.length} tile${rows.length === 1 ? "" : "s"}`;
  document.getElementById("range-command").textContent = queryCommand(capture.name, params);
  const table = document.getElementById("range-table");
  const message = document.getElementById("range-message");
  try {
    const answer = await app.source.json("/api/query", params, { lane: "range" });
    showError(message, null);
    fillTable(table, GROUP_COLUMNS, answer.groups ?? []);
    table.dataset.window = `${state.pickStart}:${state.pickEnd}`;
  } catch (error) {
    if (isSuperseded(error)) return;
    showError(message, error);
    fillTable(table, GROUP_COLUMNS, []);
  }
}
