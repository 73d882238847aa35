// By hand, not a test: start-up time to the page's first command and memory
// after start with no document open, over a few launches.
//   KORVELIN_E2E_ONLY=./measure.mjs bash tests/e2e/run.sh build/release/bin/korvelin .
// (run.sh runs whatever KORVELIN_E2E_ONLY names under its display.)
import { readFileSync, readdirSync } from 'node:fs';
import { launch, sleep } from './harness.mjs';

const ticks = 100; // USER_HZ on Linux
const bootTime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(fields[1]), start: Number(fields[19]) };
}
function rssKiB(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}
function pss(pid) {
  try {
    return Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return NaN;
  }
}
function children(pid) {
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return stat(p).ppid === Number(pid); } catch { return false; }
  });
}
function findApp() {
  for (const p of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0');
      if (cmd[0] === process.env.KORVELIN_BIN && cmd.includes('--automation')) return p;
    } catch {}
  }
  return null;
}

const runs = Number(process.env.RUNS ?? 5);
const times = [];
for (let i = 0; i < runs; i++) {
  const app = await launch();
  const pid = findApp();
  const startedMs = (bootTime + stat(pid).start / ticks) * 1000;
  // The page's first command (get_settings) goes out as its module script
  // runs, just before DOMContentLoaded.
  const firstCommandMs = await app.browser.execute(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    return performance.timeOrigin + nav.domContentLoadedEventStart;
  });
  times.push(firstCommandMs - startedMs);
  if (i === runs - 1) {
    await sleep(2000);
    const all = (p) => [p, ...children(p).flatMap(all)];
    const procs = all(pid);
    const rows = procs.map((p) => {
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      return { name, rssMiB: +(rssKiB(p) / 1024).toFixed(1), pssMiB: +(pss(p) / 1024).toFixed(1) };
    });
    console.log('memory after start, no document:', JSON.stringify(rows));
    console.log('total RSS MiB', rows.reduce((s, r) => s + r.rssMiB, 0).toFixed(1),
      'total PSS MiB', rows.reduce((s, r) => s + r.pssMiB, 0).toFixed(1));
  }
  await app.close();
  await sleep(500);
}
times.sort((a, b) => a - b);
console.log('process start to first command, ms:', times.map((t) => t.toFixed(0)).join(' '),
  'median', times[Math.floor(times.length / 2)].toFixed(0));
