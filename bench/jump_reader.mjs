// The jump figures in the real reader, run by bench/jump.sh --reader through
// the e2e harness (tests/e2e/run.sh: Xvfb, WebKitWebDriver): the reader opens
// JUMP_PDF, and the page script moves the view as a reader would, timing from
// the last move until the page landed on shows its image. "named" is the
// reader as it is; "not named" drops the page's set_wanted_pages commands,
// so the worker serves its images in arrival order, as it did before.
import { test } from 'node:test';
import { launch, newHome, until } from '../tests/e2e/harness.mjs';

const pdf = process.env.JUMP_PDF;
const runs = Number(process.env.RUNS ?? 3);

// In the page: moves the view to each landed page of `moves` ([page, ms after
// the start]) and resolves with the ms from the last move to its image.
function moveAndTime(moves, named, done) {
  if (!named && !window.__unnamed) {
    const shell = window.__KORVELIN__;
    const invoke = shell.invoke.bind(shell);
    shell.invoke = (cmd, args) => (cmd === 'set_wanted_pages' ? Promise.resolve(null) : invoke(cmd, args));
    window.__unnamed = true;
  }
  const scroller = document.querySelector('.scroll');
  const first = document.querySelector('.page[data-page-index="0"]');
  const top0 = parseFloat(first.style.top);
  const stride = parseFloat(first.style.height) + 20;
  const start = performance.now();
  let last = start;
  const landed = moves[moves.length - 1][0];
  for (const [page, at] of moves) {
    setTimeout(() => {
      last = performance.now();
      scroller.scrollTop = top0 + page * stride - 12;
    }, at);
  }
  const check = () => {
    const shown = document.querySelector(`.page[data-page-index="${landed}"] img`);
    if (shown && performance.now() - start >= moves[moves.length - 1][1]) done(performance.now() - last);
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

const scenarios = {
  'single jump': [[89, 0]],
  'five jumps 0.35 s apart': [[14, 0], [34, 350], [74, 700], [129, 1050], [89, 1400]],
  'scroll bar dragged 180 pages': Array.from({ length: 61 }, (_, frame) => [frame * 3, frame * 16]),
};

test('jump figures', { timeout: 3_600_000 }, async () => {
  for (const named of [true, false]) {
    for (const [name, moves] of Object.entries(scenarios)) {
      const took = [];
      for (let run = 0; run < runs; run++) {
        // A fresh reader each time: no images cached, nothing left queued.
        const app = await launch({ home: newHome(), args: [pdf] });
        try {
          await until(
            () => app.browser.execute(() => !!document.querySelector('.page[data-page-index="0"] img')),
            'the first page',
            60000,
          );
          await app.browser.setTimeout({ script: 600_000 });
          took.push(await app.browser.executeAsync(moveAndTime, moves, named));
        } finally {
          await app.close();
        }
      }
      took.sort((a, b) => a - b);
      console.log(
        `${named ? 'named    ' : 'not named'} ${name.padEnd(30)} ${Math.round(took[Math.floor(took.length / 2)])} ms` +
          ` (median of ${runs}: ${took.map(Math.round).join(', ')})`,
      );
    }
  }
});
