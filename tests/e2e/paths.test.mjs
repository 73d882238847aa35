// Paths that are not plain: names in Latin-1 bytes (not UTF-8), which travel
// escaped and show U+FFFD, and a library folder reached through a symbolic
// link, whose files keep one record whichever path opens them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, renameSync, symlinkSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, run, fixtures, screenshot } from './harness.mjs';
import {
  makeDocument, seedSettings, readData, viewState, sidebarState, webViewOrigin, clickOn, xinput, waitForSaved,
} from './reader_helpers.mjs';

process.env.LANG = 'en_US.UTF-8';

// A path's bytes: strings as UTF-8, numbers as raw bytes.
const bytes = (...parts) =>
  Buffer.concat(parts.map((p) => (typeof p === 'number' ? Buffer.from([p]) : Buffer.from(p))));

// How the program writes the byte b of a name that is not UTF-8 (src/paths/text.hpp).
const esc = (b) => String.fromCharCode(0xef00 + b);
const R = '\ufffd';

const rowsOf = async (browser) => (await sidebarState(browser))?.rows;

async function rowsLike(browser, expected, what) {
  let rows;
  await until(async () => JSON.stringify((rows = await rowsOf(browser))) === JSON.stringify(expected), what)
    .catch((e) => assert.fail(`${e.message}: ${JSON.stringify(rows)}`));
}

async function openRow(browser, origin, name, title, pages) {
  await clickOn(browser, origin, '.item .name', { text: name });
  await until(async () => {
    const v = await viewState(browser);
    return v.title === title && v.count === `/ ${pages}` && v.pages.length > 0;
  }, `${title} open`);
}

async function goToPage(browser, origin, page) {
  await clickOn(browser, origin, '.pages input');
  await xinput('key', 'ctrl+a', 'type', String(page), 'key', 'Return');
  await until(async () => (await viewState(browser)).pageField === String(page), `page ${page}`);
}

const shownAt = (browser, title, page) =>
  until(async () => {
    const v = await viewState(browser);
    return v.title === title && v.pages.length > 0 && v.pageField === String(page);
  }, `${title} at page ${page}`);

test('files named in Latin-1 bytes open, are pinned and come back after a restart', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  mkdirSync(bytes(lib, '/dossier', 0xe9), { recursive: true });
  // lib/caf\xE9.pdf (8 pages) and lib/dossier\xE9/r\xE9sum\xE9.pdf (6 pages).
  await makeDocument(join(home, 'a.pdf'), 8);
  await makeDocument(join(home, 'b.pdf'), 6);
  renameSync(join(home, 'a.pdf'), bytes(lib, '/caf', 0xe9, '.pdf'));
  renameSync(join(home, 'b.pdf'), bytes(lib, '/dossier', 0xe9, '/r', 0xe9, 'sum', 0xe9, '.pdf'));
  const cafe = `${lib}/caf${esc(0xe9)}.pdf`;
  const resume = `${lib}/dossier${esc(0xe9)}/r${esc(0xe9)}sum${esc(0xe9)}.pdf`;
  seedSettings(home, { libraryPath: lib });

  let app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await rowsLike(browser, ['# Files', `[dossier${R}]`, `caf${R}.pdf`], 'the list');

    await openRow(browser, origin, `caf${R}.pdf`, `caf${R}`, 8);
    await goToPage(browser, origin, 5);
    await waitForSaved(home, cafe, (s) => s.page === 5, 'caf\u00e9 at page 5 saved');
    await clickOn(browser, origin, 'button[title="Pin for quick access"]');
    await rowsLike(browser, ['# Pinned', `*caf${R}.pdf`, '# Files', `[dossier${R}]`, `*caf${R}.pdf`], 'caf\u00e9 pinned');

    // The file in the folder so named.
    await clickOn(browser, origin, '.folder .fname', { text: `dossier${R}` });
    await openRow(browser, origin, `r${R}sum${R}.pdf`, `r${R}sum${R}`, 6);
    await goToPage(browser, origin, 3);
    await waitForSaved(home, resume, (s) => s.page === 3, 'r\u00e9sum\u00e9 at page 3 saved');
    await clickOn(browser, origin, 'button[title="Pin for quick access"]');
    await until(() => readData(home, 'files.json')?.[resume]?.pinned, 'r\u00e9sum\u00e9 pinned');
    await screenshot('latin1-names.png');
    assert.equal(readData(home, 'settings.json').lastFile, resume);
  } finally {
    await app.close();
  }

  // The next start reopens the last file where it was and lists both pins.
  app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await shownAt(browser, `r${R}sum${R}`, 3);
    const rows = await until(async () => {
      const r = await rowsOf(browser);
      return r?.[0] === '# Pinned' && r.length >= 3 ? r : null;
    }, 'the pins');
    assert.deepEqual(rows.slice(0, 3), ['# Pinned', `caf${R}.pdf`, `*r${R}sum${R}.pdf`]);
    await clickOn(browser, origin, '.item .name', { text: `caf${R}.pdf` });
    await shownAt(browser, `caf${R}`, 5);
    assert.equal((await viewState(browser)).overlay, null);
    const files = readData(home, 'files.json');
    assert.deepEqual(Object.keys(files).sort(), [cafe, resume].sort());
  } finally {
    await app.close();
  }
});

test('a library chosen through a link keeps one record per file, whichever path opens it', async () => {
  const home = newHome();
  const real = join(home, 'Real');
  const link = join(home, 'Linked');
  mkdirSync(real);
  await makeDocument(join(real, 'doc.pdf'), 10);
  copyFileSync(join(fixtures, 'text.pdf'), join(real, 'other.pdf'));
  copyFileSync(join(fixtures, 'many.pdf'), join(real, 'old.pdf'));
  symlinkSync(real, link);
  // Written by a version that kept the folder and a record by the link's path.
  seedSettings(home, { libraryPath: link }, {
    [join(link, 'old.pdf')]: { pinned: true, page: 4, pageOffset: 0, zoom: null, lastOpened: 1 },
  });

  const app = await launch({ home });
  const handOver = (path) => run(process.env.KORVELIN_BIN, [path], { env: app.env, timeout: 30000 });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await rowsLike(browser, ['# Pinned', 'old.pdf', '# Files', 'doc.pdf', 'old.pdf', 'other.pdf'], 'the list with the old pin');
    await clickOn(browser, origin, '.item .name', { text: 'old.pdf' });
    await shownAt(browser, 'old', 4);

    await openRow(browser, origin, 'doc.pdf', 'doc', 10);
    await goToPage(browser, origin, 5);
    await waitForSaved(home, join(real, 'doc.pdf'), (s) => s.page === 5, 'doc at page 5 saved');

    // Opened by its real path, and again through the link, from outside.
    for (const path of [join(real, 'doc.pdf'), join(link, 'doc.pdf')]) {
      await openRow(browser, origin, 'other.pdf', 'other', 2);
      await handOver(path);
      await shownAt(browser, 'doc', 5);
      await rowsLike(browser, ['# Pinned', 'old.pdf', '# Files', '*doc.pdf', 'old.pdf', 'other.pdf'], `${path}: the row marked`);
    }
    const files = readData(home, 'files.json');
    assert.deepEqual(Object.keys(files).sort(), ['doc.pdf', 'old.pdf', 'other.pdf'].map((n) => join(real, n)));
    assert.equal(files[join(real, 'old.pdf')].pinned, true);
    assert.equal(files[join(real, 'doc.pdf')].page, 5);
  } finally {
    await app.close();
  }
});
