// The File menu, files handed over at launch and by a second launch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  launch, newHome, fixtureCopy, invoke, until, countEvents, events, activateAction, run, readJson,
} from './harness.mjs';

// org.gtk.Menus.Start answers with one row (group, menu, items) per menu; a
// section or submenu is an item linking to another (group, menu) row.
function parseMenus(text) {
  const rows = new Map();
  for (const m of text.matchAll(/\((?:uint32 )?(\d+), (?:uint32 )?(\d+), \[(.*?)\]\)/g)) {
    const items = [...m[3].matchAll(/\{([^}]*)\}/g)].map((i) => {
      const item = {};
      for (const f of i[1].matchAll(/'([^']+)': <([^>]*)>/g)) item[f[1]] = f[2].replace(/^'|'$/g, '');
      return item;
    });
    rows.set(`${m[1]},${m[2]}`, items);
  }
  const link = (ref) => rows.get(ref.replace(/[()]|uint32 /g, '').replace(/\s/g, ''));
  return { root: rows.get('0,0'), link };
}

test('the File menu starts with the program\'s two items and a separator, and they send their events', async () => {
  const app = await launch();
  try {
    const { stdout: bar } = await run('gdbus', ['call', '--session', '--dest', 'app.korvelin.reader', '--object-path',
      '/app/korvelin/reader/menus/menubar', '--method', 'org.gtk.Menus.Start', '[0,1,2,3,4,5,6,7,8,9,10,11,12]'],
    { env: app.env });
    const { root, link } = parseMenus(bar);
    assert.deepEqual(root.map((i) => i.label), ['Korvelin', 'File', 'Edit', 'View', 'Window', 'Help']);
    // The separator splits the File menu into sections: the program's two
    // items first, then the shell's own.
    const sections = link(root[1][':submenu']).map((i) => link(i[':section']));
    assert.ok(sections.length >= 2);
    assert.deepEqual(sections[0].map((i) => [i.label, i.target]), [
      ['Open PDF\u2026', 'open-file'],
      ['Change Library Folder\u2026', 'change-library-folder'],
    ]);
    assert.deepEqual(sections[1].map((i) => i.label), ['Close Window']);

    const { browser } = app;
    for (const name of ['menu-open-file', 'menu-change-folder', 'open-file']) {
      assert.equal(await countEvents(browser, name), true);
    }
    await activateAction(app, 'menu-item', 'change-library-folder');
    await until(async () => (await events(browser, 'menu-change-folder')) === 1, 'menu-change-folder');
    await activateAction(app, 'menu-item', 'open-file');
    await until(async () => (await events(browser, 'menu-open-file')) === 1, 'menu-open-file');
    await activateAction(app, 'menu-item', 'not-an-item');
    assert.equal(await events(browser, 'menu-change-folder'), 1);
    assert.equal(await events(browser, 'open-file'), 0, 'the menu item never sends "open-file"');
  } finally {
    await app.close();
  }
});

test('two files at launch are queued in order and the page opens the last', async () => {
  const home = newHome();
  const a = fixtureCopy(home, 'many.pdf', 'first.pdf');
  const b = fixtureCopy(home, 'links.pdf', 'second.pdf');
  const app = await launch({ home, args: [a, b] });
  try {
    // The page takes the whole queue at start and opens only its last path.
    const files = await until(() => {
      const f = readJson(join(app.data, 'files.json'));
      return f && f[b]?.lastOpened ? f : null;
    }, 'the second file to be opened');
    assert.equal(files[a], undefined, 'the first file is queued but not opened');
    assert.deepEqual(await invoke(app.browser, 'take_pending_open_files'), { ok: true, value: [] });
  } finally {
    await app.close();
  }
});

test('a second launch hands its files to the running window with one "open-file"', async () => {
  const home = newHome();
  const app = await launch({ home });
  try {
    const { browser } = app;
    await countEvents(browser, 'open-file');
    const c = fixtureCopy(home, 'blank.pdf', 'third.pdf');
    const d = fixtureCopy(home, 'many.pdf', 'fourth.pdf');
    const second = await run(process.env.KORVELIN_BIN, [c, d], { env: app.env, timeout: 30000 });
    assert.equal(second.stderr.includes('fatal'), false, second.stderr);
    await until(async () => (await events(browser, 'open-file')) >= 1, '"open-file"');
    const files = await until(() => {
      const f = readJson(join(app.data, 'files.json'));
      return f && f[d]?.lastOpened ? f : null;
    }, 'the last handed-over file to be opened');
    assert.equal(files[c], undefined);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await events(browser, 'open-file'), 1);
  } finally {
    await app.close();
  }
});
