// The page's text layer: runs padded so that their boxes tile the page, and the style that
// stretches each transparent span over its printed words. Geometry is in PDF points from the
// page's top left corner unless stated otherwise.

import type { TextRun } from '../bridge';
import { isRightToLeft, quarterTurns } from './runDirection';

export type { TextRun };

/**
 * A run with the padding that extends its box towards its neighbours and the page edges. The
 * pads are on the run's own sides as it reads: top is where its letters' tops point.
 */
export interface PaddedRun extends TextRun {
  padTop: number;
  padBottom: number;
  padLeft: number;
  padRight: number;
}

interface Line {
  top: number;
  bottom: number;
  runs: PaddedRun[];
}

/**
 * Pads copies of `runs` so that a selecting drag never crosses empty space: boxes on a line
 * meet halfway across each gap, lines meet halfway between each other, and the outermost boxes
 * reach the page edges. The result keeps the input's order.
 */
export function layoutTextRuns(runs: readonly TextRun[], pageWidth: number, pageHeight: number): PaddedRun[] {
  const copies: PaddedRun[] = runs.map((run) => ({ ...run, padTop: 0, padBottom: 0, padLeft: 0, padRight: 0 }));
  // Runs turned another way tile the page among themselves, laid out as they read.
  for (const turns of [0, 1, 2, 3]) {
    const group = copies.filter((run) => quarterTurns(run) === turns);
    if (group.length === 0) continue;
    if (turns === 0) {
      padRuns(group, pageWidth, pageHeight);
      continue;
    }
    const reading = group.map((run) => ({ ...readingBox(run, pageWidth, pageHeight), rotation: 0 }));
    if (turns % 2 === 1) padRuns(reading, pageHeight, pageWidth);
    else padRuns(reading, pageWidth, pageHeight);
    group.forEach((run, i) => {
      const { padTop, padBottom, padLeft, padRight } = reading[i]!;
      Object.assign(run, { padTop, padBottom, padLeft, padRight });
    });
  }
  return copies;
}

/**
 * The run's box in the frame where it reads left to right: the page turned back by the run's
 * rotation, so that `x` runs along its text and `y` down across its lines.
 */
export function readingBox<T extends TextRun>(run: T, pageWidth: number, pageHeight: number): T {
  const { x, y, width, height } = run;
  switch (quarterTurns(run)) {
    case 1:
      return { ...run, x: y, y: pageWidth - x - width, width: height, height: width };
    case 2:
      return { ...run, x: pageWidth - x - width, y: pageHeight - y - height };
    case 3:
      return { ...run, x: pageHeight - y - height, y: x, width: height, height: width };
    default:
      return run;
  }
}

// Pads upright runs (already copied, pads 0) on a page of the given size.
function padRuns(copies: PaddedRun[], pageWidth: number, pageHeight: number): void {
  const lines: Line[] = [];
  // Array.prototype.sort is stable, so runs at the same height keep their order.
  for (const run of [...copies].sort((a, b) => a.y - b.y)) {
    const last = lines[lines.length - 1];
    if (last !== undefined && run.y + run.height / 2 < last.bottom) {
      last.top = Math.min(last.top, run.y);
      last.bottom = Math.max(last.bottom, run.y + run.height);
      last.runs.push(run);
    } else {
      lines.push({ top: run.y, bottom: run.y + run.height, runs: [run] });
    }
  }

  lines.forEach((line, i) => {
    const previous = lines[i - 1];
    const next = lines[i + 1];
    const above = previous ? Math.max(0, (line.top - previous.bottom) / 2) : line.top;
    const below = next ? Math.max(0, (next.top - line.bottom) / 2) : Math.max(0, pageHeight - line.bottom);
    for (const run of line.runs) {
      run.padTop = run.y - line.top + above;
      run.padBottom = line.bottom - (run.y + run.height) + below;
    }

    // A line always holds at least the run that started it.
    const byX = [...line.runs].sort((a, b) => a.x - b.x);
    let left: PaddedRun | undefined;
    for (const run of byX) {
      if (left !== undefined) {
        const gap = run.x - (left.x + left.width);
        if (gap > 0) {
          left.padRight = gap / 2;
          run.padLeft = gap / 2;
        }
      }
      left = run;
    }
    const leftmost = byX[0]!;
    leftmost.padLeft = Math.max(leftmost.padLeft, leftmost.x);
    let rightmost = leftmost;
    for (const run of byX) {
      if (run.x + run.width > rightmost.x + rightmost.width) rightmost = run;
    }
    rightmost.padRight = Math.max(rightmost.padRight, pageWidth - (rightmost.x + rightmost.width));
  });
}

/** Measures text widths; the canvas's 2D context does, and tests may give their own. */
export interface TextMeasurer {
  font: string;
  measureText(text: string): { width: number };
}

// Every span is set at this one size and scaled to its run's height: one font then serves
// both the measuring and the layout of the whole layer, where a font per size costs a font
// lookup each (a page's runs come in about as many sizes as lines).
export const SPAN_FONT_SIZE = 100;
const SPAN_FONT = `${SPAN_FONT_SIZE}px sans-serif`;

// One hidden context measures every span, made at the first measurement. Without a canvas
// every run counts as measuring 0 and is only scaled to its height.
let measuringContext: TextMeasurer | null | undefined;

function sharedMeasurer(): TextMeasurer | null {
  if (measuringContext === undefined) {
    measuringContext = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  }
  return measuringContext;
}

/** The stretch that sets a span's text, at `SPAN_FONT_SIZE`, over its run at `scale` CSS px per point. */
export interface SpanScale {
  x: number;
  y: number;
}

/** The scales of every run's span, measured with the span font set once. */
export function spanScales(
  runs: readonly TextRun[],
  scale: number,
  measurer: TextMeasurer | null = sharedMeasurer(),
): SpanScale[] {
  if (measurer !== null) measurer.font = SPAN_FONT;
  return runs.map((run) => {
    // Along and across the text: a quarter turn swaps the box's sides.
    const [along, across] = quarterTurns(run) % 2 === 1 ? [run.height, run.width] : [run.width, run.height];
    const y = (across * scale) / SPAN_FONT_SIZE;
    const measured = measurer === null ? 0 : measurer.measureText(run.text).width;
    return { x: measured > 0 ? (along * scale) / measured : y, y };
  });
}

// Where the padded box's corner before its first letter's top lies on the page, in points:
// the span turns about that corner.
function spanOrigin(run: PaddedRun): [number, number] {
  const { x, y, width, height, padTop, padLeft } = run;
  switch (quarterTurns(run)) {
    case 1:
      return [x + width + padTop, y - padLeft];
    case 2:
      return [x + width + padLeft, y + height + padTop];
    case 3:
      return [x - padTop, y + height + padLeft];
    default:
      return [x - padLeft, y - padTop];
  }
}

/** The inline style of a run's span at `scale` CSS pixels per point, stretched by `k`. */
export function textSpanStyle(run: PaddedRun, scale: number, k: SpanScale): string {
  const [left, top] = spanOrigin(run);
  const turns = quarterTurns(run);
  return (
    `left: ${left * scale}px; ` +
    `top: ${top * scale}px; ` +
    `padding: ${(run.padTop * scale) / k.y}px ${(run.padRight * scale) / k.x}px ` +
    `${(run.padBottom * scale) / k.y}px ${(run.padLeft * scale) / k.x}px; ` +
    `font-size: ${SPAN_FONT_SIZE}px; ` +
    `transform: ${turns === 0 ? '' : `rotate(${turns * 90}deg) `}scale(${k.x}, ${k.y})`
  );
}

/**
 * Fills `layer` with one span per run, a line break before each run that `breaks` marks and
 * one after the last. The spans are built apart and inserted at once, so the page lays out
 * once; nothing else stands between them, or a copy would carry it. A copy of the whole
 * layer reads as `pageText` (textLines.ts) gives it.
 */
export function buildTextLayer(
  layer: Element,
  runs: readonly PaddedRun[],
  breaks: readonly boolean[],
  scale: number,
  measurer: TextMeasurer | null = sharedMeasurer(),
): void {
  const doc = layer.ownerDocument;
  const fragment = doc.createDocumentFragment();
  const scales = spanScales(runs, scale, measurer);
  runs.forEach((run, i) => {
    if (breaks[i]) fragment.append(doc.createElement('br'));
    const span = doc.createElement('span');
    span.textContent = run.text;
    // Its start then lies at its right end, where a drag along the line begins.
    if (isRightToLeft(run.text)) span.dir = 'rtl';
    span.setAttribute('style', textSpanStyle(run, scale, scales[i]!));
    fragment.append(span);
  });
  if (runs.length > 0) fragment.append(doc.createElement('br'));
  layer.replaceChildren(fragment);
}

/** Sets the spans `buildTextLayer` made for `runs` to a new scale, keeping the nodes (and a selection). */
export function rescaleTextLayer(
  layer: Element,
  runs: readonly PaddedRun[],
  scale: number,
  measurer: TextMeasurer | null = sharedMeasurer(),
): void {
  const scales = spanScales(runs, scale, measurer);
  const styles = runs.map((run, i) => textSpanStyle(run, scale, scales[i]!));
  layer.querySelectorAll(':scope > span').forEach((span, i) => {
    if (styles[i] !== undefined) span.setAttribute('style', styles[i]);
  });
}
