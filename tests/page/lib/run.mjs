// Runs one page-test file under node's test runner, or skips it (exit 77, CTest's
// SKIP_RETURN_CODE) when playwright-core or Chromium is missing on this machine.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { CHROMIUM } from './paths.mjs';

const SKIP = 77;
const file = process.argv[2];
if (!file) {
  console.error('usage: node run.mjs <test-file>');
  process.exit(2);
}

try {
  createRequire(import.meta.url).resolve('playwright-core');
} catch {
  console.log('SKIP: node_modules/playwright-core is missing (run `npm ci` at the repo root)');
  process.exit(SKIP);
}
if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: ${CHROMIUM} is missing (scripts/install-deps installs Debian's chromium)`);
  process.exit(SKIP);
}

const run = spawnSync(process.execPath, ['--test', '--test-reporter=spec', file], {
  stdio: 'inherit'
});
process.exit(run.status ?? 1);
