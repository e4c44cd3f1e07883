// The Server Stats view: six cards showing the latest host metrics sample,
// which the live feed delivers every three seconds whether or not the view
// is open.
import { $ } from './dom.js';

// Kilobytes per second as "12.3 KB/s", or "1.5 MB/s" above 1024.
function formatRate(kb) {
  const v = Number(kb) || 0;
  return v > 1024 ? (v / 1024).toFixed(1) + ' MB/s' : v.toFixed(1) + ' KB/s';
}

// The bar's width is the one style set from the script: it is data.
function setBar(id, percent) {
  $(id).style.width = Math.max(0, Math.min(100, Number(percent) || 0)) + '%';
}

export function updateMetrics(data) {
  if (!data) return;
  $('metric-cpu').textContent = Number(data.cpu).toFixed(1) + '%';
  $('metric-mem').textContent = Number(data.memory).toFixed(1) + '%';
  $('metric-disk').textContent = Number(data.disk).toFixed(1) + '%';
  $('metric-iowait').textContent = Number(data.io_wait).toFixed(2) + '%';
  $('metric-net').textContent = formatRate(data.net_in) + ' / ' + formatRate(data.net_out);
  $('metric-logsize').textContent = data.log_size;
  setBar('bar-cpu', data.cpu);
  setBar('bar-mem', data.memory);
  setBar('bar-disk', data.disk);
  setBar('bar-iowait', Number(data.io_wait) * 10);  // 10 % I/O wait fills the bar
}
