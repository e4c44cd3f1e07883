// The frame: sidebar navigation between the views (the view on screen is
// in the page's address, see address.js), the top bar's title and
// time-zone choice, whose options name the zones ("Local · Asia/Jakarta,
// UTC+07:00"), and on narrow screens the sliding sidebar with its overlay,
// which Escape closes.
import { openedView, registerAddress, showAddress } from './address.js';
import { $ } from './dom.js';
import { localLabel, setTimeZone, timeZone, zoneLabel } from './time.js';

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

// Runs `fn` when the view `viewId` is shown, and again every `everyMs`
// while it stays on screen (a view that reads the server's figures).
export function whileShown(viewId, fn, everyMs) {
  let timer = null;
  whenShown(viewId, () => {
    fn();
    clearInterval(timer);
    timer = setInterval(() => {
      if ($(viewId).classList.contains('active')) fn();
      else clearInterval(timer);
    }, everyMs);
  });
}

// Shows the view `viewId` and marks `item`, its sidebar entry.
export function navigate(item, viewId) {
  document.querySelectorAll('.view').forEach((v) => v.classList.remove('active'));
  document.querySelectorAll('.nav-item').forEach((n) => {
    n.classList.remove('active');
    n.removeAttribute('aria-current');
  });
  const view = $(viewId);
  if (view) view.classList.add('active');
  if (item) {
    item.classList.add('active');
    item.setAttribute('aria-current', 'page');
  }
  $('page-title').textContent = pageTitles[viewId] || '';
  if (window.innerWidth <= kNarrowPx && sidebarOpen()) toggleSidebar();
  showAddress(viewId);
  if (onShow[viewId]) onShow[viewId]();
}

// Shows the view the page's address names, if any.
export function openAddressedView() {
  const viewId = openedView();
  if (!viewId || viewId === 'tab-logs') return;
  navigate(document.querySelector('.nav-item[data-view="' + viewId + '"]'), viewId);
}

function sidebarOpen() {
  return $('sidebar').classList.contains('open');
}

export function toggleSidebar() {
  const open = !sidebarOpen();
  $('sidebar').classList.toggle('open', open);
  $('overlay').classList.toggle('open', open);
  $('menu-btn').setAttribute('aria-expanded', String(open));
  // Keyboard users land in the menu, and back on its button when it closes.
  if (open) document.querySelector('.nav-item.active')?.focus();
  else if ($('sidebar').contains(document.activeElement)) $('menu-btn').focus();
}

function showZone() {
  $('time-zone').options[0].textContent = localLabel();
  $('time-zone').value = timeZone();
  $('time-zone').title = 'Times are shown in ' + zoneLabel();
}

// The views without a state of their own, by the name the address gives
// them.
const kPlainViews = { 'tab-stats': 'stats', 'tab-rules': 'rules', 'tab-settings': 'settings', 'tab-changelog': 'changelog' };

export function initFrame() {
  for (const [viewId, name] of Object.entries(kPlainViews)) registerAddress(viewId, name, () => new URLSearchParams());
  document.querySelectorAll('.nav-item').forEach((item) => {
    item.addEventListener('click', () => navigate(item, item.dataset.view));
  });
  $('menu-btn').addEventListener('click', toggleSidebar);
  $('overlay').addEventListener('click', toggleSidebar);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && sidebarOpen()) toggleSidebar();
  });
  showZone();
  $('time-zone').addEventListener('change', () => {
    setTimeZone($('time-zone').value);
    showZone();
  });
}
