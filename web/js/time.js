// Time on the page: one time-zone choice for every view, the browser's own
// zone unless the operator picked UTC (remembered in this browser), and the
// conversions between points in time and what the page shows and reads.
//
// Points in time are milliseconds since the epoch throughout; only what the
// operator sees or types is in the chosen zone: rows, date fields, chart
// axes, presets, alerts, mute ends. Live's date fields are
// <input type="datetime-local"> values ("2025-03-01T08:15"); History's are
// typed text ("2025-03-01 08:15", or "-24h"), read by readTimeText.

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

function pad(n) {
  return String(n).padStart(2, '0');
}

// The browser's zone name ("Asia/Jakarta").
export function browserZoneName() {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'browser zone';
}

// "UTC+07:00" for the browser's offset at `ms`; "UTC" in UTC mode.
export function offsetLabel(ms = Date.now()) {
  if (zone === 'utc') return 'UTC';
  const minutes = -new Date(ms).getTimezoneOffset();
  const sign = minutes < 0 ? '-' : '+';
  return 'UTC' + sign + pad(Math.floor(Math.abs(minutes) / 60)) + ':' + pad(Math.abs(minutes) % 60);
}

// The choice as the page names it: "UTC", or "Local · Europe/Berlin,
// UTC+01:00" (the offset of now).
export function zoneLabel() {
  if (zone === 'utc') return 'UTC';
  return localLabel();
}

// What "local" stands for in this browser, whatever the choice.
export function localLabel() {
  const minutes = -new Date().getTimezoneOffset();
  const sign = minutes < 0 ? '-' : '+';
  return 'Local · ' + browserZoneName() + ', UTC' + sign +
    pad(Math.floor(Math.abs(minutes) / 60)) + ':' + pad(Math.abs(minutes) % 60);
}

// The calendar fields of `ms` in the chosen zone:
// [year, month 1-12, day, hours, minutes, seconds].
export function fields(ms) {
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

// "2025-03-01 08:15" (":30" added when the seconds are not zero): what a
// typed date field shows for `ms` in the chosen zone.
export function toFieldText(ms) {
  const [y, mo, d, h, mi, s] = fields(ms);
  return year(y) + '-' + pad(mo) + '-' + pad(d) + ' ' + pad(h) + ':' + pad(mi) + (s ? ':' + pad(s) : '');
}

// The point in time that the calendar fields name in the chosen zone, or
// null when they name none: no such day, no such hour, or (in local time)
// a wall time that the clocks skipped when they went forward. Of a wall
// time that happens twice, when the clocks go back, the first is taken.
export function fromFields(y, mo, d, h, mi, s = 0) {
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return null;
  let ms;
  if (zone === 'utc') {
    const date = new Date(Date.UTC(2000, mo - 1, d, h, mi, s));
    date.setUTCFullYear(y);  // Date.UTC reads years 0 to 99 as 1900 and on
    ms = date.getTime();
  } else {
    const date = new Date(2000, mo - 1, d, h, mi, s);
    date.setFullYear(y);
    ms = date.getTime();
    // Of two readings an hour apart, the earlier one that reads back.
    const earlier = ms - 3600000;
    if (sameFields(earlier, y, mo, d, h, mi, s)) ms = earlier;
  }
  return Number.isNaN(ms) || !sameFields(ms, y, mo, d, h, mi, s) ? null : ms;
}

function sameFields(ms, ...want) {
  const got = fields(ms);
  return want.every((v, i) => v === got[i]);
}

// The point in time a datetime-local field's value names in the chosen
// zone; null for an empty or unreadable value.
export function fromInputValue(value) {
  const m = /^(\d{4,})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d)(?:\.\d+)?)?$/.exec(value || '');
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => Number(v || 0));
  return fromFields(y, mo, d, h, mi, s);
}

const kUnitMs = { s: 1000, m: 60000, h: 3600000, d: 86400000, w: 604800000 };

// A typed time, as History's date fields take it:
//   ""                      no bound
//   "now"                   this moment
//   "-15m", "-1h", "-24h", "-7d", "-30s", "-2w"   that long before now
//   "2025-03-01 08:15", "2025-03-01T08:15:30"      in the chosen zone
// Returns { ms } (null for no bound), with `relative` set for the first
// three kinds (they move with the clock), or { error } with the reason.
export function readTimeText(text, now = Date.now()) {
  const t = String(text || '').trim();
  if (!t) return { ms: null };
  if (/^now$/i.test(t)) return { ms: now, relative: true };
  const rel = /^-\s*(\d+)\s*([smhdw])$/i.exec(t);
  if (rel) return { ms: now - Number(rel[1]) * kUnitMs[rel[2].toLowerCase()], relative: true };
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?$/.exec(t);
  if (!m) {
    if (/^\d{4}-\d{1,2}(-\d{0,2})?([ T].*)?$/.test(t)) {
      return { error: 'incomplete date: write it as YYYY-MM-DD HH:MM' };
    }
    return { error: 'unreadable time: write YYYY-MM-DD HH:MM, or -15m, -1h, -24h, -7d' };
  }
  if (m[4] === undefined) return { error: 'incomplete date: add the time, HH:MM' };
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => Number(v || 0));
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo)) {
    return { error: 'no such date: ' + year(y) + '-' + pad(mo) + '-' + pad(d) };
  }
  if (h > 23 || mi > 59 || s > 59) return { error: 'no such time of day: ' + pad(h) + ':' + pad(mi) + ':' + pad(s) };
  const ms = fromFields(y, mo, d, h, mi, s);
  if (ms === null) {
    return {
      error: pad(h) + ':' + pad(mi) + ' does not exist on ' + year(y) + '-' + pad(mo) + '-' + pad(d) +
        ' in ' + browserZoneName() + ' (the clocks went forward)',
    };
  }
  return { ms };
}

function daysIn(y, mo) {
  return [31, isLeap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][mo - 1];
}

function isLeap(y) {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

// A chart axis's label for the bucket starting at `ms` when buckets are
// `widthSeconds` wide: "14:05", "03-08 14:00" or "2026-03-08".
export function axisLabel(ms, widthSeconds) {
  const [y, mo, d, h, mi] = fields(ms);
  const time = pad(h) + ':' + pad(mi);
  if (widthSeconds >= 86400) return year(y) + '-' + pad(mo) + '-' + pad(d);
  if (widthSeconds >= 3600) return pad(mo) + '-' + pad(d) + ' ' + time;
  return time;
}

// The time presets of Live Logs: how far back each reaches.
export const presetMinutes = { '30m': 30, '2h': 120, '6h': 360, '48h': 2880 };

// Where the window of `preset` starts at `now`; null for no preset.
export function presetStart(preset, now = Date.now()) {
  const minutes = presetMinutes[preset];
  return minutes ? now - minutes * 60000 : null;
}
