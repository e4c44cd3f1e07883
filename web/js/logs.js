// The Live Logs view: the newest entries as a table, newest first, with
// filters (message text, severity band, host, tag, time window), the
// received-logs counter and the live rate. The server renders the first
// rows; the live feed hands every new entry to onLog. The table itself is
// live-table.js, the time window and the address live-window.js, and each
// row the shared entry row (entry-row.js), which opens to every field with
// Filter, Copy, Copy link and Context.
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
import { entryActions } from './context.js';
import { $, el, setText } from './dom.js';
import { prepareEntry } from './entry-row.js';
import { countOf, formatCount, formatNumber } from './format.js';
import { registerKeys } from './keys.js';
import {
  drawRows, initLiveTable, kMaxRows, liveTable, redrawRows, showEmptyHint,
} from './live-table.js';
import {
  filtersChanged, hasWindow, initLiveWindow, loadWindow, reloadWindowSoon, windowBounds,
} from './live-window.js';
import { state } from './state.js';
import { onTimeZoneChange, zoneLabel } from './time.js';

const kKeep = 2000;
// Below this rate (messages per second) new rows slide in, and the table is
// updated in every frame that brings some.
const kAnimateBelow = 5;
const kTopbarPx = 44;

const live = state.live;
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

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
      prepareEntry(entry);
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
  setText($('total-logs'), formatCount(state.totalLogs));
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
  const shown = live.rate >= 10 ? formatCount(live.rate) : formatNumber(Math.round(live.rate * 10) / 10, 1);
  setText($('log-rate'), shown + ' msg/s');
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
  const { start, end } = windowBounds();
  live.filters = {
    search: $('search-msg').value.toLowerCase(),
    host: $('filter-host').value.toLowerCase(),
    tag: $('filter-tag').value.toLowerCase(),
    sev: $('filter-sev').value,
    start,
    end,
  };
  return live.filters;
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
  filtersChanged();
  showFilterCount();
}

// ---- Rendering ----

// Brings the table in line with the entries and filters: the newest
// kMaxRows entries that pass, newest first. Rows of entries in `fresh`
// slide in.
function render(fresh) {
  live.dirty = false;
  const f = readFilters();  // a preset's start moves with the clock
  const visible = [];
  const entries = live.entries;
  for (let i = entries.length - 1; i >= 0 && visible.length < kMaxRows; i--) {
    if (matches(entries[i], f)) visible.push(entries[i]);
  }
  drawRows(visible, f, fresh ? new Set(fresh) : null);
  showEmptyHint(visible.length, live.entries.length > 0 || live.held.length > 0);
  showLiveState();
}

// Entries of the time window loaded from the server, filed among the
// entries by time. Entries are kept oldest first; those whose time cannot
// be read stay where they are.
function takeOlder(older) {
  for (const entry of older) registerHost(entry.hostname);
  const merged = live.entries.concat(older);
  merged.sort((a, b) => (Number.isNaN(a.timeMs) || Number.isNaN(b.timeMs) ? 0 : a.timeMs - b.timeMs));
  live.entries.splice(0, live.entries.length, ...merged);
  live.dirty = true;
  render(null);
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
  if (showMore) setText(more, countOf(live.heldCount, 'new message', 'new messages'));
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

// ---- Opened rows ----

function rowActions(entry) {
  const actions = [{
    name: 'host',
    label: 'Filter for host ' + entry.hostname,
    run: () => {
      registerHost(entry.hostname);
      $('host-search').value = '';
      onHostSearch();
      $('filter-host').value = entry.hostLower;
      applyFilters();
    },
  }];
  if (entry.tag) {
    actions.push({
      name: 'tag',
      label: 'Filter for tag ' + entry.tag,
      run: () => {
        $('filter-tag').value = entry.tag;
        applyFilters();
      },
    });
  }
  return actions.concat(entryActions(entry));
}

// A row closed by hand: the view resumes when opening it was what paused it.
function onRowClosed() {
  if (live.pauseReason === 'row') resume();
}

// Every time on the page follows the zone: the rows are built again.
function onZoneChanged() {
  redrawRows();
  render(null);
  liveTable().redraw();
  timeHeader().title = 'Times in ' + zoneLabel();
}

function timeHeader() {
  return $('log-body').closest('table').querySelector('th');
}

// ---- Phones ----

function activeFilterCount() {
  let n = 0;
  for (const id of ['search-msg', 'filter-sev', 'filter-host', 'filter-tag']) if ($(id).value) n++;
  if (hasWindow()) n++;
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
    first.push(prepareEntry({
      id: d.id || '', timestamp: d.time, facility: d.facility === undefined ? '' : Number(d.facility),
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
  state.totalLogs = parseInt($('total-logs').textContent.replace(/,/g, ''), 10) || 0;
  setText($('total-logs'), formatCount(state.totalLogs));
  takeServerRows();
  const table = initLiveTable({
    actions: rowActions,
    onOpen: () => pause('row'),
    onClose: onRowClosed,
    onFocusRow: () => pause('row'),
  });
  initLiveWindow({
    applyFilters,
    takeOlder,
    registerHost,
    maxRows: kMaxRows,
    clockMoved: () => {
      if (!live.paused) render(null);
    },
  });
  for (const [id, event] of [['search-msg', 'input'], ['filter-tag', 'input'],
    ['filter-sev', 'change'], ['filter-host', 'change']]) {
    $(id).addEventListener(event, () => {
      applyFilters();
      reloadWindowSoon();
    });
  }
  $('host-search').addEventListener('input', onHostSearch);
  $('host-search').addEventListener('keydown', onHostSearchKey);
  $('live-pause').addEventListener('click', () => togglePause('button'));
  $('live-new').addEventListener('click', () => togglePause('button'));
  $('filters-toggle').addEventListener('click', toggleFilters);
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('selectionchange', onSelectionChange);
  window.addEventListener('scroll', onScroll, { passive: true });
  onTimeZoneChange(onZoneChanged);
  registerKeys('tab-logs', { search: 'search-msg', table });
  timeHeader().title = 'Times in ' + zoneLabel();
  setInterval(tickRate, 1000);
  readFilters();
  showFilterCount();
  render(null);
  loadWindow();
}
