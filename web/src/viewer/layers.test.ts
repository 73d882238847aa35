import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, settle, type FakeShell } from '../testing/fakeShell';
import {
  LAYER_CACHE_LIMIT,
  getOrCreate,
  linkLayerCache,
  loadLinkLayer,
  loadTextLayer,
  textLayerCache,
} from './layers';

describe('getOrCreate', () => {
  it('evicts the first key asked for at the 401st, even after a hit on it', () => {
    const cache = new Map<string, number>();
    let made = 0;
    const make = () => ++made;
    for (let i = 0; i < LAYER_CACHE_LIMIT; i++) getOrCreate(cache, `1:${i}`, make);
    expect(getOrCreate(cache, '1:0', make)).toBe(1);
    expect(made).toBe(400);

    getOrCreate(cache, '1:400', make);
    expect(cache.size).toBe(400);
    expect(cache.has('1:0')).toBe(false);
    expect(cache.has('1:1')).toBe(true);

    // asked again, the first page is made anew and pushes out the next oldest
    expect(getOrCreate(cache, '1:0', make)).toBe(402);
    expect(cache.has('1:1')).toBe(false);
    expect([...cache.keys()].at(-1)).toBe('1:0');
  });
});

describe('layer loaders', () => {
  let shell: FakeShell;

  beforeEach(() => {
    textLayerCache.clear();
    linkLayerCache.clear();
    shell = installFakeShell();
  });

  it('shares one pending request between callers and lays the runs out', async () => {
    const first = loadTextLayer(3, 0, 600, 800);
    const second = loadTextLayer(3, 0, 600, 800);
    expect(second).toBe(first);
    await settle();
    expect(shell.sent('get_page_text')).toEqual([{ docId: 3, pageIndex: 0 }]);

    shell.pending('get_page_text').resolve([{ text: 'A', x: 100, y: 100, width: 50, height: 10 }]);
    const [run] = await first;
    expect(run).toMatchObject({ text: 'A', padTop: 100, padBottom: 690, padLeft: 100, padRight: 450 });
    expect(textLayerCache.has('3:0')).toBe(true);
  });

  it('keeps pages of different documents apart', async () => {
    shell.handlers.get_page_links = ({ docId }) => [{ x: 0, y: 0, width: 1, height: 1, uri: `u${String(docId)}`, page: null }];
    const [a] = await loadLinkLayer(3, 1);
    const [b] = await loadLinkLayer(4, 1);
    expect([a?.uri, b?.uri]).toEqual(['u3', 'u4']);
    expect([...linkLayerCache.keys()]).toEqual(['3:1', '4:1']);
  });

  it('resolves a failed command to an empty list and does not ask again', async () => {
    shell.handlers.get_page_text = () => new Error('text of page 2: broken');
    shell.handlers.get_page_links = () => new Error('unknown document 9');
    await expect(loadTextLayer(9, 2, 600, 800)).resolves.toEqual([]);
    await expect(loadLinkLayer(9, 2)).resolves.toEqual([]);
    await expect(loadTextLayer(9, 2, 600, 800)).resolves.toEqual([]);
    await expect(loadLinkLayer(9, 2)).resolves.toEqual([]);
    expect(shell.sent('get_page_text')).toHaveLength(1);
    expect(shell.sent('get_page_links')).toHaveLength(1);
  });

  it('resolves to an empty list when the answer cannot be laid out or the shell is missing', async () => {
    shell.handlers.get_page_text = () => null;
    await expect(loadTextLayer(5, 0, 600, 800)).resolves.toEqual([]);
    delete window.__KORVELIN__;
    await expect(loadTextLayer(5, 1, 600, 800)).resolves.toEqual([]);
    await expect(loadLinkLayer(5, 1)).resolves.toEqual([]);
  });
});
