// The shell's page API: window.__ZORVANE__ with core.invoke, the event functions and the
// window drag region. Runs at document start in the main frame, before the page's scripts
// and before the components' bundles, which add their own properties to the object.
//
// The invoke key lives only in this closure. Nothing the page can reach holds it: the fetch
// function and JSON.stringify are taken before the page runs, the request's options object
// and its headers have no prototype (so no page-defined getter on Object.prototype sees
// them), and the request body is built as text.
(function () {
  'use strict';
  if (window.top !== window.self || window.__ZORVANE__) return;

  var INVOKE_KEY = '__ZORVANE_INVOKE_KEY__';
  var IPC_URL = '__ZORVANE_IPC_URL__';
  // The request's type names the key as well (kCallContentType in zorvane/backend.h): the
  // transport asks the engine for a request's body only when it does, since an engine cannot
  // give every body a page can send.
  var CALL_TYPE = 'text/plain;charset=UTF-8;key=' + INVOKE_KEY;

  var fetchNative = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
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

  // Large answers come apart from their fetch (the contract is in zorvane/backend.h, which
  // names the header and this receiver): the response carries only a token
  // (X-Zorvane-Deferred) and native code hands the answer text to `receive` in a few large
  // parts, before or after the fetch resolves. `waiting` holds the calls whose fetch has
  // resolved; `assembling` the parts received so far and `early` the answers complete before
  // their fetch resolved. Answers for tokens no call waits for are kept only while some fetch
  // is still open, so neither a made-up token nor a page gone meanwhile leaves anything
  // behind. A token is 128 random bits: a made-up one never matches a call.
  var waiting = createObject(null);
  var assembling = createObject(null);
  var early = createObject(null);
  var openFetches = 0;

  function isCount(n) {
    return typeof n === 'number' && n >= 0 && n <= 1e6 && n % 1 === 0;
  }

  function receive(token, status, index, count, part) {
    if (typeof token !== 'string' || typeof status !== 'number' || !isCount(index) ||
        !isCount(count) || index >= count || typeof part !== 'string') return;
    if (!waiting[token] && openFetches === 0) return;
    var answer = assembling[token];
    if (!answer) {
      answer = assembling[token] = { status: status, count: count, have: 0, parts: createObject(null) };
    }
    if (count !== answer.count || index in answer.parts) return;
    answer.parts[index] = part;
    if (++answer.have < answer.count) return;
    delete assembling[token];
    var body = '';
    for (var i = 0; i < answer.count; i++) body += answer.parts[i];
    var resolve = waiting[token];
    if (resolve) {
      delete waiting[token];
      resolve([answer.status, body]);
    } else {
      early[token] = [answer.status, body];
    }
  }

  function fetchClosed() {
    if (--openFetches > 0) return;
    early = createObject(null);
    var kept = createObject(null);
    for (var token in assembling) if (waiting[token]) kept[token] = assembling[token];
    assembling = kept;
  }

  // The answer's JSON text as invoke resolves or rejects with it.
  function answerOf(command, status, text) {
    var value;
    try {
      value = parse(text);
    } catch (error) {
      throw 'unreadable answer to ' + command + ': ' + textOf(error);
    }
    if (status === 200) return value;
    throw typeof value === 'string' ? value : stringify(value);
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
    var headers = createObject(null);
    headers['Content-Type'] = CALL_TYPE;
    init.headers = headers;
    init.credentials = 'omit';
    init.cache = 'no-store';
    openFetches++;
    return fetchNative(IPC_URL + encode(String(command)), init).then(
      function (response) {
        var token = response.headers.get('X-Zorvane-Deferred');
        if (!token) {
          fetchClosed();
          return response.text().then(function (text) {
            return answerOf(command, response.status, text);
          }, function (error) {
            throw 'unreadable answer to ' + command + ': ' + textOf(error);
          });
        }
        return new PromiseNative(function (resolve) {
          // Waiting before the fetch counts as closed, so that parts already here are kept.
          var delivered = early[token];
          delete early[token];
          if (delivered) resolve(delivered);
          else waiting[token] = resolve;
          fetchClosed();
        }).then(function (answer) { return answerOf(command, answer[0], answer[1]); });
      },
      function (error) {
        fetchClosed();
        throw textOf(error);
      });
  }

  // Events: page listeners by id; native code delivers through _deliver. Nothing here looks
  // up a built-in the page could have replaced (Map.prototype, Array.prototype...): the
  // table has no prototype and is walked with for-in, which visits integer keys in
  // ascending order, so listeners hear an event in the order they were added.
  var listeners = createObject(null);
  var nextListener = 1;
  var later = window.setTimeout.bind(window);

  function unlisten(event, id) {
    delete listeners[id];
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }

  function listen(event, handler) {
    var id = nextListener++;
    var entry = createObject(null);
    entry.event = String(event);
    entry.handler = handler;
    listeners[id] = entry;
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(
      function () {
        return function () { return unlisten(event, id); };
      },
      function (error) {
        delete listeners[id];
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  function deliver(event, payload) {
    for (var key in listeners) {
      var entry = listeners[key];
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event: event, id: +key, payload: payload });
      } catch (error) {
        later(function () { throw error; });
      }
    }
  }

  var eventApi = freeze(define({ listen: listen, unlisten: unlisten, emit: emit }, '_deliver', {
    value: deliver
  }));

  var zorvane = {};
  define(zorvane, 'core', { value: freeze({ invoke: invoke }), enumerable: true });
  define(zorvane, 'event', { value: eventApi, enumerable: true });
  // Native code's door for deferred answers (not enumerable, not writable, not configurable).
  define(zorvane, '__zorvaneDeferredAnswer', { value: receive });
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
