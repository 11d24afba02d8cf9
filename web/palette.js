// Colours of the explorer and the report, from the Okabe–Ito set, which stays
// distinct under the common forms of colour blindness. Kinds are keyed by the
// names the server gives them; "sync" is accepted for synchronization.

export const KIND_ORDER = ["exchange", "compute", "synchronization", "idle"];

export const KIND_COLOURS = {
  exchange: "#0072B2", // blue
  compute: "#E69F00", // orange
  synchronization: "#CC79A7", // reddish purple
  idle: "#999999", // grey: present but not working
};

// The background of a cell no sample covers, and the mark of a chosen group.
export const EMPTY_COLOUR = "#FFFFFF";
export const GROUP_COLOUR = "#009E73"; // bluish green
export const SELECTION_COLOUR = "#000000";

// Heat maps run from pale to dark along one hue (sky blue to deep blue), so
// order reads without telling hues apart.
const HEAT_LOW = [240, 247, 255];
const HEAT_HIGH = [8, 48, 107];

export function kindName(name) {
  return name === "sync" ? "synchronization" : name;
}

export function kindColour(name) {
  return KIND_COLOURS[kindName(name)] ?? "#000000";
}

// [r, g, b] of a "#RRGGBB" text.
export function rgb(hex) {
  const value = parseInt(hex.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

// The heat colour of `fraction` (clamped to 0..1) as [r, g, b].
export function heat(fraction) {
  const f = Math.min(1, Math.max(0, fraction));
  return HEAT_LOW.map((low, i) => Math.round(low + (HEAT_HIGH[i] - low) * f));
}

// Text colour that reads on a heat colour of `fraction`.
export function heatText(fraction) {
  return fraction > 0.5 ? "#FFFFFF" : "#000000";
}

// The diverging scale of changes, ColorBrewer's RdBu (safe under the common
// forms of colour blindness: it runs blue to red through a pale middle, so
// lightness alone tells the side's strength): -1 the most faster (blue), 0
// no change (the pale middle), +1 the most slower (red).
export const DIVERGING_STOPS = [
  [-1, "#2166AC"],
  [-2 / 3, "#67A9CF"],
  [-1 / 3, "#D1E5F0"],
  [0, "#F7F7F7"],
  [1 / 3, "#FDDBC7"],
  [2 / 3, "#EF8A62"],
  [1, "#B2182B"],
];

// The diverging colour of `fraction` (clamped to -1..1) as [r, g, b].
export function diverging(fraction) {
  const f = Math.min(1, Math.max(-1, Number.isFinite(fraction) ? fraction : 0));
  for (let i = 1; i < DIVERGING_STOPS.length; i++) {
    const [hi, high] = DIVERGING_STOPS[i];
    if (f > hi && i < DIVERGING_STOPS.length - 1) continue;
    const [lo, low] = DIVERGING_STOPS[i - 1];
    const t = (f - lo) / (hi - lo);
    const a = rgb(low);
    const b = rgb(high);
    return a.map((v, k) => Math.round(v + (b[k] - v) * t));
  }
  return rgb(DIVERGING_STOPS[3][1]);
}

// Text colour that reads on a diverging colour of `fraction`.
export function divergingText(fraction) {
  return Math.abs(fraction) > 0.6 ? "#FFFFFF" : "#000000";
}
