// Memory over many documents opened one after another, run by bench/startup.sh
// under its own display: each document is handed to the running window as a
// second launch would (GApplication's Open on the session bus), scrolled to
// its end and back, and the memory of the application's processes is read
// after 1, 10, 25 and the last, then after closing the document.
//   node bench/memory.mjs COUNT PDF...
import { readFileSync, readdirSync } from 'node:fs';
import { basename } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, newHome, run, until, sleep, dataDirName } from '../tests/e2e/harness.mjs';
import { viewState, seedSettings } from '../tests/e2e/reader_helpers.mjs';

const [count, ...files] = [Number(process.argv[2]), ...process.argv.slice(3)];
const marks = new Set([1, 10, 25, count]);

function field(text, key) {
  return Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
}

// PSS and RSS in MiB of the launch's processes (found by its home), by kind.
function memory(home) {
  const kinds = {};
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (name === 'WebKitWebDriver' || name === 'dbus-daemon') continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kind = name === 'korvelin' ? 'korvelin' : name.startsWith('WebKitWebProces') ? 'web' : 'other';
      kinds[kind] ??= { pss: 0, rss: 0 };
      kinds[kind].pss += field(rollup, 'Pss') / 1024;
      kinds[kind].rss += field(rollup, 'Rss') / 1024;
    } catch {
      // gone, or a kernel thread
    }
  }
  const appAndWeb = (kinds.korvelin?.pss ?? 0) + (kinds.web?.pss ?? 0);
  const all = Object.values(kinds).reduce((s, k) => s + k.pss, 0);
  return { kinds, appAndWeb, all };
}

function show(label, m) {
  const k = (name) => (m.kinds[name] ? `${m.kinds[name].pss.toFixed(0)}/${m.kinds[name].rss.toFixed(0)}` : '-');
  console.log(
    `${label.padEnd(18)} korvelin ${k('korvelin').padStart(9)}  web ${k('web').padStart(9)}  other ${k('other').padStart(7)}` +
      `  korvelin+web PSS ${m.appAndWeb.toFixed(0).padStart(5)}  all PSS ${m.all.toFixed(0).padStart(5)} MiB`,
  );
}

async function settle(browser) {
  // Lets the page's timers and the engine's own clean-up run, as a reader's
  // pause would.
  await browser.executeAsync((done) => setTimeout(done, 1500));
}

async function pageShown(browser, index) {
  await until(
    () =>
      browser.execute((index) => {
        const img = document.querySelector(`.page img[alt="Page ${index + 1}"]`);
        return !!img && img.complete && img.naturalWidth > 0;
      }, index),
    `page ${index + 1}`,
    30000,
  );
}

const home = newHome();
seedSettings(home, { libraryPath: null });
const app = await launch({ home });
const { browser } = app;
const opened = [];
try {
  await sleep(1000);
  show('no document', memory(home));
  let n = 0;
  for (const file of files) {
    if (n === count) break;
    const uri = pathToFileURL(file).href;
    await run(
      'gdbus',
      ['call', '--session', '--dest', dataDirName, '--object-path', '/app/korvelin/reader', '--method',
        'org.gtk.Application.Open', `['${uri}']`, '', '{}'],
      { env: app.env },
    );
    const name = basename(file).replace(/\.pdf$/i, '');
    let ok = true;
    try {
      await until(async () => {
        const v = await viewState(browser);
        return v.title === name && v.pages.length > 0;
      }, `${name} open`, 30000);
      await pageShown(browser, 0);
      const last = await browser.execute(() => {
        const scroll = document.querySelector('.scroll');
        scroll.scrollTop = scroll.scrollHeight;
        return document.querySelector('.pages .count')?.textContent ?? '';
      });
      const pages = Number(/\d+/.exec(last.replace(/,/g, ''))?.[0] ?? 1);
      await pageShown(browser, pages - 1);
      await browser.execute(() => { document.querySelector('.scroll').scrollTop = 0; });
      await pageShown(browser, 0);
    } catch (e) {
      ok = false;
      console.log(`  skipped ${basename(file)}: ${e.message.slice(0, 100)}`);
    }
    if (!ok) continue;
    n += 1;
    opened.push(basename(file));
    if (marks.has(n)) {
      await settle(browser);
      show(`after ${n}`, memory(home));
    }
  }
  await browser.execute(() => document.querySelector('button[title="Close document"]')?.click());
  await until(async () => (await viewState(browser)).pages.length === 0, 'the document closed');
  await settle(browser);
  await sleep(3000);
  show('after closing', memory(home));
  console.log(`documents: ${opened.join(' ')}`);
} finally {
  await app.close();
}
