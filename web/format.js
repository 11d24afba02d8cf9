// Numbers and small pieces of DOM the views share.

const GROUPED = new Intl.NumberFormat("en-US");

export function count(value) {
  return value === null || value === undefined ? "" : GROUPED.format(value);
}

export function percent(fraction) {
  return `${(fraction * 100).toFixed(fraction < 0.1 ? 1 : 0)}%`;
}

// An element `tag` with attributes and children (texts or nodes).
export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "class") node.className = value;
    else if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value);
  }
  node.append(...children.filter((c) => c !== null && c !== undefined));
  return node;
}

// Says `error` in `target` (an element with class "message"): a report
// without the view reads as such, not as a fault.
export function showError(target, error) {
  target.classList.toggle("missing", Boolean(error?.missing));
  target.textContent = error ? (error.missing ? "Not in this report." : error.message) : "";
}

// Sizes `canvas` to `width` x `height` CSS pixels at the screen's density and
// returns its 2D context scaled to CSS pixels.
export function sizeCanvas(canvas, width, height) {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  const context = canvas.getContext("2d");
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  return context;
}

// A group table: `columns` are [heading, value of a group, numeric?].
export function fillTable(table, columns, groups, { onPick, selected, pickTitle = "Select this group" } = {}) {
  const head = table.tHead;
  const body = table.tBodies[0];
  head.replaceChildren(element("tr", {}, ...columns.map(([heading]) => element("th", { scope: "col" }, heading))));
  body.replaceChildren(
    ...groups.map((group) => {
      const cells = columns.map(([, value], i) => {
        const text = value(group);
        if (i === 0 && onPick) {
          return element("td", {}, element("button", { type: "button", title: pickTitle, onclick: () => onPick(group) }, text));
        }
        return element("td", {}, typeof text === "number" ? count(text) : text);
      });
      return element("tr", selected === group.name ? { class: "selected" } : {}, ...cells);
    }),
  );
}

export const GROUP_COLUMNS = [
  ["Group", (g) => g.name],
  ["Samples", (g) => g.sample_count],
  ["Tiles", (g) => g.tile_count],
  ["Phase cycles", (g) => g.phase_cycles],
  ["Work cycles", (g) => g.work_cycles],
  ["Max cycles", (g) => g.maximum_cycles],
  ["p50", (g) => g.p50_cycles],
  ["p95", (g) => g.p95_cycles],
  ["Active tiles", (g) => (g.average_active_tiles ?? 0).toFixed(2)],
];

export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // No clipboard permission (a file:// page, an old browser): select the
    // text so the user can copy it by hand.
    return false;
  }
}
