// Shared helpers of the page-script tests: headless Chromium through playwright-core, a local
// HTTP server of the tests' own, scripts injected at document start, a stand-in invoke.
import http from 'node:http';
import { chromium } from 'playwright-core';
import { CHROMIUM } from './paths.mjs';

export { CHROMIUM, SOURCE_DIR, BINARY_DIR } from './paths.mjs';

// playwright-core gives every launch a fresh, empty --user-data-dir of its own.
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
}

// A local server on 127.0.0.1. `routes` maps a path (no query) to an answer: a string is an
// HTML page; an object is { status, headers, body }; a function (req, res) answers itself.
// Routes may be added or changed while it runs; every request is recorded in `requests`.
export async function startServer(routes = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, search: url.search, headers: req.headers });
    const route = routes[url.pathname];
    if (route === undefined) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    } else if (typeof route === 'function') {
      route(req, res);
    } else if (typeof route === 'string') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(route);
    } else {
      res.writeHead(route.status ?? 200, route.headers ?? {});
      res.end(route.body ?? '');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    routes,
    requests,
    url: (p) => origin + p,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    }
  };
}

// Runs in the page before anything else: replaces navigator.platform / userAgent, as a web view
// on another system would report them.
function overrideNavigator({ platform, userAgent }) {
  if (platform !== undefined) {
    Object.defineProperty(Navigator.prototype, 'platform', { configurable: true, get: () => platform });
  }
  if (userAgent !== undefined) {
    Object.defineProperty(Navigator.prototype, 'userAgent', { configurable: true, get: () => userAgent });
  }
}

// Runs in the page: the shell's page-side invoke, recording each call in window.__invokeCalls.
// An answer per command: { resolve: value }, { reject: value } or { pending: true }; a command
// without one resolves with null.
function installInvoke(answers) {
  window.__invokeCalls = [];
  window.__invokeAnswers = answers;
  window.__ZORVANE__ = {
    core: {
      invoke(command, args) {
        window.__invokeCalls.push({
          command,
          args: args === undefined ? undefined : structuredClone(args),
          argCount: arguments.length
        });
        const answer = window.__invokeAnswers[command];
        if (!answer) return Promise.resolve(null);
        if ('reject' in answer) return Promise.reject(answer.reject);
        if (answer.pending) return new Promise(() => {});
        return Promise.resolve(answer.resolve);
      }
    }
  };
}

// Runs in the page: `source` as global code at document start as WebKit defines it, once the
// root element exists (with its attributes) and before the page's own scripts. Chromium runs
// init scripts earlier, before the root element is created; a mutation observer's callback runs
// at the microtask checkpoint that precedes the first parser-inserted script. Pages that look
// at the state right after document start therefore begin with a script in their head.
function atDocumentStart(source) {
  const run = () => (0, eval)(source);
  if (document.documentElement) {
    run();
    return;
  }
  const observer = new MutationObserver(() => {
    if (!document.documentElement) return;
    observer.disconnect();
    run();
  });
  observer.observe(document, { childList: true });
}

const isLocal = (url) => {
  const { protocol, hostname } = new URL(url);
  if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'ws:' && protocol !== 'wss:') {
    return true;
  }
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
};

// A fresh context and page. Options:
//   scripts:   script texts run at the start of every document (see atDocumentStart), in order,
//              after the stand-ins
//   invoke:    the stand-in's answers (default {}); false leaves window.__ZORVANE__ absent
//   platform, userAgent: what navigator reports
//   clock:     install the engine's clock control (page.clock), paused, before anything runs
// Requests that would leave the machine are aborted and listed in `blocked`; a test's own
// page.route handlers are asked first.
export async function openPage(browser, options = {}) {
  const { scripts = [], invoke = {}, platform, userAgent, clock = false } = options;
  const context = await browser.newContext();
  const blocked = [];
  await context.route(
    (url) => !isLocal(url.href),
    (route) => {
      blocked.push(route.request().url());
      return route.abort('blockedbyclient');
    }
  );
  const page = await context.newPage();
  if (clock) {
    // Paused: page time moves only through page.clock.runFor and its kin.
    const start = Date.parse('2025-06-01T12:00:00Z');
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  if (platform !== undefined || userAgent !== undefined) {
    await page.addInitScript(overrideNavigator, { platform, userAgent });
  }
  if (invoke !== false) await page.addInitScript(installInvoke, invoke);
  for (const script of scripts) await page.addInitScript(atDocumentStart, script);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  return { context, page, blocked, errors, close: () => context.close() };
}

// Evaluates a script text in the page as global code, the way the native side runs a script.
export function evaluateScript(page, text) {
  return page.evaluate((source) => {
    (0, eval)(source);
  }, text);
}

export const invokeCalls = (page) => page.evaluate(() => window.__invokeCalls);

export function setAnswer(page, command, answer) {
  return page.evaluate(([c, a]) => {
    window.__invokeAnswers[c] = a;
  }, [command, answer]);
}

// Fulfils `url` (a glob or predicate, as page.route takes) with JSON readable from any origin;
// a text value is sent as it is. Returns the list of requests it answered.
export async function routeJson(page, url, value, status = 200) {
  const seen = [];
  await page.route(url, (route) => {
    seen.push(route.request());
    return route.fulfill({
      status,
      contentType: 'application/json',
      headers: { 'Access-Control-Allow-Origin': '*' },
      body: typeof value === 'string' ? value : JSON.stringify(value)
    });
  });
  return seen;
}
