// api(): the one way the page calls the collector's HTTP API. It checks the
// reply's status, and shows a refused or failed request to the operator in
// the error notice, with the server's own text ("rule not found"), so that
// no failure passes silently and no success message follows a failure.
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
// Unless `quiet` is set (for a view that shows the failure itself), a
// failure is also shown in the error notice.
export async function api(method, path, { body, quiet = false } = {}) {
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
    return failed(0, 'Connection error', quiet);
  }
  if (!res.ok) return failed(res.status, text.trim(), quiet);
  let data = text;
  if ((res.headers.get('Content-Type') || '').startsWith('application/json')) {
    try {
      data = JSON.parse(text);
    } catch (e) {
      return failed(res.status, 'Unreadable reply from the server', quiet);
    }
  }
  return { ok: true, status: res.status, data, error: '' };
}

function failed(status, error, quiet) {
  if (!quiet) showError(error || 'HTTP ' + status);
  return { ok: false, status, data: null, error };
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
