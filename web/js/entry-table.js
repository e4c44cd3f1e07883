// A table of entry rows (entry-row.js) that the operator reads: a click or
// Enter opens a row to every field and its actions, Escape closes it, the
// arrow keys (and j/k, from anywhere in the view) move between rows, Home
// and End go to the first and last. Exactly one row is reached by Tab: the
// one last focused, else the first. The view that owns the table fills its
// body; the table keeps the opened row's details right under it whenever the
// view calls placed() after changing the rows.
import { detailRow } from './entry-row.js';

export class EntryTable {
  // `body`: the <tbody>. Options, all optional:
  //   actions(entry)   the actions of an opened row (see detailRow)
  //   onOpen(entry), onClose(entry)   after a row opens or closes
  //   onFocusRow(entry)   a row got the keyboard focus
  constructor(body, options = {}) {
    this.body = body;
    this.options = options;
    this.expanded = null;  // the opened row's entry
    this.detail = null;    // its details row
    this.focused = null;   // the entry whose row last had the focus
    this.tabRow = null;
    body.addEventListener('click', (e) => this.onClick(e));
    body.addEventListener('keydown', (e) => this.onKey(e));
    body.addEventListener('focusin', (e) => this.onFocus(e));
  }

  rows() {
    return Array.from(this.body.children).filter((r) => r.entry && r.classList.contains('entry'));
  }

  rowOf(entry) {
    for (const row of this.body.children) if (row.entry === entry && row.classList.contains('entry')) return row;
    return null;
  }

  open(entry) {
    this.close(false);
    const row = this.rowOf(entry);
    if (!row) return;
    this.expanded = entry;
    row.classList.add('expanded');
    row.setAttribute('aria-expanded', 'true');
    this.detail = detailRow(entry, this.options.actions ? this.options.actions(entry) : []);
    row.after(this.detail);
    this.options.onOpen?.(entry);
  }

  // `notify`: tell the view (false when a new row replaces the open one, or
  // the view itself took the row away).
  close(notify = true) {
    const entry = this.expanded;
    if (!entry) return;
    this.expanded = null;
    const row = this.rowOf(entry);
    if (row) {
      row.classList.remove('expanded');
      row.setAttribute('aria-expanded', 'false');
    }
    this.detail?.remove();
    this.detail = null;
    if (notify) this.options.onClose?.(entry);
  }

  toggle(row) {
    if (this.expanded === row.entry) this.close();
    else this.open(row.entry);
  }

  // After the view changed the rows: the details go back under their row,
  // or away with it; the Tab stop follows.
  placed() {
    if (this.expanded) {
      const row = this.rowOf(this.expanded);
      if (!row) {
        this.close(false);
      } else if (row.nextSibling !== this.detail) {
        row.after(this.detail);
      }
    }
    this.updateTabRow();
  }

  // The opened row's details drawn afresh (the time zone changed).
  redraw() {
    const entry = this.expanded;
    if (!entry) return;
    this.close(false);
    this.open(entry);
  }

  updateTabRow() {
    const target = (this.focused && this.rowOf(this.focused)) || this.body.querySelector('tr.entry');
    if (target === this.tabRow) return;
    if (this.tabRow) this.tabRow.tabIndex = -1;
    this.tabRow = target;
    if (target) target.tabIndex = 0;
  }

  // Moves the focus `delta` rows down (up when negative) from the focused
  // row, or to the first row when none has it.
  move(delta) {
    const all = this.rows().filter((r) => !r.hidden);
    if (!all.length) return;
    const at = all.indexOf(this.focused ? this.rowOf(this.focused) : null);
    const target = at < 0 ? all[0] : all[Math.max(0, Math.min(all.length - 1, at + delta))];
    this.focusRow(target);
  }

  focusRow(row) {
    this.focused = row.entry;
    this.updateTabRow();
    row.focus();
    row.scrollIntoView({ block: 'nearest' });
  }

  onClick(event) {
    const row = event.target.closest('tr.entry');
    if (!row || !row.entry) return;
    // The end of a text selection is no click on the row.
    const selection = document.getSelection();
    if (selection && !selection.isCollapsed) return;
    this.focused = row.entry;
    this.updateTabRow();
    this.toggle(row);
  }

  onKey(event) {
    if (event.key === 'Escape' && this.expanded) {
      const row = this.rowOf(this.expanded);
      this.close();
      row?.focus();
      event.preventDefault();
      return;
    }
    const row = event.target.closest('tr.entry');
    if (!row || !row.entry || event.ctrlKey || event.metaKey || event.altKey) return;
    const all = () => this.rows().filter((r) => !r.hidden);
    let target = null;
    switch (event.key) {
      case 'Enter':
        this.toggle(row);
        break;
      case 'ArrowDown':
      case 'ArrowUp':
      case 'j':
      case 'k': {
        const rows = all();
        const down = event.key === 'ArrowDown' || event.key === 'j';
        target = rows[rows.indexOf(row) + (down ? 1 : -1)];
        break;
      }
      case 'Home':
        target = all()[0];
        break;
      case 'End': {
        const rows = all();
        target = rows[rows.length - 1];
        break;
      }
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (target) this.focusRow(target);
  }

  onFocus(event) {
    const row = event.target.closest('tr.entry');
    if (!row || !row.entry) return;
    this.focused = row.entry;
    this.updateTabRow();
    this.options.onFocusRow?.(row.entry);
  }
}
