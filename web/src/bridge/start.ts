// The start data the shell serves the page with, set by a script that runs
// before the page's own: the settings and the document to show first, already
// opened, so that the first frame lays it out without asking. Page script
// thread only.
import type { OpenDocumentResponse, Settings } from './types';

/** The document the page would open at start; the shell took its files off the hand-over list. */
export interface StartDocument {
  path: string;
  /** The answer of `open_document` for it, or else the error it failed with. */
  answer?: OpenDocumentResponse;
  error?: string;
}

export interface StartData {
  settings: Settings;
  document: StartDocument | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const nullableString = (v: unknown): v is string | null => v === null || typeof v === 'string';

function isAnswer(v: unknown): v is OpenDocumentResponse {
  return (
    isObject(v) &&
    typeof v.docId === 'number' &&
    typeof v.pageCount === 'number' &&
    Array.isArray(v.pages) &&
    v.pages.every((p) => isObject(p) && typeof p.width === 'number' && typeof p.height === 'number') &&
    isObject(v.state) &&
    typeof v.state.page === 'number' &&
    typeof v.state.pageOffset === 'number' &&
    (v.state.zoom === null || typeof v.state.zoom === 'number')
  );
}

function startDocument(v: unknown): StartDocument | null {
  if (!isObject(v) || typeof v.path !== 'string' || v.path === '') return null;
  // A document whose answer cannot be read keeps its path: the page opens it itself.
  if (isAnswer(v.answer)) return { path: v.path, answer: v.answer };
  if (typeof v.error === 'string') return { path: v.path, error: v.error };
  return { path: v.path };
}

declare global {
  interface Window {
    __KORVELIN_START__?: unknown;
  }
}

/**
 * The start data, or null when the page was served without it (or it cannot be read). Taken
 * once: a second call gives null.
 */
export function takeStartData(win: Window = window): StartData | null {
  const data = win.__KORVELIN_START__;
  delete win.__KORVELIN_START__;
  if (!isObject(data) || !isObject(data.settings)) return null;
  const { libraryPath, lastFile } = data.settings;
  if (!nullableString(libraryPath) || !nullableString(lastFile)) return null;
  return { settings: { libraryPath, lastFile }, document: startDocument(data.document) };
}
