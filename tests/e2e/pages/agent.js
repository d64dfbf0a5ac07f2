// The test's agent in a stand-in page: says hello, reports the program's page events and runs
// the scripts the test sends (each the body of an async function; its value or its rejection
// goes back). The channel tells the test which page this is: "main" where the bridge is
// present, "frame" in a frame, "popup" in the sign-in pop-up.
(function () {
  'use strict';
  var id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var channel = window.top !== window.self ? 'frame' : window.electronAPI ? 'main' : 'popup';
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      cache: 'no-store'
    });
  }

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return (e.name ? e.name + ': ' : '') + e.message;
    return String(e);
  }

  // The texts of the elements added to the body (the bridge's toasts among them).
  window.__e2eAdded = [];
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      r.addedNodes.forEach(function (n) {
        if (n.nodeType === 1 && n.parentNode === document.body) window.__e2eAdded.push(n.textContent);
      });
    });
  }).observe(document.documentElement, { childList: true, subtree: true });

  ['nimbra:menu', 'nimbra:mailto', 'nimbra:mailto-queued', 'nimbra:oauth-complete',
    'nimbra:paste-match-style'].forEach(function (name) {
    window.addEventListener(name, function (event) {
      post('/e2e/event', {
        id: id, ch: channel, name: name,
        type: event.constructor.name,
        detail: event.detail === undefined ? null : event.detail,
        readyState: document.readyState,
        queue: window.__nimbraMailtoQueue ? window.__nimbraMailtoQueue.slice() : null
      });
    });
  });

  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // Every step retries what fails (a connection lost while the page is busy); the server
  // sends a command again until the agent asks past it, and the agent runs each once.
  async function loop() {
    var done = 0;
    for (;;) {
      var command;
      try {
        var response = await fetch('/e2e/next?id=' + id + '&after=' + done, { cache: 'no-store' });
        if (response.status !== 200) continue;
        command = await response.json();
      } catch (e) {
        await sleep(250);
        continue;
      }
      var result;
      try {
        result = { ok: true, value: await new AsyncFunction(command.js)() };
      } catch (e) {
        result = { ok: false, error: errorText(e) };
      }
      if (result.ok && result.value === undefined) result.value = null;
      done = command.seq;
      for (var tries = 0; tries < 20; tries++) {
        try {
          await post('/e2e/result', Object.assign({ id: id, seq: command.seq }, result));
          break;
        } catch (e) {
          await sleep(250);
        }
      }
    }
  }

  (async function hello() {
    var greeting = {
      id: id, ch: channel, href: location.href, readyState: document.readyState,
      early: window.__e2eEarly || null
    };
    for (var tries = 0; tries < 20; tries++) {
      try {
        await post('/e2e/hello', greeting);
        return loop();
      } catch (e) {
        await sleep(250);
      }
    }
  })();
})();
