// Measurements of the real application, run by hand and reported, never
// asserted as timings:
//   KORVELIN_E2E_MEASURE=1 KORVELIN_E2E_ONLY=./measure.test.mjs tests/e2e/run.sh <korvelin> <source>
// Results go to the test's diagnostics and to measure.json in the artifacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, artifacts, invoke } from './harness.mjs';
import {
  makeDocument, seedSettings, makeBigLibrary, webViewOrigin, clickOn, xinput, recordImageRequests,
  imageRequests, waitForPageImage, viewState,
} from './reader_helpers.mjs';

const enabled = process.env.KORVELIN_E2E_MEASURE === '1';
const results = {};

// Resident memory (kB) of the application process of a launch, found by its
// home, and of its web processes.
function memory(app) {
  const out = { app: null, web: [] };
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!environ.includes(`HOME=${app.home}`)) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s+(.*)$/m.exec(status)[1];
      const rss = Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      if (name === 'korvelin') out.app = rss;
      else if (name.startsWith('WebKitWebProces')) out.web.push(rss);
    } catch {
      // gone or not ours
    }
  }
  return out;
}

// The time from the press on a sidebar row to page 1's image on screen.
async function openTime(browser, origin, name) {
  await browser.execute(() => {
    window.__e2eOpen = {};
    addEventListener('mousedown', () => {
      window.__e2eOpen.start = performance.now();
      // The document open before has its own page 1 on screen until the new one comes.
      const before = document.querySelector('.page img[alt="Page 1"]')?.getAttribute('src') ?? null;
      const check = () => {
        const img = document.querySelector('.page img[alt="Page 1"]');
        if (img && img.complete && img.naturalWidth > 0 && img.getAttribute('src') !== before) {
          window.__e2eOpen.end = performance.now();
        }
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, { capture: true, once: true });
  });
  await clickOn(browser, origin, '.item .name', { text: name });
  const t = await until(() => browser.execute(() => window.__e2eOpen.end && window.__e2eOpen), `${name} shown`, 60000);
  await until(async () => (await viewState(browser)).title === name.replace(/\.pdf$/, ''), `${name} open`);
  return Math.round(t.end - t.start);
}

// The longest gap between animation frames of the page since the last call.
function startGapMonitor(browser) {
  return browser.execute(() => {
    window.__e2eGap = { last: performance.now(), max: 0 };
    const tick = (now) => {
      window.__e2eGap.max = Math.max(window.__e2eGap.max, now - window.__e2eGap.last);
      window.__e2eGap.last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

async function gapSince(browser, action) {
  await browser.execute(() => {
    window.__e2eGap.max = 0;
    window.__e2eGap.last = performance.now();
  });
  await action();
  // Let one more frame land after the action, so a stall at its end counts.
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  return Math.round(await browser.execute(() => window.__e2eGap.max));
}

test('open times, a fast scroll of 300 pages and the memory after it', { skip: !enabled }, async (t) => {
  const home = newHome();
  const lib = join(home, 'lib');
  mkdirSync(lib, { recursive: true });
  await makeDocument(join(lib, 'ten.pdf'), 10);
  await makeDocument(join(lib, 'long.pdf'), 300);
  await makeDocument(join(lib, 'huge.pdf'), 2000);
  seedSettings(home, { libraryPath: lib });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    results.openMs = {
      '10 pages': await openTime(browser, origin, 'ten.pdf'),
      '2,000 pages': await openTime(browser, origin, 'huge.pdf'),
    };
    await clickOn(browser, origin, '.item .name', { text: 'long.pdf' });
    await until(async () => (await viewState(browser)).count === '/ 300', 'long.pdf open');
    await waitForPageImage(browser, 0);
    results.memoryBeforeScrollKb = memory(app);

    // Top to bottom in one second, one step a frame.
    await recordImageRequests(browser);
    await browser.executeAsync((done) => {
      const scroll = document.querySelector('.scroll');
      const end = scroll.scrollHeight - scroll.clientHeight;
      const start = performance.now();
      const step = (now) => {
        const f = Math.min(1, (now - start) / 1000);
        scroll.scrollTop = end * f;
        if (f < 1) requestAnimationFrame(step);
        else done();
      };
      requestAnimationFrame(step);
    });
    await waitForPageImage(browser, 299);
    const requests = await imageRequests(browser);
    results.fastScroll = {
      imageRequests: requests.length,
      distinctPages: new Set(requests.map((r) => r.page)).size,
    };
    results.memoryAfterScrollKb = memory(app);
    assert.ok(requests.length > 0);
  } finally {
    await app.close();
  }
  t.diagnostic(JSON.stringify(results));
});

test('main-thread stalls while a library of 20,000 PDFs in 2,000 folders is scanned, searched and browsed', { skip: !enabled }, async (t) => {
  const home = newHome();
  const big = makeBigLibrary(join(home, 'big'), 2000, 10);
  seedSettings(home, { libraryPath: big });
  const app = await launch({ home });
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await until(async () => (await browser.execute(() => document.querySelector('footer .file-count')?.textContent)) === '20000 files', 'the big list', 60000);
    await startGapMonitor(browser);
    const stalls = {};
    stalls.rescanMs = await gapSince(browser, async () => {
      const r = await invoke(browser, 'set_library_folder', { path: big });
      assert.equal(r.ok, true);
    });
    stalls.searchMs = await gapSince(browser, async () => {
      await clickOn(browser, origin, '.search input');
      await xinput('type', 'doc-1999');
      await until(() => browser.execute(() => document.querySelectorAll('.list .item').length === 10), 'the results', 180000);
    });
    stalls.clearSearchMs = await gapSince(browser, async () => {
      await xinput('key', 'ctrl+a', 'key', 'BackSpace');
      await until(() => browser.execute(() => !!document.querySelector('.list .folder')), 'the tree again', 180000);
    });
    stalls.openGroupMs = await gapSince(browser, async () => {
      await clickOn(browser, origin, '.folder .fname', { text: 'group-00' });
      // Only the rows near the view are built, so the group's first folder shows it open.
      await until(() => browser.execute(() => [...document.querySelectorAll('.list .folder .fname')].some((e) => e.textContent === 'folder-0000')), 'the open group');
    });
    stalls.openFolderMs = await gapSince(browser, async () => {
      await clickOn(browser, origin, '.folder .fname', { text: 'folder-0000' });
      await until(() => browser.execute(() => document.querySelectorAll('.list .item').length >= 10), 'the open folder');
    });
    results.stalls = stalls;
    results.memoryWithBigLibraryKb = memory(app);
  } finally {
    await app.close();
  }
  t.diagnostic(JSON.stringify(results));
  writeFileSync(join(artifacts, 'measure.json'), JSON.stringify(results, null, 2));
});
