// Fit width against the real layout, and the first images of a document: at
// fit width the pages fit the scroll element's client width (its width
// without the vertical scroll bar) and no horizontal scroll bar shows, after
// an open from the empty state, a close and reopen, a window resize and a
// zoom back to fit; and opening a document asks each page for one image
// width only, its own, whatever was open before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, run, fixtures, until, sleep } from './harness.mjs';
import {
  makeDocument, seedSettings, viewState, webViewOrigin, clickOn, xinput,
  recordImageRequests, imageRequests, PAGE_MARGIN,
} from './reader_helpers.mjs';

const BASE_SCALE = 96 / 72;
const A4 = [595, 842];
const LETTER_WIDTH = 612;

// A document of `pages` pages of one size.
async function makeSizedDocument(path, pages, [width, height]) {
  const code = [
    'import sys',
    `sys.path.insert(0, ${JSON.stringify(join(fixtures, '..'))})`,
    'import make_fixtures as m',
    'pdf = m.Pdf()',
    'w, h = float(sys.argv[3]), float(sys.argv[4])',
    'for i in range(int(sys.argv[2])):',
    '    pdf.page(size=(w, h), content=m.text(72, h - 72, 24, "Page %d" % (i + 1)))',
    'pdf.write(sys.argv[1])',
  ].join('\n');
  await run('python3', ['-c', code, path, String(pages), String(width), String(height)]);
  return path;
}

const home = newHome();
const lib = join(home, 'lib');
mkdirSync(lib, { recursive: true });
const letter = await makeDocument(join(lib, 'letter.pdf'), 30);
const a4 = await makeSizedDocument(join(lib, 'a4.pdf'), 30, A4);

// The scroll element's geometry and the built pages, once every built page
// shows its image at its box's device width and nothing has changed for
// longer than the image settle time.
async function settled(browser, what) {
  let last = null;
  return until(async () => {
    const v = await viewState(browser);
    const geometry = await browser.execute(() => {
      const s = document.querySelector('.scroll');
      return { clientWidth: s.clientWidth, scrollWidth: s.scrollWidth, innerWidth: window.innerWidth };
    });
    const sharp = v.pages.length > 0 && v.pages.every((p) => Math.abs(p.natural - p.width * v.dpr) <= 1);
    const now = JSON.stringify({ ...geometry, pct: v.pct, pages: v.pages.map((p) => [p.index, p.width, p.natural]) });
    const same = last !== null && now === last;
    last = now;
    if (!sharp || !same) {
      await sleep(400);
      return null;
    }
    return { ...v, ...geometry };
  }, what);
}

function assertFits(view, widest, what) {
  assert.equal(view.scrollWidth, view.clientWidth, `${what}: a horizontal scroll bar`);
  const scale = (view.clientWidth - 2 * PAGE_MARGIN) / widest;
  assert.equal(view.pct, `${Math.round((scale / BASE_SCALE) * 100)}%`, `${what}: client width ${view.clientWidth}`);
  for (const page of view.pages) assert.ok(Math.abs(page.width - widest * scale) < 0.5, `${what}: page box ${page.width}`);
}

// Every page of document `doc` asked since the last recordImageRequests was
// asked for one width only, the one its image shows.
async function assertOneWidthEach(browser, view, what) {
  const requests = (await imageRequests(browser)).filter((r) => r.doc === view.docId);
  assert.ok(requests.length > 0, `${what}: no image requests recorded`);
  const widths = new Map();
  for (const r of requests) widths.set(r.page, [...new Set([...(widths.get(r.page) ?? []), r.w])]);
  for (const page of view.pages) {
    assert.deepEqual(widths.get(page.index), [page.natural], `${what}: page ${page.index + 1} asked ${JSON.stringify(widths.get(page.index))}`);
  }
  for (const [page, asked] of widths) assert.equal(asked.length, 1, `${what}: page ${page + 1} asked ${JSON.stringify(asked)}`);
}

const docIdOf = (browser) => browser.execute(() => {
  const img = document.querySelector('.page img');
  const m = img && /^korvelin:\/\/localhost\/(\d+)\//.exec(img.getAttribute('src'));
  return m ? Number(m[1]) : null;
});

async function openFromSidebar(browser, origin, name, title) {
  await clickOn(browser, origin, '.item .name', { text: name });
  await until(async () => (await viewState(browser)).title === title, `${name} open`);
}

test('fit width fits the client width after an open, a close and reopen, a resize and a zoom back to fit', async () => {
  seedSettings(home, { libraryPath: lib });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await until(async () => (await viewState(browser)).overlay?.startsWith('No document open'), 'the empty state');

    const openAndCheck = async (what) => {
      await recordImageRequests(browser);
      await openFromSidebar(browser, origin, 'letter.pdf', 'letter');
      const view = await settled(browser, what);
      assertFits(view, LETTER_WIDTH, what);
      await assertOneWidthEach(browser, { ...view, docId: await docIdOf(browser) }, what);
    };
    await openAndCheck('an open from the empty state');

    await clickOn(browser, origin, 'button[title="Close document"]');
    await until(async () => (await viewState(browser)).overlay?.startsWith('No document open'), 'closed');
    await openAndCheck('a reopen after a close');

    const before = await browser.execute(() => window.innerWidth);
    await browser.setWindowSize(1111, 800);
    await until(async () => (await browser.execute(() => window.innerWidth)) !== before, 'the resize');
    assertFits(await settled(browser, 'the resize'), LETTER_WIDTH, 'a resize');

    // Zoomed in, the pages are wider than the view; back at fit width they fit again.
    await xinput('move', 600, 500);
    await xinput('key', 'ctrl+equal');
    const zoomed = await settled(browser, 'the zoom in');
    assert.ok(zoomed.scrollWidth > zoomed.clientWidth, 'zoomed in, the pages are wider than the view');
    await xinput('key', 'ctrl+0');
    assertFits(await settled(browser, 'the zoom back to fit'), LETTER_WIDTH, 'a zoom back to fit');
  } finally {
    await app.close();
  }
});

test('a document opened after one at 600 % asks each page in view for one width, its own', async () => {
  seedSettings(home, { libraryPath: lib, lastFile: letter }, {
    [letter]: { pinned: false, page: 1, pageOffset: 0, zoom: 6, lastOpened: null },
  });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    const first = await settled(browser, 'letter.pdf at 600 %');
    assert.equal(first.pct, '600%');

    await recordImageRequests(browser);
    await openFromSidebar(browser, origin, 'a4.pdf', 'a4');
    const view = await settled(browser, 'a4.pdf at fit width');
    assertFits(view, A4[0], 'a4.pdf after letter.pdf at 600 %');
    const docId = await docIdOf(browser);
    await assertOneWidthEach(browser, { ...view, docId }, 'a4.pdf after letter.pdf at 600 %');

    // Pages scrolled away and back come again, sharp, from the images
    // already rendered: the web view answers their URLs from its memory, so
    // the scheme renders nothing again. A width never asked shows the
    // difference.
    const shown = new Map(view.pages.map((p) => [p.index, p.src]));
    await browser.execute(() => { document.querySelector('.scroll').scrollTop = 1e9; });
    await until(async () => !(await viewState(browser)).pages.some((p) => shown.has(p.index)), 'the first pages dropped');
    await recordImageRequests(browser);
    await browser.execute(() => { document.querySelector('.scroll').scrollTop = 0; });
    const back = await settled(browser, 'the first pages back');
    const again = await imageRequests(browser);
    for (const page of back.pages) {
      assert.equal(page.src, shown.get(page.index), `page ${page.index + 1} came back at another width`);
      const asked = again.filter((r) => r.page === page.index);
      assert.ok(asked.length > 0 && asked.every((r) => r.cached), `page ${page.index + 1}: ${JSON.stringify(asked)}`);
    }
    await browser.execute((docId) => { new Image().src = `korvelin://localhost/${docId}/0?w=333`; }, docId);
    const fresh = (await imageRequests(browser)).filter((r) => r.w === 333);
    assert.deepEqual(fresh.map((r) => r.cached), [false]);
  } finally {
    await app.close();
  }
});

// Run by hand, never asserted as a timing:
//   KORVELIN_E2E_MEASURE=1 KORVELIN_E2E_ONLY='--test-name-pattern=measure ./fit.test.mjs' \
//     tests/e2e/run.sh <korvelin> <source>
// The time from the press on a4.pdf's row to page 1 at its final width, and
// the widths page 1 was asked at, after letter.pdf at 600 % and from the
// empty state.
test('measure: page 1 of a document opened after one at 600 % and from the empty state', { skip: process.env.KORVELIN_E2E_MEASURE !== '1' }, async (t) => {
  const results = {};
  for (const [what, settings, files] of [
    ['after 600 %', { libraryPath: lib, lastFile: letter }, { [letter]: { pinned: false, page: 1, pageOffset: 0, zoom: 6, lastOpened: null } }],
    ['from the empty state', { libraryPath: lib }, {}],
  ]) {
    // A home of its own: the window at its first size, whatever ran before.
    const at = newHome();
    seedSettings(at, settings, files);
    const app = await launch({ home: at });
    try {
      const { browser } = app;
      const origin = await webViewOrigin(browser);
      if (settings.lastFile) await settled(browser, 'letter.pdf');
      else await until(async () => (await viewState(browser)).overlay?.startsWith('No document open'), 'the empty state');
      await recordImageRequests(browser);
      await browser.execute(() => {
        window.__e2eShown = null;
        addEventListener('mousedown', () => {
          const start = performance.now();
          const docOf = (img) => (img ? /localhost\/(\d+)\//.exec(img.src)?.[1] : null);
          const before = docOf(document.querySelector('.page img[alt="Page 1"]'));
          const check = () => {
            const img = document.querySelector('.page img[alt="Page 1"]');
            const box = img?.parentElement.getBoundingClientRect();
            const right = img && img.complete && docOf(img) !== before && Math.abs(img.naturalWidth - box.width * devicePixelRatio) <= 1;
            if (right) window.__e2eShown = performance.now() - start;
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
          window.__e2eStart = start;
        }, { capture: true, once: true });
      });
      await clickOn(browser, origin, '.item .name', { text: 'a4.pdf' });
      const ms = await until(() => browser.execute(() => window.__e2eShown), 'page 1 at its width');
      await sleep(800);
      const start = await browser.execute(() => window.__e2eStart);
      const docId = await docIdOf(browser);
      const asked = (await imageRequests(browser)).filter((r) => r.doc === docId && r.page === 0);
      results[what] = { shownMs: Math.round(ms), asked: asked.map((r) => `w=${r.w} at ${Math.round(r.t - start)} ms`) };
    } finally {
      await app.close();
    }
  }
  t.diagnostic(JSON.stringify(results));
});
