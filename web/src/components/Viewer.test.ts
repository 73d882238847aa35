import { flushSync, mount, tick, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FileState, PageSize } from '../bridge';
import { documentStore } from '../stores';
import { installFakeShell, settle, type FakeShell } from '../testing/fakeShell';
import { LAYERS_WAIT_MS } from '../viewer/constants';
import { firstImageUrls } from '../viewer/firstImages';
import { linkLayerCache, textLayerCache } from '../viewer/layers';
import Viewer from './Viewer.svelte';

// jsdom lays nothing out: the scroll element's size comes from here, and size changes are
// delivered by hand. With `bar` set, a vertical scroll bar of that width takes its share of
// the client width while the canvas is taller than the viewport, as in the web view, where
// the element's own box (all the size observer watches) stays the same.
const viewport = { width: 0, height: 800, bar: 0 };
let resizeCallbacks: (() => void)[] = [];

class FakeResizeObserver {
  constructor(private readonly callback: () => void) {}
  observe(): void {
    resizeCallbacks.push(this.callback);
  }
  disconnect(): void {
    resizeCallbacks = resizeCallbacks.filter((c) => c !== this.callback);
  }
}

class FakeImage {
  static sources: string[] = [];
  onload: (() => void) | null = null;
  set src(url: string) {
    FakeImage.sources.push(url);
  }
}

let shell: FakeShell;
let target: HTMLElement;
let component: ReturnType<typeof mount> | null = null;
let documents = 0;

const letter: PageSize = { width: 612, height: 792 };
// In fit width at 668 px the scale is 1: page i (0-based) starts at 28 + 812 i.
const topOf = (i: number, scale = 1) => 28 + i * (792 * scale + 20);

function scroller(): HTMLElement {
  const element = target.querySelector<HTMLElement>('.scroll');
  if (!element) throw new Error('no scroll element');
  return element;
}

async function update(): Promise<void> {
  flushSync();
  await tick();
  await settle();
  flushSync();
}

async function resize(width: number, height = viewport.height): Promise<void> {
  viewport.width = width;
  viewport.height = height;
  for (const callback of resizeCallbacks) callback();
  await update();
}

async function scrollTo(y: number): Promise<void> {
  scroller().scrollTop = y;
  scroller().dispatchEvent(new Event('scroll'));
  await update();
}

async function open(state: Partial<FileState> = {}, pages: PageSize[] = Array(10).fill(letter)): Promise<void> {
  documents++;
  const docId = documents;
  shell.handlers.open_document = () => ({
    docId,
    pageCount: pages.length,
    pages,
    state: { pinned: false, page: 1, pageOffset: 0, zoom: null, lastOpened: null, ...state },
  });
  await documentStore.open(`/lib/doc-${docId}.pdf`);
  await update();
}

function press(key: string, init: KeyboardEventInit = {}, on: EventTarget = window): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  on.dispatchEvent(event);
  flushSync();
  return event;
}

async function render(width = 668, props: { opening?: boolean } = {}): Promise<void> {
  viewport.width = width;
  component = mount(Viewer, { target, props });
  await update();
}

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    const canvas = this.querySelector<HTMLElement>(':scope > .canvas');
    const tall = canvas !== null && parseFloat(canvas.style.height || '0') > viewport.height;
    return viewport.width - (tall ? viewport.bar : 0);
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => viewport.height);
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.stubGlobal('Image', FakeImage);
  FakeImage.sources = [];
  resizeCallbacks = [];
  viewport.height = 800;
  viewport.bar = 0;
  textLayerCache.clear();
  linkLayerCache.clear();
  shell = installFakeShell();
  for (const cmd of ['get_page_text', 'get_page_links']) shell.handlers[cmd] = () => [];
  for (const cmd of ['close_document', 'set_last_file', 'save_reading_state', 'set_wanted_pages']) {
    shell.handlers[cmd] = () => null;
  }
  documentStore.close();
  documentStore.pendingRestore = null;
  documentStore.zoom = null;
  documentStore.currentPage = 1;
  target = document.createElement('div');
  document.body.append(target);
});

afterEach(async () => {
  if (component) unmount(component);
  component = null;
  target.remove();
  await documentStore.flushSave();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('restoring and keeping the position', () => {
  it('scrolls to the saved position after an open and reports scrolls from then on', async () => {
    await render();
    await open({ page: 3, pageOffset: 0.5 });
    expect(scroller().scrollTop).toBe(topOf(2) + 396);
    expect(documentStore.pendingRestore).toBeNull();
    expect(target.querySelector<HTMLElement>('.canvas')?.style.height).toBe(`${topOf(10) - 20 + 28}px`);

    // the probe, 280 px below the top edge, lies in page 4
    await scrollTo(topOf(3) - 100);
    expect(documentStore.currentPage).toBe(4);
    expect(documentStore.lastPageOffset).toBeCloseTo(-100 / 792, 12);
  });

  it('stops a restore above the top at 0', async () => {
    await render();
    await open({ page: 1, pageOffset: -5 });
    expect(scroller().scrollTop).toBe(0);
  });

  it('ignores the first width measurement and re-applies the position on later ones', async () => {
    await render(0);
    await open({ page: 3, pageOffset: 0.5 });
    // not yet measured: fit width falls back to 100 %
    const restored = topOf(2, 4 / 3) + 396 * (4 / 3);
    expect(scroller().scrollTop).toBeCloseTo(restored, 9);

    await resize(668);
    expect(scroller().scrollTop).toBeCloseTo(restored, 9);

    await resize(1280);
    // scale (1280 - 56) / 612 = 2
    expect(scroller().scrollTop).toBe(topOf(2, 2) + 792);
  });

  it('keeps the reading position through a zoom', async () => {
    await render();
    await open();
    await scrollTo(topOf(4) + 198);
    press('=', { ctrlKey: true });
    await update();
    // from fit width at scale 1: zoom 0.75 x 1.15, so scale 1.15
    expect(documentStore.zoom).toBeCloseTo(0.8625, 12);
    expect(scroller().scrollTop).toBeCloseTo(topOf(4, 1.15) + 0.25 * 792 * 1.15, 9);
    expect(target.querySelector('.pct')?.textContent).toBe('86%');
  });
});

describe('the scroll bar that comes with the pages', () => {
  const widthOf = (url: string) => Number(url.slice(url.indexOf('w=') + 2));

  it('narrows fit width to the client width it leaves, keeps the restored position and asks one width', async () => {
    viewport.bar = 12;
    await render(1008);
    expect(scroller().clientWidth).toBe(1008);
    await open({ page: 3, pageOffset: 0.5 });
    // (1008 - 12 - 56) / 612 points: the pages fit beside the bar
    const scale = 940 / 612;
    expect(target.querySelector('.pct')?.textContent).toBe('115%');
    expect(parseFloat(target.querySelector<HTMLElement>('.canvas')?.style.width ?? '')).toBeLessThanOrEqual(996);
    // the width change the bar makes comes while the restore is pending: it must not move the view
    expect(scroller().scrollTop).toBeCloseTo(topOf(2, scale) + 396 * scale, 9);
    expect(documentStore.currentPage).toBe(3);
    expect(new Set(FakeImage.sources.map(widthOf))).toEqual(new Set([940]));
  });

  it.each([
    ['the top of the document', {}, Array(10).fill(letter)],
    ['a position across two pages', { page: 3, pageOffset: 0.9 }, Array(10).fill(letter)],
    ['a zoom', { page: 5, pageOffset: 0.5, zoom: 1.5 }, Array(10).fill(letter)],
    ['a column that fits', {}, [{ width: 612, height: 300 }]],
    ['a column that overflows only once fitted', {}, [{ width: 399, height: 400 }]],
    ['a column that loses its bar once fitted', {}, [{ width: 900, height: 600 }]],
  ])('asks, at %s, the images the start asked for before the page was laid out', async (_, state, pages: PageSize[]) => {
    viewport.bar = 12;
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(() => viewport.width);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(() => viewport.height);
    await render(1008);
    const answer = { docId: documents + 1, pageCount: pages.length, pages, state: { pinned: false, page: 1, pageOffset: 0, zoom: null, lastOpened: null, ...state } };
    const predicted = firstImageUrls(answer, { width: 1008, height: 800, scrollbar: 12, pixelRatio: 1 });
    await open(state, pages);
    expect(predicted.length).toBeGreaterThan(0);
    // The same URLs for the same pages, and no other width for them.
    const pageOf = (url: string) => url.slice(0, url.indexOf('?'));
    expect(FakeImage.sources.filter((url) => predicted.some((p) => pageOf(p) === pageOf(url)))).toEqual(predicted);
  });

  it('keeps the narrower width when the pages would overflow again at the wider one', async () => {
    viewport.bar = 12;
    await render(1100);
    // 480 points high: at 1008 px, 56 + 480 x 952/612 > 800 without the bar, 56 + 480 x 940/612 < 800 with it
    await open({}, [{ width: 612, height: 480 }]);
    await resize(1008);
    expect(target.querySelector('.pct')?.textContent).toBe('115%');
    await resize(1008);
    expect(target.querySelector('.pct')?.textContent).toBe('115%');
  });

  it('gives the width back when the pages go', async () => {
    viewport.bar = 12;
    await render(1008);
    await open();
    documentStore.close();
    await update();
    await open({}, [{ width: 612, height: 300 }]);
    // short enough to need no bar: the whole width
    expect(target.querySelector('.pct')?.textContent).toBe(`${Math.round(((1008 - 56) / 612 / (4 / 3)) * 100)}%`);
  });
});

describe('while a restore is pending', () => {
  it('builds the pages where the restore puts the view, and no others', async () => {
    await render();
    await open({ page: 20, pageOffset: 0 }, Array(40).fill(letter));
    const asked = new Set(FakeImage.sources.map((s) => Number(/\/(\d+)\?/.exec(s)?.[1])));
    expect([...asked].sort((a, b) => a - b)).toEqual([18, 19, 20]);
  });


  it('reports no scroll: the saved page stays current', async () => {
    await render();
    // A scroll event between the answer and the restore, as a shrinking canvas can cause.
    shell.handlers.set_last_file = () => {
      scroller().dispatchEvent(new Event('scroll'));
      return null;
    };
    await open({ page: 6, pageOffset: 0.25 });
    expect(documentStore.currentPage).toBe(6);
    expect(documentStore.lastPageOffset).toBe(0.25);
    expect(scroller().scrollTop).toBe(topOf(5) + 198);
  });
});

describe('canvas width', () => {
  it('is as wide as the widest page plus its margins, so a zoomed page can be scrolled to on both sides', async () => {
    await render();
    await open({ zoom: 2 });
    // 612 pt at zoom 2 is 612 * 96/72 * 2 = 1632 px, wider than the 668 px viewport
    expect(target.querySelector<HTMLElement>('.canvas')?.style.width).toBe(`${1632 + 2 * 28}px`);
  });

  it('is never wider than the viewport at fit width', async () => {
    for (const width of [668, 673, 999]) {
      await render(width);
      await open({}, [{ width: 611.3, height: 792 }]);
      const canvas = target.querySelector<HTMLElement>('.canvas');
      expect(parseFloat(canvas?.style.width ?? '')).toBeLessThanOrEqual(width);
      if (component) unmount(component);
      component = null;
    }
  });
});

describe('pages built', () => {
  it('builds only the pages near the viewport, at device pixels', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    await render();
    await open();
    const pageTops = () => [...target.querySelectorAll<HTMLElement>('.page')].map((p) => parseFloat(p.style.top));
    expect(pageTops()).toEqual([topOf(0), topOf(1)]);
    const id = documentStore.docId ?? 0;
    expect(FakeImage.sources).toEqual([`korvelin://localhost/${id}/0?w=1224`, `korvelin://localhost/${id}/1?w=1224`]);

    await scrollTo(4000);
    expect(pageTops()).toEqual([topOf(4), topOf(5), topOf(6)]);
  });

  it('names the pages whose images it waits for, the page landed on first, after every jump of a burst', async () => {
    await render();
    await open({}, Array(200).fill(letter));
    const id = documentStore.docId ?? 0;
    for (const page of [15, 35, 75, 130, 90]) await scrollTo(topOf(page - 1) - 12);
    const named = shell.calls.filter((c) => c.cmd === 'set_wanted_pages').map((c) => c.args);
    // The page above ends 8 px over the view, the one below starts 24 px under it.
    expect(named).toEqual(
      [[0, 1], [14, 13, 15], [34, 33, 35], [74, 73, 75], [129, 128, 130], [89, 88, 90]].map((pages) => ({ docId: id, pages })),
    );
  });

  it('asks for new image widths once, 300 ms after the last of several zoom steps', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await render();
    await open({ zoom: 1 });
    const widths = () => FakeImage.sources.filter((s) => s.includes('/0?')).map((s) => s.slice(s.indexOf('w=') + 2));
    // a new document's images start at its own scale, not at the one before it
    expect(widths()).toEqual(['816']);
    vi.advanceTimersByTime(300);
    await update();
    expect(widths()).toEqual(['816']);
    for (let step = 0; step < 3; step++) {
      press('+', { metaKey: true });
      await update();
      vi.advanceTimersByTime(100);
      await update();
    }
    // the page boxes follow at once
    expect(parseFloat(target.querySelector<HTMLElement>('.page')?.style.width ?? '')).toBeCloseTo(816 * 1.15 ** 3, 9);
    vi.advanceTimersByTime(199);
    await update();
    expect(widths()).toEqual(['816']);
    vi.advanceTimersByTime(1);
    await update();
    expect(widths()).toEqual(['816', String(Math.round(816 * 1.15 ** 3))]);
  });
});

describe('render scale', () => {
  it('a zoom back to the rendered scale before it settles leaves no change pending', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await render();
    await open({ zoom: 1 });
    // The pages' images never paint here: let their layers' wait for them end first.
    vi.advanceTimersByTime(LAYERS_WAIT_MS);
    await update();
    press('+', { ctrlKey: true });
    await update();
    press('-', { ctrlKey: true });
    await update();
    expect(documentStore.zoom).toBe(1);
    // only the delayed save waits
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(300);
    await update();
    expect(new Set(FakeImage.sources.map((s) => s.slice(s.indexOf('w='))))).toEqual(new Set(['w=816']));
  });

  it('a new document takes its own scale at once, whatever the one before was rendered at', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await render();
    await open({ zoom: 6 });
    expect(FakeImage.sources.every((s) => s.endsWith('?w=4896'))).toBe(true);
    FakeImage.sources = [];
    await open({ zoom: null });
    // fit width at 668 px: scale 1
    expect(new Set(FakeImage.sources.map((s) => s.slice(s.indexOf('w='))))).toEqual(new Set(['w=612']));
    vi.advanceTimersByTime(300);
    await update();
    expect(new Set(FakeImage.sources.map((s) => s.slice(s.indexOf('w='))))).toEqual(new Set(['w=612']));
  });
});

describe('zoom bursts deep in a document', () => {
  it('keep the pages in view built, so none asks again for its old width', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await render();
    await open({ zoom: 1, page: 20, pageOffset: 0.5 }, Array(40).fill(letter));
    vi.advanceTimersByTime(300);
    await update();
    const asked = (i: number) => FakeImage.sources.filter((s) => s.includes(`/${i}?`)).length;
    const before = [18, 19, 20].map(asked);
    for (let step = 0; step < 3; step++) {
      press('+', { metaKey: true });
      await update();
    }
    expect([18, 19, 20].map(asked)).toEqual(before);
    expect(documentStore.currentPage).toBe(20);
  });
});

describe('keys and wheel', () => {
  it.each([
    { key: 'ArrowRight', init: {}, top: topOf(1) - 12 },
    { key: 'PageDown', init: {}, top: topOf(1) - 12 },
    { key: 'ArrowRight', init: { metaKey: true }, top: topOf(1) - 12 },
    { key: 'ArrowLeft', init: {}, top: 16 },
    { key: 'Home', init: {}, top: 16 },
    { key: 'End', init: {}, top: topOf(9) - 12 },
  ])('$key $init jumps to $top', async ({ key, init, top }) => {
    await render();
    await open();
    await scrollTo(500);
    const event = press(key, init);
    expect(event.defaultPrevented).toBe(true);
    expect(scroller().scrollTop).toBe(top);
  });

  it.each([
    { key: 'ArrowDown', init: {}, top: 540 },
    { key: 'ArrowUp', init: {}, top: 460 },
    { key: ' ', init: {}, top: 1260 },
    { key: ' ', init: { shiftKey: true }, top: -260 },
  ])('$key $init scrolls the view to $top, wherever the focus is', async ({ key, init, top }) => {
    await render();
    await open();
    await scrollTo(500);
    const event = press(key, init, document.body);
    expect(event.defaultPrevented).toBe(true);
    expect(scroller().scrollTop).toBe(top);
  });

  it('goes to the last page top from further down in it', async () => {
    await render();
    await open();
    await scrollTo(topOf(9) + 300);
    expect(documentStore.currentPage).toBe(10);
    press('ArrowRight');
    expect(scroller().scrollTop).toBe(topOf(9) - 12);
  });

  it('leaves keys typed in a field, keys without a document and other keys alone', async () => {
    await render();
    const field = document.createElement('input');
    target.append(field);
    expect(press('End').defaultPrevented).toBe(false);

    await open();
    expect(press('=', { ctrlKey: true }, field).defaultPrevented).toBe(false);
    expect(press('End', {}, field).defaultPrevented).toBe(false);
    expect(press('ArrowDown', {}, field).defaultPrevented).toBe(false);
    expect(press(' ', {}, field).defaultPrevented).toBe(false);
    expect(press('a').defaultPrevented).toBe(false);
    expect(press('=').defaultPrevented).toBe(false);
    expect(documentStore.zoom).toBeNull();
    expect(scroller().scrollTop).toBe(28);
  });

  it('zooms with Ctrl or Cmd and the wheel, and always takes the event', async () => {
    await render();
    const wheel = (init: WheelEventInit) => {
      const event = new WheelEvent('wheel', { cancelable: true, ...init });
      scroller().dispatchEvent(event);
      flushSync();
      return event.defaultPrevented;
    };
    expect(wheel({ ctrlKey: true, deltaY: 100 })).toBe(true);
    expect(documentStore.zoom).toBeNull();

    await open({ zoom: 2 });
    expect(wheel({ deltaY: 100 })).toBe(false);
    expect(documentStore.zoom).toBe(2);
    expect(wheel({ metaKey: true, deltaY: 100 })).toBe(true);
    expect(documentStore.zoom).toBeCloseTo(2 * Math.exp(-0.22), 12);
    expect(wheel({ ctrlKey: true, deltaY: -100 })).toBe(true);
    expect(documentStore.zoom).toBeCloseTo(2, 12);
  });
});

describe('overlay', () => {
  it('shows the spinner, then the error of a failed open', async () => {
    await render();
    const opening = documentStore.open('/lib/broken.pdf');
    await update();
    expect(target.querySelector('.overlay .spinner')?.getAttribute('aria-label')).toBe('Loading');
    shell.pending('open_document').reject('failed to open /lib/broken.pdf: PDF error: file not in PDF format');
    await opening;
    await update();
    expect(target.querySelector('.overlay h2')?.textContent).toBe("Couldn't open this file");
    expect(target.querySelector('.overlay p')?.textContent).toBe(
      'failed to open /lib/broken.pdf: PDF error: file not in PDF format',
    );
    expect(target.querySelector('.page')).toBeNull();
  });

  it('while the document chosen at start opens, shows neither the spinner nor the empty state', async () => {
    await render(668, { opening: true });
    expect(target.querySelector('.overlay')?.textContent?.trim()).toBe('');
    expect(target.querySelector('.overlay .spinner, .overlay .empty, .mascot')).toBeNull();
    void documentStore.open('/lib/a.pdf');
    await update();
    expect(documentStore.loading).toBe(true);
    expect(target.querySelector('.overlay .spinner, .overlay .empty, .mascot')).toBeNull();
  });

  it('shows the empty state with the picture while nothing is open, and goes away once open', async () => {
    await render();
    expect(target.querySelector('.overlay h2')?.textContent).toBe('No document open');
    expect(target.querySelector('.overlay p')?.textContent).toBe(
      'Select a PDF from the sidebar, or press Ctrl+F to search your library.',
    );
    expect(target.querySelector('.mascot')?.getAttribute('aria-hidden')).toBe('true');
    await open();
    expect(target.querySelector('.overlay')).toBeNull();
  });
});

describe('copy after Select All', () => {
  // The clipboard's writes, each the text it was handed once that came, or the reason it failed.
  let written: Promise<string>[];

  beforeEach(() => {
    written = [];
    vi.stubGlobal(
      'ClipboardItem',
      class {
        constructor(readonly items: Record<string, Promise<Blob>>) {}
      },
    );
    const write = (items: { items: Record<string, Promise<Blob>> }[]) => {
      const text = items[0]!.items['text/plain']!.then(
        (blob) =>
          new Promise<string>((resolve) => {
            const reader = new FileReader();
            reader.onload = () => resolve(String(reader.result));
            reader.readAsText(blob);
          }),
      );
      written.push(text.catch((e: unknown) => `failed: ${String(e)}`));
      return text.then(() => undefined);
    };
    Object.defineProperty(navigator, 'clipboard', { value: { write }, configurable: true });
  });

  afterEach(() => {
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  const pageRuns = ({ pageIndex }: Record<string, unknown>) => [
    { text: `Page ${Number(pageIndex) + 1}`, x: 72, y: 72, width: 80, height: 24 },
    { text: 'com\u0002', x: 72, y: 112, width: 40, height: 11 },
    { text: 'pile', x: 72, y: 126, width: 30, height: 11 },
  ];

  // What the web view does on Select All (a selectstart at the body) or on a drag (at the
  // text), then the selection over the built pages' text layers.
  async function select(from: Node): Promise<void> {
    from.dispatchEvent(new Event('selectstart', { bubbles: true, cancelable: true }));
    const selection = document.getSelection()!;
    selection.selectAllChildren(target.querySelector('.canvas')!);
    document.dispatchEvent(new Event('selectionchange'));
    await update();
  }

  function copy(): Event {
    const event = new Event('copy', { bubbles: true, cancelable: true });
    document.dispatchEvent(event);
    flushSync();
    return event;
  }

  it('copies every page, built or not, page after page with the lines and hyphens of the layer', async () => {
    shell.handlers.get_page_text = pageRuns;
    await render();
    await open();
    expect(target.querySelectorAll('.page')).toHaveLength(2);
    await select(document.body);
    expect(copy().defaultPrevented).toBe(true);
    expect(written).toHaveLength(1);
    const pages = Array.from({ length: 10 }, (_, i) => `Page ${i + 1}\ncom-\npile`);
    expect(await written[0]).toBe(pages.join('\n'));
    expect(shell.sent('get_page_text').map((args) => args.pageIndex)).toEqual(
      expect.arrayContaining([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]),
    );

    // A clipboard that refuses: the reason is shown, and nothing more is asked.
    const asked = shell.sent('get_page_text').length;
    Object.defineProperty(navigator, 'clipboard', {
      value: {
        write: () => {
          throw new Error('no clipboard here');
        },
      },
      configurable: true,
    });
    copy();
    await update();
    expect(target.querySelector('.copy-status')?.textContent).toBe("Couldn't copy the document's text: no clipboard here");
    expect(shell.sent('get_page_text').length).toBeLessThanOrEqual(asked + 4);

    // A drag's selection is the web view's to copy.
    await select(target.querySelector('.text-layer')!);
    expect(copy().defaultPrevented).toBe(false);
    expect(written).toHaveLength(1);
  });

  it("shows a long copy's progress after a moment; Escape or a new selection leaves it", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    shell.handlers.get_page_text = pageRuns;
    await render();
    await open();
    // The pages not built wait for their text.
    delete shell.handlers.get_page_text;
    const status = () => target.querySelector('.copy-status')?.textContent?.trim() ?? null;
    const answer = (pageIndex: number) => {
      for (const call of shell.waiting.filter((d) => d.call.args.pageIndex === pageIndex)) call.resolve(pageRuns({ pageIndex }));
      shell.waiting = shell.waiting.filter((d) => d.call.args.pageIndex !== pageIndex);
    };

    for (const leave of ['Escape', 'a drag', 'the button']) {
      await select(document.body);
      copy();
      await update();
      expect(status()).toBeNull();
      vi.advanceTimersByTime(300);
      await update();
      expect(status()).toMatch(/^Copying the document's text: 0 of 10 pages\s*Stop$/);
      answer(0);
      await update();
      vi.advanceTimersByTime(250);
      await update();
      expect(status()).toMatch(/: 1 of 10 pages/);

      if (leave === 'Escape') press('Escape');
      else if (leave === 'a drag') await select(target.querySelector('.text-layer')!);
      else target.querySelector<HTMLButtonElement>('.copy-status button')!.click();
      await update();
      expect(status()).toBeNull();
      expect(await written.at(-1)).toMatch(/^failed: .*left/);
      textLayerCache.clear();
      shell.waiting = [];
    }
  });
});

describe('a document shown at start', () => {
  it.each([
    // 399 x 400 points: at 100 % the column fits, fitted to 1008 px it overflows.
    ['waits for the bar a fitted column brings, and asks its first image once, beside it', 12, 399, 400, [940]],
    ['shows the column all the same where the bar takes no room', 0, 399, 400, [952]],
    // 900 x 600 points: at 100 % the column overflows, fitted beside the bar or not it fits.
    ['waits for the bar a fitted column loses, and asks its first image once, at the whole width', 12, 900, 600, [952]],
  ])('%s', async (_, bar, width, height, widths) => {
    viewport.bar = bar;
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(() => viewport.width);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(() => viewport.height);
    const pages = [{ width, height }];
    const state = { pinned: false, page: 1, pageOffset: 0, zoom: null, lastOpened: null };
    // As at start: the document is in before the viewer first lays itself out.
    documentStore.adopt('/lib/short.pdf', { answer: { docId: 99, pageCount: 1, pages, state } });
    await render(1008);
    await new Promise((resolve) => setTimeout(resolve, 400));
    await update();
    expect(FakeImage.sources.map((url) => url.slice(url.indexOf('w=') + 2))).toEqual(widths.map(String));
  });
});
