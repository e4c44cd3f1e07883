// Live Logs' time window and its place in the page's address.
//
// The window is a preset ("Last 2 Jam": it moves with the clock) or the two
// date fields, read in the chosen time zone. Choosing one also loads that
// window's newest entries from the server's history, so the view reaches
// back past what this page has seen. A date field the browser holds as
// incomplete is refused beside the fields, and the window stays as it was:
// it is never silently dropped.
//
// The filters and the window travel in the address (see address.js), the
// bounds as UTC points in time, so a link opens the same view anywhere.
import { registerAddress, openedParams, updateAddress, utcStamp } from './address.js';
import { api } from './api.js';
import { $ } from './dom.js';
import { prepareEntry } from './entry-row.js';
import { state } from './state.js';
import { fromInputValue, onTimeZoneChange, presetStart, toInputValue } from './time.js';

const live = state.live;
const severityRanges = { error: '0-3', warning: '4', info: '5-7' };
let hooks = null;
let windowLoads = 0;
let windowTimer = null;

// { start, end } of the window now: points in time, or null for no bound.
export function windowBounds() {
  const preset = $('filter-time-preset').value;
  if (preset) return { start: presetStart(preset), end: null };
  return live.timeBounds;
}

// Whether a window is chosen.
export function hasWindow() {
  const b = windowBounds();
  return b.start !== null || b.end !== null;
}

function applyTimePreset() {
  const preset = $('filter-time-preset').value;
  if (preset) {
    $('filter-time-start').value = toInputValue(presetStart(preset));
    $('filter-time-end').value = '';
    live.timeBounds = { start: null, end: null };
    showFieldError(null);
  } else {
    // "Custom Time...": the fields as they stand are the window again.
    readFields();
  }
  hooks.applyFilters();
  loadWindow();
}

// A date field changed by hand: the preset gives way to the fields.
function onCustomTimeChange() {
  $('filter-time-preset').value = '';
  readFields();
  hooks.applyFilters();
  loadWindow();
}

// Takes the two fields as the window. A field the browser holds as
// incomplete (a date without its time, say) keeps its bound as it was, and
// says so beside the fields.
function readFields() {
  const bounds = { ...live.timeBounds };
  const refused = [];
  for (const [key, id, name] of [['start', 'filter-time-start', 'start'], ['end', 'filter-time-end', 'end']]) {
    const field = $(id);
    const incomplete = field.validity && field.validity.badInput;
    field.setAttribute('aria-invalid', String(Boolean(incomplete)));
    if (incomplete) refused.push(name);
    else bounds[key] = fromInputValue(field.value);
  }
  live.timeBounds = bounds;
  showFieldError(refused.length
    ? 'Incomplete ' + refused.join(' and ') + ' time: give the day, month, year, hours and minutes. ' +
      'The window keeps its earlier ' + refused.join(' and ') + '.'
    : null);
}

function showFieldError(text) {
  const line = $('live-time-msg');
  line.textContent = text || '';
  line.hidden = !text;
}

// Loads the newest entries of the chosen window that pass the filters from
// the server and hands them to the view. An entry the page holds already is
// not taken twice.
export async function loadWindow() {
  const { start, end } = windowBounds();
  if (start === null && end === null) return;
  const q = new URLSearchParams({ limit: hooks.maxRows });
  if (start !== null) q.set('from', utcStamp(start));
  if (end !== null) q.set('to', utcStamp(end));
  const put = (name, value) => { if (value) q.set(name, value); };
  put('q', $('search-msg').value.trim());
  put('host', $('filter-host').value);
  put('tag', $('filter-tag').value.trim());
  put('severity', severityRanges[$('filter-sev').value]);
  const load = ++windowLoads;
  const reply = await api('GET', '/api/logs?' + q);
  if (!reply.ok || load !== windowLoads) return;
  const key = (e) => e.timestamp + '\u0000' + e.hostname + '\u0000' + e.tag + '\u0000' + e.message;
  const held = new Set(live.entries.map(key));
  const older = [];
  for (const entry of reply.data.entries) {
    if (held.has(key(entry))) continue;
    older.push(prepareEntry(entry));
  }
  if (older.length) hooks.takeOlder(older);
}

// Filters typed while a window is chosen reload it, once typing pauses.
export function reloadWindowSoon() {
  clearTimeout(windowTimer);
  windowTimer = setTimeout(loadWindow, 400);
}

// A chosen preset moves with the clock: its start field follows, and
// entries drop out of the window as they age.
function followPresetClock() {
  const preset = $('filter-time-preset').value;
  if (!preset) return;
  const start = toInputValue(presetStart(preset));
  if ($('filter-time-start').value !== start) $('filter-time-start').value = start;
  hooks.clockMoved();
}

// The date fields show the same moments in the new zone.
function onZoneChanged() {
  const preset = $('filter-time-preset').value;
  const { start, end } = live.timeBounds;
  if (preset) {
    $('filter-time-start').value = toInputValue(presetStart(preset));
  } else {
    $('filter-time-start').value = start === null ? '' : toInputValue(start);
    $('filter-time-end').value = end === null ? '' : toInputValue(end);
  }
}

// ---- The address ----

function addressParams() {
  const q = new URLSearchParams();
  const put = (name, value) => { if (value) q.set(name, value); };
  put('q', $('search-msg').value);
  put('sev', $('filter-sev').value);
  put('host', $('filter-host').value);
  put('tag', $('filter-tag').value);
  const preset = $('filter-time-preset').value;
  put('preset', preset);
  if (!preset) {
    if (live.timeBounds.start !== null) put('from', utcStamp(live.timeBounds.start));
    if (live.timeBounds.end !== null) put('to', utcStamp(live.timeBounds.end));
  }
  return q;
}

// The filters and window of the address the page was opened with.
function readAddress() {
  const q = openedParams('tab-logs');
  $('search-msg').value = q.get('q') || '';
  $('filter-tag').value = q.get('tag') || '';
  const pick = (id, value) => {
    const select = $(id);
    if (value && Array.from(select.options).some((o) => o.value === value)) select.value = value;
  };
  pick('filter-sev', q.get('sev'));
  const host = (q.get('host') || '').toLowerCase();
  if (host) {
    hooks.registerHost(host);
    pick('filter-host', host);
  }
  pick('filter-time-preset', q.get('preset'));
  const instant = (name) => {
    const t = Date.parse(q.get(name) || '');
    return Number.isNaN(t) ? null : t;
  };
  live.timeBounds = { start: instant('from'), end: instant('to') };
  onZoneChanged();
}

// `h`: what the window needs of the view: applyFilters(), takeOlder(entries),
// clockMoved(), registerHost(name) and maxRows.
export function initLiveWindow(h) {
  hooks = h;
  registerAddress('tab-logs', '', addressParams);
  readAddress();
  $('filter-time-preset').addEventListener('change', applyTimePreset);
  $('filter-time-start').addEventListener('change', onCustomTimeChange);
  $('filter-time-end').addEventListener('change', onCustomTimeChange);
  onTimeZoneChange(onZoneChanged);
  setInterval(followPresetClock, 15000);
}

// The view's state changed: the address follows.
export function filtersChanged() {
  updateAddress('tab-logs');
}
