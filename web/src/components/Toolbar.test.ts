import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { LibraryEntry } from '../bridge';
import { documentStore, libraryStore, uiStore } from '../stores';
import { installFakeShell, settle, type FakeShell } from '../testing/fakeShell';
import Toolbar from './Toolbar.svelte';

const entry = (path: string, pinned: boolean, inLibrary = true): LibraryEntry => ({
  path,
  name: path.slice(path.lastIndexOf('/') + 1),
  relPath: path.slice(1),
  size: 1,
  modified: null,
  pinned,
  inLibrary,
});

let shell: FakeShell;
let target: HTMLElement;
let component: ReturnType<typeof mount> | null = null;
const props = {
  zoomBy: vi.fn<(factor: number) => void>(),
  setZoom: vi.fn<(zoom: number | null) => void>(),
  scrollToPage: vi.fn<(page: number) => void>(),
  zoomPercent: 100,
  pageCount: 12,
};

function render(): void {
  component = mount(Toolbar, { target, props });
  flushSync();
}

function controls(): string[] {
  return [...target.querySelectorAll('.toolbar > *')].map((el) => el.getAttribute('title') ?? el.className.split(' ')[0] ?? '');
}

function openDocument(path: string, docId: number | null): void {
  documentStore.path = path;
  documentStore.docId = docId;
  flushSync();
}

beforeEach(() => {
  shell = installFakeShell();
  shell.handlers.close_document = () => null;
  shell.handlers.set_last_file = () => null;
  shell.handlers.save_reading_state = () => null;
  documentStore.close();
  documentStore.zoom = null;
  documentStore.currentPage = 1;
  libraryStore.files = [];
  uiStore.sidebarOpen = true;
  shell.calls = [];
  target = document.createElement('div');
  document.body.append(target);
  vi.clearAllMocks();
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
  target.remove();
});

describe('controls', () => {
  it('holds only the title and the spacer with nothing open, the toggle first without the sidebar', () => {
    render();
    expect(controls()).toEqual(['title', 'spacer']);
    uiStore.toggleSidebar();
    flushSync();
    expect(controls()).toEqual(['Toggle sidebar', 'title', 'spacer']);
    target.querySelector<HTMLButtonElement>('[title="Toggle sidebar"]')?.click();
    expect(uiStore.sidebarOpen).toBe(true);
  });

  it('shows title, pin and close while loading, and the page and zoom groups once open', () => {
    render();
    openDocument('/lib/Report.PDF', null);
    expect(controls()).toEqual(['title', 'Pin for quick access', 'spacer', 'Close document']);
    expect(target.querySelector('.title')?.textContent).toBe('Report');

    openDocument('/lib/Report.PDF', 3);
    expect(controls()).toEqual(['title', 'Pin for quick access', 'spacer', 'pages', 'zoom', 'Close document']);
    expect([...target.querySelectorAll('.zoom > *')].map((el) => el.getAttribute('title'))).toEqual([
      'Zoom out (Ctrl+\u2212)',
      'Reset to 100%',
      'Zoom in (Ctrl++)',
      'Fit width (Ctrl+0)',
    ]);
    expect(target.querySelector('.count')?.textContent).toBe('/ 12');
    expect(target.querySelector('.pct')?.textContent).toBe('100%');
  });

  it('names the Command key in the zoom titles on a Mac', () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)');
    onTestFinished(() => void vi.restoreAllMocks());
    render();
    openDocument('/lib/a.pdf', 3);
    expect([...target.querySelectorAll('.zoom > .icon-btn')].map((el) => el.getAttribute('title'))).toEqual([
      'Zoom out (\u2318\u2212)',
      'Zoom in (\u2318+)',
      'Fit width (\u23180)',
    ]);
  });

  it('marks the drag regions and not the controls', () => {
    render();
    openDocument('/lib/a.pdf', 3);
    const marked = [...target.querySelectorAll('[data-drag-region]')].map((el) => el.className.split(' ')[0]);
    expect(marked).toEqual(['toolbar', 'title', 'spacer']);
  });

  it('passes the zoom steps, the reset and fit width to the viewer', () => {
    render();
    openDocument('/lib/a.pdf', 3);
    for (const title of ['Zoom out (Ctrl+\u2212)', 'Zoom in (Ctrl++)', 'Reset to 100%', 'Fit width (Ctrl+0)']) {
      target.querySelector<HTMLButtonElement>(`[title="${title}"]`)?.click();
    }
    expect(props.zoomBy.mock.calls).toEqual([[0.8695652173913044], [1.15]]);
    expect(props.setZoom.mock.calls).toEqual([[1], [null]]);
  });

  it('lights fit width only while the zoom is null', () => {
    render();
    openDocument('/lib/a.pdf', 3);
    const fit = () => target.querySelector('[title="Fit width (Ctrl+0)"]');
    expect(fit()?.classList.contains('on')).toBe(true);
    documentStore.zoom = 1.5;
    flushSync();
    expect(fit()?.classList.contains('on')).toBe(false);
  });
});

describe('page-number field', () => {
  it.each([
    { text: '7', page: 7 },
    { text: '0', page: 0 },
    { text: '-3', page: -3 },
    { text: '999', page: 999 },
    { text: ' 12abc', page: 12 },
    { text: 'abc', page: null },
  ])('"$text" jumps to $page and gives up the focus', ({ text, page }) => {
    render();
    openDocument('/lib/a.pdf', 3);
    const field = target.querySelector<HTMLInputElement>('.pages input');
    if (!field) throw new Error('no page field');
    expect(field.getAttribute('aria-label')).toBe('Current page');
    expect(field.getAttribute('inputmode')).toBe('numeric');
    field.focus();
    field.value = text;
    field.dispatchEvent(new Event('change', { bubbles: true }));
    expect(props.scrollToPage.mock.calls).toEqual(page === null ? [] : [[page]]);
    expect(document.activeElement).not.toBe(field);
    // The current page again, until a jump reports another.
    expect(field.value).toBe('1');
  });

  it('shows the current page and is rewritten when it changes', () => {
    render();
    openDocument('/lib/a.pdf', 3);
    const field = target.querySelector<HTMLInputElement>('.pages input');
    expect(field?.value).toBe('1');
    if (field) field.value = 'abc';
    documentStore.currentPage = 5;
    flushSync();
    expect(field?.value).toBe('5');
  });
});

describe('pin', () => {
  it('toggles a library file in place', async () => {
    shell.handlers.set_pinned = () => null;
    libraryStore.files = [entry('/lib/a.pdf', false)];
    render();
    openDocument('/lib/a.pdf', 3);
    target.querySelector<HTMLButtonElement>('.pin')?.click();
    await settle();
    flushSync();
    expect(shell.sent('set_pinned')).toEqual([{ path: '/lib/a.pdf', pinned: true }]);
    const pin = target.querySelector('.pin');
    expect(pin?.getAttribute('title')).toBe('Unpin');
    expect(pin?.classList.contains('pinned')).toBe(true);
    expect(shell.sent('get_library')).toEqual([]);
  });

  it('pins a file from outside the library and fetches the list again', async () => {
    shell.handlers.set_pinned = () => null;
    shell.handlers.get_library = () => [entry('/elsewhere/b.pdf', true, false)];
    render();
    openDocument('/elsewhere/b.pdf', null);
    target.querySelector<HTMLButtonElement>('.pin')?.click();
    await settle();
    flushSync();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['set_pinned', 'get_library']);
    expect(target.querySelector('.pin')?.getAttribute('title')).toBe('Unpin');
  });

  it('leaves the pin as it was when pinning fails', async () => {
    shell.handlers.set_pinned = () => new Error('failed to save');
    libraryStore.files = [entry('/lib/a.pdf', false)];
    render();
    openDocument('/lib/a.pdf', 3);
    target.querySelector<HTMLButtonElement>('.pin')?.click();
    await settle();
    flushSync();
    expect(target.querySelector('.pin')?.getAttribute('title')).toBe('Pin for quick access');
  });
});

it('saves the position before closing the document', async () => {
  render();
  openDocument('/lib/a.pdf', 3);
  documentStore.currentPage = 4;
  target.querySelector<HTMLButtonElement>('[title="Close document"]')?.click();
  await settle();
  flushSync();
  expect(shell.calls.map((c) => c.cmd)).toEqual(['save_reading_state', 'close_document', 'set_last_file']);
  expect(shell.sent('save_reading_state')[0]).toMatchObject({ path: '/lib/a.pdf', page: 4 });
  expect(shell.sent('set_last_file')).toEqual([{ path: null }]);
  expect(documentStore.path).toBeNull();
  expect(controls()).toEqual(['title', 'spacer']);
});
