// By hand, not a test: how long the page is blocked by the folder tree of a
// library of one folder of many files (plus one file at the top), expanded,
// updated from the disk while open, searched and scrolled.
//   KORVELIN_E2E_MEASURE=1 KORVELIN_E2E_TIMEOUT=1800000 KORVELIN_E2E_ONLY=./measure_tree.test.mjs \
//     tests/e2e/run.sh <korvelin> <source>
// TREE_SIZES (comma-separated, default 20000) picks the folder sizes. Results
// go to the test's diagnostics and to measure-tree.json in the artifacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, artifacts } from './harness.mjs';
import { seedSettings, webViewOrigin, clickOn, xinput } from './reader_helpers.mjs';

const enabled = process.env.KORVELIN_E2E_MEASURE === '1';
const sizes = (process.env.TREE_SIZES ?? '20000').split(',').map(Number);
const name = (i) => `doc-${String(i).padStart(5, '0')}.pdf`;

// Starts recording, in the page, the longest gap between animation frames
// and the time from a press to the first frame that shows `firstRow`.
function startWatch(browser, firstRow) {
  return browser.execute((firstRow) => {
    const w = (window.__tree = { last: performance.now(), maxGap: 0, pressed: null, firstRows: null });
    const tick = (now) => {
      w.maxGap = Math.max(w.maxGap, now - w.last);
      w.last = now;
      if (w.pressed !== null && w.firstRows === null &&
        [...document.querySelectorAll('.list .item .name')].some((e) => e.textContent === firstRow)) {
        w.firstRows = now - w.pressed;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    addEventListener('mousedown', (e) => (w.pressed = e.timeStamp), { capture: true });
  }, firstRow);
}

async function resetWatch(browser) {
  await browser.execute(() => Object.assign(window.__tree, { maxGap: 0, last: performance.now(), pressed: null, firstRows: null }));
}

// Lets a few frames land, so that a stall at the end of an action counts.
async function settle(browser, ms = 400) {
  await browser.executeAsync((ms, done) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done())), ms), ms);
  return browser.execute(() => ({ maxGap: Math.round(window.__tree.maxGap), firstRows: window.__tree.firstRows && Math.round(window.__tree.firstRows) }));
}

const fileCount = (browser) => browser.execute(() => document.querySelector('footer .file-count')?.textContent);

async function measure(size) {
  const home = newHome();
  const lib = join(home, 'lib');
  const big = join(lib, 'big');
  mkdirSync(big, { recursive: true });
  writeFileSync(join(lib, 'top.pdf'), '');
  for (let i = 0; i < size; i++) writeFileSync(join(big, name(i)), '');
  seedSettings(home, { libraryPath: lib });
  const app = await launch({ home });
  const out = {};
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await until(async () => (await fileCount(browser)) === `${size + 1} files`, 'the whole list', 120000);
    await startWatch(browser, name(0));

    await resetWatch(browser);
    await clickOn(browser, origin, '.folder .fname', { text: 'big' });
    await until(() => browser.execute(() => window.__tree.firstRows !== null), 'the first rows', 120000);
    out.expand = await settle(browser);

    await resetWatch(browser);
    writeFileSync(join(big, 'doc-added.pdf'), '');
    await until(async () => (await fileCount(browser)) === `${size + 2} files`, 'the added file', 60000);
    out.added = await settle(browser);
    await resetWatch(browser);
    rmSync(join(big, 'doc-added.pdf'));
    await until(async () => (await fileCount(browser)) === `${size + 1} files`, 'the removed file', 60000);
    out.removed = await settle(browser);

    // Key to updated frame: from each key press to the end of the first frame
    // after its input event (a message posted from that frame's callback).
    await browser.execute(() => {
      const w = window.__tree;
      w.keys = [];
      let down = null;
      addEventListener('keydown', (e) => (down = e.timeStamp), { capture: true });
      addEventListener('input', () => {
        const from = down;
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => w.keys.push(performance.now() - from);
          ch.port2.postMessage(0);
        });
      }, { capture: true });
    });
    // Typed at about 7 keys a second, then as fast as the input helper goes
    // (a key every 20 ms or so, where each key may wait for the one before).
    await clickOn(browser, origin, '.search input');
    const query = 'doc-1999';
    for (const [label, steps] of [
      ['search', [...query].flatMap((c) => ['type', c, 'sleep', 150])],
      ['searchBurst', ['type', query]],
    ]) {
      await resetWatch(browser);
      await browser.execute(() => (window.__tree.keys = []));
      await xinput(...steps);
      await until(() => browser.execute((n) => window.__tree.keys.length === n, query.length), 'every keystroke', 120000);
      const keys = (await browser.execute(() => window.__tree.keys)).map(Math.round);
      out[label] = { ...(await settle(browser)), keyToFrameMs: keys, worst: Math.max(...keys) };
      await resetWatch(browser);
      await xinput('key', 'ctrl+a', 'key', 'BackSpace');
      await until(() => browser.execute(() => !!document.querySelector('.list .folder')), 'the tree again', 120000);
      out[`${label}Cleared`] = await settle(browser);
    }

    // Top to bottom a view at a time: after each step the view must be
    // covered by rows, and the rows seen must be every row in order.
    await browser.execute(() => (document.querySelector('aside .list').scrollTop = 0));
    out.scroll = { seen: [], blank: 0 };
    const known = new Set();
    for (let done = false; !done;) {
      const part = await browser.executeAsync((done) => {
        const list = document.querySelector('aside .list');
        const seen = [];
        let blank = 0;
        const look = () => {
          const view = list.getBoundingClientRect();
          const all = list.querySelectorAll('.folder, .item');
          // The first row that ends below the view's top (rows lie in order).
          let lo = 0;
          let hi = all.length;
          while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (all[mid].getBoundingClientRect().bottom > view.top) hi = mid;
            else lo = mid + 1;
          }
          let prev = null;
          for (let i = lo; i < all.length; i++) {
            const r = all[i].getBoundingClientRect();
            if (r.top >= view.bottom) break;
            if (prev && r.top - prev.bottom > 0.5) blank++;
            prev = r;
            seen.push((all[i].querySelector('.name') ?? all[i].querySelector('.fname')).textContent);
          }
          const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
          if (prev && prev.bottom < view.bottom - 10 && !atEnd) blank++;
          return atEnd;
        };
        if (list.scrollTop === 0) look();
        let steps = 0;
        const step = () => {
          if (look()) {
            const heights = [...new Set([...list.querySelectorAll('.folder, .item')].slice(0, 50).map((el) => el.getBoundingClientRect().height))];
            done({ seen, blank, done: true, scrollHeight: list.scrollHeight, rowHeights: heights });
          } else if (++steps === 25) {
            done({ seen, blank, done: false });
          } else {
            list.scrollTop += list.clientHeight * 0.9;
            requestAnimationFrame(() => requestAnimationFrame(step));
          }
        };
        list.scrollTop += list.clientHeight * 0.9;
        requestAnimationFrame(() => requestAnimationFrame(step));
      });
      // Each view overlaps the one before: a row counts where it is first seen.
      for (const text of part.seen) {
        if (known.has(text)) continue;
        known.add(text);
        out.scroll.seen.push(text);
      }
      out.scroll.blank += part.blank;
      done = part.done;
      if (done) Object.assign(out.scroll, { scrollHeight: part.scrollHeight, rowHeights: part.rowHeights });
    }
    const { seen } = out.scroll;
    const treeRows = ['big', ...Array.from({ length: size }, (_, i) => name(i)), 'top.pdf'];
    const at = seen.indexOf('big');
    out.scroll.inOrder = JSON.stringify(seen.slice(at)) === JSON.stringify(treeRows);
    out.scroll.rowsSeen = seen.length - at;
    delete out.scroll.seen;
  } finally {
    await app.close();
  }
  return out;
}

test('the folder tree of one folder of many files: expand, update, search, scroll', { skip: !enabled, timeout: 1800000 }, async (t) => {
  const results = {};
  for (const size of sizes) results[size] = await measure(size);
  t.diagnostic(JSON.stringify(results));
  writeFileSync(join(artifacts, 'measure-tree.json'), JSON.stringify(results, null, 2));
  for (const r of Object.values(results)) assert.equal(r.scroll.inOrder, true);
});
