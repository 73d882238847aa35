import { describe, expect, it } from 'vitest';
import type { TextRun } from '../bridge';
import { breaksBefore, readableText } from './textLines';

const run = (text: string, x: number, y: number, width: number, height: number): TextRun => ({ text, x, y, width, height });

// A body line of a two-column paper (9-point text), with its left edge at `x` and top at `y`.
const body = (text: string, x: number, y: number) => run(text, x, y, 238, 8);
// Rotated text running up the page, as a margin stamp is set.
const upright = (x: number, y: number) => run('arXiv:0901.01234v1', x, y, 10, 160);

describe('breaksBefore', () => {
  const cases: [string, TextRun[], boolean[]][] = [
    ['nothing for no runs', [], []],
    ['nothing before the first run', [body('only', 54, 100)], [false]],
    ['none between two runs on one baseline', [run('Categories ', 54, 497, 133, 8), run('D.3.4 [', 197, 497, 26, 7.5)], [false, false]],
    ['one before the next line down', [body('com\u0002', 54, 352), body('pile than', 54, 362)], [false, true]],
    [
      // Tight leading: the boxes overlap, and the indented line starts right of the one above.
      'one before an indented line whose box overlaps the one above',
      [run('end of a paragraph.', 54, 100, 200, 12), run('Next paragraph', 66, 110, 180, 12)],
      [false, true],
    ],
    [
      'one before the top of the next column, to the right and far above',
      [body('last line of the left column', 54, 700), body('first line of the right column', 316, 80)],
      [false, true],
    ],
    [
      // An author line: a name, a footnote star, a low comma after the star, the next name.
      'none around superscripts, even a run lower than the superscript before it',
      [
        run(', David Mandelin', 406.15, 139.64, 76.01, 9.02),
        run('\u2217', 482.87, 139.46, 3.12, 3.44),
        run(',', 487.67, 146, 1.52, 2.65),
        run('Mohammad', 93.67, 152.59, 114.03, 9.86),
      ],
      [false, false, false, true],
    ],
    ['none after a footnote mark that starts a line', [run('1', 54, 699, 3, 4), run('A note.', 58, 700, 30, 9)], [false, false]],
    ['none before a subscript', [run('x', 100, 100, 6, 10), run('i', 106, 106, 3, 6)], [false, false]],
    ['none before a larger word on the line', [run('small ', 100, 100, 40, 6), run('BIG', 141, 96, 30, 14)], [false, false]],
    [
      'one before a run on the same baseline drawn further left',
      [run('world', 150, 100, 40, 10), run('Hello ', 100, 100, 40, 10)],
      [false, true],
    ],
    [
      'one between rotated text and the horizontal text beside it',
      [upright(20, 200), body('Abstract', 54, 200), upright(20, 400)],
      [false, true, true],
    ],
    ['none between two pieces of one rotated line', [upright(20, 400), upright(20, 200)], [false, false]],
    ['one between two rotated lines side by side', [upright(20, 200), upright(34, 200)], [false, true]],
  ];

  it.each(cases)('%s', (_, runs, breaks) => {
    expect(breaksBefore(runs)).toEqual(breaks);
  });
});

describe('readableText', () => {
  const cases: [string, string, string][] = [
    ['a line-end hyphen mark as a hyphen', 'com\u0002', 'com-'],
    ['tabs and stray line breaks as one blank each', 'a\tb\r\nc\nd\re', 'a b c d e'],
    ['other control characters dropped', '\u0000x\u0003y\u001f', 'xy'],
    ['everything else as it is', 'caf\u00e9 \u2013 x\u00b2 \u2217 ', 'caf\u00e9 \u2013 x\u00b2 \u2217 '],
  ];

  it.each(cases)('%s', (_, text, readable) => {
    expect(readableText(text)).toBe(readable);
  });
});
