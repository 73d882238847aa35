import { describe, expect, it, vi } from 'vitest';
import type { TextRun } from '../bridge';
import { COPY_REQUESTS, documentText } from './documentText';

const line = (text: string, y: number): TextRun => ({ text, x: 72, y, width: 300, height: 11 });

// A loader whose answers the test gives by hand, in any order.
function handLoader() {
  const pending = new Map<number, (runs: TextRun[]) => void>();
  const asked: number[] = [];
  const load = (index: number) =>
    new Promise<TextRun[]>((resolve) => {
      asked.push(index);
      pending.set(index, resolve);
    });
  const answer = (index: number, runs: TextRun[] = [line(`page ${index + 1}`, 100)]) => {
    pending.get(index)!(runs);
    pending.delete(index);
  };
  return { load, asked, pending, answer };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('documentText', () => {
  it('joins the pages in page order with no more requests in flight than allowed', async () => {
    const loader = handLoader();
    const progress: number[] = [];
    const text = documentText(7, loader.load, { onProgress: (done) => progress.push(done) });
    expect(loader.asked).toEqual([0, 1, 2, 3].slice(0, COPY_REQUESTS));
    // Answers out of order: page 3 first, then the rest from the end.
    loader.answer(2);
    await flush();
    expect(progress).toEqual([]);
    for (let index = 0; index < 7; index++) {
      await flush();
      expect(loader.pending.size).toBeLessThanOrEqual(COPY_REQUESTS);
      for (const waiting of [...loader.pending.keys()].sort((a, b) => b - a)) loader.answer(waiting, waiting === 4 ? [] : undefined);
    }
    expect(await text).toBe('page 1\npage 2\npage 3\npage 4\npage 6\npage 7');
    expect(loader.asked.sort()).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(progress).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it('stops at once when aborted, even while a page has not answered, and asks no more pages', async () => {
    const loader = handLoader();
    const leave = new AbortController();
    const text = documentText(1000, loader.load, { signal: leave.signal });
    loader.answer(0);
    await flush();
    const asked = loader.asked.length;
    leave.abort(new DOMException('left', 'AbortError'));
    await expect(text).rejects.toThrow('left');
    for (const waiting of [...loader.pending.keys()]) loader.answer(waiting);
    await flush();
    expect(loader.asked.length).toBe(asked);
  });

  it('gives the event loop a turn while pages answer at once', async () => {
    // Each page's joining seems to take 5 ms.
    let clock = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 5));
    let turns = 0;
    const ticker = setInterval(() => turns++, 0);
    try {
      const text = await documentText(40, (index) => Promise.resolve([line(`page ${index + 1}`, 100)]));
      expect(text.split('\n')).toHaveLength(40);
    } finally {
      clearInterval(ticker);
      now.mockRestore();
    }
    expect(turns).toBeGreaterThanOrEqual(10);
  });
});
