// The Rules & Contacts view: the Telegram recipients and the rules that
// route matching messages to them. Every change goes to the API and is
// followed by a reload of its list, which shows what the server holds; a
// refused change is shown by api().
import { api } from './api.js';
import { $, actionButton, el } from './dom.js';
import { state } from './state.js';

// ---- Contacts ----

function contactCard(contact) {
  const card = el('div', { className: 'item' });
  const body = el('div', { className: 'item-body' });
  const token = contact.token ? String(contact.token).substring(0, 15) + '...' : 'Global Default';
  body.append(
    el('div', { className: 'item-title' }, contact.name),
    el('div', { className: 'item-meta' }, 'ID: ' + contact.chat_id),
    el('div', { className: 'item-meta' }, 'Bot: ' + token),
  );
  const actions = el('div', { className: 'item-actions' });
  actions.append(
    actionButton('Edit', 'btn-accent', () => editContact(contact)),
    actionButton('Test Alert', 'btn-accent', () => sendTest(contact)),
    actionButton('Remove', 'btn-red', () => deleteContact(contact.chat_id)),
  );
  card.append(body, actions);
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

function editContact(contact) {
  $('contact-name').value = contact.name;
  $('contact-id').value = contact.chat_id;
  $('contact-token').value = contact.token || '';
  state.editingContactId = contact.chat_id;
  setEditing($('contact-submit'), 'Update Contact', true);
  $('contact-form').scrollIntoView({ behavior: 'smooth', block: 'center' });
}

function cancelContactEdit() {
  state.editingContactId = null;
  $('contact-form').reset();
  setEditing($('contact-submit'), 'Add Recipient', false);
}

async function submitContact(event) {
  event.preventDefault();
  const body = {
    name: $('contact-name').value,
    chat_id: parseInt($('contact-id').value, 10),
    token: $('contact-token').value,
  };
  if (state.editingContactId !== null) {
    const id = state.editingContactId;
    cancelContactEdit();
    await api('PUT', '/contacts/' + id, { body });
  } else {
    $('contact-form').reset();
    await api('POST', '/contacts', { body });
  }
  await loadContacts();
}

async function deleteContact(chatId) {
  if (!confirm('Delete this contact?')) return;
  await api('DELETE', '/contacts/' + chatId);
  if (state.editingContactId === chatId) cancelContactEdit();
  await loadContacts();
}

// The contact's own token, else whatever the Settings view's token field
// holds now.
async function sendTest(contact) {
  const token = contact.token || $('bot-token').value;
  const res = await api('POST', '/test-notify', { body: { contact_id: contact.chat_id, token } });
  if (res.ok) alert('Test alert triggered for ' + contact.name + '! Check Telegram.');
  else alert('Failed to trigger test alert.');
}

// ---- Rules ----

function ruleCard(rule) {
  const card = el('div', { className: 'item rule-item' });
  const body = el('div', { className: 'item-body' });
  const contact = state.allContacts.find((c) => c.chat_id === rule.contact_id);
  const notifies = el('div', { className: 'notifies' }, '→ Notifies: ');
  notifies.appendChild(el('b', null, contact ? contact.name : rule.contact_id));
  const chipRow = el('div');
  chipRow.appendChild(el('span', { className: 'chip' }, rule.pattern));
  body.append(chipRow, notifies);
  const actions = el('div', { className: 'item-actions' });
  actions.append(
    actionButton('Edit', 'btn-accent', () => editRule(rule)),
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
  const select = $('rule-contact');
  const value = String(rule.contact_id);
  select.value = Array.from(select.options).some((o) => o.value === value) ? value : '';
  state.editingRule = { old_pattern: rule.pattern, old_contact_id: rule.contact_id };
  setEditing($('rule-submit'), 'Update Rule', true);
  $('rule-form').scrollIntoView({ behavior: 'smooth', block: 'center' });
}

function cancelRuleEdit() {
  state.editingRule = null;
  $('rule-form').reset();
  setEditing($('rule-submit'), 'Add Rule', false);
}

async function submitRule(event) {
  event.preventDefault();
  const pattern = $('rule-pattern').value;
  const contactId = parseInt($('rule-contact').value, 10);
  if (state.editingRule) {
    const body = {
      old_pattern: state.editingRule.old_pattern,
      old_contact_id: state.editingRule.old_contact_id,
      pattern,
      contact_id: contactId,
    };
    cancelRuleEdit();
    await api('PUT', '/rules', { body });
  } else {
    $('rule-form').reset();
    await api('POST', '/rules', { body: { pattern, contact_id: contactId } });
  }
  await loadRules();
}

// Ends an edit of a rule with the same pattern, whatever its contact.
async function deleteRule(rule) {
  if (!confirm('Delete this rule?')) return;
  await api('DELETE', '/rules', { body: { pattern: rule.pattern, contact_id: rule.contact_id } });
  if (state.editingRule && state.editingRule.old_pattern === rule.pattern) cancelRuleEdit();
  await loadRules();
}

export function initRules() {
  $('contact-form').addEventListener('submit', submitContact);
  $('rule-form').addEventListener('submit', submitRule);
}
