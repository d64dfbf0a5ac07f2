// Dialog component: native message, confirm, open and save dialogs, and the page's alert()
// and confirm() routed through them. Adds `dialog` to the shell's page object when there is
// one, and replaces alert/confirm only then.
(function () {
  'use strict';
  var Z = window.__ZORVANE__;
  if (!Z || typeof Z !== 'object' || !Z.core || typeof Z.core.invoke !== 'function') return;
  var invoke = Z.core.invoke;

  function text(value) {
    return value === undefined ? '' : String(value);
  }
  function options(opts) {
    return typeof opts === 'string' ? { title: opts } : opts || {};
  }

  var api = Object.freeze({
    message: function (message, opts) {
      var o = options(opts);
      return invoke('plugin:dialog|message', { message: text(message), title: o.title, kind: o.kind,
                                               okLabel: o.okLabel });
    },
    ask: function (message, opts) {
      var o = options(opts);
      return invoke('plugin:dialog|ask', { message: text(message), title: o.title, kind: o.kind,
                                           okLabel: o.okLabel, cancelLabel: o.cancelLabel });
    },
    confirm: function (message, opts) {
      var o = options(opts);
      return invoke('plugin:dialog|confirm', { message: text(message), title: o.title,
                                               kind: o.kind, okLabel: o.okLabel,
                                               cancelLabel: o.cancelLabel });
    },
    open: function (opts) {
      return invoke('plugin:dialog|open', { options: opts || {} });
    },
    save: function (opts) {
      return invoke('plugin:dialog|save', { options: opts || {} });
    }
  });
  Object.defineProperty(Z, 'dialog', { value: api, enumerable: true });

  // alert() answers nothing and never blocks the page; a refused call shows nothing.
  window.alert = function alert(message) {
    api.message(message).catch(function () {});
  };
  // confirm() answers a promise of the user's choice (rejected when the call is refused).
  window.confirm = function confirm(message) {
    return api.confirm(message);
  };
})();
