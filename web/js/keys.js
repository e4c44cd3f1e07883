// The keyboard, page-wide: "/" goes to the search field of the view on
// screen, "j" and "k" move down and up its rows (from the row last focused,
// or the first). Keys typed into a field, or pressed with a modifier, are
// left alone. Each view says what its search field and table are.
import { $ } from './dom.js';

// view id -> { search: field id, table: EntryTable }
const views = new Map();

export function registerKeys(viewId, keys) {
  views.set(viewId, keys);
}

function activeView() {
  const view = document.querySelector('.view.active');
  return view ? views.get(view.id) : null;
}

function onKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
  if (event.target.closest && event.target.closest('input, textarea, select, [contenteditable]')) return;
  if (document.querySelector('dialog[open]')) return;
  const keys = activeView();
  if (!keys) return;
  if (event.key === '/' && keys.search) {
    event.preventDefault();
    $(keys.search).focus();
    $(keys.search).select();
  } else if ((event.key === 'j' || event.key === 'k') && keys.table) {
    event.preventDefault();
    keys.table.move(event.key === 'j' ? 1 : -1);
  }
}

export function initKeys() {
  document.addEventListener('keydown', onKey);
}
