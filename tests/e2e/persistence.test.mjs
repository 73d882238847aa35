// What the program keeps across a restart when a user starts it, not the
// automation: the open folders live in the web view's local storage, which a
// WebDriver session keeps from nobody. The program is driven with real input
// and read from the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  launch, launchProgram, newHome, until, fixtures, sleep, artifacts, screenBox, settledBox, differingPixels,
} from './harness.mjs';
import { seedSettings, webViewOrigin, screenPoint, xinput } from './reader_helpers.mjs';

process.env.LANG = 'en_US.UTF-8';

// Off the window (it sits at the screen's origin), so that no row is hovered.
const away = () => xinput('move', 1590, 990);

// Waits for the sidebar to look like `expected`; fails with what it looks like.
async function sidebarLike(box, name, expected, { closed, timeout = 15000 } = {}) {
  const file = join(artifacts, name);
  let diff;
  try {
    await until(async () => (diff = await differingPixels(expected, await screenBox(name, box))) === 0, name, timeout);
  } catch {
    const asClosed = closed && (await differingPixels(closed, file)) === 0;
    assert.fail(asClosed ? `${name}: every folder is closed` : `${name}: ${diff} pixels differ from the expected sidebar`);
  }
}

async function quit(program) {
  // The keyboard goes to the window under the pointer: there is no window manager.
  await xinput('move', 100, 700, 'key', 'ctrl+q');
  const status = await Promise.race([program.exited, sleep(20000).then(() => 'still running')]);
  await program.stop();
  return status;
}

test('a folder opened in the program is open again after it restarts', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  mkdirSync(join(lib, 'sub', 'deep'), { recursive: true });
  copyFileSync(join(fixtures, 'text.pdf'), join(lib, 'A.pdf'));
  copyFileSync(join(fixtures, 'links.pdf'), join(lib, 'sub', 'c.pdf'));
  copyFileSync(join(fixtures, 'blank.pdf'), join(lib, 'sub', 'deep', 'd.pdf'));
  seedSettings(home, { libraryPath: lib });

  // Where the sidebar and the folder's row lie on the screen, and how the
  // sidebar looks with every folder closed: measured under automation, in the
  // same window with the same library (its storage is thrown away).
  let box, row, closed;
  const app = await launch({ home });
  try {
    const origin = await webViewOrigin(app.browser);
    row = await screenPoint(app.browser, origin, '.folder .fname', { text: 'sub' });
    const r = await app.browser.execute(() => {
      const b = document.querySelector('aside').getBoundingClientRect();
      return [b.left, b.top, b.width, b.height].map(Math.round);
    });
    box = { x: origin.x + r[0], y: origin.y + r[1], width: r[2], height: r[3] };
    await away();
    closed = await settledBox('folders-closed.png', box);
  } finally {
    await app.close();
  }

  let program = await launchProgram({ home });
  let open, status;
  try {
    await away();
    await sidebarLike(box, 'folders-first-start.png', closed);
    await xinput('click', ...row);
    await away();
    await until(async () => (await differingPixels(closed, await screenBox('folders-opening.png', box))) > 0, 'sub to open');
    open = await settledBox('folders-open.png', box);
  } finally {
    status = await quit(program);
  }
  assert.equal(status, 0, 'the program did not quit on Ctrl+Q');

  program = await launchProgram({ home });
  try {
    await away();
    await sidebarLike(box, 'folders-after-restart.png', open, { closed });
  } finally {
    status = await quit(program);
  }
  assert.equal(status, 0, 'the program did not quit on Ctrl+Q');
});
