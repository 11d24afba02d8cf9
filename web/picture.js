// The timeline's picture of a summary: one pixel per row and bucket, each
// kind's share of the bucket's cycles mixed over white; with a group, the
// other kinds fade and the group's share shows in its colour. Also the
// compact form of a summary the page keeps for hovering.

import { GROUP_COLOUR, KIND_ORDER, kindColour, rgb } from "kadu/palette.js";
import { percent } from "kadu/format.js";

// The page keeps each cell's kind shares in half percents (a byte each,
// saturating at 127.5 %, which only overlapping samples reach), not the
// cycles: the tooltip shows shares, and the summary takes half the memory.
export const SHARE_KINDS = 4;
const SHARE_UNITS = 200;

export function shareText(units) {
  return units >= 255 ? "127% or more" : percent(units / SHARE_UNITS);
}

// The parts of a parsed summary the page keeps, copied out of the body so
// that it can be let go: geometry, tiles, shares, counts and longest samples.
function compact(summary) {
  const cells = summary.rows * summary.buckets;
  return {
    rows: summary.rows,
    buckets: summary.buckets,
    firstCycle: summary.firstCycle,
    bucketCycles: summary.bucketCycles,
    tiles: summary.tiles.slice(),
    shares: new Uint8Array(cells * SHARE_KINDS),
    groupShares: summary.groupCycles ? new Uint8Array(cells) : null,
    sampleCounts: summary.sampleCounts.slice(),
    longestCycles: summary.longestCycles.slice(),
  };
}

// Each kind's colour as [r, g, b], in the summary's kind order.
export function colourTable() {
  return KIND_ORDER.map((kind) => rgb(kindColour(kind)));
}

// The picture of `summary` (a canvas of buckets x rows pixels) and the
// summary in the compact form the page keeps, so the body it came in can go.
export function paintSummary(summary, colours) {
  const kept = compact(summary);
  return { canvas: paintCells(summary, kept, colours), summary: kept };
}

function paintCells(summary, kept, colours) {
  const { rows, buckets, kinds, kindCycles, groupCycles, bucketCycles } = summary;
  const { shares, groupShares } = kept;
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, buckets);
  canvas.height = Math.max(1, rows);
  if (!rows || !buckets) return canvas;
  const image = new ImageData(buckets, rows);
  const pixels = image.data;
  const group = rgb(GROUP_COLOUR);
  const fade = groupCycles ? 0.3 : 1;
  const inverse = 1 / bucketCycles;
  for (let cell = 0, p = 0; cell < rows * buckets; cell++, p += 4) {
    let r = 0, gr = 0, b = 0, total = 0;
    const base = cell * kinds;
    for (let k = 0; k < kinds && k < colours.length; k++) {
      const share = kindCycles[base + k] * inverse;
      if (share === 0) continue;
      shares[cell * SHARE_KINDS + k] = Math.min(255, Math.round(share * SHARE_UNITS));
      total += share;
      r += share * colours[k][0];
      gr += share * colours[k][1];
      b += share * colours[k][2];
    }
    // Overlapping samples can fill a bucket more than once: their mix
    // then shows at full strength.
    if (total > 1) {
      r /= total;
      gr /= total;
      b /= total;
      total = 1;
    }
    const rest = 255 * (1 - total * fade);
    r = r * fade + rest;
    gr = gr * fade + rest;
    b = b * fade + rest;
    if (groupCycles) {
      const exact = groupCycles[cell] * inverse;
      groupShares[cell] = Math.min(255, Math.round(exact * SHARE_UNITS));
      const share = Math.min(1, exact);
      r = r * (1 - share) + group[0] * share;
      gr = gr * (1 - share) + group[1] * share;
      b = b * (1 - share) + group[2] * share;
    }
    pixels[p] = r;
    pixels[p + 1] = gr;
    pixels[p + 2] = b;
    pixels[p + 3] = 255;
  }
  canvas.getContext("2d").putImageData(image, 0, 0);
  return canvas;
}
