// A page far longer than wide (612 x 14,400 points, a web page saved as PDF)
// zoomed to 600 %: its image at that width would pass the renderer's bitmap
// limit, so it comes at the widest width under it, sharper than the page's
// first image, and zooming on past that width asks for nothing more.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newHome, until, fixtureCopy } from './harness.mjs';
import { seedSettings, viewState, webViewOrigin, screenPoint, xinput, waitForPageImage, recordImageRequests, imageRequests } from './reader_helpers.mjs';

test('a 612 x 14,400 pt page at 600 % gets an image sharper than its first', async () => {
  const home = newHome();
  const tall = fixtureCopy(home, 'tall.pdf');
  seedSettings(home, { lastFile: tall }, {});
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await waitForPageImage(browser, 0);
    const first = (await viewState(browser)).pages[0];
    assert.ok(first.natural > 0);
    await recordImageRequests(browser);

    await xinput('move', ...(await screenPoint(browser, origin, '.scroll')));
    for (let i = 0; i < 16; i++) await xinput('key', 'ctrl+equal');
    await until(async () => (await viewState(browser)).pct === '600%', '600 %');
    const sharp = await until(async () => {
      const page = (await viewState(browser)).pages[0];
      return page?.natural > first.natural ? page : null;
    }, 'a sharper image', 90000);
    const dpr = (await viewState(browser)).dpr;
    const asked = await imageRequests(browser);
    const widest = asked.at(-1);
    assert.equal(widest.w, Math.round(612 * (96 / 72) * 6 * dpr));
    // The widest width whose bitmap stays within 512 MiB: 2388 x 56,188 pixels.
    assert.equal(sharp.natural, 2388);
    assert.equal(sharp.src, widest.url);

    // One step back out still asks wider than the page can come: nothing new is asked.
    await xinput('key', 'ctrl+minus');
    await until(async () => (await viewState(browser)).pct === '522%', '522 %');
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await imageRequests(browser)).length, asked.length);
    assert.equal((await viewState(browser)).pages[0].src, widest.url);
  } finally {
    await app.close();
  }
});
