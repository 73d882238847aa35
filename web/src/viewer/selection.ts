// Which pages a live text selection needs kept built. The viewer builds only the pages near
// the viewport; a page taken down while it holds an end of the selection takes that end with
// it, so a drag that scrolls, or a Shift+click after scrolling, would lose its start.

/** A page's element carries its 0-based index in this attribute. */
export const PAGE_INDEX_ATTRIBUTE = 'data-page-index';

// Beyond this many pages between its ends only the two end pages are kept: a selection that
// long is a select-all or a drag across a book, and building every page between costs more
// than the pages not kept are worth.
export const MAX_HELD_SPAN = 40;

function pageOf(node: Node | null, root: Element): number | null {
  const element = node instanceof Element ? node : (node?.parentElement ?? null);
  const page = element?.closest(`[${PAGE_INDEX_ATTRIBUTE}]`);
  if (!page || !root.contains(page)) return null;
  const index = Number(page.getAttribute(PAGE_INDEX_ATTRIBUTE));
  return Number.isInteger(index) && index >= 0 ? index : null;
}

/**
 * The pages to keep built for `selection` inside `root`, ascending: the pages of its anchor
 * and focus and those between them (only the ends past `MAX_HELD_SPAN`); none when the
 * selection is not on a page. A collapsed selection (a click) keeps its page, so a later
 * Shift+click extends from it.
 */
export function heldPages(selection: Selection | null, root: Element): number[] {
  if (!selection || selection.rangeCount === 0) return [];
  const ends = [pageOf(selection.anchorNode, root), pageOf(selection.focusNode, root)].filter(
    (index): index is number => index !== null,
  );
  if (ends.length === 0) return [];
  const low = Math.min(...ends);
  const high = Math.max(...ends);
  if (high - low > MAX_HELD_SPAN) return [low, high];
  return Array.from({ length: high - low + 1 }, (_, i) => low + i);
}

/** The pages to build: those in view and the held ones below `pageCount`, ascending, once each. */
export function pagesToBuild(visible: readonly number[], held: readonly number[], pageCount: number): number[] {
  if (held.length === 0) return visible as number[];
  const all = new Set(visible);
  for (const index of held) if (index < pageCount) all.add(index);
  return [...all].sort((a, b) => a - b);
}

export function samePages(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((index, i) => index === b[i]);
}

// How far inside the edge a drag beyond it looks for text, in CSS pixels: wider than the
// gap between two pages.
const EDGE_REACH = 64;

/**
 * Where a drag that has left the scroll area's top or bottom edge selects to: the caret at the
 * pointer's place moved just inside that edge, when a text layer lies there. The web view
 * maps a pointer beyond the edge to the start of the document (the pages are placed
 * absolutely, so nothing of them lies under it), which turns the selection round.
 */
export function edgeCaret(
  doc: Document,
  area: DOMRect,
  x: number,
  y: number,
): { node: Node; offset: number } | null {
  if (y > area.top + 1 && y < area.bottom - 1) return null;
  const across = Math.min(Math.max(x, area.left + 2), area.right - 2);
  const inward = y <= area.top + 1 ? 1 : -1;
  const edge = inward > 0 ? area.top + 2 : area.bottom - 2;
  // Past a gap between pages to the nearest text layer; the caret is taken only from the
  // layer under the point, since the web view answers a point over a gap with the first text.
  for (let step = 0; step <= EDGE_REACH; step += 4) {
    const at = edge + inward * step;
    const layer = doc.elementFromPoint(across, at)?.closest('.text-layer');
    if (!layer) continue;
    const caret = doc.caretRangeFromPoint?.(across, at);
    if (caret && layer.contains(caret.startContainer)) return { node: caret.startContainer, offset: caret.startOffset };
  }
  return null;
}
