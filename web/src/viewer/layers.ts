// Caches of the text and link layers' answers, shared by every page view for the page's
// lifetime. Each holds promises, so page views asking for one page while its command runs
// share one request.

import { getPageLinks, getPageText, type PageLink, type TextRun } from '../bridge';
import { layoutTextRuns, type PaddedRun } from './textLayer';
import { readableText } from './textLines';

export const LAYER_CACHE_LIMIT = 400;

export const textLayerCache = new Map<string, Promise<PaddedRun[]>>();
export const linkLayerCache = new Map<string, Promise<PageLink[]>>();

/**
 * The cached value of `key`, or the one `make` returns, stored after evicting the oldest entry
 * when the cache is full. Eviction is first in, first out: a hit does not refresh an entry.
 */
export function getOrCreate<T>(cache: Map<string, T>, key: string, make: () => T): T {
  if (cache.has(key)) return cache.get(key) as T;
  const value = make();
  if (cache.size >= LAYER_CACHE_LIMIT) {
    const oldest = cache.keys().next();
    if (!oldest.done) cache.delete(oldest.value);
  }
  cache.set(key, value);
  return value;
}

function pageKey(docId: number, index: number): string {
  return `${docId}:${index}`;
}

// The page's text runs in the characters they copy as.
async function readableRuns(docId: number, index: number): Promise<TextRun[]> {
  return (await getPageText(docId, index)).map((run) => ({ ...run, text: readableText(run.text) }));
}

/**
 * The page's text runs, in the characters they copy as, laid out over the page; an empty list
 * on any failure, cached as well.
 */
export function loadTextLayer(
  docId: number,
  index: number,
  pointWidth: number,
  pointHeight: number,
): Promise<PaddedRun[]> {
  return getOrCreate(textLayerCache, pageKey(docId, index), async () => {
    try {
      return layoutTextRuns(await readableRuns(docId, index), pointWidth, pointHeight);
    } catch {
      return [];
    }
  });
}

/**
 * The page's runs as its text layer copies them: the layer's own when it is cached, else
 * asked for without being cached, so a copy of a long document does not push the layers of
 * the pages in view out of the cache. A page whose text fails copies as an empty layer does.
 */
export function loadCopyRuns(docId: number, index: number): Promise<TextRun[]> {
  return textLayerCache.get(pageKey(docId, index)) ?? readableRuns(docId, index).catch(() => []);
}

/** The page's links; an empty list on failure, cached as well. */
export function loadLinkLayer(docId: number, index: number): Promise<PageLink[]> {
  return getOrCreate(linkLayerCache, pageKey(docId, index), async () => {
    try {
      return await getPageLinks(docId, index);
    } catch {
      return [];
    }
  });
}
