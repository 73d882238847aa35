import { describe, expect, it } from 'vitest';
import type { TextRun } from '../bridge';
import { breaksBefore, pageText, readableText } from './textLines';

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
    [
      // PDFium gives a Hebrew line's words in reading order, each left of the one before.
      'none between right-to-left words going left on one band, one before the next line',
      [run('\u05e9\u05dc\u05d5\u05dd ', 480, 100, 60, 20), run('\u05e2\u05d5\u05dc\u05dd', 400, 101, 70, 19), run('\u05e1\u05e4\u05e8', 490, 140, 50, 20)],
      [false, false, true],
    ],
    [
      'none between Arabic words going left, even past a number',
      [run('\u0645\u0631\u062d\u0628\u0627 ', 480, 100, 60, 20), run('2024 ', 430, 100, 40, 20), run('\u0628\u0643', 380, 100, 40, 20)],
      [false, false, false],
    ],
    [
      'runs of a page turned 90 degrees: one line down the page, then the next to its left',
      [
        { ...run('Alpha line', 100, 72, 14, 80), rotation: 90 },
        { ...run('of the page', 100, 160, 14, 90), rotation: 90 },
        { ...run('Bravo', 70, 72, 14, 40), rotation: 90 },
      ],
      [false, false, true],
    ],
    [
      'upside-down runs going left continue their line; going right starts one',
      [
        { ...run('Alpha ', 300, 700, 60, 14), rotation: 180 },
        { ...run('line', 250, 700, 40, 14), rotation: 180 },
        { ...run('Bravo', 300, 670, 60, 14), rotation: 180 },
        { ...run('again', 400, 670, 60, 14), rotation: 180 },
      ],
      [false, false, true, true],
    ],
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

describe('pageText', () => {
  // The runs as the layer holds them: after `readableText`.
  const readable = (runs: TextRun[]) => runs.map((r) => ({ ...r, text: readableText(r.text) }));
  const cases: [string, TextRun[], string][] = [
    ['nothing for a page without text', [], ''],
    [
      'a line per line, the line-end hyphen kept, a break after the last',
      [body('Dynamic languages are more difficult to com\u0002', 54, 352), body('pile than typed ones.', 54, 362)],
      'Dynamic languages are more difficult to com-\npile than typed ones.\n',
    ],
    [
      'the runs of one line run together, as they copy from the layer',
      [run('Categories ', 54, 497, 133, 8), run('D.3.4 [', 197, 497, 26, 7.5), body('Next line', 54, 520)],
      'Categories D.3.4 [\nNext line\n',
    ],
    [
      'a tab inside a run as a blank, the run still one line',
      [body('a\tb', 54, 100), body('c', 54, 120)],
      'a b\nc\n',
    ],
    [
      'a column after the other, each line on its own',
      [body('left column', 54, 700), body('right column', 316, 80)],
      'left column\nright column\n',
    ],
  ];

  it.each(cases)('%s', (_, runs, text) => {
    expect(pageText(readable(runs))).toBe(text);
  });
});
