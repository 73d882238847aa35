// Copy after Select All. The web view's Select All selects what is built, the pages near the
// view, while the user asked for the whole document: such a copy is taken over and the
// clipboard given every page's text instead. It can take a while on a long document, so it
// shows its progress after a moment and can be left.

import { errorText } from '../bridge';
import { documentText } from './documentText';
import { loadCopyRuns } from './layers';

// How long a copy runs before its progress shows.
export const COPY_PROGRESS_DELAY_MS = 300;
// How often the progress shown follows the pages done: each change repaints the window, which
// costs more than a page's text.
export const COPY_PROGRESS_STEP_MS = 250;
// How long a failed copy's message stays.
export const COPY_FAILURE_MS = 6000;

export type CopyStatus = { kind: 'copying'; done: number; total: number } | { kind: 'failed'; message: string };

/** Puts the text, once it comes, on the clipboard; rejects when it cannot or the text does. */
export type ClipboardWriter = (text: Promise<string>) => Promise<void>;

// The clipboard is claimed while the copy event is handled (the web view allows a write
// only then) with text that is still to come.
export const writeClipboard: ClipboardWriter = (text) => {
  const blob = text.then((t) => new Blob([t], { type: 'text/plain' }));
  // The write answers for a copy left or failed, also when it throws before taking the blob.
  blob.catch(() => {});
  return navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
};

function canWriteLater(): boolean {
  return typeof ClipboardItem !== 'undefined' && typeof navigator.clipboard?.write === 'function';
}

export class DocumentCopy {
  /** What the viewer shows of a copy: its progress once it has run a moment, or its failure. */
  status = $state.raw<CopyStatus | null>(null);
  // Whether the selection is a Select All's, which stands for the whole document.
  #wholeDocument = false;
  #job: AbortController | null = null;
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly write: ClipboardWriter = writeClipboard,
    private readonly canWrite: () => boolean = canWriteLater,
  ) {}

  get running(): boolean {
    return this.#job !== null;
  }

  /**
   * A selection starts. The web view starts a Select All's at the body, a drag's or a
   * click's at the text under the pointer, a text field's at the field.
   */
  selectionStarted(target: EventTarget | null, body: Element | null): void {
    this.#wholeDocument = target !== null && target === body;
  }

  /**
   * The selection changed. Text selected anew leaves a running copy; a mere click (nothing
   * selected) does not, though it ends the Select All.
   */
  selectionChanged(selection: Selection | null): void {
    const selected = selection !== null && selection.rangeCount > 0 && !selection.isCollapsed;
    if (!selected) this.#wholeDocument = false;
    else if (!this.#wholeDocument) this.leave();
  }

  /**
   * A copy event: when the selection is a Select All's, takes it over (its default is
   * prevented) and puts the text of the document's `pageCount` pages on the clipboard.
   * Otherwise leaves it to the web view.
   */
  copy(event: ClipboardEvent, docId: number | null, pageCount: number): void {
    if (!this.#wholeDocument || docId === null || pageCount === 0 || !this.canWrite()) return;
    event.preventDefault();
    this.leave();
    const job = new AbortController();
    this.#job = job;
    let done = 0;
    const showProgress = (after: number) => {
      this.#timer = setTimeout(() => {
        this.#show({ kind: 'copying', done, total: pageCount });
        showProgress(COPY_PROGRESS_STEP_MS);
      }, after);
    };
    showProgress(COPY_PROGRESS_DELAY_MS);
    const text = documentText(pageCount, (index) => loadCopyRuns(docId, index), {
      signal: job.signal,
      onProgress: (pages) => (done = pages),
    });
    // Left or failed, the text is nobody's any more.
    text.catch(() => {});
    let written: Promise<void>;
    try {
      written = this.write(text);
    } catch (error) {
      written = Promise.reject(error);
    }
    written.then(
      () => {
        if (this.#job === job) this.#end();
      },
      (error: unknown) => {
        if (this.#job !== job) return;
        job.abort();
        this.#end();
        this.#show({ kind: 'failed', message: `Couldn't copy the document's text: ${errorText(error)}` });
        this.#timer = setTimeout(() => this.#end(), COPY_FAILURE_MS);
      },
    );
  }

  /** Leaves a running copy (the clipboard keeps what it had) and hides what was shown. */
  leave(): void {
    this.#job?.abort(new DOMException('The copy was left.', 'AbortError'));
    this.#end();
  }

  #show(status: CopyStatus): void {
    clearTimeout(this.#timer);
    this.status = status;
  }

  #end(): void {
    clearTimeout(this.#timer);
    this.#job = null;
    this.status = null;
  }
}
