// A file that is no file: a named pipe handed to the reader is refused with
// its reason, and the good file handed over after it opens at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, constants, openSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, run, fixtureCopy } from './harness.mjs';
import { viewState } from './reader_helpers.mjs';

// The whole text of the overlay (spinner, error or empty state), or null.
const overlay = (browser) => browser.execute(() => document.querySelector('.overlay')?.textContent.trim() ?? null);

// Lets a reader that waits on the pipe go on, so that nothing is left hanging.
function release(fifo) {
  try {
    closeSync(openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK));
  } catch {
    // nobody waits on it
  }
}

test('korvelin stall.pdf (a named pipe), then korvelin good.pdf: the pipe is refused and the good file shows', async () => {
  const home = newHome();
  const stall = join(home, 'stall.pdf');
  await run('mkfifo', [stall]);
  const good = fixtureCopy(home, 'many.pdf', 'good.pdf');
  const app = await launch({ home, args: [stall] });
  try {
    const { browser } = app;
    const refused = await until(async () => {
      const text = await overlay(browser);
      return text?.includes('stall.pdf') ? text : null;
    }, 'the pipe to be refused');
    assert.match(refused, /it is a named pipe, not a file/);

    const second = await run(process.env.KORVELIN_BIN, [good], { env: app.env, timeout: 30000 });
    assert.equal(second.stderr.includes('fatal'), false, second.stderr);
    const view = await until(async () => {
      const v = await viewState(browser);
      return v.count === '/ 120' ? v : null;
    }, 'good.pdf to show');
    assert.equal(view.overlay, null);
  } finally {
    release(stall);
    await app.close();
    release(stall);
  }
});
