// The window, its page, the bridge and the security policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launch, invoke, until, screenshot } from './harness.mjs';

test('the page loads from the embedded assets and answers through the bridge', async () => {
  const app = await launch();
  try {
    const { browser } = app;
    assert.equal(await browser.getUrl(), 'app://localhost/index.html');
    assert.equal(await browser.getTitle(), 'Korvelin');
    // The script ran (the root rendered) and the stylesheet applied.
    await until(() => browser.execute(() => document.querySelector('#app')?.children.length > 0), 'the root');
    // Both come inlined into the first page, which loads no asset of its own.
    const styled = await browser.execute(() => [getComputedStyle(document.body).fontSize, document.styleSheets.length]);
    assert.deepEqual(styled, ['13px', 1]);
    assert.deepEqual(await browser.execute(() => [...document.querySelectorAll('script[src], link[rel="stylesheet"]')].map((e) => e.outerHTML)), []);

    assert.deepEqual(await invoke(browser, 'get_settings'), { ok: true, value: { libraryPath: null, lastFile: null } });
    assert.deepEqual(await invoke(browser, 'get_settings '), { ok: false, reason: 'command get_settings  not found' });
    const home = await browser.executeAsync((done) => window.__KORVELIN__.homeDir().then(done));
    assert.equal(home, app.home);

    // Only the script interface's own operations are answered.
    const refused = await browser.executeAsync((done) => {
      window.webkit.messageHandlers.korvelin.postMessage(JSON.stringify({ op: 'hide' })).then((t) => {
        const r = JSON.parse(t);
        done([r.ok, r.error]);
      });
    });
    assert.deepEqual(refused, [false, 'operation `hide` is not allowed']);

    await screenshot('window.png');

    // No navigation away from the embedded page, and no new windows.
    assert.equal(await browser.execute(() => window.open('app://localhost/index.html')), null);
    await browser.execute(() => { window.location.href = 'https://example.com/'; });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await browser.getUrl(), 'app://localhost/index.html');
    assert.equal((await browser.getWindowHandles()).length, 1);
  } finally {
    await app.close();
  }
});

test('the policy blocks other origins and admits data images', async () => {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Content-Type': req.url.endsWith('.js') ? 'text/javascript' : 'image/gif' });
    res.end(req.url.endsWith('.js') ? 'window.__remote = true;' : Buffer.from('R0lGODlhAQABAAAAACw=', 'base64'));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  let app;
  try {
    app = await launch();
    const result = await app.browser.executeAsync((origin, done) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const load = (el) =>
        new Promise((resolve) => {
          el.onload = () => resolve('loaded');
          el.onerror = () => resolve('blocked');
          document.body.append(el);
        });
      const img = Object.assign(document.createElement('img'), { src: `${origin}/remote.gif` });
      const data = Object.assign(document.createElement('img'), {
        src: 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=',
      });
      const script = Object.assign(document.createElement('script'), { src: `${origin}/remote.js` });
      Promise.all([load(img), load(data), load(script)]).then((states) =>
        setTimeout(() => done({ states, violations, remote: !!window.__remote }), 200),
      );
    }, origin);
    assert.deepEqual(result.states, ['blocked', 'loaded', 'blocked']);
    assert.equal(result.remote, false);
    assert.ok(result.violations.includes('img-src'), String(result.violations));
    assert.ok(result.violations.some((d) => d.startsWith('script-src')), String(result.violations));
    assert.deepEqual(hits, []);
  } finally {
    await app?.close();
    server.close();
  }
});

// The sizes are the page's (startup.test.mjs); the window adds its menu bar.
test('the window opens at 1280 by 860 and the menu bar, and cannot be made smaller than 760 by 500 and the bar', async () => {
  const app = await launch();
  try {
    const { browser } = app;
    const bar = await browser.execute(() => window.outerHeight - window.innerHeight);
    assert.ok(bar > 0, `menu bar ${bar}`);
    const first = await browser.getWindowRect();
    assert.deepEqual([first.width, first.height], [1280, 860 + bar]);
    await browser.setWindowSize(600, 400);
    await new Promise((r) => setTimeout(r, 500));
    const small = await browser.getWindowRect();
    assert.deepEqual([small.width, small.height], [760, 500 + bar]);
  } finally {
    await app.close();
  }
});
