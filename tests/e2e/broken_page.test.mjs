// A document whose second page cannot be loaded: every page keeps its place,
// the broken one shows blank with the size of the page before it, and the
// pages around it read normally.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, fixtures } from './harness.mjs';
import { seedSettings, viewState, waitForPageImage } from './reader_helpers.mjs';

test('a page that cannot be loaded is listed blank and the third page shows', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  mkdirSync(lib, { recursive: true });
  const doc = join(lib, 'broken-page.pdf');
  copyFileSync(join(fixtures, 'broken-page.pdf'), doc);
  seedSettings(home, { libraryPath: lib, lastFile: doc });
  const app = await launch({ home });
  try {
    const { browser } = app;
    await waitForPageImage(browser, 0);
    assert.equal((await viewState(browser)).count, '/ 3');
    await browser.execute(() => {
      const scroll = document.querySelector('.scroll');
      scroll.scrollTop = scroll.scrollHeight;
    });
    await waitForPageImage(browser, 2, "the third page's image");
    await until(() => browser.execute(() =>
      [...document.querySelectorAll('.page .text-layer span')].some((s) => s.textContent === 'Third page')),
    "the third page's text");

    // The built pages in order: the second blank, with its own place and the
    // first page's shape (500 x 700); the third Letter, with its text.
    const pages = await browser.execute(() => [...document.querySelectorAll('.page')]
      .map((el) => {
        const box = el.getBoundingClientRect();
        return {
          top: box.top,
          width: box.width,
          height: box.height,
          image: el.querySelector('img')?.alt ?? null,
          text: [...el.querySelectorAll('.text-layer span')].map((s) => s.textContent).join(' '),
        };
      })
      .sort((a, b) => a.top - b.top));
    const shown = pages.map((p) => [p.image, p.text]);
    const blank = shown.findIndex(([image]) => image === null);
    assert.ok(blank >= 0 && blank === pages.length - 2, JSON.stringify(shown));
    assert.deepEqual(shown.slice(blank), [[null, ''], ['Page 3', 'Third page']]);
    const [second, third] = pages.slice(blank);
    assert.ok(Math.abs(second.height / second.width - 700 / 500) < 0.01, JSON.stringify(second));
    assert.ok(Math.abs(second.width / third.width - 500 / 612) < 0.01, JSON.stringify(pages));
    assert.ok(Math.abs(third.height / third.width - 792 / 612) < 0.01, JSON.stringify(third));
    assert.ok(third.top > second.top + second.height, JSON.stringify(pages));

    // Its image is refused (the scheme answers the page's error), the third's
    // loads. Both are in view: a page the view has left is not drawn.
    const docId = await browser.execute(() => {
      const src = document.querySelector('.page img')?.getAttribute('src') ?? '';
      return Number(/^korvelin:\/\/localhost\/(\d+)\//.exec(src)?.[1]);
    });
    const loads = await browser.executeAsync((docId, done) => {
      const one = (page) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = `korvelin://localhost/${docId}/${page}?w=301`;
      });
      Promise.all([1, 2].map(one)).then(done);
    }, docId);
    assert.deepEqual(loads, ['refused', 'loaded']);
  } finally {
    await app.close();
  }
});
