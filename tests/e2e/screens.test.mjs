// The window in the light and the dark appearance (GTK's theme variant, which
// the web view passes on as the preferred colour scheme), with screenshots of
// the welcome screen, the sidebar, and a document in fit width and zoomed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, fixtures, screenshot } from './harness.mjs';
import { makeDocument, seedSettings, viewState, waitForPageImage, xinput, webViewOrigin, screenPoint } from './reader_helpers.mjs';

const schemes = [
  ['light', 'Adwaita', { bgMain: '#e9e9ec', sidebar: '#f4f4f5' }],
  ['dark', 'Adwaita:dark', { bgMain: '#19191c', sidebar: '#26262a' }],
];

const tokens = (browser) => browser.execute(() => {
  const style = getComputedStyle(document.documentElement);
  return {
    dark: matchMedia('(prefers-color-scheme: dark)').matches,
    bgMain: style.getPropertyValue('--bg-main').trim(),
    sidebar: style.getPropertyValue('--bg-sidebar').trim(),
  };
});

for (const [scheme, theme, expected] of schemes) {
  test(`the ${scheme} appearance`, async () => {
    process.env.GTK_THEME = theme;
    let app = await launch();
    try {
      await until(() => app.browser.execute(() => !!document.querySelector('.welcome')), 'the welcome screen');
      assert.deepEqual(await tokens(app.browser), { dark: scheme === 'dark', ...expected });
      await screenshot(`welcome-${scheme}.png`);
    } finally {
      await app.close();
    }

    const home = newHome();
    const lib = join(home, 'Papers');
    mkdirSync(join(lib, '2024'), { recursive: true });
    const doc = join(lib, 'Annual report.pdf');
    await makeDocument(doc, 12);
    copyFileSync(join(fixtures, 'text.pdf'), join(lib, '2024', 'notes.pdf'));
    copyFileSync(join(fixtures, 'links.pdf'), join(lib, 'links.pdf'));
    seedSettings(home, { libraryPath: lib, lastFile: doc });
    app = await launch({ home });
    try {
      const { browser } = app;
      await until(async () => (await viewState(browser)).title === 'Annual report', 'the document');
      await waitForPageImage(browser, 0);
      await screenshot(`document-fit-${scheme}.png`);
      const origin = await webViewOrigin(browser);
      await xinput('move', ...(await screenPoint(browser, origin, '.scroll')), 'key', 'ctrl+equal', 'key', 'ctrl+equal');
      await until(async () => {
        const v = await viewState(browser);
        return v.pct && Number(v.pct.replace('%', '')) > 140 && v.pages.every((p) => p.natural >= Math.round(p.width * v.dpr) - 1);
      }, 'the zoomed images');
      await screenshot(`document-zoomed-${scheme}.png`);
    } finally {
      await app.close();
    }
  });
}
