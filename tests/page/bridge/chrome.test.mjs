// Title bar and loading bar: nothing at document start, both after the finished-load run of the
// title-bar script, one of each per page however often it runs, window buttons only for
// Windows.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, openPage, evaluateScript, invokeCalls } from '../lib/harness.mjs';
import { bridgeScript, fontUrl, titlebarScript } from '../lib/page-scripts.mjs';

const bridge = bridgeScript();
const titlebar = titlebarScript();

const PLAIN = `<!doctype html><html><head><script>
  window.atStart = [document.getElementById('electron-titlebar'), document.getElementById('nimbra-loading-bar'),
                    window.__nimbraLoading];
</script><style>body { padding-top: 0; margin: 0 }</style></head>
<body><main id="content">app</main></body></html>`;

const OWN_BAR = `<!doctype html><html><head><script></script></head>
<body><div id="electron-titlebar">the page's own</div><main>app</main></body></html>`;

let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  server = await startServer({ '/app/': PLAIN, '/app/own-bar.html': OWN_BAR });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Opens the page as the main window does: the bridge at document start, the title-bar script
// once the load has finished.
async function open(path = '/app/', options = {}) {
  const opened = await openPage(browser, { scripts: [bridge], ...options });
  opened.fonts = [];
  await opened.page.route(`https://${new URL(fontUrl()).host}/**`, (route) => {
    opened.fonts.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'text/css', body: '' });
  });
  await opened.page.goto(server.url(path));
  await evaluateScript(opened.page, titlebar);
  return opened;
}

const chrome = (p) =>
  p.evaluate(() => {
    const styles = [...document.head.querySelectorAll('style')].map((s) => s.textContent);
    return {
      first: document.body.firstElementChild.id,
      last: document.body.lastElementChild.id,
      titlebars: document.querySelectorAll('#electron-titlebar').length,
      loadingBars: [...document.querySelectorAll('#nimbra-loading-bar')].map((b) => b.className),
      titlebarStyles: styles.filter((t) => t.includes('#electron-titlebar {')).length,
      loadingStyles: styles.filter((t) => t.includes('#nimbra-loading-bar {')).length
    };
  });

test('nothing at document start; after the load the title bar leads the body and the loading bar ends it', async () => {
  const { page: p, fonts, errors, close } = await open();
  assert.deepEqual(await p.evaluate(() => window.atStart), [null, null, undefined]);
  assert.deepEqual(await chrome(p), {
    first: 'electron-titlebar', last: 'nimbra-loading-bar', titlebars: 1, loadingBars: [''],
    titlebarStyles: 1, loadingStyles: 1
  });
  const bar = await p.evaluate(() => {
    const bar = document.getElementById('electron-titlebar');
    const sheet = [...document.styleSheets].find((s) => s.ownerNode.textContent.includes('#electron-titlebar {'));
    return {
      drag: bar.getAttribute('data-zorvane-drag-region'),
      mark: bar.querySelector('#electron-titlebar-text').textContent,
      sep: bar.querySelector('#electron-titlebar-text .sep').textContent,
      buttons: bar.querySelectorAll('button').length,
      firstRule: sheet.cssRules[0].href,
      loadingInner: [...document.getElementById('nimbra-loading-bar').children].map((c) => c.className),
      // The page's own rule says 0; the bar's rule must win so that content starts below it.
      bodyPadding: getComputedStyle(document.body).paddingTop
    };
  });
  assert.deepEqual(bar, {
    drag: '', mark: 'NIMBRA_HQ', sep: '_', buttons: 0, firstRule: fontUrl(),
    loadingInner: ['bar'], bodyPadding: '30px'
  });
  await p.waitForFunction(() => document.fonts.status === 'loaded');
  assert.deepEqual(fonts, [fontUrl()]);
  assert.deepEqual(errors, []);
  await close();
});

test('a second run adds nothing, and the page shown again hides its loading bar', async () => {
  const { page: p, close } = await open();
  await evaluateScript(p, titlebar);
  const once = {
    first: 'electron-titlebar', last: 'nimbra-loading-bar', titlebars: 1, loadingBars: [''],
    titlebarStyles: 1, loadingStyles: 1
  };
  assert.deepEqual(await chrome(p), once);
  await p.evaluate(() => window.__nimbraLoading(true));
  assert.deepEqual((await chrome(p)).loadingBars, ['active']);
  await p.evaluate(() => window.__nimbraLoading());
  assert.deepEqual((await chrome(p)).loadingBars, ['']);

  // Leaving set it, and no load event follows: a page restored from the history cache hears
  // pageshow (then the title-bar script runs again), a page whose leaving came to nothing hears
  // the shell's event.
  for (const shown of [
    () => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })),
    () => window.dispatchEvent(new Event('zorvane:load-abandoned'))
  ]) {
    await p.evaluate(() => window.dispatchEvent(new Event('beforeunload')));
    assert.deepEqual((await chrome(p)).loadingBars, ['active']);
    await p.evaluate(shown);
    await evaluateScript(p, titlebar);
    assert.deepEqual(await chrome(p), once);
  }
  await close();

  // A page that has its own element of that id gets no title bar and no title-bar style.
  const own = await open('/app/own-bar.html');
  const state = await chrome(own.page);
  assert.deepEqual([state.titlebars, state.titlebarStyles, state.loadingBars.length], [1, 0, 1]);
  assert.equal(await own.page.textContent('#electron-titlebar'), "the page's own");
  await own.close();
});

test('the loading bar shows while the page is being left, fades in when asked, and slides only then', async () => {
  const { page: p, close } = await open();
  // A running animation costs a frame per display refresh, hidden or not.
  const sliding = () =>
    p.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running' && a.animationName).length);
  assert.equal(await sliding(), 0);
  await p.evaluate(() => window.__nimbraLoading(true));
  assert.equal(await sliding(), 1);
  await p.evaluate(() => window.__nimbraLoading(false));
  assert.equal(await sliding(), 0);
  await p.evaluate(() => {
    window.__nimbraLoading(true);
    // Registered after the bar's own listener, so it sees the bar's state on leaving.
    window.addEventListener('beforeunload', () => {
      sessionStorage.setItem('leaving', document.getElementById('nimbra-loading-bar').className);
    });
  });
  await p.waitForFunction(() => getComputedStyle(document.getElementById('nimbra-loading-bar')).opacity === '1');
  await p.evaluate(() => window.__nimbraLoading(false));
  await p.goto(server.url('/app/?next'));
  assert.equal(await p.evaluate(() => sessionStorage.getItem('leaving')), 'active');
  await close();
});

test('window buttons only where the Windows test holds, each calling the object of the moment', async () => {
  const rows = [
    { name: 'Linux', buttons: [] },
    { name: 'Windows platform text', platform: 'Win32', buttons: 3 },
    { name: 'Windows in the user agent', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', buttons: 3 },
    // "Win" makes the bridge's platform win32, but the bar wants "Windows".
    { name: 'Win without Windows', userAgent: 'Mozilla/5.0 (X11; Winix 2)', buttons: [], platformValue: 'win32' }
  ];
  const WINDOWS_BUTTONS = [
    ['Minimize', '\u2500', 'electron-titlebar-btn'],
    ['Maximize', '\u25A1', 'electron-titlebar-btn'],
    ['Close', '\u2715', 'electron-titlebar-btn close']
  ];
  for (const row of rows) {
    const { page: p, close } = await open('/app/', { platform: row.platform, userAgent: row.userAgent });
    const buttons = await p.$$eval('#electron-titlebar button', (all) => all.map((b) => [b.title, b.textContent, b.className]));
    assert.deepEqual(buttons, row.buttons === 3 ? WINDOWS_BUTTONS : [], row.name);
    if (row.platformValue) assert.equal(await p.evaluate(() => window.electronAPI.platform), row.platformValue);
    if (row.buttons === 3) {
      for (const b of await p.$$('#electron-titlebar button')) await b.click();
      assert.deepEqual((await invokeCalls(p)).map((c) => c.command), ['window_minimize', 'window_maximize', 'window_close']);
      // The page's replacement object is the one called.
      const used = await p.evaluate(() => {
        const calls = [];
        window.electronAPI = { minimize: () => calls.push('page minimize') };
        document.querySelector('#electron-titlebar button').click();
        return calls;
      });
      assert.deepEqual(used, ['page minimize'], row.name);
    }
    await close();
  }
});
