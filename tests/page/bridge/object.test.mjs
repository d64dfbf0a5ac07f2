// The bridge object: its members, the platform value, the command calls, the user-agent suffix
// and the root class.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, openPage, invokeCalls } from '../lib/harness.mjs';
import { bridgeScript } from '../lib/page-scripts.mjs';

const bridge = bridgeScript();
let browser;
let server;

// The page's first own script looks at what the bridge left behind.
const PAGE = `<!doctype html><html class="page-root dark"><head><script>
  window.firstLook = {
    keys: window.electronAPI && Object.keys(window.electronAPI),
    same: window.electronAPI === window.desktopAPI,
    userAgent: navigator.userAgent,
    rootClasses: [...document.documentElement.classList]
  };
</script></head><body><p>app</p></body></html>`;

before(async () => {
  browser = await launchBrowser();
  server = await startServer({ '/app/': PAGE });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(options = {}) {
  const opened = await openPage(browser, { scripts: [bridge], ...options });
  await opened.page.goto(server.url('/app/'));
  return opened;
}

test('one object under both names, members in order, before the page runs', async () => {
  const { page, close } = await open();
  const look = await page.evaluate(() => window.firstLook);
  assert.deepEqual(look.keys, [
    'isElectron', 'isZorvane', 'platform', 'oauthViaBrowser', 'workspaceTabs',
    'turnstileFrames', 'watchFolder', 'pickWatchFolder', 'watchFolderStatus',
    'clearWatchFolder', 'scanWatchFolder', 'readWatchFile', 'openExternal', 'printPdf',
    'openOAuthWindow', 'setBadgeCount', 'mailtoHandler', 'getDefaultMailApp',
    'setDefaultMailApp', 'minimize', 'maximize', 'close'
  ]);
  assert.equal(look.same, true);
  const flags = await page.evaluate(() => {
    const api = window.electronAPI;
    return [api.isElectron, api.isZorvane, api.workspaceTabs, api.turnstileFrames, api.watchFolder];
  });
  assert.deepEqual(flags, [true, true, true, true, true]);
  await close();
});

test('platform value and the flags that follow it', async () => {
  const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15';
  const cases = [
    { name: 'this machine (Linux)', expect: 'linux' },
    { name: 'Mac platform text', platform: 'MacIntel', expect: 'darwin' },
    { name: 'Windows platform text', platform: 'Win32', expect: 'win32' },
    { name: 'Mac only in the user agent', platform: 'Linux x86_64', userAgent: MAC_UA, expect: 'darwin' },
    { name: 'Win only in the user agent', platform: '', userAgent: 'X (Windows NT 10.0)', expect: 'win32' },
    { name: 'Mac wins over Win', platform: 'Win32', userAgent: MAC_UA, expect: 'darwin' },
    { name: 'case matters', platform: 'mac', userAgent: 'windows', expect: 'linux' }
  ];
  for (const c of cases) {
    const { page, close } = await open({ platform: c.platform, userAgent: c.userAgent });
    const got = await page.evaluate(() => {
      const { platform, oauthViaBrowser, mailtoHandler } = window.electronAPI;
      return { platform, oauthViaBrowser, mailtoHandler };
    });
    const desktop = c.expect !== 'linux';
    assert.deepEqual(got, { platform: c.expect, oauthViaBrowser: desktop, mailtoHandler: desktop }, c.name);
    await close();
  }
});

test('each method calls its command with exactly its arguments', async () => {
  const { page, close } = await open({
    invoke: {
      watch_folder_status: { resolve: { configured: true, path_label: 'Bills', available: true } },
      read_watch_file: { reject: 'File not found' },
      default_mail_app_status: { resolve: { supported: true, isDefault: false, opensSystemSettings: false } }
    }
  });
  // [call, command, argument object (absent: none passed), outcome: returned promise or undefined]
  const cases = [
    ['pickWatchFolder()', 'pick_watch_folder', {}, { resolved: null }],
    ['watchFolderStatus()', 'watch_folder_status', {}, { resolved: { configured: true, path_label: 'Bills', available: true } }],
    ['clearWatchFolder()', 'clear_watch_folder', {}, { resolved: null }],
    ['scanWatchFolder()', 'scan_watch_folder', {}, { resolved: null }],
    ['readWatchFile("scans/2024/bill.pdf")', 'read_watch_file', { relPath: 'scans/2024/bill.pdf' }, { rejected: 'File not found' }],
    ['openExternal("https://example.com/")', 'open_external', { url: 'https://example.com/' }, { returned: 'undefined' }],
    ['openOAuthWindow("https://nimbra.app/oauth")', 'open_oauth_window', { url: 'https://nimbra.app/oauth' }, { returned: 'undefined' }],
    ['setBadgeCount(3)', 'set_badge_count', { count: 3 }, { returned: 'undefined' }],
    ['getDefaultMailApp()', 'default_mail_app_status', undefined, { resolved: { supported: true, isDefault: false, opensSystemSettings: false } }],
    ['setDefaultMailApp()', 'set_default_mail_app', undefined, { resolved: null }],
    ['minimize()', 'window_minimize', undefined, { returned: 'undefined' }],
    ['maximize()', 'window_maximize', undefined, { returned: 'undefined' }],
    ['close()', 'window_close', undefined, { returned: 'undefined' }]
  ];
  for (const [call, command, args, outcome] of cases) {
    const seen = await page.evaluate(async (expression) => {
      window.__invokeCalls.length = 0;
      const value = (0, eval)(`window.electronAPI.${expression}`);
      if (!(value instanceof Promise)) return { returned: typeof value };
      try {
        return { resolved: await value };
      } catch (error) {
        return { rejected: error };
      }
    }, call);
    assert.deepEqual(seen, outcome, call);
    const calls = await invokeCalls(page);
    assert.equal(calls.length, 1, call);
    assert.equal(calls[0].command, command, call);
    assert.deepEqual(calls[0].args, args, call);
  }
  await close();
});

test('without the invoke function: rejections for the returning methods, silence for the rest', async () => {
  const { page, errors, close } = await open({ invoke: false });
  const result = await page.evaluate(async () => {
    const api = window.electronAPI;
    const returning = ['pickWatchFolder', 'watchFolderStatus', 'clearWatchFolder', 'scanWatchFolder',
      'readWatchFile', 'getDefaultMailApp', 'setDefaultMailApp'];
    const rejections = {};
    for (const name of returning) {
      try {
        await api[name]('a.pdf');
        rejections[name] = 'resolved';
      } catch (error) {
        rejections[name] = error instanceof Error ? error.message : `not an Error: ${error}`;
      }
    }
    const dropped = [api.openExternal('https://example.com/'), api.openOAuthWindow('https://x/'),
      api.setBadgeCount(3), api.minimize(), api.maximize(), api.close()].map((v) => typeof v);
    // The shell's object appearing later is found: the bridge keeps no reference.
    window.__ZORVANE__ = { core: { invoke: (command) => Promise.resolve(`late ${command}`) } };
    return { rejections, dropped, late: await api.watchFolderStatus() };
  });
  for (const [name, message] of Object.entries(result.rejections)) {
    assert.equal(message, 'Zorvane not available', name);
  }
  assert.deepEqual(result.dropped, Array(6).fill('undefined'));
  assert.equal(result.late, 'late watch_folder_status');
  assert.deepEqual(errors, []);
  await close();
});

test('setBadgeCount swallows a refusal; a dropped call leaves it unhandled', async () => {
  const refusal = 'invalid args `count` for command `set_badge_count`: expected u32';
  const { page, close } = await open({
    invoke: { set_badge_count: { reject: refusal }, open_external: { reject: 'refused' } }
  });
  const unhandled = await page.evaluate(async () => {
    const seen = [];
    window.addEventListener('unhandledrejection', (e) => seen.push(String(e.reason)));
    window.electronAPI.setBadgeCount('three');
    await new Promise((r) => setTimeout(r, 50));
    const afterBadge = seen.length;
    window.electronAPI.openExternal('https://example.com/'); // the control: same stand-in, no catch
    await new Promise((r) => setTimeout(r, 50));
    return { afterBadge, all: seen };
  });
  assert.equal(unhandled.afterBadge, 0);
  assert.deepEqual(unhandled.all, ['refused']);
  await close();
});

test('printPdf hands the address, without a name, to __zorvanePrint at the call', async () => {
  const { page, close } = await open();
  const calls = await page.evaluate(() => {
    const seen = [];
    window.__zorvanePrint = (...args) => seen.push(args);
    window.electronAPI.printPdf('/bills/7.pdf');
    delete window.__zorvanePrint;
    window.electronAPI.printPdf('/bills/8.pdf'); // nothing to call: nothing happens
    return seen;
  });
  assert.deepEqual(calls, [['/bills/7.pdf']]);
  await close();
});

test('user-agent suffix once per document, header unchanged, root classes kept', async () => {
  const { page, close } = await open();
  for (const round of ['first load', 'after reload']) {
    if (round === 'after reload') await page.reload();
    const look = await page.evaluate(() => window.firstLook);
    const header = server.requests.filter((r) => r.path === '/app/').at(-1).headers['user-agent'];
    assert.equal(look.userAgent, `${header} Electron/Zorvane`, round);
    assert.deepEqual(look.rootClasses, ['page-root', 'dark', 'electron'], round);
  }
  await close();
});

test('a section that fails leaves the later sections running', async () => {
  // Section 1 fails at its root class: the object is already out, the suffix is not.
  const breakRootClass = `{
    const add = DOMTokenList.prototype.add;
    DOMTokenList.prototype.add = function (...tokens) {
      if (tokens.includes('electron')) throw new Error('refused');
      return add.apply(this, tokens);
    };
  }`;
  const opened = await openPage(browser, { scripts: [breakRootClass, bridge] });
  await opened.page.goto(server.url('/app/'));
  const state = await opened.page.evaluate(() => ({
    api: typeof window.electronAPI,
    suffix: navigator.userAgent.endsWith(' Electron/Zorvane'),
    later: [typeof window.__zorvaneDownload, typeof window.__zorvanePrint, typeof window.__nimbraShowAbout]
  }));
  assert.deepEqual(state, { api: 'object', suffix: false, later: ['function', 'function', 'function'] });
  await opened.close();
});
