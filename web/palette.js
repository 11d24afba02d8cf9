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
