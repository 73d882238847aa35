// Files that change under the open document, as real tools change them: a
// document rewritten in place (same inode) is shown as it now is, at the same
// place, without an empty moment; a file that failed to open opens when its
// row is clicked again once it is whole; a document without pages says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync, statSync, writeFileSync, linkSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, fixtures } from './harness.mjs';
import {
  makeDocument, pageLine, seedSettings, viewState, webViewOrigin, clickOn, waitForPageImage, pageTop,
} from './reader_helpers.mjs';


async function openFromSidebar(browser, origin, name) {
  await clickOn(browser, origin, '.item .name', { text: name });
}

// Records, from now on, whether the overlay (spinner, error or empty state)
// ever appeared and whether the column ever stood without a page image.
function watchForGaps(browser) {
  return browser.execute(() => {
    window.__e2eGaps = { overlay: 0, noImage: 0, spinner: 0 };
    const look = () => {
      if (document.querySelector('.overlay')) window.__e2eGaps.overlay += 1;
      if (document.querySelector('.spinner')) window.__e2eGaps.spinner += 1;
      if (!document.querySelector('.page img')) window.__e2eGaps.noImage += 1;
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true });
  });
}

// The whole text of the overlay, or null.
const overlay = (browser) => browser.execute(() => document.querySelector('.overlay')?.textContent.trim() ?? null);

const gaps = (browser) => browser.execute(() => window.__e2eGaps);

// The text layer of page n once it holds its words.
const pageText = (browser, n) => browser.execute((n) => {
  const img = document.querySelector(`.page img[alt="Page ${n}"]`);
  return img?.closest('.page')?.querySelector('.text-layer')?.textContent ?? null;
}, n);

test('a document rewritten in place shows its new pages at the same place, with no empty moment', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  mkdirSync(lib, { recursive: true });
  const draft = await makeDocument(join(lib, 'draft.pdf'), 10);
  const next = await makeDocument(join(home, 'next.pdf'), 14);
  seedSettings(home, { libraryPath: lib });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await openFromSidebar(browser, origin, 'draft.pdf');
    let view = await until(async () => {
      const v = await viewState(browser);
      return v.count === '/ 10' && v.pages.length ? v : null;
    }, 'draft.pdf open');
    const h = view.pages[0].layoutHeight;
    const opened = view;
    const top = (n) => pageTop(opened, n);
    const y = Math.round(top(6) + 0.25 * h);
    await browser.execute((y) => {
      document.querySelector('.scroll').scrollTop = y;
    }, y);
    await until(async () => (await viewState(browser)).pageField === '6', 'page 6 current');
    await waitForPageImage(browser, 5);
    const before = (await viewState(browser)).pages.find((p) => p.index === 5).src;

    await watchForGaps(browser);
    const inode = statSync(draft).ino;
    // What `cp next.pdf draft.pdf` does: the same file, truncated and written again.
    writeFileSync(draft, readFileSync(next));
    assert.equal(statSync(draft).ino, inode, 'the file was rewritten in place');

    view = await until(async () => {
      const v = await viewState(browser);
      const six = v.pages.find((p) => p.index === 5);
      return v.count === '/ 14' && six && six.src !== before && six.natural > 0 ? v : null;
    }, 'the new version shown');
    assert.equal(view.pageField, '6');
    assert.ok(Math.abs(view.scrollTop - y) <= 1, `scrollTop ${view.scrollTop}, was ${y}`);
    assert.deepEqual(await gaps(browser), { overlay: 0, noImage: 0, spinner: 0 });
    await until(async () => (await pageText(browser, 6))?.includes(pageLine(6)), "page 6's text");

    // A page the old version did not have is there, with its words.
    await browser.execute((y) => {
      document.querySelector('.scroll').scrollTop = y;
    }, top(13));
    await waitForPageImage(browser, 12);
    await until(async () => (await pageText(browser, 13))?.includes(pageLine(13)), "page 13's text");
  } finally {
    await app.close();
  }
});

test('a file that failed to open opens when its row is clicked again once it is whole', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  const downloads = join(home, 'downloads');
  mkdirSync(lib, { recursive: true });
  mkdirSync(downloads, { recursive: true });
  // The browser's download: empty at first. Written through another name in
  // another folder, so that no watch on the library sees it become whole and
  // only the click can open it.
  const part = join(downloads, 'report.pdf.part');
  writeFileSync(part, '');
  linkSync(part, join(lib, 'report.pdf'));
  seedSettings(home, { libraryPath: lib });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await openFromSidebar(browser, origin, 'report.pdf');
    await until(async () => (await overlay(browser))?.includes('not a PDF file or corrupted'), 'the open error');

    await watchForGaps(browser);
    await openFromSidebar(browser, origin, 'report.pdf');
    await until(async () => (await gaps(browser)).spinner > 0, 'a second try of the empty file');
    await until(async () => (await overlay(browser))?.includes('not a PDF file or corrupted'), 'the open error again');

    writeFileSync(part, readFileSync(join(fixtures, 'text.pdf')));
    await openFromSidebar(browser, origin, 'report.pdf');
    await until(async () => (await viewState(browser)).count === '/ 2', 'report.pdf open');
    await waitForPageImage(browser, 0);
  } finally {
    await app.close();
  }
});

test('a document without pages says so', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  mkdirSync(lib, { recursive: true });
  copyFileSync(join(fixtures, 'no-pages.pdf'), join(lib, 'empty.pdf'));
  seedSettings(home, { libraryPath: lib });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await openFromSidebar(browser, origin, 'empty.pdf');
    const text = await until(async () => {
      const t = await overlay(browser);
      return t?.includes('the document has no pages') ? t : null;
    }, 'the message');
    assert.match(text, /^Couldn't open this file/);
    assert.equal((await viewState(browser)).count, null, 'no page count');
  } finally {
    await app.close();
  }
});
