// Keys typed into the window: the page's zoom chords reach the page and the
// web view does not zoom; the File menu's accelerator works over the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, until, countEvents, events, xinput, xinputTool, clickElement } from './harness.mjs';


test('Ctrl with =, - and 0 reach the page, and Ctrl+O sends "menu-open-file"', { skip: !xinputTool && 'no xinput helper' },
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
      await xinput(app, 'Control_L+equal', 'Control_L+minus', 'Control_L+0');
      const keys = await until(() => browser.execute(() => (window.__keys.length >= 3 ? window.__keys : null)), 'keys');
      assert.deepEqual(keys, ['=', '-', '0']);
      assert.deepEqual(await browser.execute(() => [window.devicePixelRatio, window.innerWidth]), zoomBefore);

      await xinput(app, 'Control_L+o');
      await until(async () => (await events(browser, 'menu-open-file')) === 1, '"menu-open-file"');
    } finally {
      await app.close();
    }
  });

test('a click lands on the element under it', { skip: !xinputTool && 'no xinput helper' }, async () => {
  const app = await launch();
  try {
    const { browser } = app;
    await browser.execute(() => {
      const b = Object.assign(document.createElement('button'), { id: 'e2e-target', textContent: 'target' });
      Object.assign(b.style, { position: 'fixed', left: '300px', top: '200px', width: '80px', height: '30px', zIndex: 99 });
      window.__clicks = 0;
      b.addEventListener('click', () => { window.__clicks += 1; });
      document.body.append(b);
    });
    await clickElement(app, '#e2e-target');
    await until(() => browser.execute(() => window.__clicks === 1), 'the click');
  } finally {
    await app.close();
  }
});
