// Deep-link component: the links the application was opened with, and a subscription to
// links opened while it runs. Adds `deepLink` to the shell's page object when there is one.
(function () {
  'use strict';
  var Z = window.__ZORVANE__;
  if (!Z || typeof Z !== 'object' || !Z.core || typeof Z.core.invoke !== 'function') return;
  var invoke = Z.core.invoke;
  var event = Z.event;

  var api = Object.freeze({
    // The links of the last delivery (or of the launch), as texts; null when none.
    getCurrent: function () {
      return invoke('plugin:deep-link|get_current', {});
    },
    // Calls `handler` with the array of link texts of every "deep-link://new-url" event;
    // resolves to a function that ends the subscription.
    onOpenUrl: function (handler) {
      if (!event || typeof event.listen !== 'function') {
        return Promise.reject('events are not available');
      }
      return event.listen('deep-link://new-url', function (e) {
        handler(e && 'payload' in e ? e.payload : e);
      });
    }
  });
  Object.defineProperty(Z, 'deepLink', { value: api, enumerable: true });
})();
