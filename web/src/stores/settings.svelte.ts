// The persisted settings as the page knows them. Page script thread only.
import { errorText, getSettings, openDialog, setLibraryFolder, type LibraryEntry, type Settings } from '../bridge';

export class SettingsStore {
  libraryPath = $state<string | null>(null);
  /** The file open at the end of the previous run; read once by init. */
  lastFile = $state<string | null>(null);
  ready = $state(false);
  /** Why the last folder chosen was refused, until another is taken or it is dismissed. */
  folderError = $state<string | null>(null);

  async init(): Promise<void> {
    this.adopt(await getSettings());
  }

  /** Takes settings read elsewhere (the page's start data) as init would. */
  adopt(s: Settings): void {
    this.libraryPath = s.libraryPath;
    this.lastFile = s.lastFile;
    this.ready = true;
  }

  /** Resolves to the new list, or to null when the dialog was cancelled. */
  async chooseLibraryFolder(): Promise<LibraryEntry[] | null> {
    const chosen = await openDialog({ directory: true, title: 'Choose your PDF folder' });
    if (typeof chosen !== 'string') return null;
    let list: LibraryEntry[];
    try {
      list = await setLibraryFolder(chosen);
    } catch (e) {
      this.folderError = errorText(e);
      throw e;
    }
    // Only after the native side accepted the folder.
    this.libraryPath = chosen;
    this.folderError = null;
    return list;
  }
}
