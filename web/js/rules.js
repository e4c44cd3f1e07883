// The Rules & Contacts view: the Telegram recipients and the rules that
// route matching messages to them. Every change goes to the API and is
// followed by a reload of its list, which shows what the server holds. A
// refused change keeps the form as it was, with the server's reason beside
// it; contact tokens come from the server shown only in part, and a form
// that sends one back unchanged keeps the stored token.
import { api, showMessage } from './api.js';
import { $, actionButton, el } from './dom.js';
import { typedGlobalToken } from './settings.js';
import { state } from './state.js';
import { refreshStatus } from './status.js';
import {
  formatTime, fromInputValue, offsetLabel, onTimeZoneChange, toInputValue,
} from './time.js';

// ---- Contacts ----

function contactCard(contact) {
  const card = el('div', { className: 'item' });
  const body = el('div', { className: 'item-body' });
  const token = contact.token ? String(contact.token) : 'Global Default';
  body.append(
    el('div', { className: 'item-title' }, contact.name),
    el('div', { className: 'item-meta' }, 'ID: ' + contact.chat_id),
    el('div', { className: 'item-meta' }, 'Bot: ' + token),
  );
  const result = el('div', { className: 'item-result' });
  result.setAttribute('role', 'status');
  const actions = el('div', { className: 'item-actions' });
  actions.append(
    actionButton('Edit', 'btn-accent', () => editContact(contact)),
    actionButton('Test Alert', 'btn-accent', () => sendTest(contact, result)),
    actionButton('Remove', 'btn-red', () => deleteContact(contact.chat_id)),
  );
  card.append(body, actions, result);
  return card;
}

// Lists the contacts and offers each in the rule form's select.
export async function loadContacts() {
  const res = await api('GET', '/contacts');
  const contacts = res.ok && Array.isArray(res.data) ? res.data : [];
  state.allContacts = contacts;
  const select = $('rule-contact');
  select.replaceChildren(el('option', { value: '' }, 'Select Contact'));
  $('contact-list').replaceChildren(...contacts.map(contactCard));
  for (const c of contacts) {
    select.appendChild(el('option', { value: String(c.chat_id) }, c.name + ' (' + c.chat_id + ')'));
  }
}

function setEditing(button, label, editing) {
  button.textContent = label;
  button.classList.toggle('editing', editing);
}

function scrollToForm(id) {
  const smooth = !window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  $(id).scrollIntoView({ behavior: smooth ? 'smooth' : 'auto', block: 'center' });
}

// The token field gets the contact's token as shown; sent back unchanged,
// it keeps the stored one. Emptied, the contact uses the global token.
function editContact(contact) {
  $('contact-name').value = contact.name;
  $('contact-id').value = contact.chat_id;
  $('contact-token').value = contact.token || '';
  state.editingContactId = contact.chat_id;
  setEditing($('contact-submit'), 'Update Contact', true);
  $('contact-cancel').hidden = false;
  showMessage('contact-msg', '');
  scrollToForm('contact-form');
}

function cancelContactEdit() {
  state.editingContactId = null;
  $('contact-form').reset();
  setEditing($('contact-submit'), 'Add Recipient', false);
  $('contact-cancel').hidden = true;
}

async function submitContact(event) {
  event.preventDefault();
  const body = {
    name: $('contact-name').value,
    chat_id: parseInt($('contact-id').value, 10),
    token: $('contact-token').value,
  };
  const editing = state.editingContactId !== null;
  const res = editing
    ? await api('PUT', '/contacts/' + state.editingContactId, { body, target: 'contact-msg' })
    : await api('POST', '/contacts', { body, target: 'contact-msg' });
  if (res.ok) {
    cancelContactEdit();
    showMessage('contact-msg', editing ? 'Contact updated.' : 'Contact added.');
  }
  await loadContacts();
}

async function deleteContact(chatId) {
  if (!confirm('Delete this contact?')) return;
  const res = await api('DELETE', '/contacts/' + chatId, { target: 'contact-msg' });
  if (res.ok && state.editingContactId === chatId) cancelContactEdit();
  await loadContacts();
}

// Sends a test alert with the contact's own token (as shown: the server
// uses the stored one), else a global token typed in Settings and not saved
// yet, else none (the server then uses the global one). The card says
// whether Telegram took it, in the Bot API's own words when it did not.
async function sendTest(contact, result) {
  const token = contact.token || typedGlobalToken();
  result.textContent = 'Sending test alert…';
  result.className = 'item-result pending';
  const res = await api('POST', '/test-notify', {
    body: { contact_id: contact.chat_id, token }, quiet: true,
  });
  result.textContent = res.ok
    ? '✅ Test alert sent to ' + contact.name + '. Check Telegram.'
    : '❌ ' + (res.error || 'Failed to trigger test alert.');
  result.className = 'item-result ' + (res.ok ? 'ok' : 'error');
  if (res.ok) await refreshStatus();  // "Alerts Sent" counts it
}

// ---- Rules ----

const kSeverityNames = ['EMERGENCY', 'ALERT', 'CRITICAL', 'ERROR', 'WARNING', 'NOTICE', 'INFO', 'DEBUG'];

// RFC 3339 in UTC, whole seconds, as the server stores it.
function stamp(ms) {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// When a mute preset ends: in 1 h, in 8 h, or tomorrow at 08:00 in the
// page's time zone.
export function muteEnd(preset, now = Date.now()) {
  if (preset === '1h') return now + 3600000;
  if (preset === '8h') return now + 8 * 3600000;
  return fromInputValue(toInputValue(now).slice(0, 10) + 'T08:00') + 86400000;
}

function mutedNow(rule) {
  return Boolean(rule.mute_until) && Date.parse(rule.mute_until) > Date.now();
}

// Changes one rule in place: the fields of `change` replace the stored
// ones, the others stay.
async function changeRule(rule, change) {
  const body = {
    old_pattern: rule.pattern, old_contact_id: rule.contact_id,
    pattern: rule.pattern, contact_id: rule.contact_id, ...change,
  };
  const res = await api('PUT', '/rules', { body, target: 'rule-msg' });
  if (res.ok) showMessage('rule-msg', 'Rule updated.');
  await loadRules();
}

function ruleCard(rule) {
  const card = el('div', { className: 'item rule-item' });
  const body = el('div', { className: 'item-body' });
  const contact = state.allContacts.find((c) => c.chat_id === rule.contact_id);
  const notifies = el('div', { className: 'notifies' }, '→ Notifies: ');
  notifies.appendChild(el('b', null, contact ? contact.name : rule.contact_id));
  const chipRow = el('div');
  chipRow.appendChild(el('span', { className: 'chip' }, rule.pattern));
  if (rule.kind === 'silence') {
    chipRow.appendChild(el('span', { className: 'chip cond' }, 'silent ≥ ' + rule.silent_minutes + ' min'));
  }
  if (rule.host) chipRow.appendChild(el('span', { className: 'chip cond' }, 'host ~ ' + rule.host));
  if (rule.min_severity !== undefined && rule.min_severity >= 0) {
    chipRow.appendChild(el('span', { className: 'chip cond' },
      'severity ≤ ' + rule.min_severity + ' ' + (kSeverityNames[rule.min_severity] || '')));
  }
  if (rule.enabled === false) chipRow.appendChild(el('span', { className: 'chip off' }, 'disabled'));
  const muted = mutedNow(rule);
  if (muted) {
    const until = Date.parse(rule.mute_until);
    chipRow.appendChild(el('span', { className: 'chip off' },
      'muted until ' + formatTime(until).slice(0, 16) + ' ' + offsetLabel(until)));
  }
  body.append(chipRow, notifies);
  const actions = el('div', { className: 'item-actions' });
  actions.append(actionButton('Edit', 'btn-accent', () => editRule(rule)));
  if (muted) {
    actions.append(actionButton('Unmute', 'btn-accent', () => changeRule(rule, { mute_until: '' })));
  } else {
    actions.append(
      actionButton('Mute 1 h', 'btn-ghost', () => changeRule(rule, { mute_until: stamp(muteEnd('1h')) })),
      actionButton('Mute 8 h', 'btn-ghost', () => changeRule(rule, { mute_until: stamp(muteEnd('8h')) })),
      actionButton('Mute until tomorrow 08:00', 'btn-ghost',
        () => changeRule(rule, { mute_until: stamp(muteEnd('tomorrow')) })),
    );
  }
  actions.append(
    actionButton(rule.enabled === false ? 'Enable' : 'Disable', 'btn-ghost',
      () => changeRule(rule, { enabled: rule.enabled === false })),
    actionButton('Delete', 'btn-red', () => deleteRule(rule)),
  );
  card.append(body, actions);
  return card;
}

// Lists the rules, naming each one's contact from the contacts last loaded.
export async function loadRules() {
  const res = await api('GET', '/rules');
  const rules = res.ok && Array.isArray(res.data) ? res.data : [];
  $('rule-list').replaceChildren(...rules.map(ruleCard));
}

function editRule(rule) {
  $('rule-pattern').value = rule.pattern;
  $('rule-host').value = rule.host || '';
  $('rule-severity').value = String(rule.min_severity ?? -1);
  $('rule-enabled').checked = rule.enabled !== false;
  $('rule-kind').value = rule.kind || '';
  $('rule-silent-minutes').value = rule.silent_minutes || '';
  showKind();
  const select = $('rule-contact');
  const value = String(rule.contact_id);
  select.value = Array.from(select.options).some((o) => o.value === value) ? value : '';
  state.editingRule = { old_pattern: rule.pattern, old_contact_id: rule.contact_id };
  setEditing($('rule-submit'), 'Update Rule', true);
  $('rule-cancel').hidden = false;
  showMessage('rule-msg', '');
  scrollToForm('rule-form');
}

// The minutes field belongs to silence rules only.
function showKind() {
  $('rule-silent-minutes').hidden = $('rule-kind').value !== 'silence';
}

function cancelRuleEdit() {
  state.editingRule = null;
  $('rule-form').reset();
  showKind();
  setEditing($('rule-submit'), 'Add Rule', false);
  $('rule-cancel').hidden = true;
}

async function submitRule(event) {
  event.preventDefault();
  const pattern = $('rule-pattern').value;
  const contactId = parseInt($('rule-contact').value, 10);
  // The optional fields are sent only when they say something, so a plain
  // rule stays as rules always were.
  const conditions = {};
  if ($('rule-host').value) conditions.host = $('rule-host').value;
  const severity = parseInt($('rule-severity').value, 10);
  if (severity >= 0) conditions.min_severity = severity;
  if (!$('rule-enabled').checked) conditions.enabled = false;
  const silence = $('rule-kind').value === 'silence';
  const silentMinutes = parseInt($('rule-silent-minutes').value, 10) || 0;
  if (silence) {
    conditions.kind = 'silence';
    conditions.silent_minutes = silentMinutes;
  }
  const editing = state.editingRule !== null;
  let res;
  if (editing) {
    const body = {
      old_pattern: state.editingRule.old_pattern,
      old_contact_id: state.editingRule.old_contact_id,
      pattern,
      contact_id: contactId,
      // An edit says every condition, cleared ones included.
      host: $('rule-host').value,
      min_severity: severity,
      enabled: $('rule-enabled').checked,
      kind: silence ? 'silence' : '',
      silent_minutes: silence ? silentMinutes : 0,
    };
    res = await api('PUT', '/rules', { body, target: 'rule-msg' });
  } else {
    res = await api('POST', '/rules', { body: { pattern, contact_id: contactId, ...conditions }, target: 'rule-msg' });
  }
  const hostRefused = !res.ok && /host pattern/.test(res.error);
  $('rule-pattern').setAttribute('aria-invalid', String(!res.ok && !hostRefused));
  $('rule-host').setAttribute('aria-invalid', String(hostRefused));
  if (res.ok) {
    cancelRuleEdit();
    showMessage('rule-msg', editing ? 'Rule updated.' : 'Rule added.');
  }
  await loadRules();
}

// Ends an edit of a rule with the same pattern, whatever its contact.
async function deleteRule(rule) {
  if (!confirm('Delete this rule?')) return;
  const res = await api('DELETE', '/rules', {
    body: { pattern: rule.pattern, contact_id: rule.contact_id }, target: 'rule-msg',
  });
  if (res.ok && state.editingRule && state.editingRule.old_pattern === rule.pattern) cancelRuleEdit();
  await loadRules();
}

export function initRules() {
  $('rule-kind').addEventListener('change', showKind);
  // Mute ends are shown in the chosen zone.
  onTimeZoneChange(loadRules);
  $('contact-form').addEventListener('submit', submitContact);
  $('rule-form').addEventListener('submit', submitRule);
  $('contact-cancel').addEventListener('click', () => {
    cancelContactEdit();
    showMessage('contact-msg', '');
  });
  $('rule-cancel').addEventListener('click', () => {
    cancelRuleEdit();
    showMessage('rule-msg', '');
  });
}
