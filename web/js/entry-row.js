// One journal entry as a table row, the same in every view that lists
// entries (Live Logs, History, the entries around one): its raw values as
// data-* attributes, five cells (time in the chosen zone, host, severity by
// name and colour, tag, message) with the search's matches marked, and, once
// opened, every field and what can be done with it.
//
// Every value is shown as text, never as markup; the message keeps its
// characters exactly (see the table's font features in style.css).
import { el } from './dom.js';
import { formatTime, zoneLabel } from './time.js';

export const severityNames = ['Emergency', 'Alert', 'Critical', 'Error', 'Warning', 'Notice', 'Info', 'Debug'];

// "Error" for 3; "Unknown" for a number outside 0 to 7.
export function severityName(severity) {
  return severityNames[severity] || 'Unknown';
}

// Adds what filters and rows compare, once per entry.
export function prepareEntry(entry) {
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

// A table row for `entry`. `marks` holds the texts to mark, lower-cased:
// `search` in the message, `tag` in the tag.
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
export function fillRow(row, entry, marks = {}) {
  if (entry.msgLower === undefined) prepareEntry(entry);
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
  hostCell.title = entry.hostname;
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
export function marksKey(marks) {
  const term = (t) => (t && t.length >= 2 ? t : '');
  return term(marks.search) + '\n' + term(marks.tag);
}

// The opened row: every field, then the actions, each { label, run(button) }.
export function detailRow(entry, actions) {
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
  if (entry.id) add('ID', entry.id);
  const bar = el('div', { className: 'detail-actions' });
  for (const action of actions) {
    const b = el('button', { type: 'button', className: 'btn btn-sm btn-accent' }, action.label);
    b.dataset.action = action.name || '';
    b.addEventListener('click', (event) => {
      event.stopPropagation();
      action.run(b);
    });
    bar.appendChild(b);
  }
  cell.append(fields, bar);
  row.appendChild(cell);
  return row;
}

// The entry as one line of text, for a ticket or a chat.
export function entryLine(entry) {
  return entry.timestamp + ' ' + entry.hostname + ' ' + severityName(entry.severity) +
    (entry.tag ? ' ' + entry.tag + ':' : '') + ' ' + entry.message;
}

// Copies `text` and says so on `button` for a moment.
export async function copyText(text, button) {
  const label = button.textContent;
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
  setTimeout(() => { button.textContent = label; }, 1500);
}
