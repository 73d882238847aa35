// Pure geometry of the page column: scale, layout, the window of built pages and the
// mapping between scroll positions and reading positions. Runs on the page's script thread.

import {
  BASE_SCALE,
  CURRENT_PAGE_PROBE,
  FALLBACK_PAGE_WIDTH,
  MAX_ZOOM,
  MIN_FIT_SCALE,
  MIN_ZOOM,
  OVERSCAN,
  PAGE_GAP,
  PAGE_JUMP_INSET,
  PAGE_MARGIN,
} from './constants';

/** A page's size in PDF points. */
export interface PageSize {
  width: number;
  height: number;
}

/** A page's box on the canvas, in CSS pixels. */
export interface LayoutItem {
  top: number;
  width: number;
  height: number;
}

export interface Layout {
  items: LayoutItem[];
  totalHeight: number;
}

/** A reading position: 1-based page and offset as a fraction of that page's height. */
export interface Position {
  page: number;
  offset: number;
}

export function widestPage(pages: readonly PageSize[]): number {
  let widest = 0;
  for (const page of pages) widest = Math.max(widest, page.width);
  return widest === 0 ? FALLBACK_PAGE_WIDTH : widest;
}

/** CSS pixels per point for a zoom factor, or fit width when `zoom` is null. */
export function computeScale(zoom: number | null, viewportWidth: number, widest: number): number {
  if (zoom !== null) return BASE_SCALE * zoom;
  if (viewportWidth <= 0) return BASE_SCALE;
  return Math.max(MIN_FIT_SCALE, (viewportWidth - 2 * PAGE_MARGIN) / widest);
}

export function computeLayout(pages: readonly PageSize[], scale: number): Layout {
  const items: LayoutItem[] = [];
  let y = PAGE_MARGIN;
  for (const page of pages) {
    const item = { top: y, width: page.width * scale, height: page.height * scale };
    items.push(item);
    y += item.height + PAGE_GAP;
  }
  return { items, totalHeight: items.length > 0 ? y - PAGE_GAP + PAGE_MARGIN : 0 };
}

/** 0-based indices of the pages within the overscan band around the viewport. */
export function visiblePages(
  items: readonly LayoutItem[],
  viewTop: number,
  viewportHeight: number,
): number[] {
  const lower = viewTop - OVERSCAN;
  const upper = viewTop + viewportHeight + OVERSCAN;
  const result: number[] = [];
  for (const [i, item] of items.entries()) {
    if (item.top >= upper) break;
    if (item.top + item.height > lower) result.push(i);
  }
  return result;
}

/** The 1-based current page for the scroll position y; a page owns the gap below it. */
export function pageAt(items: readonly LayoutItem[], y: number, viewportHeight: number): number {
  const probe = y + viewportHeight * CURRENT_PAGE_PROBE;
  for (const [i, item] of items.entries()) {
    if (probe < item.top + item.height + PAGE_GAP) return i + 1;
  }
  return items.length > 0 ? items.length : 1;
}

/** The reading position at scroll position y; the offset is taken at the viewport's top edge. */
export function positionAt(items: readonly LayoutItem[], y: number, viewportHeight: number): Position {
  const page = pageAt(items, y, viewportHeight);
  const item = items[page - 1];
  if (item === undefined) return { page: 1, offset: 0 };
  return { page, offset: (y - item.top) / item.height };
}

function clampPage(n: number, count: number): number {
  return Math.min(count, Math.max(1, n));
}

/** The scroll position that shows `position`, or null without pages. */
export function scrollTopFor(items: readonly LayoutItem[], position: Position): number | null {
  const item = items[clampPage(position.page, items.length) - 1];
  if (item === undefined) return null;
  return Math.max(0, item.top + position.offset * item.height);
}

/** The scroll position of a jump to page n (1-based, clamped), or null without pages. */
export function jumpTopFor(items: readonly LayoutItem[], n: number): number | null {
  const item = items[clampPage(n, items.length) - 1];
  if (item === undefined) return null;
  return Math.max(0, item.top - PAGE_JUMP_INSET);
}

/** The zoom after multiplying the current one by `factor`; fit width counts as its scale. */
export function zoomAfter(zoom: number | null, scale: number, factor: number): number {
  const current = zoom ?? scale / BASE_SCALE;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, current * factor));
}

export function zoomPercent(scale: number): number {
  return Math.round((scale / BASE_SCALE) * 100);
}

/**
 * The built pages in the order their images are wanted: those the viewport shows, top to
 * bottom, then the others by their distance from it, the nearer first (the upper one on a tie).
 */
export function wantedOrder(
  items: readonly LayoutItem[],
  viewTop: number,
  viewportHeight: number,
  built: readonly number[],
): number[] {
  const viewBottom = viewTop + viewportHeight;
  const distance = (index: number): number => {
    const item = items[index];
    if (item === undefined) return Number.MAX_VALUE;
    return Math.max(0, item.top - viewBottom, viewTop - (item.top + item.height));
  };
  return [...built].sort((a, b) => distance(a) - distance(b) || a - b);
}
