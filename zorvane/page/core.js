// The shell's page API: window.__ZORVANE__ with core.invoke, the event functions and the
// window drag region. Runs at document start in the main frame, before the page's scripts
// and before the components' bundles, which add their own properties to the object.
//
// The invoke key lives only in this closure. Nothing the page can reach holds it: the fetch
// function and JSON.stringify are taken before the page runs, the request's options object
// has no prototype (so no page-defined getter on Object.prototype sees it), and the
// request body is built as text.
(function () {
  'use strict';
  if (window.top !== window.self || window.__ZORVANE__) return;

  var INVOKE_KEY = '__ZORVANE_INVOKE_KEY__';
  var IPC_URL = '__ZORVANE_IPC_URL__';

  var fetchNative = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var encode = encodeURIComponent;
  var createObject = Object.create;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var PromiseNative = Promise;

  function textOf(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // Calls a native command. Resolves with its JSON result; rejects with the failure text.
  function invoke(command, args) {
    var body;
    try {
      var argsText = stringify(args === undefined || args === null ? {} : args);
      body = '{"key":' + stringify(INVOKE_KEY) + ',"args":' + (argsText === undefined ? '{}' : argsText) + '}';
    } catch (error) {
      return PromiseNative.reject(textOf(error));
    }
    var init = createObject(null);
    init.method = 'POST';
    init.body = body;
    init.credentials = 'omit';
    init.cache = 'no-store';
    return fetchNative(IPC_URL + encode(String(command)), init).then(
      function (response) {
        return response.json().then(function (value) {
          if (response.status === 200) return value;
          throw typeof value === 'string' ? value : stringify(value);
        }, function (error) {
          throw 'unreadable answer to ' + command + ': ' + textOf(error);
        });
      },
      function (error) {
        throw textOf(error);
      });
  }

  // Events: page listeners by id; native code delivers through _deliver.
  var listeners = new Map();
  var nextListener = 1;

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }

  function listen(event, handler) {
    var id = nextListener++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(
      function () {
        return function () { return unlisten(event, id); };
      },
      function (error) {
        listeners.delete(id);
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  function deliver(event, payload) {
    listeners.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  var eventApi = freeze(define({ listen: listen, unlisten: unlisten, emit: emit }, '_deliver', {
    value: deliver
  }));

  var zorvane = {};
  define(zorvane, 'core', { value: freeze({ invoke: invoke }), enumerable: true });
  define(zorvane, 'event', { value: eventApi, enumerable: true });
  define(window, '__ZORVANE__', { value: zorvane, enumerable: false });

  // The drag region: a primary-button press directly on an element marked
  // data-zorvane-drag-region="" moves the window; a double click toggles maximised.
  window.addEventListener('mousedown', function (event) {
    var target = event.target;
    if (event.button !== 0 || !target || typeof target.getAttribute !== 'function') return;
    if (target.getAttribute('data-zorvane-drag-region') !== '') return;
    var command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command).catch(function () {});
  });
})();
