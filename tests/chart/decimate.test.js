// The chart page's sample reduction, run by node's test runner.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { decimate, mergeOutside, pick } = require(path.join(__dirname, '../../assets/js/decimate.js'));

function times(n, step = 1) {
  return Array.from({ length: n }, (_, i) => i * step);
}

// The lowest and highest value per pixel column, as a full line draws it.
function columnExtremes(xs, ys, indices, lo, hi, columns) {
  const out = new Map();
  for (const i of indices) {
    if (xs[i] < lo || xs[i] > hi || ys[i] === null || Number.isNaN(ys[i])) {
      continue;
    }
    const c = Math.min(columns - 1, Math.floor((xs[i] - lo) * columns / (hi - lo)));
    const [min, max] = out.get(c) || [Infinity, -Infinity];
    out.set(c, [Math.min(min, ys[i]), Math.max(max, ys[i])]);
  }
  return out;
}

test('every column keeps the extremes of each series, first and last of the whole series', () => {
  const n = 20000;
  const xs = times(n, 0.1);
  const altitude = xs.map((t) => 1500 * Math.sin(t / 300) + 40 * Math.sin(t * 7));
  const throttle = xs.map((t, i) => (i % 997 === 0 ? 2000 : 1000 + (i % 13)));
  const columns = 300;
  const kept = decimate(xs, [altitude, throttle], null, columns);
  assert.ok(kept.length < n / 10, `kept ${kept.length}`);
  assert.equal(kept[0], 0);
  assert.equal(kept[kept.length - 1], n - 1);
  assert.deepEqual(kept, [...kept].sort((a, b) => a - b));
  assert.equal(new Set(kept).size, kept.length);
  const all = times(n);
  for (const ys of [altitude, throttle]) {
    assert.deepEqual(columnExtremes(xs, ys, kept, 0, xs[n - 1], columns),
      columnExtremes(xs, ys, all, 0, xs[n - 1], columns));
  }
  // Each single-sample spike of the throttle is there.
  for (let i = 0; i < n; i += 997) {
    assert.ok(kept.includes(i), `spike at ${i}`);
  }
});

test('a step keeps its column: the drop is drawn inside the column it falls in', () => {
  const n = 10000;
  const xs = times(n);
  const throttle = xs.map((t) => (t < 3333 ? 1900 : 1000));
  const kept = decimate(xs, [throttle], null, 100);
  const drop = kept.indexOf(3333);
  assert.ok(drop > 0);
  // The sample kept before it is high and in the same column (99.99 wide).
  assert.equal(throttle[kept[drop - 1]], 1900);
  assert.equal(Math.floor(kept[drop - 1] / 99.99), Math.floor(3333 / 99.99));
  // Between steps a flat column needs its first and last sample only.
  assert.ok(kept.length <= 2 * 100 + 2, `kept ${kept.length}`);
});

test('a zoomed range keeps the samples whose line enters it, and no others outside', () => {
  const n = 10000;
  const xs = times(n);
  const ys = xs.map((t) => Math.sin(t / 10));
  const kept = decimate(xs, [ys], [2000.5, 2999.5], 50);
  assert.equal(kept[0], 2000);
  assert.equal(kept[kept.length - 1], 3000);
  assert.ok(kept.length <= 50 * 4 + 2);
  // A range between two samples still draws the line across it.
  const sparse = [0, 10, 20, 30, 40, 50, 60, 70, 80, 90];
  assert.deepEqual(decimate(sparse, [sparse], [41, 49], 1), [4, 5]);
});

test('a range outside the data or an empty series keeps nothing', () => {
  const xs = times(1000);
  const ys = xs.map((t) => t % 7);
  assert.deepEqual(decimate(xs, [ys], [2000, 3000], 10), []);
  assert.deepEqual(decimate(xs, [ys], [-300, -100], 10), []);
  assert.deepEqual(decimate([], [[]], null, 10), []);
  assert.deepEqual(decimate([], [[]], [0, 1], 10), []);
});

test('a series of at most four samples per column comes back whole', () => {
  const xs = times(40);
  const ys = xs.map((t) => t * t);
  assert.deepEqual(decimate(xs, [ys], null, 10), times(40));
  assert.deepEqual(decimate(xs, [ys], [5, 6], 10), times(40));
  assert.notDeepEqual(decimate(xs, [ys], null, 9), times(40));
});

test('gaps stay gaps: null and NaN values, samples without a time', () => {
  const n = 5000;
  const xs = times(n);
  const ys = xs.map((t) => (t >= 1000 && t < 3000 ? null : t % 50));
  ys[4000] = NaN;
  const kept = decimate(xs, [ys], null, 20);
  const line = pick(ys, kept);
  // The line ends at the last value before the gap, breaks, and resumes at the first after it.
  const before = kept.indexOf(999);
  assert.ok(before >= 0);
  assert.equal(line[before + 1], null);
  assert.ok(kept.includes(3000));
  assert.ok(!kept.slice(before + 1, kept.indexOf(3000)).some((i) => ys[i] !== null));
  // A single NaN sample breaks the line too.
  assert.ok(kept.includes(3999) && kept.includes(4000) && kept.includes(4001));

  // A second series keeps its own extremes while the first is in a gap.
  const other = xs.map((t) => Math.cos(t / 30));
  const both = decimate(xs, [ys, other], null, 20);
  assert.deepEqual(columnExtremes(xs, other, both, 0, n - 1, 20), columnExtremes(xs, other, times(n), 0, n - 1, 20));

  // A run of samples without a time: one of them is kept, so the line breaks.
  const holed = xs.map((t) => (t >= 2000 && t < 2500 ? null : t));
  const keptHoled = decimate(holed, [xs], null, 20);
  assert.equal(keptHoled.filter((i) => holed[i] === null).length, 1);
  assert.ok(keptHoled.includes(1999) && keptHoled.includes(2500));
  // Times that are all missing place nothing.
  assert.deepEqual(decimate(new Array(500).fill(null), [times(500)], null, 10), []);
});

test('the overview fills in before and after the view\'s samples', () => {
  assert.deepEqual(mergeOutside([0, 10, 20, 30, 40], [12, 13, 14, 21, 22]), [0, 10, 12, 13, 14, 21, 22, 30, 40]);
  assert.deepEqual(mergeOutside([0, 10, 20], []), [0, 10, 20]);
  assert.deepEqual(mergeOutside([0, 10, 20], [0, 1, 20]), [0, 1, 20]);
});

test('with ascending times a range keeps what the full read keeps', () => {
  const xs = times(5000, 0.5);
  const ys = xs.map((t) => Math.sin(t) * t);
  const other = xs.map((t) => (t % 13 < 2 ? null : t % 7));
  const ranges = [[100.2, 900.7], [0, 2499.5], [-50, 10], [2400, 3000], [300, 300], [300.1, 300.3],
    [-20, -10], [3000, 4000], [500.5, 499.2]];
  for (const range of ranges) {
    assert.deepEqual(decimate(xs, [ys, other], range, 40, true), decimate(xs, [ys, other], range, 40),
      `range ${range}`);
  }
});
