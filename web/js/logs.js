// The Live Logs view: the log table, newest first and capped at 100 rows,
// its filters (message text, severity band, host, tag, time window) and the
// received-logs counter. The server renders the first rows; the live feed
// adds the rest through addLog. A time window (a preset or a custom range)
// loads that window's newest entries from the server's history, and the
// feed goes on adding to them.
import { api } from './api.js';
import { $, el } from './dom.js';
import { state } from './state.js';

const kMaxRows = 100;
const presetMinutes = { '30m': 30, '2h': 120, '6h': 360, '48h': 2880 };

// Offers `hostname` in the host filter the first time it is seen, in any
// case; the option's label is the name as first written.
export function registerHost(hostname) {
  if (!hostname) return;
  const key = String(hostname).toLowerCase();
  if (state.knownHosts.has(key)) return;
  state.knownHosts.add(key);
  $('filter-host').appendChild(el('option', { value: key }, hostname));
}

// One log row: the raw values as attributes (the filters read them) and
// five plain-text cells. The History view builds its rows here too.
export function buildRow(entry) {
  const row = document.createElement('tr');
  row.dataset.sev = String(entry.severity);
  row.dataset.host = entry.hostname;
  row.dataset.tag = entry.tag;
  row.dataset.msg = entry.message;
  row.dataset.time = entry.timestamp;
  const sevCell = document.createElement('td');
  sevCell.appendChild(el('span', { className: 'severity sev-' + entry.severity }, entry.severity));
  row.append(
    el('td', { className: 'col-time', title: entry.timestamp }, entry.timestamp),
    el('td', { className: 'col-host' }, entry.hostname),
    sevCell,
    el('td', { className: 'col-tag' }, entry.tag),
    el('td', { className: 'col-msg' }, entry.message),
  );
  return row;
}

// One entry from the live feed: counted, shown on top (sliding in), and
// filtered like every other row.
export function addLog(entry) {
  registerHost(entry.hostname);
  state.totalLogs += 1;
  $('total-logs').textContent = state.totalLogs;
  const row = buildRow(entry);
  row.classList.add('entering');
  row.addEventListener('animationend', () => row.classList.remove('entering'), { once: true });
  row.dataset.live = String(++state.liveRows);
  const body = $('log-body');
  body.insertBefore(row, body.firstChild);
  applyFilters();
  while (body.rows.length > kMaxRows) body.deleteRow(body.rows.length - 1);
  showEmptyHint();
}

function showEmptyHint() {
  $('log-empty').classList.toggle('shown', $('log-body').rows.length === 0);
}

// "2025-03-01T08:15", the form of a datetime-local field, in local time.
function localInputValue(date) {
  const p = (n) => String(n).padStart(2, '0');
  return date.getFullYear() + '-' + p(date.getMonth() + 1) + '-' + p(date.getDate()) +
         'T' + p(date.getHours()) + ':' + p(date.getMinutes());
}

// A preset fixes the start once, when chosen, and clears the end.
function applyTimePreset() {
  const preset = $('filter-time-preset').value;
  if (preset && presetMinutes[preset]) {
    const start = new Date(Date.now() - presetMinutes[preset] * 60000);
    $('filter-time-start').value = localInputValue(start);
    $('filter-time-end').value = '';
  }
  applyFilters();
  loadWindow();
}

function onCustomTimeChange() {
  $('filter-time-preset').value = '';
  applyFilters();
  loadWindow();
}

const severityRanges = { error: '0-3', warning: '4', info: '5-7' };

function utcText(ms) {
  return new Date(ms).toISOString().replace('.000Z', 'Z');
}

// Loads the newest entries of the chosen time window that pass the filters
// from the server, in place of the rows shown. Live rows that came in after
// the request went out stay on top, once each.
export async function loadWindow() {
  const start = boundFrom('filter-time-start');
  const end = boundFrom('filter-time-end');
  if (start === null && end === null) return;
  const q = new URLSearchParams({ limit: kMaxRows });
  const bounds = { from: start, to: end };
  for (const [name, t] of Object.entries(bounds)) {
    if (t !== null) q.set(name, utcText(t));
  }
  const text = $('search-msg').value.trim();
  if (text) q.set('q', text);
  if ($('filter-host').value) q.set('host', $('filter-host').value);
  if ($('filter-tag').value.trim()) q.set('tag', $('filter-tag').value.trim());
  if (severityRanges[$('filter-sev').value]) q.set('severity', severityRanges[$('filter-sev').value]);
  const load = ++state.windowLoads;
  const liveBefore = state.liveRows;
  const reply = await api('GET', '/api/logs?' + q);
  if (!reply.ok || load !== state.windowLoads) return;
  const body = $('log-body');
  const newer = [...body.rows].filter((row) => Number(row.dataset.live || 0) > liveBefore);
  const key = (e) => [e.timestamp, e.hostname, e.tag, e.message].join('\u0000');
  const seen = new Set(newer.map((row) => key({ timestamp: row.dataset.time,
    hostname: row.dataset.host, tag: row.dataset.tag, message: row.dataset.msg })));
  body.replaceChildren(...newer);
  for (const entry of reply.data.entries) {
    if (seen.has(key(entry))) continue;
    registerHost(entry.hostname);
    body.appendChild(buildRow(entry));
  }
  while (body.rows.length > kMaxRows) body.deleteRow(body.rows.length - 1);
  applyFilters();
  showEmptyHint();
}

// Filters typed while a window is shown reload it, once typing pauses.
function reloadWindowSoon() {
  clearTimeout(state.windowTimer);
  state.windowTimer = setTimeout(loadWindow, 400);
}

function boundFrom(field) {
  const value = $(field).value;
  if (!value) return null;
  const t = new Date(value).getTime();
  return Number.isNaN(t) ? null : t;
}

// Hides every row that fails a filter and shows the others. Text tests are
// substrings without regard to case; the host must match whole. A row whose
// time cannot be read is never hidden by the time bounds.
export function applyFilters() {
  const search = $('search-msg').value.toLowerCase();
  const host = $('filter-host').value.toLowerCase();
  const tag = $('filter-tag').value.toLowerCase();
  const sev = $('filter-sev').value;
  const start = boundFrom('filter-time-start');
  const end = boundFrom('filter-time-end');
  for (const row of $('log-body').rows) {
    const msg = (row.dataset.msg || '').toLowerCase();
    const rowHost = (row.dataset.host || '').toLowerCase();
    const rowTag = (row.dataset.tag || '').toLowerCase();
    const severity = parseInt(row.dataset.sev, 10);
    const time = Date.parse(row.dataset.time || '');
    let hide = false;
    if (search && !msg.includes(search)) hide = true;
    if (host && rowHost !== host) hide = true;
    if (tag && !rowTag.includes(tag)) hide = true;
    if (sev === 'error' && severity > 3) hide = true;
    if (sev === 'warning' && severity !== 4) hide = true;
    if (sev === 'info' && severity < 5) hide = true;
    if (!Number.isNaN(time)) {
      if (start !== null && time < start) hide = true;
      if (end !== null && time > end) hide = true;
    }
    row.hidden = hide;
  }
}

export function initLogs() {
  state.totalLogs = parseInt($('total-logs').textContent, 10) || 0;
  for (const [id, event] of [['search-msg', 'input'], ['filter-tag', 'input'],
    ['filter-sev', 'change'], ['filter-host', 'change']]) {
    $(id).addEventListener(event, () => {
      applyFilters();
      reloadWindowSoon();
    });
  }
  $('filter-time-preset').addEventListener('change', applyTimePreset);
  $('filter-time-start').addEventListener('change', onCustomTimeChange);
  $('filter-time-end').addEventListener('change', onCustomTimeChange);
  for (const row of $('log-body').rows) registerHost(row.dataset.host);
  showEmptyHint();
}
