// The live-feed client: one WebSocket to "/ws" on the page's own host and
// port, opened once at load and reopened 2 s after every close, for as long
// as the page is open. It asks for entries in batches ("logs" messages, a
// list each), which spares the page thousands of messages a second on a
// busy feed. Entries go to the Live Logs view, "metrics" to Server Stats,
// "status" to the status lines; any other type is ignored.
//
// The server numbers log entries. Its "hello" on every connection says how
// many it has sent so far, and a "skipped" message how many it left out for
// a page that fell behind, so the page can say plainly when it missed
// entries, and how many, rather than reconnect without a word.
//
// <body data-feed> tells whether the connection is "open" or "closed"; the
// sidebar's server line follows it, and while it is closed a banner across
// the page says since when nothing live has come.
import { $ } from './dom.js';
import { countOf } from './format.js';
import { countMissed, onLog } from './logs.js';
import { state } from './state.js';
import { updateMetrics } from './stats.js';
import { applyStatus } from './status.js';
import { formatTime, zoneLabel } from './time.js';

const kReconnectMs = 2000;

function setServerLine(kind, text) {
  const line = $('server-status');
  line.classList.remove('online', 'connecting', 'down');
  line.classList.add(kind);
  line.querySelector('.status-text').textContent = text;
}

// Adds `n` missed entries to the notice and the counter. `why` is the
// notice's opening words.
function missed(n, why) {
  if (n <= 0) return;
  countMissed(n);
  state.feed.skipped += n;
  $('feed-notice-text').textContent = why + ': ' + countOf(state.feed.skipped, 'message', 'messages') +
    ' skipped; the journal has them all';
  $('feed-notice').hidden = false;
}

// A new connection's hello: entries numbered up to `logs` were sent before
// it. From the same server, those beyond what this page accounted for were
// sent while it was away.
function onHello(data) {
  const feed = state.feed;
  if (feed.server === data.server) {
    missed(data.logs - feed.lastLog, 'Live feed was interrupted');
  }
  feed.server = data.server;
  feed.lastLog = data.logs;
}

export function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(scheme + '//' + location.host + '/ws?batch=1');
  state.socket = socket;
  socket.onopen = () => {
    document.body.dataset.feed = 'open';
    setServerLine('online', 'Server Online');
    state.feed.downSince = null;
    $('feed-down').hidden = true;
  };
  socket.onmessage = (event) => {
    let msg;
    try {
      msg = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (!msg) return;
    switch (msg.type) {
      case 'logs':
        if (!Array.isArray(msg.data)) break;
        state.feed.lastLog += msg.data.length;
        for (const entry of msg.data) onLog(entry);
        break;
      case 'log':
        state.feed.lastLog += 1;
        onLog(msg.data);
        break;
      case 'metrics':
        updateMetrics(msg.data);
        break;
      case 'status':
        applyStatus(msg.data);
        break;
      case 'hello':
        onHello(msg.data);
        break;
      case 'skipped':
        state.feed.lastLog += msg.data.count;
        missed(msg.data.count, 'Live feed fell behind');
        break;
      default:
        break;
    }
  };
  socket.onclose = () => {
    document.body.dataset.feed = 'closed';
    setServerLine('down', 'Reconnecting…');
    showDown();
    console.log('Socket closed. Reconnecting in 2s...');
    setTimeout(connect, kReconnectMs);
  };
}

// The banner: since when the collector has not answered.
function showDown() {
  if (state.feed.downSince === null) state.feed.downSince = Date.now();
  $('feed-down-text').textContent = 'The collector does not answer since ' +
    formatTime(state.feed.downSince).slice(11) + ' (' + zoneLabel() + '): live entries, stats and the ' +
    'bot status are not updating. Reconnecting every 2 s…';
  $('feed-down').hidden = false;
}

export function initFeed() {
  $('feed-notice-close').addEventListener('click', () => {
    $('feed-notice').hidden = true;
    state.feed.skipped = 0;
  });
}
