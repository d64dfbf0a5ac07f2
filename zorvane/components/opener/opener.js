// Opener component: links meant for a new tab (target "_blank") with a web, mail or phone
// address, clicked by the user, go to the system's opener instead. Adds `opener` to the
// shell's page object when there is one, and routes links only then.
(function () {
  'use strict';
  var Z = window.__ZORVANE__;
  if (!Z || typeof Z !== 'object' || !Z.core || typeof Z.core.invoke !== 'function') return;
  var invoke = Z.core.invoke;
  var OPENABLE = /^(https?:\/\/|mailto:|tel:)/i;

  var api = Object.freeze({
    // Opens `path` (an http, https, mailto or tel address) with the system's opener.
    open: function (path) {
      return invoke('plugin:shell|open', { path: String(path) });
    }
  });
  Object.defineProperty(Z, 'opener', { value: api, enumerable: true });

  function linkOf(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeType === 1 && typeof node.href === 'string' &&
          (node.localName === 'a' || node.localName === 'area')) {
        return node;
      }
    }
    return null;
  }

  // Bubble phase on window: the page's own handlers run first, and a link they handled
  // (default prevented) is left alone. Only the user's own click: a script's click goes the
  // engine's way, where the window's opening budget applies.
  window.addEventListener('click', function (event) {
    if (!event.isTrusted || event.defaultPrevented || event.button !== 0) return;
    var link = linkOf(event);
    if (!link || String(link.target).toLowerCase() !== '_blank') return;
    var href = link.href;
    if (!OPENABLE.test(href)) return;
    event.preventDefault();
    api.open(href).catch(function () {});
  });
})();
