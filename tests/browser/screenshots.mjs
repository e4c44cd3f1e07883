// The dashboard's pictures in docs/: every view in the dark and the light
// theme (docs/views/<view>-<theme>.png, 1280x800), and the three the README
// shows. A collector of its own gets four days of history, a desk's
// contacts, rules and alerts, and a trickle of live traffic.
//
//   npm run screenshots        (in tests/browser, after a build)
//
// Not a test: it rewrites the pictures.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  deskTraffic, launchBrowser, rfc3164, sendSyslog, sleep, startCollector, startFakeBotApi, waitFor,
} from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const docs = path.resolve(here, '../../docs');

const traffic = deskTraffic;

// Four days, an entry every five minutes, from the desk's hosts.
function history(dir) {
  const now = Date.now();
  let text = '';
  for (let n = 0; n < 1152; n++) {
    const t = new Date(now - (1152 - n) * 300000).toISOString().replace(/\.\d{3}Z$/, 'Z');
    const [pri, host, tag, msg] = traffic[(n * 7) % traffic.length];
    text += `h-${n}|${t}|${pri >> 3}|${pri & 7}|${host}|${tag}|${msg}\n`;
  }
  fs.writeFileSync(path.join(dir, 'logs.log'), text);
}

const bot = await startFakeBotApi();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-shots-'));
history(dir);
const desk = await startCollector({ dir, env: { TELEGRAM_API_URL: bot.url } });
const post = (p, body) => fetch(desk.url + p.slice(1), {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
await post('/settings', { token: '777:good-global' });
await post('/contacts', { name: 'NOC Team', chat_id: -12345, token: '' });
await post('/contacts', { name: 'On-call, night shift', chat_id: 987, token: '4242:good-own-token' });
await post('/rules', { pattern: '(?i)changed state to (up|down)', contact_id: -12345 });
await post('/rules', { pattern: 'BGP.*Idle', contact_id: 987 });
await post('/rules', { pattern: 'Power failure', contact_id: 987, mute_until: new Date(Date.now() + 8 * 3600000).toISOString().replace(/\.\d{3}Z$/, 'Z') });
await post('/aliases', { ip: '10.20.0.5', alias: 'dc1-rack4-sw' });
await post('/aliases', { ip: '192.168.88.1', alias: 'Mikrotik-Core' });
for (const [pri, host, tag, msg] of traffic) {
  await sendSyslog(desk.syslogPort, rfc3164(pri, host, tag, msg));
  await sleep(50);
}
await waitFor(async () => (await (await fetch(desk.url + 'api/alerts')).json()).alerts.length >= 2, 10000, 'alerts');
let next = 0;
const trickle = setInterval(() => {
  const [pri, host, tag, msg] = traffic[next++ % traffic.length];
  sendSyslog(desk.syslogPort, rfc3164(pri, host, tag, msg)).catch(() => {});
}, 500);

const views = [['Live Logs', 'live-logs', ''], ['History', 'history', 'history'], ['Server Stats', 'stats', 'stats'],
  ['Rules & Contacts', 'rules', 'rules'], ['Settings', 'settings', 'settings'], ['Changelog', 'changelog', 'changelog']];
fs.mkdirSync(path.join(docs, 'views'), { recursive: true });
for (const colorScheme of ['dark', 'light']) {
  const browser = await launchBrowser({ colorScheme });
  try {
    for (const [, name, view] of views) {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.emulateMedia({ reducedMotion: 'reduce' });  // no row caught sliding in
      await page.goto(desk.url + (view ? '?view=' + view : ''));
      await page.waitForFunction(() => document.body.dataset.feed === 'open');
      if (name === 'history') await page.waitForFunction(() => document.getElementById('tab-history').dataset.drawn);
      if (name === 'stats') await page.waitForFunction(() => document.getElementById('metric-cpu').textContent !== '--%');
      await sleep(1500);
      await page.screenshot({ path: path.join(docs, 'views', `${name}-${colorScheme}.png`) });
      if (colorScheme === 'dark' && (name === 'live-logs' || name === 'history')) {
        await page.setViewportSize({ width: 1440, height: 900 });
        await sleep(800);
        await page.screenshot({ path: path.join(docs, name + '.png') });
      }
      if (colorScheme === 'dark' && name === 'live-logs') {
        await page.setViewportSize({ width: 390, height: 844 });
        await sleep(800);
        await page.screenshot({ path: path.join(docs, 'live-logs-phone.png') });
      }
      await page.close();
    }
  } finally {
    await browser.close();
  }
}
clearInterval(trickle);
await desk.stop();
await bot.close();
fs.rmSync(dir, { recursive: true, force: true });
console.log('written: docs/views/*.png, docs/live-logs.png, docs/history.png, docs/live-logs-phone.png');
