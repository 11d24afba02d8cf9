// Where the page's data comes from. Two sources answer the same requests:
// HttpSource asks `kadu serve`; StaticSource reads the answers a report file
// holds. Both key a request by its canonical URL (parameters sorted by name,
// then value), so a report can hold exactly the answers the page asks for.

// Parameters that steer delivery, never the answer: left out of the key.
const DELIVERY = new Set(["token", "lane", "seq"]);

// [[name, value], ...] of an object whose values are texts, numbers, booleans
// or arrays of them; null, undefined, false and "" leave the name out.
export function paramList(params) {
  const list = [];
  for (const [name, value] of Object.entries(params)) {
    for (const item of Array.isArray(value) ? value : [value]) {
      if (item === null || item === undefined || item === false || item === "") continue;
      list.push([name, item === true ? "1" : String(item)]);
    }
  }
  return list;
}

function compare(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// "path?a=1&b=2": the parameters sorted by name then value, percent-encoded
// as encodeURIComponent does; capture=0 is written out, as it is the default.
export function canonicalUrl(path, params) {
  const list = (Array.isArray(params) ? params : paramList(params))
    .filter(([name]) => !DELIVERY.has(name))
    .map(([n, v]) => [String(n), String(v)]);
  if (!list.some(([name]) => name === "capture")) list.push(["capture", "0"]);
  list.sort((a, b) => compare(a[0], b[0]) || compare(a[1], b[1]));
  const query = list.map(([n, v]) => `${encodeURIComponent(n)}=${encodeURIComponent(v)}`).join("&");
  return `${path}?${query}`;
}

// The canonical form of a URL written by someone else (a report's key).
export function canonicalKey(url) {
  const [path, query = ""] = url.split("?", 2);
  const list = [...new URLSearchParams(query).entries()];
  return canonicalUrl(path, list);
}

export class SourceError extends Error {
  constructor(message, { status = 0, superseded = false, missing = false } = {}) {
    super(message);
    this.name = "SourceError";
    this.status = status;
    this.superseded = superseded; // a newer request of the same lane replaced it
    this.missing = missing; // a report without this view
  }
}

export function isSuperseded(error) {
  return error?.name === "AbortError" || error?.superseded === true;
}

export class HttpSource {
  constructor(base, token) {
    this.kind = "http";
    this.base = base;
    this.token = token;
    this.lanes = new Map(); // lane -> {controller, seq}
    // The server keeps the newest seq of each lane it has seen, for every
    // page it serves: a page names its lanes apart from other pages' (two
    // tabs never drop each other's views) and counts from the clock, so a
    // reloaded page is never older than the one before.
    this.page = Math.random().toString(36).slice(2, 10);
    this.seq = Date.now() * 1000;
  }

  // The JSON answer of `path` with `params`; `lane` names a stream of
  // requests where only the newest matters: the one before is aborted, and
  // the server drops it if it has not started.
  async json(path, params, { lane } = {}) {
    const response = await this.fetch(path, params, lane);
    return response.json();
  }

  async binary(path, params, { lane } = {}) {
    const response = await this.fetch(path, params, lane);
    return response.arrayBuffer();
  }

  async fetch(path, params, lane) {
    let url = new URL(canonicalUrl(path, params), this.base).href;
    let signal;
    if (lane) {
      const previous = this.lanes.get(lane);
      previous?.controller.abort();
      const controller = new AbortController();
      this.seq = Math.max(this.seq + 1, Date.now() * 1000);
      const seq = this.seq;
      this.lanes.set(lane, { controller, seq });
      signal = controller.signal;
      url += `&lane=${encodeURIComponent(`${lane}-${this.page}`)}&seq=${seq}`;
    }
    const response = await fetch(url, { headers: { "X-Kadu-Token": this.token }, signal });
    if (response.ok) return response;
    let message = `${response.status} ${response.statusText}`;
    try {
      const body = await response.json();
      if (body?.error) message = body.error;
    } catch {
      // Not JSON: the status line says enough.
    }
    throw new SourceError(message, { status: response.status, superseded: response.status === 409 });
  }

  has() {
    return true;
  }
}

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

export class StaticSource {
  // `report` is window.KADU_REPORT: {responses: {url: JSON value | {base64}}}.
  constructor(report) {
    this.kind = "static";
    this.report = report;
    this.responses = new Map();
    this.decoded = new Map(); // key -> ArrayBuffer of a binary answer
    for (const [url, value] of Object.entries(report.responses ?? {})) {
      this.responses.set(canonicalKey(url), value);
    }
  }

  has(path, params) {
    return this.responses.has(canonicalUrl(path, params));
  }

  lookup(path, params) {
    const key = canonicalUrl(path, params);
    if (!this.responses.has(key)) throw new SourceError("not in this report", { missing: true });
    return this.responses.get(key);
  }

  async json(path, params) {
    const value = this.lookup(path, params);
    if (value && typeof value === "object" && typeof value.base64 === "string") {
      return JSON.parse(new TextDecoder().decode(decodeBase64(value.base64)));
    }
    return structuredClone(value);
  }

  // Views read the bodies and never write them, so one decoding serves all.
  async binary(path, params) {
    const key = canonicalUrl(path, params);
    if (this.decoded.has(key)) return this.decoded.get(key);
    const value = this.lookup(path, params);
    if (!value || typeof value.base64 !== "string") throw new SourceError(`${path} in this report is not binary`);
    const body = decodeBase64(value.base64);
    this.decoded.set(key, body);
    return body;
  }

  // The parameters of every held answer of `path` (e.g. the timeline levels
  // a report carries), so that a view can ask only for what is there.
  held(path) {
    const out = [];
    for (const key of this.responses.keys()) {
      const [keyPath, query = ""] = key.split("?", 2);
      if (keyPath !== path) continue;
      // A name given more than once (metadata) holds the list of its values.
      const params = {};
      for (const [name, value] of new URLSearchParams(query)) {
        params[name] = name in params ? [params[name], value].flat() : value;
      }
      out.push(params);
    }
    return out;
  }
}

// The source for this page: a report's answers when it carries them, else the
// server that served it, with the token from the page's URL.
export function openSource(win = window) {
  if (win.KADU_REPORT) return new StaticSource(win.KADU_REPORT);
  const url = new URL(win.location.href);
  return new HttpSource(url.origin + "/", url.searchParams.get("token") ?? "");
}
