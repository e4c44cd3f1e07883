// api(): the one way the page calls the collector's HTTP API. It checks the
// reply's status, and shows a refused or failed request to the operator with
// the server's own text ("rule not found"): next to the form that sent it
// when the caller names the form's message line, else in the error notice.
// No failure passes silently and no success message follows a failure.
import { $ } from './dom.js';
import { state } from './state.js';

const kNoticeMs = 10000;

// Sends `body`, when given, as JSON. Resolves, never rejects, with
//   ok      true for a 2xx reply whose body could be read;
//   status  the HTTP status, 0 when no reply came;
//   data    the reply's JSON value, or its text when it is not JSON;
//   error   the server's error text as sent (possibly empty),
//           "Connection error" when no reply came, or
//           "Unreadable reply from the server" for a 2xx reply that is
//           not the JSON it claims to be.
// A failure is also shown: in the message line `target` (an element id)
// when given, else in the error notice unless `quiet` is set (for a view
// that shows the failure itself).
export async function api(method, path, { body, quiet = false, target = null } = {}) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  let res;
  let text;
  try {
    res = await fetch(path, init);
    text = await res.text();
  } catch (e) {
    return failed(0, 'Connection error', quiet, target);
  }
  if (!res.ok) return failed(res.status, text.trim(), quiet, target);
  let data = text;
  if ((res.headers.get('Content-Type') || '').startsWith('application/json')) {
    try {
      data = JSON.parse(text);
    } catch (e) {
      return failed(res.status, 'Unreadable reply from the server', quiet, target);
    }
  }
  return { ok: true, status: res.status, data, error: '' };
}

function failed(status, error, quiet, target) {
  const text = error || 'HTTP ' + status;
  if (target) showMessage(target, text, 'error');
  else if (!quiet) showError(text);
  return { ok: false, status, data: null, error };
}

// Shows `text` in the message line `id`; `kind` is "ok", "error" or
// "pending", which sets the colour. An empty text hides the line.
export function showMessage(id, text, kind = 'ok') {
  const line = $(id);
  if (!line) return;
  line.textContent = text;
  line.classList.remove('ok', 'error', 'pending');
  line.classList.add(kind);
}

// Shows `text` in the error notice until it is dismissed, replaced by the
// next error, or ten seconds have passed.
export function showError(text) {
  $('error-text').textContent = text;
  $('error-notice').hidden = false;
  clearTimeout(state.noticeTimer);
  state.noticeTimer = setTimeout(hideError, kNoticeMs);
}

function hideError() {
  clearTimeout(state.noticeTimer);
  state.noticeTimer = null;
  $('error-notice').hidden = true;
}

export function initErrorNotice() {
  $('error-close').addEventListener('click', hideError);
}
