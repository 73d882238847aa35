// The end of a session: SIGTERM and SIGHUP quit the program as the user
// would have, so the window's state and the page's latest reading position
// are written before it ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, fixtureCopy, until, readJson, sleep } from './harness.mjs';

// The program's process of a launch: the one running the executable with the
// launch's own home.
function programPid(home) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const argv0 = readFileSync(`/proc/${name}/cmdline`, 'latin1').split('\0')[0];
      if (argv0 !== process.env.KORVELIN_BIN) continue;
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) return Number(name);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

// Ended: no such process, or one that only waits to be reaped.
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

// Resizes the window away from its first size; the page's size it then has.
async function resized(browser) {
  await browser.setWindowSize(1000, 700);
  return until(async () => {
    const s = await browser.execute(() => [window.innerWidth, window.innerHeight]);
    return s[0] === 1000 ? s : null;
  }, 'the resize');
}

for (const signal of ['SIGTERM', 'SIGHUP']) {
  test(`${signal} saves the window state and the reading position not yet saved`, async () => {
    const home = newHome();
    const pdf = fixtureCopy(home, 'many.pdf');
    const app = await launch({ home, args: [pdf] });
    const files = join(app.data, 'files.json');
    const windowState = join(app.data, '.window-state.json');
    try {
      const { browser } = app;
      const pid = await until(() => programPid(home), 'the program process');
      const size = await resized(browser);
      await until(() => browser.execute(() => {
        const s = document.querySelector('.viewer .scroll');
        return s && s.scrollHeight > s.clientHeight * 3;
      }), 'the document in the viewer');
      await browser.execute(() => {
        const s = document.querySelector('.viewer .scroll');
        s.scrollTop = s.scrollHeight / 2;
        s.dispatchEvent(new Event('scroll'));
      });
      // Well inside the page's 800 ms save delay: only the quit can write it.
      process.kill(pid, signal);
      await until(() => ended(pid), `the program to end on ${signal}`);

      const record = readJson(windowState)?.main;
      const page = readJson(files)?.[pdf]?.page ?? 1;
      assert.deepEqual(
        { windowState: record ? [record.width, record.height] : 'not written', positionSaved: page > 1 },
        { windowState: size, positionSaved: true },
      );
    } finally {
      await app.close();
    }
  });
}

test('SIGTERM to a page that no longer answers still ends the program, with the window state saved', async () => {
  const home = newHome();
  const app = await launch({ home });
  const windowState = join(app.data, '.window-state.json');
  try {
    const { browser } = app;
    const pid = await until(() => programPid(home), 'the program process');
    const size = await resized(browser);
    // The page's one thread spins for longer than the test may wait, so it
    // can neither save nor close its window; the call is not awaited.
    browser.execute(() => {
      const end = Date.now() + 120000;
      while (Date.now() < end);
    }).catch(() => {});
    await until(
      () => Promise.race([browser.execute(() => 1).then(() => false), sleep(1000).then(() => true)]),
      'the page to stop answering',
    );
    process.kill(pid, 'SIGTERM');
    await until(() => ended(pid), 'the program to end without the page', 30000);
    const record = readJson(windowState)?.main;
    assert.deepEqual(record ? [record.width, record.height] : 'not written', size);
  } finally {
    await app.close();
  }
});
