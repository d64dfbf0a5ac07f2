// Section 6: the about dialog, shown by window.__nimbraShowAbout(), with an update check.
(function () {
  'use strict';
  try {
    var CURRENT_VERSION = '@PROJECT_VERSION@';
    var MANIFEST_URL = 'https://@NIMBRA_PRIMARY_DOMAIN@/desktop-version.json';
    var SVG_NS = 'http://www.w3.org/2000/svg';

    var STYLE = [
      '#nimbra-about-overlay { position: fixed; top: 0; left: 0; right: 0; bottom: 0;' +
        ' background: rgba(0,0,0,0.6); z-index: 200000; display: none; align-items: center;' +
        ' justify-content: center; -webkit-backdrop-filter: blur(4px);' +
        ' backdrop-filter: blur(4px); }',
      '#nimbra-about-overlay.visible { display: flex; }',
      '#nimbra-about-dialog { background: #141619; border: 1px solid #252729;' +
        ' border-radius: 12px; padding: 32px 40px; text-align: center;' +
        " font-family: 'DM Sans', sans-serif; min-width: 280px;" +
        ' box-shadow: 0 20px 60px rgba(0,0,0,0.5); }',
      '.about-mark { display: block; width: 64px; height: 64px; margin: 0 auto 16px; }',
      ".about-name { font-family: 'IBM Plex Mono', monospace; font-size: 18px;" +
        ' font-weight: 500; color: #78756f; letter-spacing: 0.08em; margin-bottom: 4px; }',
      '.about-name .sep { color: #b87a45; }',
      '.about-version { font-size: 13px; color: #6b6862; margin-bottom: 16px; }',
      '.about-copy { font-size: 11px; color: #4a4844; margin: 0; }',
      '.about-update { font-size: 12px; color: #6b6862; margin-top: 12px; min-height: 16px; }',
      '.about-update a { color: #b87a45; text-decoration: none; }',
      '.about-update a:hover { text-decoration: underline; }'
    ].join('\n');

    var svg = function (name, attributes, parent) {
      var element = document.createElementNS(SVG_NS, name);
      Object.keys(attributes).forEach(function (key) {
        element.setAttribute(key, attributes[key]);
      });
      parent.appendChild(element);
      return element;
    };

    // Five dots as a plus sign, joined to the centre, over a soft accent glow.
    var buildMark = function () {
      var root = document.createElementNS(SVG_NS, 'svg');
      root.setAttribute('class', 'about-mark');
      root.setAttribute('viewBox', '6 -2 88 93');
      root.setAttribute('width', '64');
      root.setAttribute('height', '64');
      var gradient = svg('radialGradient', { id: 'glow-about' }, svg('defs', {}, root));
      svg('stop', { offset: '0%', 'stop-color': '#b87a45', 'stop-opacity': '0.25' }, gradient);
      svg('stop', { offset: '100%', 'stop-color': '#b87a45', 'stop-opacity': '0' }, gradient);
      var cx = 50;
      var cy = 45;
      svg('circle', { cx: cx, cy: cy, r: 36, fill: 'url(#glow-about)' }, root);
      var outer = [
        [50, 6, '#b87a45'],
        [12, 45, '#b87a45'],
        [88, 45, '#b87a45'],
        [50, 84, '#78756f']
      ];
      outer.forEach(function (dot) {
        svg('line', { x1: cx, y1: cy, x2: dot[0], y2: dot[1], stroke: '#78756f',
                      'stroke-width': 2 }, root);
      });
      outer.forEach(function (dot) {
        svg('circle', { cx: dot[0], cy: dot[1], r: 5, fill: dot[2] }, root);
      });
      svg('circle', { cx: cx, cy: cy, r: 5, fill: '#b87a45' }, root);
      return root;
    };

    var element = function (tag, className, text) {
      var node = document.createElement(tag);
      if (className) node.className = className;
      if (text) node.textContent = text;
      return node;
    };

    // Only a newer version is an update: first three numbers, a missing or non-numeric part
    // counting 0, as the banner compares. An older version in the manifest is not offered.
    var isNewer = function (remote, local) {
      var r = remote.split('.');
      var l = local.split('.');
      for (var i = 0; i < 3; i++) {
        var a = Number(r[i]) || 0;
        var b = Number(l[i]) || 0;
        if (a !== b) return a > b;
      }
      return false;
    };

    var statusLine = null;

    var checkForUpdates = function () {
      var line = statusLine;
      line.textContent = 'Checking for updates...';
      fetch(MANIFEST_URL, { credentials: 'omit', cache: 'no-cache' })
        .then(function (response) {
          return response.json();
        })
        .then(function (manifest) {
          if (manifest.version && isNewer(String(manifest.version), CURRENT_VERSION)) {
            line.textContent = 'Update available: v' + manifest.version;
            if (manifest.url) {
              var target = manifest.url;
              var link = element('a', '', 'Download');
              link.href = '#';
              link.addEventListener('click', function (event) {
                event.preventDefault();
                var api = window.electronAPI;
                if (api && typeof api.openExternal === 'function') api.openExternal(target);
              });
              line.appendChild(document.createTextNode(' \u2014 '));
              line.appendChild(link);
            }
          } else {
            line.textContent = "You're up to date";
          }
        })
        .catch(function () {
          line.textContent = '';
        });
    };

    var setup = function () {
      if (!document.head || !document.body) return;
      var style = document.createElement('style');
      style.textContent = STYLE;
      document.head.appendChild(style);

      var overlay = element('div');
      overlay.id = 'nimbra-about-overlay';
      var dialog = element('div');
      dialog.id = 'nimbra-about-dialog';
      var name = element('div', 'about-name');
      name.appendChild(document.createTextNode('NIMBRA'));
      name.appendChild(element('span', 'sep', '_'));
      name.appendChild(document.createTextNode('HQ'));
      statusLine = element('div', 'about-update');
      statusLine.id = 'nimbra-update-status';
      dialog.appendChild(buildMark());
      dialog.appendChild(name);
      dialog.appendChild(element('div', 'about-version', 'Version ' + CURRENT_VERSION));
      dialog.appendChild(statusLine);
      dialog.appendChild(element('p', 'about-copy', '\u00A9 2025 Nimbra HQ'));
      overlay.appendChild(dialog);
      document.body.appendChild(overlay);

      overlay.addEventListener('click', function (event) {
        if (event.target === overlay) overlay.classList.remove('visible');
      });
      document.addEventListener('keydown', function (event) {
        if (event.key === 'Escape' && overlay.classList.contains('visible')) {
          event.preventDefault();
          overlay.classList.remove('visible');
        }
      });

      window.__nimbraShowAbout = function () {
        overlay.classList.add('visible');
        checkForUpdates();
      };
    };

    // At document start there is no head or body yet: wait for the parsed document.
    if (document.head && document.body) setup();
    else document.addEventListener('DOMContentLoaded', setup);
  } catch (e) {
    // Leave the page as it is; the banner still runs.
  }
})();
