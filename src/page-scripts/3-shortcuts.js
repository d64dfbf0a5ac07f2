  // Section 3: browser-like keyboard shortcuts, Command on macOS and Control elsewhere.
  try {
    var SEARCH_FIELDS = '#search-input, #email-search, [name="search"], input[type="search"]';

    // The body's own CSS zoom, independent of the web view's zoom.
    var zoomBody = function (step) {
      if (!document.body) return;
      var zoom = parseFloat(document.body.style.zoom);
      if (!isFinite(zoom)) zoom = 1;
      zoom = step > 0 ? Math.min(2.0, zoom + step) : Math.max(0.5, zoom + step);
      document.body.style.zoom = String(zoom);
    };

    document.addEventListener('keydown', function (event) {
      var modifier = platform === 'darwin' ? event.metaKey : event.ctrlKey;
      if (!modifier) return;
      var key = event.key;
      if (key === 'r' || key === 'R') {
        event.preventDefault();
        location.reload();
      } else if (key === 'l' || key === 'L') {
        // Selector lists match in document order, whichever selector an element meets.
        var field = document.querySelector(SEARCH_FIELDS);
        if (field) {
          event.preventDefault();
          field.focus();
          if (typeof field.select === 'function') field.select();
        }
      } else if (key === '=' || key === '+') {
        event.preventDefault();
        zoomBody(0.1);
      } else if (key === '-') {
        event.preventDefault();
        zoomBody(-0.1);
      } else if (key === '0') {
        event.preventDefault();
        if (document.body) document.body.style.zoom = '1';
      } else if (key === '[') {
        event.preventDefault();
        history.back();
      } else if (key === ']') {
        event.preventDefault();
        history.forward();
      }
    });
  } catch (e) {
    // Leave the page as it is; the later sections still run.
  }
})();
