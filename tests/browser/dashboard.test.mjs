// The dashboard in a real browser against a real collector.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  freePort, launchBrowser, rfc3164, screenshot, sendSyslog, sleep, startCollector,
  startFakeBotApi, waitFor,
} from './harness.mjs';

let bot;
let collector;
let browser;

before(async () => {
  bot = await startFakeBotApi();
  collector = await startCollector({ env: { TELEGRAM_API_URL: bot.url } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await collector?.stop();
  await bot?.close();
});

// True in the page once its live feed is connected.
const feedOpen = () => document.body.dataset.feed === 'open';

// Opens the dashboard and waits until its live feed is connected.
async function openPage(viewport = { width: 1440, height: 900 }) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(collector.url);
  await page.waitForFunction(feedOpen);
  return page;
}

const counter = async (page) => parseInt(await page.textContent('#total-logs'), 10);

// The visible rows whose message contains `marker`, as [host, sev, tag, msg].
async function visibleRows(page, marker) {
  return page.$$eval('#log-body tr', (rows, m) => rows
    .filter((r) => !r.hidden && r.dataset.msg.includes(m))
    .map((r) => [r.cells[1].textContent, r.cells[2].textContent, r.cells[3].textContent, r.cells[4].textContent]),
  marker);
}

async function navigate(page, label) {
  await page.click(`.nav-item:has-text("${label}")`);
}

async function api(path) {
  const res = await fetch(collector.url.replace(/\/$/, '') + path);
  return res.json();
}

describe('live logs', () => {
  test('a syslog message becomes the new top row and raises the counter', async () => {
    const page = await openPage();
    const before = await counter(page);
    await sendSyslog(collector.syslogPort, rfc3164(187, 'core-sw1', 'kernel', 'ether1 link down'));
    await waitFor(async () => (await counter(page)) === before + 1, 5000, 'the counter');
    const top = await page.$eval('#log-body tr', (r) => ({
      cells: Array.from(r.cells, (c) => c.textContent),
      badge: r.querySelector('.severity').className,
    }));
    assert.match(top.cells[0], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.deepEqual(top.cells.slice(1), ['core-sw1', '3', 'kernel', 'ether1 link down']);
    assert.equal(top.badge, 'severity sev-3');
    await page.close();
  });

  test('markup in a message or host name is shown as text, live and after a reload', async () => {
    const page = await openPage();
    const message = '<b>bold</b> & <img src=x onerror="window.pwned=1"> "quoted" \'single\'';
    const host = '<i>host</i>';
    await sendSyslog(collector.syslogPort, rfc3164(14, host, 'app', message));
    await waitFor(async () => (await visibleRows(page, 'bold')).length === 1, 5000, 'the row');
    assert.deepEqual((await visibleRows(page, 'bold'))[0], [host, '6', 'app', message]);
    assert.equal(await page.$$eval('#log-body b, #log-body i, #log-body img', (n) => n.length), 0);

    // The journal is written within about three seconds; the page route then
    // renders the same entry from the template.
    await waitFor(async () => {
      await page.reload();
      return (await visibleRows(page, 'bold')).length === 1;
    }, 10000, 'the entry in the rendered page');
    assert.deepEqual((await visibleRows(page, 'bold'))[0], [host, '6', 'app', message]);
    assert.equal(await page.$$eval('#log-body b, #log-body i, #log-body img', (n) => n.length), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const option = await page.$eval('#filter-host', (s) => Array.from(s.options).map((o) => o.textContent));
    assert.ok(option.includes(host));
    await page.close();
  });

  test('filters by text, severity, host, tag and time', async () => {
    const page = await openPage();
    const m = 'flt' + Date.now();
    const old = new Date(Date.now() - 3 * 3600 * 1000);
    await sendSyslog(collector.syslogPort,
      rfc3164(8 + 0, 'Edge-A', 'ospf', m + ' emerg'),
      rfc3164(8 + 3, 'edge-a', 'bgp', m + ' error'),
      rfc3164(8 + 4, 'core', 'ospf', m + ' warning'),
      rfc3164(8 + 5, 'core', 'snmp', m + ' notice'),
      rfc3164(8 + 7, 'core', 'ospfv3', m + ' debug'),
      rfc3164(8 + 6, 'core', 'cron', m + ' three hours old', old));
    await waitFor(async () => (await visibleRows(page, m)).length === 6, 5000, 'six rows');
    const sevs = async () => (await visibleRows(page, m)).map((r) => r[1]).sort().join('');

    await page.fill('#search-msg', m.toUpperCase() + ' ERR');  // case does not matter
    assert.deepEqual((await visibleRows(page, m)).map((r) => r[3]), [m + ' error']);
    await page.fill('#search-msg', m);

    await page.selectOption('#filter-sev', 'error');
    assert.equal(await sevs(), '03');
    await page.selectOption('#filter-sev', 'warning');
    assert.equal(await sevs(), '4');
    await page.selectOption('#filter-sev', 'info');
    assert.equal(await sevs(), '567');
    await page.selectOption('#filter-sev', '');

    const hostOptions = await page.$$eval('#filter-host option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(hostOptions.filter(([v]) => v === 'edge-a'), [['edge-a', 'Edge-A']]);
    await page.selectOption('#filter-host', 'edge-a');
    assert.equal(await sevs(), '03');
    await page.selectOption('#filter-host', '');

    await page.fill('#filter-tag', 'OSPF');
    assert.equal(await sevs(), '047');
    await page.fill('#filter-tag', '');

    await page.selectOption('#filter-time-preset', '2h');
    const start = await page.inputValue('#filter-time-start');
    const expected = await page.evaluate(() => {
      const d = new Date(Date.now() - 2 * 3600 * 1000);
      const p = (n) => String(n).padStart(2, '0');
      return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + 'T' + p(d.getHours()) + ':' + p(d.getMinutes());
    });
    assert.equal(start, expected);
    assert.equal(await page.inputValue('#filter-time-end'), '');
    assert.equal(await sevs(), '03457');  // the three-hour-old row is hidden

    await page.fill('#filter-time-end', '2000-01-01T00:00');
    await page.dispatchEvent('#filter-time-end', 'change');
    assert.equal(await page.inputValue('#filter-time-preset'), '');
    assert.equal(await page.inputValue('#filter-time-start'), start);
    assert.equal(await sevs(), '');  // nothing before the year 2000

    // A new entry that does not match the filters is hidden at once.
    await page.fill('#filter-time-end', '');
    await page.dispatchEvent('#filter-time-end', 'change');
    await page.selectOption('#filter-sev', 'error');
    await sendSyslog(collector.syslogPort, rfc3164(14, 'core', 'x', m + ' late info'));
    await waitFor(async () => (await page.$$eval('#log-body tr', (rs, mm) => rs.some((r) => r.dataset.msg === mm), m + ' late info')), 5000, 'late row');
    assert.equal(await sevs(), '03');
    await page.close();
  });

  test('the table keeps the newest 100 rows', async () => {
    const page = await openPage();
    const before = await counter(page);
    const m = 'cap' + Date.now();
    const lines = [];
    for (let i = 0; i < 110; i++) lines.push(rfc3164(14, 'bulk', 'cap', m + ' #' + i));
    await sendSyslog(collector.syslogPort, ...lines);
    await waitFor(async () => (await counter(page)) === before + 110, 10000, '110 more logs');
    assert.equal(await page.$$eval('#log-body tr', (r) => r.length), 100);
    const messages = await page.$$eval('#log-body tr', (rs) => rs.map((r) => r.dataset.msg));
    assert.equal(messages[0], m + ' #109');
    assert.equal(messages[99], m + ' #10');
    await page.close();
  });
});

describe('server stats', () => {
  test('a metrics sample fills the six cards', async () => {
    const page = await openPage();
    await navigate(page, 'Server Stats');
    assert.equal(await page.textContent('#page-title'), 'Server Stats');
    await page.waitForFunction(() => document.getElementById('metric-cpu').textContent !== '--%', null, { timeout: 8000 });
    assert.match(await page.textContent('#metric-cpu'), /^\d+\.\d%$/);
    assert.match(await page.textContent('#metric-mem'), /^\d+\.\d%$/);
    assert.match(await page.textContent('#metric-disk'), /^\d+\.\d%$/);
    assert.match(await page.textContent('#metric-iowait'), /^\d+\.\d\d%$/);
    assert.match(await page.textContent('#metric-net'), /^\d+\.\d [KM]B\/s \/ \d+\.\d [KM]B\/s$/);
    assert.match(await page.textContent('#metric-logsize'), /^\d+(\.\d\d)? [KMGT]?B$/);
    const memBar = await page.$eval('#bar-mem', (b) => b.style.width);
    assert.match(memBar, /^\d+(\.\d+)?%$/);
    await screenshot(page, 'stats-1440x900');
    await page.close();
  });
});

describe('rules and contacts', () => {
  test('contact add, edit with a new chat ID, test alert and remove', async () => {
    const page = await openPage();
    await navigate(page, 'Rules & Contacts');
    await page.fill('#contact-name', 'NOC <Team>');
    await page.fill('#contact-id', '-12345');
    await page.click('#contact-submit');
    const card = page.locator('#contact-list .item', { hasText: 'NOC <Team>' });
    await card.waitFor();
    assert.match(await card.textContent(), /ID: -12345.*Bot: Global Default/);

    await card.locator('button', { hasText: 'Edit' }).click();
    assert.equal(await page.textContent('#contact-submit'), 'Update Contact');
    assert.equal(await page.inputValue('#contact-name'), 'NOC <Team>');
    await page.fill('#contact-id', '-999');
    await page.fill('#contact-token', '4242:good-contact-token');
    await page.click('#contact-submit');
    await page.locator('#contact-list .item', { hasText: 'ID: -999' }).waitFor();
    assert.equal(await page.textContent('#contact-submit'), 'Add Recipient');
    const stored = await api('/contacts');
    assert.deepEqual(stored.filter((c) => c.name === 'NOC <Team>'),
      [{ name: 'NOC <Team>', chat_id: -999, token: '4242:good-contact-token' }]);
    assert.match(await card.textContent(), /Bot: 4242:good-conta\.\.\./);

    const dialog = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.accept(); }));
    await card.locator('button', { hasText: 'Test Alert' }).click();
    assert.equal(await dialog, 'Test alert triggered for NOC <Team>! Check Telegram.');
    await waitFor(() => bot.requests.some((r) => r.method === 'sendMessage' && r.params.chat_id === '-999'), 5000, 'the test alert');
    const sent = bot.requests.find((r) => r.method === 'sendMessage' && r.params.chat_id === '-999');
    assert.equal(sent.token, '4242:good-contact-token');
    assert.match(sent.params.text, /\*Severity:\* ERROR\n\*Host:\* DASHBOARD\n\*Tag:\* TEST/);

    page.once('dialog', async (d) => { assert.equal(d.message(), 'Delete this contact?'); await d.accept(); });
    await card.locator('button', { hasText: 'Remove' }).click();
    await card.waitFor({ state: 'detached' });
    assert.equal((await api('/contacts')).filter((c) => c.name === 'NOC <Team>').length, 0);
    await page.close();
  });

  test('rule add, edit and delete with the contact name on the card', async () => {
    const page = await openPage();
    await navigate(page, 'Rules & Contacts');
    await page.fill('#contact-name', 'Ops');
    await page.fill('#contact-id', '555');
    await page.click('#contact-submit');
    await page.locator('#rule-contact option', { hasText: 'Ops (555)' }).waitFor({ state: 'attached' });

    await page.fill('#rule-pattern', 'link <down>');
    await page.selectOption('#rule-contact', '555');
    await page.click('#rule-submit');
    const card = page.locator('#rule-list .item', { hasText: 'link <down>' });
    await card.waitFor();
    assert.equal(await card.locator('.chip').textContent(), 'link <down>');
    assert.equal(await card.locator('.notifies').textContent(), '→ Notifies: Ops');

    await card.locator('button', { hasText: 'Edit' }).click();
    assert.equal(await page.textContent('#rule-submit'), 'Update Rule');
    assert.equal(await page.inputValue('#rule-contact'), '555');
    await page.fill('#rule-pattern', 'link (up|down)');
    await page.click('#rule-submit');
    const edited = page.locator('#rule-list .item', { hasText: 'link (up|down)' });
    await edited.waitFor();
    assert.equal(await page.textContent('#rule-submit'), 'Add Rule');
    assert.deepEqual((await api('/rules')).filter((r) => r.contact_id === 555), [{ pattern: 'link (up|down)', contact_id: 555 }]);
    await screenshot(page, 'rules-1440x900');

    page.once('dialog', async (d) => { assert.equal(d.message(), 'Delete this rule?'); await d.accept(); });
    await edited.locator('button', { hasText: 'Delete' }).click();
    await edited.waitFor({ state: 'detached' });
    assert.equal((await api('/rules')).filter((r) => r.contact_id === 555).length, 0);
    await page.close();
  });
});

describe('settings', () => {
  test('token save turns the status line green and Test Bot shows the reply', async () => {
    const page = await openPage();
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Token Missing');
    await navigate(page, 'Settings');

    await page.fill('#bot-token', 'refused-token');
    await page.click('#test-bot-btn');
    await page.waitForFunction(() => document.getElementById('test-result').textContent.startsWith('❌'));
    assert.equal(await page.textContent('#test-result'), '❌ Invalid Token: Unauthorized');

    await page.fill('#bot-token', '777:good-global');
    await page.click('#test-bot-btn');
    await page.waitForFunction(() => document.getElementById('test-result').textContent.startsWith('✅'));
    assert.equal(await page.textContent('#test-result'), '✅ Bot Token is Valid!');
    assert.equal(await page.$eval('#test-result', (e) => getComputedStyle(e).color), 'rgb(74, 222, 128)');

    const dialog = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.accept(); }));
    await page.click('#settings-form button[type=submit]');
    assert.equal(await dialog, 'Settings saved successfully!');
    await page.waitForFunction(() => document.querySelector('#bot-status .status-text').textContent === 'Bot Active');
    assert.equal(await page.$eval('#bot-status', (e) => getComputedStyle(e).color), 'rgb(74, 222, 128)');
    assert.deepEqual(await api('/settings'), { token: '777:good-global' });

    await page.reload();
    assert.equal(await page.inputValue('#bot-token'), '777:good-global');
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Active');
    await page.close();
  });

  test('alias add applies to new entries, and delete asks with the IP', async () => {
    const page = await openPage();
    await navigate(page, 'Settings');
    await page.fill('#alias-ip', '10.9.8.7');
    await page.fill('#alias-name', 'lab <core>');
    await page.click('#alias-form button[type=submit]');
    const card = page.locator('#alias-list .item', { hasText: '10.9.8.7' });
    await card.waitFor();
    assert.equal(await card.locator('.alias-name').textContent(), 'lab <core>');

    const m = 'alias' + Date.now();
    await sendSyslog(collector.syslogPort, rfc3164(14, '10.9.8.7', 'app', m));
    await waitFor(async () => (await visibleRows(page, m)).length === 1, 5000, 'the aliased row');
    assert.equal((await visibleRows(page, m))[0][0], 'lab <core>');
    await screenshot(page, 'settings-1440x900');

    page.once('dialog', async (d) => { assert.equal(d.message(), 'Delete alias for 10.9.8.7?'); await d.accept(); });
    await card.locator('button', { hasText: 'Delete' }).click();
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(await api('/aliases'), {});
    await page.close();
  });
});

describe('frame', () => {
  test('on a narrow screen choosing a view closes the sidebar', async () => {
    const page = await openPage({ width: 768, height: 900 });
    assert.equal(await page.isVisible('#menu-btn'), true);
    await page.click('#menu-btn');
    assert.equal(await page.$eval('#sidebar', (s) => s.classList.contains('open')), true);
    assert.equal(await page.$eval('#overlay', (o) => getComputedStyle(o).display), 'block');
    await navigate(page, 'Changelog');
    assert.equal(await page.$eval('#sidebar', (s) => s.classList.contains('open')), false);
    assert.equal(await page.$eval('#overlay', (o) => getComputedStyle(o).display), 'none');
    assert.equal(await page.textContent('#page-title'), 'Changelog');
    await page.close();
  });

  test('screenshots of every view, wide and narrow', async () => {
    // A collector of its own with the traffic of a small network desk.
    const desk = await startCollector({ env: { TELEGRAM_API_URL: bot.url } });
    const post = (path, body) => fetch(desk.url + path.slice(1), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    try {
      await post('/settings', { token: '777:good-global' });
      await post('/contacts', { name: 'NOC Team', chat_id: -12345, token: '' });
      await post('/contacts', { name: 'On-call, night shift', chat_id: 987, token: '4242:good-own-token' });
      await post('/rules', { pattern: '(?i)link (up|down)', contact_id: -12345 });
      await post('/rules', { pattern: 'BGP.*Idle', contact_id: 987 });
      await post('/aliases', { ip: '10.20.0.5', alias: 'dc1-rack4-sw' });
      await post('/aliases', { ip: '192.168.88.1', alias: 'Mikrotik-Core' });
      const traffic = [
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
      const page = await browser.context.newPage();
      await page.goto(desk.url);
      await page.waitForFunction(feedOpen);
      for (const [pri, host, tag, msg] of traffic) {
        await sendSyslog(desk.syslogPort, rfc3164(pri, host, tag, msg));
        await sleep(60);
      }
      await waitFor(async () => (await counter(page)) >= traffic.length, 5000, 'the desk traffic');
      await page.close();
      // The page's first rows come from the journal, written every 3 s.
      const journal = path.join(desk.dir, 'logs.log');
      await waitFor(() => fs.existsSync(journal) &&
        fs.readFileSync(journal, 'utf8').split('\n').length > traffic.length, 8000, 'the journal');
      for (const [w, h] of [[1440, 900], [390, 844]]) {
        const shot = await browser.context.newPage();
        await shot.setViewportSize({ width: w, height: h });
        await shot.goto(desk.url);
        await shot.waitForFunction(feedOpen);
        const views = [['Live Logs', 'logs'], ['Server Stats', 'stats'], ['Rules & Contacts', 'rules'],
          ['Settings', 'settings'], ['Changelog', 'changelog']];
        for (const [label, name] of views) {
          if (w <= 768) await shot.click('#menu-btn');
          await navigate(shot, label);
          if (name === 'stats') {
            await shot.waitForFunction(() => document.getElementById('metric-cpu').textContent !== '--%', null, { timeout: 8000 });
          }
          await sleep(700);
          await screenshot(shot, `view-${name}-${w}x${h}`);
        }
        await shot.close();
      }
    } finally {
      await desk.stop();
    }
  });
});

describe('air gap', () => {
  test('the page loads only from its own origin, and its policy refuses other hosts', async () => {
    const page = await browser.context.newPage();
    // Requests the policy refuses never reach the network, so count those too.
    await page.addInitScript(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.blockedURI));
    });
    const origin = new URL(collector.url);
    const requested = [];
    page.on('request', (r) => requested.push(r.url()));
    page.on('websocket', (ws) => requested.push(ws.url()));
    const fonts = [];
    page.on('response', (r) => { if (r.url().endsWith('.woff2')) fonts.push([new URL(r.url()).pathname, r.status()]); });

    const response = await page.goto(collector.url);
    assert.match(response.headers()['content-security-policy'], /^default-src 'self'; connect-src 'self' ws:\/\//);
    await page.waitForFunction(feedOpen);
    for (const label of ['Server Stats', 'Rules & Contacts', 'Settings', 'Changelog', 'Live Logs']) {
      await navigate(page, label);
    }
    await page.evaluate(() => document.fonts.ready);

    assert.ok(requested.length > 10, requested.join(' '));
    for (const url of requested) assert.equal(new URL(url).host, origin.host, url);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    // Inter in four weights and JetBrains Mono in two, all served here.
    const loaded = await page.evaluate(() => Array.from(document.fonts)
      .filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '') + ' ' + f.weight).sort());
    assert.deepEqual(loaded, ['Inter 400', 'Inter 500', 'Inter 600', 'Inter 700',
      'JetBrains Mono 400', 'JetBrains Mono 500']);
    assert.equal(fonts.length, 6);
    assert.ok(fonts.every(([, status]) => status === 200), JSON.stringify(fonts));

    // Another host on loopback: refused by the browser before any packet.
    const other = 'http://127.0.0.2:' + origin.port + '/';
    const outcome = await page.evaluate((url) => fetch(url).then(() => 'fetched', () => 'refused'), other);
    assert.equal(outcome, 'refused');
    assert.deepEqual(await page.evaluate(() => window.violations), [other]);
    await page.close();
  });
});

describe('refused requests', () => {
  let own;
  before(async () => { own = await startCollector(); });
  after(async () => { await own?.stop(); });
  const call = (method, path, body) => fetch(own.url + path.slice(1), {
    method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });

  test('an edit of a contact removed meanwhile shows the server\'s reason', async () => {
    assert.equal((await call('POST', '/contacts', { name: 'Gone soon', chat_id: 4711, token: '' })).status, 201);
    const page = await browser.context.newPage();
    await page.goto(own.url);
    await navigate(page, 'Rules & Contacts');
    const card = page.locator('#contact-list .item', { hasText: 'Gone soon' });
    await card.locator('button', { hasText: 'Edit' }).click();
    assert.equal((await call('DELETE', '/contacts/4711')).status, 200);  // another operator

    assert.equal(await page.isVisible('#error-notice'), false);
    await page.fill('#contact-name', 'Renamed');
    await page.click('#contact-submit');
    await page.waitForSelector('#error-notice', { state: 'visible' });
    assert.equal(await page.textContent('#error-text'), 'contact with chat_id 4711 not found');
    await card.waitFor({ state: 'detached' });  // the list shows what the server holds

    await page.click('#error-close');
    assert.equal(await page.isVisible('#error-notice'), false);
    await page.close();
  });

  test('a token the server cannot store gets no success message', async () => {
    fs.mkdirSync(path.join(own.dir, 'settings.toon'));  // a file that cannot be written
    const page = await browser.context.newPage();
    const dialogs = [];
    page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
    await page.goto(own.url);
    await navigate(page, 'Settings');
    await page.fill('#bot-token', '777:good-global');
    await page.click('#settings-form button[type=submit]');
    await page.waitForSelector('#error-notice', { state: 'visible' });

    const refused = await call('POST', '/settings', { token: '777:good-global' });
    assert.equal(refused.status, 500);
    assert.equal(await page.textContent('#error-text'), await refused.text());
    assert.deepEqual(dialogs, []);
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Token Missing');
    await page.close();
  });
});

describe('reconnection', () => {
  test('after the server restarts the page reconnects and the counter goes on', async () => {
    const webPort = await freePort();
    const syslogPort = await freePort();
    let own = await startCollector({ webPort, syslogPort });
    const page = await browser.context.newPage();
    const closedLines = [];
    page.on('console', (msg) => { if (msg.text() === 'Socket closed. Reconnecting in 2s...') closedLines.push(msg); });
    try {
      await page.goto(own.url);
      await page.waitForFunction(feedOpen);
      await sendSyslog(syslogPort, rfc3164(14, 'r1', 'x', 'before restart'));
      await waitFor(async () => (await counter(page)) >= 1, 5000, 'the first entry');
      const seen = await counter(page);

      await own.stop();
      await waitFor(() => closedLines.length >= 1, 5000, 'the reconnect line');
      own = await startCollector({ dir: own.dir, webPort, syslogPort });
      await page.waitForFunction(feedOpen, null, { timeout: 10000 });
      await sendSyslog(syslogPort, rfc3164(14, 'r1', 'x', 'after restart'));
      await waitFor(async () => (await counter(page)) === seen + 1, 5000, 'the counter to go on');
      assert.equal(await page.$eval('#log-body tr', (r) => r.dataset.msg), 'after restart');
    } finally {
      await page.close();
      await own.stop();
    }
  });
});
