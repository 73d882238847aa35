// The window's context menu with a real right button: only the reader's items
// over the page, a link, a selection and a text field (read from the shell's
// record of the menus it shows), each doing what it says, and none of them
// reloading the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, fixtureCopy, screenBox, differingPixels } from './harness.mjs';
import {
  seedSettings, viewState, webViewOrigin, screenPoint, xinput, waitForPageImage, recordingOpener, openedUrls, jumpTop,
} from './reader_helpers.mjs';

// Under the display's fixed geometry (no window manager) the menu opens with
// its top left corner at the pointer; its items are 30 pixels apart.
const item = ([x, y], n) => [x + 50, y + 21 + 30 * n];

test('a right click shows only the reader\'s items over text, a link and the page, and none reloads', async () => {
  const home = newHome();
  const links = fixtureCopy(home, 'links.pdf');
  seedSettings(home, { lastFile: links }, {});
  const opener = recordingOpener(home);
  process.env.BROWSER = opener.browser;
  const log = join(home, 'menus.log');
  const app = await launch({ home, env: { KORVELIN_CONTEXT_MENU_LOG: log } });
  const menus = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').slice(0, -1) : []);
  try {
    const { browser } = app;
    const origin = await webViewOrigin(browser);
    await waitForPageImage(browser, 0);
    await until(() => browser.execute(() => !!document.querySelector('.link-layer a[title="Go to page 3"]')), 'the links');
    await browser.execute(() => {
      window.__e2eAlive = true;
    });
    // Right-clicks at `at` and gives the menu the shell showed there, once it
    // is on the screen (its first item's spot has changed).
    let shots = 0;
    const rightClick = async (at, what) => {
      const [ix, iy] = item(at, 0);
      const spot = { x: ix - 20, y: iy - 8, width: 40, height: 16 };
      const before = await screenBox(`menu-spot-${shots++}.png`, spot);
      const shown = menus().length;
      await xinput('rclick', ...at);
      const menu = await until(() => menus().length > shown && menus().at(-1), `the menu over ${what}`)
        .catch(() => menus().at(-1));
      if (menu) {
        await until(async () => (await differingPixels(before, await screenBox(`menu-spot-${shots++}.png`, spot))) > 20,
          `the menu over ${what} on the screen`);
      }
      return menu;
    };
    // Clicks item `n` of the menu shown from `at` once the pointer over it
    // lights it: a menu still taking the pointer can let a click go nowhere.
    const choose = async (at, n) => {
      const [x, y] = item(at, n);
      const spot = { x: x - 20, y: y - 8, width: 40, height: 16 };
      const before = await screenBox(`menu-item-${shots++}.png`, spot);
      await xinput('move', x, y);
      await until(async () => (await differingPixels(before, await screenBox(`menu-item-${shots++}.png`, spot))) > 20,
        `item ${n} of the menu lit under the pointer`);
      await xinput('click', x, y);
    };
    // An empty spot of the sidebar: a click there closes a menu and gives
    // the window the keyboard back, and does nothing else.
    const neutral = await screenPoint(browser, origin, 'aside .list', { fy: 0.8 });
    const pasted = async () => {
      await xinput('click', ...(await screenPoint(browser, origin, '.search input')), 'key', 'ctrl+a', 'key', 'ctrl+v');
      const text = await until(() => browser.execute(() => document.querySelector('.search input').value), 'the paste');
      await xinput('key', 'ctrl+a', 'key', 'BackSpace', 'click', ...neutral);
      return text;
    };

    // The page itself, with nothing selected, and the toolbar: no menu at all.
    assert.equal(await rightClick(await screenPoint(browser, origin, '.scroll', { fy: 0.7 }), 'the page'), '');
    assert.equal(await rightClick(await screenPoint(browser, origin, '.toolbar .title'), 'the title'), '');

    // A web link: Copy Link copies its address, Open Link hands it to the opener as a click does.
    const web = await screenPoint(browser, origin, '.link-layer a[title="https://example.com/a?b=1"]');
    assert.equal(await rightClick(web, 'a web link'), 'Open Link | Copy Link');
    await choose(web, 1);
    assert.equal(await pasted(), 'https://example.com/a?b=1');
    assert.equal(await rightClick(web, 'a web link'), 'Open Link | Copy Link');
    await choose(web, 0);
    await until(() => openedUrls(opener.log).length === 1, 'the opener started');
    assert.deepEqual(openedUrls(opener.log), ['https://example.com/a?b=1']);

    // A jump within the document: only Open Link, which jumps.
    const jump = await screenPoint(browser, origin, '.link-layer a[title="Go to page 3"]');
    assert.equal(await rightClick(jump, 'a page link'), 'Open Link');
    await choose(jump, 0);
    const page3 = jumpTop(await viewState(browser), 3);
    await until(async () => Math.abs((await viewState(browser)).scrollTop - page3) <= 1, 'the jump to page 3');

    // Selected text: Copy, which copies it.
    const word = await until(() => browser.execute(() => {
      const span = [...document.querySelectorAll('.text-layer span')].find((s) => s.textContent === 'Page 3');
      if (!span) return null;
      const range = document.createRange();
      range.setStart(span.firstChild, 0);
      range.setEnd(span.firstChild, 4);
      const b = range.getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    }), 'the words of page 3');
    const at = [Math.round(origin.x + word.x), Math.round(origin.y + word.y)];
    await xinput('click', ...at, 'click', ...at);
    assert.equal(await until(() => browser.execute(() => window.getSelection().toString()), 'a selection'), 'Page');
    assert.equal(await rightClick(at, 'the selection'), 'Copy');
    await choose(at, 0);
    assert.equal(await pasted(), 'Page');

    // A text field: its editing items only.
    assert.equal(await rightClick(await screenPoint(browser, origin, '.search input'), 'the search field'),
      'Cut | Copy | Paste | Delete | Select All');
    await xinput('click', ...neutral);

    assert.equal(await browser.execute(() => window.__e2eAlive), true);
    assert.equal(await browser.getUrl(), 'app://localhost/index.html');
    assert.equal((await viewState(browser)).title, 'links');
    for (const line of menus()) assert.doesNotMatch(line, /Back|Forward|Stop|Reload|Inspect|Window|Download|Image/);
  } finally {
    await app.close();
  }
});
