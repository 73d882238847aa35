// Page images through the korvelin scheme, and the window's geometry record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, fixtureCopy, invoke, until, activateAction, readJson } from './harness.mjs';

test('a page image of an opened document loads at the requested width', async () => {
  const home = newHome();
  const pdf = fixtureCopy(home, 'links.pdf');
  const app = await launch({ home });
  try {
    const opened = await invoke(app.browser, 'open_document', { path: pdf });
    assert.equal(opened.ok, true, opened.reason);
    const size = await app.browser.executeAsync((docId, done) => {
      const img = new Image();
      img.onload = () => done([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => done('failed');
      img.src = `korvelin://localhost/${docId}/0?w=900`;
    }, opened.value.docId);
    assert.ok(Array.isArray(size), String(size));
    assert.equal(size[0], 900);
    const page = opened.value.pages[0];
    assert.ok(Math.abs(size[1] - Math.round((900 * page.height) / page.width)) <= 1, String(size));

    const bad = await app.browser.executeAsync((done) => {
      const img = new Image();
      img.onload = () => done('loaded');
      img.onerror = () => done('refused');
      img.src = 'korvelin://localhost/3/0';
    });
    assert.equal(bad, 'refused');
  } finally {
    await app.close();
  }
});

test('images of pages no longer wanted wait undrawn behind any number of others, which still load', async () => {
  const home = newHome();
  const pdf = fixtureCopy(home, 'many.pdf');
  const app = await launch({ home });
  try {
    const opened = await invoke(app.browser, 'open_document', { path: pdf });
    assert.equal(opened.ok, true, opened.reason);
    const docId = opened.value.docId;
    assert.equal((await invoke(app.browser, 'set_wanted_pages', { docId, pages: [0] })).ok, true);
    // Forty loads the view has left, then the one it waits for.
    await app.browser.execute((docId) => {
      window.__loads = {};
      for (let page = 40; page >= 0; page--) {
        const img = new Image();
        img.onload = () => (window.__loads[page] = 'loaded');
        img.onerror = () => (window.__loads[page] = 'failed');
        img.src = `korvelin://localhost/${docId}/${page}?w=300`;
      }
    }, docId);
    const loads = () => app.browser.execute(() => window.__loads);
    await until(async () => (await loads())[0] === 'loaded', 'the wanted page');
    assert.equal((await invoke(app.browser, 'set_wanted_pages', { docId, pages: [40] })).ok, true);
    await until(async () => (await loads())[40] === 'loaded', 'the page wanted again');
    assert.deepEqual(await loads(), { 0: 'loaded', 40: 'loaded' });
    // Closing answers the rest undrawn.
    assert.equal((await invoke(app.browser, 'close_document', { docId })).ok, true);
    await until(async () => Object.keys(await loads()).length === 41, 'the answers of the rest');
    const answered = await loads();
    for (let page = 1; page < 40; page++) assert.equal(answered[page], 'failed', `page ${page}`);
  } finally {
    await app.close();
  }
});

test('closing the window writes .window-state.json and the next start restores the size', async () => {
  const home = newHome();
  const file = join(home, '.local', 'share', 'app.korvelin.reader', '.window-state.json');
  const first = await launch({ home });
  let firstSize;
  try {
    assert.equal(existsSync(file), false);
    assert.deepEqual(await first.browser.execute(() => [window.innerWidth]), [1280]);
    await first.browser.setWindowSize(1000, 700);
    firstSize = await until(async () => {
      const s = await first.browser.execute(() => [window.innerWidth, window.innerHeight]);
      return s[0] === 1000 ? s : null;
    }, 'the resize');
    // Through the window's close request, as the title bar's close button
    // does: the page's close handler runs, then the window goes.
    await activateAction(first, 'close-window');
    await until(() => existsSync(file), '.window-state.json');
  } finally {
    await first.close();
  }
  const record = readJson(file);
  // The record holds the page's size, not the window's with its menu bar.
  assert.deepEqual([record.main.width, record.main.height], firstSize);
  assert.equal(record.main.maximized, false);

  const second = await launch({ home });
  try {
    const size = await until(async () => {
      const s = await second.browser.execute(() => [window.innerWidth, window.innerHeight]);
      return s[0] === 1000 ? s : null;
    }, 'the restored size');
    assert.deepEqual(size, firstSize);
  } finally {
    await second.close();
  }
});

test('closing the window right after scrolling still saves the reading position', async () => {
  const home = newHome();
  const pdf = fixtureCopy(home, 'many.pdf');
  const app = await launch({ home, args: [pdf] });
  const files = join(app.data, 'files.json');
  try {
    const { browser } = app;
    await until(() => browser.execute(() => {
      const s = document.querySelector('.viewer .scroll');
      return s && s.scrollHeight > s.clientHeight * 3;
    }), 'the document in the viewer');
    assert.equal(readJson(files)?.[pdf]?.page ?? 1, 1);
    await browser.execute(() => {
      const s = document.querySelector('.viewer .scroll');
      s.scrollTop = s.scrollHeight / 2;
      s.dispatchEvent(new Event('scroll'));
    });
    // Well inside the page's 800 ms save delay: only the close handler can
    // have written the new position.
    await activateAction(app, 'close-window');
    const saved = await until(() => {
      const page = readJson(files)?.[pdf]?.page;
      return page > 1 ? page : null;
    }, 'the saved position');
    assert.ok(saved > 1);
  } finally {
    await app.close();
  }
});
