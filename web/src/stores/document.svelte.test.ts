import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OpenDocumentResponse } from '../bridge';
import { FakeShell, installFakeShell, settle } from '../testing/fakeShell';
import { DocumentStore, SAVE_DELAY_MS, documentName } from './document.svelte';

function answer(docId: number, pageCount = 3, page = 1, pageOffset = 0, zoom: number | null = null): OpenDocumentResponse {
  return {
    docId,
    pageCount,
    pages: Array.from({ length: pageCount }, () => ({ width: 612, height: 792 })),
    state: { pinned: false, page, pageOffset, zoom, lastOpened: 1 },
  };
}

function snapshot(s: DocumentStore) {
  return { path: s.path, docId: s.docId, loading: s.loading, error: s.error };
}

let fake: FakeShell;
let store: DocumentStore;

beforeEach(() => {
  fake = installFakeShell();
  fake.handlers = { close_document: () => null, set_last_file: () => null, save_reading_state: () => null };
  store = new DocumentStore();
});

describe('open', () => {
  it('applies the answer and names the file last opened', async () => {
    const done = store.open('/lib/a.pdf');
    await settle();
    expect(snapshot(store)).toEqual({ path: '/lib/a.pdf', docId: null, loading: true, error: null });
    fake.pending('open_document').resolve(answer(7, 12, 4, 0.25, 1.5));
    await done;
    expect(snapshot(store)).toEqual({ path: '/lib/a.pdf', docId: 7, loading: false, error: null });
    expect(store.pages).toHaveLength(12);
    expect(store.zoom).toBe(1.5);
    expect(store.currentPage).toBe(4);
    expect(store.pendingRestore).toEqual({ page: 4, offset: 0.25 });
    expect(store.lastPageOffset).toBe(0.25);
    expect(fake.sent('set_last_file')).toEqual([{ path: '/lib/a.pdf' }]);
  });

  it.each([
    ['page 0', 0, 12, 1],
    ['page past the end', 40, 12, 12],
    ['no pages', 5, 0, 1],
    ['a page inside', 3, 12, 3],
  ])('clamps the saved page: %s', async (_, page, pageCount, expected) => {
    fake.handlers.open_document = () => answer(1, pageCount, page);
    await store.open('/a.pdf');
    expect(store.currentPage).toBe(expected);
    expect(store.pendingRestore?.page).toBe(expected);
  });

  it('B while A loads: A only closes its document, B wins', async () => {
    const a = store.open('/a.pdf');
    await settle();
    const b = store.open('/b.pdf');
    await settle();
    fake.pending('open_document').resolve(answer(1));
    await a;
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }]);
    expect(snapshot(store)).toEqual({ path: '/b.pdf', docId: null, loading: true, error: null });
    fake.pending('open_document').resolve(answer(2));
    await b;
    expect(snapshot(store)).toEqual({ path: '/b.pdf', docId: 2, loading: false, error: null });
    expect(fake.sent('set_last_file')).toEqual([{ path: '/b.pdf' }]);
  });

  it('B while A loads, B failing: Failed with B and A closed', async () => {
    const a = store.open('/a.pdf');
    await settle();
    const b = store.open('/b.pdf');
    await settle();
    fake.pending('open_document', 1).reject('failed to open /b.pdf: bad');
    await b;
    expect(snapshot(store)).toEqual({ path: '/b.pdf', docId: null, loading: false, error: 'failed to open /b.pdf: bad' });
    fake.pending('open_document').resolve(answer(1));
    await a;
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }]);
    expect(snapshot(store)).toEqual({ path: '/b.pdf', docId: null, loading: false, error: 'failed to open /b.pdf: bad' });
  });

  it('close while A loads: the late answer only closes its document', async () => {
    const a = store.open('/a.pdf');
    await settle();
    store.close();
    fake.pending('open_document').resolve(answer(5));
    await a;
    expect(snapshot(store)).toEqual({ path: null, docId: null, loading: false, error: null });
    expect(fake.sent('close_document')).toEqual([{ docId: 5 }]);
    expect(fake.sent('set_last_file')).toEqual([{ path: null }]);
  });

  it('a late failure after close changes nothing', async () => {
    const a = store.open('/a.pdf');
    await settle();
    store.close();
    fake.pending('open_document').reject('failed');
    await a;
    expect(snapshot(store)).toEqual({ path: null, docId: null, loading: false, error: null });
  });

  it.each([
    ['while it loads', false],
    ['once it is open', true],
  ])('the path already held does nothing %s', async (_, answered) => {
    const first = store.open('/a.pdf');
    await settle();
    if (answered) {
      fake.pending('open_document').resolve(answer(1));
      await first;
    }
    const before = fake.calls.length;
    await store.open('/a.pdf');
    expect(fake.calls.length).toBe(before);
  });

  it('a failed open of the same path is tried again', async () => {
    fake.handlers.open_document = () => new Error('failed to open /a.pdf: not a PDF file or corrupted');
    await store.open('/a.pdf');
    expect(snapshot(store)).toEqual({
      path: '/a.pdf',
      docId: null,
      loading: false,
      error: 'failed to open /a.pdf: not a PDF file or corrupted',
    });
    delete fake.handlers.open_document;
    const retry = store.open('/a.pdf');
    await settle();
    expect(snapshot(store)).toEqual({ path: '/a.pdf', docId: null, loading: true, error: null });
    fake.pending('open_document').resolve(answer(3));
    await retry;
    expect(fake.sent('open_document')).toHaveLength(2);
    expect(snapshot(store)).toEqual({ path: '/a.pdf', docId: 3, loading: false, error: null });
  });

  it('A, B, A before any answer: the first answer for A is closed, not applied', async () => {
    const runs = [store.open('/a.pdf')];
    await settle();
    runs.push(store.open('/b.pdf'));
    await settle();
    runs.push(store.open('/a.pdf'));
    await settle();
    fake.pending('open_document').resolve(answer(1));
    fake.pending('open_document').resolve(answer(2));
    fake.pending('open_document').resolve(answer(3));
    await Promise.all(runs);
    expect(snapshot(store)).toEqual({ path: '/a.pdf', docId: 3, loading: false, error: null });
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }, { docId: 2 }]);
  });

  it('saves the position of the document being left under its own path first', async () => {
    fake.handlers.open_document = (args) => answer(args.path === '/a.pdf' ? 1 : 2);
    await store.open('/a.pdf');
    store.reportScroll(2, 0.5);
    await store.open('/b.pdf');
    const order = fake.calls.map((c) => c.cmd).filter((c) => c !== 'set_last_file');
    expect(order).toEqual(['open_document', 'save_reading_state', 'close_document', 'open_document']);
    expect(fake.sent('save_reading_state')).toEqual([{ path: '/a.pdf', page: 2, pageOffset: 0.5, zoom: null }]);
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }]);
  });
});

describe('reload after the file changed', () => {
  async function openAt(page: number, offset: number, zoom: number | null = 1.5): Promise<void> {
    fake.handlers.open_document = () => answer(1, 10, page, offset, zoom);
    await store.open('/a.pdf');
  }

  it('keeps the old pages until the new document is in, then the same place and zoom', async () => {
    await openAt(6, 0.3);
    store.reportScroll(7, 0.4);
    store.setZoom(2);
    delete fake.handlers.open_document;
    const reload = store.reload('/a.pdf');
    await settle();
    expect(snapshot(store)).toEqual({ path: '/a.pdf', docId: 1, loading: false, error: null });
    expect(store.pages).toHaveLength(10);
    // The saved state of the answer is not where the reader is.
    fake.pending('open_document').resolve(answer(2, 14, 1, 0, null));
    await reload;
    expect(snapshot(store)).toEqual({ path: '/a.pdf', docId: 2, loading: false, error: null });
    expect(store.pages).toHaveLength(14);
    expect(store.pendingRestore).toEqual({ page: 7, offset: 0.4 });
    expect(store.zoom).toBe(2);
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }]);
  });

  it('a page that is gone: the new last page, at its top', async () => {
    await openAt(9, 0.5);
    fake.handlers.open_document = () => answer(2, 4);
    await store.reload('/a.pdf');
    expect(store.currentPage).toBe(4);
    expect(store.pendingRestore).toEqual({ page: 4, offset: 0 });
  });

  it('a file that no longer opens shows its error; once whole it opens at the place it had', async () => {
    await openAt(6, 0.3);
    fake.handlers.open_document = () => new Error('failed to open /a.pdf: not a PDF file or corrupted');
    await store.reload('/a.pdf');
    expect(snapshot(store)).toEqual({
      path: '/a.pdf',
      docId: null,
      loading: false,
      error: 'failed to open /a.pdf: not a PDF file or corrupted',
    });
    expect(store.pages).toEqual([]);
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }]);
    expect(fake.sent('save_reading_state')).toEqual([{ path: '/a.pdf', page: 6, pageOffset: 0.3, zoom: 1.5 }]);
    fake.handlers.open_document = () => answer(2, 10, 6, 0.3);
    await store.reload('/a.pdf');
    expect(snapshot(store)).toEqual({ path: '/a.pdf', docId: 2, loading: false, error: null });
    expect(store.pendingRestore).toEqual({ page: 6, offset: 0.3 });
  });

  it('a change while the file is being read reads it once more', async () => {
    const open = store.open('/a.pdf');
    await settle();
    void store.reload('/a.pdf');
    fake.pending('open_document').resolve(answer(1));
    await open;
    await settle();
    fake.pending('open_document').resolve(answer(2));
    await settle();
    expect(store.docId).toBe(2);
    expect(fake.sent('open_document')).toHaveLength(2);
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }]);
  });

  it('another file, or nothing open, is not read', async () => {
    await store.reload('/a.pdf');
    await openAt(1, 0);
    await store.reload('/b.pdf');
    expect(fake.sent('open_document')).toHaveLength(1);
  });

  it('an open of another file meanwhile wins', async () => {
    await openAt(1, 0);
    delete fake.handlers.open_document;
    const reload = store.reload('/a.pdf');
    await settle();
    const other = store.open('/b.pdf');
    await settle();
    fake.pending('open_document').resolve(answer(2));
    await reload;
    fake.pending('open_document').resolve(answer(3));
    await other;
    expect(snapshot(store)).toEqual({ path: '/b.pdf', docId: 3, loading: false, error: null });
    expect(fake.sent('close_document')).toEqual([{ docId: 1 }, { docId: 2 }]);
  });
});

describe('delayed save', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('three reports 300 ms apart give one save with the third position', async () => {
    fake.handlers.open_document = () => answer(1, 10);
    await store.open('/a.pdf');
    store.reportScroll(2, 0.1);
    vi.advanceTimersByTime(300);
    store.reportScroll(3, 0.2);
    vi.advanceTimersByTime(300);
    store.reportScroll(4, 0.3);
    vi.advanceTimersByTime(SAVE_DELAY_MS - 1);
    expect(fake.sent('save_reading_state')).toEqual([]);
    vi.advanceTimersByTime(1);
    await settle();
    expect(fake.sent('save_reading_state')).toEqual([{ path: '/a.pdf', page: 4, pageOffset: 0.3, zoom: null }]);
    vi.advanceTimersByTime(10 * SAVE_DELAY_MS);
    expect(fake.sent('save_reading_state')).toHaveLength(1);
  });

  it('saves the values of the moment of saving, zoom included', async () => {
    fake.handlers.open_document = () => answer(1, 10);
    await store.open('/a.pdf');
    store.reportScroll(2, 0.1);
    store.setZoom(2);
    store.currentPage = 5;
    await store.flushSave();
    expect(fake.sent('save_reading_state')).toEqual([{ path: '/a.pdf', page: 5, pageOffset: 0.1, zoom: 2 }]);
    expect(store.saveTimer).toBeNull();
    vi.advanceTimersByTime(10 * SAVE_DELAY_MS);
    expect(fake.sent('save_reading_state')).toHaveLength(1);
  });

  it('sends nothing with nothing open, while loading, or after close', async () => {
    await store.flushSave();
    store.reportScroll(2, 0.5);
    expect(store.saveTimer).toBeNull();

    const loading = store.open('/a.pdf');
    await settle();
    store.reportScroll(2, 0.5);
    expect(store.saveTimer).not.toBeNull();
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    await settle();

    fake.pending('open_document').resolve(answer(1));
    await loading;
    store.reportScroll(3, 0.5);
    store.close();
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    await settle();
    expect(fake.sent('save_reading_state')).toEqual([]);
  });

  it('swallows a failed save', async () => {
    fake.handlers.open_document = () => answer(1);
    fake.handlers.save_reading_state = () => new Error('disk full');
    await store.open('/a.pdf');
    store.reportScroll(1, 0.5);
    await expect(store.flushSave()).resolves.toBeUndefined();
  });
});

it.each([
  [null, ''],
  ['/x/Report.PDF', 'Report'],
  ['/x/notes.pdf.bak', 'notes.pdf.bak'],
  ['/x/y/paper.pdf', 'paper'],
  ['plain.pdf', 'plain'],
  ['/x/caf\uefe9.PDF', 'caf\ufffd'],
])('name of %s is "%s"', (path, name) => {
  store.path = path;
  expect(store.name).toBe(name);
  expect(documentName(path)).toBe(name);
});
