// The keys that scroll the document, pressed for real and never after a
// click on the pages: Up, Down, Space and Shift+Space scroll the view from
// the first moment of a reopened file and after every way of moving in it;
// Page Down goes on working after a page-number jump and a link; the search
// field and a clicked button keep what is theirs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, sleep, fixtures } from './harness.mjs';
import { makeDocument, seedSettings, viewState, webViewOrigin, clickOn, screenPoint, xinput, waitForPageImage, jumpTop } from './reader_helpers.mjs';

const LINE = 40;

const home = newHome();
const lib = join(home, 'lib');
mkdirSync(lib, { recursive: true });
const doc = join(lib, 'doc.pdf');
await makeDocument(doc, 30);
copyFileSync(join(fixtures, 'links.pdf'), join(lib, 'links.pdf'));

const scrollTop = async (browser) => (await viewState(browser)).scrollTop;

// Presses `key` and waits for the view to settle `by` pixels away (or at
// `to`); `screens` counts steps of Space as the view is high now.
async function pressAndSee(browser, key, { by, to, screens }) {
  const now = await viewState(browser);
  const before = now.scrollTop;
  const want = to ?? before + (by ?? screens * Math.max(now.clientHeight * 0.875, now.clientHeight - LINE));
  await xinput('key', key);
  await until(async () => Math.abs((await scrollTop(browser)) - want) <= 1, `${key} to scroll from ${before} to ${want}`);
}

// Waits until the view has stopped moving.
const still = (browser, what) => until(async () => {
  const a = await scrollTop(browser);
  await sleep(400);
  return a === (await scrollTop(browser));
}, what);

test('Up, Down and Space scroll a reopened document at once and after End, the page field, links and the wheel', async () => {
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
    // The display sends keys to the window under the pointer; nothing is clicked.
    await xinput('move', ...(await screenPoint(browser, origin, '.scroll')));
    assert.equal(await browser.execute(() => document.activeElement?.tagName), 'BODY');

    await pressAndSee(browser, 'Down', { by: LINE });
    await pressAndSee(browser, 'space', { screens: 1 });
    await pressAndSee(browser, 'shift+space', { screens: -1 });
    await pressAndSee(browser, 'Up', { by: -LINE });

    const end = Math.min(jumpTop(view, 30), view.scrollHeight - view.clientHeight);
    await pressAndSee(browser, 'End', { to: end });
    await pressAndSee(browser, 'Up', { by: -LINE });
    await pressAndSee(browser, 'Home', { to: jumpTop(view, 1) });
    await pressAndSee(browser, 'Down', { by: LINE });

    // A jump from the page-number field leaves the field; the keys are the view's again.
    await clickOn(browser, origin, '.pages input');
    await xinput('key', 'ctrl+a', 'type', '7', 'key', 'Return');
    await until(async () => Math.abs((await scrollTop(browser)) - jumpTop(view, 7)) <= 1, 'the jump to page 7');
    await xinput('move', ...(await screenPoint(browser, origin, '.scroll')));
    await pressAndSee(browser, 'Page_Down', { to: jumpTop(view, 8) });
    await pressAndSee(browser, 'Down', { by: LINE });

    // Wheel notches away from where anything was clicked.
    const [wx, wy] = await screenPoint(browser, origin, '.scroll', { fy: 0.8 });
    const beforeWheel = await scrollTop(browser);
    await xinput('wheel', wx, wy, 'DOWN', 'wheel', wx, wy, 'DOWN', 'wheel', wx, wy, 'DOWN');
    await until(async () => (await scrollTop(browser)) > beforeWheel, 'the wheel to scroll');
    await still(browser, 'the wheel to settle');
    await pressAndSee(browser, 'space', { screens: 1 });

    // A clicked toolbar button holds the focus, yet Space scrolls rather than presses it again.
    const pct = (await viewState(browser)).pct;
    await clickOn(browser, origin, '.zoom button[title^="Zoom in"]');
    const zoomed = await until(async () => {
      const v = await viewState(browser);
      return v.pct !== pct ? v : null;
    }, 'the zoom');
    await until(async () => (await browser.execute(() => document.activeElement?.tagName)) === 'BUTTON', 'the button focused');
    await still(browser, 'the zoom to settle');
    await pressAndSee(browser, 'space', { screens: 1 });
    await sleep(300);
    assert.equal((await viewState(browser)).pct, zoomed.pct);

    // Keys typed into the search field stay there.
    await clickOn(browser, origin, '.search input');
    const inField = await scrollTop(browser);
    await xinput('type', 'do c', 'key', 'Down', 'key', 'End');
    await until(() => browser.execute(() => document.querySelector('.search input').value === 'do c'), 'the typed text');
    assert.equal(await scrollTop(browser), inField);
  } finally {
    await app.close();
  }
});

test('a file opened from the sidebar scrolls on Down at once, and Page Down works after a page link', async () => {
  seedSettings(home, { libraryPath: lib, lastFile: doc }, {});
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await waitForPageImage(browser, 0);
    await clickOn(browser, origin, '.item .name', { text: 'links.pdf' });
    await until(async () => (await viewState(browser)).title === 'links', 'links.pdf open');
    await waitForPageImage(browser, 0);
    const view = await viewState(browser);
    await xinput('move', ...(await screenPoint(browser, origin, '.scroll')));
    await pressAndSee(browser, 'Down', { by: LINE });

    await until(() => browser.execute(() => !!document.querySelector('.link-layer a[title="Go to page 3"]')), 'the page link');
    await clickOn(browser, origin, '.link-layer a[title="Go to page 3"]');
    await until(async () => Math.abs((await scrollTop(browser)) - jumpTop(view, 3)) <= 1, 'the jump to page 3');
    await pressAndSee(browser, 'Page_Down', { to: jumpTop(view, 4) });
    await pressAndSee(browser, 'Up', { by: -LINE });
  } finally {
    await app.close();
  }
});
