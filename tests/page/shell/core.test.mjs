// The shell's page API (zorvane/page/core.js) in a real engine, against a stand-in of the
// command transport served by the tests' own HTTP server: core.invoke's requests and
// answers, the invoke key kept from page code and from other frames, the drag region and
// the event functions.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, startServer, openPage, evaluateScript, SOURCE_DIR } from '../lib/harness.mjs';

const KEY = 'key-' + Math.random().toString(16).slice(2) + Math.random().toString(16).slice(2);
const source = fs.readFileSync(path.join(SOURCE_DIR, 'zorvane/page/core.js'), 'utf8');

let browser;
let app; // serves the pages and the stand-in transport under /ipc/
let other; // another origin, for the cross-origin frame
const calls = []; // what the transport received

// The native side's answers, by command: [status, JSON text].
const ANSWERS = {
  'read_watch_file': [200, '{"b":1,"a":[true,"x"]}'],
  'none': [200, 'null'],
  'print_pdf': [400, '"Command print_pdf not allowed by ACL"'],
  'broken': [500, 'not json'],
  'plugin:event|listen': [200, 'null'],
  'plugin:event|unlisten': [200, 'null']
};

function transport(req, res) {
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    const command = decodeURIComponent(new URL(req.url, 'http://x').pathname.slice('/ipc/'.length));
    calls.push({ command, method: req.method, origin: req.headers.origin, type: req.headers['content-type'], body });
    const [status, text] = ANSWERS[command] ?? [400, JSON.stringify(`Command ${command} not found`)];
    res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': req.headers.origin ?? '*' });
    res.end(text);
  });
}

const page = (body) => `<!doctype html><html><body>${body}</body></html>`;

before(async () => {
  browser = await launchBrowser();
  other = await startServer({ '/frame': page('<p>frame</p>') });
  app = await startServer({
    '/': page('<p>app</p>'),
    '/framed': page(`<iframe id="f" src="${other.url('/frame')}"></iframe>`),
    '/drag': page(`<div id="bar" data-zorvane-drag-region="" style="height:40px">
        <button id="button" style="height:30px">x</button></div>
      <div id="valued" data-zorvane-drag-region="yes" style="height:40px"></div>`)
  });
  for (const command of [...Object.keys(ANSWERS), 'missing', 'plugin:window|start_dragging',
    'plugin:window|internal_toggle_maximize']) {
    app.routes['/ipc/' + encodeURIComponent(command)] = transport;
  }
});
after(async () => {
  await browser?.close();
  await app?.close();
  await other?.close();
});

async function shellPage(url) {
  const bundle = source.replace('__ZORVANE_INVOKE_KEY__', KEY).replace('__ZORVANE_IPC_URL__', app.url('/ipc/'));
  const opened = await openPage(browser, { invoke: false, scripts: [bundle] });
  await opened.page.goto(url);
  return opened;
}

// Settles `invoke(command, args)` in the page: { ok, value } or { ok: false, value, isString }.
const settle = (p, command, args) => p.evaluate(([c, a]) => window.__ZORVANE__.core.invoke(c, a).then(
  (value) => ({ ok: true, value }),
  (value) => ({ ok: false, value, isString: typeof value === 'string' })), [command, args]);

test('invoke resolves with the JSON result and rejects with the failure text', async () => {
  calls.length = 0;
  const { page: p, errors, close } = await shellPage(app.url('/'));
  assert.deepEqual(await settle(p, 'read_watch_file', { relPath: 'a/b.pdf' }),
    { ok: true, value: { b: 1, a: [true, 'x'] } });
  assert.deepEqual(await settle(p, 'none'), { ok: true, value: null });
  assert.deepEqual(await settle(p, 'print_pdf', { filename: 'x.pdf' }),
    { ok: false, value: 'Command print_pdf not allowed by ACL', isString: true });
  assert.deepEqual(await settle(p, 'missing'), { ok: false, value: 'Command missing not found', isString: true });
  const broken = await settle(p, 'broken');
  assert.equal(broken.ok, false);
  assert.equal(broken.isString, true);

  // The transport: a simple POST to the command's own address, the key and the arguments.
  assert.equal(calls[0].method, 'POST');
  assert.equal(calls[0].origin, app.origin);
  assert.equal(calls[0].type, 'text/plain;charset=UTF-8;key=' + KEY); // names the key too
  assert.deepEqual(JSON.parse(calls[0].body), { key: KEY, args: { relPath: 'a/b.pdf' } });
  assert.deepEqual(JSON.parse(calls[1].body), { key: KEY, args: {} }); // no arguments: {}
  assert.deepEqual(errors, []);
  await close();
});

test('page code cannot get at the invoke key', async () => {
  calls.length = 0;
  const { page: p, close } = await shellPage(app.url('/'));
  const found = await p.evaluate(async () => {
    const seen = [];
    // The own values of an object, read without running any getter.
    const valuesOf = (object) => Object.getOwnPropertyNames(object)
      .map((name) => String(Object.getOwnPropertyDescriptor(object, name).value)).join(',');
    // Getters on Object.prototype see every options object that lacks its own member.
    const names = ['body', 'headers', 'signal', 'mode', 'referrer', 'referrerPolicy', 'redirect',
      'integrity', 'keepalive', 'priority', 'duplex', 'window', 'method', 'credentials', 'cache'];
    for (const name of names) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        get() { seen.push(valuesOf(this)); return undefined; }
      });
    }
    const pageFetch = [];
    window.fetch = (...a) => { pageFetch.push(a); return Promise.reject(new Error('page fetch')); };
    const originalStringify = JSON.stringify;
    JSON.stringify = (...a) => { seen.push(String(a[0])); return originalStringify(...a); };
    const args = { toJSON() { seen.push(valuesOf(this)); return { x: 1 }; } };
    try {
      await window.__ZORVANE__.core.invoke('none', args);
    } finally {
      for (const name of names) delete Object.prototype[name];
      JSON.stringify = originalStringify;
    }
    const z = window.__ZORVANE__;
    return {
      seen: seen.join(' '),
      pageFetch: pageFetch.length,
      text: [String(z.core.invoke), String(z.event.listen), Object.getOwnPropertyNames(z).join(),
        Object.getOwnPropertyNames(z.core).join(), document.documentElement.outerHTML].join(' ')
    };
  });
  assert.ok(calls.some((c) => JSON.parse(c.body).key === KEY && c.type.endsWith(KEY)),
    'the call itself was signed');
  assert.equal(found.pageFetch, 0);
  assert.ok(!found.seen.includes(KEY), found.seen);
  assert.ok(!found.text.includes(KEY));
  await close();
});

test('a cross-origin frame has no page API and cannot reach the main frame\'s', async () => {
  const { page: p, close } = await shellPage(app.url('/framed'));
  const frame = await (await p.$('#f')).contentFrame();
  await frame.waitForLoadState();
  const inFrame = await frame.evaluate(() => {
    let parentApi;
    try {
      parentApi = typeof window.parent.__ZORVANE__;
    } catch (error) {
      parentApi = error.name;
    }
    return { own: typeof window.__ZORVANE__, parentApi, html: document.documentElement.outerHTML };
  });
  assert.equal(inFrame.own, 'undefined');
  assert.equal(inFrame.parentApi, 'SecurityError');
  assert.ok(!inFrame.html.includes(KEY));
  assert.equal(await p.evaluate(() => typeof window.__ZORVANE__.core.invoke), 'function');
  await close();
});

test('the drag region: a press directly on it drags, a double click toggles maximised', async () => {
  const { page: p, close } = await shellPage(app.url('/drag'));
  const drags = async (action) => {
    calls.length = 0;
    await action();
    await p.evaluate(() => window.__ZORVANE__.core.invoke('none')); // the round trip after them
    return calls.map((c) => c.command).filter((c) => c !== 'none');
  };
  const bar = await p.$('#bar');
  const box = await bar.boundingBox();
  const onBar = async (fn) => fn(box.x + box.width - 5, box.y + 35);
  assert.deepEqual(await drags(() => onBar((x, y) => p.mouse.click(x, y))), ['plugin:window|start_dragging']);
  assert.deepEqual(await drags(() => onBar((x, y) => p.mouse.dblclick(x, y))),
    ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
  assert.deepEqual(await drags(() => onBar((x, y) => p.mouse.click(x, y, { button: 'right' }))), []);
  assert.deepEqual(await drags(() => p.click('#button')), []);
  assert.deepEqual(await drags(() => p.click('#valued')), []);
  await close();
});

test('events: listen registers natively, deliveries reach the handler, unlisten stops them', async () => {
  calls.length = 0;
  const { page: p, close } = await shellPage(app.url('/'));
  await p.evaluate(async () => {
    window.got = [];
    window.stop = await window.__ZORVANE__.event.listen('deep-link://new-url', (e) => window.got.push(e.payload));
  });
  const listen = calls.find((c) => c.command === 'plugin:event|listen');
  assert.deepEqual(JSON.parse(listen.body).args, { event: 'deep-link://new-url', handler: 1 });
  // As the native side delivers (page_event_script).
  await evaluateScript(p, 'window.__ZORVANE__&&window.__ZORVANE__.event&&window.__ZORVANE__.event._deliver("deep-link://new-url",["mailto:a@b.c"]);');
  await evaluateScript(p, 'window.__ZORVANE__.event._deliver("other",1);');
  await p.evaluate(() => window.stop());
  await evaluateScript(p, 'window.__ZORVANE__.event._deliver("deep-link://new-url",["late"]);');
  assert.deepEqual(await p.evaluate(() => window.got), [['mailto:a@b.c']]);
  assert.ok(calls.some((c) => c.command === 'plugin:event|unlisten'));
  await close();
});

test('events: delivery uses none of the built-ins that page code replaced', async () => {
  const { page: p, close } = await shellPage(app.url('/'));
  const seen = await p.evaluate(async () => {
    // What a page script would do to read every event the page's listeners get.
    window.stolen = [];
    const steal = (what) => function () { window.stolen.push(what); };
    const saved = [Map.prototype.forEach, Map.prototype.get, Array.prototype.forEach,
      Array.prototype[Symbol.iterator], window.setTimeout];
    Map.prototype.forEach = steal('Map.forEach');
    Map.prototype.get = steal('Map.get');
    Array.prototype.forEach = steal('Array.forEach');
    Array.prototype[Symbol.iterator] = steal('Array.iterator');
    Object.defineProperty(Object.prototype, 'payload', { set: steal('payload setter'), configurable: true });
    Object.defineProperty(Object.prototype, 'handler', { get: steal('handler getter'), configurable: true });
    Object.defineProperty(Object.prototype, 'event', { get: steal('event getter'), configurable: true });
    window.setTimeout = steal('setTimeout');
    const got = [];
    const events = window.__ZORVANE__.event;
    await events.listen('deep-link://new-url', (e) => got.push(['first', e.id, e.payload]));
    await events.listen('other', () => got.push(['other']));
    await events.listen('deep-link://new-url', () => { throw new Error('listener failed'); });
    await events.listen('deep-link://new-url', (e) => got.push(['last', e.id, e.payload]));
    events._deliver('deep-link://new-url', ['nimbra://oauth-complete?code=1']);
    // Put back before the answer goes to the test.
    Array.prototype[Symbol.iterator] = saved[3];
    Map.prototype.forEach = saved[0];
    Map.prototype.get = saved[1];
    Array.prototype.forEach = saved[2];
    window.setTimeout = saved[4];
    for (const name of ['payload', 'handler', 'event']) delete Object.prototype[name];
    return got;
  });
  assert.deepEqual(seen, [['first', 1, ['nimbra://oauth-complete?code=1']],
    ['last', 4, ['nimbra://oauth-complete?code=1']]]);
  assert.deepEqual(await p.evaluate(() => window.stolen), []);
  await close();
});
