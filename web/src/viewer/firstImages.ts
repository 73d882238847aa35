// The first page images of the document shown at start, asked for before the page is mounted:
// the viewer's frame is worked out from the window and the frame's lengths, so that the images
// render while the page mounts and the viewer's own asks find them loaded. Runs on the page's
// script thread.

import type { OpenDocumentResponse } from '../bridge';
import { computeLayout, computeScale, scrollTopFor, widestPage } from './layout';
import { pageImageUrl } from './pageImage';

/** The page column's box in CSS pixels, before any scroll bar takes its share. */
export interface Frame {
  width: number;
  height: number;
  /** The width a vertical scroll bar takes. */
  scrollbar: number;
  pixelRatio: number;
}

/**
 * The URLs of the images the viewer will ask for first when it shows `opened`: the pages in
 * view at its reading position, top to bottom. None where the frame is unknown or there are no
 * pages.
 */
export function firstImageUrls(opened: OpenDocumentResponse, frame: Frame): string[] {
  const { docId, pages, state } = opened;
  const { zoom } = state;
  const { width, height, scrollbar, pixelRatio } = frame;
  if (![width, height, scrollbar, pixelRatio].every(Number.isFinite) || pages.length === 0) return [];
  if (width - scrollbar <= 0 || height <= 0) return [];
  const widest = widestPage(pages);
  const layoutAt = (clientWidth: number) => {
    const scale = computeScale(zoom, clientWidth, widest);
    return { scale, layout: computeLayout(pages, scale) };
  };
  // A column that overflows once fitted to the whole frame ends beside its scroll bar, however
  // it was laid out before. One that does not ends at the whole width: it never had a bar, or
  // had one at first (laid out at 100 % before the viewer measured itself), and the viewer
  // waits for it to go.
  let { scale, layout } = layoutAt(width);
  if (layout.totalHeight > height) ({ scale, layout } = layoutAt(width - scrollbar));
  // The web view limits the restored position to the scrollable range.
  const position = { page: state.page, offset: state.pageOffset };
  const top = Math.max(0, Math.min(scrollTopFor(layout.items, position) ?? 0, layout.totalHeight - height));
  const urls: string[] = [];
  for (const [index, item] of layout.items.entries()) {
    if (item.top >= top + height) break;
    const page = pages[index];
    if (page && item.top + item.height > top) urls.push(pageImageUrl(docId, index, page.width * scale * pixelRatio));
  }
  return urls;
}

/** The viewer's frame in `doc`'s window, from the lengths the stylesheet gives the frame. */
export function frameOf(doc: Document, sidebarOpen: boolean): Frame {
  const style = getComputedStyle(doc.documentElement);
  const length = (name: string) => parseFloat(style.getPropertyValue(name));
  const root = doc.documentElement;
  return {
    width: root.clientWidth - (sidebarOpen ? length('--sidebar-width') : 0),
    height: root.clientHeight - length('--toolbar-height'),
    scrollbar: length('--scrollbar-size'),
    pixelRatio: doc.defaultView?.devicePixelRatio || 1,
  };
}

/** Starts loading and decoding each image; the viewer's images of the same URLs reuse them. */
export function prefetchImages(urls: readonly string[]): void {
  for (const url of urls) {
    const image = new Image();
    image.src = url;
    if (typeof image.decode === 'function') image.decode().catch(() => {});
  }
}
