// The History view and the Live Logs time windows in a real browser, against
// a collector that starts on a journal with four days behind it: one closed
// segment (compressed at start) and the active file. A second collector holds
// an hour either side of a daylight-saving change, for browsers in other
// zones.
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

// The number of the search on screen once its rows, chart and counts are
// all drawn.
const drawn = (page) => page.$eval('#tab-history', (v) => v.dataset.drawn || '');

async function openHistory(viewport = { width: 1440, height: 900 }, url = collector.url, context = browser.context) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(url);
  if (!url.includes('view=history')) {
    if (viewport.width <= 768) await page.click('#menu-btn');
    await page.click('.nav-item:has-text("History")');
  }
  await page.waitForFunction(() => document.getElementById('tab-history').dataset.drawn);
  return page;
}

const ids = (page) => page.$$eval('#history-body tr.entry', (rows) => rows.map((r) => r.dataset.msg.match(/event (\d+)/)[1]));
const newest = (from, to, step = 1) => {
  const out = [];
  for (let n = to - 1; n >= from; n -= step) out.push(String(n));
  return out;
};

// Fills the fields and searches; resolves once the new search is drawn.
async function search(page, fields, click = '#history-search') {
  for (const [id, value] of Object.entries(fields)) {
    if (id === 'history-sev') await page.selectOption('#' + id, value);
    else await page.fill('#' + id, value);
  }
  const before = await drawn(page);
  await page.click(click);
  await page.waitForFunction((b) => {
    const d = document.getElementById('tab-history').dataset.drawn;
    return d && d !== b;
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

  test('filters on the server, marks the matches, and says why a query is refused', async () => {
    const page = await openHistory();
    await search(page, { 'history-q': 'GIGABITETHERNET0/5,', 'history-sev': '0-3' });
    // n % 7 == 0 and n % 48 == 5: 245 and 581.
    assert.deepEqual(await ids(page), ['581', '245']);
    assert.deepEqual(await page.$$eval('#history-body .col-msg mark', (ms) => ms.map((m) => m.textContent)),
      ['GigabitEthernet0/5,', 'GigabitEthernet0/5,']);
    const csv = await page.getAttribute('#history-export-csv', 'href');
    assert.match(csv, /^\/api\/logs\/export\?q=GIGABITETHERNET0%2F5%2C&severity=0-3&format=csv$/);
    const exported = (await (await fetch(collector.url + csv.slice(1))).text()).split('\r\n').filter(Boolean);
    assert.equal(exported.length, 3);
    // The journal's own time, and the same moment in UTC at the end.
    assert.equal(exported[0], 'id,timestamp,facility,severity,hostname,tag,message,time_utc');
    const fields = exported[1].split(',');
    assert.equal(fields.at(-1), entryTime(581).toISOString().slice(0, 19).replace('T', ' '));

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
    const before = await drawn(page);
    await page.mouse.move(box.x + box.w * 0.55, box.y + box.h / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.w * 0.7, box.y + box.h / 2, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction((b) => document.getElementById('tab-history').dataset.drawn !== b, before);
    // The fields say the range in the page's zone (here the browser's).
    const [from, to] = await page.evaluate(() => ['history-start', 'history-end']
      .map((id) => new Date(document.getElementById(id).value.replace(' ', 'T')).getTime()));
    assert.ok(from > entryTime(0).getTime() && to < now, 'a range inside the history');
    const shown = (await ids(page)).map(Number);
    assert.ok(shown.length > 5 && shown.length < 200, `${shown.length} rows in the range`);
    for (const n of shown) {
      const t = entryTime(n).getTime();
      assert.ok(t >= from && t <= to + 1000, `entry ${n} lies in the range`);
    }
    await search(page, {}, '#history-reset');
    assert.equal(await page.textContent('#history-status'), '100 of 600 entries, newest first');
    await page.close();
  });

  test('the context of a row: its host or all hosts, 5 to 50 either side, and exported', async () => {
    const page = await openHistory();
    await search(page, { 'history-q': 'event 300)' });
    await page.click('#history-body tr.entry');
    await page.click('#history-body tr.detail button[data-action=context]');
    const around = async () => {
      await page.waitForFunction(() => document.getElementById('context-status').textContent.endsWith('newest first'));
      return page.$$eval('#context-body tr.entry', (rows) => rows.map((r) => [
        r.dataset.msg.match(/event (\d+)/)[1], r.classList.contains('context-target')]));
    };
    assert.equal(await page.$eval('#context-dialog', (d) => d.open), true);
    // Entry 300 is core-rtr1's; so is every fourth.
    let rows = await around();
    assert.deepEqual(rows.map(([n]) => n), newest(260, 341, 4));
    assert.deepEqual(rows.filter(([, target]) => target).map(([n]) => n), ['300']);
    assert.match(await page.textContent('#context-title'), / on core-rtr1$/);

    await page.selectOption('#context-scope', 'all');
    rows = await around();
    assert.deepEqual(rows.map(([n]) => n), newest(290, 311));  // across the segment boundary
    await page.selectOption('#context-n', '5');
    rows = await around();
    assert.deepEqual(rows.map(([n]) => n), newest(295, 306));
    assert.equal(await page.textContent('#context-status'), '5 newer entries and 5 older ones, newest first');

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#context-export-csv')]);
    const csv = fs.readFileSync(await download.path(), 'utf8').split('\r\n').filter(Boolean);
    assert.equal(csv[0], 'id,timestamp,facility,severity,hostname,tag,message,time_utc');
    assert.deepEqual(csv.slice(1).map((l) => l.split(',')[0]), newest(295, 306).map((n) => 'id-' + n));
    await page.click('#context-close');
    assert.equal(await page.$eval('#context-dialog', (d) => d.open), false);
    await page.close();
  });

  test('count by: the hosts, tags and severities of the search, each a click to narrow it', async () => {
    const page = await openHistory();
    await search(page, { 'history-sev': '0-3' });
    // The 86 errors: n % 7 == 0; their hosts by n % 4.
    const perHost = {};
    for (let n = 0; n < kEntries; n += 7) perHost[hosts[n % 4]] = (perHost[hosts[n % 4]] || 0) + 1;
    const counts = (id) => page.$$eval('#' + id + ' .count-item', (bs) => bs.map((b) => [b.dataset.value, b.querySelector('.count-n').textContent]));
    const want = Object.entries(perHost).sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0])).map(([h, c]) => [h, String(c)]);
    assert.deepEqual(await counts('counts-hosts'), want);
    assert.deepEqual(await counts('counts-tags'), [['LINK', '86']]);
    assert.deepEqual(await counts('counts-severities'), [['3', '86']]);
    assert.equal(await page.textContent('#counts-note'), 'Counted over all 86 matches.');

    await page.click(`#counts-hosts .count-item[data-value="${want[0][0]}"]`);
    await page.waitForFunction(() => document.getElementById('history-host').value !== '');
    await page.waitForFunction((h) => {
      const rows = document.querySelectorAll('#history-body tr.entry');
      return rows.length > 0 && Array.from(rows).every((r) => r.dataset.host === h);
    }, want[0][0]);
    assert.equal(await page.inputValue('#history-host'), want[0][0]);
    // The server answers scripts the same.
    const reply = await (await fetch(collector.url + 'api/logs/counts?severity=0-3&top=1')).json();
    assert.deepEqual(reply.hosts, [{ value: want[0][0], count: Number(want[0][1]) }]);

    // Stacked by severity, the bands add up to the totals.
    await page.check('#history-stack');
    await page.waitForFunction(() => {
      const c = window.Chart && window.Chart.getChart(document.getElementById('history-chart'));
      return c && c.data.datasets.length === 1 && c.data.datasets[0].label === 'Error/Crit (0-3)';
    });
    await search(page, { 'history-sev': '', 'history-host': '' });
    const stacked = await page.evaluate(() => window.Chart.getChart(document.getElementById('history-chart')).data.datasets
      .map((d) => [d.label, d.data.reduce((a, b) => a + b, 0)]));
    assert.deepEqual(stacked, [['Error/Crit (0-3)', 86], ['Warning (4)', 0], ['Info/Debug (5-7)', 514]]);
    await page.uncheck('#history-stack');
    await page.close();
  });

  test('times typed, relative or from a preset; an incomplete or impossible one is refused beside its field', async () => {
    const page = await openHistory();
    const run = await drawn(page);
    const refused = async (value, text) => {
      await page.fill('#history-start', value);
      await page.click('#history-search');
      await page.waitForFunction((t) => document.getElementById('history-start-msg').textContent === t, text);
      assert.equal(await page.getAttribute('#history-start', 'aria-invalid'), 'true');
      assert.equal(await page.isVisible('#history-start-msg'), true);
      assert.equal(await page.textContent('#history-status'), 'Not searched: a time above cannot be read.');
    };
    await refused('2026-02-30 10:00', 'no such date: 2026-02-30');
    await refused('2026-03', 'incomplete date: write it as YYYY-MM-DD HH:MM');
    await refused('2026-03-01', 'incomplete date: add the time, HH:MM');
    await refused('2026-03-01 24:10', 'no such time of day: 24:10:00');
    await refused('yesterday', 'unreadable time: write YYYY-MM-DD HH:MM, or -15m, -1h, -24h, -7d');
    assert.equal(await drawn(page), run, 'nothing was searched');

    // Presets and typed relative times: the last hour holds six or seven
    // entries, ten minutes apart; the last day 144 or 145.
    await search(page, {}, '[data-history-from="-1h"]');
    assert.equal(await page.inputValue('#history-start'), '-1h');
    assert.equal(await page.isVisible('#history-start-msg'), false);
    const hour = await ids(page);
    assert.ok(hour.length >= 6 && hour.length <= 7, hour.length + ' rows');
    assert.equal(hour[0], '599');
    await search(page, { 'history-start': '-24h' });
    assert.match(await page.textContent('#history-status'), /^100 of 14[45] entries from \d{4}-\d\d-\d\d \d\d:\d\d to now \(Local · .+, UTC[+-]\d\d:\d\d\), newest first$/);
    // The address keeps the typed relative time, so a link stays "the last day".
    await page.waitForURL(/[?&]from=-24h/);
    await page.close();
  });

  test('the query lives in the address, and a row\'s link opens History at it with its context', async () => {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const page = await openHistory();
    await search(page, { 'history-q': 'event 42)', 'history-host': 'dc1-sw03', 'history-start': '', 'history-end': '' });
    await page.waitForURL(/[?&]q=event.*&host=dc1-sw03/);
    const address = new URL(page.url()).searchParams;
    assert.equal(address.get('q'), 'event 42)');
    assert.equal(address.get('host'), 'dc1-sw03');
    const again = await openHistory(undefined, page.url());
    assert.deepEqual(await ids(again), ['42']);
    await again.close();

    await page.click('#history-body tr.entry');
    await page.click('#history-body tr.detail button[data-action=link]');
    await page.waitForSelector('#history-body tr.detail button:has-text("Copied")');
    const link = await page.evaluate(() => navigator.clipboard.readText());
    const q = new URL(link).searchParams;
    assert.equal(q.get('view'), 'history');
    assert.equal(q.get('entry'), 'id-42');
    const opened = await openHistory(undefined, link);
    await opened.waitForFunction(() => document.getElementById('context-dialog').open &&
      document.querySelector('#context-body tr.context-target'));
    assert.match(await opened.$eval('#context-body tr.context-target', (r) => r.dataset.msg), /\(event 42\)$/);
    assert.equal(await opened.inputValue('#history-host'), 'dc1-sw03');
    await opened.close();
    await page.close();
  });

  test('compact rows: at least 25 to a 1440x900 screen', async () => {
    const page = await openHistory();
    await page.click('#compact-toggle');
    assert.equal(await page.getAttribute('#compact-toggle', 'aria-pressed'), 'true');
    // The table's head scrolled up to the top bar: rows wholly in sight.
    const inSight = await page.evaluate(() => {
      const head = document.querySelector('.history-table thead');
      window.scrollBy(0, head.getBoundingClientRect().top - 44);
      return Array.from(document.querySelectorAll('#history-body tr.entry'))
        .filter((r) => { const b = r.getBoundingClientRect(); return b.top >= 44 && b.bottom <= innerHeight; }).length;
    });
    assert.ok(inSight >= 25, inSight + ' rows in sight');
    // One line each: a long message is cut, and opening shows it whole.
    const heights = await page.$$eval('#history-body tr.entry', (rs) => new Set(rs.map((r) => Math.round(r.getBoundingClientRect().height))).size);
    assert.equal(heights, 1);
    await page.click('#compact-toggle');
    await page.close();
  });

  test('on a phone the filters fold away and rows are cards', async () => {
    const page = await openHistory({ width: 390, height: 844 });
    assert.equal(await page.isVisible('#history-q'), false);
    await page.click('#history-filters-toggle');
    assert.equal(await page.isVisible('#history-q'), true);
    const box = await page.$eval('#history-body tr.entry', (r) => {
      const rect = (c) => c.getBoundingClientRect();
      return { time: rect(r.cells[0]), msg: rect(r.cells[4]), row: rect(r) };
    });
    assert.ok(box.msg.top >= box.time.bottom, 'the message under the time');
    assert.ok(box.msg.width > 300 && box.row.right <= 390, JSON.stringify(box));
    await page.close();
  });

  test('screenshots, wide and narrow, dark and light', async () => {
    for (const colorScheme of ['dark', 'light']) {
      for (const [w, h] of [[1440, 900], [390, 844]]) {
        const page = await openHistory({ width: w, height: h });
        await page.emulateMedia({ colorScheme });
        await page.waitForTimeout(300);
        await screenshot(page, `view-history-${colorScheme}-${w}x${h}`);
        await page.close();
      }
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

  test('a live row\'s Context shows its host\'s entries around it', async () => {
    const page = await browser.context.newPage();
    await page.goto(collector.url);
    await page.waitForFunction(() => document.body.dataset.feed === 'open');
    await sendSyslog(collector.syslogPort, rfc3164(187, 'core-rtr1', '%LINK-3-UPDOWN', 'live row with context'));
    const row = page.locator('#log-body tr.entry', { hasText: 'live row with context' });
    await row.click();
    // The journal writes it within about three seconds; until then the
    // dialog says so, and asking again finds it.
    await waitFor(async () => {
      await page.click('#log-body tr.detail button[data-action=context]');
      await page.waitForFunction(() => !document.getElementById('context-status').textContent.startsWith('Loading'));
      if (await page.$('#context-body tr.context-target')) return true;
      await page.click('#context-close');
      return false;
    }, 10000, 'the entry in the journal');
    const around = await page.$$eval('#context-body tr.entry', (rs) => rs.map((r) => r.dataset.host));
    assert.deepEqual([...new Set(around)], ['core-rtr1']);
    assert.equal(await page.$eval('#context-body tr.context-target', (r) => r.dataset.msg), 'live row with context');
    await page.close();
  });
});

// One entry a minute from 05:00 to 09:00 UTC on the day clocks in New York
// went forward (07:00 UTC, 02:00 there became 03:00).
describe('time zones', () => {
  let zoned;
  const dst = Date.UTC(2026, 2, 8, 5, 0, 0);
  const at = (i) => new Date(dst + i * 60000).toISOString().replace(/\.\d{3}Z$/, 'Z');
  before(async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-zones-'));
    let text = '';
    for (let i = 0; i <= 240; i++) text += `tz-${i}|${at(i)}|23|6|${i % 2 ? 'edge-fw2' : 'core-rtr1'}|tick|minute ${i}\n`;
    fs.writeFileSync(path.join(dir, 'logs.log'), text);
    zoned = await startCollector({ dir });
  });
  after(async () => { await zoned?.stop(); });

  // Types a range in the zone chosen and searches it: the minutes shown.
  async function range(page, from, to) {
    await search(page, { 'history-start': from, 'history-end': to });
    return page.$$eval('#history-body tr.entry', (rs) => rs.map((r) => [r.cells[0].textContent, r.dataset.msg]));
  }
  const minutes = (a, b) => newest(a, b + 1).map((i) => 'minute ' + i);

  for (const timezoneId of ['America/New_York', 'Asia/Jakarta']) {
    test(`in a browser in ${timezoneId}, with UTC chosen and with local time`, async () => {
      const b = await launchBrowser({ timezoneId });
      try {
        const page = await openHistory(undefined, zoned.url + '?view=history', b.context);
        assert.match(await page.$eval('#time-zone option[value=local]', (o) => o.textContent),
          new RegExp('^Local · ' + timezoneId.replace('/', '\\/') + ', UTC[+-]\\d\\d:\\d\\d$'));
        await page.selectOption('#time-zone', 'utc');
        assert.equal(await page.textContent('#history-zone'), 'Times in UTC');
        // 06:30 to 07:30 UTC: across New York's change, 61 minutes.
        let rows = await range(page, '2026-03-08 06:30', '2026-03-08 07:30');
        assert.deepEqual(rows.map((r) => r[1]), minutes(90, 150));
        assert.equal(rows[0][0], '2026-03-08 07:30:00');
        assert.equal(rows.at(-1)[0], '2026-03-08 06:30:00');
        // The chart's axis in UTC too.
        const labels = await page.evaluate(() => window.Chart.getChart(document.getElementById('history-chart')).data.labels);
        assert.equal(labels[0], '06:30');
        assert.equal(await page.getAttribute('#history-export-csv', 'href'),
          '/api/logs/export?from=2026-03-08T06%3A30%3A00Z&to=2026-03-08T07%3A30%3A00Z&format=csv');

        // The same minutes typed in the browser's own time.
        await page.selectOption('#time-zone', 'local');
        const local = timezoneId === 'America/New_York'
          ? ['2026-03-08 01:30', '2026-03-08 03:30']  // EST, then EDT
          : ['2026-03-08 13:30', '2026-03-08 14:30'];
        // The fields followed the zone: the same moments, in local time.
        assert.equal(await page.inputValue('#history-start'), local[0]);
        assert.equal(await page.inputValue('#history-end'), local[1]);
        rows = await range(page, local[0], local[1]);
        assert.deepEqual(rows.map((r) => r[1]), minutes(90, 150));
        assert.equal(rows[0][0], local[1] + ':00');
        if (timezoneId === 'America/New_York') {
          // A wall time the clocks skipped names no moment.
          await page.fill('#history-start', '2026-03-08 02:30');
          await page.click('#history-search');
          await page.waitForFunction(() => document.getElementById('history-start-msg').textContent !== '');
          assert.equal(await page.textContent('#history-start-msg'),
            '02:30 does not exist on 2026-03-08 in America/New_York (the clocks went forward)');
        }
        await page.close();
      } finally {
        await b.close();
      }
    });
  }
});
