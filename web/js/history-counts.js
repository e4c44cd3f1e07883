// Count by: under History's chart, the hosts, tags and severities of the
// current search, the most frequent first, each with its count and a bar,
// and a click on one narrows the search to it. The server counts
// (/api/logs/counts, which scripts can ask too); on a very large result it
// counts the newest entries only, and the note says so.
import { api } from './api.js';
import { $, el } from './dom.js';
import { severityName } from './entry-row.js';
import { countOf, formatCount } from './format.js';

const kTop = 5;
let onPick = null;

function list(id, items, field, label) {
  const ol = $(id);
  const most = items.length ? items[0].count : 0;
  ol.replaceChildren(...items.map((item) => {
    const li = el('li');
    const b = el('button', { type: 'button', className: 'count-item' });
    b.dataset.field = field;
    b.dataset.value = String(item.value);
    b.title = 'Search ' + field + ' ' + label(item.value);
    const name = el('span', { className: 'count-name' }, label(item.value) || '(none)');
    if (field === 'severity') name.classList.add('severity', 'sev-' + item.value);
    const bar = el('span', { className: 'count-bar' });
    bar.style.width = (most ? Math.max(2, Math.round((item.count / most) * 100)) : 0) + '%';
    b.append(name, el('span', { className: 'count-n' }, formatCount(item.count)), bar);
    b.addEventListener('click', () => onPick(field, item.value));
    li.appendChild(b);
    return li;
  }));
  if (!items.length) ol.appendChild(el('li', { className: 'empty' }, '—'));
}

// Counts the search `query` (URLSearchParams of filters) and draws them;
// resolves once drawn (or failed). `current()` says whether the search is
// still the one on screen.
export async function loadCounts(query, current) {
  const q = new URLSearchParams(query);
  q.set('top', kTop);
  const reply = await api('GET', '/api/logs/counts?' + q, { quiet: true });
  if (!current()) return;
  const note = $('counts-note');
  if (!reply.ok) {
    for (const id of ['counts-hosts', 'counts-tags', 'counts-severities']) $(id).replaceChildren();
    note.textContent = 'Counts cannot be made: ' + (reply.error || 'no reply');
    return;
  }
  const c = reply.data;
  list('counts-hosts', c.hosts, 'host', (v) => v);
  list('counts-tags', c.tags, 'tag', (v) => v);
  list('counts-severities', c.severities, 'severity', (v) => severityName(v) + ' (' + v + ')');
  note.textContent = c.complete
    ? 'Counted over all ' + countOf(c.counted, 'match', 'matches') + '.'
    : 'Counted over the newest ' + countOf(c.counted, 'match', 'matches') + ' only: narrow the search to count all of them.';
}

export function clearCounts() {
  for (const id of ['counts-hosts', 'counts-tags', 'counts-severities']) $(id).replaceChildren();
  $('counts-note').textContent = '';
}

// `pick(field, value)`: a count was clicked ("host", "tag" or "severity").
export function initCounts(pick) {
  onPick = pick;
}
