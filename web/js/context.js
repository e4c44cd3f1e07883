// The entries around one entry, for any view that lists entries: a dialog
// with the N entries before and after it (5, 10, 25 or 50), from the same
// host by default or from all hosts, newest first with the entry itself
// marked, drawn with the shared entry row, and "Export these rows" as CSV
// or JSON lines.
//
// An entry from the live feed has no id yet: it gets one when the journal
// writes it (within about three seconds). storedEntry finds it there by its
// time, host and text.
import { historyLink, utcStamp } from './address.js';
import { api } from './api.js';
import { $ } from './dom.js';
import { buildRow, copyText, entryLine } from './entry-row.js';
import { EntryTable } from './entry-table.js';
import { countOf } from './format.js';
import { state } from './state.js';
import { formatTime, onTimeZoneChange } from './time.js';

const ctx = state.context;
let table = null;

// The journal's copy of `entry` ({ id, cursor, ... }), or null when it is
// not written yet or cannot be found.
export async function storedEntry(entry) {
  if (entry.id) return entry;
  if (Number.isNaN(entry.timeMs)) return null;
  const q = new URLSearchParams({ limit: 50, from: utcStamp(entry.timeMs), to: utcStamp(entry.timeMs) });
  if (entry.hostname) q.set('host', entry.hostname);
  if (entry.message) q.set('q', entry.message);
  const reply = await api('GET', '/api/logs?' + q, { quiet: true });
  if (!reply.ok) return null;
  return reply.data.entries.find((e) => e.message === entry.message && e.tag === entry.tag &&
    Number(e.severity) === entry.severity && e.hostname === entry.hostname) || null;
}

// Opens the dialog on `entry` (a row's entry, or { id, cursor } from a link).
export async function openContext(entry) {
  ctx.entry = entry;
  const dialog = $('context-dialog');
  if (!dialog.open) dialog.showModal();
  await loadContext();
}

async function loadContext() {
  const run = ++ctx.run;
  const entry = ctx.entry;
  setStatus('Loading…');
  $('context-body').replaceChildren();
  ctx.entries = [];
  const stored = await storedEntry(entry);
  if (run !== ctx.run) return;
  if (!stored) {
    setStatus('This entry is not in the journal yet: entries are written every three seconds. Try again in a moment.', true);
    return;
  }
  const q = new URLSearchParams({ id: stored.id, n: $('context-n').value });
  if (stored.cursor) q.set('at', stored.cursor);
  const host = stored.hostname ?? entry.hostname;
  if ($('context-scope').value === 'host' && host) q.set('host', host);
  const reply = await api('GET', '/api/logs/context?' + q, { quiet: true });
  if (run !== ctx.run) return;
  if (!reply.ok) {
    setStatus(reply.error || 'The entries around it cannot be read', true);
    return;
  }
  ctx.entries = reply.data.entries;
  ctx.target = reply.data.target;
  drawContext();
}

function drawContext() {
  const body = $('context-body');
  const target = ctx.entries[ctx.target];
  body.replaceChildren(...ctx.entries.map((e, i) => {
    const row = buildRow(e);
    if (i === ctx.target) row.classList.add('context-target');
    return row;
  }));
  table.placed();
  if (target) {
    const scope = $('context-scope').value === 'host' ? 'on ' + target.hostname : 'on all hosts';
    $('context-title').textContent = 'Around ' + (formatTime(target.timeMs) || target.timestamp) + ' ' + scope;
  }
  const before = ctx.entries.length - ctx.target - 1;
  setStatus(countOf(ctx.target, 'newer entry', 'newer entries') + ' and ' +
    countOf(before, 'older one', 'older ones') + ', newest first');
  body.querySelector('.context-target')?.scrollIntoView({ block: 'center' });
}

function setStatus(text, isError = false) {
  $('context-status').textContent = text;
  $('context-status').classList.toggle('error', isError);
}

// ---- Export these rows ----

// A CSV field (RFC 4180). A field that a spreadsheet would run as a
// formula (its first character after any space or control character is
// "=", "+", "-" or "@") gets a leading "'": log lines come from anyone who
// can reach the syslog port.
export function csvField(value) {
  const v = String(value ?? '');
  const formula = /^[\s\x00-\x1f]*[=+\-@]/.test(v) && v.length > 1;
  if (!formula && !/[",\r\n]/.test(v)) return v;
  return '"' + (formula ? "'" : '') + v.replace(/"/g, '""') + '"';
}

// "2026-03-08 07:00:00": the entry's time in UTC, as the exports' last
// column gives it, which a spreadsheet sorts; "" when it does not read.
function utcColumn(e) {
  const ms = Date.parse(e.timestamp);
  return Number.isNaN(ms) ? '' : new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
}

const kColumns = ['id', 'timestamp', 'facility', 'severity', 'hostname', 'tag', 'message'];

function exportRows(format) {
  let text;
  if (format === 'csv') {
    const lines = [[...kColumns, 'time_utc'].join(',')];
    for (const e of ctx.entries) lines.push([...kColumns.map((k) => csvField(e[k])), utcColumn(e)].join(','));
    text = lines.join('\r\n') + '\r\n';
  } else {
    text = ctx.entries.map((e) => {
      const record = {};
      for (const k of kColumns) record[k] = e[k];
      record.time_utc = utcColumn(e);
      return JSON.stringify(record);
    }).join('\n') + '\n';
  }
  const target = ctx.entries[ctx.target];
  const name = 'orvanta-context-' + (target ? target.id : 'rows') + '.' + (format === 'csv' ? 'csv' : 'jsonl');
  const blob = new Blob([text], { type: format === 'csv' ? 'text/csv' : 'application/x-ndjson' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// The actions every opened row has: copy it, copy a link that opens History
// at it with its context (an entry from the live feed gets its id from the
// journal first), and show its context.
export function entryActions(entry) {
  return [
    { name: 'copy', label: 'Copy', run: (b) => copyText(entryLine(entry), b) },
    { name: 'link', label: 'Copy link', run: (b) => copyLink(entry, b) },
    { name: 'context', label: 'Context', run: () => openContext(entry) },
  ];
}

async function copyLink(entry, button) {
  const stored = await storedEntry(entry);
  await copyText(historyLink({
    id: stored && stored.id, cursor: stored && stored.cursor, hostname: entry.hostname, timeMs: entry.timeMs,
  }), button);
}

export function initContext() {
  table = new EntryTable($('context-body'), { actions: entryActions });
  $('context-close').addEventListener('click', () => $('context-dialog').close());
  $('context-scope').addEventListener('change', loadContext);
  $('context-n').addEventListener('change', loadContext);
  $('context-export-csv').addEventListener('click', () => exportRows('csv'));
  $('context-export-jsonl').addEventListener('click', () => exportRows('jsonl'));
  onTimeZoneChange(() => {
    if ($('context-dialog').open && ctx.entries.length) drawContext();
  });
}
