// Copying from the text layer with real input: what a drag over lines puts on
// the clipboard (read back by pasting into a text area of the page), what a
// double-click selects, where a selection shows, and what a copy of Select All
// holds: every page, built or not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, newHome, until, fixtureCopy, invoke, run, screenshot, activateAction } from './harness.mjs';
import { webViewOrigin, screenPoint, clickOn, xinput, waitForPageImage, pasted, pageLine, dragSelect, makeDocument } from './reader_helpers.mjs';

// The last lines of paragraph.pdf as PDFium extracts them (twenty lines stand
// above them); the first ends in a hyphen that PDFium reports as its line-end
// mark.
const LINES = [
  'Dynamic languages are more difficult to com-',
  'pile than typed ones, and slow in performance.',
  'Compilers need type information to be fast.',
];

async function openParagraph() {
  const home = newHome();
  const app = await launch({ home, args: [fixtureCopy(home, 'paragraph.pdf')] });
  const { browser } = app;
  const origin = await webViewOrigin(browser);
  await waitForPageImage(browser, 0);
  await until(() => browser.execute(() => document.querySelectorAll('.text-layer span').length >= 23), 'the text layer');
  return { app, browser, origin };
}

// Drags from the left padding of the page's nth line (1-based) to the right
// padding of its mth, and gives what the page then has selected.
async function dragLines(browser, origin, n, m) {
  const [x1, y1] = await screenPoint(browser, origin, `.text-layer span:nth-of-type(${n})`, { fx: 0.02 });
  const [x2, y2] = await screenPoint(browser, origin, `.text-layer span:nth-of-type(${m})`, { fx: 0.99 });
  return dragSelect(browser, [x1, y1], [x2, y2]);
}

test('a drag over two lines copies them with a line break between and the line-end hyphen as "-"', async () => {
  const { app, browser, origin } = await openParagraph();
  try {
    // The fixture's premise: PDFium marks the hyphen that ends the line.
    const docId = Number(/localhost\/(\d+)\//.exec(await browser.execute(() => document.querySelector('.page img').src))[1]);
    const runs = await invoke(browser, 'get_page_text', { docId, pageIndex: 0 });
    assert.equal(runs.value?.[20]?.text, LINES[0].replace(/-$/, '\u0002'));

    const expected = `${LINES[0]}\n${LINES[1]}`;
    assert.equal(await dragLines(browser, origin, 21, 22), expected);

    await xinput('key', 'ctrl+c');
    const text = await pasted(browser, origin);
    assert.equal(text, expected);
    assert.doesNotMatch(text, /[\u0000-\u0009\u000b-\u001f]/);
  } finally {
    await app.close();
  }
});

test('a double-click on the first word of a line selects that word alone', async () => {
  const { app, browser, origin } = await openParagraph();
  try {
    // The screen point in the middle of the word's glyphs (the span's own box
    // reaches out to the page's edge).
    const word = 'Compilers';
    const r = await browser.execute((line, word) => {
      const span = [...document.querySelectorAll('.text-layer span')].find((s) => s.textContent === line);
      const range = document.createRange();
      range.setStart(span.firstChild, 0);
      range.setEnd(span.firstChild, word.length);
      const b = range.getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    }, LINES[2], word);
    const at = [Math.round(origin.x + r.x), Math.round(origin.y + r.y)];
    await xinput('click', ...at, 'click', ...at);
    assert.equal(await until(() => browser.execute(() => window.getSelection().toString()), 'a selection'), word);
  } finally {
    await app.close();
  }
});

// The colours of the screen's area (a client box) that the accent tints.
async function tintedIn(origin, box) {
  const shot = await screenshot('copy-selection.png');
  const area = `${Math.round(box.width)}x${Math.round(box.height)}+${Math.round(origin.x + box.left)}+${Math.round(origin.y + box.top)}`;
  const { stdout } = await run('convert', [shot, '-crop', area, '+repage', '-unique-colors', '-depth', '8', 'txt:-']);
  return [...stdout.matchAll(/#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/g)]
    .filter(([, r, , b]) => parseInt(b, 16) - parseInt(r, 16) > 24)
    .map(([hex]) => hex);
}

test('a selection over many lines shows over their words and nowhere above them', async () => {
  const { app, browser, origin } = await openParagraph();
  try {
    // Lines 5 to 20 selected: their words are tinted, and the page above line
    // 5, where the layer's line breaks lie, holds no highlight.
    assert.match(await dragLines(browser, origin, 5, 20), /^Line 5 .*\n(.*\n){14}Line 20 /);
    const [above, words] = await browser.execute(() => {
      const page = document.querySelector('.page').getBoundingClientRect();
      const glyphs = (n) => {
        const range = document.createRange();
        range.selectNodeContents(document.querySelector(`.text-layer span:nth-of-type(${n})`).firstChild);
        return range.getBoundingClientRect();
      };
      const first = glyphs(5);
      const last = glyphs(20);
      return [
        { left: page.left + 4, top: page.top + 4, width: page.width - 8, height: first.top - page.top - 8 },
        { left: first.left, top: first.top, width: first.width, height: last.bottom - first.top },
      ];
    });
    // The highlight is painted a frame or more after the selection is made.
    await until(async () => (await tintedIn(origin, words)).length > 0, 'the selected lines tinted');
    assert.deepEqual(await tintedIn(origin, above), []);
  } finally {
    await app.close();
  }
});

// many.pdf: each page says "Page n" and then pageLine(n).
async function openMany() {
  const home = newHome();
  const app = await launch({ home, args: [fixtureCopy(home, 'many.pdf')] });
  const { browser } = app;
  const origin = await webViewOrigin(browser);
  await waitForPageImage(browser, 0);
  await until(() => browser.execute(() => document.querySelectorAll('.page[data-page-index="0"] .text-layer span').length === 2), 'page 1\'s text layer');
  return { app, browser, origin };
}

// Whether `text` is the pages' text from the start of page 1's second line
// into page `last`, where it may end part way or at its start.
function spansPages(text, last) {
  const lines = text.split('\n').filter((l) => l !== '');
  const expected = [pageLine(1)];
  for (let p = 2; p <= last; p++) expected.push(`Page ${p}`, pageLine(p));
  const end = lines.length - 1;
  return (
    lines.length >= 2 * last - 3 &&
    lines.slice(0, end).every((l, i) => l === expected[i]) &&
    expected[end]?.startsWith(lines[end]) === true &&
    lines[end] !== ''
  );
}

// The screen point just inside the start of page 1's second line's words.
async function lineStart(browser, origin) {
  const r = await browser.execute(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('.page[data-page-index="0"] .text-layer span:nth-of-type(2)').firstChild);
    const b = range.getBoundingClientRect();
    return { x: b.left + 1, y: b.top + b.height / 2 };
  });
  return [Math.round(origin.x + r.x), Math.round(origin.y + r.y)];
}

// Where the selection's focus lies: its page, and the caret's client point.
function focusPoint(browser) {
  return browser.execute(() => {
    const s = window.getSelection();
    const range = document.createRange();
    range.setStart(s.focusNode, s.focusOffset);
    const r = range.getBoundingClientRect();
    const page = s.focusNode.parentElement.closest('[data-page-index]');
    return { page: Number(page.dataset.pageIndex), x: r.left, y: r.top + r.height / 2 };
  });
}

test('a drag past the bottom edge keeps its start while the view scrolls, and Shift+click after wheel scrolling selects the same', async () => {
  const { app, browser, origin } = await openMany();
  try {
    const start = await lineStart(browser, origin);
    const { bottom, pageHeight } = await browser.execute(() => ({
      bottom: window.innerHeight,
      pageHeight: document.querySelector('.page').getBoundingClientRect().height,
    }));
    // Well below the edge, for a quick scroll, and still on the 1000-pixel screen.
    const below = [start[0], Math.min(Math.round(origin.y + bottom + 90), 995)];
    await xinput('down', ...start, 'move', start[0], start[1] + 40, 'move', ...below);
    // Held below the window until the view has scrolled two pages.
    await until(async () => {
      await xinput('move', below[0] + 1, below[1], 'move', ...below);
      return (await browser.execute(() => document.querySelector('.scroll').scrollTop)) > 2 * pageHeight;
    }, 'the view scrolled two pages', 120000);
    await xinput('up', ...below);
    const focus = await focusPoint(browser);
    const dragged = await browser.execute(() => window.getSelection().toString());
    assert.ok(focus.page >= 2, `the selection ends on page ${focus.page + 1}`);
    assert.ok(spansPages(dragged, focus.page + 1), dragged);
    await xinput('key', 'ctrl+c');
    const copied = await pasted(browser, origin);
    assert.equal(copied, dragged);

    // The same span again: a click at the start, wheel scrolling, Shift+click where the drag ended.
    const focusInPage = await browser.execute((f) => {
      const r = document.querySelector(`.page[data-page-index="${f.page}"]`).getBoundingClientRect();
      return { x: f.x - r.left, y: f.y - r.top };
    }, focus);
    await browser.execute(() => {
      document.querySelector('.scroll').scrollTop = 0;
    });
    await until(() => browser.execute(() => document.querySelectorAll('.page[data-page-index="0"] .text-layer span').length === 2), 'page 1 again');
    const again = await lineStart(browser, origin);
    await xinput('click', ...again);
    const mid = await screenPoint(browser, origin, '.scroll');
    const target = await until(async () => {
      const at = await browser.execute((f, p) => {
        const page = document.querySelector(`.page[data-page-index="${f.page}"]`);
        if (!page) return null;
        const r = page.getBoundingClientRect();
        const y = r.top + p.y;
        const first = document.querySelector('.page[data-page-index="0"]');
        const away = !first || first.getBoundingClientRect().bottom < document.querySelector('.scroll').getBoundingClientRect().top;
        return y > 100 && y < window.innerHeight - 100 && away ? { x: r.left + p.x, y } : null;
      }, focus, focusInPage);
      if (!at) await xinput('wheel', ...mid, 'DOWN');
      return at;
    }, 'the end of the drag in view, page 1 out of it', 60000);
    await xinput('modclick', Math.round(origin.x + target.x), Math.round(origin.y + target.y), 'shift');
    const extended = await until(async () => {
      const s = await browser.execute(() => window.getSelection().toString());
      return s.length > pageLine(1).length ? s : null;
    }, 'the extended selection');
    assert.equal(extended, dragged);
  } finally {
    await app.close();
  }
});

// The whole text of a generated document of `count` pages, as a copy of its
// text layers reads.
const documentText = (count) =>
  Array.from({ length: count }, (_, i) => `Page ${i + 1}\n${pageLine(i + 1)}`).join('\n');

// What the clipboard holds once it holds `expected`, or at the end of the
// wait: a copy of a whole document reaches the clipboard when its pages are in.
async function pastedOnce(browser, origin, expected, wait = 60000) {
  let last = null;
  try {
    await until(async () => (last = await pasted(browser, origin)) === expected, 'the copied text', wait);
  } catch {
    // `last` tells what came instead
  }
  return last;
}

// Puts `text` on the clipboard from a text area of the page, and leaves
// nothing of it behind.
async function copyOther(browser, origin, text) {
  await browser.execute((text) => {
    const area = document.createElement('textarea');
    area.id = 'e2e-source';
    area.value = text;
    area.style.cssText = 'position: fixed; left: 8px; top: 120px; width: 300px; height: 80px; z-index: 99';
    document.body.append(area);
  }, text);
  await clickOn(browser, origin, '#e2e-source');
  await xinput('key', 'ctrl+a', 'key', 'ctrl+c');
  assert.equal(await pasted(browser, origin), text);
  await browser.execute(() => {
    document.querySelector('#e2e-source').remove();
    document.querySelector('#e2e-paste').remove();
  });
}

test('Select All then Copy copies every page, built or not, by keys and by the Edit menu', async () => {
  const { app, browser, origin } = await openMany();
  try {
    // The premise: most pages are not built.
    assert.ok((await browser.execute(() => document.querySelectorAll('.page').length)) < 10);
    await xinput('click', ...(await lineStart(browser, origin)));
    await xinput('key', 'ctrl+a', 'key', 'ctrl+c');
    const copied = await pastedOnce(browser, origin, documentText(120));
    assert.ok(copied.startsWith(`Page 1\n${pageLine(1)}\nPage 2\n`), copied.slice(0, 200));
    assert.ok(copied.endsWith(`\nPage 120\n${pageLine(120)}`), copied.slice(-200));
    assert.equal(copied, documentText(120));

    // From another place in the document, through the menu's actions.
    await browser.execute(() => {
      document.querySelector('#e2e-paste')?.remove();
      document.querySelector('.scroll').scrollTop = document.querySelector('.scroll').scrollHeight / 2;
    });
    await until(() => browser.execute(() => !document.querySelector('.page[data-page-index="0"]')), 'page 1 taken down');
    // Something else on the clipboard first, so the copy is seen to replace it.
    await copyOther(browser, origin, 'before');
    await activateAction(app, 'select-all');
    await until(() => browser.execute(() => window.getSelection().toString().length > 0), 'the selection');
    await activateAction(app, 'copy');
    assert.equal(await pastedOnce(browser, origin, documentText(120)), documentText(120));
  } finally {
    await app.close();
  }
});

test('a long copy shows its progress and Escape leaves it, the clipboard as it was', async () => {
  const home = newHome();
  const file = await makeDocument(join(home, 'long.pdf'), 3000);
  const app = await launch({ home, args: [file] });
  const { browser } = app;
  try {
    const origin = await webViewOrigin(browser);
    await waitForPageImage(browser, 0);
    await copyOther(browser, origin, 'before');
    await xinput('click', ...(await screenPoint(browser, origin, '.page[data-page-index="0"]')));
    await xinput('key', 'ctrl+a', 'key', 'ctrl+c');
    const progress = await until(() => browser.execute(() => document.querySelector('.copy-status')?.textContent), 'the progress');
    assert.match(progress, /^Copying the document's text: \d+ of 3000 pages/);
    await xinput('key', 'Escape');
    await until(() => browser.execute(() => document.querySelector('.copy-status') === null), 'the progress gone');
    assert.equal(await pasted(browser, origin), 'before');
  } finally {
    await app.close();
  }
});
