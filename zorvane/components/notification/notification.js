// Notification component: the page's `Notification` becomes the system's notifications.
// Adds `notification` to the shell's page object when there is one, and replaces
// window.Notification only then.
(function () {
  'use strict';
  var Z = window.__ZORVANE__;
  if (!Z || typeof Z !== 'object' || !Z.core || typeof Z.core.invoke !== 'function') return;
  var invoke = Z.core.invoke;

  // The page's value of Notification.permission: "default" until the shell answers.
  var permission = 'default';
  function fromState(state) {
    return state === 'granted' || state === 'denied' ? state : 'default';
  }
  function refresh() {
    return invoke('plugin:notification|permission_state', {}).then(function (state) {
      permission = fromState(state);
      return permission;
    });
  }

  function isPermissionGranted() {
    return invoke('plugin:notification|is_permission_granted', {});
  }
  function requestPermission() {
    return invoke('plugin:notification|request_permission', {}).then(function (state) {
      permission = fromState(state);
      return permission;
    });
  }
  // options: { title, body, icon, tag, silent } or a title text.
  function sendNotification(options) {
    var o = typeof options === 'string' ? { title: options } : options || {};
    return invoke('plugin:notification|notify', { options: o });
  }

  var api = Object.freeze({
    isPermissionGranted: isPermissionGranted,
    requestPermission: requestPermission,
    sendNotification: sendNotification
  });
  Object.defineProperty(Z, 'notification', { value: api, enumerable: true });

  var Base = typeof EventTarget === 'function' ? EventTarget : Object;
  function Notification(title, options) {
    if (!(this instanceof Notification)) {
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    }
    if (arguments.length === 0) {
      throw new TypeError("Failed to construct 'Notification': 1 argument required.");
    }
    var self = Base === Object ? this : Reflect.construct(Base, [], new.target || Notification);
    var o = options || {};
    var fields = {
      title: String(title),
      body: o.body === undefined ? '' : String(o.body),
      icon: o.icon === undefined ? '' : String(o.icon),
      tag: o.tag === undefined ? '' : String(o.tag),
      silent: !!o.silent,
      data: o.data === undefined ? null : o.data
    };
    Object.keys(fields).forEach(function (k) {
      Object.defineProperty(self, k, { value: fields[k], enumerable: true });
    });
    self.onclick = self.onshow = self.onerror = self.onclose = null;
    var sent = { title: fields.title, body: fields.body, silent: fields.silent };
    if (fields.icon) sent.icon = fields.icon;
    if (fields.tag) sent.tag = fields.tag;
    sendNotification(sent)
        .then(function () {
          if (typeof self.onshow === 'function') self.onshow(new Event('show'));
        }, function () {
          if (typeof self.onerror === 'function') self.onerror(new Event('error'));
        });
    return self;
  }
  Notification.prototype = Object.create(Base.prototype);
  Notification.prototype.constructor = Notification;
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, 'permission', {
    get: function () { return permission; },
    enumerable: true
  });
  Notification.requestPermission = function (callback) {
    var answer = requestPermission();
    if (typeof callback === 'function') {
      answer.then(callback, function () { callback(permission); });
    }
    return answer;
  };
  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false
  });

  refresh().catch(function () {});
})();
