import { describe, expect, it } from 'vitest';
import { BASE_SCALE, MAX_ZOOM, MIN_ZOOM, ZOOM_STEP } from './constants';
import {
  computeLayout,
  computeScale,
  jumpTopFor,
  pageAt,
  positionAt,
  scrollTopFor,
  visiblePages,
  wantedOrder,
  widestPage,
  zoomAfter,
  zoomPercent,
  type LayoutItem,
} from './layout';

const letter = { width: 612, height: 792 };

describe('computeLayout', () => {
  it.each([
    { name: 'no pages', pages: [], scale: 1, tops: [], heights: [], total: 0 },
    { name: 'one page', pages: [{ width: 100, height: 200 }], scale: 1, tops: [28], heights: [200], total: 256 },
    {
      name: 'mixed sizes at scale 2',
      pages: [
        { width: 100, height: 100 },
        { width: 300, height: 50 },
        { width: 100, height: 150 },
      ],
      scale: 2,
      // 28, then 28 + 200 + 20, then 248 + 100 + 20
      tops: [28, 248, 368],
      heights: [200, 100, 300],
      total: 368 + 300 + 28,
    },
  ])('$name', ({ pages, scale, tops, heights, total }) => {
    const layout = computeLayout(pages, scale);
    expect(layout.items.map((i) => i.top)).toEqual(tops);
    expect(layout.items.map((i) => i.height)).toEqual(heights);
    expect(layout.items.map((i) => i.width)).toEqual(pages.map((p) => p.width * scale));
    expect(layout.totalHeight).toBe(total);
  });
});

describe('scale', () => {
  it('uses the widest page, or 612 points without pages', () => {
    expect(widestPage([])).toBe(612);
    expect(widestPage([{ width: 0, height: 10 }])).toBe(612);
    expect(widestPage([letter, { width: 900, height: 10 }, { width: 300, height: 10 }])).toBe(900);
  });

  it.each([
    { name: 'fit width before measuring', zoom: null, viewport: 0, widest: 612, scale: BASE_SCALE },
    { name: 'fit width', zoom: null, viewport: 668, widest: 612, scale: 1 },
    { name: 'fit width in 100 px, wide page', zoom: null, viewport: 100, widest: 1000, scale: 0.05 },
    { name: 'fit width in 100 px, narrow page', zoom: null, viewport: 100, widest: 440, scale: 0.1 },
    { name: 'a zoom factor ignores the viewport', zoom: 2, viewport: 0, widest: 612, scale: 2 * BASE_SCALE },
    { name: 'a restored zoom beyond the bounds', zoom: 10, viewport: 800, widest: 612, scale: 10 * BASE_SCALE },
  ])('$name', ({ zoom, viewport, widest, scale }) => {
    expect(computeScale(zoom, viewport, widest)).toBeCloseTo(scale, 12);
  });
});

describe('visiblePages', () => {
  // 50 pages of 1000 px each: page i spans 28 + 1020 i .. 1028 + 1020 i.
  const items = computeLayout(Array.from({ length: 50 }, () => ({ width: 100, height: 1000 })), 1).items;

  it.each([
    { name: 'at the top', viewTop: 0, height: 800, pages: [0, 1] },
    // lower 10000 - 700, upper 10000 + 800 + 700: pages whose bottom is past 9300, top before 11500
    { name: 'in the middle', viewTop: 10000, height: 800, pages: [9, 10, 11] },
    { name: 'at the end', viewTop: 50000, height: 1000, pages: [48, 49] },
    { name: 'a top exactly on the upper bound is left out', viewTop: 28 + 1020 - 1500, height: 800, pages: [0] },
  ])('$name', ({ viewTop, height, pages }) => {
    expect(visiblePages(items, viewTop, height)).toEqual(pages);
  });

  it('is empty without pages', () => {
    expect(visiblePages([], 0, 800)).toEqual([]);
  });
});

describe('wantedOrder', () => {
  // The same 50 pages: page i spans 28 + 1020 i .. 1028 + 1020 i.
  const items = computeLayout(Array.from({ length: 50 }, () => ({ width: 100, height: 1000 })), 1).items;

  it.each([
    // page 9 ends 12 px above the view, page 11 starts 228 px below it
    { name: 'the page in view, then the nearer neighbour', viewTop: 10220, height: 800, built: [9, 10, 11], order: [10, 9, 11] },
    { name: 'neighbours as near as each other: the upper first', viewTop: 10228, height: 1000, built: [9, 10, 11], order: [10, 9, 11] },
    { name: 'every page in view top to bottom before any other', viewTop: 10000, height: 2000, built: [8, 9, 10, 11, 12], order: [9, 10, 11, 12, 8] },
    { name: 'a page held far away by a selection comes last', viewTop: 10000, height: 800, built: [0, 9, 10, 11], order: [9, 10, 11, 0] },
    { name: 'nothing built', viewTop: 0, height: 800, built: [], order: [] },
  ])('$name', ({ viewTop, height, built, order }) => {
    expect(wantedOrder(items, viewTop, height, built)).toEqual(order);
  });
});

describe('pageAt and positionAt', () => {
  // Pages of 100 px: page 1 at 28..128, page 2 at 148..248, page 3 at 268..368.
  const items: LayoutItem[] = computeLayout(
    [1, 2, 3].map(() => ({ width: 100, height: 100 })),
    1,
  ).items;

  it.each([
    // viewport 100: the probe is 35 px below the top edge
    { name: 'top of the document', y: 0, page: 1, offset: -0.28 },
    { name: 'inside page 1', y: 50, page: 1, offset: 0.22 },
    { name: 'probe in the gap below page 1', y: 110, page: 1, offset: 0.82 },
    { name: 'edge in the gap, probe in page 2', y: 135, page: 2, offset: -0.13 },
    { name: 'probe just past page 3', y: 1000, page: 3, offset: 7.32 },
  ])('$name', ({ y, page, offset }) => {
    expect(pageAt(items, y, 100)).toBe(page);
    const position = positionAt(items, y, 100);
    expect(position.page).toBe(page);
    expect(position.offset).toBeCloseTo(offset, 12);
  });

  it('answers page 1 at offset 0 without pages', () => {
    expect(pageAt([], 500, 800)).toBe(1);
    expect(positionAt([], 500, 800)).toEqual({ page: 1, offset: 0 });
  });

  it('maps a position back to the same scroll position', () => {
    const position = positionAt(items, 200, 100);
    expect(scrollTopFor(items, position)).toBeCloseTo(200, 12);
  });
});

describe('scroll targets', () => {
  const items = computeLayout([1, 2, 3].map(() => ({ width: 100, height: 100 })), 1).items;

  it.each([
    { name: 'page 1 top minus the inset', page: 1, top: 16 },
    { name: 'page 3', page: 3, top: 256 },
    { name: 'below 1 clamps to page 1', page: 0, top: 16 },
    { name: 'past the end clamps to the last page', page: 99, top: 256 },
  ])('jump: $name', ({ page, top }) => {
    expect(jumpTopFor(items, page)).toBe(top);
  });

  it.each([
    { name: 'a negative offset above 0 stops at 0', position: { page: 1, offset: -5 }, top: 0 },
    { name: 'page and offset', position: { page: 2, offset: 0.5 }, top: 198 },
    { name: 'a page past the end clamps', position: { page: 7, offset: 0 }, top: 268 },
  ])('position: $name', ({ position, top }) => {
    expect(scrollTopFor(items, position)).toBe(top);
  });

  it('gives nothing without pages', () => {
    expect(jumpTopFor([], 1)).toBeNull();
    expect(scrollTopFor([], { page: 1, offset: 0 })).toBeNull();
  });
});

describe('zoomAfter', () => {
  it.each([
    { name: 'from fit width at scale 1.6', zoom: null, scale: 1.6, factor: ZOOM_STEP, result: 1.38 },
    { name: 'at the upper bound', zoom: MAX_ZOOM, scale: 0, factor: ZOOM_STEP, result: MAX_ZOOM },
    { name: 'at the lower bound', zoom: MIN_ZOOM, scale: 0, factor: 1 / ZOOM_STEP, result: MIN_ZOOM },
    { name: 'a restored zoom above the bound comes back in', zoom: 10, scale: 0, factor: ZOOM_STEP, result: MAX_ZOOM },
    { name: 'zoom out from 100 %', zoom: 1, scale: 0, factor: 1 / ZOOM_STEP, result: 0.8695652173913044 },
  ])('$name', ({ zoom, scale, factor, result }) => {
    expect(zoomAfter(zoom, scale, factor)).toBeCloseTo(result, 12);
  });

  it('shows the percent of the effective scale', () => {
    expect(zoomPercent(1.6)).toBe(120);
    expect(zoomPercent(BASE_SCALE * zoomAfter(null, 1.6, ZOOM_STEP))).toBe(138);
    const out = zoomAfter(1, 0, 1 / ZOOM_STEP);
    expect(zoomPercent(BASE_SCALE * out)).toBe(87);
    expect(zoomPercent(BASE_SCALE * zoomAfter(out, 0, ZOOM_STEP))).toBe(100);
  });
});
