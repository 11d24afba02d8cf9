// The detail pane: every field of the samples under a clicked point, and for
// an exchange step its roles.

import { count, element } from "kadu/format.js";
import { kindColour } from "kadu/palette.js";

const FIELDS = [
  "sample", "local_index", "tile", "physical_tile", "kind", "kernel", "operation", "phase", "epoch",
  "offset", "cycles", "start_cycle", "end_cycle", "exchange_event_cycles",
];

function value(v) {
  return typeof v === "number" ? count(v) : v === "" ? "(none)" : String(v);
}

function list(pairs) {
  return element("dl", {}, ...pairs.flatMap(([name, v]) => [element("dt", {}, name), element("dd", {}, value(v))]));
}

// Metadata comes as {name: value} or as [{name, value}]: both read the same.
function metadataPairs(metadata) {
  if (!metadata) return [];
  if (Array.isArray(metadata)) return metadata.map((m) => [m.name, m.value]);
  return Object.entries(metadata);
}

export function showDetail(pane, { tile, physical, cycle, samples, error }) {
  const heading = element("h2", {}, `Tile ${tile} (physical ${physical}) at cycle ${count(cycle)}`);
  if (error) {
    pane.replaceChildren(heading, element("p", { class: "message" }, error));
    return;
  }
  if (!samples.length) {
    pane.replaceChildren(heading, element("p", { class: "hint" }, "No sample runs here."));
    return;
  }
  const blocks = samples.map((sample) => {
    const known = FIELDS.filter((f) => f in sample).map((f) => [f, sample[f]]);
    const other = Object.keys(sample)
      .filter((f) => !FIELDS.includes(f) && f !== "metadata" && f !== "roles")
      .map((f) => [f, sample[f]]);
    const parts = [
      element("h3", {}, element("i", { class: "swatch", style: `display:inline-block;width:.8em;height:.8em;background:${kindColour(sample.kind)}` }), ` sample ${sample.sample ?? ""}`),
      list([...known, ...other]),
    ];
    const metadata = metadataPairs(sample.metadata);
    if (metadata.length) parts.push(element("h4", {}, "Metadata"), list(metadata));
    if (sample.roles) parts.push(element("h4", {}, "Exchange roles (cycles)"), list(Object.entries(sample.roles)));
    return element("section", {}, ...parts);
  });
  pane.replaceChildren(heading, ...blocks);
}
