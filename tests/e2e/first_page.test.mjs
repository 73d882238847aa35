// The document a start opens is what the page first shows. Starting with a
// file on the command line, no frame shows the viewer without that
// document's page: not empty, not the empty state ("No document open" and
// its picture), only its page box and then its image. The screen is watched
// from before the launch, every few ms. A last file that is gone shows its
// error; a file handed over while the page loads wins over the last file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fixtureCopy, launch, newHome, run, until } from './harness.mjs';
import { makeDocument, readData, seedSettings, viewState, waitForPageImage } from './reader_helpers.mjs';

const watchTool = process.env.KORVELIN_SCREENWATCH || null;

// The window sits at the screen's origin; this box holds its page.
const box = { width: 1280, height: 900 };
// The viewer's part of it: right of the sidebar, below the menu bar and the
// toolbar.
const viewer = { left: 290, top: 90, right: 1270, bottom: 880 };
const bgMain = [0xe9, 0xe9, 0xec];

function readPpm(file) {
  const data = readFileSync(file);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 32).toString('latin1'));
  const [, width, height] = header.map(Number);
  return { width, height, pixels: data.subarray(header[0].length) };
}

const white = [255, 255, 255];
const viewerArea = (viewer.right - viewer.left) * (viewer.bottom - viewer.top);

// What the viewer box of a frame holds: pixels of the viewer's own
// background and of a page's white, and darkish pixels (text, glyphs) within
// 3 px of either on their row: the empty state's text sits on the viewer's
// background, a page's text on the page's white.
function measureFrame(frame) {
  const { width, pixels } = frame;
  const at = (x, y) => (y * width + x) * 3;
  const is = (i, [r, g, b]) => pixels[i] === r && pixels[i + 1] === g && pixels[i + 2] === b;
  const counts = { bg: 0, white: 0, textOnBg: 0, textOnWhite: 0 };
  for (let y = viewer.top; y < viewer.bottom; y++) {
    for (let x = viewer.left; x < viewer.right; x++) {
      const i = at(x, y);
      if (is(i, bgMain)) counts.bg++;
      else if (is(i, white)) counts.white++;
      if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 3 * 160) continue;
      for (let d = -3; d <= 3; d++) {
        if (d === 0) continue;
        if (is(at(x + d, y), bgMain)) {
          counts.textOnBg++;
          break;
        }
        if (is(at(x + d, y), white)) {
          counts.textOnWhite++;
          break;
        }
      }
    }
  }
  return counts;
}

// The state a frame shows in the viewer: the page's text, its box (white
// over at least a third of the viewer, on its background), the empty state's
// text, the viewer's background with neither (the viewer without its
// document), or nothing of the viewer yet.
function frameState(c) {
  if (c.textOnWhite > 1000) return 'page';
  if (c.textOnBg > 100) return 'empty state';
  if (c.bg > viewerArea * 0.005 && c.white > viewerArea * 0.3) return 'page box';
  if (c.bg > viewerArea * 0.05) return 'viewer without its document';
  return 'not painted';
}

test('a start with a file on the command line shows its page box, then its page, and nothing else', { skip: !watchTool && 'no screen watcher' }, async () => {
  const home = newHome();
  const lib = join(home, 'Papers');
  mkdirSync(lib, { recursive: true });
  const doc = await makeDocument(join(lib, 'paper.pdf'), 3);
  seedSettings(home, { libraryPath: lib });

  const folder = mkdtempSync(join(process.env.KORVELIN_E2E_TMP ?? tmpdir(), 'frames-'));
  const watcher = spawn(watchTool, ['0', '0', String(box.width), String(box.height), folder], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => watcher.on('exit', resolve));
  await new Promise((resolve, reject) => {
    watcher.stdout.once('data', resolve);
    watcher.once('exit', () => reject(new Error('the screen watcher ended')));
  });
  const grabs = () => readdirSync(folder).filter((n) => n.endsWith('.ppm')).sort();
  const stateOf = (name) => frameState(measureFrame(readPpm(join(folder, name))));
  let app;
  try {
    app = await launch({ home, args: [doc] });
    await waitForPageImage(app.browser, 0);
    // Until the watcher has grabbed the page too: on a busy machine a grab takes long.
    await until(() => {
      const last = grabs().at(-1);
      return last && stateOf(last) === 'page';
    }, 'a grab of the page');
  } finally {
    watcher.kill('SIGTERM');
    await exited;
    await app?.close();
  }

  const frames = grabs().map((name) => ({ name, state: stateOf(name) }));
  const firstPage = frames.findIndex((f) => f.state === 'page');
  assert.ok(firstPage > 0, `the watcher never saw the page: ${JSON.stringify(frames)}`);
  const others = frames.slice(0, firstPage).filter((f) => f.state !== 'not painted' && f.state !== 'page box');
  assert.deepEqual(others, [], `frames before the page (${frames[firstPage].name}) that show another state`);
});

// A last file deleted is forgotten when the settings are read, so "gone" here
// is one that is still there but no longer a PDF.
test('a start whose last file is gone shows its error', async () => {
  const home = newHome();
  const gone = join(home, 'gone.pdf');
  writeFileSync(gone, 'not a PDF any more');
  seedSettings(home, { libraryPath: null, lastFile: gone });
  const app = await launch({ home });
  try {
    const overlay = await until(async () => {
      const text = await app.browser.execute(() => document.querySelector('.overlay')?.textContent.trim() ?? '');
      return text.startsWith("Couldn't open this file") ? text : null;
    }, 'the open error');
    assert.ok(overlay.includes(`failed to open ${gone}`), overlay);
    assert.equal(await app.browser.execute(() => document.querySelector('.welcome') === null), true);
    // The record of the last file stays for when the file is back.
    assert.equal(readData(home, 'settings.json').lastFile, gone);
  } finally {
    await app.close();
  }
});

test('a file handed over while the page loads is opened, not the last file', async () => {
  const home = newHome();
  const last = fixtureCopy(home, 'many.pdf', 'last.pdf');
  const handed = fixtureCopy(home, 'links.pdf', 'handed.pdf');
  seedSettings(home, { libraryPath: null, lastFile: last });
  // As soon as the window's application is on the bus: while its page loads.
  const handOver = async (env) => {
    const owned = async () => {
      const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
        '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner',
        'app.korvelin.reader'], { env });
      return stdout.includes('true');
    };
    await until(owned, 'the first instance on the bus', 60000);
    await run(process.env.KORVELIN_BIN, [handed], { env, timeout: 30000 });
  };
  const app = await launch({ home, alongside: handOver });
  try {
    const view = await until(async () => {
      const v = await viewState(app.browser);
      return v.title === 'handed' && v.pages.length > 0 ? v : null;
    }, 'the handed-over file to show');
    assert.equal(view.overlay, null);
    await until(() => readData(home, 'settings.json')?.lastFile === handed, 'the handed-over file as the last file');
  } finally {
    await app.close();
  }
});
