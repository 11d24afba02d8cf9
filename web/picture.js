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
  const { rows, buckets } = summary;
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, buckets);
  canvas.height = Math.max(1, rows);
  if (!rows || !buckets) return canvas;
  const image = new ImageData(buckets, rows);
  paintPixels(summary, kept, colours, new Uint32Array(image.data.buffer));
  canvas.getContext("2d").putImageData(image, 0, 0);
  return canvas;
}

// Writes the picture of `summary` into `pixels` (one little-endian RGBA word
// a cell: every platform a browser runs on is little-endian) and its shares
// into `kept`. The whole view of 1472 rows by some 1300 buckets is 2 M
// cells, so the kinds' colours sit in local numbers, nothing is allocated
// per cell, and a cell no sample touches takes one precomputed word.
export function paintPixels(summary, kept, colours, pixels) {
  const { rows, buckets, kinds, kindCycles, groupCycles, bucketCycles } = summary;
  const { shares, groupShares } = kept;
  const cells = rows * buckets;
  // The body names four kinds, in the order of the colours; a kind without
  // a colour would mix in as black.
  const colour = (k) => colours[k] ?? [0, 0, 0];
  const [r0, g0, b0] = colour(0);
  const [r1, g1, b1] = colour(1);
  const [r2, g2, b2] = colour(2);
  const [r3, g3, b3] = colour(3);
  const group = rgb(GROUP_COLOUR);
  const fade = groupCycles ? 0.3 : 1;
  const inverse = 1 / bucketCycles;
  const blank = 0xffffffff | 0;
  for (let cell = 0; cell < cells; cell++) {
    const base = cell * kinds;
    const at = cell * SHARE_KINDS;
    const s0 = kinds > 0 ? kindCycles[base] * inverse : 0;
    const s1 = kinds > 1 ? kindCycles[base + 1] * inverse : 0;
    const s2 = kinds > 2 ? kindCycles[base + 2] * inverse : 0;
    const s3 = kinds > 3 ? kindCycles[base + 3] * inverse : 0;
    let total = s0 + s1 + s2 + s3;
    const exact = groupCycles ? groupCycles[cell] * inverse : 0;
    if (total === 0 && exact === 0) {
      pixels[cell] = blank;
      continue;
    }
    // Half percents, rounded, saturating at 255 (only overlaps pass 200).
    const u0 = s0 * SHARE_UNITS + 0.5;
    const u1 = s1 * SHARE_UNITS + 0.5;
    const u2 = s2 * SHARE_UNITS + 0.5;
    const u3 = s3 * SHARE_UNITS + 0.5;
    shares[at] = u0 < 255 ? u0 : 255;
    shares[at + 1] = u1 < 255 ? u1 : 255;
    shares[at + 2] = u2 < 255 ? u2 : 255;
    shares[at + 3] = u3 < 255 ? u3 : 255;
    let r = s0 * r0 + s1 * r1 + s2 * r2 + s3 * r3;
    let g = s0 * g0 + s1 * g1 + s2 * g2 + s3 * g3;
    let b = s0 * b0 + s1 * b1 + s2 * b2 + s3 * b3;
    // Overlapping samples can fill a bucket more than once: their mix
    // then shows at full strength.
    if (total > 1) {
      r /= total;
      g /= total;
      b /= total;
      total = 1;
    }
    const rest = 255 * (1 - total * fade);
    r = r * fade + rest;
    g = g * fade + rest;
    b = b * fade + rest;
    if (groupCycles) {
      const units = exact * SHARE_UNITS + 0.5;
      groupShares[cell] = units < 255 ? units : 255;
      const share = exact < 1 ? exact : 1;
      r = r * (1 - share) + group[0] * share;
      g = g * (1 - share) + group[1] * share;
      b = b * (1 - share) + group[2] * share;
    }
    pixels[cell] = 0xff000000 | (((b + 0.5) | 0) << 16) | (((g + 0.5) | 0) << 8) | ((r + 0.5) | 0);
  }
}
