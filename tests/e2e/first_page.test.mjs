// Starting with a file on the command line, the viewer shows nothing in the
// document's place until its first page: no frame between the window's
// first paint and the page shows the empty state ("No document open" and its
// picture). The screen is watched from before the launch, every few ms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, newHome } from './harness.mjs';
import { makeDocument, seedSettings, waitForPageImage } from './reader_helpers.mjs';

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

// Darkish pixels (text, glyphs) of the viewer box within 3 px of a pixel of
// the colour `beside` on their row: the empty state's text sits on the
// viewer's own background, a page's text on the page's white.
function darkBeside(frame, beside) {
  const { width, pixels } = frame;
  const at = (x, y) => (y * width + x) * 3;
  const is = (i, [r, g, b]) => pixels[i] === r && pixels[i + 1] === g && pixels[i + 2] === b;
  let count = 0;
  for (let y = viewer.top; y < viewer.bottom; y++) {
    for (let x = viewer.left; x < viewer.right; x++) {
      const i = at(x, y);
      if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 3 * 160) continue;
      for (let d = -3; d <= 3; d++) {
        if (d !== 0 && is(at(x + d, y), beside)) {
          count++;
          break;
        }
      }
    }
  }
  return count;
}

test('no frame before the first page shows the empty state', { skip: !watchTool && 'no screen watcher' }, async () => {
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
  let app;
  try {
    app = await launch({ home, args: [doc] });
    await waitForPageImage(app.browser, 0);
  } finally {
    // A grab or two more after the image has loaded, so the page is among them.
    await new Promise((r) => setTimeout(r, 300));
    watcher.kill('SIGTERM');
    await exited;
    await app?.close();
  }

  const names = readdirSync(folder).filter((n) => n.endsWith('.ppm')).sort();
  const frames = names.map((name) => {
    const frame = readPpm(join(folder, name));
    return { name, empty: darkBeside(frame, bgMain), page: darkBeside(frame, [255, 255, 255]) };
  });
  const firstPage = frames.findIndex((f) => f.page > 1000);
  assert.ok(firstPage > 0, `the watcher never saw the page: ${JSON.stringify(frames)}`);
  const withEmptyState = frames.slice(0, firstPage).filter((f) => f.empty > 100);
  assert.deepEqual(withEmptyState, [], `frames before the page (${frames[firstPage].name}) that show the empty state`);
});
