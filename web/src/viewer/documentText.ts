// The whole document's text, as a copy of a Select All wants it: every page's text as its
// text layer copies, built or not. Pages are asked for a few at a time, so the PDF worker still
// has turns for the pages in view, and the joining gives the event loop back between pieces,
// so a long document never holds up the page.

import type { TextRun } from '../bridge';
import { pageText } from './textLines';

// Requests in flight at once: enough to keep the worker busy, few enough that a page image
// asked for meanwhile waits behind no more than these.
export const COPY_REQUESTS = 4;

// The longest stretch of joining, in milliseconds, before the page's other work gets a turn.
const SLICE_MS = 8;

export interface DocumentTextOptions {
  /** Aborting it stops the work; the promise then rejects with the signal's reason. */
  signal?: AbortSignal;
  /** Called with the number of pages done, after each page. */
  onProgress?: (done: number) => void;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// `promise`, or the signal's reason as soon as it is aborted: a page slow to answer does not
// hold up leaving.
function unlessAborted<T>(promise: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return promise;
  return new Promise<T>((resolve, reject) => {
    const abort = () => reject(signal.reason);
    signal.addEventListener('abort', abort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', abort));
  });
}

/** The text of pages 0 to `pageCount` - 1, page after page, each read from `loadRuns` and read as `pageText`. */
export async function documentText(
  pageCount: number,
  loadRuns: (index: number) => Promise<readonly TextRun[]>,
  { signal, onProgress }: DocumentTextOptions = {},
): Promise<string> {
  const pieces: string[] = [];
  const asked: Promise<readonly TextRun[]>[] = [];
  const ask = (index: number) => {
    if (index < pageCount) asked[index] = loadRuns(index);
  };
  for (let i = 0; i < COPY_REQUESTS; i++) ask(i);
  let sliceStart = performance.now();
  for (let index = 0; index < pageCount; index++) {
    signal?.throwIfAborted();
    const runs = await unlessAborted(asked[index]!, signal);
    delete asked[index];
    ask(index + COPY_REQUESTS);
    pieces.push(pageText(runs));
    onProgress?.(index + 1);
    // Pages that answer at once (from the layer cache) would otherwise be joined in one go.
    if (performance.now() - sliceStart > SLICE_MS) {
      await unlessAborted(nextTask(), signal);
      sliceStart = performance.now();
    }
  }
  // A copy of pages ends where the last line does, with no break after it.
  const text = pieces.join('');
  return text.endsWith('\n') ? text.slice(0, -1) : text;
}
