// Reads the timeline summary body (little-endian, "KTL1"): rows of tiles by
// buckets of cycles, the cycles of each kind, of one group when asked, and
// per bucket the samples that start there and the longest of them.

const HEADER_BYTES = 56;

function padded(bytes) {
  return Math.ceil(bytes / 8) * 8;
}

// Arrays come in the narrowest width that holds their values: u16, u32 or
// u64; u64 values are read into doubles, exact up to 2^53 cycles, far beyond
// any capture's span.
function valueArray(buffer, offset, count, valueBytes) {
  if (valueBytes === 2) return new Uint16Array(buffer, offset, count);
  if (valueBytes === 4) return new Uint32Array(buffer, offset, count);
  const wide = new BigUint64Array(buffer, offset, count);
  const out = new Float64Array(count);
  for (let i = 0; i < count; i++) out[i] = Number(wide[i]);
  return out;
}

// The parsed summary, or throws an Error naming what is wrong with the body.
export function parseTimeline(buffer) {
  if (buffer.byteLength < HEADER_BYTES) throw new Error("timeline body is shorter than its header");
  const view = new DataView(buffer);
  const magic = String.fromCharCode(...new Uint8Array(buffer, 0, 4));
  if (magic !== "KTL1") throw new Error(`timeline body starts with ${JSON.stringify(magic)}, not KTL1`);
  const rows = view.getUint32(4, true);
  const buckets = view.getUint32(8, true);
  const kinds = view.getUint32(12, true);
  const valueBytes = view.getUint32(16, true);
  const flags = view.getUint32(20, true);
  const countBytes = view.getUint32(52, true);
  if (![2, 4, 8].includes(valueBytes)) throw new Error(`timeline value width ${valueBytes} is not 2, 4 or 8`);
  if (![2, 4].includes(countBytes)) throw new Error(`timeline count width ${countBytes} is neither 2 nor 4`);
  const cells = rows * buckets;
  const hasGroup = (flags & 1) !== 0;
  const sizes = [
    padded(rows * 4),
    padded(cells * kinds * valueBytes),
    hasGroup ? padded(cells * valueBytes) : 0,
    padded(cells * countBytes),
    padded(cells * countBytes),
  ];
  const want = HEADER_BYTES + sizes.reduce((a, b) => a + b, 0);
  if (buffer.byteLength < want) throw new Error(`timeline body holds ${buffer.byteLength} bytes of the ${want} its header needs`);
  let at = HEADER_BYTES;
  const tiles = new Uint32Array(buffer, at, rows);
  at += sizes[0];
  const kindCycles = valueArray(buffer, at, cells * kinds, valueBytes);
  at += sizes[1];
  const groupCycles = hasGroup ? valueArray(buffer, at, cells, valueBytes) : null;
  at += sizes[2];
  const sampleCounts = valueArray(buffer, at, cells, countBytes);
  at += sizes[3];
  const longestCycles = valueArray(buffer, at, cells, countBytes);
  return {
    rows,
    buckets,
    kinds,
    firstCycle: Number(view.getBigUint64(24, true)),
    bucketCycles: Number(view.getBigUint64(32, true)),
    crop: Number(view.getBigUint64(40, true)),
    sharedBase: view.getUint32(48, true),
    tiles,
    kindCycles,
    groupCycles,
    sampleCounts,
    longestCycles,
  };
}
