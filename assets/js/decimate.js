// Picks the samples a line plot needs at its pixel width. Series that share one
// time array are reduced together, so they keep the same samples and a hover
// reads all of them at one instant. Pure functions: the chart page calls them
// on every change of the time axis, and node's test runner loads this file.
(function (root) {
  'use strict';

  function everyIndex(n) {
    var out = new Array(n);
    for (var i = 0; i < n; i++) {
      out[i] = i;
    }
    return out;
  }

  // The first index in [0, n] whose time is not below t (times ascending).
  function lowerBound(xs, t) {
    var a = 0;
    var b = xs.length;
    while (a < b) {
      var m = (a + b) >> 1;
      if (xs[m] < t) { a = m + 1; } else { b = m; }
    }
    return a;
  }

  // The first index in [0, n] whose time is above t (times ascending).
  function upperBound(xs, t) {
    var a = 0;
    var b = xs.length;
    while (a < b) {
      var m = (a + b) >> 1;
      if (xs[m] <= t) { a = m + 1; } else { b = m; }
    }
    return a;
  }

  // The lowest and highest time.
  function timeSpan(xs) {
    var lo = Infinity;
    var hi = -Infinity;
    for (var i = 0; i < xs.length; i++) {
      var x = xs[i];
      if (typeof x === 'number' && x - x === 0) {
        if (x < lo) { lo = x; }
        if (x > hi) { hi = x; }
      }
    }
    return [lo, hi];
  }

  // Marks in keep the first and last sample of a stretch and the lowest and
  // highest of each series valid in it.
  function markStretch(keep, first, last, low, high, k) {
    keep[first] = 1;
    keep[last] = 1;
    for (var s = 0; s < k; s++) {
      if (low[s] >= 0) {
        keep[low[s]] = 1;
        keep[high[s]] = 1;
      }
    }
  }

  // Whether the line from a sample at time xa (outside [lo, hi]) to the sample
  // at time xb passes through the range.
  function crosses(xa, xb, lo, hi) {
    if (typeof xb !== 'number' || xb - xb !== 0) {
      return false;
    }
    return (xb >= lo && xb <= hi) || (xa < lo && xb > hi) || (xa > hi && xb < lo);
  }

  // Marks in keep, per pixel column and unbroken stretch of samples from..to,
  // what decimate keeps of them (see there).
  function markColumns(keep, xs, series, from, to, lo, hi, columns) {
    var k = series.length;
    var scale = hi > lo ? columns / (hi - lo) : 0;
    var low = new Int32Array(k);
    var high = new Int32Array(k);
    var column = -1;
    var pattern = -1;
    var first = -1;
    var last = -1;
    var gapRun = false;
    var s;
    var v;
    var i;
    var x;
    for (i = from; i <= to; i++) {
      x = xs[i];
      if (typeof x !== 'number' || x - x !== 0) {
        // A sample without a time breaks every line; one of a run is enough.
        if (first >= 0) {
          markStretch(keep, first, last, low, high, k);
          first = -1;
        }
        if (!gapRun) {
          keep[i] = 1;
        }
        gapRun = true;
        continue;
      }
      gapRun = false;
      if (x < lo || x > hi) {
        if (first >= 0) {
          markStretch(keep, first, last, low, high, k);
          first = -1;
        }
        if ((i > 0 && crosses(x, xs[i - 1], lo, hi)) || (i + 1 < xs.length && crosses(x, xs[i + 1], lo, hi))) {
          keep[i] = 1;
        }
        continue;
      }
      var c = Math.floor((x - lo) * scale);
      if (c >= columns) { c = columns - 1; }
      var p = 0;
      for (s = 0; s < k; s++) {
        v = series[s][i];
        if (typeof v === 'number' && v - v === 0) {
          p |= 1 << s;
        }
      }
      if (first < 0 || c !== column || p !== pattern) {
        if (first >= 0) {
          markStretch(keep, first, last, low, high, k);
        }
        column = c;
        pattern = p;
        first = i;
        for (s = 0; s < k; s++) {
          low[s] = (p >> s) & 1 ? i : -1;
          high[s] = low[s];
        }
      } else {
        for (s = 0; s < k; s++) {
          if (low[s] >= 0) {
            v = series[s][i];
            if (v < series[s][low[s]]) { low[s] = i; }
            if (v > series[s][high[s]]) { high[s] = i; }
          }
        }
      }
      last = i;
    }
    if (first >= 0) {
      markStretch(keep, first, last, low, high, k);
    }
  }

  // Marks in keep a sample beside the range, of times ascending, where its
  // line enters the range, or where it has no time (a break in every line)
  // and does not follow one. Gives whether it has no time.
  function markBeside(keep, xs, i, lo, hi, afterGap) {
    var x = xs[i];
    if (typeof x !== 'number' || x - x !== 0) {
      if (!afterGap) {
        keep[i] = 1;
      }
      return true;
    }
    if ((i > 0 && crosses(x, xs[i - 1], lo, hi)) || (i + 1 < xs.length && crosses(x, xs[i + 1], lo, hi))) {
      keep[i] = 1;
    }
    return false;
  }

  // The indices (ascending) of the samples of xs, and of the series ys (arrays
  // as long as xs), that draw the same picture over range [lo, hi] (null: the
  // whole series) split into `columns` pixel columns: per column and per
  // unbroken stretch the first, the last, and each series' lowest and highest
  // sample; the samples just outside the range whose line crosses into it; and
  // where a series has a gap (null, NaN), a sample of the gap, so its line
  // stays broken there. A series of at most four samples per column is
  // returned whole: reducing it would draw no fewer points. With `ascending`
  // (times never fall) only the samples around the range are read.
  function decimate(xs, ys, range, columns, ascending) {
    var n = xs ? xs.length : 0;
    var series = ys || [];
    columns = Math.max(1, Math.floor(columns) || 1);
    if (n <= 4 * columns) {
      return everyIndex(n);
    }
    var lo = Infinity;
    var hi = -Infinity;
    if (range) {
      lo = Math.min(range[0], range[1]);
      hi = Math.max(range[0], range[1]);
    } else {
      var span = timeSpan(xs);
      lo = span[0];
      hi = span[1];
    }
    if (!(lo <= hi)) {
      // No sample has a time: nothing can be placed.
      return [];
    }
    var keep = new Uint8Array(n);
    var from = 0;
    var to = n - 1;
    if (range && ascending) {
      // The range is one run of samples, and only the one on each side of
      // it can draw into it. The columns' loop then takes the same branches
      // as for the whole flight, so a zoom runs the code the first draw
      // compiled instead of falling back to the slow tier for two steps.
      var inside = lowerBound(xs, lo);
      var beyond = upperBound(xs, hi);
      var gap = inside > 0 && markBeside(keep, xs, inside - 1, lo, hi, false);
      markColumns(keep, xs, series, inside, beyond - 1, lo, hi, columns);
      if (beyond < n) {
        markBeside(keep, xs, beyond, lo, hi, gap && beyond === inside);
      }
      from = Math.max(0, inside - 1);
      to = Math.min(n - 1, beyond);
    } else {
      markColumns(keep, xs, series, 0, n - 1, lo, hi, columns);
    }
    return marked(keep, from, to);
  }

  // The indices from..to marked in keep. A loop of its own, compiled once
  // for whole flights and zooms alike.
  function marked(keep, from, to) {
    var out = [];
    for (var i = from; i <= to; i++) {
      if (keep[i] === 1) {
        out.push(i);
      }
    }
    return out;
  }

  // The samples of `detail` (ascending indices, the view and its surroundings)
  // with those of `overview` (the whole series) before and after it, so a pan
  // shows the rest of the line at the coarser resolution until it is redone.
  function mergeOutside(overview, detail) {
    if (detail.length === 0) {
      return overview.slice();
    }
    var from = detail[0];
    var to = detail[detail.length - 1];
    var out = [];
    var i = 0;
    while (i < overview.length && overview[i] < from) {
      out.push(overview[i++]);
    }
    for (var j = 0; j < detail.length; j++) {
      out.push(detail[j]);
    }
    while (i < overview.length && overview[i] <= to) {
      i++;
    }
    while (i < overview.length) {
      out.push(overview[i++]);
    }
    return out;
  }

  // values[index] for every index.
  function pick(values, indices) {
    var out = new Array(indices.length);
    for (var i = 0; i < indices.length; i++) {
      out[i] = values[indices[i]];
    }
    return out;
  }

  // The branches a flight's series take (typed arrays, whole and zoomed) run
  // once on a small series here: the first long flight's loop, compiled while
  // it runs, then has what it needs and does not fall back to the slow tier
  // halfway (tens of milliseconds on the first zoom).
  (function warmUp() {
    var xs = new Float64Array(64);
    var ys = new Float64Array(64);
    for (var i = 0; i < 64; i++) {
      xs[i] = i;
      ys[i] = i % 5;
    }
    decimate(xs, [ys, ys], null, 4, true);
    decimate(xs, [ys, ys], [10.5, 40.5], 4, true);
    decimate(xs, [ys], [30.2, 30.7], 2, true);
  })();

  var api = { decimate: decimate, mergeOutside: mergeOutside, pick: pick };
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.altrovaDecimate = api;
  }
})(this);
