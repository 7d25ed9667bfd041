// The app talks to this page only by posting window messages and by calling
// displayError. Both are in place before the rest of the page has loaded, so
// a call that arrives early is kept until the body exists.
(function () {
  'use strict';

  // The app's colours (window.altrovaTheme, set before any script runs) go on
  // the page before its body is parsed: a frame can be drawn while the
  // charting library at the end of the body loads, and it would show the
  // style sheet's white.
  var theme = window.altrovaTheme || {};
  if (theme.background) {
    document.documentElement.style.setProperty('--page-background', theme.background);
  }
  if (theme.text) {
    document.documentElement.style.setProperty('--page-text', theme.text);
  }

  function whenBodyReady(action) {
    // The chart script is one of the last of the body: wait for the parser.
    if (document.readyState !== 'loading') {
      action();
    } else {
      document.addEventListener('DOMContentLoaded', action, { once: true });
    }
  }

  // Texts come from the network (a logger's reply): shown as text, never as HTML.
  window.displayError = function (text) {
    var message = String(text);
    whenBodyReady(function () {
      var chart = document.getElementById('chart');
      if (window.Plotly && chart) {
        window.Plotly.purge(chart);
      }
      chart.hidden = true;
      document.getElementById('legend').hidden = true;
      var error = document.getElementById('error');
      error.textContent = message;
      error.hidden = false;
    });
  };

  window.clearError = function () {
    var error = document.getElementById('error');
    if (error) {
      error.textContent = '';
      error.hidden = true;
    }
    var chart = document.getElementById('chart');
    if (chart) {
      chart.hidden = false;
    }
  };

  // Tells the app that the answer to its last message is on the screen (the
  // chart, or the error in its place), so that it can take its cover away. Sent
  // as soon as the frame with it has been drawn: a frame callback runs just
  // before that frame is drawn, and a task it queues runs once the frame is
  // done. A timer stands in where no frames come (a hidden page).
  var NOTICE_PREFIX = 'altrova:';
  // A message that names its drawing gets it back in the notice.
  function tellDrawn(drawing) {
    var told = false;
    var notice = NOTICE_PREFIX + 'drawn' + (typeof drawing === 'number' ? ':' + drawing : '');
    var tell = function () {
      if (!told) {
        told = true;
        console.info(notice);
      }
    };
    window.requestAnimationFrame(function () { window.setTimeout(tell, 0); });
    window.setTimeout(tell, 500);
  }

  var handlers = {
    plotFlightData: function (args) {
      return window.plotFlightData(args[0]);
    }
  };

  function receive(data) {
    if (!data || typeof data !== 'object' || !Object.prototype.hasOwnProperty.call(handlers, data['function'])) {
      return;
    }
    var args = Array.isArray(data.args) ? data.args : [];
    var drawing = data.drawing;
    var drawn = function () { tellDrawn(drawing); };
    whenBodyReady(function () {
      var fail = function (e) {
        window.displayError('Error: ' + (e && e.message ? e.message : String(e)));
        drawn();
      };
      try {
        var result = handlers[data['function']](args);
        if (result && typeof result.then === 'function') {
          result.then(drawn, fail);
        } else {
          drawn();
        }
      } catch (e) {
        fail(e);
      }
    });
  }

  window.addEventListener('message', function (event) {
    receive(event.data);
  });

  // The app posts a flight of tens of thousands of records to this very
  // window: a message's structured clone writes and reads all of them again
  // (some 60 ms at 100,000). Handed over as it is, in a task of its own as the
  // message would be; nothing on the page keeps or changes it.
  var post = window.postMessage;
  window.postMessage = function (message, targetOrigin) {
    if (arguments.length === 2 && targetOrigin === '*' && message && typeof message === 'object'
        && Object.prototype.hasOwnProperty.call(handlers, message['function'])) {
      window.setTimeout(function () { receive(message); }, 0);
      return;
    }
    return post.apply(window, arguments);
  };
})();
