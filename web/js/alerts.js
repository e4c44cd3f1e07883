// The Recent alerts panel of Rules & Contacts, a working log of what went
// out: each attempt with its time in the chosen zone, its outcome, a mark
// for what raised it (a matching message, a host gone silent, a host back),
// the matched line or the silence in Detail (and the Bot API's reason when
// it failed), a link to the entry in History; the counts by outcome, what
// each mute held back, and filters by rule and host. Read again every few
// seconds while the view is shown.
import { historyLink } from './address.js';
import { api } from './api.js';
import { $, el } from './dom.js';
import { countOf, formatCount } from './format.js';
import { whileShown } from './frame.js';
import { state } from './state.js';
import { formatTime, onTimeZoneChange, zoneLabel } from './time.js';

const kOutcomes = ['sent', 'grouped', 'retried', 'failed', 'dropped'];
const kRefreshMs = 5000;
// What raised an alert: its mark and its words.
const kKinds = {
  match: { mark: '●', label: 'Match' },
  silent: { mark: '◌', label: 'Silent' },
  back: { mark: '▲', label: 'Back' },
};

let last = null;  // the last reply

function contactName(chatId) {
  const c = state.allContacts.find((k) => k.chat_id === chatId);
  return c ? c.name : String(chatId);
}

// A link to the alert's entry in History: the host around the entry's time
// with its text; for a silence, the host around the alert.
function entryLink(a) {
  const at = Date.parse(a.timestamp || a.time);
  const match = (a.kind || 'match') === 'match';
  return historyLink({ hostname: a.host, timeMs: at, q: match ? a.message : '' });
}

function alertRow(a) {
  const kind = kKinds[a.kind] || kKinds.match;
  const row = el('tr');
  row.className = 'alert-' + (a.kind || 'match');
  const time = Date.parse(a.time);
  const outcome = el('td', { className: 'outcome-' + a.outcome },
    a.outcome + (a.alerts > 1 ? ' (' + formatCount(a.alerts) + ')' : ''));
  const what = el('td', { className: 'alert-kind' });
  what.append(el('span', { className: 'kind-mark', title: kind.label }, kind.mark), ' ' + kind.label);
  const detail = el('td', { className: 'alert-detail' });
  detail.appendChild(el('div', { className: 'alert-message' }, a.message || '—'));
  if (a.detail && a.outcome !== 'sent' && a.outcome !== 'grouped') {
    detail.appendChild(el('div', { className: 'alert-reason' }, a.detail));
  }
  const link = el('a', { href: entryLink(a), className: 'alert-link' }, 'In History');
  link.title = 'Open ' + a.host + ' around this time in History';
  detail.appendChild(link);
  row.append(el('td', { className: 'alert-time', title: a.time }, formatTime(time) || a.time), outcome, what,
    el('td', null, a.rule), el('td', null, a.contact + ' (' + a.chat_id + ')'), el('td', null, a.host), detail);
  return row;
}

function option(select, values) {
  const chosen = select.value;
  select.replaceChildren(select.options[0]);
  for (const v of [...values].sort((a, b) => a.localeCompare(b))) select.appendChild(el('option', { value: v }, v));
  select.value = values.has(chosen) ? chosen : '';
}

function showSuppressed(list) {
  const box = $('alert-suppressed');
  const now = Date.now();
  const items = (list || []).filter((s) => s.matches > 0);
  box.replaceChildren(...items.map((s) => {
    const until = Date.parse(s.mute_until);
    const running = until > now;
    return el('li', { className: running ? 'running' : 'ended' },
      s.rule + ' → ' + contactName(s.chat_id) + ': ' + countOf(s.matches, 'match', 'matches') +
      ' held back by the mute ' + (running ? 'until ' : 'that ended ') + (formatTime(until) || s.mute_until));
  }));
  box.hidden = items.length === 0;
}

function draw() {
  if (!last) return;
  const rule = $('alert-filter-rule').value;
  const host = $('alert-filter-host').value;
  const shown = last.alerts.filter((a) => (!rule || a.rule === rule) && (!host || a.host === host));
  $('alert-log-body').replaceChildren(...shown.map(alertRow));
  $('alert-log-empty').textContent = last.alerts.length ? 'No alerts match the filters.' : 'No alerts yet.';
  $('alert-log-empty').classList.toggle('shown', shown.length === 0);
  $('alert-time-head').title = 'Times in ' + zoneLabel();
  showSuppressed(last.suppressed);
}

// Shows the delivery log and the counts by outcome since start-up.
export async function loadAlerts() {
  const res = await api('GET', '/api/alerts', { quiet: true });
  if (!res.ok || !res.data || !Array.isArray(res.data.alerts)) {
    $('alert-counts').textContent = 'Recent alerts cannot be read: ' + (res.error || 'bad reply');
    return;
  }
  last = res.data;
  const counts = last.counts || {};
  $('alert-counts').textContent = 'Since start-up: ' +
    kOutcomes.map((o) => o + ' ' + formatCount(counts[o] || 0)).join(' · ');
  option($('alert-filter-rule'), new Set(last.alerts.map((a) => a.rule)));
  option($('alert-filter-host'), new Set(last.alerts.map((a) => a.host)));
  draw();
}

export function initAlerts() {
  // Read again every few seconds while the view is shown.
  whileShown('tab-rules', loadAlerts, kRefreshMs);
  $('alerts-refresh').addEventListener('click', loadAlerts);
  $('alert-filter-rule').addEventListener('change', draw);
  $('alert-filter-host').addEventListener('change', draw);
  onTimeZoneChange(draw);
}
