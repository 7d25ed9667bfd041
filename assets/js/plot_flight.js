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
    var s = { t: [], altitude: [], throttleIn: [], throttleOut: [], voltage: [], current: [], energy: [] };
    var tOut = [];
    var tV300 = [];
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (!Array.isArray(r) || r.length < 4) {
        continue;
      }
      var t = sample(r, 1) / 1000;
      s.t.push(t);
      s.altitude.push(sample(r, 2) / 10);
      s.throttleIn.push(sample(r, 3));
      if (v300) {
        if (r.length < 7) {
          continue;
        }
        tV300.push(t);
        s.energy.push(sample(r, 4) / 10);
        s.current.push(sample(r, 5) / 10);
        s.voltage.push(sample(r, 6) / 10);
      } else if (r.length >= 5) {
        tOut.push(t);
        s.throttleOut.push(sample(r, 4) / 10);
      }
    }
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
    if (f5j !== null) {
      var height = parseIntField(map.F5J_height) / 10;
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
        var mins = map.flight_mins == null ? '0' : String(map.flight_mins);
        var secs = map.flight_secs == null ? '0' : String(map.flight_secs);
        var landingText = 'Landing: ' + mins.padStart(2, '0') + ':' + secs.padStart(2, '0');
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
    var values = s.throttleIn.concat(s.throttleOut).filter(function (v) { return !Number.isNaN(v); });
    if (values.length === 0) {
      return null;
    }
    var min = Infinity;
    var max = -Infinity;
    for (var i = 0; i < values.length; i++) {
      if (values[i] < min) { min = values[i]; }
      if (values[i] > max) { max = values[i]; }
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

  function axisName(index) {
    return index === 1 ? 'yaxis' : 'yaxis' + index;
  }

  function build(map) {
    var s = parseFlight(map);
    var colors = theme();
    var font = { family: 'Inter, Segoe UI, sans-serif', size: 12, color: colors.text };
    var altitudeInk = ink(ALTITUDE_COLOR, colors.dark);

    var traces = [{
      type: 'scatter', mode: 'lines', name: 'Altitude', x: s.t, y: s.altitude, yaxis: 'y',
      line: { color: altitudeInk, width: 2 }, hovertemplate: '%{y:.1f} m<extra>Altitude</extra>'
    }];
    var layout = {
      font: font,
      paper_bgcolor: colors.background,
      plot_bgcolor: colors.background,
      margin: { l: 64, r: 16, t: 8, b: 48 },
      showlegend: true,
      legend: { orientation: 'h', x: 0.5, xanchor: 'center', y: 1, yanchor: 'bottom', font: font },
      hovermode: 'x unified',
      dragmode: 'zoom',
      xaxis: {
        title: { text: 'Seconds' }, tickformat: 'd', showgrid: true, gridcolor: colors.grid, griddash: 'dash',
        gridwidth: 0.7, zeroline: false, linecolor: colors.zero, automargin: true, hoverformat: '.1f'
      },
      yaxis: {
        title: { text: 'Meters', font: { color: altitudeInk } }, tickfont: { color: altitudeInk },
        side: 'left', showgrid: true, gridcolor: colors.grid, griddash: 'dot', gridwidth: 0.7,
        zeroline: false, linecolor: colors.zero, fixedrange: true, automargin: true
      },
      annotations: eventLabels(map, s)
    };
    if (s.t.length === 0) {
      layout.annotations.push(noSamplesNote(colors));
    }
    var altitudeRange = altitudeAxisRange(s.altitude);
    if (altitudeRange) {
      layout.yaxis.range = altitudeRange.range;
      layout.yaxis.dtick = altitudeRange.dtick;
    }

    var pulses = throttleRange(s);
    var axisIndex = 2;
    SECONDARY.forEach(function (series) {
      var values = s[series.key];
      if (values.length === 0) {
        return;
      }
      var color = ink(series.color, colors.dark);
      var axis = {
        title: { text: series.title, font: { color: color, size: 10 } },
        tickfont: { color: color, size: 10 },
        overlaying: 'y', side: 'right', anchor: 'free', position: 1, autoshift: true,
        showgrid: false, zeroline: false, fixedrange: true, automargin: true, visible: series.shown
      };
      if (series.integer) {
        axis.tickformat = 'd';
        if (pulses) {
          axis.range = pulses;
        }
      }
      layout[axisName(axisIndex)] = axis;
      traces.push({
        type: 'scatter', mode: 'lines', name: series.name, x: s.times[series.key], y: values,
        yaxis: 'y' + axisIndex, line: { color: color, width: series.width },
        visible: series.shown ? true : 'legendonly',
        hovertemplate: '%{y}<extra>' + series.name + '</extra>'
      });
      axisIndex++;
    });
    return { traces: traces, layout: layout };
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

  // A secondary axis is shown exactly while its series is.
  function syncAxes(chart) {
    var update = {};
    var changed = false;
    (chart.data || []).forEach(function (trace) {
      if (!trace.yaxis || trace.yaxis === 'y') {
        return;
      }
      var name = axisName(parseInt(trace.yaxis.substring(1), 10));
      var shown = trace.visible === true || trace.visible === undefined;
      if (chart.layout[name] && chart.layout[name].visible !== shown) {
        update[name + '.visible'] = shown;
        changed = true;
      }
    });
    if (changed) {
      window.Plotly.relayout(chart, update);
    }
  }

  function applyPageColors() {
    var colors = theme();
    document.documentElement.style.setProperty('--page-background', colors.background);
    document.documentElement.style.setProperty('--page-text', colors.text);
  }
  applyPageColors();

  window.plotFlightData = function (map) {
    var chart = document.getElementById('chart');
    var figure = build(map);
    window.clearError();
    window.Plotly.purge(chart);
    return window.Plotly.newPlot(chart, figure.traces, figure.layout, config).then(function () {
      chart.on('plotly_restyle', function () { syncAxes(chart); });
    });
  };
})();
