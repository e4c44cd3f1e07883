// The live-feed client: one WebSocket to "/ws" on the page's own host and
// port, opened once at load and reopened 2 s after every close, for as long
// as the page is open. "log" messages go to the Live Logs view, "metrics"
// messages to Server Stats; any other type is ignored.
//
// <body data-feed> tells whether the connection is "open" or "closed".
import { addLog } from './logs.js';
import { state } from './state.js';
import { updateMetrics } from './stats.js';

const kReconnectMs = 2000;

export function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(scheme + '//' + location.host + '/ws');
  state.socket = socket;
  socket.onopen = () => {
    document.body.dataset.feed = 'open';
  };
  socket.onmessage = (event) => {
    let msg;
    try {
      msg = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (!msg) return;
    if (msg.type === 'metrics') updateMetrics(msg.data);
    else if (msg.type === 'log') addLog(msg.data);
  };
  socket.onclose = () => {
    document.body.dataset.feed = 'closed';
    console.log('Socket closed. Reconnecting in 2s...');
    setTimeout(connect, kReconnectMs);
  };
}
