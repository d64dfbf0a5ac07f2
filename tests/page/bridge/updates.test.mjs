// The about dialog with its update check, and the update banner 10 s after document start.
// The manifest address is answered by page.route; nothing leaves the machine.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, openPage, invokeCalls, routeJson } from '../lib/harness.mjs';
import { bridgeScript, manifestUrl, settings } from '../lib/page-scripts.mjs';

const bridge = bridgeScript();
const MANIFEST = manifestUrl();
const VERSION = settings().PROJECT_VERSION;
const CHECKING = 'Checking for updates...';

const PAGE = `<!doctype html><html><head><script>
  window.atStart = typeof window.__nimbraShowAbout;
  window.seen = [];
  window.addEventListener('keydown', (e) => window.seen.push([e.key, e.defaultPrevented]));
</script></head><body><main>app</main></body></html>`;

let browser;
let server;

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
  if (options.manifest !== undefined) opened.manifestRequests = await routeJson(opened.page, MANIFEST, options.manifest);
  await opened.page.goto(server.url('/app/'));
  return opened;
}

// Routes the manifest to `answer`: a value sent as JSON, { text } sent as it is, { status, json },
// or 'abort' for a network failure. Replaces the previous route.
async function answerManifest(page, answer) {
  await page.unroute(MANIFEST);
  await page.route(MANIFEST, (route) => {
    if (answer === 'abort') return route.abort('connectionrefused');
    const { status = 200, body } =
      answer && answer.text !== undefined ? { body: answer.text }
        : answer && answer.json !== undefined ? { status: answer.status, body: JSON.stringify(answer.json) }
          : { body: JSON.stringify(answer) };
    return route.fulfill({ status, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body });
  });
}

const statusLine = (page) =>
  page.evaluate(() => {
    const line = document.getElementById('nimbra-update-status');
    return { text: line.textContent, links: [...line.children].map((c) => [c.tagName, c.textContent]) };
  });

test('the about dialog: defined once the document is parsed, shown, closed by backdrop and Escape', async () => {
  const { page, close } = await open({ manifest: { version: VERSION } });
  assert.equal(await page.evaluate(() => window.atStart), 'undefined');
  const dialog = await page.evaluate(() => {
    const overlay = document.getElementById('nimbra-about-overlay');
    return {
      last: document.body.lastElementChild === overlay,
      children: [...overlay.children].map((c) => c.id),
      items: [...document.getElementById('nimbra-about-dialog').children].map((c) => [
        c.tagName.toLowerCase(), c.getAttribute('class'), c.id, c.textContent]),
      display: getComputedStyle(overlay).display
    };
  });
  assert.equal(dialog.last, true);
  assert.deepEqual(dialog.children, ['nimbra-about-dialog']);
  const [mark, ...lines] = dialog.items;
  assert.deepEqual(mark.slice(0, 2), ['svg', 'about-mark']);
  assert.deepEqual(lines.slice(0, 3), [
    ['div', 'about-name', '', 'NIMBRA_HQ'],
    ['div', 'about-version', '', `Version ${VERSION}`],
    ['div', 'about-update', 'nimbra-update-status', '']
  ]);
  assert.deepEqual(lines[3].slice(0, 2), ['p', 'about-copy']);
  assert.match(lines[3][3], /^© \d{4} Nimbra/);
  assert.equal(dialog.display, 'none');

  const visible = () => page.evaluate(() => getComputedStyle(document.getElementById('nimbra-about-overlay')).display);
  await page.keyboard.press('Escape'); // hidden: left alone
  assert.deepEqual(await page.evaluate(() => window.seen.at(-1)), ['Escape', false]);

  const firstText = await page.evaluate(() => {
    window.__nimbraShowAbout();
    return document.getElementById('nimbra-update-status').textContent;
  });
  assert.equal(firstText, CHECKING);
  assert.equal(await visible(), 'flex');
  await page.click('#nimbra-about-dialog .about-version');
  assert.equal(await visible(), 'flex', 'a click inside the dialog keeps it');
  await page.mouse.click(3, 3);
  assert.equal(await visible(), 'none', 'a click on the backdrop closes it');

  await page.evaluate(() => window.__nimbraShowAbout());
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => window.seen.at(-1)), ['Escape', true]);
  assert.equal(await visible(), 'none');
  await close();
});

test('the about check: only a newer version is an update; failures empty the line', async () => {
  const GUIDE = 'https://example.com/install-guide';
  const rows = [
    { answer: { version: VERSION, url: GUIDE }, text: "You're up to date" },
    { answer: {}, text: "You're up to date" },
    // An older version is no update, and a fourth part does not count (as for the banner).
    { answer: { version: '1.1.9', url: GUIDE }, text: "You're up to date" },
    { answer: { version: '1.2.0.1', url: GUIDE }, text: "You're up to date" },
    { answer: { version: '1.10.0', url: GUIDE }, text: 'Update available: v1.10.0 \u2014 Download', link: true },
    { answer: { version: '1.3.0-beta' }, text: 'Update available: v1.3.0-beta' },
    { answer: { version: 2 }, text: 'Update available: v2' },
    { answer: { version: '1.3.0<b>x</b>&amp;' }, text: 'Update available: v1.3.0<b>x</b>&amp;' },
    { answer: { status: 500, json: { version: '1.3.0' } }, text: 'Update available: v1.3.0' },
    { answer: { text: 'not json' }, text: '' },
    { answer: { text: 'null' }, text: '' },
    { answer: 'abort', text: '' }
  ];
  const { page, close } = await open();
  for (const row of rows) {
    await answerManifest(page, row.answer);
    await page.evaluate(() => window.__nimbraShowAbout());
    await page.waitForFunction((checking) => document.getElementById('nimbra-update-status').textContent !== checking, CHECKING);
    const line = await statusLine(page);
    const name = JSON.stringify(row.answer);
    assert.equal(line.text, row.text, name);
    assert.deepEqual(line.links, row.link ? [['A', 'Download']] : [], name);
    if (row.link) {
      await page.evaluate(() => { window.__invokeCalls.length = 0; });
      await page.click('#nimbra-update-status a');
      assert.deepEqual(await invokeCalls(page), [{ command: 'open_external', args: { url: GUIDE }, argCount: 2 }]);
      assert.equal(new URL(page.url()).hash, '', 'the link\'s own action is cancelled');
    }
  }
  await close();
});

// The banner's outcome for one manifest answer: the check runs 10,000 ms after document start.
async function bannerFor(answer, options = {}) {
  const opened = await openPage(browser, { scripts: [bridge], clock: true, ...options });
  const { page } = opened;
  const requests = [];
  page.on('request', (r) => r.url() === MANIFEST && requests.push(r));
  await answerManifest(page, answer);
  await page.goto(server.url('/app/'));
  await page.clock.runFor(9999);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(requests.length, 0, 'no check before 10 s');
  const finished = page.waitForEvent('requestfinished', { predicate: (r) => r.url() === MANIFEST }).catch(() => {});
  await page.clock.runFor(1);
  if (answer !== 'abort') await finished;
  else await page.waitForEvent('requestfailed');
  // The answer is in; give the page's promise chain a moment to act on it.
  await new Promise((r) => setTimeout(r, 300));
  const banner = await page.evaluate(() => {
    const b = document.getElementById('nimbra-update-banner');
    return b && { last: document.body.lastElementChild === b, children: [...b.children].map((c) => [c.tagName, c.textContent]) };
  });
  return { ...opened, banner };
}

test('the banner appears only for a newer version by its first three numbers', async () => {
  const rows = [
    [VERSION, false],
    ['1.1.9', false],
    ['1.10.0', true],
    ['1.2.0.1', false],
    ['2', true],
    ['1.3.0-beta', true],
    [2, false], // not text: the comparison fails, silently
    [undefined, false]
  ];
  for (const [version, shown] of rows) {
    const { banner, errors, close } = await bannerFor({ version, url: 'https://example.com/guide' });
    assert.equal(Boolean(banner), shown, `version ${version}`);
    if (shown) {
      assert.equal(banner.last, true);
      assert.deepEqual(banner.children, [
        ['SPAN', '\u25CF'], ['SPAN', `Nimbra ${version} is available`], ['A', 'Download'], ['BUTTON', '\u00D7']
      ]);
    }
    assert.deepEqual(errors, []);
    await close();
  }
  for (const failure of [{ text: 'not json' }, 'abort']) {
    const { banner, close } = await bannerFor(failure);
    assert.equal(banner, null, JSON.stringify(failure));
    await close();
  }
});

test('the banner links to the platform\'s download, else the general address; the dialog to the general one', async () => {
  const manifest = {
    version: '1.3.0',
    url: 'https://example.com/guide',
    downloads: { darwin: 'https://example.com/mac.dmg', linux: 'https://example.com/linux.deb' }
  };
  const rows = [
    { platform: undefined, target: 'https://example.com/linux.deb' },
    { platform: 'MacIntel', target: 'https://example.com/mac.dmg' },
    { platform: 'Win32', target: 'https://example.com/guide' }
  ];
  for (const row of rows) {
    const { page, banner, close } = await bannerFor(manifest, { platform: row.platform });
    assert.ok(banner, row.target);
    await page.click('#nimbra-update-banner a');
    await page.evaluate(() => window.__nimbraShowAbout());
    await page.click('#nimbra-update-status a');
    const opened = (await invokeCalls(page)).map((c) => c.args.url);
    assert.deepEqual(opened, [row.target, manifest.url], row.platform ?? 'Linux');
    await page.keyboard.press('Escape');
    await page.click('#nimbra-update-banner button');
    assert.equal(await page.$('#nimbra-update-banner'), null, 'closed');
    await close();
  }

  // Neither address: the dot, the text and the close button only; the dialog offers no link.
  const { page, banner, close } = await bannerFor({ version: '1.3.0' });
  assert.deepEqual(banner.children.map(([tag]) => tag), ['SPAN', 'SPAN', 'BUTTON']);
  await page.evaluate(() => window.__nimbraShowAbout());
  await page.waitForFunction((checking) => document.getElementById('nimbra-update-status').textContent !== checking, CHECKING);
  assert.deepEqual(await statusLine(page), { text: 'Update available: v1.3.0', links: [] });
  await close();
});

test('mark-up in the version is shown as text in the banner', async () => {
  const version = '1.3.0<img src=x onerror="window.ran=1">';
  const { page, banner, close } = await bannerFor({ version });
  assert.deepEqual(banner.children[1], ['SPAN', `Nimbra ${version} is available`]);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('img').length, window.ran]), [0, undefined]);
  await close();
});
