// Fixed measures of the page column: scale, spacing, zoom bounds and timings.
// Lengths are CSS pixels unless the name says points.

/** CSS pixels per PDF point at 100 % zoom. */
export const BASE_SCALE = 96 / 72;
/** Space above the first page and below the last; fit width leaves it on each side too. */
export const PAGE_MARGIN = 28;
/** Space between two pages. */
export const PAGE_GAP = 20;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 6;
/** Pages within this distance of the viewport are built. */
export const OVERSCAN = 700;
/** Points; stands in for the widest page while there are no pages. */
export const FALLBACK_PAGE_WIDTH = 612;
export const MIN_FIT_SCALE = 0.05;
/** How long a new scale must hold before page images are asked at it. */
export const RENDER_SETTLE_MS = 300;
/** Fraction of the viewport height, from its top, at which the current page is probed. */
export const CURRENT_PAGE_PROBE = 0.35;
/** Space left visible above a page's top after jumping to it. */
export const PAGE_JUMP_INSET = 12;
export const ZOOM_STEP = 1.15;
export const WHEEL_ZOOM_RATE = 0.0022;
/** How long the document shown at start waits for its first page image before it shows without. */
export const FIRST_PICTURE_WAIT_MS = 500;
/** How long a page's layers wait for its first image before they come without it. */
export const LAYERS_WAIT_MS = 1000;
/** How far Up and Down scroll the view; Space scrolls a screen less this. */
export const SCROLL_LINE = 40;
/** The least fraction of the view that Space and Shift+Space scroll by. */
export const SCROLL_SCREEN_FRACTION = 0.875;
