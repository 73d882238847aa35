// Shortcut labels on Linux: the page names Ctrl, the key that works here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, fixtureCopy } from './harness.mjs';
import { seedSettings, viewState } from './reader_helpers.mjs';

test('the search field, the empty state and the zoom titles name Ctrl', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  mkdirSync(lib);
  const doc = fixtureCopy(home, 'text.pdf', 'lib/text.pdf');

  seedSettings(home, { libraryPath: lib });
  let app = await launch({ home });
  try {
    const labels = await until(() => app.browser.execute(() => {
      const input = document.querySelector('aside .search input');
      const empty = document.querySelector('.overlay p');
      return input && empty && { search: input.placeholder, empty: empty.textContent };
    }), 'the sidebar and the empty state');
    assert.deepEqual(labels, {
      search: 'Search files  Ctrl+F',
      empty: 'Select a PDF from the sidebar, or press Ctrl+F to search your library.',
    });
  } finally {
    await app.close();
  }

  seedSettings(home, { libraryPath: lib, lastFile: doc });
  app = await launch({ home });
  try {
    await until(async () => (await viewState(app.browser)).title === 'text', 'the document open');
    const titles = await app.browser.execute(() =>
      [...document.querySelectorAll('.zoom > .icon-btn')].map((b) => b.title));
    assert.deepEqual(titles, ['Zoom out (Ctrl+\u2212)', 'Zoom in (Ctrl++)', 'Fit width (Ctrl+0)']);
  } finally {
    await app.close();
  }
});
