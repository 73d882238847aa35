// Puts the page's single store instances back to their start values between tests.
import { documentStore, libraryStore, settingsStore, uiStore } from '../stores';

export function resetStores(): void {
  if (documentStore.saveTimer !== null) clearTimeout(documentStore.saveTimer);
  Object.assign(settingsStore, { libraryPath: null, lastFile: null, ready: false, folderError: null });
  Object.assign(documentStore, {
    path: null,
    docId: null,
    pages: [],
    zoom: null,
    currentPage: 1,
    loading: false,
    error: null,
    pendingRestore: null,
    saveTimer: null,
    lastPageOffset: 0,
  });
  libraryStore.files = [];
  libraryStore.listed = false;
  libraryStore.folderPresent = true;
  libraryStore.query = '';
  libraryStore.expanded.clear();
  uiStore.sidebarOpen = true;
  uiStore.searchFocusPending = false;
  uiStore.firstPictureIn();
}
