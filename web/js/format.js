// Numbers as the page shows them: every count with thousands separators
// ("2,134,567"), whatever the browser's language, so figures read the same
// on every desk.

const kCount = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

// "2,134,567"; "–" for a value that is not a number.
export function formatCount(n) {
  const v = Number(n);
  return Number.isFinite(v) ? kCount.format(v) : '–';
}

// "12.5" with `digits` decimals and separators: "1,234.5".
export function formatNumber(n, digits) {
  const v = Number(n);
  if (!Number.isFinite(v)) return '–';
  return v.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

// "1 entry", "2,134 entries": a count with its noun.
export function countOf(n, one, many) {
  return formatCount(n) + ' ' + (Number(n) === 1 ? one : many);
}
