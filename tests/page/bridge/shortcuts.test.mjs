// Keyboard shortcuts: the modifier by platform value, reload, zoom bounds, the search field,
// history steps.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, openPage } from '../lib/harness.mjs';
import { bridgeScript } from '../lib/page-scripts.mjs';

const bridge = bridgeScript();

// A listener on window runs after the bridge's on the document: it sees whether the shortcut
// cancelled the key's default action.
const page = (fields = '') => `<!doctype html><html><head><script>
  window.seen = [];
  window.addEventListener('keydown', (e) => window.seen.push([e.key, e.defaultPrevented]));
</script></head><body><input id="text" value="typing here">${fields}</body></html>`;

let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  server = await startServer({
    '/app/keys.html': page(),
    '/app/search.html': page(
      '<input id="other"><input type="search" id="by-type" value="abc">' +
        '<input id="search-input" value="zzz"><input name="search">'
    )
  });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(path = '/app/keys.html', options = {}) {
  const opened = await openPage(browser, { scripts: [bridge], ...options });
  await opened.page.goto(server.url(path));
  return opened;
}

async function press(p, modifiers, key) {
  for (const m of modifiers) await p.keyboard.down(m);
  await p.keyboard.press(key);
  for (const m of [...modifiers].reverse()) await p.keyboard.up(m);
}

const lastKey = (p) => p.evaluate(() => window.seen.at(-1));
const zoom = (p) => p.evaluate(() => document.body.style.zoom);

test('the modifier is Command on "darwin" and Control everywhere else', async () => {
  // platform text → [modifiers held, whether the shortcut acts]
  const rows = {
    Linux: [[['Control'], true], [['Meta'], false]],
    Win32: [[['Control'], true], [['Meta'], false]],
    MacIntel: [[['Meta'], true], [['Control'], false], [['Meta', 'Control', 'Alt'], true], [[], false]]
  };
  for (const [platform, combos] of Object.entries(rows)) {
    const { page: p, close } = await open('/app/keys.html', { platform: platform === 'Linux' ? undefined : platform });
    for (const [modifiers, acts] of combos) {
      const name = `${platform} ${modifiers.join('+')}`;
      await p.evaluate(() => { document.body.style.zoom = ''; });
      await press(p, modifiers, '=');
      assert.deepEqual(await lastKey(p), ['=', acts], name);
      assert.equal(await zoom(p), acts ? '1.1' : '', name);
    }
    await close();
  }
});

test('reload: Control+R here, Command+Shift+R on "darwin"', async () => {
  for (const [platform, modifiers, key] of [[undefined, ['Control'], 'r'], ['MacIntel', ['Meta', 'Shift'], 'R']]) {
    const { page: p, close } = await open('/app/keys.html', { platform });
    const loads = server.requests.filter((r) => r.path === '/app/keys.html').length;
    await Promise.all([p.waitForEvent('load'), press(p, modifiers, key)]);
    assert.equal(server.requests.filter((r) => r.path === '/app/keys.html').length, loads + 1);
    await close();
  }
});

test('zoom steps by 0.1 between 0.5 and 2, from the body\'s own zoom, even in a text field', async () => {
  const { page: p, close } = await open();
  await p.focus('#text');
  const zooms = [];
  for (let i = 0; i < 11; i++) {
    await press(p, ['Control'], i % 2 ? '+' : '=');
    zooms.push(Number(await zoom(p)));
  }
  zooms.slice(0, 9).forEach((z, i) => assert.ok(Math.abs(z - (1.1 + i * 0.1)) < 1e-6, `step ${i + 1}: ${z}`));
  assert.deepEqual(zooms.slice(9), [2, 2]);

  await press(p, ['Control'], '0');
  assert.equal(await zoom(p), '1');
  for (let i = 0; i < 6; i++) await press(p, ['Control'], '-');
  assert.equal(Number(await zoom(p)), 0.5);

  await p.evaluate(() => { document.body.style.zoom = '1.5'; });
  await press(p, ['Control'], '=');
  assert.ok(Math.abs(Number(await zoom(p)) - 1.6) < 1e-6);
  await close();
});

test('search: the earliest matching field in the document, whichever selector it meets', async () => {
  const { page: p, close } = await open('/app/search.html');
  await press(p, ['Control'], 'l');
  const focus = await p.evaluate(() => {
    const e = document.activeElement;
    return [e.id, e.selectionStart, e.selectionEnd];
  });
  assert.deepEqual(focus, ['by-type', 0, 3]);
  assert.deepEqual(await lastKey(p), ['l', true]);
  await close();

  // No field: nothing happens and the key keeps its default action; unbound keys pass too.
  const { page: q, close: closeQ } = await open('/app/keys.html');
  await q.focus('#text');
  for (const key of ['l', 'k']) {
    await press(q, ['Control'], key);
    assert.deepEqual(await lastKey(q), [key, false], key);
  }
  assert.equal(await q.evaluate(() => document.activeElement.id), 'text');
  await closeQ();
});

test('[ and ] step back and forward in the history', async () => {
  const { page: p, close } = await open('/app/keys.html?one');
  await p.goto(server.url('/app/keys.html?two'));
  await Promise.all([p.waitForURL(/\?one$/), press(p, ['Control'], '[')]);
  await Promise.all([p.waitForURL(/\?two$/), press(p, ['Control'], ']')]);
  await close();
});
