// Section 7: a banner under the title bar when the update manifest names a newer version.
(function () {
  'use strict';
  try {
    var CURRENT_VERSION = '@PROJECT_VERSION@';
    var MANIFEST_URL = 'https://@NIMBRA_PRIMARY_DOMAIN@/desktop-version.json';
    var CHECK_DELAY_MS = 10000;

    // Numeric, first three parts only; a missing or non-numeric part counts as 0.
    var _isNewer = function (remote, local) {
      var r = remote.split('.');
      var l = local.split('.');
      for (var i = 0; i < 3; i++) {
        var a = Number(r[i]) || 0;
        var b = Number(l[i]) || 0;
        if (a > b) return true;
        if (a < b) return false;
      }
      return false;
    };

    // "Win" before "Mac" here, unlike the bridge's own test.
    var _platform = function () {
      var api = window.electronAPI;
      if (api && api.platform) return api.platform;
      var ua = String(navigator.userAgent);
      if (ua.indexOf('Win') !== -1) return 'win32';
      if (ua.indexOf('Mac') !== -1) return 'darwin';
      return 'linux';
    };

    var showBanner = function (version, target) {
      if (!document.body) return;
      var banner = document.createElement('div');
      banner.id = 'nimbra-update-banner';
      banner.style.cssText =
        'position:fixed;top:30px;left:0;right:0;z-index:99997;background:#1a1612;' +
        'border-bottom:1px solid #252729;padding:8px 16px;display:flex;align-items:center;' +
        'justify-content:center;gap:12px;font-family:"IBM Plex Mono",monospace;' +
        'font-size:11px;letter-spacing:0.06em;color:#a8a5a0;';

      var dot = document.createElement('span');
      dot.style.color = '#5a9e6f';
      dot.textContent = '\u25CF';
      banner.appendChild(dot);

      var text = document.createElement('span');
      text.textContent = 'Nimbra ' + version + ' is available';
      banner.appendChild(text);

      if (target) {
        var link = document.createElement('a');
        link.href = '#';
        link.textContent = 'Download';
        link.style.cssText = 'color:#b87a45;text-decoration:underline;margin-left:4px;';
        link.addEventListener('click', function (event) {
          event.preventDefault();
          var api = window.electronAPI;
          if (api && api.openExternal) api.openExternal(target);
        });
        banner.appendChild(link);
      }

      var close = document.createElement('button');
      close.type = 'button';
      close.textContent = '\u00D7';
      close.style.cssText =
        'background:none;border:none;color:#6b6862;cursor:pointer;font-size:14px;' +
        'margin-left:8px;padding:2px 6px;';
      close.addEventListener('click', function () {
        banner.remove();
      });
      banner.appendChild(close);

      document.body.appendChild(banner);
    };

    setTimeout(function () {
      fetch(MANIFEST_URL, { cache: 'no-store' })
        .then(function (response) {
          return response.json();
        })
        .then(function (manifest) {
          var version = manifest.version;
          if (!version || version === CURRENT_VERSION) return;
          if (!_isNewer(version, CURRENT_VERSION)) return;
          var downloads = manifest.downloads;
          var target = (downloads && downloads[_platform()]) || manifest.url;
          showBanner(version, target);
        })
        .catch(function () {
          // The banner is a courtesy: a failed check shows and logs nothing.
        });
    }, CHECK_DELAY_MS);
  } catch (e) {
    // Leave the page as it is.
  }
})();
