// The keyboard after the window's menus and dialogs, with real input: a menu
// opened with the mouse and closed by Escape, by a click elsewhere or by
// choosing an item leaves the keys to the page, and so does a dialog once it
// closes. Nothing on the page is clicked in between.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, run, until, sleep } from './harness.mjs';
import { makeDocument, seedSettings, viewState, webViewOrigin, screenPoint, xinput, waitForPageImage, jumpTop } from './reader_helpers.mjs';

const home = newHome();
const lib = join(home, 'lib');
mkdirSync(lib, { recursive: true });
const doc = join(lib, 'doc.pdf');
await makeDocument(doc, 30);

// A box of the screen as rows of luma values.
async function grey(box) {
  const geometry = `${box.width}x${box.height}+${box.x}+${box.y}`;
  const { stdout } = await run('import', ['-window', 'root', '-crop', geometry, '+repage', '-depth', '8', 'pgm:-'],
    { encoding: 'buffer', maxBuffer: 1 << 24 });
  // "P5 width height 255" and one byte per pixel.
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(stdout.subarray(0, 40).toString('latin1'));
  const [width, height] = [Number(header[1]), Number(header[2])];
  const data = stdout.subarray(header[0].length);
  return { width, height, at: (x, y) => data[y * width + x] };
}

// The menu bar's titles, left to right, as the screen centres of the words
// drawn on it: the bar lies above the web view (the window sits at the
// screen's origin), and a title is a run of dark columns.
async function menuTitles(origin) {
  const bar = await grey({ x: origin.x, y: 0, width: 700, height: origin.y });
  const dark = [];
  for (let x = 0; x < bar.width; x++) {
    let any = false;
    for (let y = 0; y < bar.height && !any; y++) any = bar.at(x, y) < 110;
    dark.push(any);
  }
  const titles = [];
  let start = -1;
  let gap = 0;
  for (let x = 0; x <= bar.width; x++) {
    if (x < bar.width && dark[x]) {
      if (start < 0) start = x;
      gap = 0;
    } else if (start >= 0 && (++gap > 8 || x === bar.width)) {
      titles.push([origin.x + Math.round((start + x - gap) / 2), Math.round(origin.y / 2)]);
      start = -1;
    }
  }
  return titles;
}

// The box of what changed on the screen below the bar since `before`: the
// menu that opened.
async function openedMenu(before, box) {
  return until(async () => {
    const now = await grey(box);
    let [x0, y0, x1, y1] = [Infinity, Infinity, -1, -1];
    for (let y = 0; y < box.height; y += 2) {
      for (let x = 0; x < box.width; x += 2) {
        if (Math.abs(now.at(x, y) - before.at(x, y)) > 24) {
          [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
        }
      }
    }
    return x1 > x0 + 40 && y1 > y0 + 10 ? { x0: box.x + x0, y0: box.y + y0, x1: box.x + x1, y1: box.y + y1 } : null;
  }, 'the menu to open');
}

const middle = (m) => [Math.round((m.x0 + m.x1) / 2), Math.round((m.y0 + m.y1) / 2)];
// The first item of a menu of several: one row below the menu's top.
const firstItem = (m) => [Math.round((m.x0 + m.x1) / 2), m.y0 + 22];

// Whether two grabs of one box differ in more than a few pixels.
function differs(a, b) {
  let n = 0;
  for (let y = 0; y < a.height; y++) for (let x = 0; x < a.width; x++) n += Math.abs(a.at(x, y) - b.at(x, y)) > 24;
  return n > 20;
}

const pageHasFocus = (browser) => browser.execute(() => document.hasFocus());

test('keys reach the page after a menu closes by Escape, a click elsewhere or a choice, and after a dialog', async () => {
  seedSettings(home, { libraryPath: lib, lastFile: doc }, {
    [doc]: { pinned: false, page: 10, pageOffset: 0, lastOpened: null },
  });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    const view = await until(async () => {
      const v = await viewState(browser);
      return v.pageField === '10' && v.pages.length ? v : null;
    }, 'page 10 restored');
    await waitForPageImage(browser, 9);
    const titles = await menuTitles(origin);
    assert.equal(titles.length, 6, `the menu bar's titles at ${JSON.stringify(titles)}`);
    const [, file, , viewMenu, , help] = titles;
    const page = await screenPoint(browser, origin, '.scroll');
    const below = { x: origin.x, y: origin.y, width: 500, height: 200 };
    const bar = { x: origin.x, y: 0, width: 500, height: origin.y };
    const plainBar = await grey(bar);
    // A dialog opens over the window's corner (no window manager places it);
    // Escape over it closes it.
    const closeDialog = async (box) => {
      const at = await until(async () => differs(plainBar, await grey(box)) && [box.x + 100, box.y + box.height], 'the dialog');
      await sleep(300);
      await xinput('move', ...at, 'key', 'Escape');
      await until(async () => !differs(plainBar, await grey(box)), 'the dialog to close');
    };

    const scrolledTo = (n, what) => until(async () => Math.abs((await viewState(browser)).scrollTop - jumpTop(view, n)) <= 1, what);
    // Opens a menu with the mouse and waits for it to take the keyboard.
    const openMenu = async (at) => {
      await xinput('click', ...at);
      await until(async () => !(await pageHasFocus(browser)), 'the menu to take the keyboard');
    };

    // File, then Escape, with the pointer still on the title.
    await openMenu(file);
    await xinput('key', 'Escape');
    await until(() => pageHasFocus(browser), 'the page to have the keyboard back after Escape');
    await xinput('key', 'Page_Down');
    await scrolledTo(11, 'Page Down after the File menu and Escape');

    // File, then a click on the page, which only closes the menu.
    await openMenu(file);
    await xinput('click', ...page);
    await xinput('key', 'End');
    await scrolledTo(30, 'End after the File menu closed by a click elsewhere');

    // View > Toggle Full Screen, chosen with the mouse (no window manager
    // here, so the window stays as it is).
    await waitForPageImage(browser, 29);
    const bare = await grey(below);
    await openMenu(viewMenu);
    await xinput('click', ...middle(await openedMenu(bare, below)));
    await xinput('key', 'Home');
    await scrolledTo(1, 'Home after View > Toggle Full Screen');

    // A dialog opened from a menu item or a key, then closed: Help > About,
    // File > Open PDF… and Ctrl+O's file dialog, each cancelled.
    const fromMenu = (title, item) => async () => {
      await sleep(300);
      const before = await grey(below);
      await openMenu(title);
      await xinput('click', ...item(await openedMenu(before, below)));
    };
    await waitForPageImage(browser, 0);
    const dialogs = [
      ['Help > About', fromMenu(help, middle)],
      ['File > Open PDF…', fromMenu(file, firstItem)],
      ['Ctrl+O', () => xinput('key', 'ctrl+o')],
    ];
    for (const [i, [what, open]] of dialogs.entries()) {
      await open();
      await closeDialog(bar);
      await xinput('move', ...page, 'key', 'Page_Down');
      await scrolledTo(i + 2, `Page Down after the dialog of ${what}`);
      await waitForPageImage(browser, i + 1);
    }

    // The page's chords after a menu: zoom in, then the search of the
    // sidebar, hidden first (by the script, which moves no focus).
    const pct = (await viewState(browser)).pct;
    await openMenu(file);
    await xinput('key', 'Escape');
    await until(() => pageHasFocus(browser), 'the keyboard back');
    await xinput('key', 'ctrl+equal');
    await until(async () => (await viewState(browser)).pct !== pct, 'Ctrl+= to zoom after the menu');
    await browser.execute(() => document.querySelector('aside header .icon-btn').click());
    await until(() => browser.execute(() => !document.querySelector('aside')), 'the sidebar hidden');
    await openMenu(file);
    await xinput('key', 'Escape');
    await until(() => pageHasFocus(browser), 'the keyboard back');
    await xinput('key', 'ctrl+f');
    await until(() => browser.execute(() => document.activeElement === document.querySelector('.search input')),
      'Ctrl+F to focus the search after the menu');

    // The edit keys the menu shows act once each, in order with the typing.
    const field = () => browser.execute(() => {
      const input = document.querySelector('.search input');
      return { value: input.value, from: input.selectionStart, to: input.selectionEnd };
    });
    await xinput('type', 'ab', 'key', 'ctrl+a');
    await until(async () => {
      const { value, from, to } = await field();
      return value === 'ab' && from === 0 && to === 2;
    }, 'Ctrl+A to select all of "ab" in the field');
    await xinput('key', 'ctrl+c', 'key', 'End', 'key', 'ctrl+v');
    await until(async () => (await field()).value === 'abab', 'one paste');
    await sleep(500);
    assert.equal((await field()).value, 'abab');
  } finally {
    await app.close();
  }
});
