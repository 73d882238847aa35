// Select All then Copy in the running reader, timed in its page: from the
// copy to the clipboard holding the text, with the length of that text and
// the longest the page's script went without giving a frame meanwhile. Run
// by bench/copy.sh through the end-to-end harness, one launch per file of
// COPY_FILES (colon-separated), RUNS launches each.
import { test } from 'node:test';
import { launch, newHome, until } from '../tests/e2e/harness.mjs';
import { webViewOrigin, xinput, waitForPageImage } from '../tests/e2e/reader_helpers.mjs';

const files = (process.env.COPY_FILES ?? '').split(':').filter(Boolean);
const runs = Number(process.env.RUNS ?? 3);

async function copyOnce(file) {
  const home = newHome();
  const app = await launch({ home, args: [file] });
  const { browser } = app;
  try {
    const origin = await webViewOrigin(browser);
    await waitForPageImage(browser, 0);
    await until(() => browser.execute(() => document.querySelectorAll('.text-layer span').length > 0), 'the text layer', 60000);
    await browser.execute(() => {
      const write = navigator.clipboard.write.bind(navigator.clipboard);
      window.__copy = null;
      navigator.clipboard.write = (items) => {
        const copy = { start: performance.now(), end: null, chars: 0, longestFrame: 0 };
        window.__copy = copy;
        let last = performance.now();
        const frame = (now) => {
          copy.longestFrame = Math.max(copy.longestFrame, now - last);
          last = now;
          if (copy.end === null) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        items[0].getType('text/plain').then((blob) => (copy.chars = blob.size));
        return write(items).then(() => {
          copy.end = performance.now();
        });
      };
    });
    await xinput('click', origin.x + 800, origin.y + 400);
    await xinput('key', 'ctrl+a', 'key', 'ctrl+c');
    const done = await until(() => browser.execute(() => (window.__copy?.end ? window.__copy : null)), 'the copy', 600000);
    return { ms: Math.round(done.end - done.start), bytes: done.chars, longestFrameMs: Math.round(done.longestFrame) };
  } finally {
    await app.close();
  }
}

for (const file of files) {
  test(`Select All + Copy: ${file}`, async () => {
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await copyOnce(file));
    const ms = results.map((r) => r.ms).sort((a, b) => a - b);
    console.log(JSON.stringify({ file, runs: results, medianMs: ms[Math.floor(ms.length / 2)] }));
  });
}
