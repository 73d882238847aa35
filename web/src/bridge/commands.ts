// One wrapper per native command: each builds the argument object with exactly
// the command's keys and returns the answer's promise unchanged.
import { withShell } from './shell';
import type {
  LibraryEntry,
  OpenDocumentResponse,
  PageLink,
  Settings,
  TextRun,
} from './types';

function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return withShell((s) => s.invoke(cmd, args) as Promise<T>);
}

export function getSettings(): Promise<Settings> {
  return invoke('get_settings');
}

export function setLibraryFolder(path: string): Promise<LibraryEntry[]> {
  return invoke('set_library_folder', { path });
}

export function getLibrary(): Promise<LibraryEntry[]> {
  return invoke('get_library');
}

export function setPinned(path: string, pinned: boolean): Promise<null> {
  return invoke('set_pinned', { path, pinned });
}

export function setLastFile(path: string | null): Promise<null> {
  return invoke('set_last_file', { path });
}

export function openDocument(path: string): Promise<OpenDocumentResponse> {
  return invoke('open_document', { path });
}

export function takePendingOpenFiles(): Promise<string[]> {
  return invoke('take_pending_open_files');
}

export function closeDocument(docId: number): Promise<null> {
  return invoke('close_document', { docId });
}

/** The pages whose images the view waits for, most wanted first; the others are not drawn. */
export function setWantedPages(docId: number, pages: number[]): Promise<null> {
  return invoke('set_wanted_pages', { docId, pages });
}

export function getPageText(docId: number, pageIndex: number): Promise<TextRun[]> {
  return invoke('get_page_text', { docId, pageIndex });
}

export function getPageLinks(docId: number, pageIndex: number): Promise<PageLink[]> {
  return invoke('get_page_links', { docId, pageIndex });
}

export function openUrl(url: string): Promise<null> {
  return invoke('open_url', { url });
}

export function saveReadingState(
  path: string,
  page: number,
  pageOffset: number,
  zoom: number | null,
): Promise<null> {
  return invoke('save_reading_state', { path, page, pageOffset, zoom });
}
