// The constants compiled into the program: the bridge is the seven sections joined, the
// title-bar script is the bridge's contiguous slice of its sections "titlebar" and "loading",
// and the build settings are written in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fontUrl, manifestUrl, sections, settings, titlebarSectionNames } from '../lib/page-scripts.mjs';

const dir = process.env.NIMBRA_PAGE_SCRIPTS_DIR;

// Reads back the bytes of a constant from the source file the build generated for it.
function embedded(name) {
  const file = path.join(dir, `${name}.cpp`);
  assert.ok(fs.existsSync(file), `${file} is missing: build the target nimbra_page_scripts`);
  const source = fs.readFileSync(file, 'utf8');
  const bytes = [...source.matchAll(/0x([0-9a-f]{2}),/g)].map((m) => parseInt(m[1], 16));
  const size = Number(/, (\d+)\);/.exec(source)[1]);
  assert.equal(bytes.length, size, `${name}: byte array and declared size differ`);
  return Buffer.from(bytes);
}

test('the constants are the joined sections and the title bar is their slice', { skip: !dir && 'run through CTest' }, () => {
  const parts = sections();
  assert.deepEqual(parts.map((s) => s.number), [1, 2, 3, 4, 5, 6, 7]);
  const bridge = embedded('bridge');
  const titlebar = embedded('titlebar');

  assert.ok(bridge.equals(Buffer.from(parts.map((s) => s.text).join(''), 'utf8')));
  const names = titlebarSectionNames();
  assert.deepEqual(names, ['titlebar', 'loading']);
  const first = parts.findIndex((s) => s.name === names[0]);
  const own = parts.slice(first, first + names.length);
  assert.deepEqual(own.map((s) => s.name), names, 'a run of the bridge, in its order');
  const start = Buffer.byteLength(parts.slice(0, first).map((s) => s.text).join(''), 'utf8');
  assert.ok(titlebar.equals(bridge.subarray(start, start + titlebar.length)));
  assert.equal(titlebar.toString('utf8'), own.map((s) => s.text).join(''));

  // Each constant is a whole script by itself: sections 1 to 3 close their shared scope.
  for (const text of [bridge, titlebar]) assert.doesNotThrow(() => new vm.Script(text.toString('utf8')));
});

test('the build settings are written into the scripts', { skip: !dir && 'run through CTest' }, () => {
  const bridge = embedded('bridge').toString('utf8');
  assert.doesNotMatch(bridge, /@[A-Z_]+@/);
  const font = fontUrl();
  const manifest = manifestUrl();
  const version = settings().PROJECT_VERSION;
  assert.ok(bridge.includes(`@import url('${font}')`));
  assert.equal(bridge.split(`'${manifest}'`).length - 1, 2, 'about check and banner');
  assert.equal(bridge.split(`'${version}'`).length - 1, 2, 'about dialog and banner');
});
