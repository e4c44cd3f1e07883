// Test harness: a real collector process, a fake Bot API on loopback, syslog
// over the collector's real UDP port, and Debian's Chromium under Playwright.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const here = path.dirname(new URL(import.meta.url).pathname);
export const outputDir = path.join(here, 'output');
export const binary = process.env.ORVANTA_BINARY || path.resolve(here, '../../build/orvanta');

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(check, timeoutMs = 10000, what = 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(25);
  }
}

// A port on 127.0.0.1 that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A fake Telegram Bot API: tokens containing "good" pass getMe; a message to
// chat -404 is refused as Telegram refuses an unknown chat; every request is
// recorded with its form parameters. On `port` when given (to come back where
// a closed one was).
export async function startFakeBotApi({ port = 0 } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      const match = /^\/bot(.*)\/(\w+)$/.exec(req.url);
      const token = match ? decodeURIComponent(match[1]) : '';
      const method = match ? match[2] : '';
      const params = Object.fromEntries(new URLSearchParams(body));
      requests.push({ token, method, params });
      res.setHeader('Content-Type', 'application/json');
      if (!token.includes('good')) {
        res.end(JSON.stringify({ ok: false, error_code: 401, description: 'Unauthorized' }));
      } else if (method === 'getMe') {
        res.end(JSON.stringify({ ok: true, result: { id: 1, is_bot: true, first_name: 'Fake', username: 'fake_bot' } }));
      } else if (params.chat_id === '-404') {
        res.statusCode = 400;
        res.end(JSON.stringify({ ok: false, error_code: 400, description: 'Bad Request: chat not found' }));
      } else {
        res.end(JSON.stringify({ ok: true, result: { message_id: requests.length } }));
      }
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    url: 'http://127.0.0.1:' + server.address().port,
    requests,
    // Stops listening and ends every open connection, so that the next
    // request finds nothing there.
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// Starts build/orvanta (or `program`) in `dir` (a fresh temporary directory
// by default).
export async function startCollector({ dir, webPort, syslogPort, env = {}, program = binary } = {}) {
  dir = dir || fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-browser-'));
  webPort = webPort || (await freePort());
  syslogPort = syslogPort || (await freePort());
  const child = spawn(program, [], {
    cwd: dir,
    env: {
      PATH: process.env.PATH,
      SYSLOG_PORT: String(syslogPort),
      SYSLOG_PROTOCOL: 'udp',
      WEB_PORT: String(webPort),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', () => {});
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await waitFor(() => stderr.includes('Web GUI listening') && canConnect(webPort), 15000,
    'the collector to listen (stderr: ' + stderr + ')');
  return {
    dir,
    webPort,
    syslogPort,
    url: 'http://127.0.0.1:' + webPort + '/',
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Sends each text as one syslog datagram to the collector.
export async function sendSyslog(port, ...texts) {
  const socket = dgram.createSocket('udp4');
  for (const text of texts) {
    await new Promise((resolve, reject) =>
      socket.send(Buffer.from(text), port, '127.0.0.1', (err) => (err ? reject(err) : resolve())));
  }
  socket.close();
}

// An RFC 3164 line with the current time, so that time filters see it as new.
export function rfc3164(pri, host, tag, message, date = new Date()) {
  const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const p = (n) => String(n).padStart(2, '0');
  const stamp = months[date.getUTCMonth()] + ' ' + String(date.getUTCDate()).padStart(2, ' ') + ' ' +
    p(date.getUTCHours()) + ':' + p(date.getUTCMinutes()) + ':' + p(date.getUTCSeconds());
  return '<' + pri + '>' + stamp + ' ' + host + ' ' + tag + ': ' + message;
}

// Chromium with the dashboard's dark theme (the system's choice it
// follows), unless `colorScheme` says "light"; in the machine's time zone
// unless `timezoneId` names another.
export async function launchBrowser({ colorScheme = 'dark', timezoneId } = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1440, height: 900 },
    colorScheme,
    ...(timezoneId ? { timezoneId } : {}),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  fs.mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, name + '.png') });
}

// A small network desk's traffic, as [PRI, host, tag, message].
export const deskTraffic = [
  [187, 'core-rtr1', '%LINK-3-UPDOWN', 'Interface GigabitEthernet0/1, changed state to down'],
  [190, 'core-rtr1', '%LINEPROTO-5-UPDOWN', 'Line protocol on Interface GigabitEthernet0/1, changed state to down'],
  [163, 'edge-fw2', 'kernel', 'nf_conntrack: table full, dropping packet'],
  [14, 'dc1-sw03', 'sshd', 'Accepted publickey for netops from 10.0.8.14 port 52144'],
  [188, 'border-rtr', '%BGP-5-ADJCHANGE', 'neighbor 203.0.113.9 Down BGP Notification sent, state Idle'],
  [30, 'Mikrotik-Core', 'system,info,account', 'user admin logged in from 10.0.8.14 via winbox'],
  [12, 'ups-room2', 'apcupsd', 'Power failure. Running on UPS batteries.'],
  [165, 'dc1-sw03', '%SYS-5-CONFIG_I', 'Configured from console by netops on vty0 (10.0.8.14)'],
  [187, 'core-rtr1', '%LINK-3-UPDOWN', 'Interface GigabitEthernet0/1, changed state to up'],
  [28, 'wifi-ctrl', 'hostapd', 'wlan0: STA 3c:22:fb:10:aa:01 IEEE 802.11: associated'],
];
