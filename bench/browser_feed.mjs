// browser_feed: the dashboard in headless Chromium while the collector is
// fed syslog at a steady rate, measured as an operator would feel it.
//
//   node bench/browser_feed.mjs [--binary PATH]... [--rates 100,1000,5000]
//                               [--seconds 12] [--viewport 1440x900] [--profile]
//
// Each --binary is one collector build (the first is "new"; give main's
// build as a second to compare the two pages in the same run). For each
// build and rate: a fresh collector, one page, a bounded load generator
// sending from 36 hosts over UDP on loopback, two seconds to settle, then a
// window of --seconds in which the benchmark records, from a trace of the
// page's main thread
//   busy      main-thread task time over wall time, and the CPU time those
//             tasks used (less when other processes share the CPUs)
//   long      tasks over 50 ms of wall time (count, longest), and the
//             longest by CPU time
//   input     from a key pressed in the search box to the first frame after
//             the page handled it (median, worst), one key a second
//   fps       frames the page committed per second
//   received  the page's counter over the entries the collector journaled
// --profile also samples the page's script and prints the functions that
// took the most time of their own.
// Needs the browser tests' packages (tests/browser: npm ci). Not a test: it
// prints figures and judges nothing.
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';

import {
  launchBrowser, sleep, startCollector, waitFor,
} from '../tests/browser/harness.mjs';

function parseArgs(argv) {
  const args = {
    binaries: [], rates: [100, 1000, 5000], seconds: 12, viewport: '1440x900', profile: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--binary') args.binaries.push(path.resolve(next()));
    else if (argv[i] === '--rates') args.rates = next().split(',').map(Number);
    else if (argv[i] === '--seconds') args.seconds = Number(next());
    else if (argv[i] === '--viewport') args.viewport = next();
    else if (argv[i] === '--profile') args.profile = true;
    else throw new Error('unknown argument ' + argv[i]);
  }
  if (args.binaries.length === 0) args.binaries.push(path.resolve('build/orvanta'));
  return args;
}

const kHosts = Array.from({ length: 36 }, (_, i) =>
  ['core-rtr', 'edge-fw', 'dc1-sw', 'wifi-ctrl', 'border-rtr', 'ups-room'][i % 6] + String(i + 1).padStart(2, '0'));
const kMessages = [
  [187, '%LINK-3-UPDOWN', 'Interface GigabitEthernet0/{n}, changed state to down'],
  [190, '%LINEPROTO-5-UPDOWN', 'Line protocol on Interface GigabitEthernet0/{n}, changed state to up'],
  [163, 'kernel', 'nf_conntrack: table full, dropping packet from 10.0.{n}.14'],
  [14, 'sshd', 'Accepted publickey for netops from 10.0.8.{n} port 52144 ssh2'],
  [188, '%BGP-5-ADJCHANGE', 'neighbor 203.0.113.{n} Down BGP Notification sent, state Idle'],
  [30, 'system,info,account', 'user admin logged in from 10.0.8.{n} via winbox'],
  [28, 'hostapd', 'wlan0: STA 3c:22:fb:10:aa:{n} IEEE 802.11: associated'],
];

function syslogLine(seq) {
  const [pri, tag, text] = kMessages[seq % kMessages.length];
  const host = kHosts[seq % kHosts.length];
  const d = new Date();
  const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const p = (n) => String(n).padStart(2, '0');
  const stamp = months[d.getUTCMonth()] + ' ' + String(d.getUTCDate()).padStart(2, ' ') + ' ' +
    p(d.getUTCHours()) + ':' + p(d.getUTCMinutes()) + ':' + p(d.getUTCSeconds());
  return '<' + pri + '>' + stamp + ' ' + host + ' ' + tag + ': ' + text.replace('{n}', String(seq % 48)) +
    ' seq=' + seq;
}

// Sends `rate` messages a second in 100 slices a second until stopped.
function startLoad(port, rate) {
  const socket = dgram.createSocket('udp4');
  let seq = 0;
  let owed = 0;
  const started = Date.now();
  const timer = setInterval(() => {
    const due = Math.floor(((Date.now() - started) / 1000) * rate);
    owed = due - seq;
    for (; owed > 0; owed--) socket.send(syslogLine(seq++), port, '127.0.0.1');
  }, 10);
  return {
    sent: () => seq,
    stop() {
      clearInterval(timer);
      socket.close();
    },
  };
}

// A recorder in the page: the time from a key to the first frame after the
// page handled it. (Nothing else runs in the page: a frame counter of its
// own would make frames.)
function pageRecorders() {
  window.bench = { inputs: [] };
  document.addEventListener('keydown', (e) => {
    if (!e.target || e.target.id !== 'search-msg') return;
    const pressed = e.timeStamp;
    // After every input handler of this key has run: the next frame.
    setTimeout(() => requestAnimationFrame((t) => window.bench.inputs.push(t - pressed)), 0);
  }, true);
}

function median(values) {
  if (values.length === 0) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// The page's renderer main thread in a trace: its tasks as [wall ms, cpu ms],
// and the frames it committed.
function mainThread(events) {
  const main = new Set(events
    .filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain')
    .map((e) => e.pid + ':' + e.tid));
  const on = (e) => main.has(e.pid + ':' + e.tid);
  return {
    tasks: events
      .filter((e) => e.name === 'RunTask' && e.ph === 'X' && on(e))
      .map((e) => [e.dur / 1000, (e.tdur || 0) / 1000]),
    frames: events.filter((e) => e.name === 'Commit' && e.ph === 'X' && on(e)).length,
  };
}

// Entries in the collector's journal: every message it received.
function journalLines(dir) {
  const file = path.join(dir, 'logs.log');
  if (!fs.existsSync(file)) return 0;
  return fs.readFileSync(file, 'utf8').split('\n').length - 1;
}

// The functions with the most self time in a CDP CPU profile, as
// [milliseconds, "name file:line"], most first.
function topFunctions(profile, count = 12) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const name = (functionName || '(anonymous)') + ' ' + url.split('/').pop() + ':' + (lineNumber + 1);
    self.set(name, (self.get(name) || 0) + (profile.timeDeltas[i] || 0) / 1000);
  });
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, count).map(([n, ms]) => [ms, n]);
}

async function measure(browser, binary, rate, seconds, viewport, profile) {
  const collector = await startCollector({ program: binary });
  const page = await browser.context.newPage();
  const [w, h] = viewport.split('x').map(Number);
  await page.setViewportSize({ width: w, height: h });
  await page.addInitScript(pageRecorders);
  const cdp = await page.context().newCDPSession(page);
  await page.goto(collector.url);
  await page.waitForFunction(() => document.body.dataset.feed === 'open');
  const counter0 = parseInt((await page.textContent('#total-logs')).replace(/,/g, ''), 10);
  const journal0 = journalLines(collector.dir);

  await page.focus('#search-msg');
  const load = startLoad(collector.syslogPort, rate);
  await sleep(2000);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => { for (const e of d.value) events.push(e); });
  const traced = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await page.evaluate(() => { window.bench.inputs = []; });
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents',
  });
  if (profile) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  const t0 = Date.now();
  for (let s = 0; s < seconds; s++) {
    await sleep(500);
    // A key that changes the table: "a" narrows it, Backspace widens it.
    await page.keyboard.press(s % 2 === 0 ? 'a' : 'Backspace').catch(() => {});
    await sleep(500);
  }
  await cdp.send('Tracing.end');
  const wallMs = Date.now() - t0;
  if (profile) {
    const { profile: p } = await cdp.send('Profiler.stop');
    console.log(`  script self time at ${rate} msg/s:`);
    for (const [ms, name] of topFunctions(p)) console.log(`    ${ms.toFixed(0).padStart(6)} ms  ${name}`);
  }
  await traced;
  const rec = await page.evaluate(() => window.bench);
  load.stop();
  const sent = load.sent();
  // Let what is in flight arrive and reach the journal (written every 3 s).
  let counter1 = NaN;
  await waitFor(async () => {
    const a = parseInt((await page.textContent('#total-logs')).replace(/,/g, ''), 10);
    await sleep(500);
    counter1 = parseInt((await page.textContent('#total-logs')).replace(/,/g, ''), 10);
    return a === counter1;
  }, 30000, 'the counter to settle').catch(() => {});
  await sleep(3500);
  const journal1 = journalLines(collector.dir);
  await page.close();
  await collector.stop();
  const { tasks, frames } = mainThread(events);
  if (profile) {
    // Time by trace event name on the main thread (nested events counted
    // in each of their parents too).
    const main = new Set(events
      .filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain')
      .map((e) => e.pid + ':' + e.tid));
    const byName = new Map();
    for (const e of events) {
      if (e.ph !== 'X' || !main.has(e.pid + ':' + e.tid)) continue;
      byName.set(e.name, (byName.get(e.name) || 0) + e.dur / 1000);
    }
    console.log(`  trace events at ${rate} msg/s:`);
    for (const [name, ms] of [...byName].sort((a, b) => b[1] - a[1]).slice(0, 14)) {
      console.log(`    ${ms.toFixed(0).padStart(6)} ms  ${name}`);
    }
  }
  const sum = (i) => tasks.reduce((a, t) => a + t[i], 0);
  const long = tasks.filter((t) => t[0] > 50);
  return {
    busy: sum(0) / wallMs,
    cpu: sum(1) / wallMs,
    longCount: long.length,
    longMax: Math.max(0, ...tasks.map((t) => t[0])),
    longMaxCpu: Math.max(0, ...tasks.map((t) => t[1])),
    inputMedian: median(rec.inputs),
    inputMax: rec.inputs.length ? Math.max(...rec.inputs) : NaN,
    inputs: rec.inputs.length,
    keys: seconds,
    fps: frames / (wallMs / 1000),
    received: (counter1 - counter0) / (journal1 - journal0),
    journaled: journal1 - journal0,
    sent,
  };
}

const args = parseArgs(process.argv.slice(2));
const browser = await launchBrowser();
const rows = [];
try {
  for (const rate of args.rates) {
    for (const [i, binary] of args.binaries.entries()) {
      const name = i === 0 ? 'new' : 'old' + (args.binaries.length > 2 ? i : '');
      const r = await measure(browser, binary, rate, args.seconds, args.viewport, args.profile);
      rows.push({ name, rate, ...r });
      const pct = (v) => (v * 100).toFixed(1) + ' %';
      console.log(`${name.padEnd(4)} ${String(rate).padStart(5)} msg/s  busy ${pct(r.busy).padStart(7)}` +
        ` (cpu ${pct(r.cpu)})  long tasks ${r.longCount} (max ${r.longMax.toFixed(0)} ms,` +
        ` cpu ${r.longMaxCpu.toFixed(0)} ms)  input ${r.inputMedian.toFixed(0)}/${r.inputMax.toFixed(0)} ms` +
        ` (${r.inputs}/${r.keys} keys)  ${r.fps.toFixed(0)} fps  received ${pct(r.received)} of ${r.journaled}`);
    }
  }
} finally {
  await browser.close();
}
if (args.binaries.length > 1) {
  console.log('\nnew / old, same run:');
  for (const rate of args.rates) {
    const n = rows.find((r) => r.rate === rate && r.name === 'new');
    const o = rows.find((r) => r.rate === rate && r.name === 'old');
    if (!n || !o) continue;
    console.log(`${String(rate).padStart(5)} msg/s  busy ${(n.busy / o.busy).toFixed(2)}x` +
      `  cpu ${(n.cpu / o.cpu).toFixed(2)}x  worst input ${(n.inputMax / o.inputMax).toFixed(2)}x` +
      `  longest task ${(n.longMax / Math.max(o.longMax, 1)).toFixed(2)}x`);
  }
}
