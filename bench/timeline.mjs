// The timeline of one start from the screen grabs bench/grab.c kept
// (GRAB_DUMP), run by bench/startup.sh --timeline: when the window first
// shows, when the page first paints (the viewer's own background), when the
// document's page box shows (white in the viewer) and when the page image
// does (text on that white); and whether the empty state ("No document
// open") showed before it.
//   node bench/timeline.mjs FOLDER
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// Right of the sidebar, below the menu bar and the toolbar, in the window at
// the screen's origin.
const viewer = { left: 290, top: 90, right: 1270, bottom: 880 };
const bgMain = [0xe9, 0xe9, 0xec];
const white = [255, 255, 255];

function readPpm(file) {
  const data = readFileSync(file);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 32).toString('latin1'));
  return { width: Number(header[1]), pixels: data.subarray(header[0].length) };
}

function measure({ width, pixels }) {
  const at = (x, y) => (y * width + x) * 3;
  const is = (i, [r, g, b]) => pixels[i] === r && pixels[i + 1] === g && pixels[i + 2] === b;
  let bg = 0, blank = 0, onBg = 0, onWhite = 0;
  for (let y = viewer.top; y < viewer.bottom; y += 1) {
    for (let x = viewer.left; x < viewer.right; x += 1) {
      const i = at(x, y);
      if (is(i, bgMain)) bg++;
      else if (is(i, white)) blank++;
      else if (pixels[i] + pixels[i + 1] + pixels[i + 2] <= 3 * 160) {
        // Text: on the viewer's background (the empty state) or on a page.
        for (let d = -3; d <= 3; d++) {
          if (is(at(x + d, y), bgMain)) { onBg++; break; }
          if (is(at(x + d, y), white)) { onWhite++; break; }
        }
      }
    }
  }
  return { bg, blank, onBg, onWhite };
}

const folder = process.argv[2];
const debug = process.argv[3] === "-v";
const frames = readdirSync(folder).filter((n) => n.endsWith('.ppm')).sort()
  .map((name) => ({ ms: Number(name.replace('.ppm', '')), ...measure(readPpm(join(folder, name))) }));
if (debug) for (const f of frames) console.log(f);
const area = (viewer.right - viewer.left) * (viewer.bottom - viewer.top);
const first = (test) => frames.find((f) => f.ms > 0 && test(f))?.ms ?? -1;
// The page box may cover most of the viewer from the first frame on.
const paint = first((f) => f.bg > area * 0.005);
const box = first((f) => f.ms >= paint && f.bg > area * 0.005 && f.blank > area * 0.3);
const image = first((f) => f.onWhite > 1000);
const empty = frames.some((f) => f.ms < (image < 0 ? Infinity : image) && f.onBg > 100);
console.log(`window ${first(() => true)} ms, page painted ${paint} ms, page box ${box} ms, page image ${image} ms` +
  `, empty state before the page: ${empty ? 'yes' : 'no'}`);
