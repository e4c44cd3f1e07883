// The Server Stats view: six cards showing the latest host metrics sample,
// which the live feed delivers every three seconds whether or not the view
// is open, each coloured by how its value stands against thresholds (not by
// its place in the grid); and, while the view is shown, the collector's own
// figures read from /metrics every three seconds: messages received per
// listener (with the rate since the last reading), what was lost and why,
// the journal's queue and backlog, and the alert queue.
import { $, el } from './dom.js';
import { whileShown } from './frame.js';
import { countOf, formatCount, formatNumber } from './format.js';

const kMetricsEveryMs = 3000;

// [warn at, bad at] per card, in percent.
export const kThresholds = {
  cpu: [70, 90],
  mem: [80, 95],
  disk: [80, 90],
  iowait: [5, 20],
};

// "ok", "warn" or "bad" for `value` against [warn, bad].
export function level(value, [warn, bad]) {
  const v = Number(value);
  if (!Number.isFinite(v)) return '';
  if (v >= bad) return 'bad';
  if (v >= warn) return 'warn';
  return 'ok';
}

function setLevel(card, kind) {
  card.classList.remove('level-ok', 'level-warn', 'level-bad');
  if (kind) card.classList.add('level-' + kind);
}

// Kilobytes per second as "12.3 KB/s", or "1.5 MB/s" above 1024.
function formatRate(kb) {
  const v = Number(kb) || 0;
  return v > 1024 ? formatNumber(v / 1024, 1) + ' MB/s' : formatNumber(v, 1) + ' KB/s';
}

// The bar's width is the one style set from the script: it is data.
function setBar(id, percent) {
  $(id).style.width = Math.max(0, Math.min(100, Number(percent) || 0)) + '%';
}

function percentCard(key, valueId, barId, value, digits, barScale = 1) {
  $(valueId).textContent = Number(value).toFixed(digits) + '%';
  setBar(barId, Number(value) * barScale);
  setLevel($(valueId).closest('.card'), level(value, kThresholds[key]));
}

export function updateMetrics(data) {
  if (!data) return;
  percentCard('cpu', 'metric-cpu', 'bar-cpu', data.cpu, 1);
  percentCard('mem', 'metric-mem', 'bar-mem', data.memory, 1);
  percentCard('disk', 'metric-disk', 'bar-disk', data.disk, 1);
  // 10 % I/O wait fills the bar.
  percentCard('iowait', 'metric-iowait', 'bar-iowait', data.io_wait, 2, 10);
  $('metric-net').textContent = formatRate(data.net_in) + ' / ' + formatRate(data.net_out);
  $('metric-logsize').textContent = data.log_size;
}

// ---- The collector's own figures ----

// The Prometheus text format's samples: [{ name, labels, value }].
export function parseMetrics(text) {
  const samples = [];
  for (const line of text.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const m = /^([a-zA-Z_:][\w:]*)(?:\{(.*)\})?\s+(\S+)/.exec(line);
    if (!m) continue;
    const labels = {};
    for (const l of (m[2] || '').matchAll(/(\w+)="((?:[^"\\]|\\.)*)"/g)) labels[l[1]] = l[2].replace(/\\(.)/g, '$1');
    samples.push({ name: m[1], labels, value: Number(m[3]) });
  }
  return samples;
}

let previous = null;  // { at, received: Map listener -> count, lost }

function figure(label, value, kind, detail) {
  const card = el('div', { className: 'card collector-card' });
  card.append(el('div', { className: 'stat-label' }, label), el('div', { className: 'stat-value small' }, value));
  if (detail) card.appendChild(el('div', { className: 'figure-detail' }, detail));
  setLevel(card, kind);
  return card;
}

function showCollector(samples, at) {
  const all = (name) => samples.filter((s) => s.name === name);
  const one = (name) => all(name).reduce((sum, s) => sum + s.value, 0);
  const seconds = previous ? (at - previous.at) / 1000 : 0;
  const cards = [];
  const received = new Map();
  for (const s of all('orvanta_syslog_messages_received_total')) {
    received.set(s.labels.listener, s.value);
    const before = previous && previous.received.get(s.labels.listener);
    const rate = seconds > 0 && before !== undefined ? (s.value - before) / seconds : null;
    cards.push(figure('Intake ' + s.labels.listener,
      rate === null ? '…' : formatNumber(rate, rate >= 10 ? 0 : 1) + ' msg/s', '',
      countOf(s.value, 'message', 'messages') + ' since start'));
  }
  const losses = all('orvanta_losses_total').filter((s) => s.value > 0);
  const lost = losses.reduce((sum, s) => sum + s.value, 0);
  const newLoss = previous && lost > previous.lost;
  cards.push(figure('Losses', formatCount(lost), newLoss ? 'bad' : lost > 0 ? 'warn' : 'ok',
    losses.length ? losses.map((s) => s.labels.kind.replace(/_/g, ' ') + ' ' + formatCount(s.value)).join(' · ')
      : 'nothing lost since start'));
  const backlog = one('orvanta_journal_backlog_entries');
  const queue = one('orvanta_journal_queue_entries');
  cards.push(figure('Journal backlog', formatCount(backlog), backlog > 0 ? 'warn' : 'ok',
    formatCount(queue) + ' queued for the writer' + (backlog > 0 ? '; the journal cannot write' : '')));
  const depth = one('orvanta_alert_queue_depth');
  const dropped = all('orvanta_alerts_total').filter((s) => s.labels.outcome === 'dropped').reduce((a, s) => a + s.value, 0);
  cards.push(figure('Alert queue', formatCount(depth), depth >= 1000 ? 'bad' : depth >= 100 ? 'warn' : 'ok',
    formatCount(dropped) + ' dropped since start'));
  $('collector-figures').replaceChildren(...cards);
  previous = { at, received, lost };
}

async function readCollector() {
  let text;
  try {
    const res = await fetch('/metrics');
    if (!res.ok) throw new Error('HTTP ' + res.status);
    text = await res.text();
  } catch (e) {
    $('collector-note').textContent = 'The collector\'s figures cannot be read: ' + e.message;
    return;
  }
  $('collector-note').textContent = '';
  showCollector(parseMetrics(text), Date.now());
}

export function initStats() {
  // Read every few seconds while the view is shown.
  whileShown('tab-stats', readCollector, kMetricsEveryMs);
}
