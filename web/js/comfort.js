// Reading comfort, chosen once per browser and kept: the theme (the
// system's choice unless the operator picks dark or light) and compact rows
// (one line per entry, the rest on opening). The style sheet follows the
// system's choice on its own; <html data-theme> records an explicit pick and
// <body class="compact"> the density.
import { $ } from './dom.js';

const kThemeKey = 'orvanta.theme';
const kCompactKey = 'orvanta.compact';
const listeners = [];

function stored(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function store(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    // Not remembered; the choice still holds for this page.
  }
}

// "system", "dark" or "light".
function themeChoice() {
  const t = stored(kThemeKey);
  return t === 'dark' || t === 'light' ? t : 'system';
}

// The theme in effect: "dark" or "light".
export function currentTheme() {
  const choice = themeChoice();
  if (choice !== 'system') return choice;
  return window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

// Runs `fn()` after every change of the theme in effect.
export function onThemeChange(fn) {
  listeners.push(fn);
}

function applyTheme() {
  const choice = themeChoice();
  if (choice === 'system') delete document.documentElement.dataset.theme;
  else document.documentElement.dataset.theme = choice;
  $('theme').value = choice;
  for (const fn of listeners) fn(currentTheme());
}

function applyCompact(on) {
  document.body.classList.toggle('compact', on);
  $('compact-toggle').setAttribute('aria-pressed', String(on));
}

export function initComfort() {
  $('theme').addEventListener('change', () => {
    store(kThemeKey, $('theme').value);
    applyTheme();
  });
  window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', applyTheme);
  applyTheme();
  applyCompact(stored(kCompactKey) === '1');
  $('compact-toggle').addEventListener('click', () => {
    const on = !document.body.classList.contains('compact');
    store(kCompactKey, on ? '1' : '0');
    applyCompact(on);
  });
}
