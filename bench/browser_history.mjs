// browser_history: the History view in headless Chromium over a large
// generated history, measured as an operator would feel it.
//
//   node bench/browser_history.mjs --dir DIR [--binary PATH] [--runs 10]
//                                  [--viewport 1440x900]
//
// DIR is a history made by `build/bench/history_bench --keep 2048 DIR`
// (2 GiB of router lines over 30 days: closed compressed segments and the
// active file); the collector is started on it. Two figures:
//
//   search   a host and one hour (both chosen from the history: the busiest
//            host of an hour in its middle), typed with UTC chosen: from
//            the click on Search to the first frame after the rows, the
//            chart and the counts are all drawn (the view's data-drawn),
//            measured in the page; median and worst of --runs, each a
//            different hour, after one run to warm up.
//   scroll   a page of 1,000 rows (ten "Load older"), scrolled from top to
//            bottom with the mouse wheel and back: from a trace of the
//            page's main thread, its tasks over 50 ms of wall time and the
//            longest, by wall time and by CPU time (on a machine that other
//            work shares, a task's wall time is longer than its CPU time),
//            with the time each "Load older" took to draw.
//
// Needs the browser tests' packages (tests/browser: npm ci). Prints figures
// and judges nothing.
import os from 'node:os';
import path from 'node:path';

import { launchBrowser, sleep, startCollector } from '../tests/browser/harness.mjs';

function parseArgs(argv) {
  const args = { dir: '', binary: path.resolve('build/orvanta'), runs: 10, viewport: '1440x900' };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--dir') args.dir = path.resolve(next());
    else if (argv[i] === '--binary') args.binary = path.resolve(next());
    else if (argv[i] === '--runs') args.runs = Number(next());
    else if (argv[i] === '--viewport') args.viewport = next();
    else throw new Error('unknown argument ' + argv[i]);
  }
  if (!args.dir) throw new Error('--dir DIR is needed: a history made by history_bench --keep');
  return args;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const stamp = (ms) => new Date(ms).toISOString().slice(0, 16).replace('T', ' ');

// Searches the fields as they stand: milliseconds from the click to the
// first frame after everything is drawn.
function timedSearch() {
  return new Promise((resolve) => {
    const view = document.getElementById('tab-history');
    const before = view.dataset.drawn;
    const t0 = performance.now();
    const seen = new MutationObserver(() => {
      if (view.dataset.drawn === before) return;
      seen.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - t0));
    });
    seen.observe(view, { attributes: true, attributeFilter: ['data-drawn'] });
    document.getElementById('history-search').click();
  });
}

async function measureSearch(page, base, runs) {
  // The history's span, from the histogram of everything.
  const h = await (await fetch(base + 'api/logs/histogram?buckets=1')).json();
  const times = [];
  let rows = 0;
  for (let run = 0; run <= runs; run++) {
    // An hour in the middle third of the history, a different one each run.
    const span = h.to - h.from;
    const from = (h.from + Math.floor(span / 3) + run * 7919) * 1000;
    const hour = [from - (from % 3600000), from - (from % 3600000) + 3600000 - 1000];
    const q = new URLSearchParams({
      from: new Date(hour[0]).toISOString(), to: new Date(hour[1]).toISOString(), top: 1,
    });
    const busiest = (await (await fetch(base + 'api/logs/counts?' + q)).json()).hosts[0].value;
    await page.fill('#history-host', busiest);
    await page.fill('#history-start', stamp(hour[0]));
    await page.fill('#history-end', stamp(hour[1]));
    const ms = await page.evaluate(timedSearch);
    rows += await page.$$eval('#history-body tr.entry', (r) => r.length);
    if (run > 0) times.push(ms);  // the first warms up
  }
  return { times, rows: rows / (runs + 1) };
}

// "Load older", timed in the page: from the click to the first frame
// after its rows are in.
function timedLoadOlder() {
  return new Promise((resolve) => {
    const body = document.getElementById('history-body');
    const want = body.rows.length + 100;
    const t0 = performance.now();
    const seen = new MutationObserver(() => {
      if (body.rows.length < want) return;
      seen.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - t0));
    });
    seen.observe(body, { childList: true });
    document.getElementById('history-more').click();
  });
}

// The renderer main thread's tasks in a trace, as [wall ms, cpu ms].
function mainTasks(events) {
  const main = new Set(events
    .filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain')
    .map((e) => e.pid + ':' + e.tid));
  return events
    .filter((e) => e.name === 'RunTask' && e.ph === 'X' && main.has(e.pid + ':' + e.tid))
    .map((e) => [e.dur / 1000, (e.tdur || 0) / 1000]);
}

async function measureScroll(page) {
  await page.fill('#history-host', '');
  await page.fill('#history-start', '');
  await page.fill('#history-end', '');
  await page.evaluate(timedSearch);
  const loads = [];
  for (let n = 200; n <= 1000; n += 100) loads.push(await page.evaluate(timedLoadOlder));
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.mouse.move(900, 500);
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => { for (const e of d.value) events.push(e); });
  const traced = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents',
  });
  const t0 = Date.now();
  for (let y = 0; y < height; y += 300) {
    await page.mouse.wheel(0, 300);
    await sleep(16);
  }
  for (let y = height; y > 0; y -= 600) {
    await page.mouse.wheel(0, -600);
    await sleep(16);
  }
  await sleep(300);
  const seconds = (Date.now() - t0) / 1000;
  await cdp.send('Tracing.end');
  await traced;
  const tasks = mainTasks(events);
  return {
    loads,
    long: tasks.filter((t) => t[0] > 50),
    longestWall: Math.max(0, ...tasks.map((t) => t[0])),
    longestCpu: Math.max(0, ...tasks.map((t) => t[1])),
    overCpu50: tasks.filter((t) => t[1] > 50).length,
    p99Cpu: [...tasks.map((t) => t[1])].sort((a, b) => a - b)[Math.floor(tasks.length * 0.99)] || 0,
    count: tasks.length,
    seconds,
    height,
  };
}

const args = parseArgs(process.argv.slice(2));
const collector = await startCollector({
  dir: args.dir, program: args.binary, env: { DISK_FREE_MIN: '0', TELEGRAM_API_URL: 'http://127.0.0.1:9' },
});
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  const [w, h] = args.viewport.split('x').map(Number);
  await page.setViewportSize({ width: w, height: h });
  await page.goto(collector.url + '?view=history');
  await page.waitForFunction(() => document.getElementById('tab-history').dataset.drawn, null, { timeout: 60000 });
  await page.selectOption('#time-zone', 'utc');

  const search = await measureSearch(page, collector.url, args.runs);
  console.log(`search, a host and one hour: median ${median(search.times).toFixed(0)} ms, worst ` +
    `${Math.max(...search.times).toFixed(0)} ms over ${search.times.length} runs ` +
    `(${search.rows.toFixed(0)} rows on the first page on average); all: ${search.times.map((t) => t.toFixed(0)).join(' ')}`);

  const scroll = await measureScroll(page);
  console.log(`1,000 rows: each "Load older" drawn in median ${median(scroll.loads).toFixed(0)} ms ` +
    `(worst ${Math.max(...scroll.loads).toFixed(0)} ms); scrolled ${scroll.height} px down and up in ` +
    `${scroll.seconds.toFixed(1)} s: ${scroll.long.length} tasks over 50 ms of wall time, ` +
    `${scroll.overCpu50} over 50 ms of CPU time, of ${scroll.count} tasks; 99th percentile ` +
    `${scroll.p99Cpu.toFixed(1)} ms CPU; longest ${scroll.longestWall.toFixed(0)} ms wall, ` +
    `${scroll.longestCpu.toFixed(0)} ms CPU; load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs`);
  await page.close();
} finally {
  await browser.close();
  await collector.stop();
}
