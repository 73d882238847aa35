// Subscriptions to the native side's events; each resolves to its
// unsubscribe function once the subscription is in place.
import { withShell } from './shell';
import type { LibraryEntry } from './types';

type Unlisten = () => void;

function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  return withShell((s) => s.listen(event, handler));
}

/** "library-changed" carries the whole new list. */
export function onLibraryChanged(handler: (files: LibraryEntry[]) => void): Promise<Unlisten> {
  return listen('library-changed', (payload) => handler(payload as LibraryEntry[]));
}

/**
 * "library-folder" says whether the library folder is there: not while it is
 * missing or its drive is unmounted, though its list is then merely empty.
 */
export function onLibraryFolder(handler: (present: boolean) => void): Promise<Unlisten> {
  return listen('library-folder', (payload) => {
    const present = (payload as { present?: unknown } | null)?.present;
    if (typeof present === 'boolean') handler(present);
  });
}

/** One file or folder renamed or moved inside the library. */
export interface LibraryMove {
  from: string;
  to: string;
}

/** "library-moved" carries the moves that carried reading state, in order; "library-changed" follows. */
export function onLibraryMoved(handler: (moves: LibraryMove[]) => void): Promise<Unlisten> {
  return listen('library-moved', (payload) => {
    if (Array.isArray(payload)) handler(payload as LibraryMove[]);
  });
}

/** "document-changed" carries the path of a file that changed on disk. */
export function onDocumentChanged(handler: (path: string) => void): Promise<Unlisten> {
  return listen('document-changed', (payload) => {
    if (typeof payload === 'string') handler(payload);
  });
}

export function onOpenFile(handler: () => void): Promise<Unlisten> {
  return listen('open-file', () => handler());
}

export function onMenuOpenFile(handler: () => void): Promise<Unlisten> {
  return listen('menu-open-file', () => handler());
}

export function onMenuChangeFolder(handler: () => void): Promise<Unlisten> {
  return listen('menu-change-folder', () => handler());
}

/** "save-error" carries why the reading state could not be saved, or null once a save works again. */
export function onSaveError(handler: (reason: string | null) => void): Promise<Unlisten> {
  return listen('save-error', (payload) => handler(typeof payload === 'string' ? payload : null));
}
