// The Settings view: the global bot token with its test, the host aliases,
// and the bot status line in the sidebar footer, which reflects the token.
import { api } from './api.js';
import { $, actionButton, el } from './dom.js';

// The line looks at the token's form only ("id:secret"); it asks the
// server nothing.
export function updateBotStatus(token) {
  const active = String(token || '').includes(':');
  const status = $('bot-status');
  status.classList.toggle('active', active);
  status.classList.toggle('missing', !active);
  status.querySelector('.status-text').textContent = active ? 'Bot Active' : 'Bot Token Missing';
}

async function saveToken(event) {
  event.preventDefault();
  const token = $('bot-token').value;
  const res = await api('POST', '/settings', { body: { token } });
  if (!res.ok) return;
  alert('Settings saved successfully!');
  updateBotStatus(token);
}

// `kind`: "pending", "ok" or "failed", which sets the colour.
function showTestResult(text, kind) {
  const line = $('test-result');
  line.textContent = text;
  line.className = kind;
}

// Tests the field's token, also an empty one, without storing it. The
// result line shows the outcome itself, so api() stays quiet.
async function testBot() {
  const token = $('bot-token').value;
  showTestResult('Testing connection...', 'pending');
  const res = await api('POST', '/test-bot', { body: { token }, quiet: true });
  if (res.ok) {
    showTestResult('✅ ' + res.data.message, 'ok');
  } else if (res.status >= 400) {
    showTestResult('❌ ' + (res.error || 'Invalid token'), 'failed');
  } else {
    showTestResult('❌ Connection error', 'failed');
  }
}

function aliasCard(ip, alias) {
  const card = el('div', { className: 'item' });
  const body = el('div', { className: 'item-body' });
  body.append(el('div', { className: 'alias-name' }, alias), el('div', { className: 'item-meta' }, ip));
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

async function submitAlias(event) {
  event.preventDefault();
  const body = { ip: $('alias-ip').value, alias: $('alias-name').value };
  $('alias-form').reset();
  await api('POST', '/aliases', { body });
  await loadAliases();
}

// The address goes into the path as written, not encoded.
async function deleteAlias(ip) {
  if (!confirm('Delete alias for ' + ip + '?')) return;
  await api('DELETE', '/aliases/' + ip);
  await loadAliases();
}

export function initSettings() {
  $('settings-form').addEventListener('submit', saveToken);
  $('test-bot-btn').addEventListener('click', testBot);
  $('alias-form').addEventListener('submit', submitAlias);
  updateBotStatus($('bot-token').value);
}
