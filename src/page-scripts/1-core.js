// Nimbra desktop bridge: runs at the start of every main-frame document, before the page's own
// scripts. Sections 1 to 3 share this private scope; it closes at the end of section 3.
// Every section is guarded on its own, so one that fails leaves the later ones running.
(function () {
  'use strict';

  // Read before the suffix below is added: the platform test and the suffix both use it.
  var userAgent = String(navigator.userAgent);
  var platform = (function () {
    var nav = String(navigator.platform || '');
    if (nav.indexOf('Mac') !== -1 || userAgent.indexOf('Mac') !== -1) return 'darwin';
    if (nav.indexOf('Win') !== -1 || userAgent.indexOf('Win') !== -1) return 'win32';
    return 'linux';
  })();

  // Looked up anew at every call: the shell's object may come and go.
  function getInvoke() {
    var zorvane = window.__ZORVANE__;
    if (zorvane && zorvane.core && zorvane.core.invoke) {
      return zorvane.core.invoke.bind(zorvane.core);
    }
    return null;
  }

  function notAvailable() {
    return Promise.reject(new Error('Zorvane not available'));
  }

  function callNative(command, args) {
    var invoke = getInvoke();
    if (!invoke) return notAvailable();
    return invoke(command, args || {});
  }

  // Starts a call whose answer nobody waits for.
  function fireNative(command, args) {
    var invoke = getInvoke();
    if (invoke) invoke(command, args);
  }

  // Section 1: the bridge object, the root class, the user-agent suffix.
  try {
    var macOrWindows = platform === 'darwin' || platform === 'win32';
    var api = {
      isElectron: true,
      isZorvane: true,
      platform: platform,
      oauthViaBrowser: macOrWindows,
      workspaceTabs: true,
      turnstileFrames: true,
      watchFolder: true,
      pickWatchFolder: function () {
        return callNative('pick_watch_folder', {});
      },
      watchFolderStatus: function () {
        return callNative('watch_folder_status', {});
      },
      clearWatchFolder: function () {
        return callNative('clear_watch_folder', {});
      },
      scanWatchFolder: function () {
        return callNative('scan_watch_folder', {});
      },
      readWatchFile: function (relPath) {
        return callNative('read_watch_file', { relPath: relPath });
      },
      openExternal: function (url) {
        fireNative('open_external', { url: url });
      },
      printPdf: function (url) {
        if (typeof window.__zorvanePrint === 'function') window.__zorvanePrint(url);
      },
      openOAuthWindow: function (url) {
        fireNative('open_oauth_window', { url: url });
      },
      setBadgeCount: function (count) {
        var invoke = getInvoke();
        if (!invoke) return;
        try {
          Promise.resolve(invoke('set_badge_count', { count: count })).catch(function () {});
        } catch (e) {
          // A badge is cosmetic: no failure of it reaches the page.
        }
      },
      mailtoHandler: macOrWindows,
      getDefaultMailApp: function () {
        var invoke = getInvoke();
        return invoke ? invoke('default_mail_app_status') : notAvailable();
      },
      setDefaultMailApp: function () {
        var invoke = getInvoke();
        return invoke ? invoke('set_default_mail_app') : notAvailable();
      },
      minimize: function () {
        fireNative('window_minimize');
      },
      maximize: function () {
        fireNative('window_maximize');
      },
      close: function () {
        fireNative('window_close');
      }
    };
    window.electronAPI = api;
    window.desktopAPI = api;

    // The parser has already given the root its own classes; ours goes beside them.
    document.documentElement.classList.add('electron');

    try {
      Object.defineProperty(navigator, 'userAgent', {
        configurable: true,
        get: function () {
          return userAgent + ' Electron/Zorvane';
        }
      });
    } catch (e) {
      // The root class remains the page's sign.
    }
  } catch (e) {
    // Leave the page as it is; the later sections still run.
  }

