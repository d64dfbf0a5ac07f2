// Window-state component: save and restore the size, position and state of windows. Adds
// `windowState` to the shell's page object when there is one.
(function () {
  'use strict';
  var Z = window.__ZORVANE__;
  if (!Z || typeof Z !== 'object' || !Z.core || typeof Z.core.invoke !== 'function') return;
  var invoke = Z.core.invoke;

  var StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63
  });
  function flagsOf(flags) {
    return flags === undefined ? StateFlags.ALL : flags >>> 0;
  }

  var api = Object.freeze({
    StateFlags: StateFlags,
    // Writes the state of every window to the state file now.
    saveWindowState: function (flags) {
      return invoke('plugin:window-state|save_window_state', { flags: flagsOf(flags) });
    },
    // Applies the stored state to the window `label`.
    restoreState: function (label, flags) {
      return invoke('plugin:window-state|restore_state', { label: String(label),
                                                          flags: flagsOf(flags) });
    },
    // Applies the stored state to the calling window.
    restoreStateCurrent: function (flags) {
      return invoke('plugin:window-state|restore_state', { flags: flagsOf(flags) });
    },
    // The state file's name.
    filename: function () {
      return invoke('plugin:window-state|filename', {});
    }
  });
  Object.defineProperty(Z, 'windowState', { value: api, enumerable: true });
})();
