// The dashboard in a real browser against a real collector.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  freePort, launchBrowser, rfc3164, screenshot, sendSyslog, sleep, startCollector,
  deskTraffic, startFakeBotApi, waitFor,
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

// The received-logs counter, read past its thousands separators.
const counter = async (page) => parseInt((await page.textContent('#total-logs')).replace(/,/g, ''), 10);

// The shown rows whose message contains `marker`, as [host, severity
// number, tag, message].
async function visibleRows(page, marker) {
  return page.$$eval('#log-body tr.entry', (rows, m) => rows
    .filter((r) => !r.hidden && r.dataset.msg.includes(m))
    .map((r) => [r.cells[1].textContent, r.dataset.sev, r.cells[3].textContent, r.cells[4].textContent]),
  marker);
}

// How many log entries the server has numbered so far: the hello of a
// fresh connection says.
async function feedCount(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket('ws://' + location.host + '/ws');
    ws.onmessage = (e) => {
      resolve(JSON.parse(e.data).data.logs);
      ws.close();
    };
  }));
}

// Waits until `read()` gives the same value twice, 300 ms apart.
async function settled(read, timeoutMs = 15000) {
  let last = await read();
  await waitFor(async () => {
    await sleep(300);
    const now = await read();
    const same = now === last;
    last = now;
    return same;
  }, timeoutMs, 'the value to settle');
  return last;
}

// The WCAG contrast ratio of the text colour of the first element of each
// selector against the darkest of `panels` (CSS colours), in the page.
function contrastRatios(page, selectors, panels) {
  return page.evaluate(([sels, bgs]) => {
    const lum = (rgb) => {
      const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
    const out = {};
    for (const sel of sels) {
      const node = document.querySelector(sel);
      if (!node) continue;
      const color = sel === '#search-msg' ? getComputedStyle(node, '::placeholder').color : getComputedStyle(node).color;
      out[sel] = Math.min(...bgs.map((bg) => ratio(color, bg)));
    }
    return out;
  }, [selectors, panels]);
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
    const top = await page.$eval('#log-body tr', (r) => {
      // The time as this browser's zone shows it, to the second.
      const d = new Date(r.dataset.time);
      const p = (n) => String(n).padStart(2, '0');
      const local = d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' +
        p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
      const badge = r.querySelector('.severity');
      return { cells: Array.from(r.cells, (c) => c.textContent), local, badge: badge.className, title: badge.title };
    });
    assert.equal(top.cells[0], top.local);
    assert.deepEqual(top.cells.slice(1), ['core-sw1', 'Error', 'kernel', 'ether1 link down']);
    assert.equal(top.badge, 'severity sev-3');
    assert.equal(top.title, 'Severity 3');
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
    // The filters travel in the address, so a link opens the same view.
    const linked = async () => {
      // The new page's first rows come from the journal, written every 3 s.
      const journal = path.join(collector.dir, 'logs.log');
      await waitFor(() => fs.existsSync(journal) &&
        fs.readFileSync(journal, 'utf8').split(m).length - 1 === 6, 8000, 'the journal');
      await sleep(400);  // the address follows the filters a moment later
      const other = await browser.context.newPage();
      await other.goto(page.url());
      await other.waitForFunction(feedOpen);
      const shown = (await visibleRows(other, m)).map((r) => r[1]).sort().join('');
      await other.close();
      return shown;
    };

    await page.fill('#search-msg', m.toUpperCase() + ' ERR');  // case does not matter
    assert.deepEqual((await visibleRows(page, m)).map((r) => r[3]), [m + ' error']);
    await page.fill('#search-msg', m);

    await page.selectOption('#filter-sev', 'error');
    assert.equal(await sevs(), '03');
    await page.selectOption('#filter-sev', 'warning');
    assert.equal(await sevs(), '4');
    await page.selectOption('#filter-sev', 'info');
    assert.equal(await sevs(), '567');
    await page.waitForURL(/[?&]sev=info/);
    assert.equal(await linked(), '567');
    await page.selectOption('#filter-sev', '');

    const hostOptions = await page.$$eval('#filter-host option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(hostOptions.filter(([v]) => v === 'edge-a'), [['edge-a', 'Edge-A']]);
    await page.selectOption('#filter-host', 'edge-a');
    assert.equal(await sevs(), '03');
    await page.selectOption('#filter-host', '');

    await page.fill('#filter-tag', 'OSPF');
    assert.equal(await sevs(), '047');
    // The matching part of the tag is marked.
    assert.deepEqual([...new Set(await page.$$eval('#log-body .col-tag mark', (ms) => ms.map((x) => x.textContent)))], ['ospf']);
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
    assert.equal(await linked(), '03457');

    await page.fill('#filter-time-end', '2000-01-01T00:00');
    await page.dispatchEvent('#filter-time-end', 'change');
    assert.equal(await page.inputValue('#filter-time-preset'), '');
    assert.equal(await page.inputValue('#filter-time-start'), start);
    assert.equal(await sevs(), '');  // nothing before the year 2000

    // A new entry that does not match the filters is hidden at once.
    await page.fill('#filter-time-end', '');
    await page.dispatchEvent('#filter-time-end', 'change');
    await page.selectOption('#filter-sev', 'error');
    const seen = await counter(page);
    await sendSyslog(collector.syslogPort, rfc3164(14, 'core', 'x', m + ' late info'));
    await waitFor(async () => (await counter(page)) === seen + 1, 5000, 'the late entry');
    await sleep(300);  // a frame or two
    assert.equal(await sevs(), '03');
    await page.selectOption('#filter-sev', '');
    assert.equal((await visibleRows(page, m + ' late info')).length, 1);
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

describe('live view at a busy desk', () => {
  test('a burst becomes a few table updates, without animation', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.updates = 0;
      new MutationObserver(() => { window.updates += 1; }).observe(document.getElementById('log-body'), { childList: true });
    });
    const before = await counter(page);
    const m = 'burst' + Date.now();
    const lines = [];
    for (let i = 0; i < 600; i++) lines.push(rfc3164(14, 'bulk' + (i % 12), 'burst', m + ' #' + i));
    await sendSyslog(collector.syslogPort, ...lines);
    await waitFor(async () => (await counter(page)) === before + 600, 10000, '600 more logs');
    await waitFor(async () => (await page.$eval('#log-body tr', (r) => r.dataset.msg)) === m + ' #599', 5000, 'the newest on top');
    // One table update per frame at most, not one per message.
    const updates = await page.evaluate(() => window.updates);
    assert.ok(updates <= 30, updates + ' updates');
    assert.equal(await page.$$eval('#log-body tr.entry', (r) => r.length), 100);
    assert.equal(await page.$$eval('#log-body tr.entering', (r) => r.length), 0);
    // The rate follows within a second.
    await waitFor(async () => parseFloat((await page.textContent('#log-rate')).replace(/,/g, '')) > 0, 3000, 'the rate');
    assert.match(await page.textContent('#log-rate'), /^[\d,.]+ msg\/s$/);
    await page.close();
  });

  test('pause and resume: the button, the space key, scrolling and selecting', async () => {
    const page = await openPage();
    const m = 'pause' + Date.now();
    let n = 0;
    const send = async (count) => {
      const lines = [];
      for (let i = 0; i < count; i++) lines.push(rfc3164(14, 'tail', 'p', m + ' #' + (n++)));
      await sendSyslog(collector.syslogPort, ...lines);
    };
    const top = () => page.$eval('#log-body tr', (r) => r.dataset.msg);
    await send(120);
    await waitFor(async () => (await top()) === m + ' #119', 5000, 'the first rows');

    await page.click('#live-pause');
    assert.equal(await page.getAttribute('#live-pause', 'aria-pressed'), 'true');
    assert.equal(await page.textContent('#live-pause'), 'Resume');
    const c0 = await counter(page);
    await send(5);
    await waitFor(async () => (await counter(page)) === c0 + 5, 5000, 'the counter');  // it keeps counting
    await page.waitForSelector('#live-new', { state: 'visible' });
    assert.equal(await page.textContent('#live-new'), '5 new messages');
    assert.equal(await top(), m + ' #119');  // the table stands still

    // Space resumes and pauses, except while typing.
    await page.focus('#search-msg');
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#live-pause', 'aria-pressed'), 'true');
    await page.fill('#search-msg', '');
    await page.click('#page-title');
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#live-pause', 'aria-pressed'), 'false');
    assert.equal(await top(), m + ' #124');
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#live-pause', 'aria-pressed'), 'true');
    await page.click('#live-pause');

    // Scrolling down into the table pauses; back at the top, it goes on.
    await page.evaluate(() => window.scrollTo(0, 600));
    await page.waitForFunction(() => document.getElementById('live-pause').getAttribute('aria-pressed') === 'true');
    await send(1);
    await page.waitForSelector('#live-new', { state: 'visible' });
    assert.equal(await top(), m + ' #124');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => document.getElementById('live-pause').getAttribute('aria-pressed') === 'false');
    await waitFor(async () => (await top()) === m + ' #125', 5000, 'the held row');

    // Selecting text in the table pauses.
    await page.evaluate(() => {
      const cell = document.querySelector('#log-body tr:nth-child(3) .col-msg');
      const range = document.createRange();
      range.selectNodeContents(cell);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(range);
    });
    await page.waitForFunction(() => document.getElementById('live-pause').getAttribute('aria-pressed') === 'true');
    await send(2);
    await page.waitForSelector('#live-new', { state: 'visible' });
    await page.click('#live-new');
    assert.equal(await page.getAttribute('#live-pause', 'aria-pressed'), 'false');
    await waitFor(async () => (await top()) === m + ' #127', 5000, 'the newest again');
    await page.close();
  });

  test('a page that falls behind is told how many it missed, and counts them', async () => {
    const page = await openPage();
    const c0 = await settled(() => counter(page));
    const n0 = await feedCount(page);
    // The page's main thread is busy for a while and reads nothing, while
    // the collector gets far more than its queue for the page holds.
    const busy = page.evaluate(() => { const end = Date.now() + 6000; while (Date.now() < end); });
    await sleep(200);
    const filler = 'x'.repeat(1400);
    for (let batch = 0; batch < 24; batch++) {
      const lines = [];
      for (let i = 0; i < 500; i++) lines.push(rfc3164(14, 'flood' + (i % 36), 'flood', filler + ' ' + batch + '/' + i));
      await sendSyslog(collector.syslogPort, ...lines);
    }
    await busy;
    await page.waitForSelector('#feed-notice', { state: 'visible', timeout: 20000 });
    assert.match(await page.textContent('#feed-notice-text'),
      /^Live feed fell behind: [\d,]+ messages skipped; the journal has them all$/);
    // Every entry the collector numbered is in the counter, seen or skipped.
    const c1 = await settled(() => counter(page));
    const n1 = await feedCount(page);
    assert.ok(n1 - n0 > 3000, 'only ' + (n1 - n0) + ' entries arrived');
    assert.equal(c1 - c0, n1 - n0);
    assert.match(await page.textContent('#total-logs'), /^\d{1,3}(,\d{3})+$/);  // thousands separated
    assert.equal(await page.textContent('#server-status'), 'Server Online');  // still connected
    await page.click('#feed-notice-close');
    assert.equal(await page.isVisible('#feed-notice'), false);
    await page.close();
  });

  test('entries sent while the feed was down are counted when it is back', async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      const Native = window.WebSocket;
      window.sockets = [];
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          window.sockets.push(this);
        }
      };
    });
    await page.goto(collector.url);
    await page.waitForFunction(feedOpen);
    const c0 = await counter(page);
    await page.evaluate(() => window.sockets[0].close());
    await page.waitForFunction(() => document.body.dataset.feed === 'closed');
    const lines = [];
    for (let i = 0; i < 7; i++) lines.push(rfc3164(14, 'gap', 'gap', 'while away ' + i));
    await sendSyslog(collector.syslogPort, ...lines);
    await page.waitForFunction(feedOpen, null, { timeout: 10000 });
    await page.waitForSelector('#feed-notice', { state: 'visible' });
    assert.equal(await page.textContent('#feed-notice-text'),
      'Live feed was interrupted: 7 messages skipped; the journal has them all');
    assert.equal(await counter(page), c0 + 7);
    await page.close();
  });
});

describe('reading', () => {
  test('severities by name and colour, rows that open to every field', async () => {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const page = await openPage();
    const m = 'read' + Date.now();
    const lines = [];
    for (let sev = 0; sev < 8; sev++) lines.push(rfc3164(8 + sev, 'Sev-Host' + sev, 'tag' + sev, m + ' severity ' + sev + ' link flap on ether' + sev));
    await sendSyslog(collector.syslogPort, ...lines);
    await waitFor(async () => (await visibleRows(page, m)).length === 8, 5000, 'eight rows');
    const badges = await page.$$eval('#log-body tr.entry', (rows, mm) => rows
      .filter((r) => r.dataset.msg.includes(mm))
      .map((r) => {
        const b = r.querySelector('.severity');
        return [r.dataset.sev, b.textContent, b.title, getComputedStyle(b).color + ' ' + getComputedStyle(b).backgroundColor];
      }).sort(), m);
    assert.deepEqual(badges.map((b) => b.slice(0, 3)), [
      ['0', 'Emergency', 'Severity 0'], ['1', 'Alert', 'Severity 1'], ['2', 'Critical', 'Severity 2'],
      ['3', 'Error', 'Severity 3'], ['4', 'Warning', 'Severity 4'], ['5', 'Notice', 'Severity 5'],
      ['6', 'Info', 'Severity 6'], ['7', 'Debug', 'Severity 7']]);
    assert.equal(new Set(badges.map((b) => b[3])).size, 8);

    // The search text is marked in the messages.
    await page.fill('#search-msg', 'LINK FLAP');
    const marks = await page.$$eval('#log-body .col-msg mark', (ms) => ms.map((x) => x.textContent));
    assert.ok(marks.length >= 8);
    assert.ok(marks.every((x) => x === 'link flap'));
    await page.fill('#search-msg', m);

    // A row opens to every field, from the mouse or the keyboard, and holds
    // the view still while open.
    const row = page.locator('#log-body tr.entry', { hasText: 'severity 3 ' });
    await row.click();
    assert.equal(await row.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.getAttribute('#live-pause', 'aria-pressed'), 'true');
    const detail = page.locator('#log-body tr.detail');
    const fields = await detail.locator('dt, dd').allTextContents();
    assert.deepEqual(fields.slice(2), ['Timestamp', await row.getAttribute('data-time'), 'Host', 'Sev-Host3',
      'Severity', 'Error (3)', 'Facility', '1', 'Tag', 'tag3', 'Message', m + ' severity 3 link flap on ether3']);
    await detail.locator('button[data-action=copy]').click();
    await waitFor(async () => (await detail.locator('button', { hasText: 'Copied' }).count()) === 1, 3000, 'the copy');
    assert.match(await page.evaluate(() => navigator.clipboard.readText()), new RegExp(' Sev-Host3 Error tag3: ' + m + ' severity 3 link flap on ether3$'));
    await detail.locator('button', { hasText: 'Filter for host Sev-Host3' }).click();
    assert.equal(await page.inputValue('#filter-host'), 'sev-host3');
    assert.deepEqual((await visibleRows(page, m)).map((r) => r[0]), ['Sev-Host3']);
    await page.keyboard.press('Escape');
    await page.selectOption('#filter-host', '');

    await page.locator('#log-body tr.entry', { hasText: 'severity 7 ' }).focus();
    await page.keyboard.press('ArrowDown');
    assert.match(await page.evaluate(() => document.activeElement.dataset.msg), / severity 6 /);
    await page.keyboard.press('Enter');
    assert.equal(await page.$$eval('#log-body tr.detail', (d) => d.length), 1);
    assert.match(await page.textContent('#log-body tr.detail'), /Sev-Host6/);
    await page.keyboard.press('Escape');
    assert.equal(await page.$$eval('#log-body tr.detail', (d) => d.length), 0);
    await page.close();
  });

  test('the host filter is sorted and searchable; words wrap whole', async () => {
    const page = await openPage({ width: 390, height: 844 });
    const m = 'hosts' + Date.now();
    const word = 'GigabitEthernet0/0/1.4094';
    await sendSyslog(collector.syslogPort,
      rfc3164(14, 'zeta-sw', 'x', m + ' one'),
      rfc3164(14, 'Alpha-rtr', 'x', m + ' two'),
      rfc3164(14, 'mid-fw', 'x', m + ' three interface ' + word + ' changed state to down after a flap'));
    await waitFor(async () => (await visibleRows(page, m)).length === 3, 5000, 'three rows');
    const names = await page.$$eval('#filter-host option', (os) => os.slice(1).map((o) => o.value));
    assert.deepEqual(names, [...names].sort());
    assert.ok(names.includes('alpha-rtr') && names.includes('zeta-sw'));

    await page.click('#filters-toggle');
    await page.fill('#host-search', 'MID-');
    const shown = await page.$$eval('#filter-host option', (os) => os.slice(1).filter((o) => !o.hidden).map((o) => o.value));
    assert.deepEqual(shown, ['mid-fw']);
    await page.press('#host-search', 'Enter');
    assert.equal(await page.inputValue('#filter-host'), 'mid-fw');
    assert.deepEqual((await visibleRows(page, m)).map((r) => r[0]), ['mid-fw']);

    // On a phone the long word sits whole on one line.
    const lines = await page.$eval('#log-body tr.entry .col-msg', (cell, w) => {
      const text = cell.firstChild;
      const at = text.textContent.indexOf(w);
      const range = document.createRange();
      range.setStart(text, at);
      range.setEnd(text, at + w.length);
      return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
    }, word);
    assert.equal(lines, 1);
    await page.close();
  });
});

describe('reading comfort', () => {
  test('log text is shown exactly as sent: monospace, no ligature, no contextual alternate', async () => {
    const page = await openPage();
    const m = 'glyph' + Date.now();
    const hostile = ['0x6042A1B4', 'a -> b', 'x => y', 'a != b', '-- end --', 'wait...', '<= >= == === !== ::', 'fi ffl 1x2 0xFF'];
    await sendSyslog(collector.syslogPort,
      ...hostile.map((t, i) => rfc3164(14, 'rtr->' + i, 'tag!=' + i, m + ' ' + t)));
    await waitFor(async () => (await visibleRows(page, m)).length === hostile.length, 5000, 'the rows');
    assert.equal(await page.evaluate(() => document.fonts.check('12px "JetBrains Mono"')), true);
    // Per row: host, tag and message cells, as text and as drawn.
    const style = (node) => {
      const s = getComputedStyle(node);
      return [node.textContent, s.fontFamily.split(',')[0].trim(), s.fontVariantLigatures, s.fontFeatureSettings];
    };
    const rows = await page.$$eval('#log-body tr.entry', (rs, [mm, fn]) => {
      const st = new Function('return ' + fn)();
      return rs.filter((r) => r.dataset.msg.includes(mm)).map((r) => [1, 3, 4].map((i) => st(r.cells[i])));
    }, [m, style.toString()]);
    const shown = rows.map((cells) => cells[2][0].slice(m.length + 1)).sort();
    assert.deepEqual(shown, [...hostile].sort());
    for (const cells of rows) {
      for (const [text, family, ligatures, features] of cells) {
        assert.equal(family, '"JetBrains Mono"', text);
        assert.equal(ligatures, 'none', text);
        assert.match(features, /"liga" 0/, text);
        assert.match(features, /"calt" 0/, text);
      }
      assert.match(cells[0][0], /^rtr->\d$/);
      assert.match(cells[1][0], /^tag!=\d$/);
    }
    // Opened, the message is the same text under the same rules.
    await page.locator('#log-body tr.entry', { hasText: 'a -> b' }).click();
    const opened = await page.$eval('#log-body tr.detail dd.msg', (dd, fn) => new Function('return ' + fn)()(dd), style.toString());
    assert.deepEqual(opened.slice(0, 3), [m + ' a -> b', '"JetBrains Mono"', 'none']);
    assert.match(opened[3], /"calt" 0/);
    assert.match(opened[3], /"liga" 0/);
    await page.close();
  });

  test('compact rows: at least 25 on a 1440x900 screen without scrolling', async () => {
    const page = await openPage();
    const m = 'dense' + Date.now();
    const lines = [];
    for (let i = 0; i < 40; i++) lines.push(rfc3164(14, 'dense-' + (i % 5), 'tag', m + ' a message long enough to wrap onto a second line in the wide default mode when the window is narrow, ' + i));
    await sendSyslog(collector.syslogPort, ...lines);
    await waitFor(async () => (await visibleRows(page, m)).length === 40, 5000, 'the rows');
    const inSight = () => page.$$eval('#log-body tr.entry', (rs) => rs.filter((r) => {
      const b = r.getBoundingClientRect();
      return b.top >= 0 && b.bottom <= innerHeight;
    }).length);
    const roomy = await inSight();
    await page.click('#compact-toggle');
    const dense = await inSight();
    assert.ok(dense >= 25, dense + ' rows in sight');
    assert.ok(dense > roomy, dense + ' against ' + roomy);
    // Remembered, and the rest of a row is there when it is opened.
    await page.reload();
    await page.waitForFunction(feedOpen);
    assert.equal(await page.getAttribute('#compact-toggle', 'aria-pressed'), 'true');
    await page.click('#compact-toggle');
    await page.close();
  });

  test('a light theme follows the system, a switch overrides it, and text keeps AA contrast', async () => {
    const page = await openPage();
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await background(), 'rgb(6, 12, 26)');  // this browser asks for dark
    await page.emulateMedia({ colorScheme: 'light' });
    const light = await background();
    assert.equal(light, 'rgb(238, 242, 247)');
    // Contrast of text against the panels of the light theme.
    const ratios = await contrastRatios(page,
      ['th', '.col-time', '.col-host', '.col-tag', '.col-msg', '.nav-section', '.version', '.counter', '.stat-label', '.hint', '.severity'],
      ['rgb(255, 255, 255)', light]);
    for (const [sel, r] of Object.entries(ratios)) assert.ok(r >= 4.5, sel + ' ' + r.toFixed(2));
    assert.ok(Object.keys(ratios).length >= 9);
    // The switch wins over the system, and is remembered.
    await page.selectOption('#theme', 'dark');
    assert.equal(await background(), 'rgb(6, 12, 26)');
    await page.reload();
    assert.equal(await page.inputValue('#theme'), 'dark');
    assert.equal(await background(), 'rgb(6, 12, 26)');
    await page.selectOption('#theme', 'system');
    assert.equal(await background(), light);
    await page.close();
  });

  test('"/" goes to the search, j and k move between rows, Enter opens one', async () => {
    const page = await openPage();
    const m = 'keys' + Date.now();
    await sendSyslog(collector.syslogPort, ...[0, 1, 2].map((i) => rfc3164(14, 'kb', 'k', m + ' #' + i)));
    await waitFor(async () => (await visibleRows(page, m)).length === 3, 5000, 'the rows');
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-msg');
    await page.keyboard.type(m);
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('j');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.msg), m + ' #2');
    await page.keyboard.press('j');
    await page.keyboard.press('j');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.msg), m + ' #0');
    await page.keyboard.press('k');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.msg), m + ' #1');
    await page.keyboard.press('Enter');
    assert.match(await page.textContent('#log-body tr.detail'), / #1/);
    await page.keyboard.press('Escape');
    // Typing "j" into a field is typing.
    await page.focus('#filter-tag');
    await page.keyboard.press('j');
    assert.equal(await page.inputValue('#filter-tag'), 'j');
    await page.close();
  });
});

describe('time', () => {
  test('one zone for rows, fields and presets, remembered; presets move with the clock', async () => {
    const page = await browser.context.newPage();
    await page.clock.install();
    await page.goto(collector.url);
    await page.waitForFunction(feedOpen);
    const m = 'zone' + Date.now();
    const t = new Date(Date.now() - 25 * 60000);
    await sendSyslog(collector.syslogPort, rfc3164(14, 'clock', 'z', m, t));
    await waitFor(async () => (await visibleRows(page, m)).length === 1, 5000, 'the row');
    assert.equal(await page.inputValue('#time-zone'), 'local');

    await page.selectOption('#time-zone', 'utc');
    const p = (n) => String(n).padStart(2, '0');
    const utc = t.getUTCFullYear() + '-' + p(t.getUTCMonth() + 1) + '-' + p(t.getUTCDate()) + ' ' +
      p(t.getUTCHours()) + ':' + p(t.getUTCMinutes()) + ':' + p(t.getUTCSeconds());
    const timeCell = () => page.$eval('#log-body tr.entry', (r) => r.cells[0].textContent);
    assert.equal(await timeCell(), utc);
    // The start field, in UTC too, to the minute: half an hour before the
    // page's clock (read before and after, in case a minute turns).
    const startIs30MinutesAgo = async (act) => {
      const before = await page.evaluate(() => Date.now());
      await act();
      const after = await page.evaluate(() => Date.now());
      const field = await page.inputValue('#filter-time-start');
      const minute = (t) => new Date(t - 30 * 60000).toISOString().slice(0, 16);
      assert.ok(field === minute(before) || field === minute(after), field);
    };
    // The window's newest entries are also fetched from the server and merged
    // in: the search keeps other tests' newer entries from filling the table.
    await page.fill('#search-msg', m);
    await startIs30MinutesAgo(() => page.selectOption('#filter-time-preset', '30m'));
    await waitFor(async () => (await visibleRows(page, m)).length === 1, 5000, 'the row in the window');

    // Ten minutes later the row is 35 minutes old: out of the window.
    await startIs30MinutesAgo(async () => {
      await page.clock.fastForward('10:00');
      await waitFor(async () => (await visibleRows(page, m)).length === 0, 5000, 'the row to age out');
    });

    await page.reload();
    assert.equal(await page.inputValue('#time-zone'), 'utc');
    await page.selectOption('#time-zone', 'local');
    await page.close();
  });
});

describe('custom time range', () => {
  test('"Custom Time..." after a preset filters by the fields as they stand, and the link keeps it', async () => {
    const page = await openPage();
    const m = 'custom' + Date.now();
    const old = new Date(Date.now() - 3 * 3600 * 1000);
    await sendSyslog(collector.syslogPort, rfc3164(14, 'core', 'c', m + ' now'),
      rfc3164(14, 'core', 'c', m + ' three hours old', old));
    await waitFor(async () => (await visibleRows(page, m)).length === 2, 5000, 'both rows');
    const shown = async (p) => (await visibleRows(p, m)).map((r) => r[3]).join();
    await page.fill('#search-msg', m);

    await page.selectOption('#filter-time-preset', '2h');
    const start = await page.inputValue('#filter-time-start');
    assert.equal(await shown(page), m + ' now');
    await page.waitForURL((url) => url.searchParams.get('preset') === '2h');

    await page.selectOption('#filter-time-preset', '');
    assert.equal(await page.inputValue('#filter-time-start'), start);
    assert.equal(await page.inputValue('#filter-time-end'), '');
    await page.waitForURL((url) => !url.searchParams.has('preset') && url.searchParams.has('from'));
    assert.equal(await shown(page), m + ' now');  // the old row stays hidden

    // A copied link opens the same range, not a view of every age. Its
    // first rows come from the journal, written every 3 s.
    const journal = path.join(collector.dir, 'logs.log');
    await waitFor(() => fs.existsSync(journal) &&
      fs.readFileSync(journal, 'utf8').split(m).length - 1 === 2, 8000, 'the journal');
    const other = await browser.context.newPage();
    await other.goto(page.url());
    await other.waitForFunction(feedOpen);
    assert.equal(await other.inputValue('#filter-time-preset'), '');
    assert.equal(await other.inputValue('#filter-time-start'), start);
    await waitFor(async () => (await shown(other)) === m + ' now', 5000, 'the range on the linked page');
    await other.close();
    await page.close();
  });
});

describe('accessibility and phones', () => {
  test('every control has a label, text keeps AA contrast, nothing moves at idle', async () => {
    const page = await openPage();
    const unlabelled = await page.$$eval('input, select, textarea', (cs) => cs
      .filter((c) => c.type !== 'hidden' && c.labels.length === 0 && !c.getAttribute('aria-label'))
      .map((c) => c.id || c.outerHTML));
    assert.deepEqual(unlabelled, []);
    assert.ok((await page.$$('input, select')).length >= 17);

    // Contrast of text against the darkest and the lightest panel.
    const ratios = await contrastRatios(page,
      ['th', '.col-time', '.nav-section', '.status-line', '.version', '.counter', '.stat-label', '.hint', '#search-msg'],
      ['rgb(6, 12, 26)', 'rgb(15, 26, 48)']);
    for (const [sel, r] of Object.entries(ratios)) assert.ok(r >= 4.5, sel + ' ' + r.toFixed(2));
    assert.ok(Object.keys(ratios).length >= 8);

    await sleep(1500);
    assert.deepEqual(await page.evaluate(() => document.getAnimations().map((a) => a.animationName || a.constructor.name)), []);
    await page.close();
  });

  test('new rows slide in at low rates, unless reduced motion is asked for', async () => {
    for (const reducedMotion of ['no-preference', 'reduce']) {
      const page = await browser.context.newPage();
      await page.emulateMedia({ reducedMotion });
      await page.goto(collector.url);
      await page.waitForFunction(feedOpen);
      await page.evaluate(() => {
        window.slid = 0;
        new MutationObserver((ms) => {
          for (const mu of ms) for (const n of mu.addedNodes) if (n.classList?.contains('entering')) window.slid += 1;
        }).observe(document.getElementById('log-body'), { childList: true });
      });
      await sendSyslog(collector.syslogPort, rfc3164(14, 'slow', 'x', 'one at a time ' + reducedMotion));
      await waitFor(async () => (await page.$eval('#log-body tr', (r) => r.dataset.msg)).endsWith(reducedMotion), 5000, 'the row');
      assert.equal(await page.evaluate(() => window.slid), reducedMotion === 'reduce' ? 0 : 1, reducedMotion);
      await page.close();
    }
  });

  test('on a phone the message is in sight, filters fold away, Escape closes the menu', async () => {
    const page = await openPage({ width: 390, height: 844 });
    const m = 'phone' + Date.now();
    await sendSyslog(collector.syslogPort, rfc3164(11, 'edge-rtr-01', '%LINK-3-UPDOWN', m + ' Interface Gi0/1, changed state to down'));
    await waitFor(async () => (await visibleRows(page, m)).length === 1, 5000, 'the row');
    assert.equal(await page.isVisible('#search-msg'), false);
    assert.equal(await page.getAttribute('#filters-toggle', 'aria-expanded'), 'false');
    const box = await page.$eval('#log-body tr.entry', (r) => {
      const rect = (c) => c.getBoundingClientRect();
      return { time: rect(r.cells[0]), host: rect(r.cells[1]), msg: rect(r.cells[4]) };
    });
    assert.ok(box.msg.left >= 0 && box.msg.right <= 390, JSON.stringify(box.msg));
    assert.ok(box.msg.width > 300);
    assert.ok(box.msg.top >= box.time.bottom && box.msg.top >= box.host.bottom);  // stacked above it
    assert.ok(box.msg.top < 844);
    await page.click('#filters-toggle');
    assert.equal(await page.isVisible('#search-msg'), true);
    await page.fill('#search-msg', m);
    assert.equal(await page.textContent('#filters-toggle'), 'Filters (1)');

    await page.focus('#menu-btn');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('#menu-btn', 'aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.view), 'tab-logs');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#sidebar', (s) => s.classList.contains('open')), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'menu-btn');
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

  test('each card is coloured by its value, and the collector\'s own figures are shown', async () => {
    // A host whose memory is nearly full and whose I/O wait is at 10 %,
    // while the CPU idles: red, amber and green, whatever their places.
    const proc = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-proc-'));
    fs.mkdirSync(path.join(proc, 'net'));
    fs.writeFileSync(path.join(proc, 'stat'), 'cpu  100 0 100 700 100 0 0 0 0 0\n');
    fs.writeFileSync(path.join(proc, 'meminfo'), 'MemTotal: 1000000 kB\nMemFree: 10000 kB\nBuffers: 0 kB\nCached: 0 kB\n');
    fs.writeFileSync(path.join(proc, 'net', 'dev'), 'Inter-|\n face |\n  eth0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n');
    const own = await startCollector({ env: { HOST_PROC: proc } });
    const page = await browser.context.newPage();
    try {
      await page.goto(own.url + '?view=stats');
      await page.waitForFunction(() => document.getElementById('metric-mem').textContent !== '--%', null, { timeout: 8000 });
      const level = (id) => page.$eval('#' + id, (v) => v.closest('.card').className.match(/level-(\w+)/)?.[1]);
      assert.equal(await page.textContent('#metric-mem'), '99.0%');
      assert.equal(await level('metric-mem'), 'bad');
      assert.equal(await page.textContent('#metric-iowait'), '10.00%');
      assert.equal(await level('metric-iowait'), 'warn');
      assert.equal(await page.textContent('#metric-cpu'), '0.0%');
      assert.equal(await level('metric-cpu'), 'ok');
      const colour = (id) => page.$eval('#' + id, (v) => getComputedStyle(v).color);
      assert.equal(await colour('metric-mem'), 'rgb(248, 113, 113)');
      assert.equal(await colour('metric-cpu'), 'rgb(74, 222, 128)');

      // The collector: intake per listener with its rate, losses, backlog,
      // the alert queue.
      await sendSyslog(own.syslogPort, ...Array.from({ length: 1500 }, (_, i) => rfc3164(14, 'st', 'x', 'n' + i)));
      await page.waitForFunction(() => /1,500 messages since start/.test(document.getElementById('collector-figures').textContent), null, { timeout: 10000 });
      const cards = await page.$$eval('#collector-figures .card', (cs) => cs.map((c) => [
        c.querySelector('.stat-label').textContent, c.querySelector('.figure-detail').textContent]));
      assert.deepEqual(cards.map((c) => c[0]), ['Intake udp://0.0.0.0:' + own.syslogPort, 'Losses', 'Journal backlog', 'Alert queue']);
      assert.equal(cards[0][1], '1,500 messages since start');
      assert.equal(cards[1][1], 'nothing lost since start');
      await page.waitForFunction(() => / msg\/s$/.test(document.querySelector('#collector-figures .stat-value').textContent));
    } finally {
      await page.close();
      await own.stop();
    }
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
    assert.equal(await page.textContent('#contact-msg'), 'Contact added.');

    await card.locator('button', { hasText: 'Edit' }).click();
    assert.equal(await page.textContent('#contact-submit'), 'Update Contact');
    assert.equal(await page.inputValue('#contact-name'), 'NOC <Team>');
    await page.fill('#contact-id', '-999');
    await page.fill('#contact-token', '4242:good-contact-token');
    await page.click('#contact-submit');
    await page.locator('#contact-list .item', { hasText: 'ID: -999' }).waitFor();
    assert.equal(await page.textContent('#contact-submit'), 'Add Recipient');
    // The token leaves the server only in part.
    const stored = await api('/contacts');
    assert.deepEqual(stored.filter((c) => c.name === 'NOC <Team>'),
      [{ name: 'NOC <Team>', chat_id: -999, token: '4242:good-…' }]);
    assert.match(await card.textContent(), /Bot: 4242:good-…/);

    // An edit that leaves the token field as shown keeps the stored token.
    await card.locator('button', { hasText: 'Edit' }).click();
    assert.equal(await page.inputValue('#contact-token'), '4242:good-…');
    await page.fill('#contact-name', 'NOC <Team>');
    await page.click('#contact-submit');
    await page.waitForFunction(() => document.getElementById('contact-msg').textContent === 'Contact updated.');

    // The test alert says what Telegram answered, on the card.
    await card.locator('button', { hasText: 'Test Alert' }).click();
    await card.locator('.item-result.ok').waitFor();
    assert.equal(await card.locator('.item-result').textContent(), '✅ Test alert sent to NOC <Team>. Check Telegram.');
    const sent = bot.requests.find((r) => r.method === 'sendMessage' && r.params.chat_id === '-999');
    assert.equal(sent.token, '4242:good-contact-token');
    assert.match(sent.params.text, /<b>Severity:<\/b> ERROR\n<b>Host:<\/b> DASHBOARD\n<b>Tag:<\/b> TEST/);
    assert.equal(sent.params.parse_mode, 'HTML');

    page.once('dialog', async (d) => { assert.equal(d.message(), 'Delete this contact?'); await d.accept(); });
    await card.locator('button', { hasText: 'Remove' }).click();
    await card.waitFor({ state: 'detached' });
    assert.equal((await api('/contacts')).filter((c) => c.name === 'NOC <Team>').length, 0);
    await page.close();
  });

  test('a test alert Telegram refuses says so, in its words', async () => {
    const page = await openPage();
    await navigate(page, 'Rules & Contacts');
    await page.fill('#contact-name', 'Nobody');
    await page.fill('#contact-id', '-404');
    await page.fill('#contact-token', '4242:good-contact-token');
    await page.click('#contact-submit');
    const card = page.locator('#contact-list .item', { hasText: 'Nobody' });
    await card.locator('button', { hasText: 'Test Alert' }).click();
    await card.locator('.item-result.error').waitFor();
    assert.equal(await card.locator('.item-result').textContent(),
      '❌ Test alert not delivered: Bad Request: chat not found');
    page.once('dialog', (d) => d.accept());
    await card.locator('button', { hasText: 'Remove' }).click();
    await card.waitFor({ state: 'detached' });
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

  test('rule conditions: host pattern, severity, enabled and mute windows', async () => {
    const page = await openPage();
    await navigate(page, 'Rules & Contacts');
    await page.fill('#contact-name', 'Core desk');
    await page.fill('#contact-id', '777');
    await page.click('#contact-submit');
    await page.locator('#rule-contact option', { hasText: 'Core desk (777)' }).waitFor({ state: 'attached' });
    const ours = async () => (await api('/rules')).filter((r) => r.contact_id === 777);

    // RE2's own words for a host pattern it refuses; nothing stored.
    await page.fill('#rule-pattern', 'bgp down');
    await page.selectOption('#rule-contact', '777');
    await page.fill('#rule-host', 'core-(rtr');
    await page.click('#rule-submit');
    await page.locator('#rule-msg.error').waitFor();
    assert.equal(await page.textContent('#rule-msg'), 'invalid host pattern: missing ): core-(rtr');
    assert.equal(await page.getAttribute('#rule-host', 'aria-invalid'), 'true');
    assert.deepEqual(await ours(), []);

    await page.fill('#rule-host', '^core-');
    await page.selectOption('#rule-severity', '3');
    await page.click('#rule-submit');
    const card = page.locator('#rule-list .item', { hasText: 'bgp down' });
    await card.waitFor();
    assert.deepEqual(await card.locator('.chip').allTextContents(), ['bgp down', 'host ~ ^core-', 'severity ≤ 3 ERROR']);
    assert.deepEqual(await ours(), [{ pattern: 'bgp down', contact_id: 777, host: '^core-', min_severity: 3 }]);

    // Mute for an hour: the card says until when; Unmute ends it.
    // By the page's clock: another test may have moved the context's clock.
    const pageNow = () => page.evaluate(() => Date.now());
    const before = await pageNow();
    await card.locator('button', { hasText: 'Mute 1 h' }).click();
    await card.locator('.chip.off', { hasText: 'muted until' }).waitFor();
    const until = Date.parse((await ours())[0].mute_until);
    assert.ok(until >= before + 3600000 - 1000 && until <= (await pageNow()) + 3600000 + 1000, String(until - before));
    await card.locator('button', { hasText: 'Unmute' }).click();
    await card.locator('button', { hasText: 'Mute until tomorrow 08:00' }).waitFor();
    assert.equal((await ours())[0].mute_until, undefined);

    // Disabled and back; an edit keeps the conditions it shows.
    await card.locator('button', { hasText: 'Disable' }).click();
    await card.locator('.chip.off', { hasText: 'disabled' }).waitFor();
    assert.equal((await ours())[0].enabled, false);
    await card.locator('button', { hasText: 'Edit' }).click();
    assert.equal(await page.inputValue('#rule-host'), '^core-');
    assert.equal(await page.inputValue('#rule-severity'), '3');
    assert.equal(await page.isChecked('#rule-enabled'), false);
    await page.check('#rule-enabled');
    await page.selectOption('#rule-severity', '-1');
    await page.click('#rule-submit');
    await card.locator('.chip.off').waitFor({ state: 'detached' });
    assert.deepEqual(await ours(), [{ pattern: 'bgp down', contact_id: 777, host: '^core-' }]);

    // A rule on hosts falling silent asks for its minutes.
    assert.equal(await page.isVisible('#rule-silent-minutes'), false);
    await page.fill('#rule-pattern', 'core quiet');
    await page.selectOption('#rule-contact', '777');
    await page.fill('#rule-host', '^core-');
    await page.selectOption('#rule-kind', 'silence');
    await page.fill('#rule-silent-minutes', '15');
    await page.click('#rule-submit');
    const quiet = page.locator('#rule-list .item', { hasText: 'core quiet' });
    await quiet.waitFor();
    assert.deepEqual(await quiet.locator('.chip').allTextContents(), ['core quiet', 'silent ≥ 15 min', 'host ~ ^core-']);
    assert.deepEqual((await ours())[1], { pattern: 'core quiet', contact_id: 777, host: '^core-', kind: 'silence', silent_minutes: 15 });
    await page.close();
  });

  test('recent alerts: what raised each, the line, a link to its entry, what a mute held back, filters', async () => {
    const post = (path, body) => fetch(collector.url.replace(/\/$/, '') + path, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    assert.equal((await post('/contacts', { name: 'Wrong chat', chat_id: -404, token: '1:good-bot' })).status, 201);
    assert.equal((await post('/contacts', { name: 'Desk', chat_id: 4242, token: '1:good-bot' })).status, 201);
    assert.equal((await post('/rules', { pattern: 'uplink lost', contact_id: -404 })).status, 201);
    assert.equal((await post('/rules', { pattern: 'uplink lost', contact_id: 4242 })).status, 201);
    const muteUntil = new Date(Date.now() + 3600000).toISOString().replace(/\.\d{3}Z$/, 'Z');
    assert.equal((await post('/rules', { pattern: 'fan tray', contact_id: 4242, mute_until: muteUntil })).status, 201);
    const page = await openPage();
    await navigate(page, 'Rules & Contacts');
    await sendSyslog(collector.syslogPort, rfc3164(11, 'core-rtr1', 'kern', 'uplink lost on Gi0/1 -> 0x6042A1B4'),
      ...[1, 2, 3].map((n) => rfc3164(12, 'core-rtr2', 'env', 'fan tray ' + n + ' failed')));

    const log = async () => api('/api/alerts');
    await waitFor(async () => {
      const l = await log();
      return l.alerts.filter((a) => a.rule === 'uplink lost').length === 2 &&
        l.suppressed.some((x) => x.rule === 'fan tray' && x.matches === 3);
    }, 10000, 'both alerts and the held-back matches to be recorded');
    const reply = await log();
    const sent = reply.alerts.find((a) => a.rule === 'uplink lost' && a.outcome === 'sent');
    assert.equal(sent.kind, 'match');
    assert.equal(sent.message, 'uplink lost on Gi0/1 -> 0x6042A1B4');
    assert.ok(!Number.isNaN(Date.parse(sent.timestamp)), sent.timestamp);
    assert.deepEqual(reply.suppressed.find((x) => x.rule === 'fan tray'),
      { rule: 'fan tray', chat_id: 4242, mute_until: muteUntil, matches: 3 });
    assert.equal(reply.alerts[0].time >= reply.alerts[reply.alerts.length - 1].time, true);  // newest first

    await page.click('#alerts-refresh');
    const row = (contact) => page.locator('#alert-log-body tr', { hasText: contact });
    await row('Wrong chat (-404)').waitFor();
    await row('Desk (4242)').waitFor();
    const cells = (r) => r.locator('td').allTextContents();
    const failed = await cells(row('Wrong chat (-404)'));
    assert.deepEqual(failed.slice(1, 6), ['failed', '● Match', 'uplink lost', 'Wrong chat (-404)', 'core-rtr1']);
    // The time in the page's zone, like every other time on it.
    const zoned = await row('Wrong chat (-404)').locator('td').first().evaluate((td) => {
      const d = new Date(td.title);
      const p = (n) => String(n).padStart(2, '0');
      return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
    });
    assert.equal(failed[0], zoned);
    const detail = (contact, sel) => row(contact).locator(sel).allTextContents();
    assert.deepEqual(await detail('Wrong chat (-404)', '.alert-message'), ['uplink lost on Gi0/1 -> 0x6042A1B4']);
    assert.deepEqual(await detail('Wrong chat (-404)', '.alert-reason'), ['Bad Request: chat not found']);
    assert.deepEqual(await detail('Desk (4242)', '.alert-reason'), []);
    assert.match(await page.textContent('#alert-counts'), /sent [1-9][\d,]* · grouped [\d,]+ · retried [\d,]+ · failed [1-9][\d,]* · dropped [\d,]+/);
    assert.match(await page.textContent('#alert-suppressed'), /^fan tray → Desk: 3 matches held back by the mute until \d{4}-\d\d-\d\d \d\d:\d\d:\d\d/);

    // Filters by rule and host.
    await page.selectOption('#alert-filter-host', 'core-rtr1');
    const hosts = await page.$$eval('#alert-log-body tr', (rs) => [...new Set(rs.map((r) => r.cells[5].textContent))]);
    assert.deepEqual(hosts, ['core-rtr1']);
    await page.selectOption('#alert-filter-host', '');
    await page.selectOption('#alert-filter-rule', 'uplink lost');
    assert.deepEqual(await page.$$eval('#alert-log-body tr', (rs) => [...new Set(rs.map((r) => r.cells[3].textContent))]), ['uplink lost']);

    // The link opens History on that host around the entry, with its line.
    const href = await row('Desk (4242)').locator('.alert-link').getAttribute('href');
    const q = new URL(href).searchParams;
    assert.equal(q.get('view'), 'history');
    assert.equal(q.get('host'), 'core-rtr1');
    assert.equal(q.get('q'), 'uplink lost on Gi0/1 -> 0x6042A1B4');
    const journal = path.join(collector.dir, 'logs.log');
    await waitFor(() => fs.existsSync(journal) && fs.readFileSync(journal, 'utf8').includes('uplink lost on Gi0/1'), 8000, 'the journal');
    const history = await browser.context.newPage();
    await history.goto(href);
    await history.waitForFunction(() => document.getElementById('tab-history').dataset.drawn);
    assert.equal(await history.textContent('#page-title'), 'History');
    assert.equal(await history.inputValue('#history-host'), 'core-rtr1');
    assert.deepEqual(await history.$$eval('#history-body tr.entry', (rs) => rs.map((r) => r.dataset.msg)),
      ['uplink lost on Gi0/1 -> 0x6042A1B4']);
    await history.close();
    await page.close();
  });
});

describe('settings', () => {
  test('the token is tested, saved, shown only in part, checked with getMe and cleared', async () => {
    // No token at all: neither a global one nor a contact's own.
    for (const c of await api('/contacts')) {
      await fetch(collector.url + 'contacts/' + c.chat_id, { method: 'DELETE' });
    }
    const page = await openPage();
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Token Missing');
    await navigate(page, 'Settings');
    assert.equal(await page.textContent('#stored-token'), 'No token stored');

    const test = async (token, sign) => {
      await page.fill('#bot-token', token);
      await page.click('#test-bot-btn');
      await page.waitForFunction((s) => document.getElementById('test-result').textContent.startsWith(s), sign);
      return page.textContent('#test-result');
    };
    assert.match(await test('refused-token', '❌'), /^❌ Invalid Token: a bot token is the bot's number/);
    assert.equal(await test('999:refused', '❌'), '❌ Invalid Token: Unauthorized');
    assert.equal(await test('777:good-global', '✅'), '✅ Bot Token is Valid!');
    assert.equal(await page.$eval('#test-result', (e) => getComputedStyle(e).color), 'rgb(74, 222, 128)');

    await page.click('#settings-form button[type=submit]');
    await page.waitForFunction(() => document.getElementById('settings-msg').textContent !== 'Saving…');
    assert.equal(await page.textContent('#settings-msg'), 'Settings saved successfully! Bot Active (@fake_bot).');
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Active');
    assert.equal(await page.getAttribute('#bot-status', 'title'), '@fake_bot');
    assert.equal(await page.$eval('#bot-status', (e) => getComputedStyle(e).color), 'rgb(74, 222, 128)');
    assert.equal(await page.textContent('#stored-token'), 'Stored token: 777:goo…');
    assert.deepEqual(await api('/settings'), { token: '777:goo…' });

    // Nothing the page receives holds the token whole.
    await page.reload();
    await page.waitForFunction(feedOpen);
    assert.ok(!(await page.content()).includes('777:good-global'));
    assert.equal(await page.inputValue('#bot-token'), '');
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Active');
    // With the field empty, Test Bot checks the stored token.
    await navigate(page, 'Settings');
    assert.equal(await test('', '✅'), '✅ Bot Token is Valid!');

    // A token the Bot API refuses is stored, and the line says so.
    await page.fill('#bot-token', '999:refused');
    await page.click('#settings-form button[type=submit]');
    await page.waitForFunction(() => document.getElementById('settings-msg').textContent.startsWith('Settings saved'));
    assert.equal(await page.textContent('#settings-msg'), 'Settings saved successfully! But the Bot API check failed: Unauthorized');
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Check Failed');
    assert.equal(await page.getAttribute('#bot-status', 'title'), 'Unauthorized');
    assert.equal(await page.$eval('#bot-status', (e) => getComputedStyle(e).color), 'rgb(248, 113, 113)');

    page.once('dialog', async (d) => { assert.equal(d.message(), 'Remove the stored bot token?'); await d.accept(); });
    await page.click('#clear-token-btn');
    await page.waitForFunction(() => document.getElementById('settings-msg').textContent === 'Token removed.');
    assert.equal(await page.textContent('#stored-token'), 'No token stored');
    assert.equal(await page.isVisible('#clear-token-btn'), false);
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Token Missing');
    assert.deepEqual(await api('/settings'), { token: '' });

    // A contact with a token of its own can send: the line is not red, and
    // says how alerts go out.
    await fetch(collector.url + 'contacts', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Own bot', chat_id: 5151, token: '5:good-own' }),
    });
    await page.waitForFunction(() => document.querySelector('#bot-status .status-text').textContent === 'Bot Active',
      null, { timeout: 10000 });
    assert.equal(await page.getAttribute('#bot-status', 'title'), 'no global token; 1 of 1 contact token working: @fake_bot');
    await fetch(collector.url + 'contacts/5151', { method: 'DELETE' });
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

describe('aliases for device names', () => {
  test('a device name as the key, an empty alias once confirmed, and its delete', async () => {
    const page = await openPage();
    await navigate(page, 'Settings');
    assert.equal(await page.getAttribute('#alias-ip', 'placeholder'), 'IP address or device name (e.g. 192.168.88.1)');
    assert.equal(await page.textContent('label[for=alias-ip]'), 'IP address or device name');
    const dialogs = [];
    page.on('dialog', async (d) => { dialogs.push(d.message()); await d.accept(); });
    await page.fill('#alias-ip', 'lab/sw#9');
    await page.click('#alias-form button[type=submit]');  // no name
    const card = page.locator('#alias-list .item', { hasText: 'lab/sw#9' });
    await card.waitFor();
    assert.equal(await card.locator('.alias-name').textContent(), '(shown empty)');
    assert.deepEqual(await api('/aliases'), { 'lab/sw#9': '' });

    await card.locator('button', { hasText: 'Delete' }).click();
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(await api('/aliases'), {});
    assert.deepEqual(dialogs, ['No name given: the host name will be shown empty for lab/sw#9. Save?',
      'Delete alias for lab/sw#9?']);
    await page.close();
  });
});

describe('validation', () => {
  test('a refused record keeps its form, with the reason beside it and no success', async () => {
    const page = await openPage();
    const dialogs = [];
    page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
    await navigate(page, 'Rules & Contacts');
    await page.fill('#contact-name', 'Twin A');
    await page.fill('#contact-id', '6161');
    await page.click('#contact-submit');
    await page.locator('#contact-list .item', { hasText: 'Twin A' }).waitFor();
    await page.locator('#rule-contact option', { hasText: 'Twin A (6161)' }).waitFor({ state: 'attached' });

    // `field` keeps `value`, and the line `msg` shows `text` in red.
    const refused = async (msg, text, field, value) => {
      await page.waitForFunction((id) => document.getElementById(id).classList.contains('error'), msg);
      assert.equal(await page.textContent('#' + msg), text);
      assert.equal(await page.$eval('#' + msg, (e) => getComputedStyle(e).color), 'rgb(248, 113, 113)');
      assert.equal(await page.inputValue(field), value);
    };
    await page.fill('#contact-name', 'Twin B');
    await page.fill('#contact-id', '6161');
    await page.click('#contact-submit');
    await refused('contact-msg', 'a contact with chat_id 6161 already exists', '#contact-name', 'Twin B');
    await page.fill('#contact-id', '6262');
    await page.fill('#contact-token', 'not a token');
    await page.click('#contact-submit');
    await refused('contact-msg', 'a bot token is the bot\'s number, ":" and its key of letters, digits, "-" and "_", as @BotFather gives it (123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11)',
      '#contact-token', 'not a token');

    await page.fill('#rule-pattern', '([unclosed');
    await page.selectOption('#rule-contact', '6161');
    await page.click('#rule-submit');
    await refused('rule-msg', 'invalid pattern: missing ]: [unclosed', '#rule-pattern', '([unclosed');
    assert.equal(await page.getAttribute('#rule-pattern', 'aria-invalid'), 'true');

    await navigate(page, 'Settings');
    await page.fill('#alias-ip', 'core-1 ');
    await page.fill('#alias-name', 'x');
    await page.click('#alias-form button[type=submit]');
    await refused('alias-msg', 'ip must not begin or end with white space: "core-1 "', '#alias-ip', 'core-1 ');
    await page.fill('#bot-token', 'refused-token');
    await page.click('#settings-form button[type=submit]');
    await refused('settings-msg', 'a bot token is the bot\'s number, ":" and its key of letters, digits, "-" and "_", as @BotFather gives it (123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11)',
      '#bot-token', 'refused-token');

    assert.deepEqual(dialogs, []);
    assert.equal((await api('/contacts')).filter((c) => c.name.startsWith('Twin')).length, 1);
    assert.equal((await api('/rules')).filter((r) => r.contact_id === 6161).length, 0);
    assert.deepEqual(await api('/aliases'), {});
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Token Missing');
    await fetch(collector.url + 'contacts/6161', { method: 'DELETE' });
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

  test('screenshots of every view, and of the live view running, paused and opened, wide and narrow', async () => {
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
      const traffic = deskTraffic;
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
      // A steady trickle while the live view is shown.
      let next = 0;
      const trickle = setInterval(() => {
        const [pri, host, tag, msg] = traffic[next++ % traffic.length];
        sendSyslog(desk.syslogPort, rfc3164(pri, host, tag, msg)).catch(() => {});
      }, 400);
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
        if (w <= 768) await shot.click('#menu-btn');
        await navigate(shot, 'Live Logs');
        await sleep(1500);
        await screenshot(shot, `live-running-${w}x${h}`);
        await shot.click('#live-pause');
        await shot.waitForSelector('#live-new', { state: 'visible', timeout: 5000 });
        await sleep(900);
        await screenshot(shot, `live-paused-${w}x${h}`);
        await shot.click('#live-pause');
        await shot.locator('#log-body tr.entry').nth(1).click();
        await shot.waitForSelector('#log-body tr.detail');
        await sleep(300);
        await screenshot(shot, `live-expanded-${w}x${h}`);
        await shot.close();
      }
      clearInterval(trickle);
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

  test('an edit of a contact removed meanwhile shows the server\'s reason beside the form', async () => {
    assert.equal((await call('POST', '/contacts', { name: 'Gone soon', chat_id: 4711, token: '' })).status, 201);
    const page = await browser.context.newPage();
    await page.goto(own.url);
    await navigate(page, 'Rules & Contacts');
    const card = page.locator('#contact-list .item', { hasText: 'Gone soon' });
    await card.locator('button', { hasText: 'Edit' }).click();
    assert.equal((await call('DELETE', '/contacts/4711')).status, 200);  // another operator

    await page.fill('#contact-name', 'Renamed');
    await page.click('#contact-submit');
    await page.waitForFunction(() => document.getElementById('contact-msg').textContent !== '');
    assert.equal(await page.textContent('#contact-msg'), 'contact with chat_id 4711 not found');
    assert.equal(await page.inputValue('#contact-name'), 'Renamed');  // nothing typed is lost
    await card.waitFor({ state: 'detached' });  // the list shows what the server holds

    await page.click('#contact-cancel');
    assert.equal(await page.textContent('#contact-submit'), 'Add Recipient');
    assert.equal(await page.inputValue('#contact-name'), '');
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
    await page.waitForFunction(() => document.getElementById('settings-msg').classList.contains('error'));

    const refused = await call('POST', '/settings', { token: '777:good-global' });
    assert.equal(refused.status, 500);
    assert.equal(await page.textContent('#settings-msg'), await refused.text());
    assert.deepEqual(dialogs, []);
    assert.equal(await page.textContent('#bot-status .status-text'), 'Bot Token Missing');
    await page.close();
  });
});

describe('status lines', () => {
  test('the bot line against a Bot API that goes down and comes back', async () => {
    let fake = await startFakeBotApi();
    const port = Number(new URL(fake.url).port);
    const own = await startCollector({ env: { TELEGRAM_API_URL: fake.url } });
    const post = (p, body) => fetch(own.url + p.slice(1), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const page = await browser.context.newPage();
    const line = () => page.textContent('#bot-status .status-text');
    const lineIs = (text, timeout = 10000) => page.waitForFunction(
      (t) => document.querySelector('#bot-status .status-text').textContent === t, text, { timeout });
    try {
      assert.equal((await post('/settings', { token: '777:good-global' })).status, 200);
      assert.equal((await post('/contacts', { name: 'Desk', chat_id: 4242, token: '' })).status, 201);
      await page.goto(own.url + '?view=settings');
      await page.waitForFunction(feedOpen);
      assert.equal(await line(), 'Bot Active');

      // Down: "Test Bot" says the Bot API is out of reach, not that the
      // token is invalid, and so does the line, in red.
      await fake.close();
      await page.click('#test-bot-btn');
      await page.waitForFunction(() => document.getElementById('test-result').textContent.startsWith('❌'));
      assert.match(await page.textContent('#test-result'), /^❌ Bot API unreachable: /);
      await lineIs('Bot API unreachable');
      assert.equal(await page.$eval('#bot-status', (e) => getComputedStyle(e).color), 'rgb(248, 113, 113)');

      // Back: the collector checks again by itself, and the line clears.
      fake = await startFakeBotApi({ port });
      await lineIs('Bot Active', 20000);

      // Down and back again: the next alert that goes through clears it.
      await fake.close();
      await page.click('#test-bot-btn');
      await lineIs('Bot API unreachable');
      fake = await startFakeBotApi({ port });
      await page.goto(own.url + '?view=rules');
      await page.locator('#contact-list .item', { hasText: 'Desk' }).locator('button', { hasText: 'Test Alert' }).click();
      await page.waitForFunction(() => document.querySelector('#contact-list .item-result').textContent.startsWith('✅'));
      await lineIs('Bot Active');
    } finally {
      await page.close();
      await own.stop();
      await fake.close();
    }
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

      assert.equal(await page.textContent('#server-status'), 'Server Online');
      assert.equal(await page.isVisible('#feed-down'), false);
      await own.stop();
      await waitFor(() => closedLines.length >= 1, 5000, 'the reconnect line');
      // The server line follows the feed, red while it is down, and a banner
      // across the page says since when.
      assert.equal(await page.textContent('#server-status'), 'Reconnecting…');
      assert.equal(await page.$eval('#server-status', (e) => getComputedStyle(e).color), 'rgb(248, 113, 113)');
      assert.equal(await page.isVisible('#feed-down'), true);
      assert.match(await page.textContent('#feed-down'), /^The collector does not answer since \d\d:\d\d:\d\d \(.+\): live entries, stats and the bot status are not updating\. Reconnecting every 2 s…$/);
      const banner = await page.$eval('#feed-down', (b) => b.getBoundingClientRect());
      assert.ok(banner.width >= 1440 - 220 - 1, 'across the page: ' + banner.width);
      own = await startCollector({ dir: own.dir, webPort, syslogPort });
      await page.waitForFunction(feedOpen, null, { timeout: 10000 });
      assert.equal(await page.textContent('#server-status'), 'Server Online');
      assert.equal(await page.isVisible('#feed-down'), false);
      await sendSyslog(syslogPort, rfc3164(14, 'r1', 'x', 'after restart'));
      await waitFor(async () => (await counter(page)) === seen + 1, 5000, 'the counter to go on');
      assert.equal(await page.$eval('#log-body tr', (r) => r.dataset.msg), 'after restart');
    } finally {
      await page.close();
      await own.stop();
    }
  });
});
