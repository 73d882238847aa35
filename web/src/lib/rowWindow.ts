// The slice of a long list of rows that a scroll area needs in the DOM, from
// each row's height and the visible part of the area. Page script thread only.

/** Where each row starts: offsets[i] is the top of row i, offsets[n] the height of all rows. */
export function rowOffsets(count: number, height: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i]! + height(i);
  return offsets;
}

export interface RowWindow {
  /** First row to render. */
  start: number;
  /** One past the last row to render. */
  end: number;
  /** Height of the rows above `start`, kept as space so the scroll height stays whole. */
  before: number;
  /** Height of the rows from `end` on. */
  after: number;
}

/** The first index whose row ends below y (the row under y), or the count when none does. */
function rowAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * The rows that meet [top, top + height) in the rows' own coordinates, widened
 * by `overscan` rows each side so keyboard focus can step to a neighbour that
 * is not yet in view.
 */
export function rowWindow(offsets: Float64Array, top: number, height: number, overscan: number): RowWindow {
  const count = offsets.length - 1;
  const total = offsets[count]!;
  // A position past the end (a scroll offset not yet clamped to shorter
  // content) shows the end, as the browser will once it clamps.
  const view = Math.max(0, Math.min(top, total - height));
  const first = rowAt(offsets, view);
  const last = Math.min(count, rowAt(offsets, view + height) + 1);
  const start = Math.max(0, first - overscan);
  const end = Math.min(count, Math.max(last, first) + overscan);
  return { start, end, before: offsets[start]!, after: total - offsets[end]! };
}
