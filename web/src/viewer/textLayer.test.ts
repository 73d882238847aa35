import { describe, expect, it } from 'vitest';
import {
  buildTextLayer,
  layoutTextRuns,
  rescaleTextLayer,
  spanScales,
  SPAN_FONT_SIZE,
  textSpanStyle,
  type PaddedRun,
  type TextMeasurer,
  type TextRun,
} from './textLayer';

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

  // The three runs above on their 600 x 800 page, shown turned: the page is then `w` x `h`.
  const turnedCases: [number, number, number, (u: number, v: number, a: number, c: number) => number[]][] = [
    [90, 800, 600, (u, v, a, c) => [800 - v - c, u, c, a]],
    [180, 600, 800, (u, v, a, c) => [600 - u - a, 800 - v - c, a, c]],
    [270, 800, 600, (u, v, a, c) => [v, 600 - u - a, c, a]],
  ];
  it.each(turnedCases)('pads runs turned %i degrees as the same runs read upright', (rotation, w, h, shown) => {
    const upright = [run('A', 100, 100, 50, 10), run('B', 160, 102, 40, 10), run('C', 100, 130, 30, 10)];
    const turned = upright.map((r) => {
      const [x, y, width, height] = shown(r.x, r.y, r.width, r.height) as [number, number, number, number];
      return { ...run(r.text, x, y, width, height), rotation };
    });
    expect(layoutTextRuns(turned, w, h).map(pads)).toEqual(layoutTextRuns(upright, 600, 800).map(pads));
  });

  it('lays turned runs out apart from the upright ones on the same page', () => {
    const [stamp, word] = layoutTextRuns([{ ...run('stamp', 20, 100, 10, 80), rotation: 270 }, run('word', 100, 100, 50, 10)], 600, 800);
    // The stamp's line reaches the page's bottom and top edges along its text, the word's its sides.
    expect(pads(stamp)).toEqual([20, 570, 620, 100]);
    expect(pads(word)).toEqual([100, 690, 100, 450]);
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
  it('measures every run with the one span font and stretches it to the run', () => {
    const measurer = new FixedMeasurer(40);
    // At 2 px per point: 50 pt wide is 100 px over 40 measured, 10 pt high is 20 px over 100.
    const scales = spanScales([run('word', 0, 0, 50, 10), run('more', 60, 0, 20, 10)], 2, measurer);
    expect(scales).toEqual([
      { x: 2.5, y: 0.2 },
      { x: 1, y: 0.2 },
    ]);
    expect(measurer.fonts).toEqual([`${SPAN_FONT_SIZE}px sans-serif`, `${SPAN_FONT_SIZE}px sans-serif`]);
  });

  it('scales a text that measures 0 wide to its height only', () => {
    expect(spanScales([run('\u200b', 0, 0, 10, 10)], 1, new FixedMeasurer(0))).toEqual([{ x: 0.1, y: 0.1 }]);
    expect(spanScales([run('x', 0, 0, 10, 20)], 1, null)).toEqual([{ x: 0.2, y: 0.2 }]);
  });

  it('writes the span style unrounded, with pads divided by the stretch on their axis', () => {
    const [a] = layoutTextRuns([run('A', 100, 100, 50, 10)], 600, 800);
    // s = 1.5: target 75px over 30 measured, so x = 2.5; 15px high over 100, so y = 0.15
    const style = textSpanStyle(a!, 1.5, spanScales([a!], 1.5, new FixedMeasurer(30))[0]!);
    expect(style).toBe(
      `left: 0px; top: 0px; padding: 1000px 270px 6900px 60px; font-size: ${SPAN_FONT_SIZE}px; transform: scale(2.5, 0.15)`,
    );
  });

  it('turns a span about the corner before its first letter, and stretches it along its text', () => {
    const measurer = new FixedMeasurer(25);
    const cases: [number, string][] = [
      [90, 'left: 54px; top: 30px;'],
      [180, 'left: 140px; top: 44px;'],
      [270, 'left: 38px; top: 130px;'],
    ];
    for (const [rotation, place] of cases) {
      // A box of 12 x 100 points (100 x 12 for the half turn) at (40, 30), its pads set by hand.
      const along = rotation === 180 ? [40, 30, 100, 12] : [40, 30, 12, 100];
      const [x, y, width, height] = along as [number, number, number, number];
      const r: PaddedRun = { ...run('turned', x, y, width, height), rotation, padTop: 2, padBottom: 0, padLeft: 0, padRight: 0 };
      const k = spanScales([r], 1, measurer)[0]!;
      expect(k).toEqual({ x: 4, y: 0.12 });
      expect(textSpanStyle(r, 1, k)).toContain(place);
      expect(textSpanStyle(r, 1, k)).toContain(`transform: rotate(${rotation}deg) scale(4, 0.12)`);
    }
  });
});

describe('building the layer', () => {
  const runs = layoutTextRuns([run('one', 10, 10, 30, 10), run('two', 50, 10, 30, 10), run('three', 10, 40, 50, 10)], 200, 100);
  const markup = (layer: Element) =>
    [...layer.childNodes].map((n) => (n.nodeName === 'BR' ? '|' : n.textContent)).join(' ');

  it('puts a break before each new line and after the last, replacing what was there', () => {
    const layer = document.createElement('div');
    layer.append(document.createElement('span'));
    buildTextLayer(layer, runs, [false, false, true], 1, new FixedMeasurer(20));
    expect(markup(layer)).toBe('one two | three |');
    buildTextLayer(layer, [], [], 1, new FixedMeasurer(20));
    expect(markup(layer)).toBe('');
  });

  it('rescales the spans it built in place', () => {
    const layer = document.createElement('div');
    buildTextLayer(layer, runs, [false, false, true], 1, new FixedMeasurer(20));
    const spans = [...layer.querySelectorAll('span')];
    rescaleTextLayer(layer, runs, 2, new FixedMeasurer(20));
    expect([...layer.querySelectorAll('span')]).toEqual(spans);
    const scales = spanScales(runs, 2, new FixedMeasurer(20));
    expect(spans.map((s) => s.getAttribute('style'))).toEqual(runs.map((r, i) => textSpanStyle(r, 2, scales[i]!)));
  });
});
