// The page column in the real window: sharp images at the device pixel ratio,
// only nearby pages built, zoom by buttons, keys and wheel around a steady
// reading position, settled image widths, navigation keys and the page field,
// text selection and copying, links, and the reading position across closes
// and restarts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, fixtures, screenshot } from './harness.mjs';
import {
  makeDocument, seedSettings, readData, viewState, webViewOrigin, clickOn, screenPoint, xinput,
  recordImageRequests, imageRequests, waitForPageImage, waitForSaved, recordingOpener, openedUrls, pageTop, jumpTop,
  PAGE_MARGIN, PAGE_GAP, JUMP_INSET,
} from './reader_helpers.mjs';

const OVERSCAN = 700;
const PAGES = 40;

// One home for the whole file: lib/ holds doc.pdf (40 generated pages),
// text.pdf and links.pdf.
const home = newHome();
const lib = join(home, 'lib');
mkdirSync(lib, { recursive: true });
const doc = join(lib, 'doc.pdf');
await makeDocument(doc, PAGES);
copyFileSync(join(fixtures, 'text.pdf'), join(lib, 'text.pdf'));
copyFileSync(join(fixtures, 'links.pdf'), join(lib, 'links.pdf'));
seedSettings(home, { libraryPath: lib });
const opener = recordingOpener(home);
process.env.BROWSER = opener.browser;

// Geometry of a document of equal pages, from the first page's box.
function geometry(view) {
  return { h: view.pages[0].layoutHeight, top: (n) => pageTop(view, n), jump: (n) => jumpTop(view, n) };
}

async function openFromSidebar(browser, origin, name, title) {
  await clickOn(browser, origin, '.item .name', { text: name });
  await until(async () => (await viewState(browser)).title === title, `${name} open`);
  await waitForPageImage(browser, 0);
}

const scrollTo = (browser, y) => browser.execute((y) => {
  document.querySelector('.scroll').scrollTop = y;
}, y);

async function settledScroll(browser, y, what) {
  return until(async () => {
    const v = await viewState(browser);
    return Math.abs(v.scrollTop - y) <= 1 ? v : null;
  }, what);
}

// The reading position at the view's top, as the page computes it.
function positionAt(view, y) {
  const { h, top } = geometry(view);
  const probe = y + view.clientHeight * 0.35;
  let page = 1;
  while (page < PAGES && probe >= top(page) + h + PAGE_GAP) page += 1;
  return { page, offset: (y - top(page)) / h };
}

test('pages: sharp first page, only nearby pages built, position restored after a restart', async () => {
  let app = await launch({ home });
  let saved;
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await openFromSidebar(browser, origin, 'doc.pdf', 'doc');
    let view = await viewState(browser);
    const first = view.pages.find((p) => p.index === 0);
    assert.ok(Math.abs(first.natural - first.width * view.dpr) <= 0.5 + 1e-6,
      `natural width ${first.natural} for a ${first.width} px box at ratio ${view.dpr}`);
    assert.equal(view.count, `/ ${PAGES}`);

    // Built pages are exactly those within the overscan of the view.
    const { h, top } = geometry(view);
    for (const y of [0, top(13) + 0.25 * h, view.scrollHeight]) {
      await scrollTo(browser, y);
      view = await until(async () => {
        const v = await viewState(browser);
        const expected = [];
        for (let n = 1; n <= PAGES; n++) {
          if (top(n) < v.scrollTop + v.clientHeight + OVERSCAN && top(n) + h > v.scrollTop - OVERSCAN) expected.push(n - 1);
        }
        const built = v.pages.map((p) => Math.round((p.top - PAGE_MARGIN) / (h + PAGE_GAP))).sort((a, b) => a - b);
        return JSON.stringify(built) === JSON.stringify(expected) ? v : null;
      }, `the pages near ${y}`);
      assert.ok(view.pages.length <= 4, `${view.pages.length} pages built`);
    }

    // Scroll into page 13 and wait for the delayed save.
    const y = Math.round(top(13) + 0.25 * h);
    await scrollTo(browser, y);
    const position = positionAt(await viewState(browser), y);
    saved = await waitForSaved(home, doc, (s) => s.page === position.page && Math.abs(s.pageOffset - position.offset) < 1e-6);
    assert.equal(saved.zoom ?? null, null);
    assert.equal(readData(home, 'settings.json').lastFile, doc);
  } finally {
    await app.close();
  }

  // The next start reopens the last file at the same page and offset.
  app = await launch({ home });
  try {
    const { browser } = app;
    await waitForPageImage(browser, 0).catch(() => {});
    const view = await until(async () => {
      const v = await viewState(browser);
      return v.title === 'doc' && v.pages.length && v.pageField === String(saved.page) ? v : null;
    }, 'the restored position');
    const { h, top } = geometry(view);
    assert.ok(Math.abs(view.scrollTop - (top(saved.page) + saved.pageOffset * h)) <= 1, `scrollTop ${view.scrollTop}`);
  } finally {
    await app.close();
  }
});

test('zoom by buttons, keys and wheel keeps the reading position; a burst asks one new width per page', async () => {
  seedSettings(home, { libraryPath: lib, lastFile: doc }, {
    [doc]: { pinned: false, page: 9, pageOffset: 0.5, lastOpened: null },
  });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await until(async () => (await viewState(browser)).pageField === '9', 'page 9 restored');
    await waitForPageImage(browser, 8);
    const innerWidth = await browser.execute(() => document.documentElement.clientWidth);

    const zoomState = async () => {
      const v = await viewState(browser);
      return { ...v, position: positionAt(v, v.scrollTop), pct: Number(v.pct.replace('%', '')) };
    };
    let before = await zoomState();
    const fit = before.pct;

    // Each way of zooming changes the percentage as its factor says and keeps
    // the same place of the same page at the top of the view.
    const steps = [
      ['the zoom-in button', () => clickOn(browser, origin, 'button[title="Zoom in (Ctrl++)"]'), (p) => Math.abs(p - fit * 1.15) <= 1],
      ['Ctrl+=', () => xinput('key', 'ctrl+equal'), (p) => Math.abs(p - fit * 1.15 * 1.15) <= 1],
      ['Ctrl+-', () => xinput('key', 'ctrl+minus'), (p) => Math.abs(p - fit * 1.15) <= 1],
      ['the zoom-out button', () => clickOn(browser, origin, 'button[title="Zoom out (Ctrl+\u2212)"]'), (p) => Math.abs(p - fit) <= 1],
      ['the percent button', () => clickOn(browser, origin, '.pct'), (p) => p === 100],
      ['Ctrl+wheel up', async () => xinput('wheel', ...(await screenPoint(browser, origin, '.scroll')), 'UP', 'ctrl'), (p) => p > 100],
      ['Ctrl+wheel down', async () => xinput('wheel', ...(await screenPoint(browser, origin, '.scroll')), 'DOWN', 'ctrl'), (p) => Math.abs(p - 100) <= 1],
      ['Ctrl+0', () => xinput('key', 'ctrl+0'), (p) => p === fit],
    ];
    for (const [what, act, pctOk] of steps) {
      await act();
      let seen;
      const after = await until(async () => {
        const s = (seen = await zoomState());
        return s.pct !== before.pct && pctOk(s.pct) && s.position.page === before.position.page ? s : null;
      }, `the zoom of ${what} (from ${before.pct}%)`).catch((e) => {
        throw new Error(`${e.message}: ${seen.pct}% at ${JSON.stringify(seen.position)} from ${JSON.stringify(before.position)}`);
      });
      assert.ok(Math.abs(after.position.offset - before.position.offset) < 0.01,
        `${what}: offset ${before.position.offset} became ${after.position.offset}`);
      before = after;
    }
    assert.ok(await browser.execute(() => document.querySelector('button[title="Fit width (Ctrl+0)"]').classList.contains('on')));
    // The web view itself never zoomed: its CSS viewport kept its width.
    assert.equal(await browser.execute(() => document.documentElement.clientWidth), innerWidth);

    // Three zoom steps 100 ms apart: each built page asks for one new width.
    // (A page that leaves the view for a moment while the position is put
    // back is built again and asks again for the width it had.)
    const beforeBurst = await viewState(browser);
    const oldWidth = Math.round(beforeBurst.pages[0].width * beforeBurst.dpr);
    await recordImageRequests(browser);
    await xinput('key', 'ctrl+equal', 'sleep', 100, 'key', 'ctrl+equal', 'sleep', 100, 'key', 'ctrl+equal');
    const zoomed = await until(async () => {
      const v = await viewState(browser);
      return Math.abs(Number(v.pct.replace("%", "")) - fit * 1.15 ** 3) <= 1.5 && v.pages.every((p) => p.natural >= Math.round(p.width * v.dpr) - 1) ? v : null;
    }, 'the images of the third step');
    const requests = await imageRequests(browser);
    for (const page of zoomed.pages) {
      const mine = requests.filter((r) => r.page === page.index && r.w !== oldWidth);
      assert.deepEqual(mine.map((r) => r.w), [page.natural], `page ${page.index + 1}: ${JSON.stringify(mine)}`);
    }
    await screenshot('viewer-zoomed.png');
  } finally {
    await app.close();
  }
});

test('navigation keys and the page-number field jump to page tops', async () => {
  seedSettings(home, { libraryPath: lib, lastFile: doc }, {
    [doc]: { pinned: false, page: 5, pageOffset: 0.3, lastOpened: null },
  });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    const view = await until(async () => {
      const v = await viewState(browser);
      return v.pageField === '5' && v.pages.length ? v : null;
    }, 'page 5 restored');
    const { jump } = geometry(view);
    const last = Math.min(jump(PAGES), view.scrollHeight - view.clientHeight);
    // Keys act on the page the last scroll report named.
    const cases = [
      ['Page_Down', jump(6)],
      ['Right', jump(7)],
      ['Page_Up', jump(6)],
      ['Left', jump(5)],
      ['End', last],
      ['Home', jump(1)],
      ['ctrl+Right', jump(2)],
    ];
    await xinput('move', ...(await screenPoint(browser, origin, '.scroll')));
    for (const [key, y] of cases) {
      await xinput('key', key);
      await settledScroll(browser, y, `${key} to ${y}`);
      await until(async () => (await viewState(browser)).pageField !== null, 'the page field');
    }

    // The field reads leniently and clamps; it gives up the focus.
    for (const [text, page] of [['7', 7], ['12abc', 12], ['0', 1], ['999', PAGES]]) {
      await clickOn(browser, origin, '.pages input');
      await xinput('key', 'ctrl+a', 'type', text, 'key', 'Return');
      await settledScroll(browser, Math.min(jump(page), view.scrollHeight - view.clientHeight), `page ${text}`);
      assert.equal(await browser.execute(() => document.activeElement?.tagName), 'BODY');
    }
  } finally {
    await app.close();
  }
});

test('dragging across a page selects its words, and copying gives them', async () => {
  seedSettings(home, { libraryPath: lib, lastFile: join(lib, 'text.pdf') });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await waitForPageImage(browser, 0);
    await until(() => browser.execute(() => document.querySelectorAll('.text-layer span').length >= 2), 'the text layer');
    const spans = await browser.execute(() => [...document.querySelectorAll('.page .text-layer span')].map((s) => s.textContent));
    assert.deepEqual(spans.slice(0, 2), ['Hello world', 'Second line of text']);

    // From left of the first word to the end of the second line.
    const [x1, y1] = await screenPoint(browser, origin, '.text-layer span', { text: 'Hello world', fx: 0.02, fy: 0.5 });
    const [x2, y2] = await screenPoint(browser, origin, '.text-layer span', { text: 'Second line of text', fx: 0.99, fy: 0.5 });
    await xinput('drag', x1, y1, x2, y2);
    const selected = await until(() => browser.execute(() => window.getSelection().toString()), 'a selection');
    assert.equal(selected, 'Hello world\nSecond line of text');

    // Ctrl+C, then paste into the search field, which drops line breaks: the
    // clipboard holds the words.
    await xinput('key', 'ctrl+c');
    await clickOn(browser, origin, '.search input');
    await xinput('key', 'ctrl+a', 'key', 'ctrl+v');
    const pasted = await until(() => browser.execute(() => document.querySelector('.search input').value), 'the pasted text');
    assert.match(pasted, /^Hello world\s*Second line of text$/);
  } finally {
    await app.close();
  }
});

test('links: a page link jumps, a web link starts the opener, another scheme starts nothing', async () => {
  seedSettings(home, { libraryPath: lib, lastFile: join(lib, 'links.pdf') }, {});
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await waitForPageImage(browser, 0);
    const view = await viewState(browser);
    const { jump } = geometry(view);

    await clickOn(browser, origin, '.link-layer a[title="Go to page 3"]');
    await settledScroll(browser, jump(3), 'the jump to page 3');

    await scrollTo(browser, 0);
    await settledScroll(browser, 0, 'back at the top');
    await clickOn(browser, origin, '.link-layer a[title="https://example.com/a?b=1"]');
    await until(() => openedUrls(opener.log).length === 1, 'the opener started');
    assert.deepEqual(openedUrls(opener.log), ['https://example.com/a?b=1']);

    // Page 2: a file link, then a mailto link; once the mailto link has
    // reached the opener, the file link (handled before it) did not.
    await scrollTo(browser, jump(2) + JUMP_INSET);
    await until(() => browser.execute(() => !!document.querySelector('.link-layer a[title="file:///etc/passwd"]')), 'page 2 links');
    await clickOn(browser, origin, '.link-layer a[title="file:///etc/passwd"]');
    await clickOn(browser, origin, '.link-layer a[title="mailto:someone@example.com"]');
    await until(() => openedUrls(opener.log).length === 2, 'the mail link opened');
    assert.deepEqual(openedUrls(opener.log), ['https://example.com/a?b=1', 'mailto:someone@example.com']);
    assert.equal(await browser.getUrl(), 'app://localhost/index.html');
  } finally {
    await app.close();
  }
});

test('closing the document saves its position first; a handed-over file wins over the last file', async () => {
  seedSettings(home, { libraryPath: lib, lastFile: doc }, {
    [doc]: { pinned: false, page: 2, pageOffset: 0, lastOpened: null },
  });
  let app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    let view = await until(async () => {
      const v = await viewState(browser);
      return v.pageField === '2' && v.pages.length ? v : null;
    }, 'page 2 restored');
    const { h, top } = geometry(view);
    const y = Math.round(top(20) + 0.5 * h);
    await scrollTo(browser, y);
    await until(async () => (await viewState(browser)).pageField === '20', 'page 20 current');
    // Close at once, well within the save delay.
    await clickOn(browser, origin, 'button[title="Close document"]');
    await until(async () => (await viewState(browser)).overlay?.startsWith('No document open'), 'closed');
    const saved = readData(home, 'files.json')[doc];
    assert.equal(saved.page, 20);
    assert.ok(Math.abs(saved.pageOffset - positionAt(view, y).offset) < 1e-6);
    await until(() => readData(home, 'settings.json')?.lastFile === null, 'the last file cleared');
  } finally {
    await app.close();
  }

  seedSettings(home, { libraryPath: lib, lastFile: doc });
  app = await launch({ home, args: [join(lib, 'text.pdf')] });
  try {
    await until(async () => (await viewState(app.browser)).title === 'text', 'the handed-over file');
    // The title shows as the open starts; the last file is set once it is done.
    await until(() => readData(home, 'settings.json')?.lastFile === join(lib, 'text.pdf'), 'the last file set');
  } finally {
    await app.close();
  }
});

