import { describe, expect, it } from 'vitest';
import { fitScaleX, layoutTextRuns, textSpanStyle, type PaddedRun, type TextMeasurer, type TextRun } from './textLayer';

const run = (text: string, x: number, y: number, width: number, height: number): TextRun => ({ text, x, y, width, height });

function pads(r: PaddedRun | undefined): [number, number, number, number] {
  if (r === undefined) throw new Error('missing run');
  return [r.padTop, r.padBottom, r.padLeft, r.padRight];
}

function box(r: PaddedRun | undefined): [number, number, number, number] {
  if (r === undefined) throw new Error('missing run');
  return [r.x - r.padLeft, r.y - r.padTop, r.x + r.width + r.padRight, r.y + r.height + r.padBottom];
}

describe('layoutTextRuns', () => {
  it('tiles a 600 x 800 page with three runs on two lines', () => {
    const input = [run('A', 100, 100, 50, 10), run('B', 160, 102, 40, 10), run('C', 100, 130, 30, 10)];
    const [a, b, c] = layoutTextRuns(input, 600, 800);
    expect([a, b, c].map(pads)).toEqual([
      [100, 11, 100, 5],
      [102, 9, 5, 400],
      [9, 660, 100, 470],
    ]);
    expect([a, b, c].map(box)).toEqual([
      [0, 0, 155, 121],
      [155, 0, 600, 121],
      [0, 121, 600, 800],
    ]);
    // copies: the input keeps no pads
    expect(input[0]).toEqual(run('A', 100, 100, 50, 10));
  });

  it('keeps the input order when the runs are not sorted', () => {
    const out = layoutTextRuns([run('low', 10, 50, 10, 10), run('high', 10, 10, 10, 10)], 100, 100);
    expect(out.map((r) => r.text)).toEqual(['low', 'high']);
    expect(box(out[1])).toEqual([0, 0, 100, 35]);
    expect(box(out[0])).toEqual([0, 35, 100, 100]);
  });

  it('starts a new line when the middle lies exactly on the last bottom', () => {
    // the first line ends at 20; the second run's middle is 15 + 10 / 2 = 20
    const [first, second] = layoutTextRuns([run('a', 0, 10, 10, 10), run('b', 50, 15, 10, 10)], 100, 100);
    expect(first?.padRight).toBe(90);
    expect(second?.padLeft).toBe(50);
    // the lines overlap, so neither gets a pad towards the other
    expect(first?.padBottom).toBe(0);
    expect(second?.padTop).toBe(0);
  });

  it('gives overlapping and touching runs no side pads from each other', () => {
    const [a, b, c] = layoutTextRuns(
      [run('a', 10, 0, 30, 10), run('b', 30, 0, 20, 10), run('c', 50, 0, 10, 10)],
      100,
      10,
    );
    expect(pads(a).slice(2)).toEqual([10, 0]);
    expect(pads(b).slice(2)).toEqual([0, 0]);
    expect(pads(c).slice(2)).toEqual([0, 40]);
  });

  it('pads the run reaching furthest right, even when it starts first', () => {
    const [wide, inner] = layoutTextRuns([run('wide', 0, 0, 100, 10), run('inner', 20, 0, 10, 10)], 150, 10);
    expect(wide?.padRight).toBe(50);
    expect(inner?.padRight).toBe(0);
  });

  it('gives an empty list for no runs', () => {
    expect(layoutTextRuns([], 600, 800)).toEqual([]);
  });
});

class FixedMeasurer implements TextMeasurer {
  font = '';
  fonts: string[] = [];
  constructor(private readonly width: number) {}
  measureText(): { width: number } {
    this.fonts.push(this.font);
    return { width: this.width };
  }
}

describe('span sizing', () => {
  it('stretches the measured text to the target width at the given font', () => {
    const measurer = new FixedMeasurer(40);
    expect(fitScaleX(run('word', 0, 0, 0, 0), 12.5, 100, measurer)).toBe(2.5);
    expect(measurer.fonts).toEqual(['12.5px sans-serif']);
  });

  it('leaves a text that measures 0 wide unstretched', () => {
    expect(fitScaleX(run('\u200b', 0, 0, 10, 10), 10, 80, new FixedMeasurer(0))).toBe(1);
    expect(fitScaleX(run('x', 0, 0, 10, 10), 10, 80, null)).toBe(1);
  });

  it('writes the span style unrounded, with side pads divided by the stretch', () => {
    const [a] = layoutTextRuns([run('A', 100, 100, 50, 10)], 600, 800);
    // s = 1.5: font 15px, target 75px, measured 30px, so k = 2.5
    const style = textSpanStyle(a!, 1.5, new FixedMeasurer(30));
    expect(style).toBe(
      'left: 0px; top: 0px; padding: 150px 270px 1035px 60px; font-size: 15px; transform: scaleX(2.5)',
    );
  });
});
