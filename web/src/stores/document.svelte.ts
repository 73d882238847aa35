// The open document, its reading position and the delayed saving of that
// position. Page script thread only; operations interleave only at awaits and
// when the save timer fires.
import {
  closeDocument,
  errorText,
  openDocument,
  saveReadingState,
  setLastFile,
  type OpenDocumentResponse,
  type PageSize,
} from '../bridge';
import { pathDisplay } from '../lib/pathText';
import type { PagePosition } from './types';

export const SAVE_DELAY_MS = 800;
export const MISSING_NOTICE = 'This file was deleted or moved out of the library. It stays open until it is back.';

const ignore = () => {};

/** The file name without a final ".pdf" (any letter case), as shown. */
export function documentName(path: string | null): string {
  if (path === null) return '';
  const base = pathDisplay(path.slice(path.lastIndexOf('/') + 1));
  return base.toLowerCase().endsWith('.pdf') ? base.slice(0, -4) : base;
}

export class DocumentStore {
  path = $state<string | null>(null);
  docId = $state<number | null>(null);
  pages = $state.raw<PageSize[]>([]);
  zoom = $state<number | null>(null);
  currentPage = $state(1);
  loading = $state(false);
  error = $state<string | null>(null);
  /** The open file left the library list: deleted, or moved out of it. */
  missing = $state(false);
  name = $derived(documentName(this.path));

  /** Where to scroll once the pages are laid out; the viewer consumes it. */
  pendingRestore: PagePosition | null = null;
  saveTimer: ReturnType<typeof setTimeout> | null = null;
  lastPageOffset = 0;

  // Answers are recognised per request, not only by path: when the same path
  // is asked for twice in quick succession (A, B, A), the earlier answer is a
  // stale document that must be closed, not applied on top of the later one.
  #request = 0;
  // The file changed on disk while it was being read: read it once more when that ends.
  #changedMeanwhile = false;
  #reloading = false;

  async open(p: string): Promise<void> {
    // A file that failed to open is tried again: a download, say, that was
    // still empty may have finished since.
    if (p === this.path && this.error === null) return;
    await this.flushSave();
    if (this.docId !== null) closeDocument(this.docId).catch(ignore);
    const request = ++this.#request;
    this.path = p;
    this.docId = null;
    this.pages = [];
    this.error = null;
    this.missing = false;
    this.loading = true;
    const current = () => this.path === p && this.#request === request;
    try {
      const answer = await openDocument(p);
      if (!current()) {
        closeDocument(answer.docId).catch(ignore);
        return;
      }
      this.#show(p, answer);
    } catch (e) {
      if (current()) this.error = errorText(e);
    } finally {
      if (current()) {
        this.loading = false;
        this.#readAgainIfChanged(p);
      }
    }
  }

  /**
   * Shows a document opened before the page started (its start data) as `open` shows its own
   * answer: the answer, or the error the open failed with. Nothing else may be open.
   */
  adopt(p: string, opened: { answer: OpenDocumentResponse } | { error: string }): void {
    this.#request++;
    this.path = p;
    this.loading = false;
    if ('answer' in opened) {
      this.error = null;
      this.#show(p, opened.answer);
    } else {
      this.docId = null;
      this.pages = [];
      this.error = opened.error;
    }
  }

  #show(p: string, answer: OpenDocumentResponse): void {
    const { state } = answer;
    this.zoom = state.zoom;
    this.currentPage = Math.min(Math.max(state.page, 1), Math.max(answer.pageCount, 1));
    this.pendingRestore = { page: this.currentPage, offset: state.pageOffset };
    this.lastPageOffset = state.pageOffset;
    this.pages = answer.pages;
    // Last: the viewer lays out and restores when docId changes.
    this.docId = answer.docId;
    setLastFile(p).catch(ignore);
  }

  /**
   * Reads the open file again after it changed on disk, at the same place and zoom. The old
   * pages stay on screen until the new document is in; a file that no longer opens shows its
   * open error, and one that failed before is simply tried again.
   */
  async reload(p: string): Promise<void> {
    if (p !== this.path) return;
    if (this.loading || this.#reloading) {
      this.#changedMeanwhile = true;
      return;
    }
    const old = this.docId;
    if (old === null) return this.open(p);
    const request = ++this.#request;
    const current = () => this.path === p && this.#request === request;
    this.#reloading = true;
    try {
      const answer = await openDocument(p);
      if (!current()) {
        closeDocument(answer.docId).catch(ignore);
        return;
      }
      closeDocument(old).catch(ignore);
      // Where the reader is now, not where the reload started: the old pages could be scrolled.
      const kept = this.currentPage <= answer.pageCount;
      this.currentPage = Math.min(Math.max(this.currentPage, 1), Math.max(answer.pageCount, 1));
      if (!kept) this.lastPageOffset = 0;
      this.pendingRestore = { page: this.currentPage, offset: this.lastPageOffset };
      this.pages = answer.pages;
      this.docId = answer.docId;
    } catch (e) {
      if (!current()) return;
      // The place is kept where a later open finds it, once the file is whole again.
      await this.flushSave();
      if (!current()) return;
      closeDocument(old).catch(ignore);
      this.docId = null;
      this.pages = [];
      this.error = errorText(e);
    } finally {
      this.#reloading = false;
      if (current()) this.#readAgainIfChanged(p);
    }
  }

  #readAgainIfChanged(p: string): void {
    if (!this.#changedMeanwhile) return;
    this.#changedMeanwhile = false;
    void this.reload(p);
  }

  close(): void {
    if (this.docId !== null) closeDocument(this.docId).catch(ignore);
    setLastFile(null).catch(ignore);
    this.#request++;
    this.path = null;
    this.docId = null;
    this.pages = [];
    this.error = null;
    this.missing = false;
    this.loading = false;
  }

  /**
   * A file or folder was renamed or moved inside the library: an open file at or below `from`
   * stays open under its new path (its reading state moved with it), and is read again there so
   * that later changes to it are seen. The pages stay on screen meanwhile.
   */
  followMove(from: string, to: string): void {
    const p = this.path;
    if (p === null) return;
    const next = p === from ? to : p.startsWith(from + '/') ? to + p.slice(from.length) : null;
    if (next === null) return;
    this.missing = false;
    if (this.docId === null) {
      void this.open(next);
      return;
    }
    this.path = next;
    void this.reload(next);
  }

  markMissing(): void {
    if (this.path !== null) this.missing = true;
  }

  /** The missing file is listed again: read it again, as it may have been written anew. */
  fileBack(): void {
    if (!this.missing || this.path === null) return;
    this.missing = false;
    void this.reload(this.path);
  }

  reportScroll(page: number, offset: number): void {
    this.currentPage = page;
    this.lastPageOffset = offset;
    this.scheduleSave();
  }

  setZoom(zoom: number | null): void {
    this.zoom = zoom;
    this.scheduleSave();
  }

  scheduleSave(): void {
    if (!this.path) return;
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => void this.flushSave(), SAVE_DELAY_MS);
  }

  /** Saves the position as it is now; never rejects. */
  async flushSave(): Promise<void> {
    if (this.saveTimer !== null) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    if (!this.path || this.docId === null) return;
    try {
      await saveReadingState(this.path, this.currentPage, this.lastPageOffset, this.zoom);
    } catch {
      // A lost save is not worth a message; the next change saves again.
    }
  }
}
