// Live Logs' table: the entries the view chose, newest first, drawn with
// the shared entry row. Rows already shown are kept and moved, not rebuilt;
// rows taken out are kept as spares and filled again for new entries, so a
// busy feed that replaces the table several times a second costs little.
import { $, setText } from './dom.js';
import { buildRow, fillRow, marksKey } from './entry-row.js';
import { EntryTable } from './entry-table.js';

export const kMaxRows = 100;

const rows = new Map();  // entry -> its <tr>, for the rows in the table
const spareRows = [];    // rows taken out, to be filled again
let table = null;

// `options` as EntryTable takes them.
export function initLiveTable(options) {
  table = new EntryTable($('log-body'), options);
  return table;
}

export function liveTable() {
  return table;
}

function rowFor(entry, marks) {
  let row = rows.get(entry);
  if (row && row.marks !== marksKey(marks)) fillRow(row, entry, marks);  // the marks changed
  if (!row) {
    row = spareRows.pop();
    if (row) fillRow(row, entry, marks);
    else row = buildRow(entry, marks);
    rows.set(entry, row);
  }
  return row;
}

// Shows `visible` (entries, newest first) with `marks` marked. Rows of
// entries in `fresh` (a Set, or null) slide in.
export function drawRows(visible, marks, fresh) {
  const body = $('log-body');
  const wanted = new Set(visible);
  for (const [entry, row] of rows) {
    if (!wanted.has(entry)) {
      row.remove();
      rows.delete(entry);
      if (spareRows.length < kMaxRows) spareRows.push(row);
    }
  }
  let cursor = body.firstChild;
  for (const entry of visible) {
    const isNew = !rows.has(entry);
    const row = rowFor(entry, marks);
    if (row === cursor) cursor = cursor.nextSibling;
    else body.insertBefore(row, cursor);
    if (isNew && fresh && fresh.has(entry)) slideIn(row);
    if (cursor && cursor === table.detail) cursor = cursor.nextSibling;
  }
  // Anything left after the cursor is not a wanted row: the server's first
  // rows before the first draw.
  while (cursor) {
    const next = cursor.nextSibling;
    if (cursor !== table.detail) cursor.remove();
    cursor = next;
  }
  table.placed();
}

// Every row built again (the time zone changed).
export function redrawRows() {
  for (const row of rows.values()) row.remove();
  rows.clear();
  spareRows.length = 0;
}

function slideIn(row) {
  row.classList.add('entering');
  row.addEventListener('animationend', () => row.classList.remove('entering'), { once: true });
}

// `shown`: rows shown; `held`: whether the view holds any entry at all.
export function showEmptyHint(shown, held) {
  const hint = $('log-empty');
  if (hint.classList.contains('shown') !== (shown === 0)) hint.classList.toggle('shown', shown === 0);
  setText(hint, held ? 'No messages match the filters.' : 'Waiting for syslog messages…');
}
