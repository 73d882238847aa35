// A reading position that cannot be saved: the window says so once, with the
// system's reason, and the notice goes when a save works again. A folder in
// the place of files.json's temporary file makes the saves fail (the tests
// run as root, whom permissions do not stop).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, dataDir, countEvents, events } from './harness.mjs';
import { makeDocument, seedSettings, viewState, readData } from './reader_helpers.mjs';

const notices = (browser) =>
  browser.execute(() => [...document.querySelectorAll('[role="alert"]')].map((n) => n.textContent));

const scrollBy = (browser, px) =>
  browser.execute((px) => {
    document.querySelector('.scroll').scrollTop += px;
  }, px);

test('a failing save is told once until a save works again, and leaves no temporary file', async () => {
  const home = newHome();
  const lib = join(home, 'lib');
  mkdirSync(lib, { recursive: true });
  const doc = await makeDocument(join(lib, 'doc.pdf'), 20);
  seedSettings(home, { libraryPath: lib, lastFile: doc });
  const app = await launch({ home });
  try {
    const { browser } = app;
    await until(async () => (await viewState(browser)).pages.length > 0, 'the document');
    const blocked = join(dataDir(home), 'files.tmp');
    // The open's own save is done.
    await until(() => readData(home, 'files.json')?.[doc] && !existsSync(blocked), "the open's save");
    mkdirSync(blocked);
    assert.equal(await countEvents(browser, 'save-error'), true);

    // Each scroll is saved once the view rests; each failed save is reported.
    const failures = () => events(browser, 'save-error');
    await scrollBy(browser, 2000);
    await until(async () => (await notices(browser)).length > 0, 'the notice');
    const seen = await failures();
    await scrollBy(browser, 2000);
    // A later failure changes nothing.
    await until(async () => (await failures()) > seen, 'the next failure');
    assert.deepEqual(await notices(browser), ['Reading positions cannot be saved: Is a directory']);

    rmdirSync(blocked);
    await scrollBy(browser, 2000);
    await until(async () => (await notices(browser)).length === 0, 'the notice to go');
    const page = Number((await viewState(browser)).pageField);
    assert.equal(readData(home, 'files.json')[doc].page, page);
    assert.equal(existsSync(blocked), false);
  } finally {
    await app.close();
  }
});
