// The Telegram side as the server reports it: the bot status line in the
// sidebar (the last real check of the tokens alerts go out with against the
// Bot API, or the last send with them, not a guess from the token's shape:
// "Bot API unreachable" when the service could not be reached), the check's
// words in the Settings view and the "Alerts Sent" figure. The page starts with the values the
// server rendered into it; the live feed brings new ones with every metrics
// sample, and a view that changes the token asks for them at once.
import { api } from './api.js';
import { $ } from './dom.js';
import { formatCount } from './format.js';

const kStates = ['active', 'failed', 'missing', 'unchecked'];

// `report`: {"alerts_sent":N,"bot":{"state","text","detail"}}.
export function applyStatus(report) {
  if (!report || !report.bot) return;
  const line = $('bot-status');
  line.classList.remove(...kStates);
  if (kStates.includes(report.bot.state)) line.classList.add(report.bot.state);
  line.querySelector('.status-text').textContent = report.bot.text;
  line.title = report.bot.detail || '';
  if (Number.isFinite(report.alerts_sent)) $('alerts-sent').textContent = formatCount(report.alerts_sent);
}

// Asks the server now, for a view that just changed what it reports.
export async function refreshStatus() {
  const res = await api('GET', '/status', { quiet: true });
  if (res.ok) applyStatus(res.data);
  return res.ok ? res.data : null;
}
