// Helpers of the reader's end-to-end tests, beside the harness: generated
// documents and libraries, seeded settings, a recording link opener, the
// page's image requests, and the sidebar, toolbar and page elements.
import { mkdirSync, writeFileSync, linkSync, copyFileSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { run, fixtures, dataDir, until } from './harness.mjs';

const generator = join(fixtures, '..');

// Writes a `pages`-page document (each page says "Page n" and a known line)
// with the fixture generator.
export async function makeDocument(path, pages) {
  const code = [
    'import sys',
    `sys.path.insert(0, ${JSON.stringify(generator)})`,
    'import make_fixtures',
    'make_fixtures.make_many(sys.argv[1], int(sys.argv[2]))',
  ].join('\n');
  await run('python3', ['-c', code, path, String(pages)]);
  return path;
}

// The words printed on page n of a generated document, as PDFium extracts them.
// The page column's fixed measures in CSS pixels, as the viewer lays it out:
// the margin above the first page, the gap between pages and the space a jump
// leaves above the page's top.
export const PAGE_MARGIN = 28;
export const PAGE_GAP = 20;
export const JUMP_INSET = 12;

/** The top of page `n` (1-based) in a document of equal pages, from the first page's box. */
export const pageTop = (view, n) => PAGE_MARGIN + (n - 1) * (view.pages[0].layoutHeight + PAGE_GAP);

/** Where a jump to page `n` puts the view's top. */
export const jumpTop = (view, n) => Math.max(0, pageTop(view, n) - JUMP_INSET);

export const pageLine = (n) => `The quick brown fox jumps over the lazy dog, page ${n}.`;

export function seedSettings(home, { libraryPath = null, lastFile = null } = {}, files = null) {
  const dir = dataDir(home);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'settings.json'), JSON.stringify({ libraryPath, lastFile }, null, 2));
  if (files) writeFileSync(join(dir, 'files.json'), JSON.stringify(files, null, 2));
}

export function readData(home, name) {
  const file = join(dataDir(home), name);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

// A library of `folders` folders holding `perFolder` hard links of one small
// PDF each: many files, little disk.
export function makeBigLibrary(root, folders, perFolder) {
  const source = join(root, 'source.pdf');
  mkdirSync(root, { recursive: true });
  copyFileSync(join(fixtures, 'blank.pdf'), source);
  const library = join(root, 'library');
  for (let f = 0; f < folders; f++) {
    const dir = join(library, `group-${String(Math.floor(f / 100)).padStart(2, '0')}`, `folder-${String(f).padStart(4, '0')}`);
    mkdirSync(dir, { recursive: true });
    for (let i = 0; i < perFolder; i++) linkSync(source, join(dir, `doc-${f}-${i}.pdf`));
  }
  return library;
}

// Points xdg-open (the program's opener) at a script that appends each URL it
// is given to a log: through the user's URL-scheme handlers in the throwaway
// home, and through $BROWSER for the generic path. Returns the log's path.
export function recordingOpener(home) {
  const log = join(home, 'opened.log');
  const script = join(home, 'record-url.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> ${JSON.stringify(log)}\n`, { mode: 0o755 });
  const apps = join(home, '.local', 'share', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'record-url.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n',
  );
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(home, '.config', 'mimeapps.list'),
    '[Default Applications]\n' +
      ['http', 'https', 'mailto', 'file'].map((s) => `x-scheme-handler/${s}=record-url.desktop\n`).join(''),
  );
  return { log, browser: script };
}

export function openedUrls(log) {
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
}

// Records every image source the page sets from now on: PageView loads each
// page image in a detached image object first, so those are the requests.
export function recordImageRequests(browser) {
  return browser.execute(() => {
    if (window.__e2eImages) {
      window.__e2eImages.length = 0;
      return;
    }
    window.__e2eImages = [];
    const desc = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
    Object.defineProperty(HTMLImageElement.prototype, 'src', {
      ...desc,
      set(value) {
        const entry = { url: String(value), detached: !this.isConnected, t: performance.now() };
        window.__e2eImages.push(entry);
        desc.set.call(this, value);
        // Complete at once: the web view had the image and asked nobody.
        entry.cached = this.complete;
      },
    });
  });
}

// The page-image requests recorded so far: [{ url, doc, page, w, t, cached }].
export async function imageRequests(browser) {
  const list = await browser.execute(() => window.__e2eImages ?? []);
  return list
    .filter((r) => r.detached && r.url.startsWith('korvelin://'))
    .map((r) => {
      const m = /^korvelin:\/\/localhost\/(\d+)\/(\d+)\?w=(\d+)$/.exec(r.url);
      return { url: r.url, doc: Number(m?.[1]), page: Number(m?.[2]), w: Number(m?.[3]), t: r.t, cached: r.cached };
    });
}

// The page's view of the open document: built pages, their boxes and images.
export function viewState(browser) {
  return browser.execute(() => {
    const scroll = document.querySelector('.scroll');
    const pages = [...document.querySelectorAll('.page')].map((el) => {
      const img = el.querySelector('img');
      const box = el.getBoundingClientRect();
      return {
        index: img ? Number(img.alt.replace('Page ', '')) - 1 : null,
        top: parseFloat(el.style.top),
        width: box.width,
        height: box.height,
        // As laid out: the box above is rounded to the layout's 1/64 px.
        layoutHeight: parseFloat(el.style.height),
        src: img?.getAttribute('src') ?? null,
        natural: img && img.complete ? img.naturalWidth : 0,
      };
    });
    const input = document.querySelector('.pages input');
    return {
      scrollTop: scroll?.scrollTop ?? null,
      clientHeight: scroll?.clientHeight ?? 0,
      scrollHeight: scroll?.scrollHeight ?? 0,
      pages,
      pageField: input ? input.value : null,
      count: document.querySelector('.pages .count')?.textContent ?? null,
      pct: document.querySelector('.pct')?.textContent ?? null,
      title: document.querySelector('.toolbar .title')?.textContent ?? null,
      overlay: document.querySelector('.overlay')?.textContent.trim().slice(0, 80) ?? null,
      dpr: window.devicePixelRatio,
    };
  });
}

// The sidebar as the user sees it: section titles, row names and the footer.
export function sidebarState(browser) {
  return browser.execute(() => {
    const list = document.querySelector('aside .list');
    if (!list) return null;
    const all = [...list.querySelectorAll('.section, .none, .item, .folder')].map((el) => {
      if (el.classList.contains('section')) return `# ${el.textContent.trim()}`;
      if (el.classList.contains('none')) return `(${el.textContent.trim()})`;
      if (el.classList.contains('folder')) return `[${el.querySelector('.fname').textContent.trim()}]`;
      const dir = el.querySelector('.dir')?.textContent.trim();
      const name = el.querySelector('.name').textContent.trim();
      const active = el.classList.contains('active') ? '*' : '';
      return `${active}${name}${dir ? ` (${dir})` : ''}`;
    });
    return {
      rows: all,
      folder: document.querySelector('footer .folder-name')?.textContent.trim() ?? null,
      count: document.querySelector('footer .file-count')?.textContent.trim() ?? null,
    };
  });
}

// Waits until the first built page has its image at the current render width.
export async function waitForPageImage(browser, index = 0, what = `page ${index + 1}'s image`) {
  return until(async () => {
    const ok = await browser.execute((index) => {
      const img = document.querySelector(`.page img[alt="Page ${index + 1}"]`);
      return !!img && img.complete && img.naturalWidth > 0;
    }, index);
    return ok;
  }, what);
}

// Waits until the open document's reading state in files.json satisfies `check`.
export function waitForSaved(home, path, check, what = 'the saved reading state') {
  return until(() => {
    const files = readData(home, 'files.json');
    const state = files?.[path];
    return state && check(state) ? state : null;
  }, what);
}

export function listDir(dir) {
  return existsSync(dir) ? readdirSync(dir) : [];
}

const xinputScript = join(dirname(fileURLToPath(import.meta.url)), 'xinput.py');

// Real input on the display (see xinput.py for the steps).
export function xinput(...steps) {
  return run('python3', [xinputScript, ...steps.map(String)]);
}

// Where the web view's top left corner lies on the screen, found by moving
// the pointer over it and reading where the page saw it.
export async function webViewOrigin(browser) {
  await browser.execute(() => {
    window.__e2ePointer = null;
    window.addEventListener('mousemove', (e) => {
      window.__e2ePointer = { x: e.clientX, y: e.clientY };
    }, { capture: true });
  });
  let target = 640;
  const seen = await until(async () => {
    target += 3;
    await xinput('move', target, 500);
    const p = await browser.execute(() => window.__e2ePointer);
    return p ? { ...p, sx: target } : null;
  }, 'the pointer over the web view');
  return { x: seen.sx - seen.x, y: 500 - seen.y };
}

// The screen point at a fraction (fx, fy) of the first element matching
// `selector` (and whose text is `text`, when given).
export async function screenPoint(browser, origin, selector, { text, fx = 0.5, fy = 0.5 } = {}) {
  const r = await until(() => browser.execute((selector, text) => {
    const el = [...document.querySelectorAll(selector)].find((e) => text == null || e.textContent.trim() === text);
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };
  }, selector, text), `the element ${selector} ${text ?? ''}`);
  return [Math.round(origin.x + r.left + r.width * fx), Math.round(origin.y + r.top + r.height * fy)];
}

export async function clickOn(browser, origin, selector, options) {
  const [x, y] = await screenPoint(browser, origin, selector, options);
  await xinput('click', x, y);
}

// What the clipboard holds, pasted with real keys into a text area laid over
// the page (a text area keeps line breaks and control characters as they are).
export async function pasted(browser, origin) {
  await browser.execute(() => {
    document.querySelector('#e2e-paste')?.remove();
    const area = document.createElement('textarea');
    area.id = 'e2e-paste';
    area.style.cssText = 'position: fixed; left: 8px; top: 8px; width: 300px; height: 80px; z-index: 99';
    document.body.append(area);
  });
  await clickOn(browser, origin, '#e2e-paste');
  await xinput('key', 'ctrl+v');
  return until(() => browser.execute(() => document.querySelector('#e2e-paste').value), 'the pasted text');
}

// A drag whose pointer rests at its end before the button goes up, and the
// selection it made once that has held for a moment.
export async function dragSelect(browser, from, to) {
  const steps = Array.from({ length: 10 }, (_, i) => ['move', ...from.map((v, k) => Math.round(v + ((to[k] - v) * (i + 1)) / 10))]);
  await xinput('down', ...from, ...steps.flat(), 'sleep', 150, 'up', ...to);
  let last = null;
  return until(async () => {
    const now = await browser.execute(() => window.getSelection().toString());
    const held = now !== '' && now === last;
    last = now;
    return held ? now : null;
  }, 'a selection');
}
