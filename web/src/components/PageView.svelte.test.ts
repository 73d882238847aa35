import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, settle, type FakeShell } from '../testing/fakeShell';
import { LAYERS_WAIT_MS } from '../viewer/constants';
import { linkLayerCache, textLayerCache } from '../viewer/layers';
import { uiStore } from '../stores';
import PageView from './PageView.svelte';

/** Stands in for the detached image loader: a test decides when each load finishes. */
class FakeImage {
  static made: FakeImage[] = [];
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  src = '';
  constructor() {
    FakeImage.made.push(this);
  }
  load(): void {
    this.onload?.();
  }
  fail(): void {
    this.onerror?.();
  }
}

/** Finishes the first image's load (or fails it) and lets the frame that shows it be drawn. */
async function showImage(how: 'load' | 'fail' = 'load'): Promise<void> {
  FakeImage.made[0]?.[how]();
  flushSync();
  await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  await settle();
  flushSync();
}

let shell: FakeShell;
let target: HTMLElement;
let component: ReturnType<typeof mount> | null = null;
const goToPage = vi.fn<(page: number) => void>();

function render(overrides: Partial<{ renderWidth: number; docId: number; index: number }> = {}) {
  const props = $state({
    docId: 3,
    index: 1,
    top: 28,
    width: 816,
    height: 1056,
    renderWidth: 816,
    pointWidth: 612,
    pointHeight: 792,
    goToPage,
    ...overrides,
  });
  component = mount(PageView, { target, props });
  flushSync();
  return props;
}

const shownSrc = () => target.querySelector('img')?.getAttribute('src') ?? null;

beforeAll(() => {
  // The text layer measures with a canvas; this one gives every character half the font size.
  const measurer = {
    font: '10px sans-serif',
    measureText(text: string) {
      return { width: (text.length * Number.parseFloat(this.font)) / 2 };
    },
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(measurer as unknown as CanvasRenderingContext2D);
});

beforeEach(() => {
  FakeImage.made = [];
  vi.stubGlobal('Image', FakeImage);
  textLayerCache.clear();
  linkLayerCache.clear();
  shell = installFakeShell();
  shell.handlers.get_page_text = () => [];
  shell.handlers.get_page_links = () => [];
  target = document.createElement('div');
  document.body.append(target);
  goToPage.mockClear();
});

afterEach(() => {
  uiStore.firstPictureIn();
  if (component) unmount(component);
  component = null;
  target.remove();
  vi.unstubAllGlobals();
});

describe('image', () => {
  it('shows the page only once it has loaded, and keeps it until a newer one has', () => {
    const props = render();
    const box = target.querySelector<HTMLElement>('.page');
    expect(box?.getAttribute('style')).toBe('top: 28px; width: 816px; height: 1056px;');
    expect(FakeImage.made.map((i) => i.src)).toEqual(['korvelin://localhost/3/1?w=816']);
    expect(shownSrc()).toBeNull();

    FakeImage.made[0]?.load();
    flushSync();
    expect(shownSrc()).toBe('korvelin://localhost/3/1?w=816');
    expect(target.querySelector('img')?.getAttribute('alt')).toBe('Page 2');

    props.renderWidth = 1200.4;
    flushSync();
    expect(FakeImage.made.map((i) => i.src).at(-1)).toBe('korvelin://localhost/3/1?w=1200');
    expect(shownSrc()).toBe('korvelin://localhost/3/1?w=816');
  });

  it.each([
    ['a decoded image', 'load', true],
    ['an image whose decode fails, left for the drawing to decode', 'load', false],
    ['a failed load', 'fail', false],
  ] as const)('lets the first picture through after %s', async (_, how, decodes) => {
    let decoded: (ok: boolean) => void = () => {};
    const decode = vi.fn(() => new Promise<void>((resolve, reject) => (decoded = (ok) => (ok ? resolve() : reject()))));
    vi.stubGlobal('Image', class extends FakeImage {
      decode = decode;
    });
    uiStore.holdFirstPicture(60_000);
    render();
    FakeImage.made[0]?.[how]();
    flushSync();
    if (how === 'load') {
      // Shown only once decoded, whether the decode works or not.
      expect(decode).toHaveBeenCalledOnce();
      expect(shownSrc()).toBeNull();
      expect(uiStore.firstPictureHeld).toBe(true);
      decoded(decodes);
      await settle();
      flushSync();
      expect(shownSrc()).toBe('korvelin://localhost/3/1?w=816');
    }
    expect(uiStore.firstPictureHeld).toBe(false);
  });

  it('ignores a load overtaken by a newer width', () => {
    const props = render();
    props.renderWidth = 1000;
    flushSync();
    const [first, second] = FakeImage.made;
    second?.load();
    flushSync();
    expect(shownSrc()).toBe('korvelin://localhost/3/1?w=1000');
    first?.load();
    flushSync();
    expect(shownSrc()).toBe('korvelin://localhost/3/1?w=1000');
  });

  it('asks no wider once an image came narrower than asked, and narrower again as usual', () => {
    const props = render({ renderWidth: 4896 });
    const first = FakeImage.made[0];
    if (!first) throw new Error('no image');
    Object.assign(first, { naturalWidth: 2388 });
    first.load();
    flushSync();
    expect(shownSrc()).toBe('korvelin://localhost/3/1?w=4896');
    props.renderWidth = 5630;
    flushSync();
    props.renderWidth = 2388;
    flushSync();
    expect(FakeImage.made).toHaveLength(1);
    props.renderWidth = 2000;
    flushSync();
    expect(FakeImage.made.map((i) => i.src)).toEqual(['korvelin://localhost/3/1?w=4896', 'korvelin://localhost/3/1?w=2000']);
  });

  it('asks nothing again when the width returns to the one on display', () => {
    const props = render();
    FakeImage.made[0]?.load();
    flushSync();
    props.renderWidth = 816.3;
    flushSync();
    expect(FakeImage.made).toHaveLength(1);
  });
});

describe('layers', () => {
  it('lays transparent spans over the runs and link boxes over the links', async () => {
    shell.handlers.get_page_text = () => [{ text: 'Hello', x: 100, y: 100, width: 50, height: 10 }];
    shell.handlers.get_page_links = () => [
      { x: 10, y: 20, width: 30, height: 40, uri: 'https://example.com/a', page: null },
      { x: 0, y: 0, width: 6, height: 3, uri: null, page: 4 },
    ];
    render();
    await settle();
    // Nothing is asked for the layers before the page's image is on screen.
    expect(shell.sent('get_page_text')).toEqual([]);
    expect(shell.sent('get_page_links')).toEqual([]);
    await showImage();
    expect(shell.sent('get_page_text')).toEqual([{ docId: 3, pageIndex: 1 }]);

    const spans = [...target.querySelectorAll('.text-layer span')];
    expect(spans.map((s) => s.textContent)).toEqual(['Hello']);
    // 816 px over 612 points: 4/3 px per point
    // the measurer makes "Hello" 250 px wide at 100 px: stretched to 66.7 px wide and 13.3 px high
    expect(spans[0]?.getAttribute('style')).toBe(
      'left: 0px; top: 0px; padding: 999.9999999999999px 2310.0000000000005px 6819.999999999999px 500.00000000000006px; ' +
        'font-size: 100px; transform: scale(0.2666666666666666, 0.13333333333333333)',
    );

    const links = [...target.querySelectorAll<HTMLAnchorElement>('.link-layer a')];
    expect(links.map((a) => [a.getAttribute('href'), a.getAttribute('title'), a.getAttribute('aria-label')])).toEqual([
      ['https://example.com/a', 'https://example.com/a', 'https://example.com/a'],
      ['#', 'Go to page 5', 'Go to page 5'],
    ]);
    expect(links[0]?.getAttribute('style')).toBe(
      'left: 13.333333333333332px; top: 26.666666666666664px; width: 40px; height: 53.33333333333333px;',
    );
  });

  it('puts a line break between the spans of two lines and after the last, and nothing else', async () => {
    shell.handlers.get_page_text = () => [
      { text: 'more difficult ', x: 54, y: 352, width: 150, height: 8 },
      { text: 'to com\u0002', x: 205, y: 352, width: 40, height: 8 },
      { text: 'pile than', x: 54, y: 362, width: 90, height: 8 },
    ];
    render();
    await showImage();
    // What a copy can carry: elements and text (the framework's anchors are comments or empty).
    const nodes = [...(target.querySelector('.text-layer')?.childNodes ?? [])].filter(
      (n) => n.nodeType === Node.ELEMENT_NODE || (n.nodeType === Node.TEXT_NODE && n.textContent !== ''),
    );
    expect(nodes.map((n) => [n.nodeName, n.textContent])).toEqual([
      ['SPAN', 'more difficult '],
      ['SPAN', 'to com-'],
      ['BR', ''],
      ['SPAN', 'pile than'],
      ['BR', ''],
    ]);
  });

  it('drops an answer that arrives after the document changed', async () => {
    delete shell.handlers.get_page_text;
    delete shell.handlers.get_page_links;
    const props = render();
    await showImage();
    props.docId = 4;
    flushSync();
    await settle();
    expect(shell.sent('get_page_text')).toEqual([
      { docId: 3, pageIndex: 1 },
      { docId: 4, pageIndex: 1 },
    ]);
    const texts = () => [...target.querySelectorAll('.text-layer span')].map((s) => s.textContent);
    const hrefs = () => [...target.querySelectorAll('.link-layer a')].map((a) => a.getAttribute('href'));

    // The new document answers first; the old one's late answer must not replace it.
    shell.pending('get_page_text', 1).resolve([{ text: 'new', x: 0, y: 0, width: 10, height: 10 }]);
    shell.pending('get_page_links', 1).resolve([{ x: 0, y: 0, width: 5, height: 5, uri: 'https://new.example/', page: null }]);
    await settle();
    flushSync();
    expect([texts(), hrefs()]).toEqual([['new'], ['https://new.example/']]);
    shell.pending('get_page_text').resolve([{ text: 'old', x: 0, y: 0, width: 10, height: 10 }]);
    shell.pending('get_page_links').resolve([{ x: 0, y: 0, width: 5, height: 5, uri: 'https://old.example/', page: null }]);
    await settle();
    flushSync();
    expect([texts(), hrefs()]).toEqual([['new'], ['https://new.example/']]);
  });

  it('opens web links through the system opener and page links through the viewer, never navigating', async () => {
    shell.handlers.get_page_links = () => [
      { x: 0, y: 0, width: 10, height: 10, uri: 'https://example.com/', page: null },
      { x: 0, y: 20, width: 10, height: 10, uri: null, page: 4 },
      { x: 0, y: 40, width: 10, height: 10, uri: 'file:///etc/passwd', page: null },
    ];
    shell.handlers.open_url = ({ url }) => (String(url).startsWith('https:') ? null : new Error(`refusing to open link: ${String(url)}`));
    render();
    await showImage();
    const clicks = [...target.querySelectorAll<HTMLAnchorElement>('.link-layer a')].map((a) => {
      const click = new MouseEvent('click', { bubbles: true, cancelable: true });
      a.dispatchEvent(click);
      return click.defaultPrevented;
    });
    await settle();
    expect(clicks).toEqual([true, true, true]);
    expect(shell.sent('open_url')).toEqual([{ url: 'https://example.com/' }, { url: 'file:///etc/passwd' }]);
    expect(goToPage.mock.calls).toEqual([[5]]);
  });

  it('builds the layers without the image when it never comes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      shell.handlers.get_page_text = () => [{ text: 'Hello', x: 100, y: 100, width: 50, height: 10 }];
      render();
      vi.advanceTimersByTime(LAYERS_WAIT_MS - 1);
      await settle();
      expect(shell.sent('get_page_text')).toEqual([]);
      vi.advanceTimersByTime(1);
      await settle();
      flushSync();
      expect([...target.querySelectorAll('.text-layer span')].map((s) => s.textContent)).toEqual(['Hello']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows empty layers when the commands fail, and a rebuilt page does not ask again', async () => {
    shell.handlers.get_page_text = () => new Error('text of page 1: broken');
    shell.handlers.get_page_links = () => new Error('unknown document 3');
    render();
    await showImage('fail');
    expect(shell.sent('get_page_text')).toHaveLength(1);
    expect(target.querySelectorAll('.text-layer span, .link-layer a')).toHaveLength(0);
    if (component) unmount(component);
    FakeImage.made = [];
    render();
    await showImage();
    expect(shell.sent('get_page_text')).toHaveLength(1);
    expect(shell.sent('get_page_links')).toHaveLength(1);
  });
});
