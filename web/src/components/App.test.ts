import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { takeStartData, type OpenDocumentResponse } from '../bridge';
import { documentStore, libraryStore, settingsStore, uiStore } from '../stores';
import { entry } from '../testing/entries';
import { FakeShell, installFakeShell, settle } from '../testing/fakeShell';
import { render } from '../testing/render';
import { resetStores } from '../testing/resetStores';
import App from './App.svelte';

vi.mock('./Viewer.svelte', async () => ({ default: (await import('../testing/Stub.svelte')).default }));

function opened(docId: number): OpenDocumentResponse {
  return {
    docId,
    pageCount: 2,
    pages: [
      { width: 612, height: 792 },
      { width: 612, height: 792 },
    ],
    state: { pinned: false, page: 1, pageOffset: 0, zoom: null, lastOpened: 1 },
  };
}

let fake: FakeShell;

beforeEach(() => {
  resetStores();
  fake = installFakeShell();
  let nextId = 1;
  fake.handlers = {
    get_settings: () => ({ libraryPath: '/lib', lastFile: '/lib/last.pdf' }),
    get_library: () => [entry('a.pdf'), entry('last.pdf')],
    take_pending_open_files: () => [],
    open_document: () => opened(nextId++),
    set_last_file: () => null,
    close_document: () => null,
    save_reading_state: () => null,
  };
});

async function start(): Promise<HTMLElement> {
  const root = render(App, {});
  // The start-up sequence is a long chain of awaits.
  await settle(60);
  flushSync();
  return root;
}

describe('start-up', () => {
  it('runs its steps in order and opens the last file when nothing was handed over', async () => {
    const root = await start();
    const at = (step: string) => fake.log.indexOf(step);
    expect(at('get_settings')).toBe(0);
    // The open needs neither the library list nor the menu events.
    expect(fake.log.slice(1, 4)).toEqual(['listen open-file', 'listen document-changed', 'take_pending_open_files']);
    expect(fake.log.filter((l) => l !== 'get_settings' && !fake.log.slice(1, 4).includes(l)).sort()).toEqual(
      [
        'get_library',
        'listen library-changed',
        'listen library-folder',
        'listen library-moved',
        'listen menu-open-file',
        'listen menu-change-folder',
        'open_document',
        'set_last_file',
      ].sort(),
    );
    expect(at('get_library')).toBeLessThan(at('listen library-changed'));
    expect(at('listen library-changed')).toBeLessThan(at('listen menu-open-file'));
    expect(at('listen menu-open-file')).toBeLessThan(at('listen menu-change-folder'));
    expect(at('open_document')).toBeLessThan(at('set_last_file'));
    expect(fake.sent('open_document')).toEqual([{ path: '/lib/last.pdf' }]);
    expect(root.querySelector('.app aside')).not.toBeNull();
    expect(root.querySelector('main .stub')).not.toBeNull();
  });

  it.each([
    ['three handed-over files open only the third', ['/x/1.pdf', '/x/2.pdf', '/x/3.pdf'], '/x/3.pdf'],
    ['an empty last path opens nothing and skips the last file', ['/x/1.pdf', ''], null],
  ])('%s', async (_, pending, expected) => {
    fake.handlers.take_pending_open_files = () => pending;
    await start();
    expect(fake.sent('open_document')).toEqual(expected ? [{ path: expected }] : []);
  });

  it('without a library folder skips the list and shows the welcome screen', async () => {
    fake.handlers.get_settings = () => ({ libraryPath: null, lastFile: null });
    const root = await start();
    expect(fake.log).not.toContain('get_library');
    expect(fake.log).toContain('take_pending_open_files');
    expect(root.querySelector('.welcome')).not.toBeNull();
    expect(root.querySelector('.app')).toBeNull();
  });

  it('sends its first four calls together and opens nothing before the settings are in', async () => {
    delete fake.handlers.get_settings;
    const root = await start();
    const first = ['get_settings', 'listen open-file', 'listen document-changed', 'take_pending_open_files'];
    expect(fake.log).toEqual(first);
    expect(root.querySelector('.app, .welcome')).toBeNull();
    fake.waiting.find((w) => w.call.cmd === 'get_settings')?.resolve({ libraryPath: '/lib', lastFile: '/lib/last.pdf' });
    await settle(60);
    expect(fake.sent('open_document')).toEqual([{ path: '/lib/last.pdf' }]);
  });

  it('stops when reading the settings fails', async () => {
    fake.handlers.get_settings = () => new Error('boom');
    fake.handlers.take_pending_open_files = () => ['/x/paper.pdf'];
    const root = await start();
    expect(settingsStore.ready).toBe(false);
    expect(fake.log).toEqual(['get_settings', 'listen open-file', 'listen document-changed', 'take_pending_open_files']);
    expect(fake.sent('open_document')).toEqual([]);
    expect(root.innerHTML.replace(/<!---->/g, '')).toBe('');
  });

  it('a failed library list ends only its own branch: the document still opens', async () => {
    fake.handlers.get_library = () => new Error('boom');
    await start();
    expect(fake.log.filter((l) => l.startsWith('listen'))).toEqual(['listen open-file', 'listen document-changed']);
    expect(fake.sent('open_document')).toEqual([{ path: '/lib/last.pdf' }]);
    expect(libraryStore.files).toEqual([]);
  });

  it('opens the document while the library list is still on its way', async () => {
    delete fake.handlers.get_library;
    const root = await start();
    expect(documentStore.docId).toBe(1);
    expect(fake.waiting.map((w) => w.call.cmd)).toEqual(['get_library']);
    // Until the list is in, the sidebar neither says the folder is empty nor counts 0 files.
    const sidebar = () => [root.querySelector('.none')?.textContent, root.querySelector('.file-count')?.textContent];
    expect(sidebar()).toEqual([undefined, '']);
    fake.waiting[0]?.resolve([]);
    await settle();
    flushSync();
    expect(sidebar()).toEqual(['No PDFs in this folder yet', '0 files']);
  });

  it.each([
    ['a file handed over opens without the welcome screen before it', ['/x/paper.pdf'], false],
    ['nothing handed over shows the welcome screen once that is known', [], true],
  ])('without a library folder, %s', async (_, pending, welcome) => {
    delete fake.handlers.take_pending_open_files;
    fake.handlers.get_settings = () => ({ libraryPath: null, lastFile: null });
    const root = await start();
    expect(root.querySelector('.welcome, .app')).toBeNull();
    fake.waiting.find((w) => w.call.cmd === 'take_pending_open_files')?.resolve(pending);
    await settle();
    flushSync();
    expect(root.querySelector('.welcome') !== null).toBe(welcome);
    expect(root.querySelector('main .stub') !== null).toBe(!welcome);
  });

  it('"document-changed" for the open file reads it again; for another file it does nothing', async () => {
    await start();
    fake.emit('document-changed', '/lib/other.pdf');
    await settle();
    expect(fake.sent('open_document')).toEqual([{ path: '/lib/last.pdf' }]);
    fake.emit('document-changed', '/lib/last.pdf');
    await settle();
    expect(fake.sent('open_document')).toEqual([{ path: '/lib/last.pdf' }, { path: '/lib/last.pdf' }]);
    expect(documentStore.docId).toBe(2);
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }]);
  });

  it('a later "open-file" takes the list again and opens its last path', async () => {
    await start();
    fake.handlers.take_pending_open_files = () => ['/x/new.pdf'];
    fake.emit('open-file');
    await settle();
    expect(documentStore.path).toBe('/x/new.pdf');
  });
});

describe('start data served with the page', () => {
  const settings = { libraryPath: '/lib', lastFile: '/lib/last.pdf' };

  // As the shell's start script leaves it.
  function serve(data: unknown): void {
    window.__KORVELIN_START__ = data;
  }

  it.each([
    ['taken by the page itself', false],
    ['handed over by the entry, which took it first', true],
  ])('shows the served document in the first frame and asks for nothing it was given: %s', async (_, byEntry) => {
    serve({ settings, document: { path: '/x/paper.pdf', answer: { ...opened(7), state: { ...opened(7).state, page: 2, pageOffset: 0.25 } } } });
    const root = render(App, byEntry ? { start: takeStartData() } : {});
    // Before any answer could have come back.
    expect(root.querySelector('.app aside')).not.toBeNull();
    expect(root.querySelector('main .stub')).not.toBeNull();
    expect([documentStore.path, documentStore.docId, documentStore.pages.length]).toEqual(['/x/paper.pdf', 7, 2]);
    expect(documentStore.pendingRestore).toEqual({ page: 2, offset: 0.25 });
    await settle(60);
    expect(fake.log).not.toContain('get_settings');
    expect(fake.sent('open_document')).toEqual([]);
    expect(fake.sent('set_last_file')).toEqual([{ path: '/x/paper.pdf' }]);
    // Files handed over after the page was served are still taken.
    expect(fake.log.filter((l) => l !== 'set_last_file').slice(0, 3)).toEqual([
      'listen open-file',
      'listen document-changed',
      'take_pending_open_files',
    ]);
    expect(window.__KORVELIN_START__).toBeUndefined();
  });

  it('a file handed over while the page loaded replaces the served document', async () => {
    serve({ settings, document: { path: '/x/paper.pdf', answer: opened(7) } });
    fake.handlers.take_pending_open_files = () => ['/x/later.pdf'];
    await start();
    expect(fake.sent('open_document')).toEqual([{ path: '/x/later.pdf' }]);
    expect(fake.sent('close_document')).toEqual([{ docId: 7 }]);
    expect([documentStore.path, documentStore.docId]).toEqual(['/x/later.pdf', 1]);
  });

  it('holds the served document back until its first image is in, an error not at all', () => {
    serve({ settings, document: { path: '/x/paper.pdf', answer: opened(7) } });
    const root = render(App, {});
    expect(root.querySelector('.app.held')).not.toBeNull();
    uiStore.firstPictureIn();
    flushSync();
    expect(root.querySelector('.app')?.classList.contains('held')).toBe(false);

    serve({ settings, document: { path: '/x/paper.pdf', error: 'No such file or directory' } });
    const failed = render(App, {});
    expect(failed.querySelector('.app')).not.toBeNull();
    expect(failed.querySelector('.app.held')).toBeNull();
  });

  it('a served open error shows at once, and the last file is not opened instead', async () => {
    serve({ settings: { libraryPath: null, lastFile: '/lib/gone.pdf' }, document: { path: '/lib/gone.pdf', error: 'No such file or directory' } });
    const root = render(App, {});
    expect(root.querySelector('.welcome')).toBeNull();
    expect(root.querySelector('main .stub')).not.toBeNull();
    expect([documentStore.path, documentStore.error, documentStore.docId]).toEqual(['/lib/gone.pdf', 'No such file or directory', null]);
    await settle(60);
    expect(fake.sent('open_document')).toEqual([]);
  });

  it.each([
    ['served settings alone: the page opens the last file itself', { settings }, []],
    ['a served document it cannot read is opened by its path', { settings, document: { path: '/x/paper.pdf', answer: { docId: 'x' } } }, []],
    ['a file handed over wins over a served document it cannot read', { settings, document: { path: '/x/paper.pdf' } }, ['/x/later.pdf']],
  ])('%s', async (_, data, pending) => {
    serve(data);
    fake.handlers.take_pending_open_files = () => pending;
    await start();
    expect(fake.log).not.toContain('get_settings');
    const expected = pending.at(-1) ?? ('document' in data ? '/x/paper.pdf' : '/lib/last.pdf');
    expect(fake.sent('open_document')).toEqual([{ path: expected }]);
    expect(documentStore.path).toBe(expected);
  });

  it('start data it cannot read leaves the page to ask as without it', async () => {
    serve('{"settings": ');
    await start();
    expect(fake.log[0]).toBe('get_settings');
    expect(fake.sent('open_document')).toEqual([{ path: '/lib/last.pdf' }]);
  });
});

describe('menu events', () => {
  it('"Open PDF…" without a library switches from the welcome screen and back on close', async () => {
    fake.handlers.get_settings = () => ({ libraryPath: null, lastFile: null });
    fake.home = '/home/ada';
    const root = await start();
    expect(root.querySelector('.welcome')).not.toBeNull();

    fake.dialogAnswers = ['/x/paper.pdf'];
    fake.emit('menu-open-file');
    await settle();
    flushSync();
    expect(fake.dialogOptions).toEqual([{ multiple: false, filters: [{ name: 'PDF', extensions: ['pdf'] }] }]);
    expect(documentStore.path).toBe('/x/paper.pdf');
    expect(root.querySelector('.welcome')).toBeNull();
    expect(root.querySelector('.none')?.textContent).toBe('No PDFs in this folder yet');
    expect(root.querySelector('.folder-name')?.textContent).toBe('');
    expect(root.querySelector('.file-count')?.textContent).toBe('0 files');

    documentStore.close();
    flushSync();
    expect(root.querySelector('.welcome')).not.toBeNull();
  });

  it('a cancelled file dialog opens nothing', async () => {
    await start();
    const before = fake.sent('open_document').length;
    fake.dialogAnswers = [null];
    fake.emit('menu-open-file');
    await settle();
    expect(fake.sent('open_document')).toHaveLength(before);
  });

  it('"Change Library Folder…" replaces the list at once and keeps the open document', async () => {
    await start();
    fake.handlers.set_library_folder = () => [entry('other.pdf')];
    fake.dialogAnswers = ['/other'];
    fake.emit('menu-change-folder');
    await settle();
    expect(settingsStore.libraryPath).toBe('/other');
    expect(libraryStore.files.map((f) => f.name)).toEqual(['other.pdf']);
    expect(documentStore.path).toBe('/lib/last.pdf');
  });

  it('a folder refused by "Change Library Folder…" is named with its reason and the old library stays', async () => {
    const root = await start();
    const reason = 'cannot read folder /locked: Permission denied (os error 13)';
    fake.handlers.set_library_folder = () => new Error(reason);
    fake.dialogAnswers = ['/locked'];
    fake.emit('menu-change-folder');
    await settle();
    flushSync();
    const notice = root.querySelector('aside [role="alert"]');
    expect(notice?.querySelector('.reason')?.textContent).toBe(reason);
    expect(settingsStore.libraryPath).toBe('/lib');
    expect(libraryStore.files.map((f) => f.name)).toEqual(['a.pdf', 'last.pdf']);

    // Dismissed, it goes; a folder then taken leaves no notice either.
    notice!.querySelector<HTMLButtonElement>('button')!.click();
    flushSync();
    expect(root.querySelector('aside [role="alert"]')).toBeNull();
    fake.dialogAnswers = ['/locked'];
    fake.emit('menu-change-folder');
    await settle();
    flushSync();
    expect(root.querySelector('aside [role="alert"]')).not.toBeNull();
    fake.handlers.set_library_folder = () => [entry('other.pdf')];
    fake.dialogAnswers = ['/other'];
    fake.emit('menu-change-folder');
    await settle();
    flushSync();
    expect(root.querySelector('aside [role="alert"]')).toBeNull();
    expect(settingsStore.libraryPath).toBe('/other');
  });
});

describe('window', () => {
  it('the close request writes a waiting save before the window goes', async () => {
    vi.useFakeTimers();
    try {
      await start();
      documentStore.reportScroll(2, 0.4);
      expect(fake.closeHandlers).toHaveLength(1);
      await expect(fake.requestClose()).resolves.toBe(true);
      expect(fake.log.slice(-2)).toEqual(['save_reading_state', 'destroy']);
      expect(fake.sent('save_reading_state')).toEqual([{ path: '/lib/last.pdf', page: 2, pageOffset: 0.4, zoom: null }]);
    } finally {
      vi.useRealTimers();
    }
  });

});

describe('search shortcut', () => {
  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    window.dispatchEvent(e);
    flushSync();
    return e;
  };

  it.each([
    ['Ctrl+f', { ctrlKey: true, key: 'f' }, true],
    ['Cmd+f', { metaKey: true, key: 'f' }, true],
    ['Ctrl+F (upper case)', { ctrlKey: true, key: 'F' }, false],
    ['f alone', { key: 'f' }, false],
  ])('%s with the sidebar shown', async (_, init, taken) => {
    libraryStore.query = 'notes';
    const root = await start();
    const input = root.querySelector<HTMLInputElement>('aside .search input')!;
    const e = press(init);
    expect(e.defaultPrevented).toBe(taken);
    expect(document.activeElement === input).toBe(taken);
    if (taken) expect([input.selectionStart, input.selectionEnd]).toEqual([0, 5]);
  });

  it.each([
    ['a document open', '/lib/last.pdf'],
    ['the empty screen', null],
  ])('with the sidebar hidden and %s, Ctrl+F shows it and focuses its search', async (_, lastFile) => {
    fake.handlers.get_settings = () => ({ libraryPath: '/lib', lastFile });
    libraryStore.query = 'notes';
    const root = await start();
    root.querySelector<HTMLButtonElement>('header .icon-btn')!.click();
    flushSync();
    expect(root.querySelector('aside')).toBeNull();
    expect(press({ key: 'F', ctrlKey: true }).defaultPrevented).toBe(false);
    expect(root.querySelector('aside')).toBeNull();

    expect(press({ key: 'f', ctrlKey: true }).defaultPrevented).toBe(true);
    const input = root.querySelector<HTMLInputElement>('aside .search input');
    expect(input).not.toBeNull();
    expect(document.activeElement).toBe(input);
    expect([input!.selectionStart, input!.selectionEnd]).toEqual([0, 5]);
    // Hidden and shown again by hand, the field does not grab the focus a second time.
    (document.activeElement as HTMLElement).blur();
    root.querySelector<HTMLButtonElement>('aside header .icon-btn')!.click();
    flushSync();
    uiStore.toggleSidebar();
    flushSync();
    expect(root.querySelector('aside')).not.toBeNull();
    expect(document.activeElement).not.toBe(root.querySelector('aside .search input'));
  });

  it('is not taken on the welcome screen', async () => {
    fake.handlers.get_settings = () => ({ libraryPath: null, lastFile: null });
    const root = await start();
    expect(root.querySelector('.welcome')).not.toBeNull();
    expect(press({ key: 'f', ctrlKey: true }).defaultPrevented).toBe(false);
  });
});
