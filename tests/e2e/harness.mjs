// Launches the real application under the display and session bus that
// run.sh set up, driven through WebKitWebDriver. Each launch gets its own
// HOME (so its own data folder) unless one is passed in, and its own session
// bus, so that one launch can never hand its files to another test's window.
import { spawn, execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, existsSync, readFileSync, copyFileSync, openSync, closeSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

const source = process.env.KORVELIN_SOURCE;
const binary = process.env.KORVELIN_BIN;
const require = createRequire(join(source, 'web', 'package.json'));
const { remote } = await import(pathToFileURL(require.resolve('webdriverio')).href);

export const run = promisify(execFile);
export const fixtures = join(source, 'tests', 'fixtures', 'pdf');
export const artifacts = process.env.KORVELIN_E2E_ARTIFACTS ?? tmpdir();
export const dataDirName = 'app.korvelin.reader';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns a truthy value; fails after `timeout` ms.
export async function until(probe, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function startBus() {
  const child = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', '--nopidfile'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.on('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return { child, address };
}

export function newHome() {
  const home = mkdtempSync(join(process.env.KORVELIN_E2E_TMP ?? tmpdir(), 'home-'));
  mkdirSync(join(home, '.local', 'share'), { recursive: true });
  return home;
}

export function dataDir(home) {
  return join(home, '.local', 'share', dataDirName);
}

export function readJson(path) {
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null;
}

// Copies a fixture into the test's home, so that paths are the test's own.
export function fixtureCopy(home, name, as = name) {
  const to = join(home, as);
  copyFileSync(join(fixtures, name), to);
  return to;
}

let launches = 0;

// A launch's own session bus and environment, and a log file for the output
// of what it starts: kept per launch, so that a failed run can be read later.
async function session(home, extraEnv = {}) {
  const bus = await startBus();
  const env = {
    ...process.env,
    ...extraEnv,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    DBUS_SESSION_BUS_ADDRESS: bus.address,
  };
  mkdirSync(artifacts, { recursive: true });
  const log = openSync(join(artifacts, `launch-${process.pid}-${++launches}.log`), 'w');
  return { bus, env, log };
}

// `alongside` (env) runs from the moment the driver is up, beside the
// launch, and is awaited once the page is ready.
export async function launch({ home = newHome(), args = [], env: extraEnv = {}, alongside = null } = {}) {
  const { bus, env, log } = await session(home, extraEnv);
  const port = await freePort();
  // The driver starts the application, whose output is the driver's.
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', log, log] });
  closeSync(log);
  const stop = () => {
    driver.kill('SIGTERM');
    bus.child.kill('SIGTERM');
  };
  try {
    await until(async () => {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      return r.ok;
    }, 'WebKitWebDriver');
    const beside = alongside ? alongside(env) : null;
    // Its failure is reported where it is awaited.
    beside?.catch(() => {});
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
    });
    const app = { browser, env, home, stop, data: dataDir(home) };
    await until(
      () => browser.execute(() => document.readyState === 'complete' && !!window.__KORVELIN__),
      'the page',
    );
    await beside;
    app.close = async () => {
      try {
        await browser.deleteSession();
      } catch {
        // the window may already be gone
      }
      stop();
    };
    return app;
  } catch (e) {
    stop();
    throw e;
  }
}

// The program as a user starts it: no automation, so its web view keeps its
// storage like any other run. It is seen only through the screen and driven
// only with real input; `exited` settles with its exit status.
export async function launchProgram({ home = newHome() } = {}) {
  const { bus, env, log } = await session(home);
  const child = spawn(binary, [], { env, stdio: ['ignore', log, log] });
  closeSync(log);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  const stop = async () => {
    child.kill('SIGTERM');
    await exited;
    bus.child.kill('SIGTERM');
  };
  return { child, env, home, exited, stop };
}

// Calls a command through the page's script interface; resolves to
// { ok, value } or { ok: false, reason }.
export function invoke(browser, cmd, args) {
  return browser.executeAsync(
    (cmd, args, done) => {
      window.__KORVELIN__.invoke(cmd, args).then(
        (value) => done({ ok: true, value }),
        // Not "error": WebDriver clients read a result with that key as a failure.
        (error) => done({ ok: false, reason: String(error) }),
      );
    },
    cmd,
    args ?? {},
  );
}

// Starts counting an event in the page; read it back with events().
export function countEvents(browser, name) {
  return browser.executeAsync((name, done) => {
    window.__e2eEvents = window.__e2eEvents ?? {};
    window.__e2eEvents[name] = 0;
    window.__KORVELIN__.listen(name, () => {
      window.__e2eEvents[name] += 1;
    }).then(() => done(true), (e) => done(String(e)));
  }, name);
}

export function events(browser, name) {
  return browser.execute((name) => (window.__e2eEvents ?? {})[name] ?? 0, name);
}

// Calls one of the application's exported actions on its session bus.
export function activateAction(app, action, target) {
  const parameter = target === undefined ? '[]' : `[<'${target}'>]`;
  return run(
    'gdbus',
    ['call', '--session', '--dest', dataDirName, '--object-path', '/app/korvelin/reader', '--method',
      'org.gtk.Actions.Activate', action, parameter, '{}'],
    { env: app.env },
  );
}

export async function screenshot(name) {
  const file = join(artifacts, name);
  await run('import', ['-window', 'root', file]);
  return file;
}

// A box of the screen ({ x, y, width, height }) as the X server shows it.
// Not WebDriver's screenshot: that waits for the web view's next frame, which
// an idle page under the software renderer of run.sh never draws.
export async function screenBox(name, box) {
  const file = join(artifacts, name);
  const geometry = `${box.width}x${box.height}+${box.x}+${box.y}`;
  await run('import', ['-window', 'root', '-crop', geometry, '+repage', file]);
  return file;
}

export async function differingPixels(a, b) {
  // compare exits with 1 when the images differ; the count is on stderr.
  const { stderr } = await run('compare', ['-metric', 'AE', a, b, 'null:']).catch((e) => e);
  return Number(String(stderr).trim().split(/\s/)[0]);
}

// The box once two captures a moment apart agree: drawn, and done changing.
export async function settledBox(name, box) {
  const stem = name.replace(/\.png$/, '');
  let previous = null;
  let turn = 0;
  await until(async () => {
    const file = await screenBox(`${stem}-${turn++ % 2}.png`, box);
    const settled = previous && (await differingPixels(previous, file)) === 0;
    previous = file;
    if (!settled) await sleep(200);
    return settled;
  }, `${name} to settle`);
  const file = join(artifacts, name);
  copyFileSync(previous, file);
  return file;
}

// Real input through XTEST (tests/e2e/xinput.c): WebKitWebDriver cannot
// simulate input with this WebKit. Null when the helper was not built.
export const xinputTool = process.env.KORVELIN_XINPUT || null;

export function xinput(app, ...steps) {
  if (!xinputTool) throw new Error('the xinput helper was not built');
  return run(xinputTool, steps, { env: app.env });
}

// Clicks the middle of the first element matching `selector`. The window
// sits at the screen's origin (Xvfb has no window manager); the web view
// sits below the menu bar, whose height the driver's window rect reveals.
export async function clickElement(app, selector, { double = false } = {}) {
  const { browser } = app;
  const rect = await browser.execute((selector) => {
    const r = document.querySelector(selector)?.getBoundingClientRect();
    return r && { x: r.x + r.width / 2, y: r.y + r.height / 2, inner: window.innerHeight };
  }, selector);
  if (!rect) throw new Error(`no element ${selector}`);
  const win = await browser.getWindowRect();
  const top = win.y + (win.height - rect.inner);
  const at = `${Math.round(win.x + rect.x)},${Math.round(top + rect.y)}`;
  return xinput(app, `${double ? 'dblclick' : 'click'}:${at}`);
}
