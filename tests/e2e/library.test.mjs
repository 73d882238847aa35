// The library side of the window: the welcome screen, the sidebar's list,
// search and folder tree, the list following the disk, and what survives a
// restart (the pins; the open folders are in persistence.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync, rmSync, renameSync, cpSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, fixtures, screenshot } from './harness.mjs';
import { seedSettings, sidebarState, readData, viewState, webViewOrigin, clickOn, xinput } from './reader_helpers.mjs';

// Folder rows sort with the web view's locale collation, which under a C
// locale is plain code-point order; the tests run under an English one.
process.env.LANG = 'en_US.UTF-8';


test('the first start shows the welcome screen', async () => {
  const app = await launch();
  try {
    const { browser } = app;
    const welcome = await until(
      () => browser.execute(() => {
        const w = document.querySelector('.welcome');
        return w && {
          heading: w.querySelector('h1, h2')?.textContent.trim(),
          button: w.querySelector('button.primary')?.textContent.trim(),
          disabled: w.querySelector('button.primary')?.disabled,
          drag: w.hasAttribute('data-drag-region'),
          sidebar: !!document.querySelector('aside'),
        };
      }),
      'the welcome screen',
    );
    assert.deepEqual(welcome, {
      heading: 'Welcome to Korvelin',
      button: 'Choose Folder\u2026',
      disabled: false,
      drag: true,
      sidebar: false,
    });
    await screenshot('welcome.png');
  } finally {
    await app.close();
  }
});

// lib/ holds A.pdf, b.pdf, gone.pdf, notes.txt, sub/c.pdf, sub/deep/d.pdf and
// Zeta/e.pdf; outside.pdf lies beside it, pinned, and so does b.pdf.
function makeLibrary() {
  const home = newHome();
  const lib = join(home, 'lib');
  for (const dir of ['sub/deep', 'Zeta']) mkdirSync(join(lib, dir), { recursive: true });
  const put = (fixture, rel) => copyFileSync(join(fixtures, fixture), join(lib, rel));
  put('text.pdf', 'A.pdf');
  put('many.pdf', 'b.pdf');
  put('blank.pdf', 'gone.pdf');
  put('not-a-pdf.pdf', 'notes.txt');
  put('links.pdf', 'sub/c.pdf');
  put('blank.pdf', 'sub/deep/d.pdf');
  put('shapes.pdf', 'Zeta/e.pdf');
  const outside = join(home, 'outside.pdf');
  copyFileSync(join(fixtures, 'blank.pdf'), outside);
  const pinned = { pinned: true, page: 1, pageOffset: 0.0, lastOpened: null };
  seedSettings(home, { libraryPath: lib }, { [outside]: pinned, [join(lib, 'b.pdf')]: pinned });
  return { home, lib, outside };
}

async function typeQuery(browser, origin, text) {
  await clickOn(browser, origin, '.search input');
  await xinput('key', 'ctrl+a', 'key', 'BackSpace', ...(text ? ['type', text] : []));
}

const openRow = (browser, origin, name) => clickOn(browser, origin, '.item .name', { text: name });

const rowsOf = async (browser) => (await sidebarState(browser))?.rows;

test('the sidebar lists, searches and follows the library, and keeps pins across a restart', async () => {
  const { home, lib, outside } = makeLibrary();
  let app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    const base = ['# Pinned', 'b.pdf', 'outside.pdf', '# Files', '[sub]', '[Zeta]', 'A.pdf', 'b.pdf', 'gone.pdf'];
    await until(async () => JSON.stringify(await rowsOf(browser)) === JSON.stringify(base), 'the sorted list');
    const state = await sidebarState(browser);
    assert.equal(state.folder, '~/lib');
    assert.equal(state.count, '6 files');
    await screenshot('sidebar.png');

    // Folders open in place, folders first, then files.
    await clickOn(browser, origin, '.folder .fname', { text: 'sub' });
    await clickOn(browser, origin, '.folder .fname', { text: 'deep' });
    assert.deepEqual((await rowsOf(browser)).slice(4), ['[sub]', '[deep]', 'd.pdf', 'c.pdf', '[Zeta]', 'A.pdf', 'b.pdf', 'gone.pdf']);

    // Search covers every entry, pinned outside files included, with folder lines.
    const cases = [
      ['  C.PDF ', ['# Results', 'c.pdf (sub)']],
      ['side', ['# Results', `outside.pdf (${home})`]],
      ['zzz', ['# Results', '(No matches)']],
    ];
    for (const [query, rows] of cases) {
      await typeQuery(browser, origin, query);
      await until(async () => JSON.stringify(await rowsOf(browser)) === JSON.stringify(rows), `the results of "${query}"`);
    }
    await typeQuery(browser, origin, '   ');
    await until(async () => (await rowsOf(browser))[0] === '# Pinned', 'the full list for a blank query');

    // Ctrl+F from anywhere focuses the search field and selects its text.
    await openRow(browser, origin, 'A.pdf');
    await until(async () => (await viewState(browser)).title === 'A', 'A opened');
    await xinput('key', 'ctrl+f');
    // The key reaches the page after the helper returns.
    let focus;
    await until(async () => (focus = await browser.execute(() => {
      const input = document.querySelector('.search input');
      return { focused: document.activeElement === input, start: input.selectionStart, end: input.selectionEnd, length: input.value.length };
    })).focused, 'the search field focused').catch(() => {});
    assert.deepEqual(focus, { focused: true, start: 0, end: 3, length: 3 });
    await typeQuery(browser, origin, '');

    // Pinning the open library file lists it under "Pinned".
    await clickOn(browser, origin, 'button[title="Pin for quick access"]');
    await until(async () => (await rowsOf(browser)).slice(0, 4).join() === '# Pinned,*A.pdf,b.pdf,outside.pdf', 'A pinned');
    assert.ok(await browser.execute(() => !!document.querySelector('.toolbar button.pin.pinned[title="Unpin"]')));

    // A file copied into the folder appears without any action.
    copyFileSync(join(fixtures, 'blank.pdf'), join(lib, 'new.pdf'));
    await until(async () => (await rowsOf(browser)).includes('new.pdf'), 'new.pdf listed');
    assert.equal((await sidebarState(browser)).count, '7 files');

    // The open file renamed stays open under its new name.
    await openRow(browser, origin, 'gone.pdf');
    await until(async () => (await viewState(browser)).title === 'gone', 'gone opened');
    renameSync(join(lib, 'gone.pdf'), join(lib, 'went.pdf'));
    await until(async () => (await viewState(browser)).title === 'went', 'the renamed file open');
    await until(() => readData(home, 'settings.json')?.lastFile === join(lib, 'went.pdf'), 'the last file renamed');
    assert.ok(!(await rowsOf(browser)).includes('gone.pdf'));

    // Deleted, it stays open with a word, and stays the last file.
    const notice = () => browser.execute(() => document.querySelector('.viewer .notice')?.textContent ?? '');
    rmSync(join(lib, 'went.pdf'));
    await until(async () => !(await rowsOf(browser)).includes('went.pdf'), 'went.pdf unlisted');
    await until(async () => (await notice()).startsWith('This file was deleted or moved out of the library'), 'the notice');
    assert.equal((await viewState(browser)).title, 'went');
    assert.equal(readData(home, 'settings.json')?.lastFile, join(lib, 'went.pdf'));
  } finally {
    await app.close();
  }

  // The next start keeps the pins (files.json).
  app = await launch({ home });
  try {
    const { browser } = app;
    const expected = ['# Pinned', 'A.pdf', 'b.pdf', 'outside.pdf', '# Files', '[sub]', '[Zeta]', 'A.pdf', 'b.pdf', 'new.pdf'];
    let rows;
    await until(async () => JSON.stringify((rows = await rowsOf(browser))) === JSON.stringify(expected), 'the list after the restart')
      .catch((e) => assert.fail(`${e.message}: ${JSON.stringify(rows)}`));
    assert.equal(readData(home, 'files.json')[join(lib, 'A.pdf')].pinned, true);
    assert.equal(readData(home, 'files.json')[outside].pinned, true);
  } finally {
    await app.close();
  }
});

// The library folder moved away for a moment, then deleted and restored from
// a copy: no reading position or pin is lost, and the folder is followed
// again each time it is back.
test('the library folder moved away and back, or deleted and restored, keeps its records and is followed', async () => {
  const { home, lib, outside } = makeLibrary();
  const records = {
    [outside]: { pinned: true, page: 1, pageOffset: 0.0, zoom: null, lastOpened: null },
    [join(lib, 'b.pdf')]: { pinned: true, page: 37, pageOffset: 0.25, zoom: 1.5, lastOpened: 1700000000 },
    [join(lib, 'sub/deep/d.pdf')]: { pinned: false, page: 1, pageOffset: 0.5, zoom: null, lastOpened: 1700000001 },
  };
  seedSettings(home, { libraryPath: lib }, records);
  const backup = join(home, 'backup');
  cpSync(lib, backup, { recursive: true, preserveTimestamps: true });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    const base = ['# Pinned', 'b.pdf', 'outside.pdf', '# Files', '[sub]', '[Zeta]', 'A.pdf', 'b.pdf', 'gone.pdf'];
    const showsLibrary = async () => JSON.stringify(await rowsOf(browser)) === JSON.stringify(base);
    const showsNoLibrary = async () => !(await rowsOf(browser)).includes('[sub]');
    await until(showsLibrary, 'the library listed');

    renameSync(lib, `${lib}-moved`);
    await until(showsNoLibrary, 'the list without the moved folder');
    assert.deepEqual(readData(home, 'files.json'), records);
    renameSync(`${lib}-moved`, lib);
    await until(showsLibrary, 'the library listed again after its return');
    assert.deepEqual(readData(home, 'files.json'), records);

    rmSync(lib, { recursive: true });
    await until(showsNoLibrary, 'the list without the deleted folder');
    cpSync(backup, lib, { recursive: true, preserveTimestamps: true });
    await until(showsLibrary, 'the library listed after the restore');
    copyFileSync(join(fixtures, 'blank.pdf'), join(lib, 'new.pdf'));
    await until(async () => (await rowsOf(browser)).includes('new.pdf'), 'new.pdf listed');
    assert.equal((await sidebarState(browser)).count, '7 files');
    assert.deepEqual(readData(home, 'files.json'), records);

    // The kept position is where the file opens.
    await clickOn(browser, origin, '.item .name', { text: 'b.pdf' });
    await until(async () => (await viewState(browser)).pageField === '37', 'b.pdf open at page 37');
  } finally {
    await app.close();
  }
});
