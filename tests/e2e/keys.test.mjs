// Keys typed into the window: the page's zoom chords reach the page and the
// web view does not zoom; the File menu's accelerator works over the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, until, countEvents, events, run } from './harness.mjs';

const xkeys = process.env.KORVELIN_XKEYS;

test('Ctrl with =, - and 0 reach the page, and Ctrl+O sends "menu-open-file"', { skip: !xkeys && 'no xkeys helper' },
  async () => {
    const app = await launch();
    try {
      const { browser } = app;
      await browser.execute(() => {
        window.__keys = [];
        window.addEventListener('keydown', (e) => e.ctrlKey && window.__keys.push(e.key), true);
      });
      await countEvents(browser, 'menu-open-file');
      const zoomBefore = await browser.execute(() => [window.devicePixelRatio, window.innerWidth]);
      await run(xkeys, ['Control_L+equal', 'Control_L+minus', 'Control_L+0'], { env: app.env });
      const keys = await until(() => browser.execute(() => (window.__keys.length >= 3 ? window.__keys : null)), 'keys');
      assert.deepEqual(keys, ['=', '-', '0']);
      assert.deepEqual(await browser.execute(() => [window.devicePixelRatio, window.innerWidth]), zoomBefore);

      await run(xkeys, ['Control_L+o'], { env: app.env });
      await until(async () => (await events(browser, 'menu-open-file')) === 1, '"menu-open-file"');
    } finally {
      await app.close();
    }
  });
