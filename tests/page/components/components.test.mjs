// The five component bundles in a real engine: the properties they add to the shell's page
// object, link routing to the opener (the user's clicks only), alert/confirm through the
// refused dialog commands, the page's Notification, and nothing at all where the page object
// is missing.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, startServer, openPage, invokeCalls, SOURCE_DIR } from '../lib/harness.mjs';

const read = (file) => fs.readFileSync(path.join(SOURCE_DIR, 'zorvane', file), 'utf8');
const COMPONENTS = ['deep_link', 'dialog', 'notification', 'opener', 'window_state'];
const bundles = COMPONENTS.map((name) => read(`components/${name}/${name}.js`));
const ACL = (command) => `Command ${command} not allowed by ACL`;

let browser;
let server;

// The page's first own script looks at what the bundles left behind.
const FIRST_LOOK = `<!doctype html><html><head><script>
  const z = window.__ZORVANE__;
  window.firstLook = z && Object.fromEntries(
    ['deepLink', 'dialog', 'notification', 'opener', 'windowState'].map((name) => {
      const d = Object.getOwnPropertyDescriptor(z, name);
      return [name, d ? { writable: d.writable, configurable: d.configurable, type: typeof d.value } : null];
    }));
</script></head><body></body></html>`;

const LINKS = `<!doctype html><html><body>
  <a id="https" href="https://example.com/x?y=1" target="_blank">https</a>
  <a id="http" href="http://example.com/" target="_BLANK">http</a>
  <a id="mailto" href="mailto:ann@example.com" target="_blank">mail</a>
  <a id="tel" href="tel:+15550100" target="_blank">tel</a>
  <a id="nested" href="https://example.com/nested" target="_blank"><span id="inner">inner</span></a>
  <a id="self" href="https://example.com/self">same tab</a>
  <a id="ftp" href="ftp://example.com/file" target="_blank">ftp</a>
  <a id="handled" href="https://example.com/handled" target="_blank">page handles it</a>
  <script>
    document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
    document.getElementById('self').addEventListener('click', (e) => e.preventDefault());
  </script>
</body></html>`;

before(async () => {
  browser = await launchBrowser();
  server = await startServer({ '/first': FIRST_LOOK, '/links': LINKS, '/blank': '<!doctype html><p>x</p>' });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('each bundle adds one read-only property before the page runs', async () => {
  // The real shell bundle first, as the shell orders them (its placeholders filled in).
  const core = read('page/core.js')
    .replace('__ZORVANE_INVOKE_KEY__', 'test-key')
    .replace('__ZORVANE_IPC_URL__', server.url('/ipc/'));
  const { page, errors, close } = await openPage(browser, { invoke: false, scripts: [core, ...bundles] });
  await page.goto(server.url('/first'));
  const look = await page.evaluate(() => window.firstLook);
  const property = { writable: false, configurable: false, type: 'object' };
  assert.deepEqual(look, {
    deepLink: property, dialog: property, notification: property, opener: property, windowState: property
  });
  assert.deepEqual(errors, []);
  await close();
});

test('without the shell page object the bundles change nothing', async () => {
  const { page, errors, close } = await openPage(browser, { invoke: false, scripts: bundles });
  await page.goto(server.url('/blank'));
  const look = await page.evaluate(() => ({
    zorvane: typeof window.__ZORVANE__,
    native: [window.alert, window.confirm, window.Notification].map((f) => /\[native code\]/.test(String(f)))
  }));
  assert.deepEqual(look, { zorvane: 'undefined', native: [true, true, true] });
  assert.deepEqual(errors, []);
  await close();
});

test('a click on a _blank web, mail or phone link goes to the opener, nothing else does', async () => {
  const { page, close } = await openPage(browser, { scripts: bundles });
  await page.goto(server.url('/links'));
  const popups = [];
  page.on('popup', (p) => popups.push(p.url()));
  const cases = [
    { id: 'https', opened: 'https://example.com/x?y=1' },
    { id: 'http', opened: 'http://example.com/' },
    { id: 'mailto', opened: 'mailto:ann@example.com' },
    { id: 'tel', opened: 'tel:+15550100' },
    { id: 'inner', opened: 'https://example.com/nested' },
    { id: 'self', opened: null },
    { id: 'handled', opened: null }
  ];
  for (const c of cases) {
    await page.evaluate(() => { window.__invokeCalls.length = 0; });
    await page.click(`#${c.id}`);
    const calls = (await invokeCalls(page)).filter((call) => call.command === 'plugin:shell|open');
    assert.deepEqual(calls.map((call) => call.args), c.opened ? [{ path: c.opened }] : [], c.id);
  }
  assert.deepEqual(popups, [], 'a routed link opens no window of the engine');
  await close();
});

test('a script\'s click, and a _blank link of another scheme, are left to the engine', async () => {
  const { page, close } = await openPage(browser, { scripts: bundles });
  await page.goto(server.url('/links'));
  // The page's own script clicks each link: the engine's new-window rule decides.
  for (const id of ['ftp', 'https', 'mailto', 'inner']) {
    const prevented = await page.evaluate((id) => {
      let result;
      const look = (e) => { result = e.defaultPrevented; e.preventDefault(); };
      window.addEventListener('click', look);
      document.getElementById(id).click();
      window.removeEventListener('click', look);
      return result;
    }, id);
    assert.equal(prevented, false, id);
  }
  const calls = await invokeCalls(page);
  assert.deepEqual(calls.filter((c) => c.command === 'plugin:shell|open'), []);
  await close();
});

test('alert shows nothing and confirm rejects with the refusal', async () => {
  const invoke = {
    'plugin:dialog|message': { reject: ACL('plugin:dialog|message') },
    'plugin:dialog|confirm': { reject: ACL('plugin:dialog|confirm') }
  };
  const { page, errors, close } = await openPage(browser, { scripts: bundles, invoke });
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.type());
    return d.dismiss();
  });
  await page.goto(server.url('/blank'));
  const outcome = await page.evaluate(async () => {
    const unhandled = [];
    window.addEventListener('unhandledrejection', (e) => unhandled.push(String(e.reason)));
    const alerted = window.alert('hello');
    let confirmed;
    try {
      confirmed = { resolved: await window.confirm('sure?') };
    } catch (error) {
      confirmed = { rejected: error };
    }
    await new Promise((r) => setTimeout(r, 50));
    return { alerted, confirmed, unhandled };
  });
  assert.deepEqual(outcome, {
    alerted: undefined,
    confirmed: { rejected: ACL('plugin:dialog|confirm') },
    unhandled: []
  });
  assert.deepEqual(dialogs, [], 'the engine showed no dialog of its own');
  const calls = (await invokeCalls(page)).filter((c) => c.command.startsWith('plugin:dialog|'));
  assert.deepEqual(
    calls.map((c) => [c.command, c.args.message]),
    [['plugin:dialog|message', 'hello'], ['plugin:dialog|confirm', 'sure?']]
  );
  assert.deepEqual(errors, []);
  await close();
});

test('Notification goes to the notification commands', async () => {
  const invoke = {
    'plugin:notification|permission_state': { resolve: 'granted' },
    'plugin:notification|request_permission': { resolve: 'granted' }
  };
  const { page, errors, close } = await openPage(browser, { scripts: bundles, invoke });
  await page.goto(server.url('/blank'));
  const look = await page.evaluate(async () => {
    await new Promise((r) => setTimeout(r, 0));
    const permission = Notification.permission;
    const requested = await Notification.requestPermission();
    const n = new Notification('Invoice paid', { body: 'INV-7 is paid', tag: 't1' });
    let notCalledAsFunction = false;
    try {
      Notification('x');
    } catch (e) {
      notCalledAsFunction = e instanceof TypeError;
    }
    return { permission, requested, title: n.title, body: n.body, isTarget: n instanceof EventTarget, notCalledAsFunction };
  });
  assert.deepEqual(look, {
    permission: 'granted', requested: 'granted', title: 'Invoice paid', body: 'INV-7 is paid',
    isTarget: true, notCalledAsFunction: true
  });
  const notify = (await invokeCalls(page)).filter((c) => c.command === 'plugin:notification|notify');
  assert.deepEqual(notify.map((c) => c.args), [
    { options: { title: 'Invoice paid', body: 'INV-7 is paid', tag: 't1', silent: false } }
  ]);
  assert.deepEqual(errors, []);
  await close();
});

test('a Notification hears show once the shell took it, then its click and its close', async () => {
  const invoke = { 'plugin:notification|notify': { resolve: 7 } };
  const { page, errors, close } = await openPage(browser, { scripts: bundles, invoke });
  await page.goto(server.url('/blank'));
  const heard = await page.evaluate(async () => {
    const heard = [];
    const settle = () => new Promise((r) => setTimeout(r, 0));
    const watch = (name, n) => {
      for (const type of ['show', 'error', 'click', 'close']) {
        n['on' + type] = (e) => heard.push([name, 'on' + type, e.target === n]);
        n.addEventListener(type, () => heard.push([name, type]));
      }
    };
    const tell = window.__ZORVANE__.notification._event;
    tell(7, 'click');  // before the shell's answer: not this page's notification yet
    watch('shown', new Notification('Shown'));
    await settle();
    tell(7, 'click');
    tell(8, 'click');
    tell(7, 'show');
    tell(7, 'close');
    tell(7, 'click');
    window.__invokeAnswers['plugin:notification|notify'] = { reject: 'no notification service took it' };
    watch('lost', new Notification('Lost'));
    await settle();
    return heard;
  });
  assert.deepEqual(heard, [
    ['shown', 'onshow', true], ['shown', 'show'],
    ['shown', 'onclick', true], ['shown', 'click'],
    ['shown', 'onclose', true], ['shown', 'close'],
    ['lost', 'onerror', true], ['lost', 'error']
  ]);
  assert.deepEqual(errors, []);
  await close();
});
