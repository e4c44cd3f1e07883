// Time on the page: one time-zone choice for every view, the browser's own
// zone unless the operator picked UTC (remembered in this browser), and the
// conversions between points in time and what the page shows and reads.
//
// Points in time are milliseconds since the epoch throughout; only what the
// operator sees or types is in the chosen zone. Date fields are
// <input type="datetime-local"> values, "2025-03-01T08:15", read and written
// in that zone.

const kStorageKey = 'orvanta.timeZone';
const listeners = [];
let zone = readStoredZone();

function readStoredZone() {
  try {
    return localStorage.getItem(kStorageKey) === 'utc' ? 'utc' : 'local';
  } catch (e) {
    return 'local';  // storage refused: the default, not remembered
  }
}

// "local" or "utc".
export function timeZone() {
  return zone;
}

export function setTimeZone(next) {
  next = next === 'utc' ? 'utc' : 'local';
  if (next === zone) return;
  zone = next;
  try {
    localStorage.setItem(kStorageKey, zone);
  } catch (e) {
    // Not remembered; the choice still holds for this page.
  }
  for (const fn of listeners) fn(zone);
}

// Runs `fn(zone)` after every change of the choice.
export function onTimeZoneChange(fn) {
  listeners.push(fn);
}

// The zone's name as the page shows it: "UTC", or the browser's zone
// ("Asia/Jakarta") with its current offset.
export function zoneLabel() {
  if (zone === 'utc') return 'UTC';
  const name = Intl.DateTimeFormat().resolvedOptions().timeZone || 'Local time';
  const minutes = -new Date().getTimezoneOffset();
  const sign = minutes < 0 ? '-' : '+';
  const h = Math.floor(Math.abs(minutes) / 60);
  const m = Math.abs(minutes) % 60;
  if (minutes === 0 && /^(Etc\/)?(UTC|GMT)$/.test(name)) return 'UTC';
  return name + ' (UTC' + sign + h + (m ? ':' + pad(m) : '') + ')';
}

function pad(n) {
  return String(n).padStart(2, '0');
}

// The calendar fields of `ms` in the chosen zone.
function fields(ms) {
  const d = new Date(ms);
  if (zone === 'utc') {
    return [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(),
      d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()];
  }
  return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
}

function year(y) {
  return String(y).padStart(4, '0');
}

// "2025-03-01 08:15:30" in the chosen zone; "" for a time that cannot be
// read (NaN).
export function formatTime(ms) {
  if (!Number.isFinite(ms)) return '';
  const [y, mo, d, h, mi, s] = fields(ms);
  return year(y) + '-' + pad(mo) + '-' + pad(d) + ' ' + pad(h) + ':' + pad(mi) + ':' + pad(s);
}

// A date field's value for `ms`, to the minute, in the chosen zone.
export function toInputValue(ms) {
  const [y, mo, d, h, mi] = fields(ms);
  return year(y) + '-' + pad(mo) + '-' + pad(d) + 'T' + pad(h) + ':' + pad(mi);
}

// The point in time a date field's value names in the chosen zone; null
// for an empty or unreadable value.
export function fromInputValue(value) {
  const m = /^(\d{4,})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d)(?:\.\d+)?)?$/.exec(value || '');
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => Number(v || 0));
  const ms = zone === 'utc'
    ? Date.UTC(y, mo - 1, d, h, mi, s)
    : new Date(y, mo - 1, d, h, mi, s).getTime();
  // Date.UTC and new Date read years 0 to 99 as 1900 and on.
  const date = new Date(ms);
  if (zone === 'utc') date.setUTCFullYear(y);
  else date.setFullYear(y);
  const t = date.getTime();
  return Number.isNaN(t) ? null : t;
}

// The time presets: how far back each reaches.
export const presetMinutes = { '30m': 30, '2h': 120, '6h': 360, '48h': 2880 };

// Where the window of `preset` starts at `now`; null for no preset.
export function presetStart(preset, now = Date.now()) {
  const minutes = presetMinutes[preset];
  return minutes ? now - minutes * 60000 : null;
}
