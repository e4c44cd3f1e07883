// The Settings view: the global bot token with its test, the host aliases,
// and the "Alerts Sent" figure. The stored token never comes to the page
// whole: the field starts empty, the line under it shows the token's first
// characters, a new token typed into the field replaces it, and "Clear"
// removes it.
import { api, showMessage } from './api.js';
import { $, actionButton, el } from './dom.js';
import { formatCount } from './format.js';
import { refreshStatus } from './status.js';

// The stored token's shown form ("123456789:…"), or "" when none is stored.
function storedShown() {
  return $('bot-token').dataset.stored || '';
}

function showStored(shown) {
  $('bot-token').dataset.stored = shown;
  $('stored-token').textContent = shown ? 'Stored token: ' + shown : 'No token stored';
  $('clear-token-btn').hidden = !shown;
}

// The token a test alert falls back to when its contact has none: one typed
// here and not saved yet, else "" (the server then uses the stored one).
export function typedGlobalToken() {
  return $('bot-token').value;
}

// After a change: the token as stored now, and how the Bot API took it.
async function afterTokenChange(done) {
  const settings = await api('GET', '/settings', { quiet: true });
  if (settings.ok && settings.data) showStored(settings.data.token || '');
  const report = await refreshStatus();
  const bot = report && report.bot;
  let outcome = '';
  if (bot && bot.state === 'active') outcome = ' ' + bot.text + (bot.detail ? ' (' + bot.detail + ')' : '') + '.';
  if (bot && bot.state === 'failed') outcome = ' But the Bot API check failed: ' + bot.detail;
  showMessage('settings-msg', done + outcome, bot && bot.state === 'failed' ? 'error' : 'ok');
}

async function saveToken(event) {
  event.preventDefault();
  const token = $('bot-token').value;
  showMessage('settings-msg', 'Saving…', 'pending');
  const res = await api('POST', '/settings', { body: { token }, target: 'settings-msg' });
  if (!res.ok) return;
  $('bot-token').value = '';
  await afterTokenChange('Settings saved successfully!');
}

async function clearToken() {
  if (!confirm('Remove the stored bot token?')) return;
  const res = await api('POST', '/settings', { body: { token: '' }, target: 'settings-msg' });
  if (!res.ok) return;
  await afterTokenChange('Token removed.');
}

// `kind`: "pending", "ok" or "failed", which sets the colour.
function showTestResult(text, kind) {
  const line = $('test-result');
  line.textContent = text;
  line.className = kind;
}

// Tests the token typed into the field, or the stored one when the field
// is empty, without storing it. The result line shows the outcome itself,
// so api() stays quiet.
async function testBot() {
  const token = $('bot-token').value || storedShown();
  showTestResult('Testing connection...', 'pending');
  const res = await api('POST', '/test-bot', { body: { token }, quiet: true });
  if (res.ok && res.data && res.data.message) {
    showTestResult('✅ ' + res.data.message, 'ok');
  } else if (res.status >= 400) {
    showTestResult('❌ ' + (res.error || 'Invalid token'), 'failed');
  } else {
    showTestResult('❌ Connection error', 'failed');
  }
  if (!$('bot-token').value) await refreshStatus();
}

// An empty alias shows its host's entries with an empty host name; the card
// says so rather than show nothing.
function aliasCard(ip, alias) {
  const card = el('div', { className: 'item' });
  const body = el('div', { className: 'item-body' });
  const name = alias === ''
    ? el('div', { className: 'alias-name alias-empty' }, '(shown empty)')
    : el('div', { className: 'alias-name' }, alias);
  body.append(name, el('div', { className: 'item-meta' }, ip));
  const actions = el('div', { className: 'item-actions' });
  actions.appendChild(actionButton('Delete', 'btn-red', () => deleteAlias(ip)));
  card.append(body, actions);
  return card;
}

// One card per member of the reply, in its order; anything but an object
// shows an empty list.
export async function loadAliases() {
  const res = await api('GET', '/aliases');
  const aliases = res.ok ? res.data : null;
  const list = $('alias-list');
  list.replaceChildren();
  if (!aliases || typeof aliases !== 'object' || Array.isArray(aliases)) return;
  for (const [ip, alias] of Object.entries(aliases)) list.appendChild(aliasCard(ip, alias));
}

// A refused alias stays in the form, with the server's reason beside it.
// An empty name is allowed once confirmed: it blanks that host's name.
async function submitAlias(event) {
  event.preventDefault();
  const body = { ip: $('alias-ip').value, alias: $('alias-name').value };
  if (body.alias === '' && !confirm('No name given: the host name will be shown empty for ' + body.ip + '. Save?')) return;
  const res = await api('POST', '/aliases', { body, target: 'alias-msg' });
  if (res.ok) {
    $('alias-form').reset();
    showMessage('alias-msg', '');
  }
  await loadAliases();
}

// The key goes into the path as written, not encoded (an address such as
// fe80::1 included), except the characters a path would take for its own:
// the server matches such a device name with its escapes undone.
async function deleteAlias(ip) {
  if (!confirm('Delete alias for ' + ip + '?')) return;
  await api('DELETE', '/aliases/' + ip.replace(/[%/?#\\]/g, encodeURIComponent), { target: 'alias-msg' });
  await loadAliases();
}

export function initSettings() {
  $('settings-form').addEventListener('submit', saveToken);
  $('test-bot-btn').addEventListener('click', testBot);
  $('clear-token-btn').addEventListener('click', clearToken);
  $('alias-form').addEventListener('submit', submitAlias);
  showStored(storedShown());
  const sent = $('alerts-sent');
  sent.textContent = formatCount(parseInt(sent.textContent.replace(/,/g, ''), 10) || 0);
}
