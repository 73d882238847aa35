// Copying from the text layer with real input: what a drag over lines puts on
// the clipboard (read back by pasting into a text area of the page), what a
// double-click selects, and where a selection shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newHome, until, sleep, fixtureCopy, invoke, run, screenshot } from './harness.mjs';
import { webViewOrigin, screenPoint, xinput, waitForPageImage, pasted } from './reader_helpers.mjs';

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
  await xinput('drag', x1, y1, x2, y2);
  return until(() => browser.execute(() => window.getSelection().toString()), 'a selection');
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

test('a selection over many lines shows only over their words', async () => {
  const { app, browser, origin } = await openParagraph();
  try {
    // Lines 5 to 20 selected: the page above line 5, where the layer's line
    // breaks lie, holds no highlight.
    assert.match(await dragLines(browser, origin, 5, 20), /^Line 5 .*\n(.*\n){14}Line 20 /);
    const above = await browser.execute(() => {
      const page = document.querySelector('.page').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('.text-layer span:nth-of-type(5)').firstChild);
      return { left: page.left + 4, top: page.top + 4, width: page.width - 8, height: range.getBoundingClientRect().top - page.top - 8 };
    });
    await sleep(300); // the highlight is painted a frame after the selection is made
    const shot = await screenshot('copy-selection.png');
    const area = `${Math.round(above.width)}x${Math.round(above.height)}+${Math.round(origin.x + above.left)}+${Math.round(origin.y + above.top)}`;
    const { stdout } = await run('convert', [shot, '-crop', area, '+repage', '-unique-colors', '-depth', '8', 'txt:-']);
    const tinted = [...stdout.matchAll(/#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/g)]
      .filter(([, r, , b]) => parseInt(b, 16) - parseInt(r, 16) > 24)
      .map(([hex]) => hex);
    assert.deepEqual(tinted, []);
  } finally {
    await app.close();
  }
});
