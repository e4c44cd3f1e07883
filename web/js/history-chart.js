// History's chart: the matches over time as bars, in the chosen time zone,
// optionally stacked by severity (errors, warnings, the rest), and a drag
// across it that picks a time range. Chart.js is served beside the page and
// loaded when History is first opened.
import { onThemeChange } from './comfort.js';
import { $, el } from './dom.js';
import { formatCount } from './format.js';
import { axisLabel, formatTime, onTimeZoneChange } from './time.js';

// The severity bands the chart stacks, loudest on top of the stack's base.
export const kBands = [
  { name: 'Error/Crit (0-3)', lo: 0, hi: 3, colour: 'rgba(248, 113, 113, 0.8)' },
  { name: 'Warning (4)', lo: 4, hi: 4, colour: 'rgba(245, 158, 11, 0.75)' },
  { name: 'Info/Debug (5-7)', lo: 5, hi: 7, colour: 'rgba(0, 212, 255, 0.55)' },
];

let chart = null;
let shown = null;  // { h, series } last drawn

// The bucket `i` of histogram `h` as [first ms, last ms].
export function bucketRange(h, i) {
  const start = (h.from + i * h.bucket_seconds) * 1000;
  return [start, Math.min(h.to * 1000 + 999, start + h.bucket_seconds * 1000 - 1)];
}

// The colour a style variable gives in the theme shown (the variables hold
// light-dark() pairs, which only an element resolves).
let probe = null;
function cssColour(name, fallback) {
  if (!probe) {
    probe = el('span', { hidden: true });
    document.body.appendChild(probe);
  }
  probe.style.color = 'var(' + name + ')';
  return getComputedStyle(probe).color || fallback;
}

// Draws histogram `h` ({from, to, bucket_seconds, counts}); with `series`
// ([{band, counts}] on the same buckets), one stacked bar per band.
export function drawChart(h, series = null) {
  shown = { h, series };
  const labels = h.counts.map((_, i) => axisLabel(bucketRange(h, i)[0], h.bucket_seconds));
  const datasets = series
    ? series.map((s) => ({
      label: s.band.name, data: s.counts, backgroundColor: s.band.colour, stack: 'severity',
      borderRadius: 1, barPercentage: 1, categoryPercentage: 0.9,
    }))
    : [{
      label: 'Entries', data: h.counts, backgroundColor: cssColour('--chart-bar', 'rgba(0, 212, 255, 0.55)'),
      hoverBackgroundColor: cssColour('--accent', '#00d4ff'), borderRadius: 2, barPercentage: 1, categoryPercentage: 0.9,
    }];
  const tick = cssColour('--muted', '#64748b');
  const grid = cssColour('--line', 'rgba(148, 163, 184, 0.12)');
  if (chart) {
    chart.data = { labels, datasets };
    chart.options.plugins.legend.display = Boolean(series);
    chart.options.scales.x.ticks.color = tick;
    chart.options.scales.y.ticks.color = tick;
    chart.options.scales.y.grid.color = grid;
    chart.update('none');
    return;
  }
  /* global Chart */
  if (typeof Chart === 'undefined') return;
  chart = new Chart($('history-chart'), {
    type: 'bar',
    data: { labels, datasets },
    options: {
      animation: false,
      maintainAspectRatio: false,
      plugins: {
        legend: { display: Boolean(series), position: 'top', align: 'end', labels: { boxWidth: 10, color: tick } },
        tooltip: {
          displayColors: Boolean(series),
          callbacks: {
            title: (items) => {
              const [a, b] = bucketRange(shown.h, items[0].dataIndex);
              return formatTime(a) + ' – ' + formatTime(b).slice(11);
            },
            label: (item) => (shown.series ? item.dataset.label + ': ' : '') + formatCount(item.raw),
          },
        },
      },
      scales: {
        x: { stacked: true, ticks: { color: tick, maxRotation: 0, autoSkipPadding: 16 }, grid: { display: false } },
        y: {
          stacked: true, beginAtZero: true, ticks: { color: tick, precision: 0, callback: (v) => formatCount(v) },
          grid: { color: grid },
        },
      },
    },
  });
}

// The labels follow the zone, the colours the theme.
export function redrawChart() {
  if (shown) drawChart(shown.h, shown.series);
}

// A drag across the chart picks the buckets under it: `onRange(startMs,
// endMs)`.
export function initChartDrag(onRange) {
  const canvas = $('history-chart');
  const band = $('history-band');
  let startX = null;
  const bucketAt = (x) => {
    if (!chart || !shown) return null;
    const i = Math.round(chart.scales.x.getValueForPixel(x));
    return Math.max(0, Math.min(shown.h.counts.length - 1, i));
  };
  const xOf = (e) => e.clientX - canvas.getBoundingClientRect().left;
  canvas.addEventListener('pointerdown', (e) => {
    if (!chart) return;
    startX = xOf(e);
    canvas.setPointerCapture(e.pointerId);
    band.style.left = startX + 'px';
    band.style.width = '0px';
    band.hidden = false;
  });
  canvas.addEventListener('pointermove', (e) => {
    if (startX === null) return;
    const x = xOf(e);
    band.style.left = Math.min(x, startX) + 'px';
    band.style.width = Math.abs(x - startX) + 'px';
  });
  canvas.addEventListener('pointerup', (e) => {
    if (startX === null) return;
    const x = xOf(e);
    band.hidden = true;
    const a = bucketAt(Math.min(x, startX));
    const b = bucketAt(Math.max(x, startX));
    startX = null;
    if (a === null || b === null) return;
    onRange(bucketRange(shown.h, a)[0], bucketRange(shown.h, b)[1]);
  });
  onTimeZoneChange(redrawChart);
  onThemeChange(redrawChart);
}

// Loads Chart.js once.
export function loadChartLibrary() {
  if (window.Chart || $('chart-library')) return Promise.resolve();
  return new Promise((resolve) => {
    const script = el('script', { id: 'chart-library', src: '/assets/vendor/chart.min.js' });
    script.addEventListener('load', resolve);
    script.addEventListener('error', resolve);
    document.head.appendChild(script);
  });
}
