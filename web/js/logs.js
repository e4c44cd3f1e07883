// The Live Logs view: the newest entries as a table, newest first, with
// filters (message text, severity band, host, tag, time window), the
// received-logs counter and the live rate. The server renders the first
// rows; the live feed hands every new entry to onLog. A time window (a
// preset or a custom range) also loads that window's newest entries from the
// server's history, so the view reaches back past what this page has seen.
//
// Built for a busy desk: entries are kept in memory (the newest kKeep) and
// the table shows the newest kMaxRows of them that pass the filters. New
// entries are taken in once per animation frame, and the table is updated
// at most once per frame, less often as the rate climbs, so a burst costs
// one update rather than one per message. New rows slide in only at low
// rates, and not at all for those who asked for reduced motion.
//
// The view pauses like a live tail: on the button or the Space key, when
// the operator scrolls down into the table, selects text in it, or opens a
// row. While paused, the table stands still and "N new messages" counts what
// arrived; resuming shows the newest again.
import { api } from './api.js';
import { $, el, setText } from './dom.js';
import { state } from './state.js';
import {
  formatTime, fromInputValue, onTimeZoneChange, presetStart, toInputValue, zoneLabel,
} from './time.js';

const kMaxRows = 100;
const kKeep = 2000;
// Below this rate (messages per second) new rows slide in, and the table is
// updated in every frame that brings some.
const kAnimateBelow = 5;
const kTopbarPx = 44;

export const severityNames = ['Emergency', 'Alert', 'Critical', 'Error', 'Warning', 'Notice', 'Info', 'Debug'];

// "Error" for 3; "Unknown" for a number outside 0 to 7.
export function severityName(severity) {
  return severityNames[severity] || 'Unknown';
}

const live = state.live;
const rows = new Map();  // entry -> its <tr>, for the rows in the table
let tabRow = null;       // the one row that Tab reaches
let detailRow = null;    // the expanded entry's details, when shown
let filters = null;      // as read from the controls by readFilters
let timeBounds = { start: null, end: null };  // the date fields, as points in time
let urlTimer = null;
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

// ---- Entries ----

// Adds what the filters compare, once per entry.
function prepare(entry) {
  entry.severity = Number(entry.severity);
  entry.hostname = String(entry.hostname ?? '');
  entry.tag = String(entry.tag ?? '');
  entry.message = String(entry.message ?? '');
  entry.timestamp = String(entry.timestamp ?? '');
  entry.timeMs = Date.parse(entry.timestamp);
  entry.msgLower = entry.message.toLowerCase();
  entry.hostLower = entry.hostname.toLowerCase();
  entry.tagLower = entry.tag.toLowerCase();
  return entry;
}

// Keeps the newest kKeep of `list`, trimming in steps so that most pushes
// cost nothing.
function trim(list) {
  if (list.length > kKeep + 500) list.splice(0, list.length - kKeep);
}

// One entry from the live feed. The work waits for the next frame.
export function onLog(entry) {
  state.totalLogs += 1;
  live.arrivedThisSecond += 1;
  live.pending.push(entry);
  // A hidden page gets no frames: keep only what it could still show.
  if (live.pending.length > 2 * kKeep) live.pending.splice(0, live.pending.length - kKeep);
  scheduleFrame();
}

// Entries the server skipped or the page missed: counted like received ones.
export function countMissed(n) {
  state.totalLogs += n;
  live.arrivedThisSecond += n;
  scheduleFrame();
}

// The view is brought up to date in one frame at a time: the first frame
// once the update interval has passed since the last update. Entries wait
// in `pending` until then.
function scheduleFrame() {
  if (live.frameScheduled) return;
  live.frameScheduled = true;
  const wait = live.lastUpdate + updateInterval() - performance.now();
  if (wait > 4) setTimeout(() => requestAnimationFrame(frame), wait);
  else requestAnimationFrame(frame);
}

// Messages per second now: the five-second rate, or what this second has
// brought so far when a burst outruns it.
function currentRate() {
  return Math.max(live.rate, live.arrivedThisSecond);
}

// How long the view stands between updates at the current rate. A table
// that changes more often than this cannot be read anyway; a paused view
// only counts.
function updateInterval() {
  const rate = currentRate();
  if (live.paused) return 250;
  if (rate < 10) return 0;
  if (rate < 50) return 100;
  if (rate < 500) return 250;
  // Hundreds of new rows a second: the table is replaced whole at every
  // update, and twice a second is as often as anyone can take it in.
  return 500;
}

function frame() {
  live.frameScheduled = false;
  live.lastUpdate = performance.now();
  const batch = live.pending;
  if (batch.length) {
    live.pending = [];
    for (const entry of batch) {
      prepare(entry);
      registerHost(entry.hostname);
    }
    if (live.paused) {
      for (const entry of batch) live.held.push(entry);
      live.heldCount += batch.length;
      trim(live.held);
    } else {
      for (const entry of batch) live.entries.push(entry);
      trim(live.entries);
      live.dirty = true;
    }
  }
  setText($('total-logs'), state.totalLogs);
  if (live.paused) {
    showLiveState();
    return;
  }
  if (!live.dirty) return;
  const animate = currentRate() < kAnimateBelow && !reducedMotion.matches;
  render(animate ? batch : null);
}

// Once a second: the rate over the last five seconds.
function tickRate() {
  live.arrivals.push(live.arrivedThisSecond);
  live.arrivedThisSecond = 0;
  if (live.arrivals.length > 5) live.arrivals.shift();
  const sum = live.arrivals.reduce((a, b) => a + b, 0);
  live.rate = sum / live.arrivals.length;
  const shown = live.rate >= 10 ? Math.round(live.rate) : Math.round(live.rate * 10) / 10;
  setText($('log-rate'), shown.toLocaleString('en-US') + ' msg/s');
}

// ---- Hosts ----

// Offers `hostname` in the host filter the first time it is seen, in any
// case; the option's label is the name as first written. Options stay
// sorted by name.
export function registerHost(hostname) {
  if (!hostname) return;
  const key = String(hostname).toLowerCase();
  if (state.knownHosts.has(key)) return;
  state.knownHosts.add(key);
  const select = $('filter-host');
  const option = el('option', { value: key }, hostname);
  const find = $('host-search').value.toLowerCase();
  if (find && !key.includes(find)) option.hidden = true;
  let before = null;
  for (let i = 1; i < select.options.length; i++) {
    if (select.options[i].value.localeCompare(key) > 0) {
      before = select.options[i];
      break;
    }
  }
  select.insertBefore(option, before);
}

// Narrows the host list to the names holding the search text.
function onHostSearch() {
  const find = $('host-search').value.toLowerCase();
  const select = $('filter-host');
  for (let i = 1; i < select.options.length; i++) {
    select.options[i].hidden = Boolean(find) && !select.options[i].value.includes(find);
  }
}

// Enter in the host search chooses the first host that holds it.
function onHostSearchKey(event) {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  const select = $('filter-host');
  const first = Array.from(select.options).find((o, i) => i > 0 && !o.hidden);
  if (!first) return;
  select.value = first.value;
  applyFilters();
}

// ---- Filters ----

function readFilters() {
  const preset = $('filter-time-preset').value;
  filters = {
    search: $('search-msg').value.toLowerCase(),
    host: $('filter-host').value.toLowerCase(),
    tag: $('filter-tag').value.toLowerCase(),
    sev: $('filter-sev').value,
    preset,
    start: preset ? presetStart(preset) : timeBounds.start,
    end: preset ? null : timeBounds.end,
  };
  return filters;
}

// Text tests are substrings without regard to case; the host must match
// whole. An entry whose time cannot be read is never hidden by the time
// bounds; an entry exactly at the end is shown.
function matches(e, f) {
  if (f.search && !e.msgLower.includes(f.search)) return false;
  if (f.host && e.hostLower !== f.host) return false;
  if (f.tag && !e.tagLower.includes(f.tag)) return false;
  if (f.sev === 'error' && e.severity > 3) return false;
  if (f.sev === 'warning' && e.severity !== 4) return false;
  if (f.sev === 'info' && e.severity < 5) return false;
  if (!Number.isNaN(e.timeMs)) {
    if (f.start !== null && e.timeMs < f.start) return false;
    if (f.end !== null && e.timeMs > f.end) return false;
  }
  return true;
}

// Applies the controls' filters to the table now, and keeps them in the
// page's address.
export function applyFilters() {
  readFilters();
  live.dirty = true;
  render(null);
  scheduleUrlUpdate();
  showFilterCount();
}

// ---- Rendering ----

// Sets `cell`'s content to `text`, with every occurrence of `term` (lower
// case) marked. `lower` is text.toLowerCase(); when lower-casing changed the
// length, positions would not line up, and nothing is marked. A single
// character is not marked: it would mark nearly every word.
function setMarked(cell, text, lower, term) {
  if (!term || term.length < 2 || lower.length !== text.length || !lower.includes(term)) {
    cell.textContent = text;
    return;
  }
  cell.textContent = '';
  let from = 0;
  for (let at = lower.indexOf(term); at >= 0; at = lower.indexOf(term, at + term.length)) {
    if (at > from) cell.appendChild(document.createTextNode(text.slice(from, at)));
    cell.appendChild(el('mark', null, text.slice(at, at + term.length)));
    from = at + term.length;
  }
  if (from < text.length) cell.appendChild(document.createTextNode(text.slice(from)));
}

// A table row for `entry`: its raw values as data-* attributes, then five
// cells. `marks` holds the search and tag texts to mark, lower-cased.
export function buildRow(entry, marks = {}) {
  const row = document.createElement('tr');
  row.setAttribute('role', 'row');
  const cell = (className) => {
    const td = el('td', { className });
    td.setAttribute('role', 'cell');
    return td;
  };
  const sevCell = cell('col-sev');
  sevCell.appendChild(el('span'));
  row.append(cell('col-time'), cell('col-host'), sevCell, cell('col-tag'), cell('col-msg'));
  fillRow(row, entry, marks);
  return row;
}

// Gives a row made by buildRow the values of `entry`, keeping its cells: a
// busy live view replaces every row several times a second, and reusing
// them spares the browser most of that work.
function fillRow(row, entry, marks) {
  if (entry.msgLower === undefined) prepare(entry);
  if (row.entry !== entry) {  // a new row, or a spare one: nothing of its past
    row.className = 'entry';
    row.tabIndex = -1;
    row.setAttribute('aria-expanded', 'false');
  }
  row.dataset.sev = String(entry.severity);
  row.dataset.host = entry.hostname;
  row.dataset.tag = entry.tag;
  row.dataset.msg = entry.message;
  row.dataset.time = entry.timestamp;
  const [timeCell, hostCell, sevCell, tagCell, msgCell] = row.children;
  timeCell.textContent = formatTime(entry.timeMs) || entry.timestamp;
  timeCell.title = entry.timestamp;
  hostCell.textContent = entry.hostname;
  const badge = sevCell.firstChild;
  badge.className = 'severity sev-' + entry.severity;
  badge.title = 'Severity ' + entry.severity;
  badge.textContent = severityName(entry.severity);
  setMarked(tagCell, entry.tag, entry.tagLower, marks.tag);
  setMarked(msgCell, entry.message, entry.msgLower, marks.search);
  row.marks = marksKey(marks);
  row.entry = entry;
}

// The texts a row marks, as one key: rows built with the same key need no
// new cells.
function marksKey(marks) {
  const term = (t) => (t && t.length >= 2 ? t : '');
  return term(marks.search) + '\n' + term(marks.tag);
}

// Rows taken out of the table, to be filled again for new entries.
const spareRows = [];

function rowFor(entry, f) {
  let row = rows.get(entry);
  if (row && row.marks !== marksKey(f)) fillRow(row, entry, f);  // the marks changed
  if (!row) {
    row = spareRows.pop();
    if (row) fillRow(row, entry, f);
    else row = buildRow(entry, f);
    rows.set(entry, row);
  }
  return row;
}

// Brings the table in line with the entries and filters: the newest
// kMaxRows entries that pass, newest first. Rows already shown are kept
// and moved, not rebuilt. Rows of entries in `fresh` slide in.
function render(fresh) {
  live.dirty = false;
  const f = filters || readFilters();
  if (f.preset) f.start = presetStart(f.preset);
  const visible = [];
  const entries = live.entries;
  for (let i = entries.length - 1; i >= 0 && visible.length < kMaxRows; i--) {
    if (matches(entries[i], f)) visible.push(entries[i]);
  }

  const body = $('log-body');
  const wanted = new Set(visible);
  if (live.expanded && !wanted.has(live.expanded)) collapse(false);
  for (const [entry, row] of rows) {
    if (!wanted.has(entry)) {
      row.remove();
      rows.delete(entry);
      if (row === tabRow) tabRow = null;
      if (spareRows.length < kMaxRows) spareRows.push(row);
    }
  }
  const sliding = fresh ? new Set(fresh) : null;
  let cursor = body.firstChild;
  for (const entry of visible) {
    const isNew = !rows.has(entry);
    const row = rowFor(entry, f);
    if (row === cursor) cursor = cursor.nextSibling;
    else body.insertBefore(row, cursor);
    if (isNew && sliding && sliding.has(entry)) slideIn(row);
    if (entry === live.expanded && detailRow) {
      if (detailRow === cursor) cursor = cursor.nextSibling;
      else body.insertBefore(detailRow, cursor);
    }
  }
  // Anything left after the cursor is not an entry row (rows not wanted are
  // gone): the server's first rows before the first render.
  while (cursor) {
    const next = cursor.nextSibling;
    if (cursor !== detailRow) cursor.remove();
    cursor = next;
  }
  updateTabRow();
  showEmptyHint(visible.length);
  showLiveState();
}

function slideIn(row) {
  row.classList.add('entering');
  row.addEventListener('animationend', () => row.classList.remove('entering'), { once: true });
}

// Exactly one row is reached by Tab: the one last focused, else the first.
function updateTabRow() {
  const target = (live.focused && rows.get(live.focused)) || $('log-body').querySelector('tr.entry');
  if (target === tabRow) return;
  if (tabRow) tabRow.tabIndex = -1;
  tabRow = target;
  if (tabRow) tabRow.tabIndex = 0;
}

function showEmptyHint(shown) {
  const hint = $('log-empty');
  if (hint.classList.contains('shown') !== (shown === 0)) hint.classList.toggle('shown', shown === 0);
  setText(hint, live.entries.length === 0 && live.held.length === 0
    ? 'Waiting for syslog messages…'
    : 'No messages match the filters.');
}

// ---- Pause and resume ----

// `reason`: "button", "key", "scroll", "select" or "row".
export function pause(reason) {
  if (live.paused) return;
  live.paused = true;
  live.pauseReason = reason;
  showLiveState();
}

export function resume() {
  if (!live.paused) return;
  live.paused = false;
  live.pauseReason = '';
  for (const entry of live.held) live.entries.push(entry);
  trim(live.entries);
  live.held = [];
  live.heldCount = 0;
  render(null);
}

// Resuming by hand also brings the newest rows into sight.
function togglePause(reason) {
  if (!live.paused) {
    pause(reason);
    return;
  }
  resume();
  if ($('log-body').getBoundingClientRect().top < kTopbarPx) window.scrollTo({ top: 0 });
}

function showLiveState() {
  const button = $('live-pause');
  setText(button, live.paused ? 'Resume' : 'Pause');
  if (button.getAttribute('aria-pressed') !== String(live.paused)) {
    button.setAttribute('aria-pressed', String(live.paused));
  }
  const more = $('live-new');
  const showMore = live.paused && live.heldCount > 0;
  if (more.hidden === showMore) more.hidden = !showMore;
  if (showMore) {
    setText(more, live.heldCount.toLocaleString('en-US') +
      (live.heldCount === 1 ? ' new message' : ' new messages'));
  }
  setText($('live-state'), live.paused ? 'Paused' : '');
}

// The table's top has gone under the top bar: the operator is reading.
function onScroll() {
  if (!$('tab-logs').classList.contains('active')) return;
  const top = $('log-body').getBoundingClientRect().top;
  if (!live.paused && top < kTopbarPx - 8) pause('scroll');
  else if (live.paused && live.pauseReason === 'scroll' && window.scrollY <= 2) resume();
}

function onSelectionChange() {
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return;
  if ($('log-body').contains(selection.anchorNode)) pause('select');
}

// Space pauses and resumes, except where it types or presses.
function onKeyDown(event) {
  if (event.key !== ' ' || event.ctrlKey || event.metaKey || event.altKey) return;
  if (!$('tab-logs').classList.contains('active')) return;
  if (event.target.closest('input, textarea, select, button, a, [contenteditable]')) return;
  event.preventDefault();
  togglePause('key');
}

// ---- Expanded rows ----

function detailFor(entry) {
  const row = el('tr', { className: 'detail' });
  const cell = el('td', { colSpan: 5 });
  const fields = el('dl', { className: 'detail-fields' });
  const add = (label, value, className) => {
    fields.append(el('dt', null, label), el('dd', className ? { className } : null, value));
  };
  add('Time (' + zoneLabel() + ')', formatTime(entry.timeMs) || '—');
  add('Timestamp', entry.timestamp);
  add('Host', entry.hostname);
  add('Severity', severityName(entry.severity) + ' (' + entry.severity + ')');
  if (entry.facility !== undefined && entry.facility !== '') add('Facility', String(entry.facility));
  add('Tag', entry.tag || '—');
  add('Message', entry.message, 'msg');
  const actions = el('div', { className: 'detail-actions' });
  const button = (label, onClick) => {
    const b = el('button', { type: 'button', className: 'btn btn-sm btn-accent' }, label);
    b.addEventListener('click', (event) => {
      event.stopPropagation();
      onClick(b);
    });
    actions.appendChild(b);
  };
  button('Filter for host ' + entry.hostname, () => {
    registerHost(entry.hostname);
    $('host-search').value = '';
    onHostSearch();
    $('filter-host').value = entry.hostLower;
    applyFilters();
  });
  if (entry.tag) {
    button('Filter for tag ' + entry.tag, () => {
      $('filter-tag').value = entry.tag;
      applyFilters();
    });
  }
  button('Copy', (b) => copyEntry(entry, b));
  cell.append(fields, actions);
  row.appendChild(cell);
  return row;
}

// The entry as one line of text, for a ticket or a chat.
function entryLine(entry) {
  return entry.timestamp + ' ' + entry.hostname + ' ' + severityName(entry.severity) +
    (entry.tag ? ' ' + entry.tag + ':' : '') + ' ' + entry.message;
}

async function copyEntry(entry, button) {
  const text = entryLine(entry);
  let copied = false;
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      copied = true;
    }
  } catch (e) {
    copied = false;
  }
  if (!copied) {
    // Pages served over plain HTTP from another host have no clipboard
    // API; a selected text area still copies.
    const area = el('textarea', { value: text, readOnly: true, className: 'sr-only' });
    document.body.appendChild(area);
    area.select();
    copied = document.execCommand('copy');
    area.remove();
  }
  button.textContent = copied ? 'Copied' : 'Copy failed';
  setTimeout(() => { button.textContent = 'Copy'; }, 1500);
}

function expand(entry) {
  collapse(false);
  const row = rows.get(entry);
  if (!row) return;
  pause('row');
  live.expanded = entry;
  row.classList.add('expanded');
  row.setAttribute('aria-expanded', 'true');
  detailRow = detailFor(entry);
  row.after(detailRow);
}

// `andResume`: resume too when opening the row was what paused the view.
function collapse(andResume = true) {
  const entry = live.expanded;
  if (!entry) return;
  live.expanded = null;
  const row = rows.get(entry);
  if (row) {
    row.classList.remove('expanded');
    row.setAttribute('aria-expanded', 'false');
  }
  if (detailRow) detailRow.remove();
  detailRow = null;
  if (andResume && live.pauseReason === 'row') resume();
}

function toggleRow(row) {
  if (live.expanded === row.entry) collapse();
  else expand(row.entry);
}

function onTableClick(event) {
  const row = event.target.closest('tr.entry');
  if (!row || !row.entry) return;
  // The end of a text selection is no click on the row.
  const selection = document.getSelection();
  if (selection && !selection.isCollapsed) return;
  live.focused = row.entry;
  updateTabRow();
  toggleRow(row);
}

// Enter opens and closes a row; the arrow keys, Home and End move between
// rows; Escape closes the open row.
function onTableKey(event) {
  if (event.key === 'Escape' && live.expanded) {
    const entry = live.expanded;
    collapse();
    rows.get(entry)?.focus();
    event.preventDefault();
    return;
  }
  const row = event.target.closest('tr.entry');
  if (!row || !row.entry) return;
  const entryRows = () => Array.from($('log-body').querySelectorAll('tr.entry'));
  let target = null;
  if (event.key === 'Enter') {
    toggleRow(row);
  } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    const all = entryRows();
    target = all[all.indexOf(row) + (event.key === 'ArrowDown' ? 1 : -1)];
  } else if (event.key === 'Home' || event.key === 'End') {
    const all = entryRows();
    target = event.key === 'Home' ? all[0] : all[all.length - 1];
  } else {
    return;
  }
  event.preventDefault();
  if (target) {
    live.focused = target.entry;
    updateTabRow();
    target.focus();
  }
}

// A row that gets the focus holds the view still, so it stays where it is.
function onTableFocus(event) {
  const row = event.target.closest('tr.entry');
  if (!row || !row.entry) return;
  live.focused = row.entry;
  updateTabRow();
  pause('row');
}

// ---- Time ----

function applyTimePreset() {
  const preset = $('filter-time-preset').value;
  if (preset) {
    $('filter-time-start').value = toInputValue(presetStart(preset));
    $('filter-time-end').value = '';
    timeBounds = { start: null, end: null };
  } else {
    // "Custom Time...": the date fields as they stand (a preset's start
    // included) become the range, as a hand edit of either makes it.
    return onCustomTimeChange();
  }
  applyFilters();
  loadWindow();
}

// A date field changed by hand: the preset gives way to the fields.
function onCustomTimeChange() {
  $('filter-time-preset').value = '';
  timeBounds = {
    start: fromInputValue($('filter-time-start').value),
    end: fromInputValue($('filter-time-end').value),
  };
  applyFilters();
  loadWindow();
}

const severityRanges = { error: '0-3', warning: '4', info: '5-7' };
let windowLoads = 0;
let windowTimer = null;

// Loads the newest entries of the chosen time window that pass the filters
// from the server and files them among the entries by time. An entry the
// page holds already is not taken twice.
async function loadWindow() {
  const f = filters || readFilters();
  if (f.start === null && f.end === null) return;
  const q = new URLSearchParams({ limit: kMaxRows });
  if (f.start !== null) q.set('from', new Date(f.start).toISOString());
  if (f.end !== null) q.set('to', new Date(f.end).toISOString());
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
    prepare(entry);
    registerHost(entry.hostname);
    older.push(entry);
  }
  if (!older.length) return;
  // Entries are kept oldest first; those whose time cannot be read stay
  // where they are.
  const merged = live.entries.concat(older);
  merged.sort((a, b) => (Number.isNaN(a.timeMs) || Number.isNaN(b.timeMs) ? 0 : a.timeMs - b.timeMs));
  live.entries.splice(0, live.entries.length, ...merged);
  live.dirty = true;
  render(null);
}

// Filters typed while a window is chosen reload it, once typing pauses.
function reloadWindowSoon() {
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
  if (!live.paused) {
    live.dirty = true;
    render(null);
  }
}

// Every time on the page follows the zone: the rows are rebuilt, and the
// date fields show the same moments in the new zone.
function onZoneChanged() {
  const preset = $('filter-time-preset').value;
  if (preset) {
    $('filter-time-start').value = toInputValue(presetStart(preset));
  } else {
    $('filter-time-start').value = timeBounds.start === null ? '' : toInputValue(timeBounds.start);
    $('filter-time-end').value = timeBounds.end === null ? '' : toInputValue(timeBounds.end);
  }
  for (const row of rows.values()) row.remove();
  rows.clear();
  tabRow = null;
  const expanded = live.expanded;
  collapse(false);
  render(null);
  if (expanded && rows.has(expanded)) expand(expanded);
  timeHeader().title = zoneLabel();
}

function timeHeader() {
  return $('log-body').closest('table').querySelector('th');
}

// ---- The page's address ----

// The filters as a query string, so that a link opens the same view. The
// time bounds travel as UTC points in time, which read the same anywhere.
function scheduleUrlUpdate() {
  clearTimeout(urlTimer);
  urlTimer = setTimeout(writeUrl, 250);
}

function writeUrl() {
  const q = new URLSearchParams();
  const put = (name, value) => { if (value) q.set(name, value); };
  put('q', $('search-msg').value);
  put('sev', $('filter-sev').value);
  put('host', $('filter-host').value);
  put('tag', $('filter-tag').value);
  const preset = $('filter-time-preset').value;
  put('preset', preset);
  if (!preset) {
    if (timeBounds.start !== null) put('from', new Date(timeBounds.start).toISOString());
    if (timeBounds.end !== null) put('to', new Date(timeBounds.end).toISOString());
  }
  const query = q.toString();
  const url = location.pathname + (query ? '?' + query : '') + location.hash;
  if (url !== location.pathname + location.search + location.hash) history.replaceState(null, '', url);
}

function readUrl() {
  const q = new URLSearchParams(location.search);
  $('search-msg').value = q.get('q') || '';
  $('filter-tag').value = q.get('tag') || '';
  const pick = (id, value) => {
    const select = $(id);
    if (value && Array.from(select.options).some((o) => o.value === value)) select.value = value;
  };
  pick('filter-sev', q.get('sev'));
  const host = (q.get('host') || '').toLowerCase();
  if (host) {
    registerHost(host);
    pick('filter-host', host);
  }
  pick('filter-time-preset', q.get('preset'));
  const instant = (name) => {
    const t = Date.parse(q.get(name) || '');
    return Number.isNaN(t) ? null : t;
  };
  timeBounds = { start: instant('from'), end: instant('to') };
  if ($('filter-time-preset').value) {
    $('filter-time-start').value = toInputValue(presetStart($('filter-time-preset').value));
  } else {
    if (timeBounds.start !== null) $('filter-time-start').value = toInputValue(timeBounds.start);
    if (timeBounds.end !== null) $('filter-time-end').value = toInputValue(timeBounds.end);
  }
}

// ---- Phones ----

function activeFilterCount() {
  let n = 0;
  for (const id of ['search-msg', 'filter-sev', 'filter-host', 'filter-tag']) if ($(id).value) n++;
  if ($('filter-time-preset').value || timeBounds.start !== null || timeBounds.end !== null) n++;
  return n;
}

function showFilterCount() {
  const n = activeFilterCount();
  $('filters-toggle').textContent = n ? 'Filters (' + n + ')' : 'Filters';
}

function toggleFilters() {
  const open = $('filters').classList.toggle('open');
  $('filters-toggle').setAttribute('aria-expanded', String(open));
}

// ---- Start ----

// The server's first rows become the first entries (newest first in the
// page, so taken in reverse).
function takeServerRows() {
  const first = [];
  for (const row of $('log-body').rows) {
    const d = row.dataset;
    first.push(prepare({
      id: '', timestamp: d.time, facility: d.facility === undefined ? '' : Number(d.facility),
      severity: Number(d.sev), hostname: d.host || '', tag: d.tag || '', message: d.msg || '',
    }));
  }
  first.reverse();
  for (const entry of first) {
    registerHost(entry.hostname);
    live.entries.push(entry);
  }
}

export function initLogs() {
  state.totalLogs = parseInt($('total-logs').textContent, 10) || 0;
  takeServerRows();
  readUrl();
  for (const [id, event] of [['search-msg', 'input'], ['filter-tag', 'input'],
    ['filter-sev', 'change'], ['filter-host', 'change']]) {
    $(id).addEventListener(event, () => {
      applyFilters();
      reloadWindowSoon();
    });
  }
  $('host-search').addEventListener('input', onHostSearch);
  $('host-search').addEventListener('keydown', onHostSearchKey);
  $('filter-time-preset').addEventListener('change', applyTimePreset);
  $('filter-time-start').addEventListener('change', onCustomTimeChange);
  $('filter-time-end').addEventListener('change', onCustomTimeChange);
  $('live-pause').addEventListener('click', () => togglePause('button'));
  $('live-new').addEventListener('click', () => togglePause('button'));
  $('filters-toggle').addEventListener('click', toggleFilters);
  const body = $('log-body');
  body.addEventListener('click', onTableClick);
  body.addEventListener('keydown', onTableKey);
  body.addEventListener('focusin', onTableFocus);
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('selectionchange', onSelectionChange);
  window.addEventListener('scroll', onScroll, { passive: true });
  onTimeZoneChange(onZoneChanged);
  timeHeader().title = zoneLabel();
  setInterval(tickRate, 1000);
  setInterval(followPresetClock, 15000);
  readFilters();
  showFilterCount();
  render(null);
  loadWindow();
}
