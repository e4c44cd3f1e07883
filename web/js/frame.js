// The frame: sidebar navigation between the views, the top bar's title, and
// on narrow screens the sliding sidebar with its overlay.
import { $ } from './dom.js';

const kNarrowPx = 768;

const pageTitles = {
  'tab-logs': 'Live Logs',
  'tab-history': 'History',
  'tab-stats': 'Server Stats',
  'tab-rules': 'Rules & Contacts',
  'tab-settings': 'Settings',
  'tab-changelog': 'Changelog',
};

// What runs when a view is shown, by view id (a view that loads lazily).
const onShow = {};
export function whenShown(viewId, f) {
  onShow[viewId] = f;
}

// Shows the view `viewId` and marks `item`, its sidebar entry.
export function navigate(item, viewId) {
  document.querySelectorAll('.view').forEach((v) => v.classList.remove('active'));
  document.querySelectorAll('.nav-item').forEach((n) => n.classList.remove('active'));
  const view = $(viewId);
  if (view) view.classList.add('active');
  if (item) item.classList.add('active');
  $('page-title').textContent = pageTitles[viewId] || '';
  if (window.innerWidth <= kNarrowPx) toggleSidebar();
  if (onShow[viewId]) onShow[viewId]();
}

export function toggleSidebar() {
  $('sidebar').classList.toggle('open');
  $('overlay').classList.toggle('open');
}

export function initFrame() {
  document.querySelectorAll('.nav-item').forEach((item) => {
    item.addEventListener('click', () => navigate(item, item.dataset.view));
  });
  $('menu-btn').addEventListener('click', toggleSidebar);
  $('overlay').addEventListener('click', toggleSidebar);
}
