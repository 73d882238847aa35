import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { flushSync } from 'svelte';
import { documentStore, libraryStore, settingsStore, uiStore } from '../stores';
import type { LibraryEntry } from '../bridge';
import { entry } from '../testing/entries';
import { FakeShell, installFakeShell, settle } from '../testing/fakeShell';
import { render } from '../testing/render';
import { resetStores } from '../testing/resetStores';
import Sidebar from './Sidebar.svelte';

let fake: FakeShell;

beforeEach(() => {
  resetStores();
  fake = installFakeShell();
  fake.handlers = { set_last_file: () => null, close_document: () => null, save_reading_state: () => null };
  settingsStore.libraryPath = '/lib';
});

const texts = (root: HTMLElement, selector: string) =>
  [...root.querySelectorAll(selector)].map((e) => e.textContent?.trim());

const library = [
  entry('annual-report.pdf', { pinned: true }),
  entry('work/q1/report-q1.pdf'),
  entry('work/notes.pdf'),
  entry('Archive/old.pdf'),
  entry('/ext/Report-draft.pdf', { inLibrary: false, pinned: true }),
];

async function show(files = library): Promise<HTMLElement> {
  libraryStore.setFiles(files);
  const root = render(Sidebar, {});
  await settle();
  flushSync();
  return root;
}

describe('list', () => {
  it('shows Pinned, then Files with folders first and top-level files after', async () => {
    const root = await show();
    expect(texts(root, '.section')).toEqual(['Pinned', 'Files']);
    expect(texts(root, '.list .item .name')).toEqual(['annual-report.pdf', 'Report-draft.pdf', 'annual-report.pdf']);
    expect(texts(root, '.list .dir')).toEqual([]);
    expect(texts(root, '.folder .fname')).toEqual(['Archive', 'work']);
    expect(texts(root, '.file-count')).toEqual(['4 files']);
  });

  it('a query lists every match under Results with folder lines; the count stays the library', async () => {
    libraryStore.query = 'report';
    const root = await show();
    expect(texts(root, '.section')).toEqual(['Results']);
    expect(texts(root, '.name')).toEqual(['annual-report.pdf', 'report-q1.pdf', 'Report-draft.pdf']);
    expect(texts(root, '.dir')).toEqual(['work/q1', '/ext']);
    expect(texts(root, '.file-count')).toEqual(['4 files']);
    expect(root.querySelector('.folder')).toBeNull();
  });

  it.each([
    ['a query of blanks keeps the normal view', '   ', ['Pinned', 'Files'], null],
    ['no match', 'zzz', ['Results'], 'No matches'],
  ])('%s', async (_, query, sections, none) => {
    libraryStore.query = query;
    const root = await show();
    expect(texts(root, '.section')).toEqual(sections);
    expect(root.querySelector('.none')?.textContent ?? null).toBe(none);
  });

  it('an empty library says so and counts 0 files; 1 file is singular', async () => {
    const root = await show([]);
    expect(texts(root, '.section')).toEqual(['Files']);
    expect(texts(root, '.none')).toEqual(['No PDFs in this folder yet']);
    expect(texts(root, '.file-count')).toEqual(['0 files']);
    libraryStore.setFiles([entry('a.pdf')]);
    flushSync();
    expect(texts(root, '.file-count')).toEqual(['1 file']);
  });

  it('a library folder that is not there says so with its path, and lists again once back', async () => {
    const root = await show();
    await libraryStore.listen();
    fake.emit('library-folder', { present: false });
    fake.emit('library-changed', [library[4]]);
    flushSync();
    expect(root.textContent).not.toContain('No PDFs in this folder yet');
    expect(root.querySelector('.not-there')?.textContent).toContain('The library folder is not there');
    expect(texts(root, '.not-there .where')).toEqual(['/lib']);
    expect(texts(root, '.section')).toEqual(['Pinned', 'Files']);

    fake.emit('library-changed', library);
    fake.emit('library-folder', { present: true });
    flushSync();
    expect(root.querySelector('.not-there')).toBeNull();
    expect(texts(root, '.folder .fname')).toEqual(['Archive', 'work']);

    // Back but emptied: an empty folder, not a missing one.
    fake.emit('library-changed', []);
    flushSync();
    expect(texts(root, '.none')).toEqual(['No PDFs in this folder yet']);
  });

  it('names the Command key in the search placeholder on a Mac', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)');
    onTestFinished(() => void vi.restoreAllMocks());
    const root = await show();
    expect(root.querySelector('input')!.placeholder).toBe('Search files  \u2318F');
  });

  it('typing updates the query and a new query updates the field', async () => {
    const root = await show();
    const input = root.querySelector('input')!;
    expect(input.placeholder).toBe('Search files  Ctrl+F');
    input.value = 'notes';
    input.dispatchEvent(new Event('input'));
    flushSync();
    expect(libraryStore.query).toBe('notes');
    expect(texts(root, '.name')).toEqual(['notes.pdf']);
    libraryStore.query = 'old';
    flushSync();
    expect(input.value).toBe('old');
  });
});

describe('rows', () => {
  it('folder rows toggle on click and Enter, not on space, and indent their contents', async () => {
    const root = await show();
    const work = [...root.querySelectorAll<HTMLElement>('.folder')].find((e) => e.textContent?.includes('work'))!;
    work.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    flushSync();
    expect(libraryStore.expanded.has('work')).toBe(false);
    work.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    flushSync();
    expect(libraryStore.expanded.has('work')).toBe(true);
    expect(texts(root, '.fname')).toEqual(['Archive', 'work', 'q1']);
    const q1 = [...root.querySelectorAll<HTMLElement>('.folder')].at(-1)!;
    expect(q1.style.paddingLeft).toBe('22px');
    const notes = [...root.querySelectorAll<HTMLElement>('.item')].find((e) => e.textContent?.includes('notes'))!;
    expect(notes.style.paddingLeft).toBe('22px');
    q1.click();
    flushSync();
    const inner = [...root.querySelectorAll<HTMLElement>('.item')].find((e) => e.textContent?.includes('report-q1'))!;
    expect(inner.style.paddingLeft).toBe('36px');
    work.click();
    flushSync();
    expect(texts(root, '.fname')).toEqual(['Archive', 'work']);
  });

  it('a file row opens its file on click or Enter and is marked active wherever listed', async () => {
    fake.handlers.open_document = () => ({
      docId: 1,
      pageCount: 1,
      pages: [{ width: 1, height: 1 }],
      state: { pinned: true, page: 1, pageOffset: 0, zoom: null, lastOpened: 1 },
    });
    const root = await show();
    const rows = () => [...root.querySelectorAll<HTMLElement>('.item')].filter((e) => e.textContent?.includes('annual'));
    expect(rows()).toHaveLength(2);
    expect(rows()[0]!.title).toBe('annual-report.pdf \u00b7 2 KB');
    rows()[0]!.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    await settle();
    expect(fake.sent('open_document')).toEqual([]);
    rows()[1]!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    flushSync();
    expect(fake.sent('open_document')).toEqual([{ path: '/lib/annual-report.pdf' }]);
    expect(rows().map((r) => r.classList.contains('active'))).toEqual([true, true]);
    const draft = [...root.querySelectorAll<HTMLElement>('.item')].find((e) => e.textContent?.includes('draft'))!;
    expect(draft.title).toBe('/ext/Report-draft.pdf \u00b7 2 KB');
    draft.click();
    await settle();
    expect(documentStore.path).toBe('/ext/Report-draft.pdf');
  });
});

describe('footer path', () => {
  it.each([
    ['below the home folder', '/home/ada', '/home/ada/Documents/Papers', '~/Documents/Papers'],
    ['the home folder itself', '/home/ada/', '/home/ada', '~'],
    ['home followed by another character', '/home/ada', '/home/adam/x', '/home/adam/x'],
    ['a failed look-up', new Error('no home'), '/home/ada/x', '/home/ada/x'],
  ])('%s', async (_, home, libraryPath, shown) => {
    fake.home = home;
    settingsStore.libraryPath = libraryPath;
    const root = await show();
    const name = root.querySelector<HTMLElement>('.folder-name')!;
    expect(name.textContent).toBe(shown);
    expect(name.title).toBe(libraryPath);
  });
});

describe('header', () => {
  it('the toggle button hides the sidebar', async () => {
    const root = await show();
    const button = root.querySelector<HTMLButtonElement>('header .icon-btn')!;
    expect(button.title).toBe('Toggle sidebar');
    expect(root.querySelector('header')!.hasAttribute('data-drag-region')).toBe(true);
    button.click();
    expect(uiStore.sidebarOpen).toBe(false);
  });
});

// The sidebar over `files` in a list 300 px high whose scroll position the test sets.
async function scrolledList(files: LibraryEntry[]): Promise<{ root: HTMLElement; scrollTo: (top: number) => void }> {
  const root = await show(files);
  const list = root.querySelector<HTMLElement>('.list')!;
  let top = 0;
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 300 });
  Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) });
  const scrollTo = (y: number) => {
    list.scrollTop = y;
    list.dispatchEvent(new Event('scroll'));
    flushSync();
  };
  scrollTo(0);
  return { root, scrollTo };
}

describe('long results', () => {
  // 1,000 matches: even rows sit at the top level (one line), odd rows carry a folder line.
  const many = Array.from({ length: 1000 }, (_, i) => entry(i % 2 ? `f${i}/doc-${i}.pdf` : `doc-${i}.pdf`));
  const rowsHeight = 500 * 34 + 500 * 41.2;

  const scrolled = () => {
    libraryStore.query = 'doc';
    return scrolledList(many);
  };

  const rendered = (root: HTMLElement) => texts(root, '.results .name');
  const padding = (root: HTMLElement) => {
    const box = root.querySelector<HTMLElement>('.results')!;
    return [parseFloat(box.style.paddingTop), parseFloat(box.style.paddingBottom)];
  };
  const heightOf = (root: HTMLElement) => {
    const [top, bottom] = padding(root);
    const rows = [...root.querySelectorAll('.results .item')];
    return top! + bottom! + rows.reduce((h, r) => h + (r.querySelector('.dir') ? 41.2 : 34), 0);
  };

  it('renders only the rows near the view and keeps the height of the whole list', async () => {
    const { root, scrollTo } = await scrolled();
    // Rows 0-7 fill 300 px (a pair of rows takes 75.2 px), then 8 more.
    expect(rendered(root)).toEqual(many.slice(0, 16).map((f) => f.name));
    expect(padding(root)[0]).toBe(0);
    expect(heightOf(root)).toBeCloseTo(rowsHeight, 6);

    // Row 500 starts at 250 pairs of rows; half a pixel in keeps the sums' rounding out of it.
    scrollTo(250 * 75.2 + 0.5);
    expect(rendered(root)).toEqual(many.slice(492, 516).map((f) => f.name));
    expect(padding(root)[0]).toBeCloseTo(246 * 75.2, 6);
    expect(heightOf(root)).toBeCloseTo(rowsHeight, 6);
    expect(texts(root, '.results .item:first-child .dir')).toEqual([]);
    expect(texts(root, '.results .item:nth-child(2) .dir')).toEqual(['f493']);
  });

  it('the last row is reachable at the bottom, and a rendered row still opens its file', async () => {
    fake.handlers.open_document = () => ({
      docId: 1,
      pageCount: 1,
      pages: [{ width: 1, height: 1 }],
      state: { pinned: false, page: 1, pageOffset: 0, zoom: null, lastOpened: 1 },
    });
    const { root, scrollTo } = await scrolled();
    scrollTo(rowsHeight - 300);
    expect(rendered(root).at(-1)).toBe('doc-999.pdf');
    expect(padding(root)[1]).toBe(0);
    expect(heightOf(root)).toBeCloseTo(rowsHeight, 6);
    const last = [...root.querySelectorAll<HTMLElement>('.results .item')].at(-1)!;
    last.click();
    await settle();
    expect(documentStore.path).toBe('/lib/f999/doc-999.pdf');
  });

  it('a narrower query while scrolled far down still shows its matches', async () => {
    const { root, scrollTo } = await scrolled();
    scrollTo(250 * 75.2);
    libraryStore.query = 'doc-99';
    flushSync();
    expect(rendered(root)).toEqual(['doc-99.pdf', 'doc-990.pdf', 'doc-991.pdf', 'doc-992.pdf', 'doc-993.pdf',
      'doc-994.pdf', 'doc-995.pdf', 'doc-996.pdf', 'doc-997.pdf', 'doc-998.pdf', 'doc-999.pdf']);
    expect(root.querySelector('.none')).toBeNull();
  });

  it('uses the row heights the page lays out', async () => {
    const box = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const h = this.classList.contains('item') ? (this.querySelector('.dir') ? 45 : 30) : 0;
      return { x: 0, y: 0, top: 0, left: 0, right: 0, bottom: h, width: 0, height: h, toJSON: () => ({}) } as DOMRect;
    });
    try {
      const { root, scrollTo } = await scrolled();
      scrollTo(250 * 75);
      expect(rendered(root)[0]).toBe('doc-492.pdf');
      const [top, bottom] = padding(root);
      const rows = [...root.querySelectorAll('.results .item')].map((r) => (r.querySelector('.dir') ? 45 : 30));
      expect(top).toBe(246 * 75);
      expect(top! + bottom! + rows.reduce((a, b) => a + b, 0)).toBe(1000 * 37.5);
    } finally {
      box.mockRestore();
    }
  });
});

describe('a large open folder', () => {
  // big/ holds 1,000 files; top.pdf lies beside it. Every tree row is 34 px high.
  const big = Array.from({ length: 1000 }, (_, i) => entry(`big/doc-${String(i).padStart(4, '0')}.pdf`));
  const files = [...big, entry('top.pdf')];
  const rowsHeight = 1002 * 34;
  const rendered = (root: HTMLElement) =>
    [...root.querySelectorAll<HTMLElement>('.tree > .item, .tree > .folder')].map(
      (e) => `${e.style.paddingLeft} ${e.querySelector('.name, .fname')!.textContent}`,
    );
  const heightOf = (root: HTMLElement) => {
    const tree = root.querySelector<HTMLElement>('.tree')!;
    const rows = [...tree.children].map((e) => (e.hasAttribute('data-gap') ? parseFloat((e as HTMLElement).style.height) : 34));
    return parseFloat(tree.style.paddingTop) + parseFloat(tree.style.paddingBottom) + rows.reduce((a, b) => a + b, 0);
  };
  const rowNamed = (root: HTMLElement, text: string) =>
    [...root.querySelectorAll<HTMLElement>('.tree > .item, .tree > .folder')].find((e) => e.textContent?.trim() === text)!;
  const tab = (el: Element, shiftKey = false) => {
    const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const focusedName = () => document.activeElement?.textContent?.trim();

  async function opened() {
    libraryStore.expanded.add('big');
    return scrolledList(files);
  }

  it('builds only the rows near the view, in tree order, with their indent', async () => {
    const { root, scrollTo } = await opened();
    // The folder row and 8 files fill 300 px, then 8 more.
    expect(rendered(root)).toEqual(['8px big', ...big.slice(0, 16).map((f) => `22px ${f.name}`)]);
    expect(heightOf(root)).toBe(rowsHeight);

    // Row 500 (file 499) starts at 17,000 px; the rows start below the section title (no layout here: 0).
    scrollTo(500 * 34);
    expect(rendered(root)).toEqual(big.slice(491, 516).map((f) => `22px ${f.name}`));
    expect(heightOf(root)).toBe(rowsHeight);

    scrollTo(rowsHeight - 300);
    expect(rendered(root).slice(-2)).toEqual(['22px doc-0999.pdf', '8px top.pdf']);
    expect(parseFloat(root.querySelector<HTMLElement>('.tree')!.style.paddingBottom)).toBe(0);
  });

  it('closing the folder while scrolled far down shows the short tree', async () => {
    const { root, scrollTo } = await opened();
    scrollTo(500 * 34);
    libraryStore.toggleDir('big');
    flushSync();
    expect(rendered(root)).toEqual(['8px big', '8px top.pdf']);
  });

  it('a new list from the disk updates the open folder in place', async () => {
    const { root } = await opened();
    const second = root.querySelectorAll('.tree > .item')[1];
    libraryStore.setFiles([entry('big/a-first.pdf'), ...files.filter((f) => f.name !== 'doc-0000.pdf')]);
    flushSync();
    expect(rendered(root).slice(0, 3)).toEqual(['8px big', '22px a-first.pdf', '22px doc-0001.pdf']);
    expect(root.querySelectorAll('.tree > .item')[1]).toBe(second);
  });

  it('keeps the focused row built while scrolled away, in its place, and Tab goes on from it', async () => {
    const { root, scrollTo } = await opened();
    rowNamed(root, 'doc-0003.pdf').focus();
    scrollTo(500 * 34);
    expect(rendered(root)).toEqual(['22px doc-0003.pdf', ...big.slice(491, 516).map((f) => `22px ${f.name}`)]);
    expect(heightOf(root)).toBe(rowsHeight);
    expect(parseFloat(root.querySelector<HTMLElement>('.tree')!.style.paddingTop)).toBe(4 * 34);

    // Tab reaches the next row although it was not built, and brings it into view.
    const list = root.querySelector<HTMLElement>('.list')!;
    expect(tab(document.activeElement!)).toBe(true);
    expect(focusedName()).toBe('doc-0004.pdf');
    expect(list.scrollTop).toBe(5 * 34);
    expect(tab(document.activeElement!, true)).toBe(true);
    expect(tab(document.activeElement!, true)).toBe(true);
    expect(focusedName()).toBe('doc-0002.pdf');

    // Focus far below the window, then scrolled to the top: the row stays, after the window.
    scrollTo(rowsHeight - 300);
    rowNamed(root, 'doc-0990.pdf').focus();
    scrollTo(0);
    expect(rendered(root).at(-1)).toBe('22px doc-0990.pdf');
    expect(heightOf(root)).toBe(rowsHeight);
    expect(tab(document.activeElement!, true)).toBe(true);
    expect(focusedName()).toBe('doc-0989.pdf');
  });

  it('Tab past the last row and Shift+Tab before the first are left to the browser', async () => {
    const { root, scrollTo } = await opened();
    expect(tab(rowNamed(root, 'big'), true)).toBe(false);
    scrollTo(rowsHeight - 300);
    expect(tab(rowNamed(root, 'top.pdf'))).toBe(false);
  });

  it('entering the list by Tab from before it starts at its first row, by Shift+Tab from after it at its last', async () => {
    const { root, scrollTo } = await opened();
    const list = root.querySelector<HTMLElement>('.list')!;
    const after = document.createElement('button');
    document.body.append(after);
    for (const [from, y, firstBuilt, want] of [
      [root.querySelector('input')!, 500 * 34, 'doc-0491.pdf', 'big'],
      [after, 300 * 34, 'doc-0315.pdf', 'top.pdf'],
    ] as const) {
      scrollTo(y);
      from.focus();
      // The browser moves the focus to the nearest row built, one beyond the view's edge.
      const rows = [...root.querySelectorAll<HTMLElement>('.tree > .item, .tree > .folder')];
      const edge = from === after ? rows.at(-1)! : rows[0]!;
      expect(edge.textContent?.trim()).toBe(firstBuilt);
      edge.focus();
      flushSync();
      expect(focusedName()).toBe(want);
      expect(list.scrollTop).toBe(want === 'big' ? 0 : rowsHeight - 300);
    }
  });
});
