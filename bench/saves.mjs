// How often the reader saves files.json while a document is scrolled, run by
// bench/saves.sh under its own display: a scripted scroll of a long document
// (bursts of scrolling with short and long pauses between them) while the
// data folder is watched for files.json being replaced, and the page's frame
// gaps over the same time.
// SAVES_SECONDS sets how long the scroll lasts.
import { mkdirSync, watch } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, dataDir } from '../tests/e2e/harness.mjs';
import { makeDocument, seedSettings, viewState } from '../tests/e2e/reader_helpers.mjs';

const seconds = Number(process.env.SAVES_SECONDS ?? 30);
const home = newHome();
const lib = join(home, 'lib');
mkdirSync(lib, { recursive: true });
const doc = await makeDocument(join(lib, 'long.pdf'), 400);
seedSettings(home, { libraryPath: lib, lastFile: doc });

const app = await launch({ home });
try {
  const { browser } = app;
  await until(async () => (await viewState(browser)).pages.length > 0, 'the document');
  // The open's own save is done before the scroll starts.
  await new Promise((r) => setTimeout(r, 2000));

  await browser.setTimeout({ script: (seconds + 30) * 1000 });
  const saves = [];
  const started = Date.now();
  const watcher = watch(dataDir(home), (type, name) => {
    if (name === 'files.json' && type === 'rename') saves.push(Date.now() - started);
  });
  // Bursts of 2 s at 30 px a frame, then a pause: alternately 0.3 s (shorter
  // than the page's wait before it saves) and 1.5 s (longer).
  const frames = await browser.executeAsync((seconds, done) => {
    const scroll = document.querySelector('.scroll');
    const gaps = [];
    const t0 = performance.now();
    let last = t0;
    let direction = 1;
    const step = (now) => {
      gaps.push(now - last);
      last = now;
      const t = (now - t0) / 1000;
      if (t > seconds) return done(gaps);
      const cycle = t % 5.8;
      const moving = cycle < 2 || (cycle >= 2.3 && cycle < 4.3);
      if (moving) {
        if (scroll.scrollTop + scroll.clientHeight >= scroll.scrollHeight - 40) direction = -1;
        if (scroll.scrollTop <= 0) direction = 1;
        scroll.scrollTop += 30 * direction;
      }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }, seconds);
  await new Promise((r) => setTimeout(r, 1500));
  watcher.close();

  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const pauses = Math.floor(seconds / 5.8) * 2;
  console.log(
    `${seconds} s of scrolling with ${pauses} pauses (half of them longer than the save delay): ` +
      `${saves.length} saves of files.json (${((saves.length / seconds) * 60).toFixed(1)} a minute), ` +
      `at ${saves.map((t) => (t / 1000).toFixed(1)).join(', ')} s`,
  );
  console.log(
    `frame gaps over ${frames.length} frames: median ${at(0.5).toFixed(1)} ms, ` +
      `p99 ${at(0.99).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`,
  );
} finally {
  await app.close();
}
