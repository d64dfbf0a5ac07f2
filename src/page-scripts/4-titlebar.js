// Section 4: the window's title bar, drawn by the page because the web view fills the window.
// Sections 4 and 5 also run alone, after every finished load, as the title-bar script.
(function () {
  'use strict';
  try {
    if (document.getElementById('electron-titlebar')) return;
    // At document start there is neither: the run after the finished load adds the bar.
    if (!document.head || !document.body) return;

    var style = document.createElement('style');
    style.textContent = [
      "@import url('https://@NIMBRA_FONT_HOST@/css2?family=IBM+Plex+Mono:wght@500&display=swap');",
      '#electron-titlebar { position: fixed; top: 0; left: 0; right: 0; height: 30px;' +
        ' background: #141619; border-bottom: 1px solid #252729; display: flex;' +
        ' align-items: center; justify-content: center; z-index: 99999;' +
        ' -webkit-user-select: none; user-select: none; -webkit-app-region: drag; }',
      "#electron-titlebar-text { font-family: 'IBM Plex Mono', monospace; font-size: 12px;" +
        ' font-weight: 500; color: #6b6862; letter-spacing: 0.5px; pointer-events: none; }',
      '#electron-titlebar-text .sep { color: #b87a45; }',
      '.electron-titlebar-btn { width: 46px; height: 30px; border: none;' +
        ' background: transparent; color: #a8a5a0; font-size: 12px; cursor: pointer;' +
        ' display: flex; align-items: center; justify-content: center;' +
        ' transition: background 0.15s; -webkit-app-region: no-drag; }',
      '.electron-titlebar-btn:hover { background: rgba(255,255,255,0.08); }',
      '.electron-titlebar-btn.close:hover { background: #c45c5c; color: #fff; }',
      'body { padding-top: 30px !important; }'
    ].join('\n');
    document.head.appendChild(style);

    var bar = document.createElement('div');
    bar.id = 'electron-titlebar';
    bar.setAttribute('data-zorvane-drag-region', '');

    var mark = document.createElement('span');
    mark.id = 'electron-titlebar-text';
    var sep = document.createElement('span');
    sep.className = 'sep';
    sep.textContent = '_';
    mark.appendChild(document.createTextNode('NIMBRA'));
    mark.appendChild(sep);
    mark.appendChild(document.createTextNode('HQ'));
    bar.appendChild(mark);

    // Not the bridge's platform value: only a real Windows user agent gets buttons.
    var onWindows =
      String(navigator.platform || '').indexOf('Win') !== -1 ||
      String(navigator.userAgent).indexOf('Windows') !== -1;
    if (onWindows) {
      var group = document.createElement('div');
      group.style.cssText =
        'position:absolute;right:0;top:0;display:flex;-webkit-app-region:no-drag;';
      [
        ['Minimize', '\u2500', 'minimize'],
        ['Maximize', '\u25A1', 'maximize'],
        ['Close', '\u2715', 'close']
      ].forEach(function (spec) {
        var button = document.createElement('button');
        button.type = 'button';
        button.className = 'electron-titlebar-btn' + (spec[2] === 'close' ? ' close' : '');
        button.title = spec[0];
        button.textContent = spec[1];
        button.addEventListener('click', function () {
          // Looked up at the click: the page may have replaced the object.
          var api = window.electronAPI;
          if (api && typeof api[spec[2]] === 'function') api[spec[2]]();
        });
        group.appendChild(button);
      });
      bar.appendChild(group);
    }

    document.body.insertBefore(bar, document.body.firstChild);
  } catch (e) {
    // Failures are ignored; the loading bar still runs.
  }
})();
