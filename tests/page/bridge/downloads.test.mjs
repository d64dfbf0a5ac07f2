// Download links, __zorvaneDownload and __zorvanePrint: what is fetched, what the native
// commands receive, and the toasts the user sees.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, openPage, invokeCalls, setAnswer } from '../lib/harness.mjs';
import { bridgeScript } from '../lib/page-scripts.mjs';

const bridge = bridgeScript();
const NORMAL = 'rgb(232, 230, 225)';
const FAILURE = 'rgb(196, 92, 92)';

const PAGE = `<!doctype html><html><head><script>window.bubbled = 0;</script></head>
<body onclick="window.bubbled++">
  <a id="named" download="named.pdf" href="/view/1">named</a>
  <a id="bare" download href="/files/plain.bin">bare</a>
  <a id="path" href="/api/download/7">path</a>
  <a id="plural" href="/downloads/list">plural</a>
  <a id="hash" download href="#">hash</a>
  <a id="other" href="/other">other</a>
</body></html>`;

let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  server = await startServer({
    '/app/deep/page.html': PAGE,
    '/view/1': { body: 'viewer bytes' },
    '/files/plain.bin': { body: 'plain' },
    '/files/changed.bin': { body: 'changed' },
    '/files/rel.bin': { body: 'relative' },
    '/files/ok.bin': { body: 'ok' },
    '/files/doc.pdf': { headers: { 'Content-Disposition': 'attachment; filename="Bill 7.pdf"' }, body: '%PDF-1.4' },
    '/files/q.pdf': { body: '%PDF-1.4' },
    '/files/noname': { body: '%PDF-1.4' },
    '/never': () => {} // never answers
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(options = {}) {
  const opened = await openPage(browser, {
    scripts: [bridge],
    invoke: { save_to_downloads: { resolve: 'saved.bin' }, print_pdf: { resolve: null } },
    ...options
  });
  await opened.page.goto(server.url('/app/deep/page.html'));
  return opened;
}

const toasts = (page) =>
  page.evaluate(() =>
    [...document.body.children]
      .filter((e) => e.style.zIndex === '999999')
      .map((e) => [e.textContent, getComputedStyle(e).color])
  );

const clearToasts = (page) =>
  page.evaluate(() => {
    for (const e of [...document.body.children]) if (e.style.zIndex === '999999') e.remove();
  });

const consoleLine = (page, start) =>
  page.waitForEvent('console', { predicate: (m) => m.text().startsWith(start), timeout: 10000 });

const waitForCalls = (page, n) =>
  page.waitForFunction((count) => window.__invokeCalls.length >= count, n);

const fetched = (path) => server.requests.filter((r) => r.path === path);

test('download links are taken over before any click, also those added later', async () => {
  const { page, close } = await open();
  await page.evaluate(async () => {
    document.body.insertAdjacentHTML('beforeend', '<a id="late" href="/x/download?id=9" download="late.csv">late</a>');
    await new Promise((r) => setTimeout(r, 0)); // the observer runs after the batch
  });
  const marks = await page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll('a')].map((a) => [a.id, {
      download: a.getAttribute('download'),
      patched: a.getAttribute('data-zorvane-patched'),
      name: a.getAttribute('data-zorvane-name')
    }]))
  );
  assert.deepEqual(marks, {
    named: { download: null, patched: '1', name: 'named.pdf' },
    bare: { download: null, patched: '1', name: null },
    path: { download: null, patched: '1', name: null },
    plural: { download: null, patched: '1', name: null },
    hash: { download: null, patched: '1', name: null },
    other: { download: null, patched: null, name: null },
    late: { download: null, patched: '1', name: 'late.csv' }
  });

  // A click: no navigation, no bubbling; the link's name is the hint (the viewer sends none).
  await page.click('#named');
  await waitForCalls(page, 1);
  // The address is read at the click, as written.
  await page.evaluate(() => document.getElementById('bare').setAttribute('href', '/files/changed.bin'));
  await page.click('#bare');
  await waitForCalls(page, 2);
  // "#": nothing fetched, nothing shown, and the page's address stays.
  await clearToasts(page);
  await page.click('#hash');
  const state = await page.evaluate(() => ({ bubbled: window.bubbled, href: location.href }));
  assert.deepEqual(state, { bubbled: 0, href: server.url('/app/deep/page.html') });
  assert.deepEqual(await toasts(page), []);
  const calls = await invokeCalls(page);
  assert.deepEqual(calls.map((c) => [c.command, c.args.filename]), [
    ['save_to_downloads', 'named.pdf'],
    ['save_to_downloads', 'changed.bin']
  ]);
  assert.equal(Buffer.from(calls[1].args.dataB64, 'base64').toString(), 'changed');
  await close();
});

test('file name: Content-Disposition first, then the hint, the last segment, "download"', async () => {
  const rows = [
    { header: 'attachment; filename="report.pdf"', hint: 'hint.pdf', expect: 'report.pdf' },
    { header: "attachment; filename*=UTF-8''na%C3%AFve%20r%C3%A9sum%C3%A9.pdf", expect: 'naïve résumé.pdf' },
    { header: 'attachment; filename="plain.pdf"; filename*=UTF-8\'\'ext.pdf', expect: 'plain.pdf' },
    { header: 'attachment; filename*=UTF-8\'\'ext%20first.pdf; filename="plain.pdf"', expect: 'ext first.pdf' },
    { header: "attachment; filename*=UTF-8'en'tagged.pdf", expect: "UTF-8'en'tagged.pdf" },
    // Not percent-escapes that decode: the name is kept as it stands.
    { header: 'attachment; filename="100% sure.pdf"', expect: '100% sure.pdf' },
    { header: "attachment; filename*=UTF-8''half%E2%82.pdf", expect: 'half%E2%82.pdf' },
    { header: 'ATTACHMENT; FILENAME= spaced.pdf ;', hint: 'hint.pdf', expect: 'spaced.pdf' },
    { header: 'inline', hint: 'hint.pdf', expect: 'hint.pdf' },
    { path: '/names/q3%20report.pdf', query: '?v=2', expect: 'q3%20report.pdf' },
    { path: '/names/folder/', expect: 'download' }
  ];
  rows.forEach((row, i) => {
    row.path ??= `/names/${i}`;
    server.routes[row.path] = { headers: row.header ? { 'Content-Disposition': row.header } : {}, body: 'x' };
  });
  const { page, close } = await open();
  for (const [i, row] of rows.entries()) {
    await page.evaluate(([url, hint]) => window.__zorvaneDownload(url, hint), [row.path + (row.query ?? ''), row.hint ?? '']);
    await waitForCalls(page, i + 1);
  }
  const names = (await invokeCalls(page)).map((c) => c.args.filename);
  assert.deepEqual(names, rows.map((r) => r.expect));
  await close();
});

test('a relative address is fetched from the root of the origin, with its cookies', async () => {
  const { page, close } = await open();
  const thrown = await page.evaluate(() => {
    document.cookie = 'session=abc; path=/';
    window.__zorvaneDownload('files/rel.bin', '');
    try {
      window.__zorvaneDownload('http://[bad', 'x.bin');
      return 'nothing thrown';
    } catch (error) {
      return error.name;
    }
  });
  assert.equal(thrown, 'TypeError');
  await waitForCalls(page, 1);
  const [request] = fetched('/files/rel.bin');
  assert.equal(request.headers.cookie, 'session=abc');
  assert.equal((await invokeCalls(page))[0].args.filename, 'rel.bin');
  assert.deepEqual(await toasts(page), [['Downloading...', NORMAL], ['Saved to Downloads/saved.bin', NORMAL]]);
  await close();
});

test('download outcomes and their toasts', async () => {
  const rows = [
    { name: 'saved', path: '/files/ok.bin', answer: { resolve: 'ok (1).bin' }, done: '[Download] Saved:',
      last: ['Saved to Downloads/ok (1).bin', NORMAL] },
    { name: 'not found', path: '/missing.bin', done: '[Download] Failed:', last: ['Download failed: HTTP 404', FAILURE] },
    { name: 'cancelled', path: '/files/ok.bin', answer: { reject: 'cancelled' }, done: '[Download] User cancelled' },
    { name: 'refused', path: '/files/ok.bin', answer: { reject: 'Command save_to_downloads not allowed by ACL' },
      done: '[Download] Failed:', last: ['Download failed: Command save_to_downloads not allowed by ACL', FAILURE] },
    { name: 'no shell', path: '/files/ok.bin', noShell: true, done: '[Download] Failed:',
      last: ['Download failed: Zorvane not available', FAILURE] }
  ];
  const { page, close } = await open();
  for (const row of rows) {
    await clearToasts(page);
    if (row.answer) await setAnswer(page, 'save_to_downloads', row.answer);
    if (row.noShell) await page.evaluate(() => { window.__keptShell = window.__ZORVANE__; delete window.__ZORVANE__; });
    const done = consoleLine(page, row.done);
    await page.evaluate((url) => window.__zorvaneDownload(url, ''), row.path);
    await done;
    const expected = [['Downloading...', NORMAL], ...(row.last ? [row.last] : [])];
    assert.deepEqual(await toasts(page), expected, row.name);
  }
  await close();
});

test('toasts fade in, fade out after 3 s and go 300 ms later, each on its own timer', async () => {
  const { page, close } = await open({ clock: true });
  const opacities = () =>
    page.evaluate(() =>
      [...document.body.children].filter((e) => e.style.zIndex === '999999').map((e) => e.style.opacity)
    );
  await page.evaluate(() => window.__zorvaneDownload('/never', ''));
  assert.deepEqual(await opacities(), ['0']);
  await page.clock.runFor(1000);
  assert.deepEqual(await opacities(), ['1']);
  await page.evaluate(() => window.__zorvaneDownload('/never', ''));
  await page.clock.runFor(1999);
  assert.deepEqual(await opacities(), ['1', '1']);
  await page.clock.runFor(1); // 3,000 ms after the first
  assert.deepEqual(await opacities(), ['0', '1']);
  await page.clock.runFor(299);
  assert.deepEqual(await opacities(), ['0', '1']);
  await page.clock.runFor(1); // the first is gone
  assert.deepEqual(await opacities(), ['1']);
  await page.clock.runFor(699);
  assert.deepEqual(await opacities(), ['1']);
  await page.clock.runFor(1); // 3,000 ms after the second
  assert.deepEqual(await opacities(), ['0']);
  await page.clock.runFor(300);
  assert.deepEqual(await opacities(), []);
  await close();
});

test('Base64 of a binary body is the standard padded encoding of its bytes', async () => {
  // Sizes around the 8,192-byte pieces and every padding length.
  const sizes = [0, 1, 2, 3, 8192, 8193, 20001];
  const bodies = sizes.map((n) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 7 + 3) & 255)));
  sizes.forEach((n, i) => {
    server.routes[`/bin/${n}`] = { headers: { 'Content-Type': 'application/octet-stream' }, body: bodies[i] };
  });
  const { page, close } = await open();
  for (const [i, n] of sizes.entries()) {
    await page.evaluate((url) => window.__zorvaneDownload(url, ''), `/bin/${n}`);
    await waitForCalls(page, i + 1);
  }
  const encoded = (await invokeCalls(page)).map((c) => c.args.dataB64);
  assert.deepEqual(encoded, bodies.map((b) => b.toString('base64')));
  await close();
});

test('printing: the fetched PDF goes to print_pdf; failures, cancelled too, are shown', async () => {
  const { page, close } = await open();
  // Success: the name from the response, then the hint, then the address; one toast only.
  await page.evaluate(() => {
    window.__zorvanePrint('/files/doc.pdf', 'hint.pdf');
    window.electronAPI.printPdf('/files/q.pdf');
  });
  await waitForCalls(page, 2);
  await page.evaluate(() => window.__zorvanePrint('/files/noname', 'hint.pdf'));
  await waitForCalls(page, 3);
  const calls = await invokeCalls(page);
  assert.deepEqual(calls.map((c) => c.command), ['print_pdf', 'print_pdf', 'print_pdf']);
  assert.deepEqual(calls.map((c) => c.args.filename).sort(), ['Bill 7.pdf', 'hint.pdf', 'q.pdf']);
  assert.equal(Buffer.from(calls[0].args.dataB64, 'base64').toString(), '%PDF-1.4');
  assert.deepEqual(await toasts(page), Array(3).fill(['Opening print\u2026', NORMAL]));

  const rows = [
    { path: '/files/doc.pdf', answer: { reject: 'cancelled' }, last: 'Print failed: cancelled' },
    { path: '/missing.pdf', last: 'Print failed: HTTP 404' }
  ];
  for (const row of rows) {
    await clearToasts(page);
    if (row.answer) await setAnswer(page, 'print_pdf', row.answer);
    const done = consoleLine(page, '[Print] Failed:');
    await page.evaluate((url) => window.__zorvanePrint(url, ''), row.path);
    await done;
    assert.deepEqual(await toasts(page), [['Opening print\u2026', NORMAL], [row.last, FAILURE]], row.last);
  }
  await clearToasts(page);
  await page.evaluate(() => window.__zorvanePrint('#', ''));
  assert.deepEqual(await toasts(page), []);
  await close();
});
