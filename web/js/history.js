// The History view: the whole journal (the active file and every closed
// segment) searched on the server, newest first. A query bar with the
// server's filters and a time range typed in the chosen zone ("2026-03-08
// 06:30") or relative to now ("-24h", or a preset); a chart of the matches
// over time (a drag across it picks a range); the hosts, tags and
// severities of the result counted (history-counts.js); the rows, drawn with
// the same entry row as Live Logs, with "Load older"; exports of the whole
// result. The query, the range and the chart's stacking live in the page's
// address, and a link to an entry ("?view=history&entry=<id>") opens the
// entries around it.
import {
  openedParams, registerAddress, showAddress, updateAddress, utcStamp,
} from './address.js';
import { api } from './api.js';
import { entryActions, openContext } from './context.js';
import { $ } from './dom.js';
import { buildRow } from './entry-row.js';
import { EntryTable } from './entry-table.js';
import { formatCount } from './format.js';
import {
  drawChart, initChartDrag, kBands, loadChartLibrary,
} from './history-chart.js';
import { clearCounts, initCounts, loadCounts } from './history-counts.js';
import { registerKeys } from './keys.js';
import { state } from './state.js';
import { formatTime, onTimeZoneChange, readTimeText, toFieldText, zoneLabel } from './time.js';

const kPage = 100;
const kBuckets = 60;
const hist = state.history;
let table = null;

// The two time fields as last read: { text, ms, relative } each, so that a
// change of zone can show the same moments.
const lastRead = { start: null, end: null };

const kTimeFields = [['start', 'history-start', 'from'], ['end', 'history-end', 'to']];

// Reads the query bar: { query } (URLSearchParams as the server reads them,
// times in UTC), or { errors } when a time field cannot be read, each error
// shown beside its field.
export function readQuery(now = Date.now()) {
  const q = new URLSearchParams();
  const text = (id, name) => {
    const v = $(id).value.trim();
    if (v) q.set(name, v);
  };
  text('history-q', 'q');
  text('history-re', 're');
  text('history-host', 'host');
  text('history-tag', 'tag');
  text('history-sev', 'severity');
  let errors = 0;
  const bounds = {};
  for (const [key, id, name] of kTimeFields) {
    const field = $(id);
    const read = readTimeText(field.value, now);
    lastRead[key] = { text: field.value, ...read };
    showFieldError(id, read.error);
    if (read.error) {
      errors++;
    } else if (read.ms !== null) {
      bounds[key] = read.ms;
      q.set(name, utcStamp(read.ms));
    }
  }
  if (!errors && bounds.start !== undefined && bounds.end !== undefined && bounds.start > bounds.end) {
    showFieldError('history-end', 'the end comes before the start');
    errors++;
  }
  return errors ? { errors } : { query: q, bounds };
}

function showFieldError(id, text) {
  const field = $(id);
  field.setAttribute('aria-invalid', String(Boolean(text)));
  const line = $(id + '-msg');
  line.textContent = text || '';
  line.hidden = !text;
}

function setStatus(text, isError = false) {
  const status = $('history-status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}

// ---- Rows ----

function marks() {
  return {
    search: $('history-q').value.trim().toLowerCase(),
    tag: $('history-tag').value.trim().toLowerCase(),
  };
}

function showRows(entries, append) {
  const body = $('history-body');
  if (!append) {
    table.close(false);
    body.replaceChildren();
  }
  const m = marks();
  const fragment = document.createDocumentFragment();
  for (const entry of entries) fragment.appendChild(buildRow(entry, m));
  body.appendChild(fragment);
  table.placed();
  $('history-empty').classList.toggle('shown', body.rows.length === 0);
}

function rowActions(entry) {
  const actions = [{
    name: 'host',
    label: 'Filter for host ' + entry.hostname,
    run: () => {
      $('history-host').value = entry.hostname;
      searchHistory();
    },
  }];
  if (entry.tag) {
    actions.push({
      name: 'tag',
      label: 'Filter for tag ' + entry.tag,
      run: () => {
        $('history-tag').value = entry.tag;
        searchHistory();
      },
    });
  }
  return actions.concat(entryActions(entry));
}

function setExportLinks(query) {
  for (const format of ['csv', 'jsonl']) {
    const q = new URLSearchParams(query);
    q.set('format', format);
    $('history-export-' + format).href = '/api/logs/export?' + q;
  }
}

// ---- The search ----

// The histogram of `query`, and with stacking on, one per severity band on
// the same buckets: { h, series }.
async function loadChart(query) {
  const chartQuery = new URLSearchParams(query);
  chartQuery.set('buckets', kBuckets);
  const total = await api('GET', '/api/logs/histogram?' + chartQuery, { quiet: true });
  if (!total.ok) return null;
  const h = total.data;
  if (!$('history-stack').checked || !h.counts.length) return { h, series: null };
  // The bands within the search's own severities, on the buckets just found.
  const [lo, hi] = severityRange(query.get('severity'));
  const bands = kBands.filter((b) => b.hi >= lo && b.lo <= hi);
  const replies = await Promise.all(bands.map((band) => {
    const q = new URLSearchParams(query);
    q.set('severity', Math.max(lo, band.lo) + '-' + Math.min(hi, band.hi));
    q.set('from', String(h.from));
    q.set('to', String(h.to));
    q.set('buckets', String(h.counts.length));
    return api('GET', '/api/logs/histogram?' + q, { quiet: true });
  }));
  if (replies.some((r) => !r.ok || r.data.counts.length !== h.counts.length)) return { h, series: null };
  return { h: replies[0].data, series: replies.map((r, i) => ({ band: bands[i], counts: r.data.counts })) };
}

function severityRange(text) {
  if (!text) return [0, 7];
  const [a, b] = text.split('-').map(Number);
  return [a, b === undefined ? a : b];
}

// Runs the query: the first page, the chart and the counts side by side,
// each drawn as it comes. The view's data-drawn names the search once all
// three are on screen.
export async function searchHistory() {
  const read = readQuery();
  if (read.errors) {
    setStatus('Not searched: a time above cannot be read.', true);
    return;
  }
  const { query, bounds } = read;
  const run = hist.run + 1;
  Object.assign(hist, { run, query, bounds, next: null, total: null });
  const current = () => hist.run === run;
  setStatus('Searching…');
  $('history-more').hidden = true;
  setExportLinks(query);
  updateAddress('tab-history');
  const page = new URLSearchParams(query);
  page.set('limit', kPage);
  const rowsDrawn = api('GET', '/api/logs?' + page, { quiet: true }).then((rows) => {
    if (!current()) return;
    if (!rows.ok) {
      showRows([], false);
      setStatus(rows.error || 'Search failed', true);
      hist.failed = true;
      return;
    }
    hist.failed = false;
    showRows(rows.data.entries, false);
    hist.next = rows.data.next;
    $('history-more').hidden = !rows.data.next;
    showCount();
  });
  const chartDrawn = loadChart(query).then((chart) => {
    if (!current() || !chart) return;
    hist.total = chart.h.total;
    drawChart(chart.h, chart.series);
  });
  const countsDrawn = loadCounts(query, current);
  await Promise.all([rowsDrawn, chartDrawn, countsDrawn]);
  if (!current()) return;
  showCount();
  $('tab-history').dataset.drawn = String(run);
}

// "100 of 2,134 entries from 2026-03-08 06:15 to 07:15 (UTC), newest first".
function showCount() {
  if (hist.failed) return;
  const shown = $('history-body').rows.length;
  const total = hist.total;
  if (shown === 0) {
    setStatus('Nothing matches.');
    return;
  }
  const of = total !== null && total !== undefined && total >= shown ? ' of ' + formatCount(total) : '';
  const b = hist.bounds || {};
  let range = '';
  if (b.start !== undefined || b.end !== undefined) {
    const first = b.start !== undefined ? formatTime(b.start).slice(0, 16) : 'the start';
    const last = b.end !== undefined ? formatTime(b.end).slice(0, 16) : 'now';
    range = ` from ${first} to ${last} (${zoneLabel()})`;
  }
  setStatus(formatCount(shown) + of + (total === 1 ? ' entry' : ' entries') + range + ', newest first');
}

async function loadOlder() {
  const { run, query, next } = hist;
  if (!next) return;
  const q = new URLSearchParams(query);
  q.set('limit', kPage);
  q.set('before', next);
  $('history-more').disabled = true;
  const rows = await api('GET', '/api/logs?' + q, { quiet: true });
  $('history-more').disabled = false;
  if (hist.run !== run) return;
  if (!rows.ok) {
    setStatus(rows.error || 'Search failed', true);
    return;
  }
  showRows(rows.data.entries, true);
  hist.next = rows.data.next;
  $('history-more').hidden = !rows.data.next;
  showCount();
}

// ---- Presets, picks and the zone ----

function applyPreset(from) {
  $('history-start').value = from;
  $('history-end').value = '';
  searchHistory();
}

// A bar of the count-by was clicked.
function pick(field, value) {
  if (field === 'host') $('history-host').value = value;
  else if (field === 'tag') $('history-tag').value = value;
  else if (field === 'severity') $('history-sev').value = String(value);
  searchHistory();
}

// The time fields show the same moments in the new zone; typed relative
// times stay as they are. Rows, chart and status follow.
function onZoneChanged() {
  for (const [key, id] of kTimeFields) {
    const r = lastRead[key];
    if (r && !r.error && !r.relative && r.ms !== null && $(id).value === r.text) {
      $(id).value = toFieldText(r.ms);
      lastRead[key] = { ...r, text: $(id).value };
    }
  }
  $('history-zone').textContent = 'Times in ' + zoneLabel();
  const entries = Array.from($('history-body').rows, (r) => r.entry).filter(Boolean);
  showRows(entries, false);
  showCount();
}

// ---- The address ----

function addressParams() {
  const q = new URLSearchParams();
  const put = (name, id) => {
    const v = $(id).value.trim();
    if (v) q.set(name, v);
  };
  put('q', 'history-q');
  put('re', 'history-re');
  put('host', 'history-host');
  put('tag', 'history-tag');
  put('severity', 'history-sev');
  for (const [key, id, name] of kTimeFields) {
    const r = lastRead[key];
    const text = $(id).value.trim();
    if (!text) continue;
    // A relative time stays relative; one in the zone travels in UTC.
    q.set(name, r && r.text === $(id).value && !r.error && !r.relative && r.ms !== null ? utcStamp(r.ms) : text);
  }
  if ($('history-stack').checked) q.set('stack', '1');
  return q;
}

// The query the page was opened with; an "entry" opens its context.
function readAddress() {
  const q = openedParams('tab-history');
  const set = (id, name) => { if (q.has(name)) $(id).value = q.get(name); };
  set('history-q', 'q');
  set('history-re', 're');
  set('history-host', 'host');
  set('history-tag', 'tag');
  if (q.has('severity') && Array.from($('history-sev').options).some((o) => o.value === q.get('severity'))) {
    $('history-sev').value = q.get('severity');
  }
  for (const [key, id, name] of kTimeFields) {
    const v = q.get(name);
    if (!v) continue;
    // RFC 3339 from a link shows in the zone; anything else as written.
    const ms = /^\d{4}-\d\d-\d\dT/.test(v) ? Date.parse(v) : NaN;
    $(id).value = Number.isNaN(ms) ? v : toFieldText(ms);
    lastRead[key] = null;
  }
  $('history-stack').checked = q.get('stack') === '1';
  return q.get('entry') ? { id: q.get('entry'), cursor: q.get('at') || '' } : null;
}

// ---- Start ----

let openedEntry = null;

// Opens the view: the first time, loads the chart and searches.
export async function openHistory() {
  showAddress('tab-history');
  await loadChartLibrary();
  if (!hist.run) {
    await searchHistory();
    if (openedEntry) {
      const entry = openedEntry;
      openedEntry = null;
      openContext(entry);
    }
  }
}

function toggleFilters() {
  const open = $('history-form').classList.toggle('open');
  $('history-filters-toggle').setAttribute('aria-expanded', String(open));
}

export function initHistory() {
  table = new EntryTable($('history-body'), { actions: rowActions });
  registerAddress('tab-history', 'history', addressParams);
  registerKeys('tab-history', { search: 'history-q', table });
  openedEntry = readAddress();
  $('history-zone').textContent = 'Times in ' + zoneLabel();
  $('history-form').addEventListener('submit', (e) => {
    e.preventDefault();
    searchHistory();
  });
  for (const button of document.querySelectorAll('[data-history-from]')) {
    button.addEventListener('click', () => applyPreset(button.dataset.historyFrom));
  }
  for (const [, id] of kTimeFields) {
    // A field fixed by hand loses its complaint at once.
    $(id).addEventListener('input', () => {
      if ($(id).getAttribute('aria-invalid') === 'true' && !readTimeText($(id).value).error) showFieldError(id, null);
    });
  }
  $('history-stack').addEventListener('change', searchHistory);
  $('history-more').addEventListener('click', loadOlder);
  $('history-filters-toggle').addEventListener('click', toggleFilters);
  $('history-reset').addEventListener('click', () => {
    $('history-start').value = '';
    $('history-end').value = '';
    searchHistory();
  });
  initChartDrag((start, end) => {
    $('history-start').value = toFieldText(start);
    $('history-end').value = toFieldText(end);
    searchHistory();
  });
  initCounts(pick);
  clearCounts();
  onTimeZoneChange(onZoneChanged);
}

