// The History view and the Live Logs time windows in a real browser, against
// a collector that starts on a journal with four days behind it: one closed
// segment (compressed at start) and the active file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, rfc3164, screenshot, sendSyslog, startCollector, waitFor } from './harness.mjs';

const kEntries = 600;
const kStepMinutes = 10;
const hosts = ['core-rtr1', 'edge-fw2', 'dc1-sw03', 'border-rtr'];
const now = Date.now();

// Entry n is (kEntries - 1 - n) * 10 minutes old; every seventh is an error.
function entryTime(n) {
  return new Date(now - (kEntries - 1 - n) * kStepMinutes * 60000);
}
function line(n) {
  const stamp = entryTime(n).toISOString().replace(/\.\d{3}Z$/, 'Z');
  const sev = n % 7 === 0 ? 3 : 6;
  const message = n % 7 === 0 ? `Interface GigabitEthernet0/${n % 48}, changed state to down (event ${n})`
    : `user noc logged in from 10.0.8.${n % 250} via ssh (event ${n})`;
  return `id-${n}|${stamp}|23|${sev}|${hosts[n % 4]}|${n % 7 === 0 ? 'LINK' : 'sshd'}|${message}\n`;
}
const compact = (d) => d.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}Z$/, 'Z');

let collector;
let browser;

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-history-'));
  let closed = '';
  for (let n = 0; n < 300; n++) closed += line(n);
  fs.writeFileSync(path.join(dir, `logs-${compact(entryTime(0))}.log`), closed);
  let active = '';
  for (let n = 300; n < kEntries; n++) active += line(n);
  fs.writeFileSync(path.join(dir, 'logs.log'), active);
  collector = await startCollector({ dir });
  browser = await launchBrowser();
  // The closed segment is compressed in the background.
  await waitFor(() => fs.readdirSync(dir).some((f) => f.endsWith('.log.zst')), 10000, 'compression');
});

after(async () => {
  await browser?.close();
  await collector?.stop();
});

async function openHistory(viewport = { width: 1440, height: 900 }) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(collector.url);
  if (viewport.width <= 768) await page.click('#menu-btn');
  await page.click('.nav-item:has-text("History")');
  await page.waitForFunction(() => document.querySelectorAll('#history-body tr').length > 0);
  return page;
}

const ids = (page) => page.$$eval('#history-body tr', (rows) => rows.map((r) => r.cells[4].textContent.match(/event (\d+)/)[1]));
const newest = (from, to) => Array.from({ length: to - from }, (_, i) => String(to - 1 - i));

async function search(page, fields) {
  for (const [id, value] of Object.entries(fields)) {
    if (id === 'history-sev') await page.selectOption('#' + id, value);
    else await page.fill('#' + id, value);
  }
  const before = await page.$eval('#history-status', (s) => s.textContent);
  await page.click('#history-search');
  await page.waitForFunction((b) => {
    const s = document.getElementById('history-status').textContent;
    return s !== 'Searching…' && s !== b;
  }, before);
}

describe('history', () => {
  test('searches everything newest first, pages older, and draws the chart', async () => {
    const page = await openHistory();
    assert.equal(await page.textContent('#page-title'), 'History');
    assert.deepEqual(await ids(page), newest(500, 600));
    assert.equal(await page.textContent('#history-status'), '100 of 600 entries, newest first');
    assert.equal(await page.evaluate(() => typeof window.Chart), 'function');
    // Across the closed segment and back to the first entry.
    for (let loaded = 200; loaded <= 600; loaded += 100) {
      await page.click('#history-more');
      await page.waitForFunction((n) => document.querySelectorAll('#history-body tr').length === n, loaded);
    }
    assert.deepEqual(await ids(page), newest(0, 600));
    // A full last page may have more behind it; asking once more says not.
    await page.click('#history-more');
    await page.waitForSelector('#history-more', { state: 'hidden' });
    assert.equal(await page.$$eval('#history-body tr', (r) => r.length), 600);
    await page.close();
  });

  test('filters on the server, and says why a query is refused', async () => {
    const page = await openHistory();
    await search(page, { 'history-q': 'GIGABITETHERNET0/5,', 'history-sev': '0-3' });
    // n % 7 == 0 and n % 48 == 5: 245 and 581.
    assert.deepEqual(await ids(page), ['581', '245']);
    const csv = await page.getAttribute('#history-export-csv', 'href');
    assert.match(csv, /^\/api\/logs\/export\?q=GIGABITETHERNET0%2F5%2C&severity=0-3&format=csv$/);
    const exported = await (await fetch(collector.url + csv.slice(1))).text();
    assert.equal(exported.split('\r\n').filter(Boolean).length, 3);

    await search(page, { 'history-q': '', 'history-sev': '', 'history-re': 'event (12' });
    assert.equal(await page.textContent('#history-status'),
      'invalid regular expression: missing ): event (12');
    assert.equal(await page.$eval('#history-status', (s) => s.classList.contains('error')), true);
    await page.close();
  });

  test('a drag across the chart searches that time range', async () => {
    const page = await openHistory();
    const box = await page.$eval('#history-chart', (c) => {
      const r = c.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    await page.mouse.move(box.x + box.w * 0.55, box.y + box.h / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.w * 0.7, box.y + box.h / 2, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction(() => document.getElementById('history-start').value !== '' &&
      !document.getElementById('history-status').textContent.startsWith('Searching'));
    const from = new Date(await page.inputValue('#history-start')).getTime();
    const to = new Date(await page.inputValue('#history-end')).getTime();
    assert.ok(from > entryTime(0).getTime() && to < now, 'a range inside the history');
    const shown = (await ids(page)).map(Number);
    assert.ok(shown.length > 5 && shown.length < 200, `${shown.length} rows in the range`);
    for (const n of shown) {
      const t = entryTime(n).getTime();
      assert.ok(t >= from && t <= to + 60000, `entry ${n} lies in the range`);
    }
    await page.click('#history-reset');
    await page.waitForFunction(() => document.getElementById('history-status').textContent.startsWith('100 of 600'));
    await page.close();
  });

  test('the context of a row shows the entries around it, across the segment boundary', async () => {
    const page = await openHistory();
    await search(page, { 'history-q': 'event 300)' });
    await page.click('#history-body tr .context-btn');
    await page.waitForSelector('#history-context:not([hidden])');
    const around = await page.$$eval('#context-body tr', (rows) => rows.map((r) => [
      r.cells[4].textContent.match(/event (\d+)/)[1], r.classList.contains('context-target')]));
    assert.deepEqual(around.map(([n]) => n), newest(290, 311));
    assert.deepEqual(around.filter(([, target]) => target).map(([n]) => n), ['300']);
    await page.close();
  });

  test('screenshots, wide and narrow', async () => {
    for (const [w, h] of [[1440, 900], [390, 844]]) {
      const page = await openHistory({ width: w, height: h });
      await page.waitForTimeout(300);
      await screenshot(page, `view-history-${w}x${h}`);
      await page.close();
    }
  });
});

describe('live logs windows', () => {
  test('a time preset loads that window from the server and then continues live', async () => {
    const page = await browser.context.newPage();
    await page.goto(collector.url);
    await page.waitForFunction(() => document.body.dataset.feed === 'open');
    assert.equal(await page.$$eval('#log-body tr', (r) => r.length), 20);  // the page's first rows
    await page.selectOption('#filter-time-preset', '6h');
    // Six hours hold 36 or 37 entries, ten minutes apart: all of them now,
    // not only the newest twenty.
    await page.waitForFunction(() => document.querySelectorAll('#log-body tr').length > 30);
    const shown = await page.$$eval('#log-body tr:not([hidden])', (rows) => rows.map((r) => r.dataset.time));
    assert.ok(shown.length >= 36 && shown.length <= 37, `${shown.length} rows`);
    for (const t of shown) assert.ok(Date.parse(t) >= now - 6 * 3600000 - 60000, t);
    await sendSyslog(collector.syslogPort, rfc3164(187, 'core-rtr1', '%LINK-3-UPDOWN', 'window then live'));
    await page.waitForFunction(() => document.querySelector('#log-body tr').dataset.msg === 'window then live');
    await page.waitForTimeout(500);  // the new row has slid in
    await screenshot(page, 'view-logs-window-1440x900');
    await page.close();
  });
});
