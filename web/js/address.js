// The page's address says what is on screen, so that a link (or a reload)
// opens the same: the view ("?view=history"; Live Logs, the first view,
// needs none) and that view's own state, which each view gives as query
// parameters (Live's filters, History's query and range). Only the view on
// screen writes the address; the others keep their state to themselves
// until they are shown again.
//
// Times travel as UTC points in time ("2026-03-08T07:00:00Z"), or as typed
// relative times ("-24h"), which read the same in every zone.

const kWriteDelayMs = 250;

// view id -> { name, params }: `params()` gives the view's state as a
// URLSearchParams.
const views = new Map();
let active = 'tab-logs';
let timer = null;

// The parameters the page was opened with.
const opened = new URLSearchParams(location.search);

// Lets the view `viewId` keep its state in the address as "view=<name>"
// (no name: the first view) and the parameters `params()` gives.
export function registerAddress(viewId, name, params) {
  views.set(viewId, { name, params });
}

// The view id the address names ("tab-history"), or null for the first view.
export function openedView() {
  const name = opened.get('view');
  if (!name) return null;
  for (const [id, v] of views) if (v.name === name) return id;
  return null;
}

// The parameters the page was opened with, when they are the view's own:
// empty for a view the address did not name.
export function openedParams(viewId) {
  const named = openedView() || 'tab-logs';
  return named === viewId ? new URLSearchParams(opened) : new URLSearchParams();
}

// Writes the address for the view on screen, soon (typing does not write
// it at every key).
export function updateAddress(viewId) {
  if (viewId !== undefined && viewId !== active) return;  // not on screen
  clearTimeout(timer);
  timer = setTimeout(writeAddress, kWriteDelayMs);
}

// A view was shown: the address is its own from now on.
export function showAddress(viewId) {
  active = viewId;
  clearTimeout(timer);
  writeAddress();
}

function writeAddress() {
  const view = views.get(active);
  const q = new URLSearchParams();
  if (view && view.name) q.set('view', view.name);
  if (view) for (const [k, v] of view.params()) q.set(k, v);
  const query = q.toString();
  const url = location.pathname + (query ? '?' + query : '') + location.hash;
  if (url !== location.pathname + location.search + location.hash) history.replaceState(null, '', url);
}

// "2026-03-08T07:00:00Z": a point in time as the address and the API take
// it.
export function utcStamp(ms) {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// A link that opens History on the host's entries around the one at
// `timeMs`, with that entry's context open when its id is known.
export function historyLink({ id, cursor, hostname, timeMs, q }) {
  const p = new URLSearchParams({ view: 'history' });
  if (q) p.set('q', q);
  if (hostname) p.set('host', hostname);
  if (Number.isFinite(timeMs)) {
    p.set('from', utcStamp(timeMs - 5 * 60000));
    p.set('to', utcStamp(timeMs + 5 * 60000));
  }
  if (id) p.set('entry', id);
  if (cursor) p.set('at', cursor);
  return location.origin + location.pathname + '?' + p;
}
