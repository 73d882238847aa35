// The messages that cross between the page and the native side: command
// answers, event payloads, and the shell's script interface that the native
// window injects as window.__KORVELIN__. Used on the page's one script thread.

/** Reply of `get_settings`. */
export interface Settings {
  libraryPath: string | null;
  lastFile: string | null;
}

/** One row of the library list (`get_library`, `set_library_folder`, "library-changed"). */
export interface LibraryEntry {
  path: string;
  name: string;
  /** Below the library folder with "/" between parts; the full path for a pinned file outside it. */
  relPath: string;
  size: number;
  /** Whole seconds since the Unix epoch; null when unknown or before 1970. */
  modified: number | null;
  pinned: boolean;
  inLibrary: boolean;
}

/** The reading state of one file. */
export interface FileState {
  pinned: boolean;
  /** 1-based. */
  page: number;
  /** Fraction of the page's height. */
  pageOffset: number;
  /** A factor, or null for fit width. */
  zoom: number | null;
  /** Seconds since the Unix epoch. */
  lastOpened: number | null;
}

/** Width and height of one page in PDF points. */
export interface PageSize {
  width: number;
  height: number;
}

/** Reply of `open_document`. */
export interface OpenDocumentResponse {
  docId: number;
  pageCount: number;
  pages: PageSize[];
  state: FileState;
}

/** One run of page text; the box is in points from the shown page's top-left corner. */
export interface TextRun {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  /** How the run reads on the shown page, degrees clockwise: 90 reads down, 270 up; 0 when absent. */
  rotation?: number;
}

/** One link of a page: exactly one of `uri` and `page` (0-based target) is present. */
export interface PageLink {
  x: number;
  y: number;
  width: number;
  height: number;
  uri?: string;
  page?: number;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface CloseRequestEvent {
  preventDefault(): void;
}

/** The script interface of the native window. */
export interface KorvelinShell {
  /** Rejects with the error text. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves to the unsubscribe function once the subscription is in place. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  homeDir(): Promise<string>;
  /** The window closes after the handler's promise settles unless it called preventDefault(). */
  onCloseRequested(
    handler: (event: CloseRequestEvent) => void | Promise<void>,
  ): Promise<() => void>;
  destroyWindow(): Promise<void>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
}

declare global {
  interface Window {
    __KORVELIN__?: KorvelinShell;
  }
}
