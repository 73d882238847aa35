// Library entries for tests.
import type { LibraryEntry } from '../bridge';

/** A library entry under /lib, or with `inLibrary: false` a file whose relPath is its path. */
export function entry(relPath: string, extra: Partial<LibraryEntry> = {}): LibraryEntry {
  const inLibrary = extra.inLibrary ?? true;
  return {
    path: inLibrary ? `/lib/${relPath}` : relPath,
    name: relPath.slice(relPath.lastIndexOf('/') + 1),
    relPath,
    size: 2048,
    modified: 1,
    pinned: false,
    inLibrary,
    ...extra,
  };
}
