// Notification component: the page's `Notification` becomes the system's notifications.
// Adds `notification` to the shell's page object when there is one, and replaces
// window.Notification only then. As in a browser, a notification hears `show` once the
// desktop shows it (`error` when it cannot), and `click` and `close` as they happen.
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

  // The notifications shown, by the id the shell gave them; native code tells of their
  // clicks and closing through _event. As many as the shell remembers (the oldest go first:
  // integer keys are visited in ascending order).
  var shown = Object.create(null);
  var count = 0;
  function keep(id, n) {
    shown[id] = n;
    if (++count <= 100) return;
    for (var oldest in shown) {
      delete shown[oldest];
      count--;
      return;
    }
  }
  function tell(id, type) {
    var n = shown[id];
    if (!n || (type !== 'click' && type !== 'close')) return;
    if (type === 'close') {
      delete shown[id];
      count--;
    }
    fire(n, type);
  }

  var api = Object.freeze(Object.defineProperty({
    isPermissionGranted: isPermissionGranted,
    requestPermission: requestPermission,
    sendNotification: sendNotification
  }, '_event', { value: tell }));
  Object.defineProperty(Z, 'notification', { value: api, enumerable: true });

  var Base = typeof EventTarget === 'function' ? EventTarget : Object;
  var TYPES = ['show', 'error', 'click', 'close'];
  // The event reaches the listeners and the `on<type>` handler, which runs first, as the
  // handler set at construction would in a browser.
  function fire(n, type) {
    var event = new Event(type, { cancelable: type === 'click' });
    if (Base !== Object) {
      n.dispatchEvent(event);
    } else if (typeof n['on' + type] === 'function') {
      n['on' + type](event);
    }
  }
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
    if (Base !== Object) {
      TYPES.forEach(function (type) {
        self.addEventListener(type, function (event) {
          var handler = self['on' + type];
          if (typeof handler === 'function') handler.call(self, event);
        });
      });
    }
    var sent = { title: fields.title, body: fields.body, silent: fields.silent };
    if (fields.icon) sent.icon = fields.icon;
    if (fields.tag) sent.tag = fields.tag;
    sendNotification(sent)
        .then(function (id) {
          if (typeof id === 'number' && !shown[id]) keep(id, self);
          fire(self, 'show');
        }, function () {
          fire(self, 'error');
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
