// What the page may and may not reach: navigation, new windows, shell
// operations outside the grant, bridge messages from other frames,
// connections, and page images across runs (document ids start again at 1).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, newHome, until, fixtures, sleep, settledBox, differingPixels } from './harness.mjs';
import { makeDocument, seedSettings, waitForPageImage, webViewOrigin, xinput } from './reader_helpers.mjs';

const PAGE = 'app://localhost/index.html';

test('navigation away from the embedded page and new windows are refused', async () => {
  const app = await launch();
  try {
    const { browser } = app;
    for (const target of ['https://example.com/', 'file:///etc/passwd', 'data:text/html,<p>x</p>', 'korvelin://localhost/1/0?w=100']) {
      await browser.execute((t) => {
        window.__e2eMarker = 'still here';
        location.href = t;
      }, target);
      // The page that set the marker is the one still shown once the attempt is over.
      await sleep(300);
      assert.equal(await browser.getUrl(), PAGE, target);
      assert.equal(await browser.execute(() => window.__e2eMarker), 'still here', target);
    }
    const opened = await browser.execute(() => window.open('https://example.com/') === null);
    assert.equal(opened, true);
    assert.equal((await browser.getWindowHandles()).length, 1);
  } finally {
    await app.close();
  }
});

test('shell operations outside the grant and messages from another frame are refused', async () => {
  const app = await launch();
  try {
    const { browser } = app;
    const post = (message) => browser.executeAsync((message, done) => {
      window.webkit.messageHandlers.korvelin.postMessage(JSON.stringify(message)).then(
        // An object with an "error" member would read as a driver error.
        (t) => done([JSON.parse(t).ok, JSON.parse(t).error]),
        (e) => done(['rejected', String(e)]),
      );
    }, message);
    for (const op of ['hide', 'show', 'minimize', 'maximize', 'close', 'setSize', 'setTitle', 'setPosition',
      'createWindow', 'createWebview', 'emit', 'setTheme', 'print']) {
      assert.deepEqual(await post({ op }), [false, `operation \`${op}\` is not allowed`], op);
    }

    // A sandboxed frame has an origin of its own; whatever it manages to run
    // must not reach the commands.
    const fromFrame = await browser.executeAsync((done) => {
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = `<script>
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvelin;
        const send = (v) => parent.postMessage(v, '*');
        if (!h) send('no handler');
        else h.postMessage(JSON.stringify({ op: 'invoke', cmd: 'get_settings', args: {} }))
          .then((t) => send(t), (e) => send('rejected: ' + e));
      </script>`;
      const timer = setTimeout(() => done('no answer (the frame ran nothing)'), 1500);
      window.addEventListener('message', (e) => {
        clearTimeout(timer);
        done(String(e.data));
      });
      document.body.append(frame);
    });
    assert.ok(!/"ok":true/.test(fromFrame), fromFrame);
  } finally {
    await app.close();
  }
});

test('the policy blocks connections other than the command channel', async () => {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.end('ok');
  });
  server.on('upgrade', (req, socket) => {
    hits.push(`upgrade ${req.url}`);
    socket.destroy();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  let app;
  try {
    app = await launch();
    const result = await app.browser.executeAsync((port, done) => {
      const fetched = fetch(`http://127.0.0.1:${port}/fetch`).then(() => 'loaded', () => 'blocked');
      const socket = new Promise((resolve) => {
        try {
          const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
          ws.onopen = () => resolve('open');
          ws.onerror = () => resolve('blocked');
        } catch {
          resolve('blocked');
        }
      });
      // A beacon is queued either way; the server below shows it never left.
      navigator.sendBeacon(`http://127.0.0.1:${port}/beacon`, 'x');
      Promise.all([fetched, socket]).then(done);
    }, port);
    assert.deepEqual(result, ['blocked', 'blocked']);
    // The command channel itself still answers.
    const settings = await app.browser.executeAsync((done) => window.__KORVELIN__.invoke('get_settings').then(done));
    assert.deepEqual(settings, { libraryPath: null, lastFile: null });
    // Nothing can arrive later than the command that followed it.
    await sleep(500);
    assert.deepEqual(hits, []);
  } finally {
    await app?.close();
    server.close();
  }
});

// Page 1 of the open document as the screen shows it, once drawn and still.
async function pageShot(browser, name) {
  await waitForPageImage(browser, 0);
  // Decoded and through two frames of the page: painted, not only loaded.
  await browser.executeAsync((done) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    document.querySelector('.page img').decode().then(frame).then(frame).then(() => done(true), (e) => done(String(e)));
  });
  const origin = await webViewOrigin(browser);
  await xinput('move', 1590, 990);
  // The part of the page inside the view, and inside its rounded corners,
  // whose edge pixels blend with whatever lies behind them.
  const pageBox = () => browser.execute(() => {
    const b = document.querySelector('.page').getBoundingClientRect();
    const inset = 3;
    const [left, top] = [Math.max(b.left, 0) + inset, Math.max(b.top, 0) + inset];
    const [right, bottom] = [Math.min(b.right, innerWidth) - inset, Math.min(b.bottom, innerHeight) - inset];
    return [left, top, right - left, bottom - top].map(Math.round);
  });
  // Measured again afterwards: the layout may still move (fit width, scroll bar).
  return until(async () => {
    const r = await pageBox();
    const file = await settledBox(name, { x: origin.x + r[0], y: origin.y + r[1], width: r[2], height: r[3] });
    return JSON.stringify(await pageBox()) === JSON.stringify(r) && file;
  }, `${name}: the page to stay in place`);
}

test('after a restart, document 1 shows its own page, not the previous run\'s document 1', async () => {
  const home = newHome();
  mkdirSync(join(home, 'lib'), { recursive: true });
  const a = join(home, 'lib', 'a.pdf');
  const b = join(home, 'lib', 'b.pdf');
  copyFileSync(join(fixtures, 'text.pdf'), a);
  await makeDocument(b, 1);
  const shots = {};
  for (const [run, file, at] of [['a', a, home], ['b', b, home], ['fresh-b', b, newHome()]]) {
    seedSettings(at, { lastFile: file });
    const app = await launch({ home: at });
    try {
      // Both are document 1 of their run, at the same width.
      await until(() => app.browser.execute(() => document.querySelector('.page img')?.getAttribute('src')), 'the page image');
      assert.match(await app.browser.execute(() => document.querySelector('.page img').getAttribute('src')), /^korvelin:\/\/localhost\/1\/0\?w=\d+$/);
      shots[run] = await pageShot(app.browser, `restart-${run}.png`);
    } finally {
      await app.close();
    }
  }
  assert.equal(await differingPixels(shots.b, shots['fresh-b']), 0, 'b after a run of a differs from b in a fresh home');
  assert.ok((await differingPixels(shots.a, shots.b)) > 100, 'a and b look alike');
});
