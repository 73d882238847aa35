// How the text layer reads when its selection is copied: where one run ends a line and the
// next starts another, and the characters of a run as they should reach the clipboard. The
// spans lie apart on the page, so the text between them is only what the layer puts there.

import type { TextRun } from '../bridge';
import { isRightToLeft, quarterTurns } from './runDirection';

// PDFium's mark for a hyphen that ends a line.
const LINE_END_HYPHEN = '\u0002';
const BLANKS = new Set(['\r\n', '\t', '\n', '\v', '\f', '\r']);

/**
 * The run's text with no C0 control character: PDFium's line-end hyphen mark becomes "-",
 * tabs and stray line breaks become one blank (the run stays one line), the rest go.
 */
export function readableText(text: string): string {
  return text.replace(/\r\n|[\u0000-\u001f]/g, (c) => (c === LINE_END_HYPHEN ? '-' : BLANKS.has(c) ? ' ' : ''));
}

interface Band {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const bandOf = (run: TextRun): Band => ({
  left: run.x,
  top: run.y,
  right: run.x + run.width,
  bottom: run.y + run.height,
});

function joined(band: Band, run: TextRun): Band {
  const other = bandOf(run);
  return {
    left: Math.min(band.left, other.left),
    top: Math.min(band.top, other.top),
    right: Math.max(band.right, other.right),
    bottom: Math.max(band.bottom, other.bottom),
  };
}

// Two spans on one axis share a line when the middle of either lies within the other: a
// superscript or a larger word still does, the next line down never does.
function share(aStart: number, aEnd: number, bStart: number, bEnd: number): boolean {
  const inside = (v: number, start: number, end: number) => v >= start && v <= end;
  return inside((bStart + bEnd) / 2, aStart, aEnd) || inside((aStart + aEnd) / 2, bStart, bEnd);
}

// A run turned a quarter runs down (or up) the page. So does an upright one of a few
// characters set in a box much taller than wide: a horizontal word is never that narrow.
function isVertical(run: TextRun): boolean {
  const turns = quarterTurns(run);
  return turns % 2 === 1 || (turns === 0 && [...run.text.trim()].length >= 3 && run.height >= 2 * run.width);
}


function continuesLine(line: Band, previous: TextRun, run: TextRun): boolean {
  const vertical = isVertical(run);
  if (vertical !== isVertical(previous)) return false;
  if (vertical) return share(line.left, line.right, run.x, run.x + run.width);
  if (!share(line.top, line.bottom, run.y, run.y + run.height)) return false;
  // Right-to-left words come in reading order, each left of the one before.
  if (isRightToLeft(run.text) || isRightToLeft(previous.text)) return true;
  // Going back against the reading direction on the same band means the text was drawn out
  // of reading order (or the next column's line shares the baseline): not one line.
  return quarterTurns(run) === 2 ? run.x <= previous.x : run.x >= previous.x;
}

/**
 * For each run, in the given (reading) order, whether a line break goes before it: the first
 * run never, a run on the current line's band at or to the right of the one before it
 * continues the line, and any other run starts a new one. The band is the union of the
 * line's boxes so far, so a run after a superscript is still measured against the line.
 */
export function breaksBefore(runs: readonly TextRun[]): boolean[] {
  let line: Band | null = null;
  return runs.map((run, i) => {
    const previous = runs[i - 1];
    const continues: boolean = line !== null && previous !== undefined && continuesLine(line, previous, run);
    line = continues && line !== null ? joined(line, run) : bandOf(run);
    return i > 0 && !continues;
  });
}

/**
 * The page's text as a copy of its whole text layer reads: the runs in order, a line break
 * where `breaksBefore` puts one and one after the last line (as the layer's own breaks are
 * placed), nothing for a page without text.
 */
export function pageText(runs: readonly TextRun[]): string {
  if (runs.length === 0) return '';
  const breaks = breaksBefore(runs);
  return runs.map((run, i) => (breaks[i] ? '\n' : '') + run.text).join('') + '\n';
}
