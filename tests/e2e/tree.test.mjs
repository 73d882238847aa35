// The folder tree of a library of one folder of 20,000 files: only rows near
// the view exist, yet every row is reachable by scrolling in tree order, the
// Tab key walks the rows past the edge of those built and enters the list at
// its first row, and files added and removed on disk show while the folder
// is open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until } from './harness.mjs';
import { seedSettings, webViewOrigin, clickOn, xinput } from './reader_helpers.mjs';

const size = 20000;
const name = (i) => `doc-${String(i).padStart(5, '0')}.pdf`;

// The tree's rows that meet the list's visible area, as "indent name", and
// whether they cover it without a gap.
function visibleRows(browser) {
  return browser.execute(() => {
    const list = document.querySelector('aside .list');
    const view = list.getBoundingClientRect();
    const rows = [...list.querySelectorAll('.tree > .item, .tree > .folder')]
      .map((el) => ({ el, r: el.getBoundingClientRect() }))
      .filter(({ r }) => r.bottom > view.top + 1 && r.top < view.bottom - 1);
    const gaps = rows.slice(1).filter(({ r }, i) => r.top - rows[i].r.bottom > 0.5).length;
    return {
      names: rows.map(({ el }) => `${el.style.paddingLeft} ${el.querySelector('.name, .fname').textContent}`),
      gaps,
      built: list.querySelectorAll('.tree > .item, .tree > .folder').length,
    };
  });
}

// Scrolls the list so that `y` (in the list's content) is at its top, then waits two frames.
function scrollTo(browser, y) {
  return browser.executeAsync((y, done) => {
    document.querySelector('aside .list').scrollTop = y;
    requestAnimationFrame(() => requestAnimationFrame(() => done()));
  }, y);
}

const focused = (browser) => browser.execute(() => {
  const el = document.activeElement;
  const view = document.querySelector('aside .list').getBoundingClientRect();
  const r = el.getBoundingClientRect();
  return { name: el.querySelector('.name, .fname')?.textContent ?? el.tagName, inView: r.top >= view.top - 0.5 && r.bottom <= view.bottom + 0.5 };
});

// Waits for the keys sent to land: the focus on the row `want`, in view.
async function focusOn(browser, want) {
  let last;
  await until(async () => {
    last = await focused(browser);
    return last.name === want && last.inView;
  }, `the focus on ${want}`, 5000).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(last)}`));
}

const consecutive = (names, from) => names.every((n, i) => n === `22px ${name(from + i)}`);

test('a folder of 20,000 files: rows in order, Tab across the built rows, the disk followed', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  const big = join(lib, 'big');
  mkdirSync(big, { recursive: true });
  writeFileSync(join(lib, 'top.pdf'), '');
  for (let i = 0; i < size; i++) writeFileSync(join(big, name(i)), '');
  seedSettings(home, { libraryPath: lib });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    const count = () => browser.execute(() => document.querySelector('footer .file-count')?.textContent);
    await until(async () => (await count()) === `${size + 1} files`, 'the whole list', 60000);
    await clickOn(browser, origin, '.folder .fname', { text: 'big' });
    await until(async () => (await visibleRows(browser)).names[1] === `22px ${name(0)}`, 'the open folder');

    // The scroll height is that of every row: the folder, its files and top.pdf.
    const layout = await browser.execute(() => {
      const list = document.querySelector('aside .list');
      const tree = list.querySelector('.tree');
      return {
        rowHeight: tree.firstElementChild.getBoundingClientRect().height,
        treeTop: tree.offsetTop,
        padBottom: parseFloat(getComputedStyle(list).paddingBottom),
        scrollHeight: list.scrollHeight,
        clientHeight: list.clientHeight,
      };
    });
    const rows = size + 2;
    assert.ok(Math.abs(layout.scrollHeight - (layout.treeTop + rows * layout.rowHeight + layout.padBottom)) <= 1, JSON.stringify(layout));

    const top = await visibleRows(browser);
    assert.equal(top.names[0], '8px big');
    assert.ok(consecutive(top.names.slice(1), 0), top.names.join());
    assert.ok(top.built < 100, `${top.built} rows built`);

    // The middle and the end, reached by scrolling: the rows there, in order, with no gap.
    await scrollTo(browser, layout.treeTop + 10001 * layout.rowHeight);
    const middle = await visibleRows(browser);
    assert.equal(middle.names[0], `22px ${name(10000)}`);
    assert.ok(consecutive(middle.names, 10000), middle.names.join());
    assert.equal(middle.gaps, 0);
    await scrollTo(browser, layout.scrollHeight);
    const end = await visibleRows(browser);
    assert.deepEqual(end.names.slice(-2), [`22px ${name(size - 1)}`, '8px top.pdf']);
    assert.ok(consecutive(end.names.slice(0, -1), size - end.names.length + 1), end.names.join());
    assert.equal(end.gaps, 0);

    // Tab walks the rows below the view and past the rows built with it, and back.
    await scrollTo(browser, 0);
    await browser.execute(() => document.querySelector('.tree > .folder').focus());
    const steps = Math.ceil(layout.clientHeight / layout.rowHeight) + 20;
    await xinput(...Array(steps).fill(['key', 'Tab']).flat());
    await focusOn(browser, name(steps - 1));
    await xinput(...Array(steps - 1).fill(['key', 'shift+Tab']).flat());
    await focusOn(browser, name(0));
    // Tab from the search field into the list scrolled far down lands on its first row.
    await scrollTo(browser, layout.treeTop + 10001 * layout.rowHeight);
    await clickOn(browser, origin, '.search input');
    await xinput('key', 'Tab');
    await focusOn(browser, 'big');

    // A file added on disk shows in its place, and one removed goes, while the folder is open.
    writeFileSync(join(big, 'doc-10000a.pdf'), '');
    await until(async () => (await count()) === `${size + 2} files`, 'the added file');
    await scrollTo(browser, layout.treeTop + 10001 * layout.rowHeight);
    assert.deepEqual((await visibleRows(browser)).names.slice(0, 3), ['22px doc-10000.pdf', '22px doc-10000a.pdf', `22px ${name(10001)}`]);
    rmSync(join(big, name(10001)));
    await until(async () => (await count()) === `${size + 1} files`, 'the removed file');
    assert.deepEqual((await visibleRows(browser)).names.slice(0, 3), ['22px doc-10000.pdf', '22px doc-10000a.pdf', `22px ${name(10002)}`]);
  } finally {
    await app.close();
  }
});
