import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OpenDocumentResponse, PageSize } from '../bridge';
import { firstImageUrls, frameOf, type Frame } from './firstImages';

const letter: PageSize = { width: 612, height: 792 };

function opened(state: { page?: number; pageOffset?: number; zoom?: number | null }, pages = Array(10).fill(letter)) {
  const answer: OpenDocumentResponse = {
    docId: 3,
    pageCount: pages.length,
    pages,
    state: { pinned: false, page: 1, pageOffset: 0, zoom: null, lastOpened: null, ...state },
  };
  return answer;
}

// A 1280 x 848 window less the sidebar and the toolbar.
const frame: Frame = { width: 1008, height: 800, scrollbar: 12, pixelRatio: 1 };
const url = (index: number, width: number) => `korvelin://localhost/3/${index}?w=${width}`;

describe('the first images of a document shown at start', () => {
  // Fit width beside the bar: (1008 - 12 - 56) / 612 points, pages 1216 px high, 20 apart.
  it.each([
    ['the top of the first page', opened({}), frame, [url(0, 940)]],
    ['a position across two pages', opened({ page: 3, pageOffset: 0.9 }), frame, [url(2, 940), url(3, 940)]],
    ['a position past the end, as the web view limits it', opened({ page: 10, pageOffset: 1 }), frame, [url(9, 940)]],
    ['a zoom, whatever the frame is', opened({ zoom: 1 }), frame, [url(0, 816)]],
    ['twice as many device pixels', opened({}), { ...frame, pixelRatio: 2 }, [url(0, 1880)]],
    ['pages of different widths, at the scale of the widest', opened({}, [{ width: 306, height: 792 }, letter, letter]), frame, [url(0, 470)]],
    // (1008 - 56) / 612 points: 56 + 300 x 1.56 < 800, 56 + 500 x 1.56 > 800
    ['a column that fits the frame, at its whole width', opened({}, [{ width: 612, height: 300 }]), frame, [url(0, 952)]],
    ['a column that overflows only once fitted, beside the bar', opened({}, [{ width: 612, height: 500 }]), frame, [url(0, 940)]],
    // At 100 % it overflows, fitted it does not: the viewer waits for its bar to go.
    ['a column that loses its bar once fitted, at its whole width', opened({}, [{ width: 1224, height: 700 }]), frame, [url(0, 952)]],
  ])('%s', (_, answer, at, expected) => {
    expect(firstImageUrls(answer, at)).toEqual(expected);
  });

  it.each([
    ['a document without pages', opened({}, [])],
  ])('none for %s', (_, answer) => {
    expect(firstImageUrls(answer, frame)).toEqual([]);
  });

  it.each([
    ['a length the stylesheet does not give', { ...frame, scrollbar: Number.NaN }],
    ['a window not laid out yet', { ...frame, width: 0 }],
  ])('none for %s', (_, at) => {
    expect(firstImageUrls(opened({}), at)).toEqual([]);
  });
});

describe('the frame in the window', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('comes from the lengths the stylesheet gives the sidebar, the toolbar and the scroll bar', () => {
    // jsdom computes no custom property: the root's are taken from the stylesheet's text.
    const stylesheet = readFileSync(`${process.cwd()}/src/styles/global.css`, 'utf8');
    const tokens = new Map([...stylesheet.matchAll(/^\s*(--[a-z-]+):\s*([^;]+);/gm)].map(([, name, value]) => [name, value]));
    vi.stubGlobal('getComputedStyle', () => ({ getPropertyValue: (name: string) => tokens.get(name) ?? '' }));
    vi.spyOn(document.documentElement, 'clientWidth', 'get').mockReturnValue(1280);
    vi.spyOn(document.documentElement, 'clientHeight', 'get').mockReturnValue(848);
    expect(frameOf(document, true)).toEqual({ width: 1008, height: 800, scrollbar: 12, pixelRatio: 1 });
    expect(frameOf(document, false).width).toBe(1280);
  });
});
