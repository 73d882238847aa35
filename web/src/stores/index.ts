// The page's four stores, one instance each, created in this order when the
// script loads.
import { DocumentStore } from './document.svelte';
import { LibraryStore } from './library.svelte';
import { SettingsStore } from './settings.svelte';
import { UiStore } from './ui.svelte';

export const settingsStore = new SettingsStore();
export const documentStore = new DocumentStore();
export const libraryStore = new LibraryStore(documentStore);
export const uiStore = new UiStore();

export { DocumentStore, MISSING_NOTICE, SAVE_DELAY_MS, documentName } from './document.svelte';
export {
  EXPANDED_DIRS_KEY,
  LEGACY_EXPANDED_DIRS_KEY,
  LibraryStore,
  buildFolderTree,
  filterEntries,
  loadExpandedDirs,
  treeRows,
  type TreeRow,
} from './library.svelte';
export { SettingsStore } from './settings.svelte';
export { UiStore } from './ui.svelte';
export type { PagePosition, TreeNode } from './types';
