// Draws one flight data map: altitude on the left, the secondary series on
// the right (each axis shown only while its series is), seconds along the
// bottom. Every call replaces the chart that was there.
(function () {
  'use strict';

  var ALTITUDE_COLOR = '#194BAF';
  var LABEL_COLOR = '#011B50';

  // Legend name, axis title and colour of the secondary series, in the order
  // their axes are built. Only altitude and throttle input start shown.
  var SECONDARY = [
    { key: 'throttleIn', name: 'Throttle In', title: 'PWM In (µs)', color: '#095409', width: 1.5, shown: true, integer: true },
    { key: 'voltage', name: 'Voltage', title: 'Voltage (V)', color: '#00ACC7', width: 2, shown: false },
    { key: 'current', name: 'Current', title: 'Current (A)', color: '#FF6F00', width: 2, shown: false },
    { key: 'energy', name: 'Energy', title: 'Energy (W·min)', color: '#9A0000', width: 2, shown: false },
    { key: 'throttleOut', name: 'Throttle Out', title: 'PWM Out (µs)', color: '#9A0000', width: 2, shown: false, integer: true }
  ];

  function theme() {
    var t = window.altrovaTheme || {};
    var dark = !!t.dark;
    var colors = {
      dark: dark,
      background: t.background || (dark ? '#1b1b1f' : '#ffffff'),
      text: t.text || (dark ? '#e4e2e6' : '#1c1b1f'),
      grid: dark ? 'rgba(210, 223, 249, 0.22)' : '#D2DFF9',
      zero: dark ? 'rgba(228, 226, 230, 0.35)' : 'rgba(28, 27, 31, 0.35)'
    };
    // Event labels: white at 75 % on the light page, the page's own colour on the dark one.
    colors.labelBox = !dark ? 'rgba(255, 255, 255, 0.75)'
      : withAlpha(/^#[0-9a-fA-F]{6}$/.test(colors.background) ? colors.background : '#1b1b1f', 0.75);
    colors.labelBorder = dark ? 'rgba(228, 226, 230, 0.3)' : '#d0d0d0';
    return colors;
  }

  // The named inks are dark colours for a light page; on the dark theme they
  // are lifted to a readable lightness with their hue kept, as in the app.
  function ink(hex, dark) {
    var r = parseInt(hex.substr(1, 2), 16) / 255;
    var g = parseInt(hex.substr(3, 2), 16) / 255;
    var b = parseInt(hex.substr(5, 2), 16) / 255;
    var max = Math.max(r, g, b);
    var min = Math.min(r, g, b);
    var l = (max + min) / 2;
    if (!dark || l * 255 >= 150) {
      return hex;
    }
    var d = max - min;
    var h = 0;
    var sat = 0;
    if (d > 0) {
      sat = d / (1 - Math.abs(2 * l - 1));
      if (max === r) {
        h = ((g - b) / d) % 6;
      } else if (max === g) {
        h = (b - r) / d + 2;
      } else {
        h = (r - g) / d + 4;
      }
      h *= 60;
      if (h < 0) { h += 360; }
    }
    var lifted = 150 / 255;
    var c = (1 - Math.abs(2 * lifted - 1)) * sat;
    var x = c * (1 - Math.abs((h / 60) % 2 - 1));
    var m = lifted - c / 2;
    var rgb = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x]
      : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
    return '#' + rgb.map(function (v) {
      return ('0' + Math.round((v + m) * 255).toString(16)).slice(-2);
    }).join('').toUpperCase();
  }

  function parseIntField(value) {
    if (typeof value === 'number') {
      return Number.isFinite(value) ? Math.trunc(value) : -1;
    }
    if (typeof value === 'string' && /^\s*[+-]?\d+\s*$/.test(value)) {
      return parseInt(value, 10);
    }
    return -1;
  }

  // The logger's fields, as the app reads every number it shows
  // (utils/logger_fields): a number past its field is no value the logger wrote.
  var HEIGHT_DECIMETRES = [-2147483648, 2147483647];
  var DURATION_PART = [0, 254]; // a byte, 255 meaning "not available"

  // 'absent', 'notInteger', 'outOfRange' or 'value' (with the number).
  function readField(value, range) {
    var n;
    if (value === undefined || value === null) {
      return { kind: 'absent' };
    }
    if (typeof value === 'string') {
      var text = value.trim();
      if (!/^[+-]?\d+$/.test(text)) {
        return { kind: 'notInteger' };
      }
      n = Number(text);
    } else if (typeof value === 'number' && Number.isFinite(value) && Math.trunc(value) === value) {
      n = value;
    } else {
      return { kind: 'notInteger' };
    }
    return n < range[0] || n > range[1] ? { kind: 'outOfRange' } : { kind: 'value', value: n };
  }

  // parseIntField's number, none when it is past the field.
  function rangedIntField(value, range) {
    if (readField(value, range).kind === 'outOfRange') {
      return null;
    }
    var n = parseIntField(value);
    return n >= range[0] && n <= range[1] ? n : null;
  }

  // "mm:ss" as the flights list shows it: a missing part or one that is no
  // whole number counts as 0, a part past its byte (255 included) is no time.
  function durationText(mins, secs) {
    var parts = [mins, secs].map(function (value) {
      var read = readField(value, DURATION_PART);
      return read.kind === 'value' ? read.value : read.kind === 'outOfRange' ? null : 0;
    });
    if (parts[0] === null || parts[1] === null) {
      return '--:--';
    }
    return parts.map(function (n) { return String(n).padStart(2, '0'); }).join(':');
  }

  // Event times count only inside 0..1,000,000 ms.
  function eventMillis(value) {
    var ms = parseIntField(value);
    return ms >= 0 && ms <= 1000000 ? ms : null;
  }

  function sample(record, index) {
    var v = record[index];
    if (typeof v !== 'number') {
      throw new Error('sample ' + record[0] + ': entry ' + index + ' is not a number');
    }
    return v;
  }

  function parseFlight(map) {
    if (!map || typeof map !== 'object') {
      throw new Error('no flight data');
    }
    var records = map.records === undefined ? [] : map.records;
    if (!Array.isArray(records)) {
      throw new Error('"records" is not a list');
    }
    var v300 = map.data_ver === 300;
    // Typed arrays: a long flight's series are filled without growing or
    // boxing, and cut to the samples they got.
    var n = records.length;
    var t = new Float64Array(n);
    var altitude = new Float64Array(n);
    var throttleIn = new Float64Array(n);
    var tOut = new Float64Array(v300 ? 0 : n);
    var throttleOut = new Float64Array(v300 ? 0 : n);
    var tV300 = new Float64Array(v300 ? n : 0);
    var voltage = new Float64Array(v300 ? n : 0);
    var current = new Float64Array(v300 ? n : 0);
    var energy = new Float64Array(v300 ? n : 0);
    var count = 0;
    var countOut = 0;
    var countV300 = 0;
    for (var i = 0; i < n; i++) {
      var r = records[i];
      if (!Array.isArray(r) || r.length < 4) {
        continue;
      }
      var time = sample(r, 1) / 1000;
      t[count] = time;
      altitude[count] = sample(r, 2) / 10;
      throttleIn[count] = sample(r, 3);
      count++;
      if (v300) {
        if (r.length < 7) {
          continue;
        }
        tV300[countV300] = time;
        energy[countV300] = sample(r, 4) / 10;
        current[countV300] = sample(r, 5) / 10;
        voltage[countV300] = sample(r, 6) / 10;
        countV300++;
      } else if (r.length >= 5) {
        tOut[countOut] = time;
        throttleOut[countOut] = sample(r, 4) / 10;
        countOut++;
      }
    }
    var s = {
      t: t.subarray(0, count), altitude: altitude.subarray(0, count), throttleIn: throttleIn.subarray(0, count),
      throttleOut: throttleOut.subarray(0, countOut), voltage: voltage.subarray(0, countV300),
      current: current.subarray(0, countV300), energy: energy.subarray(0, countV300)
    };
    tOut = tOut.subarray(0, countOut);
    tV300 = tV300.subarray(0, countV300);
    // Series with a sample in every row share the one time array, so they are
    // reduced together and a hover reads them at the same sample.
    if (tOut.length === s.t.length) { tOut = s.t; }
    if (tV300.length === s.t.length) { tV300 = s.t; }
    s.times = { altitude: s.t, throttleIn: s.t, throttleOut: tOut, voltage: tV300, current: tV300, energy: tV300 };
    return s;
  }

  function altitudeAt(s, time) {
    for (var i = 0; i < s.t.length; i++) {
      if (s.t[i] >= time) {
        return s.altitude[i];
      }
    }
    return null;
  }

  function twoDigits(n) {
    var text = String(n);
    return text.length < 2 ? '0' + text : text;
  }

  // '#rrggbb' at an opacity, as CSS takes it.
  function withAlpha(hex, alpha) {
    var r = parseInt(hex.substr(1, 2), 16);
    var g = parseInt(hex.substr(3, 2), 16);
    var b = parseInt(hex.substr(5, 2), 16);
    return 'rgba(' + r + ', ' + g + ', ' + b + ', ' + alpha + ')';
  }

  // Centred on its point, then moved by (dx right, dy down) pixels; the label
  // colour is lifted on the dark theme like the other inks.
  function label(text, x, y, dx, dy) {
    var colors = theme();
    return {
      x: x, y: y, xref: 'x', yref: 'y', text: text, showarrow: false, xshift: dx, yshift: -dy,
      font: { size: 11, color: ink(LABEL_COLOR, colors.dark), family: 'Inter, Segoe UI, sans-serif' },
      bgcolor: colors.labelBox, bordercolor: colors.labelBorder, borderwidth: 1, borderpad: 3
    };
  }

  // Said in the middle of the plot when the flight has no samples to draw.
  function noSamplesNote(colors) {
    var texts = window.altrovaTexts || {};
    return {
      xref: 'paper', yref: 'paper', x: 0.5, y: 0.5, showarrow: false,
      text: escapeHtml(String(texts.noSamples || 'This flight has no recorded data')),
      font: { size: 15, color: colors.text, family: 'Inter, Segoe UI, sans-serif' }
    };
  }

  function eventLabels(map, s) {
    var labels = [];
    var f5j = eventMillis(map.F5J_millis);
    var heightDm = f5j === null ? null : rangedIntField(map.F5J_height, HEIGHT_DECIMETRES);
    if (heightDm !== null) {
      var height = heightDm / 10;
      labels.push(label('<b>F5J: ' + height.toFixed(1) + 'm</b>', f5j / 1000, height, 20, -30));
    }
    var off = eventMillis(map.throttle_shut_millis);
    if (off !== null) {
      var offTime = off / 1000;
      var offAltitude = altitudeAt(s, offTime);
      if (offAltitude !== null) {
        var text = 'Motor Off: ' + twoDigits(Math.trunc(offTime / 60)) + ':' + twoDigits(Math.trunc(offTime % 60));
        labels.push(label('<b>' + text + '</b>', offTime, offAltitude, -40, 40));
      }
    }
    var landing = eventMillis(map.landing_millis);
    if (landing !== null) {
      var landingTime = landing / 1000;
      var landingAltitude = altitudeAt(s, landingTime);
      if (landingAltitude !== null) {
        var landingText = 'Landing: ' + durationText(map.flight_mins, map.flight_secs);
        labels.push(label('<b>' + escapeHtml(landingText) + '</b>', landingTime, Math.max(landingAltitude, -5), -40, -40));
      }
    }
    return labels;
  }

  // Annotation texts are HTML to Plotly; the flight's own values are escaped.
  function escapeHtml(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  // Input and output pulses share one scale, 5 % wider than the values.
  function throttleRange(s) {
    var min = Infinity;
    var max = -Infinity;
    [s.throttleIn, s.throttleOut].forEach(function (values) {
      for (var i = 0; i < values.length; i++) {
        if (values[i] < min) { min = values[i]; }
        if (values[i] > max) { max = values[i]; }
      }
    });
    if (min > max) {
      return null;
    }
    var pad = (max - min) * 0.05;
    if (pad === 0) { pad = Math.abs(min) * 0.05; }
    if (pad === 0) { pad = 5; }
    return [min - pad, max + pad];
  }

  function niceStep(span) {
    if (!(span > 0)) {
      return 1;
    }
    var raw = span / 6;
    var power = Math.pow(10, Math.floor(Math.log10(raw)));
    var steps = [1, 2, 5, 10];
    for (var i = 0; i < steps.length; i++) {
      if (raw <= steps[i] * power) {
        return steps[i] * power;
      }
    }
    return 10 * power;
  }

  // The top of the altitude axis is one label interval above the highest value.
  function altitudeAxisRange(values) {
    var min = Infinity;
    var max = -Infinity;
    for (var i = 0; i < values.length; i++) {
      if (values[i] < min) { min = values[i]; }
      if (values[i] > max) { max = values[i]; }
    }
    if (!Number.isFinite(min)) {
      return null;
    }
    var step = niceStep(max - Math.min(min, 0));
    var bottom = Math.min(0, Math.floor(min / step) * step);
    var top = Math.ceil(max / step) * step + step;
    return { range: [bottom, top], dtick: step };
  }

  // Plotly keeps and changes the objects it is given.
  function copy(value) {
    return JSON.parse(JSON.stringify(value));
  }

  function axisName(index) {
    return index === 1 ? 'yaxis' : 'yaxis' + index;
  }

  // The series besides the altitude start as `chosen` says (name: shown), the
  // others as the table does.
  function build(map, chosen) {
    var s = parseFlight(map);
    var colors = theme();
    var font = { family: 'Inter, Segoe UI, sans-serif', size: 12, color: colors.text };
    var altitudeInk = ink(ALTITUDE_COLOR, colors.dark);

    // The whole samples of each trace, in trace order; the traces draw a part of them.
    var series = [{ name: 'Altitude', xs: s.t, ys: s.altitude, axis: null }];
    var traces = [{
      type: 'scatter', mode: 'lines', name: 'Altitude', x: [], y: [], yaxis: 'y',
      line: { color: altitudeInk, width: 2 }, hovertemplate: '%{y:.1f} m<extra>Altitude</extra>'
    }];
    var layout = {
      font: font,
      paper_bgcolor: colors.background,
      plot_bgcolor: colors.background,
      margin: { l: 64, r: 16, t: 8, b: 48 },
      // The legend is the page's own (drawLegend).
      showlegend: false,
      hovermode: 'x unified',
      dragmode: 'zoom',
      xaxis: {
        title: { text: 'Seconds' }, tickformat: 'd', showgrid: true, gridcolor: colors.grid, griddash: 'dash',
        gridwidth: 0.7, zeroline: false, linecolor: colors.zero, automargin: true, hoverformat: '.1f',
        // Labels past the page's edges are hidden by placeLabels.
        ticklabeloverflow: 'allow'
      },
      yaxis: {
        title: { text: 'Meters', font: { color: altitudeInk } }, tickfont: { color: altitudeInk },
        side: 'left', showgrid: true, gridcolor: colors.grid, griddash: 'dot', gridwidth: 0.7,
        zeroline: false, linecolor: colors.zero, fixedrange: true, automargin: true
      },
      annotations: s.t.length === 0 ? [noSamplesNote(colors)] : eventLabels(map, s)
    };
    if (s.t.length === 0) {
      // Nothing to measure: no scale, no grid, no legend and no event label
      // placed on nothing; the note alone on the plot.
      [layout.xaxis, layout.yaxis].forEach(function (axis) {
        axis.showticklabels = false;
        axis.showgrid = false;
        axis.showline = false;
        axis.title = { text: '' };
        axis.range = [0, 1];
      });
    }
    var altitudeRange = altitudeAxisRange(s.altitude);
    if (altitudeRange) {
      layout.yaxis.range = altitudeRange.range;
      layout.yaxis.dtick = altitudeRange.dtick;
    }

    var pulses = throttleRange(s);
    var axisIndex = 2;
    var secondary = [];
    SECONDARY.forEach(function (series) {
      var values = s[series.key];
      if (values.length === 0) {
        return;
      }
      var shown = chosen && Object.prototype.hasOwnProperty.call(chosen, series.name) ? chosen[series.name]
        : series.shown;
      var color = ink(series.color, colors.dark);
      var axisDef = {
        title: { text: series.title, font: { color: color, size: 10 } },
        tickfont: { color: color, size: 10 },
        overlaying: 'y', side: 'right', anchor: 'free', position: 1, autoshift: true,
        showgrid: false, zeroline: false, fixedrange: true, automargin: true
      };
      if (series.integer) {
        axisDef.tickformat = 'd';
        if (pulses) {
          axisDef.range = pulses;
        }
      }
      // A hidden series has no axis until it is shown (see refresh); Plotly
      // would make a plot of its own for an axis it is not given, so the
      // series waits on the altitude axis.
      var name = axisName(axisIndex);
      if (shown) {
        layout[name] = copy(axisDef);
      }
      var axis = { name: name, id: 'y' + axisIndex, def: axisDef };
      secondary.push({ name: series.name, xs: s.times[series.key], ys: values, axis: axis });
      traces.push({
        type: 'scatter', mode: 'lines', name: series.name, x: [], y: [],
        yaxis: shown ? axis.id : 'y', line: { color: color, width: series.width },
        visible: shown ? true : 'legendonly',
        hovertemplate: '%{y}<extra>' + series.name + '</extra>'
      });
      axisIndex++;
    });
    return { traces: traces, layout: layout, series: series.concat(secondary), legend: s.t.length > 0 };
  }

  var config = {
    responsive: true,
    displaylogo: false,
    showLink: false,
    showEditInChartStudio: false,
    showSendToCloud: false,
    scrollZoom: true,
    doubleClick: 'reset',
    modeBarButtonsToRemove: ['select2d', 'lasso2d', 'autoScale2d', 'toImage', 'zoomIn2d', 'zoomOut2d']
  };

  function isShown(trace) {
    return trace.visible === true || trace.visible === undefined;
  }

  // The plot's width in device pixels: one column per pixel.
  function plotColumns(chart) {
    var size = chart._fullLayout && chart._fullLayout._size;
    var width = size && size.w > 0 ? size.w : (chart.clientWidth || window.innerWidth || 1000);
    return Math.max(1, Math.ceil(width * (window.devicePixelRatio || 1)));
  }

  // Whole seconds along the time axis: Plotly steps by halves and less once
  // little time is shown, which the integer labels would repeat (34 35 35 36).
  // Its automatic step is the span over 5..10 ticks rounded up to 1, 2 or 5;
  // it falls below one second only where that rough step is at most 0.5.
  function wholeSecondTicks(chart, lo, hi, whole) {
    var xa = chart._fullLayout && chart._fullLayout.xaxis;
    var ticks = Math.min(9, Math.max(4, (xa && xa._length ? xa._length : 800) / 80)) + 1;
    return !whole && (hi - lo) / ticks <= 0.5;
  }

  // The part of the flight beyond a zoomed view is drawn at this many pixel
  // columns per column of the plot.
  var OUTLINE = 8;

  // What the traces draw of the whole samples for one view of the chart
  // ({ whole, lo, hi, columns, shown }): per pixel column the samples that
  // make the picture (decimate.js). Series with one time array are reduced
  // together, by those of them that are shown.
  function reduce(state, view) {
    var D = window.altrovaDecimate;
    var xs = new Array(state.series.length);
    var ys = new Array(state.series.length);
    state.groups.forEach(function (group) {
      var by = group.members.filter(function (i) { return view.shown[i]; });
      if (by.length === 0) {
        by = group.members;
      }
      var values = by.map(function (i) { return state.series[i].ys; });
      var key = by.join() + '/' + view.columns;
      if (group.overviewKey !== key) {
        group.overview = D.decimate(group.xs, values, null, view.columns, group.ascending);
        group.outline = D.decimate(group.xs, values, null, Math.ceil(view.columns / OUTLINE), group.ascending);
        group.overviewKey = key;
      }
      var indices = group.overview;
      if (!view.whole) {
        // The view in full detail (with the samples just outside whose lines
        // cross into it), the rest of the flight in outline: only a pan shows
        // it, until the pan ends and this is redone. Each draw of a zoom
        // walks every point the traces hold, seen or not.
        indices = D.mergeOutside(group.outline,
          D.decimate(group.xs, values, [view.lo, view.hi], view.columns, group.ascending));
      }
      var x = D.pick(group.xs, indices);
      group.members.forEach(function (i) {
        // A hidden series draws nothing and gets its samples when it is
        // shown. It keeps its first one: Plotly takes a trace without any
        // for one that is not there and turns it off altogether.
        xs[i] = view.shown[i] ? x : first(group.xs);
        ys[i] = view.shown[i] ? D.pick(state.series[i].ys, indices) : first(state.series[i].ys);
      });
    });
    return { x: xs, y: ys };
  }

  function first(values) {
    return values.length > 0 ? [values[0]] : [];
  }

  // Times that never fall (a logger's clock does not go back) let the
  // reduction read only the samples around a view.
  function ascending(xs) {
    for (var i = 1; i < xs.length; i++) {
      if (!(xs[i] >= xs[i - 1])) {
        return false;
      }
    }
    return true;
  }

  function drawState(series) {
    var groups = [];
    series.forEach(function (one, index) {
      var group = groups.find(function (g) { return g.xs === one.xs; });
      if (!group) {
        group = { xs: one.xs, members: [], overviewKey: null, overview: null, ascending: ascending(one.xs) };
        groups.push(group);
      }
      group.members.push(index);
    });
    return { series: series, groups: groups, drawn: null };
  }

  // The axis each trace is drawn on in a view, and the layout changes that
  // give a shown series its axis and take a hidden one's away.
  function axesFor(chart, state, view, layout) {
    return state.series.map(function (series, i) {
      if (!series.axis) {
        return 'y';
      }
      var exists = !!chart.layout[series.axis.name];
      if (view.shown[i] && !exists) {
        layout[series.axis.name] = copy(series.axis.def);
      } else if (!view.shown[i] && exists) {
        layout[series.axis.name] = null;
      }
      return view.shown[i] ? series.axis.id : 'y';
    });
  }

  // Whole-second ticks for a view, as layout changes; none while they stay.
  function tickChanges(chart, view, layout) {
    var linear = wholeSecondTicks(chart, view.lo, view.hi, view.whole);
    if (linear !== (chart.layout.xaxis.tickmode === 'linear')) {
      layout['xaxis.tickmode'] = linear ? 'linear' : 'auto';
      layout['xaxis.tick0'] = 0;
      layout['xaxis.dtick'] = linear ? 1 : null;
    }
  }

  function sameView(a, b) {
    return !!a && a.shown.join() === b.shown.join() && a.whole === b.whole
      && (b.whole || (a.lo === b.lo && a.hi === b.hi));
  }

  // After a change of the time range (zoom, pan, reset, resize) or of the
  // shown series (legend): the traces' samples for the new view, an axis for
  // each shown series and none for a hidden one, whole-second ticks, as one
  // update. Nothing when the chart draws that view already. With `shown`
  // (a legend tap) the series are shown as it says in the same update.
  function refresh(chart, state, shown) {
    var fullLayout = chart._fullLayout;
    if (!fullLayout || !fullLayout.xaxis || !chart.data) {
      return null;
    }
    var xa = fullLayout.xaxis;
    var view = {
      whole: xa.autorange === true,
      lo: Math.min(xa.range[0], xa.range[1]),
      hi: Math.max(xa.range[0], xa.range[1]),
      columns: plotColumns(chart),
      shown: shown || chart.data.map(isShown)
    };
    var restyled = chart.data.some(function (trace, i) {
      return isShown(trace) !== view.shown[i];
    });
    if (!restyled && sameView(state.drawn, view)) {
      // A narrower plot keeps its finer columns; a wider one needs more.
      if (view.columns <= state.drawn.columns) {
        return null;
      }
    }
    state.drawn = view;
    remember(state, view.shown);
    var layout = {};
    var data = reduce(state, view);
    data.yaxis = axesFor(chart, state, view, layout);
    tickChanges(chart, view, layout);
    if (restyled) {
      data.visible = view.shown.map(function (on) {
        return on ? true : 'legendonly';
      });
    }
    var sameAxes = !restyled && Object.keys(layout).length === 0 && chart.data.every(function (trace, i) {
      return trace.yaxis === data.yaxis[i];
    });
    if (!sameAxes) {
      return window.Plotly.update(chart, data, layout);
    }
    // New samples alone (a zoom, a pan): with a transition set, react
    // redraws just the traces, where an update would lay out and draw the
    // whole chart again.
    var traces = chart.data.map(function (trace, i) {
      return Object.assign({}, trace, { x: data.x[i], y: data.y[i] });
    });
    chart.layout.transition = { duration: 0 };
    return window.Plotly.react(chart, traces, chart.layout);
  }

  // The time range a relayout sets, when that is all it changes: what a zoom,
  // a pan or the reset ends with. Null for anything else.
  function timeRangeOf(chart, update) {
    var xa = chart._fullLayout && chart._fullLayout.xaxis;
    if (!xa || !update || typeof update !== 'object' || Object.keys(update).length === 0) {
      return null;
    }
    var range = xa.range.slice();
    var whole = false;
    var ranged = false;
    for (var key in update) {
      var value = update[key];
      if (key === 'xaxis.autorange' && value === true) {
        whole = true;
      } else if (key === 'xaxis.range' && Array.isArray(value) && value.length === 2) {
        range = value.slice();
        ranged = true;
      } else if (key === 'xaxis.range[0]' || key === 'xaxis.range[1]') {
        range[key === 'xaxis.range[0]' ? 0 : 1] = value;
        ranged = true;
      } else {
        return null;
      }
    }
    if (whole === ranged || !range.every(Number.isFinite)) {
      return null;
    }
    return { whole: whole, lo: Math.min(range[0], range[1]), hi: Math.max(range[0], range[1]) };
  }

  // Puts the samples of a new time range into the traces before Plotly draws
  // that range, so the relayout draws them at once: one draw for the step
  // where the relayout would draw the old samples and refresh the new ones.
  // Gives the layout changes to add to the relayout, or null where the
  // relayout is left alone (refresh follows it).
  function prepareRange(chart, state, update) {
    var range = timeRangeOf(chart, update);
    var full = chart._fullData;
    if (!range || !chart.data || !full || !chart.calcdata || full.length !== chart.data.length) {
      return null;
    }
    var view = {
      whole: range.whole, lo: range.lo, hi: range.hi, columns: plotColumns(chart), shown: chart.data.map(isShown)
    };
    var layout = {};
    var axes = axesFor(chart, state, view, layout);
    var plain = Object.keys(layout).length === 0 && full.every(function (trace, i) {
      return trace.index === i && trace._input === chart.data[i] && chart.data[i].yaxis === axes[i]
        && trace._module && typeof trace._module.calc === 'function';
    });
    if (!plain) {
      return null;
    }
    tickChanges(chart, view, layout);
    var data = reduce(state, view);
    full.forEach(function (trace, i) {
      chart.data[i].x = trace.x = data.x[i];
      chart.data[i].y = trace.y = data.y[i];
      trace._length = Math.min(data.x[i].length, data.y[i].length);
      if (trace.visible !== true) {
        return;
      }
      // What Plotly's own calc step makes of a trace, which a range change skips.
      trace._extremes = {};
      var cd = trace._length > 0 ? trace._module.calc(chart, trace) : [];
      if (!Array.isArray(cd) || !cd[0]) {
        cd = [{ x: undefined, y: undefined }];
      }
      cd[0].t = cd[0].t || {};
      cd[0].trace = trace;
      chart.calcdata[i] = cd;
    });
    state.drawn = view;
    return layout;
  }

  // A time label that would reach past the page's edges is hidden, as
  // Plotly's own 'hide past div' does; Plotly measured each label in a copy
  // of its own, once for every label at each draw of the axis, which made
  // most of a zoom step. Here each label's own box is read once the axis is
  // drawn. And an event label whose point is on the plot is moved inwards as
  // far as it would reach past the plot's edges, where it covered an axis
  // title or the legend (the native chart keeps its labels inside so too).
  // Every box is read before anything is changed: a change between two reads
  // would lay the page out again for the second.
  function placeLabels(chart) {
    var fullLayout = chart._fullLayout;
    var paper = fullLayout && fullLayout._paper && fullLayout._paper.node();
    if (!paper) {
      return;
    }
    var origin = paper.getBoundingClientRect();
    var ticks = [];
    var labels = chart.querySelectorAll('.xaxislayer-above .xtick');
    for (var i = 0; i < labels.length; i++) {
      var text = labels[i].querySelector('text');
      if (text) {
        var box = labels[i].getBoundingClientRect();
        ticks.push([text, box.left - origin.left < 0 || box.right - origin.left > fullLayout.width]);
      }
    }
    var shifts = labelShifts(chart, fullLayout, origin);
    ticks.forEach(function (tick) {
      tick[0].style.opacity = tick[1] ? 0 : 1;
    });
    shifts.forEach(function (shift) {
      var group = shift[0];
      group.altrovaShift = [shift[1], shift[2]];
      if (shift[1] === 0 && shift[2] === 0) {
        group.removeAttribute('transform');
      } else {
        group.setAttribute('transform', 'translate(' + shift[1] + ',' + shift[2] + ')');
      }
    });
  }

  // How far each event label drawn on the chart is to be moved to lie inside
  // the plot: [its group, right, down]. Plotly draws none whose point is off
  // the axes' ranges.
  function labelShifts(chart, fullLayout, origin) {
    var size = fullLayout._size;
    var xa = fullLayout.xaxis;
    var ya = fullLayout.yaxis;
    var annotations = fullLayout.annotations || [];
    if (!size || !xa || !ya) {
      return [];
    }
    var left = origin.left + size.l;
    var top = origin.top + size.t;
    var right = left + size.w;
    var bottom = top + size.h;
    var within = function (value, range) {
      return value >= Math.min(range[0], range[1]) && value <= Math.max(range[0], range[1]);
    };
    var shifts = [];
    var groups = chart.querySelectorAll('.infolayer g.annotation');
    for (var i = 0; i < groups.length; i++) {
      var group = groups[i];
      var options = annotations[Number(group.getAttribute('data-index'))];
      if (!options || options.xref !== 'x' || options.yref !== 'y'
          || !within(options.x, xa.range) || !within(options.y, ya.range)) {
        continue;
      }
      // The box as Plotly placed it, without a move of ours that it kept.
      var moved = group.altrovaShift || [0, 0];
      var box = group.getBoundingClientRect();
      var l = box.left - moved[0];
      var r = box.right - moved[0];
      var t = box.top - moved[1];
      var b = box.bottom - moved[1];
      var dx = l < left ? left - l : r > right ? Math.max(right - r, left - l) : 0;
      var dy = t < top ? top - t : b > bottom ? Math.max(bottom - b, top - t) : 0;
      if (dx !== 0 || dy !== 0 || moved[0] !== 0 || moved[1] !== 0) {
        shifts.push([group, dx, dy]);
      }
    }
    return shifts;
  }

  function applyPageColors() {
    var colors = theme();
    document.documentElement.style.setProperty('--page-background', colors.background);
    document.documentElement.style.setProperty('--page-text', colors.text);
  }
  applyPageColors();

  // The flight on the chart: its whole samples and what is drawn of them.
  var current = null;
  // Which series besides the altitude the user has shown or hidden, by name:
  // the next flight starts so, as the native chart's does.
  var chosen = {};
  function remember(state, shown) {
    if (rehearsing) {
      return;
    }
    state.series.forEach(function (series, i) {
      if (series.axis) {
        chosen[series.name] = shown[i];
      }
    });
  }
  var onLabelsDrawn = function () {
    var chart = document.getElementById('chart');
    placeLabels(chart);
    if (chart.data) {
      markLegend(chart.data.map(isShown));
    }
  };
  var onViewChange = function () {
    return current ? refresh(document.getElementById('chart'), current) : null;
  };
  // The chart's legend is the page's own, above the chart (plotly.css).
  // Plotly's was centred on the plot, which narrows and widens as an axis
  // comes or goes, so its entries moved under the pointer, and it wrapped on
  // the plot's width; and a tap on it could land on the cover that Plotly
  // lays over the page while a drag runs. Each entry here is as wide as its
  // name and the legend is centred on the page, so an entry stays where it
  // is until the page's width changes. The entries stay the same elements
  // from one flight to the next, so a tap pressed before the next flight is
  // drawn and released after it is a click all the same.
  function drawLegend(traces, shown) {
    var legend = document.getElementById('legend');
    while (legend.children.length > traces.length) {
      legend.removeChild(legend.lastChild);
    }
    traces.forEach(function (trace, i) {
      var entry = legend.children[i];
      if (!entry) {
        entry = document.createElement('div');
        entry.className = 'entry';
        var swatch = document.createElement('span');
        swatch.className = 'swatch';
        entry.appendChild(swatch);
        entry.appendChild(document.createElement('span'));
        // A click: the press and the release on this entry.
        entry.addEventListener('click', function () {
          tapLegend(i);
        });
        legend.appendChild(entry);
      }
      entry.firstChild.style.borderTopColor = trace.line.color;
      entry.firstChild.style.borderTopWidth = trace.line.width + 'px';
      if (entry.lastChild.textContent !== trace.name) {
        entry.lastChild.textContent = trace.name;
      }
    });
    legend.hidden = !shown;
    markLegend(traces.map(isShown));
  }

  function markLegend(shown) {
    var entries = document.getElementById('legend').children;
    for (var i = 0; i < entries.length; i++) {
      entries[i].classList.toggle('off', !shown[i]);
    }
  }

  // A tap on a legend entry shows or hides its series at once, in one update
  // with its samples and its axis.
  function tapLegend(index) {
    var chart = document.getElementById('chart');
    if (current && chart.data && chart.data[index]) {
      var shown = chart.data.map(isShown);
      shown[index] = !shown[index];
      markLegend(shown);
      refresh(chart, current, shown);
    }
  }

  // A drag or wheel zoom, a pan and the double-click reset end in Plotly's
  // GUI relayout, a script's zoom in its API one: both take the new samples
  // along. The GUI one marks its edits as the user's, as Plotly's own does.
  var plainRelayout = window.Plotly.relayout;
  var relayout = function (gd, update) {
    var chart = typeof gd === 'string' ? document.getElementById(gd) : gd;
    if (arguments.length === 2 && current && chart && chart.id === 'chart') {
      var more = prepareRange(chart, current, update);
      if (more && Object.keys(more).length > 0) {
        return plainRelayout(gd, Object.assign({}, update, more));
      }
    }
    return plainRelayout.apply(null, arguments);
  };
  window.Plotly.relayout = relayout;
  window.Plotly.register({
    moduleType: 'apiMethod', name: '_guiRelayout', fn: function (gd) {
      gd._fullLayout._guiEditing = true;
      var done = relayout.apply(null, arguments);
      gd._fullLayout._guiEditing = false;
      return done;
    }
  });

  // Every change of the time range (zoom, pan, reset, resize) and of the
  // shown series (legend) redraws from the whole samples; every draw of the
  // time axis (a whole one, and each move of a pan or wheel zoom) hides the
  // labels past the page.
  function listen(chart) {
    ['plotly_relayout', 'plotly_restyle'].forEach(function (event) {
      chart.removeListener(event, onViewChange);
      chart.on(event, onViewChange);
    });
    ['plotly_afterplot', 'plotly_relayouting'].forEach(function (event) {
      chart.removeListener(event, onLabelsDrawn);
      chart.on(event, onLabelsDrawn);
    });
  }

  function drawFlight(chart, map, choice) {
    var figure = build(map, choice);
    // The first draw is of the whole flight at the container's width (the plot
    // is narrower by its margins: finer columns than pixels draw the same).
    var state = drawState(figure.series);
    state.drawn = {
      whole: true, lo: 0, hi: 0, columns: plotColumns(chart), shown: figure.traces.map(isShown)
    };
    var samples = reduce(state, state.drawn);
    figure.traces.forEach(function (trace, i) {
      trace.x = samples.x[i];
      trace.y = samples.y[i];
    });
    // Before the draw: the chart's height is the page's less the legend's.
    drawLegend(figure.traces, figure.legend);
    current = state;
    // Plotly keeps the size of its first draw until the page is resized: a
    // legend shown, hidden or in more or fewer rows than before resized the
    // chart's box, and the chart is drawn anew to fill it.
    var size = chart._fullLayout;
    if (size && chart.data && (size.width !== chart.clientWidth || size.height !== chart.clientHeight)) {
      window.Plotly.purge(chart);
    }
    // A chart on the page takes the next flight in place (react), which
    // spares building the plot's document anew.
    var draw = chart._fullLayout && chart.data ? window.Plotly.react : window.Plotly.newPlot;
    return draw(chart, figure.traces, figure.layout, config);
  }

  // The rehearsal's chart (see rehearse), cleared once its draws resolved;
  // a flight that came first clears it.
  var rehearsing = false;
  window.rehearsalOver = false;
  function endRehearsal() {
    window.rehearsalOver = true;
    if (!rehearsing) {
      return;
    }
    rehearsing = false;
    var chart = document.getElementById('chart');
    window.Plotly.purge(chart);
    current = null;
    chart.style.visibility = '';
    var legend = document.getElementById('legend');
    legend.textContent = '';
    legend.hidden = true;
    legend.style.visibility = '';
  }

  window.plotFlightData = function (map) {
    var chart = document.getElementById('chart');
    endRehearsal();
    window.clearError();
    return drawFlight(chart, map, chosen).then(function () {
      listen(chart);
      placeLabels(chart);
    });
  };

  // Plotly's code is compiled as it first runs: the page's first flight took
  // twice as long to draw, and its first zoom steps up to three times as long
  // as the later ones (50 to 80 ms). So once the page has loaded it draws a
  // short flight of its own, hidden, zooms it as a drag would, resets it and
  // clears the chart (about 0.4 s in all, most of it Plotly's first draw).
  // Each call is a task of its own: a flight that comes meanwhile waits for
  // one call at most, ends the rehearsal and is drawn.
  function rehearse() {
    var chart = document.getElementById('chart');
    if (!chart || window.rehearsalOver) {
      window.rehearsalOver = true;
      return;
    }
    var records = [];
    for (var i = 0; i < 3000; i++) {
      records.push([i, i * 200, Math.round(1000 * Math.sin(i / 900) + 30 * Math.sin(i / 7)), i < 300 ? 1900 : 1000,
        i, i < 300 ? 250 : 3, 120]);
    }
    var map = {
      data_ver: 300, F5J_millis: 30000, F5J_height: 1000, throttle_shut_millis: 30000, landing_millis: 590000,
      flight_mins: 9, flight_secs: 50, records: records
    };
    var steps = [function () {
      return drawFlight(chart, map, {}).then(function () {
        if (rehearsing) {
          listen(chart);
        }
      });
    }];
    var lo = 0;
    var hi = 600;
    for (var step = 0; step < 4; step++) {
      var mid = (lo + hi) / 2 + 7;
      var half = (hi - lo) / 4;
      steps.push(window.Plotly.relayout.bind(null, chart, { 'xaxis.range': [mid - half, mid + half] }));
      lo = mid - half;
      hi = mid + half;
    }
    steps.push(window.Plotly.relayout.bind(null, chart, { 'xaxis.autorange': true }));

    rehearsing = true;
    chart.style.visibility = 'hidden';
    document.getElementById('legend').style.visibility = 'hidden';
    function run(next) {
      if (!rehearsing || next >= steps.length) {
        endRehearsal(); // only time is lost when a call fails
        return;
      }
      var call;
      try {
        call = Promise.resolve(steps[next]());
      } catch (e) {
        call = Promise.reject(e);
      }
      call.then(function () {
        setTimeout(function () { run(next + 1); }, 0);
      }, endRehearsal);
    }
    run(0);
  }
  if (document.readyState === 'complete') {
    setTimeout(rehearse, 0);
  } else {
    window.addEventListener('load', function () { setTimeout(rehearse, 0); }, { once: true });
  }
})();
