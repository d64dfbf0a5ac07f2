// The bridge and title-bar scripts as the program embeds them: the configured section files of
// the build tree (NIMBRA_PAGE_SCRIPTS_DIR), or, for a hand run, the sources with the build
// settings' defaults written in the same way.
import fs from 'node:fs';
import path from 'node:path';
import { BINARY_DIR, SOURCE_DIR } from './paths.mjs';

const SECTION_FILE = /^(\d)-([a-z-]+)\.js$/;

// The values written into the scripts: the build tree's cache, else the defaults of the top
// CMakeLists.txt.
export function settings() {
  const cacheFile = BINARY_DIR && path.join(BINARY_DIR, 'CMakeCache.txt');
  const fromCache = cacheFile && fs.existsSync(cacheFile);
  const text = fs.readFileSync(fromCache ? cacheFile : path.join(SOURCE_DIR, 'CMakeLists.txt'), 'utf8');
  const value = (cacheKey, re) => {
    const m = fromCache ? new RegExp(`^${cacheKey}:[A-Z]+=(.*)$`, 'm').exec(text) : re.exec(text);
    if (!m) throw new Error(`cannot find ${cacheKey} in ${fromCache ? cacheFile : 'CMakeLists.txt'}`);
    return m[1];
  };
  return {
    PROJECT_VERSION: value('CMAKE_PROJECT_VERSION', /project\(nimbra VERSION ([0-9.]+)/),
    NIMBRA_PRIMARY_DOMAIN: value('NIMBRA_PRIMARY_DOMAIN', /set\(NIMBRA_PRIMARY_DOMAIN "([^"]*)"/),
    NIMBRA_FONT_HOST: value('NIMBRA_FONT_HOST', /set\(NIMBRA_FONT_HOST "([^"]*)"/)
  };
}

export const manifestUrl = () => `https://${settings().NIMBRA_PRIMARY_DOMAIN}/desktop-version.json`;
export const fontUrl = () =>
  `https://${settings().NIMBRA_FONT_HOST}/css2?family=IBM+Plex+Mono:wght@500&display=swap`;

// [{ number, name, file, text }] in section order (name: the file's name without number and .js).
export function sections() {
  const configured = process.env.NIMBRA_PAGE_SCRIPTS_DIR;
  const dir = configured
    ? path.join(configured, 'sections')
    : path.join(SOURCE_DIR, 'src/page-scripts');
  const values = configured ? null : settings();
  return fs
    .readdirSync(dir)
    .filter((name) => SECTION_FILE.test(name))
    .sort()
    .map((name) => {
      let text = fs.readFileSync(path.join(dir, name), 'utf8');
      if (values) text = text.replace(/@([A-Z_]+)@/g, (all, key) => values[key] ?? all);
      const [, number, section] = SECTION_FILE.exec(name);
      return { number: Number(number), name: section, file: name, text };
    });
}

export const bridgeScript = () => sections().map((s) => s.text).join('');

// The sections of the title-bar script, by name, as the build assembles it.
export function titlebarSectionNames() {
  const file = path.join(SOURCE_DIR, 'src/page-scripts/CMakeLists.txt');
  const m = /set\(NIMBRA_TITLEBAR_SECTIONS ([a-z -]+)\)/.exec(fs.readFileSync(file, 'utf8'));
  if (!m) throw new Error(`cannot find NIMBRA_TITLEBAR_SECTIONS in ${file}`);
  return m[1].trim().split(/\s+/);
}

export const titlebarScript = () => {
  const all = sections();
  return titlebarSectionNames()
    .map((name) => {
      const section = all.find((s) => s.name === name);
      if (!section) throw new Error(`no bridge section named ${name}`);
      return section.text;
    })
    .join('');
};
