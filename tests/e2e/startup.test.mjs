// The page's own size: the configured window sizes are the web view's, and
// the window adds its menu bar around them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync } from 'node:fs';
import { launch, newHome, until, activateAction, readJson, dataDir } from './harness.mjs';

const inner = (browser) => browser.execute(() => [window.innerWidth, window.innerHeight]);

test('the page is 1280 x 860 at first start, never smaller than 760 x 500, and comes back at its size', async () => {
  const home = newHome();
  const file = join(dataDir(home), '.window-state.json');
  const first = await launch({ home });
  let shrunk;
  try {
    assert.deepEqual(await inner(first.browser), [1280, 860]);
    await first.browser.setWindowSize(300, 200);
    shrunk = await until(async () => {
      const s = await inner(first.browser);
      return s[0] < 1280 ? s : null;
    }, 'the shrink');
    assert.ok(shrunk[0] >= 760 && shrunk[1] >= 500, `the page shrank to ${shrunk}`);
    await activateAction(first, 'close-window');
    await until(() => existsSync(file), '.window-state.json');
  } finally {
    await first.close();
  }
  // The record holds the page's size, so the next start shows the same page.
  const record = readJson(file);
  assert.deepEqual([record.main.width, record.main.height], shrunk);
  const second = await launch({ home });
  try {
    assert.deepEqual(await until(async () => {
      const s = await inner(second.browser);
      return s[0] === shrunk[0] ? s : null;
    }, 'the restored size'), shrunk);
  } finally {
    await second.close();
  }
});
