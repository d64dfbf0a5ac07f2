// Section 5: a thin loading bar under the title bar, one per document like the title bar: the
// engine also reports a finished load for a page shown again from its history cache.
(function () {
  'use strict';
  try {
    if (document.getElementById('nimbra-loading-bar')) return;
    if (!document.head || !document.body) return;

    var style = document.createElement('style');
    style.textContent = [
      '#nimbra-loading-bar { position: fixed; top: 30px; left: 0; right: 0; height: 1px;' +
        ' z-index: 100000; overflow: hidden; opacity: 0; transition: opacity 0.2s;' +
        ' pointer-events: none; }',
      '#nimbra-loading-bar.active { opacity: 1; }',
      '#nimbra-loading-bar .bar { width: 40%; height: 100%;' +
        ' background: linear-gradient(90deg, transparent, #b87a45, transparent);' +
        ' animation: nimbra-loading-slide 3s ease-in-out infinite; }',
      // Hidden, the bar stands still: a running animation has the engine draw a frame for
      // each display refresh, seen or not, for as long as the page is open.
      '#nimbra-loading-bar:not(.active) .bar { animation-play-state: paused; }',
      '@keyframes nimbra-loading-slide { from { transform: translateX(-100%); }' +
        ' to { transform: translateX(100%); } }'
    ].join('\n');
    document.head.appendChild(style);

    var bar = document.createElement('div');
    bar.id = 'nimbra-loading-bar';
    var inner = document.createElement('div');
    inner.className = 'bar';
    bar.appendChild(inner);
    document.body.appendChild(bar);

    window.addEventListener('beforeunload', function () {
      bar.classList.add('active');
    });
    window.addEventListener('load', function () {
      bar.classList.remove('active');
    });
    // A page restored from the history cache gets no load event, only this one; and a page
    // whose leaving came to nothing (a link answered without content) hears the shell's event.
    ['pageshow', 'zorvane:load-abandoned'].forEach(function (name) {
      window.addEventListener(name, function () {
        bar.classList.remove('active');
      });
    });

    window.__nimbraLoading = function (show) {
      if (show) bar.classList.add('active');
      else bar.classList.remove('active');
    };
  } catch (e) {
    // Failures are ignored.
  }
})();
