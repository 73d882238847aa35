import { beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { entry } from '../testing/entries';
import { FakeShell, installFakeShell, settle } from '../testing/fakeShell';
import { DocumentStore } from './document.svelte';
import {
  EXPANDED_DIRS_KEY,
  LEGACY_EXPANDED_DIRS_KEY,
  LibraryStore,
  buildFolderTree,
  filterEntries,
  loadExpandedDirs,
  treeRows,
} from './library.svelte';

function memoryStorage(init: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(init));
  return {
    get length() {
      return data.size;
    },
    key: (i) => [...data.keys()][i] ?? null,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, String(v)),
    removeItem: (k) => void data.delete(k),
    clear: () => data.clear(),
  };
}

let fake: FakeShell;

beforeEach(() => {
  fake = installFakeShell();
  fake.handlers = { set_pinned: () => null, close_document: () => null, set_last_file: () => null };
});

describe('filterEntries', () => {
  const files = [
    entry('annual-REPORT.pdf'),
    entry('x/notes.pdf'),
    entry('/ext/report-old.pdf', { inLibrary: false, pinned: true }),
    // Decomposed, as copied from macOS; and composed, in capitals.
    entry('Cafe\u0301 de\u0301cor.pdf'),
    entry('CAF\u00c9 notes.pdf'),
  ];
  const all = files.map((f) => f.name);
  it.each([
    ['  Report ', ['annual-REPORT.pdf', 'report-old.pdf']],
    ['pdf', all],
    ['   ', all],
    ['', all],
    ['x/', []],
    ['zzz', []],
    ['caf\u00e9', ['Cafe\u0301 de\u0301cor.pdf', 'CAF\u00c9 notes.pdf']],
    ['Cafe\u0301', ['Cafe\u0301 de\u0301cor.pdf', 'CAF\u00c9 notes.pdf']],
    ['\u00e9 d\u00e9', ['Cafe\u0301 de\u0301cor.pdf']],
    ['cafe', []],
  ])('query %j', (query, names) => {
    expect(filterEntries(files, query).map((f) => f.name)).toEqual(names);
  });
});

describe('buildFolderTree', () => {
  it('creates ancestors that hold no file of their own', () => {
    const e = entry('a/b/c.pdf');
    const root = buildFolderTree([e]);
    expect(root).toMatchObject({ name: '', relPath: '', files: [] });
    expect(root.dirs).toHaveLength(1);
    const a = root.dirs[0]!;
    expect(a).toMatchObject({ name: 'a', relPath: 'a', files: [] });
    expect(a.dirs).toEqual([{ name: 'b', relPath: 'a/b', dirs: [], files: [e] }]);
  });

  it('puts top-level files in the root, keeps file order and sorts sibling folders', () => {
    const list = [entry('z.pdf'), entry('b/1.pdf'), entry('A/2.pdf'), entry('a.pdf'), entry('c/3.pdf'), entry('b/0.pdf')];
    const root = buildFolderTree(list);
    expect(root.files.map((f) => f.relPath)).toEqual(['z.pdf', 'a.pdf']);
    expect(root.dirs.map((d) => d.name)).toEqual(['A', 'b', 'c']);
    expect(root.dirs[1]!.files.map((f) => f.relPath)).toEqual(['b/1.pdf', 'b/0.pdf']);
  });

  it('sorts at every level', () => {
    const root = buildFolderTree([entry('p/y/1.pdf'), entry('p/X/1.pdf'), entry('p/w/1.pdf')]);
    expect(root.dirs[0]!.dirs.map((d) => d.relPath)).toEqual(['p/w', 'p/X', 'p/y']);
  });
});

describe('treeRows', () => {
  const root = buildFolderTree([
    entry('top.pdf'),
    entry('a/b/deep.pdf'),
    entry('a/in-a.pdf'),
    entry('a/c/in-c.pdf'),
    entry('z/in-z.pdf'),
  ]);
  const shown = (open: string[], depth?: number) =>
    treeRows(root, (p) => open.includes(p), depth).map((r) =>
      'folder' in r ? `${r.depth}[${r.folder.name}]` : `${r.depth} ${r.file.name}`,
    );

  it.each([
    ['all closed', [], ['0[a]', '0[z]', '0 top.pdf']],
    ['one open folder: its folders, then its files, before the next sibling', ['a'], ['0[a]', '1[b]', '1[c]', '1 in-a.pdf', '0[z]', '0 top.pdf']],
    ['nested open folders', ['a', 'a/b', 'z'], ['0[a]', '1[b]', '2 deep.pdf', '1[c]', '1 in-a.pdf', '0[z]', '1 in-z.pdf', '0 top.pdf']],
    ['an open folder inside a closed one stays hidden', ['a/b'], ['0[a]', '0[z]', '0 top.pdf']],
  ])('%s', (_, open, rows) => {
    expect(shown(open)).toEqual(rows);
  });

  it('starts at the given depth', () => {
    expect(shown(['z'], 2)).toEqual(['2[a]', '2[z]', '3 in-z.pdf', '2 top.pdf']);
  });
});

describe('loadExpandedDirs', () => {
  it.each<[string, Record<string, string>, string[]]>([
    ['nothing stored', {}, []],
    ['the key', { [EXPANDED_DIRS_KEY]: '["a","a/b"]' }, ['a', 'a/b']],
    ['only the fallback key', { [LEGACY_EXPANDED_DIRS_KEY]: '["a"]' }, ['a']],
    ['both keys', { [EXPANDED_DIRS_KEY]: '["new"]', [LEGACY_EXPANDED_DIRS_KEY]: '["old"]' }, ['new']],
    ['text that is not JSON', { [EXPANDED_DIRS_KEY]: '[a' }, []],
    ['JSON that is not an array', { [EXPANDED_DIRS_KEY]: '{"a":1}' }, []],
    ['non-strings in the array', { [EXPANDED_DIRS_KEY]: '["a",1,null]' }, ['a']],
  ])('%s', (_, stored, expected) => {
    expect(loadExpandedDirs(() => memoryStorage(stored))).toEqual(expected);
  });

  it('gives an empty list when storage throws', () => {
    expect(
      loadExpandedDirs(() => {
        throw new Error('SecurityError');
      }),
    ).toEqual([]);
  });
});

describe('LibraryStore', () => {
  let documents: DocumentStore;
  beforeEach(() => {
    documents = new DocumentStore();
  });

  it('toggleDir starts from the fallback key and then writes only the new key', () => {
    const storage = memoryStorage({ [LEGACY_EXPANDED_DIRS_KEY]: '["a"]' });
    const store = new LibraryStore(documents, () => storage);
    expect(store.expanded.has('a')).toBe(true);
    store.toggleDir('b');
    expect(storage.getItem(EXPANDED_DIRS_KEY)).toBe('["a","b"]');
    store.toggleDir('a');
    expect(storage.getItem(EXPANDED_DIRS_KEY)).toBe('["b"]');
    expect(storage.getItem(LEGACY_EXPANDED_DIRS_KEY)).toBe('["a"]');
    expect(new LibraryStore(documents, () => storage).expanded.has('a')).toBe(false);
  });

  it('toggleDir ignores a failing write', () => {
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    const store = new LibraryStore(documents, () => storage);
    store.toggleDir('a');
    expect(store.expanded.has('a')).toBe(true);
  });

  it('derives pinned, libraryFiles and tree from the list', () => {
    const store = new LibraryStore(documents, () => null);
    const outside = entry('/ext/o.pdf', { inLibrary: false, pinned: true });
    store.setFiles([entry('a.pdf', { pinned: true }), entry('d/b.pdf'), outside]);
    expect(store.pinned.map((f) => f.name)).toEqual(['a.pdf', 'o.pdf']);
    expect(store.libraryFiles.map((f) => f.name)).toEqual(['a.pdf', 'b.pdf']);
    expect(store.tree.dirs.map((d) => d.name)).toEqual(['d']);
    store.query = 'o.p';
    expect(store.filtered).toEqual([outside]);
  });

  it('a new list is searched by its own names, not those of the list before', () => {
    const store = new LibraryStore(documents, () => null);
    store.setFiles([entry('Alpha.pdf'), entry('beta.pdf')]);
    store.query = 'alpha';
    expect(store.filtered.map((f) => f.name)).toEqual(['Alpha.pdf']);
    store.setFiles([entry('gamma.pdf'), entry('ALPHA-2.pdf'), entry('beta.pdf')]);
    expect(store.filtered.map((f) => f.name)).toEqual(['ALPHA-2.pdf']);
  });

  describe('togglePin', () => {
    it.each([
      ['pins a library file in place', entry('b.pdf'), [true]],
      ['unpins a library file in place', entry('b.pdf', { pinned: true }), [false]],
      ['pins a file outside the library in place', entry('/ext/b.pdf', { inLibrary: false }), [true]],
    ])('%s', async (_, target, flags) => {
      const store = new LibraryStore(documents, () => null);
      store.setFiles([entry('a.pdf'), target, entry('c.pdf')]);
      await store.togglePin(target);
      expect(fake.sent('set_pinned')).toEqual([{ path: target.path, pinned: flags[0] }]);
      expect(store.files.map((f) => f.name)).toEqual(['a.pdf', 'b.pdf', 'c.pdf']);
      expect(store.files[1]!.pinned).toBe(flags[0]);
      expect(store.files[0]!.pinned).toBe(false);
    });

    it('drops an unpinned file outside the library from the list', async () => {
      const store = new LibraryStore(documents, () => null);
      const outside = entry('/ext/b.pdf', { inLibrary: false, pinned: true });
      store.setFiles([entry('a.pdf'), outside]);
      await store.togglePin(outside);
      expect(store.files.map((f) => f.path)).toEqual(['/lib/a.pdf']);
    });

    it('leaves the list unchanged when set_pinned fails', async () => {
      fake.handlers.set_pinned = () => new Error('disk full');
      const store = new LibraryStore(documents, () => null);
      const list = [entry('a.pdf')];
      store.setFiles(list);
      await expect(store.togglePin(list[0]!)).rejects.toBe('disk full');
      expect(store.files).toBe(list);
    });
  });

  it('pinExternal pins and fetches the list again', async () => {
    const outside = entry('/ext/o.pdf', { inLibrary: false, pinned: true });
    fake.handlers.get_library = () => [outside];
    const store = new LibraryStore(documents, () => null);
    await store.pinExternal('/ext/o.pdf');
    expect(fake.sent('set_pinned')).toEqual([{ path: '/ext/o.pdf', pinned: true }]);
    expect(store.files).toEqual([outside]);
  });

  describe('"library-changed" and "library-moved"', () => {
    let opened: string[];
    beforeEach(() => {
      opened = [];
      let next = 0;
      fake.handlers.open_document = (args) => {
        opened.push((args as { path: string }).path);
        return {
          docId: ++next,
          pageCount: 1,
          pages: [{ width: 1, height: 1 }],
          state: { pinned: false, page: 1, pageOffset: 0, zoom: null, lastOpened: null },
        };
      };
    });

    async function openIn(before: ReturnType<typeof entry>[], open: string): Promise<LibraryStore> {
      const store = new LibraryStore(documents, () => null);
      await store.listen();
      store.setFiles(before);
      await documents.open(open);
      return store;
    }

    it.each([
      ['a listed file that vanished stays open, marked missing', '/lib/a.pdf', [entry('a.pdf')], [entry('b.pdf')], true],
      ['a listed file that stays is kept', '/lib/a.pdf', [entry('a.pdf')], [entry('a.pdf'), entry('b.pdf')], false],
      ['a file never listed stays open', '/else/x.pdf', [entry('a.pdf')], [entry('b.pdf')], false],
    ])('%s', async (_, open, before, after, missing) => {
      const store = await openIn(before, open);
      fake.emit('library-changed', after);
      await settle();
      expect(store.files).toEqual(after);
      expect(documents.path).toBe(open);
      expect(documents.missing).toBe(missing);
      expect(fake.sent('close_document')).toEqual([]);
      expect(fake.sent('set_last_file')).toEqual([{ path: open }]);
    });

    it('a missing file listed again is read again and no longer marked', async () => {
      await openIn([entry('a.pdf')], '/lib/a.pdf');
      fake.emit('library-changed', []);
      await settle();
      fake.emit('library-changed', [entry('a.pdf')]);
      await settle();
      expect(documents.missing).toBe(false);
      expect(opened).toEqual(['/lib/a.pdf', '/lib/a.pdf']);
      expect(documents.docId).toBe(2);
    });

    it.each([
      ['the file renamed', '/lib/P/a.pdf', '/lib/b.pdf', '/lib/b.pdf'],
      ['its folder renamed', '/lib/P', '/lib/P 2024', '/lib/P 2024/a.pdf'],
      ['another file renamed', '/lib/P/a.pd', '/lib/x.pdf', '/lib/P/a.pdf'],
    ])('an open file follows %s', async (_, from, to, expected) => {
      const before = [entry('P/a.pdf')];
      const after = [{ ...entry(expected.slice('/lib/'.length)), path: expected }];
      await openIn(before, '/lib/P/a.pdf');
      fake.emit('library-moved', [{ from, to }]);
      fake.emit('library-changed', after);
      await settle();
      expect(documents.path).toBe(expected);
      expect(documents.missing).toBe(false);
      expect(documents.docId).not.toBeNull();
      expect(opened.at(-1)).toBe(expected);
      expect(fake.sent('set_last_file')).toEqual([{ path: '/lib/P/a.pdf' }]);
    });
  });

  it('updates derived values that an effect reads', () => {
    const store = new LibraryStore(documents, () => null);
    const seen: number[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        seen.push(store.libraryFiles.length);
      });
    });
    flushSync();
    store.setFiles([entry('a.pdf'), entry('b.pdf')]);
    flushSync();
    stop();
    expect(seen).toEqual([0, 2]);
  });
});
