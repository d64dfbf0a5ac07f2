// Where things are; no imports beyond node's own, so the runner can check before loading more.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CHROMIUM = process.env.NIMBRA_CHROMIUM || '/usr/bin/chromium';

// Set by the CTest registration; the fallbacks serve a hand run from the source tree.
export const SOURCE_DIR =
  process.env.NIMBRA_SOURCE_DIR ||
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BINARY_DIR = process.env.NIMBRA_BINARY_DIR || '';
