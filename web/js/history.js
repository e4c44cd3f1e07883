// The History view: the whole journal (the active file and every closed
// segment) searched on the server, newest first. A query bar with the
// server's filters, a bar chart of the matches over time on which a drag
// selects a time range, the result table with "Load older", the entries
// around any row, and exports of the whole result.
import { api } from './api.js';
import { $, el } from './dom.js';
import { buildRow } from './logs.js';
import { state } from './state.js';

const kPage = 100;
const kBuckets = 60;
const kContext = 10;

// The query as the server reads it, from the query bar. Local date-times
// become RFC 3339 in UTC; empty fields are left out.
export function historyQuery() {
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
  const bounds = { from: 'history-start', to: 'history-end' };
  for (const [name, id] of Object.entries(bounds)) {
    const v = $(id).value;
    if (!v) continue;
    const t = new Date(v);
    if (!Number.isNaN(t.getTime())) q.set(name, t.toISOString().replace('.000Z', 'Z'));
  }
  return q;
}

function setStatus(text, isError = false) {
  const status = $('history-status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}

function historyRow(entry) {
  const row = buildRow(entry);
  const cell = el('td', { className: 'col-context' });
  const link = el('button', { type: 'button', className: 'btn btn-sm btn-ghost context-btn',
    title: 'The entries around this one' }, 'Context');
  link.addEventListener('click', () => showContext(entry));
  cell.appendChild(link);
  row.appendChild(cell);
  return row;
}

function showRows(entries, append) {
  const body = $('history-body');
  if (!append) body.replaceChildren();
  for (const entry of entries) body.appendChild(historyRow(entry));
  $('history-empty').classList.toggle('shown', body.rows.length === 0);
}

function setExportLinks(query) {
  for (const format of ['csv', 'jsonl']) {
    const q = new URLSearchParams(query);
    q.set('format', format);
    $('history-export-' + format).href = '/api/logs/export?' + q;
  }
}

// Runs the query: the first page and the chart, side by side.
export async function searchHistory() {
  const query = historyQuery();
  const run = state.history.run + 1;
  Object.assign(state.history, { run, query, next: null });
  setStatus('Searching…');
  $('history-more').hidden = true;
  setExportLinks(query);
  const page = new URLSearchParams(query);
  page.set('limit', kPage);
  const chart = new URLSearchParams(query);
  chart.set('buckets', kBuckets);
  const [rows, counts] = await Promise.all([
    api('GET', '/api/logs?' + page, { quiet: true }),
    api('GET', '/api/logs/histogram?' + chart, { quiet: true }),
  ]);
  if (state.history.run !== run) return;  // a newer search took over
  if (!rows.ok) {
    showRows([], false);
    setStatus(rows.error || 'Search failed', true);
    return;
  }
  showRows(rows.data.entries, false);
  state.history.next = rows.data.next;
  $('history-more').hidden = !rows.data.next;
  state.history.counts = counts.ok ? counts.data : null;
  if (counts.ok) drawChart(counts.data);
  showCount();
}

function showCount() {
  const shown = $('history-body').rows.length;
  const counts = state.history.counts;
  const total = counts ? counts.total : null;
  setStatus(shown === 0 ? 'Nothing matches.'
    : shown + (total !== null && total >= shown ? ' of ' + total : '') + ' entries, newest first');
}

async function loadOlder() {
  const { run, query, next } = state.history;
  if (!next) return;
  const q = new URLSearchParams(query);
  q.set('limit', kPage);
  q.set('before', next);
  $('history-more').disabled = true;
  const rows = await api('GET', '/api/logs?' + q, { quiet: true });
  $('history-more').disabled = false;
  if (state.history.run !== run) return;
  if (!rows.ok) {
    setStatus(rows.error || 'Search failed', true);
    return;
  }
  showRows(rows.data.entries, true);
  state.history.next = rows.data.next;
  $('history-more').hidden = !rows.data.next;
  showCount();
}

// ---- The entries around one entry ----

async function showContext(entry) {
  const q = new URLSearchParams({ id: entry.id, n: kContext });
  if (entry.cursor) q.set('at', entry.cursor);
  const reply = await api('GET', '/api/logs/context?' + q);
  if (!reply.ok) return;
  const body = $('context-body');
  body.replaceChildren();
  reply.data.entries.forEach((e, i) => {
    const row = buildRow(e);
    if (i === reply.data.target) row.classList.add('context-target');
    body.appendChild(row);
  });
  $('context-title').textContent = 'Around ' + entry.timestamp + ' on ' + entry.hostname;
  $('history-context').hidden = false;
  const target = body.querySelector('.context-target');
  if (target) target.scrollIntoView({ block: 'center' });
}

// ---- The chart ----

function bucketLabel(seconds, width) {
  const d = new Date(seconds * 1000);
  const p = (n) => String(n).padStart(2, '0');
  const time = p(d.getHours()) + ':' + p(d.getMinutes());
  if (width >= 86400) return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
  if (width >= 3600) return p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + time;
  return time;
}

// "2025-03-01T08:15", the form of a datetime-local field, in local time.
function localInputValue(date) {
  const p = (n) => String(n).padStart(2, '0');
  return date.getFullYear() + '-' + p(date.getMonth() + 1) + '-' + p(date.getDate()) +
         'T' + p(date.getHours()) + ':' + p(date.getMinutes());
}

function drawChart(h) {
  const labels = h.counts.map((_, i) => bucketLabel(h.from + i * h.bucket_seconds, h.bucket_seconds));
  const data = { labels, datasets: [{ data: h.counts, backgroundColor: 'rgba(0, 212, 255, 0.55)',
    hoverBackgroundColor: '#00d4ff', borderRadius: 2, barPercentage: 1, categoryPercentage: 0.9 }] };
  if (state.history.chart) {
    state.history.chart.data = data;
    state.history.chart.update('none');
    return;
  }
  /* global Chart */
  state.history.chart = new Chart($('history-chart'), {
    type: 'bar',
    data,
    options: {
      animation: false,
      maintainAspectRatio: false,
      plugins: { legend: { display: false }, tooltip: { displayColors: false } },
      scales: {
        x: { ticks: { color: '#64748b', maxRotation: 0, autoSkipPadding: 16 }, grid: { display: false } },
        y: { beginAtZero: true, ticks: { color: '#64748b', precision: 0 },
             grid: { color: 'rgba(148, 163, 184, 0.08)' } },
      },
    },
  });
}

// A drag across the chart selects the buckets under it as the time range,
// and searches it.
function initChartDrag() {
  const canvas = $('history-chart');
  const band = $('history-band');
  let startX = null;
  const bucketAt = (x) => {
    const chart = state.history.chart;
    const h = state.history.counts;
    if (!chart || !h) return null;
    const i = Math.round(chart.scales.x.getValueForPixel(x));
    return Math.max(0, Math.min(h.counts.length - 1, i));
  };
  const xOf = (e) => e.clientX - canvas.getBoundingClientRect().left;
  canvas.addEventListener('pointerdown', (e) => {
    if (!state.history.chart) return;
    startX = xOf(e);
    canvas.setPointerCapture(e.pointerId);
    band.style.left = startX + 'px';
    band.style.width = '0px';
    band.hidden = false;
  });
  canvas.addEventListener('pointermove', (e) => {
    if (startX === null) return;
    const x = xOf(e);
    band.style.left = Math.min(x, startX) + 'px';
    band.style.width = Math.abs(x - startX) + 'px';
  });
  canvas.addEventListener('pointerup', (e) => {
    if (startX === null) return;
    const x = xOf(e);
    band.hidden = true;
    const a = bucketAt(Math.min(x, startX));
    const b = bucketAt(Math.max(x, startX));
    startX = null;
    if (a === null || b === null) return;
    const h = state.history.counts;
    const start = new Date((h.from + a * h.bucket_seconds) * 1000);
    const end = new Date(Math.min(h.to, h.from + (b + 1) * h.bucket_seconds - 1) * 1000 + 59999);
    $('history-start').value = localInputValue(start);
    $('history-end').value = localInputValue(end);
    searchHistory();
  });
}

// Chart.js is served beside the page and loaded when the view is first
// opened.
function loadChartLibrary() {
  if (window.Chart || $('chart-library')) return Promise.resolve();
  return new Promise((resolve) => {
    const script = el('script', { id: 'chart-library', src: '/assets/vendor/chart.min.js' });
    script.addEventListener('load', resolve);
    script.addEventListener('error', resolve);
    document.head.appendChild(script);
  });
}

// Opens the view: the first time, loads the chart and searches everything.
export async function openHistory() {
  await loadChartLibrary();
  if (!state.history.run) searchHistory();
}

export function initHistory() {
  $('history-form').addEventListener('submit', (e) => {
    e.preventDefault();
    searchHistory();
  });
  $('history-more').addEventListener('click', loadOlder);
  $('context-close').addEventListener('click', () => { $('history-context').hidden = true; });
  $('history-reset').addEventListener('click', () => {
    $('history-start').value = '';
    $('history-end').value = '';
    searchHistory();
  });
  initChartDrag();
}
