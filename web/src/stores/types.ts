// Records shared by the stores and the components.
import type { LibraryEntry } from '../bridge';

/** A place in a document: 1-based page and a fraction of that page's height. */
export interface PagePosition {
  page: number;
  offset: number;
}

/** One folder of the library tree; the root has an empty name and relPath. */
export interface TreeNode {
  name: string;
  relPath: string;
  /** Direct subfolders, sorted by name. */
  dirs: TreeNode[];
  /** Entries directly in this folder, in list order. */
  files: LibraryEntry[];
}
