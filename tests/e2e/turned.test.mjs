// Text and links where a turned or moved page shows them, with real input: a
// drag along a shown line copies that line, a click on a link's drawn box
// follows it, and a Hebrew line copies as one line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newHome, until, fixtureCopy, invoke } from './harness.mjs';
import { webViewOrigin, clickOn, xinput, waitForPageImage, pasted, viewState, dragSelect } from './reader_helpers.mjs';

const LINE = 'Bravo line of the turned page';

async function openFixture(name) {
  const home = newHome();
  const app = await launch({ home, args: [fixtureCopy(home, name)] });
  const { browser } = app;
  const origin = await webViewOrigin(browser);
  await waitForPageImage(browser, 0);
  const docId = Number(/localhost\/(\d+)\//.exec(await browser.execute(() => document.querySelector('.page img').src))[1]);
  return { app, browser, origin, docId };
}

// Jumps to page `index` (0-based, `width` points wide as shown) with the
// toolbar's page field, waits for its text layer, and scrolls so that the box
// (in points) lies mid-view.
async function showPage(browser, origin, index, width, box) {
  await clickOn(browser, origin, '.pages input');
  await xinput('key', 'ctrl+a', 'type', String(index + 1), 'key', 'Return');
  await until(
    () => browser.execute((i) => document.querySelectorAll(`.page[data-page-index="${i}"] .text-layer span`).length > 0, index),
    `page ${index + 1}'s text layer`,
  );
  await browser.execute((i, width, box) => {
    const scroll = document.querySelector('.scroll');
    const page = document.querySelector(`.page[data-page-index="${i}"]`);
    const scale = page.getBoundingClientRect().width / width;
    const middle = page.getBoundingClientRect().top + (box.y + box.height / 2) * scale - scroll.getBoundingClientRect().top;
    scroll.scrollTop += middle - scroll.clientHeight / 2;
  }, index, width, box);
  await pageAtRest(browser, index);
}

// The screen points of (x, y) points on the shown page `index`, `width` points wide.
async function onPage(browser, origin, index, width, points) {
  const at = await browser.execute((i, width, points) => {
    const r = document.querySelector(`.page[data-page-index="${i}"]`).getBoundingClientRect();
    const scale = r.width / width;
    return points.map(([x, y]) => [r.left + x * scale, r.top + y * scale]);
  }, index, width, points);
  return at.map(([x, y]) => [Math.round(origin.x + x), Math.round(origin.y + y)]);
}

// Waits until page `index` stays where it is between two looks.
async function pageAtRest(browser, index) {
  let last = null;
  await until(async () => {
    const now = await browser.execute((i) => {
      const r = document.querySelector(`.page[data-page-index="${i}"]`)?.getBoundingClientRect();
      return r ? `${r.left},${r.top},${r.width}` : null;
    }, index);
    const same = now !== null && now === last;
    last = now;
    return same;
  }, `page ${index + 1} at rest`);
}

// A drag along a run as it reads, from just before its first letter to just past its last.
async function dragAlong(browser, origin, index, width, run) {
  const angle = ((run.rotation ?? 0) * Math.PI) / 180;
  const [dx, dy] = [Math.round(Math.cos(angle)), Math.round(Math.sin(angle))];
  const half = (dx !== 0 ? run.width : run.height) / 2;
  const [cx, cy] = [run.x + run.width / 2, run.y + run.height / 2];
  const [from, to] = await onPage(browser, origin, index, width, [
    [cx - dx * (half + 1), cy - dy * (half + 1)],
    [cx + dx * (half + 3), cy + dy * (half + 3)],
  ]);
  return dragSelect(browser, from, to);
}

// File, page index, its width as shown in points, the way its lines read, the link's target page.
const cases = [
  ['turned.pdf', 1, 792, 90, 5],
  ['turned.pdf', 2, 612, 180, 5],
  ['turned.pdf', 3, 792, 270, 5],
  ['offset.pdf', 0, 612, 0, 3],
  ['offset.pdf', 1, 528.48, 0, 3],
];

for (const [file, index, width, rotation, target] of cases) {
  test(`${file} page ${index + 1}: a drag along a shown line copies it, a click on the link follows it`, async () => {
    const { app, browser, origin, docId } = await openFixture(file);
    try {
      const runs = (await invoke(browser, 'get_page_text', { docId, pageIndex: index })).value;
      const run = runs.find((r) => r.text === LINE);
      assert.equal(run?.rotation, rotation, JSON.stringify(runs));
      await showPage(browser, origin, index, width, run);
      assert.equal(await dragAlong(browser, origin, index, width, run), LINE);
      await xinput('key', 'ctrl+c');
      assert.equal(await pasted(browser, origin), LINE);

      const [link] = (await invoke(browser, 'get_page_links', { docId, pageIndex: index })).value;
      await showPage(browser, origin, index, width, link);
      const [at] = await onPage(browser, origin, index, width, [[link.x + link.width / 2, link.y + link.height / 2]]);
      await xinput('click', ...at);
      await until(async () => (await viewState(browser)).pageField === String(target), `page ${target} shown`);
    } finally {
      await app.close();
    }
  });
}

test('a drag over a Hebrew line copies that line alone, its words in PDFium order', async () => {
  const { app, browser, origin, docId } = await openFixture('hebrew.pdf');
  try {
    const runs = (await invoke(browser, 'get_page_text', { docId, pageIndex: 0 })).value;
    const first = runs.filter((r) => Math.abs(r.y - runs[0].y) < runs[0].height / 2);
    assert.ok(first.length >= 2, JSON.stringify(runs));
    const line = first.map((r) => r.text).join('');
    await until(() => browser.execute(() => document.querySelectorAll('.text-layer span').length > 0), 'the text layer');
    await pageAtRest(browser, 0);
    // From right of the line's first word to left of its last, across the middle of the line.
    const right = Math.max(...first.map((r) => r.x + r.width));
    const left = Math.min(...first.map((r) => r.x));
    const middle = first[0].y + first[0].height / 2;
    const [from, to] = await onPage(browser, origin, 0, 612, [[right + 2, middle], [left - 2, middle]]);
    assert.equal(await dragSelect(browser, from, to), line);
    await xinput('key', 'ctrl+c');
    assert.equal(await pasted(browser, origin), line);
  } finally {
    await app.close();
  }
});
