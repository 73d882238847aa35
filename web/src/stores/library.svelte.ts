// The library list, the search text, the expanded folders and the folder
// tree. Page script thread only.
import { SvelteSet } from 'svelte/reactivity';
import { getLibrary, onLibraryChanged, onLibraryFolder, onLibraryMoved, setPinned, type LibraryEntry } from '../bridge';
import type { DocumentStore } from './document.svelte';
import type { TreeNode } from './types';

export const EXPANDED_DIRS_KEY = 'korvelin.expanded-dirs';
/** Read when EXPANDED_DIRS_KEY is absent; never written. */
export const LEGACY_EXPANDED_DIRS_KEY = 'varnel.expanded-dirs';

function defaultStorage(): Storage | null {
  return typeof localStorage === 'undefined' ? null : localStorage;
}

/** The stored expanded-folder list; any failure gives an empty list. */
export function loadExpandedDirs(storage: () => Storage | null = defaultStorage): string[] {
  try {
    const s = storage();
    if (!s) return [];
    const text = s.getItem(EXPANDED_DIRS_KEY) ?? s.getItem(LEGACY_EXPANDED_DIRS_KEY);
    if (text === null) return [];
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter((v): v is string => typeof v === 'string');
  } catch {
    return [];
  }
}

function parentOf(relPath: string): string {
  const slash = relPath.lastIndexOf('/');
  return slash < 0 ? '' : relPath.slice(0, slash);
}

/** The folder tree of the entries' relPaths; folders with no file of their own are made too. */
export function buildFolderTree(entries: readonly LibraryEntry[]): TreeNode {
  const root: TreeNode = { name: '', relPath: '', dirs: [], files: [] };
  const nodes = new Map<string, TreeNode>([['', root]]);
  const nodeOf = (folder: string): TreeNode => {
    const known = nodes.get(folder);
    if (known) return known;
    const parent = nodeOf(parentOf(folder));
    const node: TreeNode = {
      name: folder.slice(folder.lastIndexOf('/') + 1),
      relPath: folder,
      dirs: [],
      files: [],
    };
    parent.dirs.push(node);
    nodes.set(folder, node);
    return node;
  };
  for (const entry of entries) nodeOf(parentOf(entry.relPath)).files.push(entry);
  const sort = (node: TreeNode): void => {
    node.dirs.sort((a, b) => a.name.localeCompare(b.name));
    node.dirs.forEach(sort);
  };
  sort(root);
  return root;
}

/** One row of the folder tree as shown: a folder or a file, at its depth. */
export type TreeRow = { folder: TreeNode; depth: number } | { file: LibraryEntry; depth: number };

/**
 * The rows the folder tree shows, top to bottom: at each level its folders in
 * their order, each followed by its own rows while it is expanded, then its
 * files. Only expanded folders are walked.
 */
export function treeRows(node: TreeNode, isExpanded: (relPath: string) => boolean, depth = 0): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (n: TreeNode, d: number): void => {
    for (const folder of n.dirs) {
      rows.push({ folder, depth: d });
      if (isExpanded(folder.relPath)) walk(folder, d + 1);
    }
    for (const file of n.files) rows.push({ file, depth: d });
  };
  walk(node, depth);
  return rows;
}

// The form a name and the query are compared in: lower case, then NFC, so a name saved
// decomposed (as macOS and many archives write them) matches what is typed.
const searchForm = (text: string): string => text.toLowerCase().normalize('NFC');

/** Names in their search form, index for index; computed once per list so a keystroke does not redo them. */
export function searchNames(files: readonly LibraryEntry[]): string[] {
  return files.map((f) => searchForm(f.name));
}

export function filterEntries(
  files: readonly LibraryEntry[],
  query: string,
  lower: readonly string[] = searchNames(files),
): LibraryEntry[] {
  const q = searchForm(query.trim());
  if (q === '') return files.slice();
  return files.filter((_, i) => lower[i]!.includes(q));
}

export class LibraryStore {
  files = $state.raw<LibraryEntry[]>([]);
  /** Whether a list has come in yet; until then an empty `files` means nothing. */
  listed = $state(false);
  /** False while the watcher finds the library folder missing or its drive unmounted. */
  folderPresent = $state(true);
  query = $state('');
  readonly expanded: SvelteSet<string>;
  #lower = $derived(searchNames(this.files));
  filtered = $derived(filterEntries(this.files, this.query, this.#lower));
  pinned = $derived(this.files.filter((f) => f.pinned));
  libraryFiles = $derived(this.files.filter((f) => f.inLibrary));
  tree = $derived(buildFolderTree(this.libraryFiles));

  readonly #documents: DocumentStore;
  readonly #storage: () => Storage | null;

  constructor(documents: DocumentStore, storage: () => Storage | null = defaultStorage) {
    this.#documents = documents;
    this.#storage = storage;
    this.expanded = new SvelteSet(loadExpandedDirs(storage));
  }

  toggleDir(relPath: string): void {
    if (!this.expanded.delete(relPath)) this.expanded.add(relPath);
    try {
      this.#storage()?.setItem(EXPANDED_DIRS_KEY, JSON.stringify([...this.expanded]));
    } catch {
      // Storage full or unavailable: the set still works for this run.
    }
  }

  async refresh(): Promise<void> {
    try {
      this.files = await getLibrary();
    } finally {
      // A list that failed to come shows as empty, as before it was asked.
      this.listed = true;
    }
  }

  /** The list of a library folder just chosen, which was there to be chosen. */
  setFiles(list: LibraryEntry[]): void {
    this.files = list;
    this.listed = true;
    this.folderPresent = true;
  }

  /** Subscribes to "library-moved", "library-changed" and "library-folder" for the life of the page. */
  async listen(): Promise<void> {
    await onLibraryMoved((moves) => moves.forEach((m) => this.#documents.followMove(m.from, m.to)));
    await onLibraryChanged((list) => this.#onChanged(list));
    await onLibraryFolder((present) => (this.folderPresent = present));
  }

  #onChanged(list: LibraryEntry[]): void {
    const open = this.#documents.path;
    const wasListed = open !== null && this.files.some((f) => f.path === open);
    const listed = open !== null && list.some((f) => f.path === open);
    this.files = list;
    this.listed = true;
    // Left open with a word: the file may come back (a rebuild, a drive), and its place with it.
    if (wasListed && !listed) this.#documents.markMissing();
    else if (listed) this.#documents.fileBack();
  }

  async togglePin(entry: LibraryEntry): Promise<void> {
    const pinned = !entry.pinned;
    await setPinned(entry.path, pinned);
    if (pinned || entry.inLibrary) {
      this.files = this.files.map((f) => (f.path === entry.path ? { ...f, pinned } : f));
    } else {
      // An unpinned file outside the library is no longer listed at all.
      this.files = this.files.filter((f) => f.path !== entry.path);
    }
  }

  async pinExternal(path: string): Promise<void> {
    await setPinned(path, true);
    await this.refresh();
  }
}
