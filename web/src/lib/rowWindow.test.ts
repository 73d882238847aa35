import { describe, expect, it } from 'vitest';
import { rowOffsets, rowWindow } from './rowWindow';

const plain = (count: number) => rowOffsets(count, () => 34);

describe('rowWindow', () => {
  it('offsets add up the row heights, mixed heights included', () => {
    expect([...rowOffsets(4, (i) => (i % 2 ? 41.5 : 34))]).toEqual([0, 34, 75.5, 109.5, 151]);
    expect([...rowOffsets(0, () => 34)]).toEqual([0]);
  });

  it.each([
    // name, offsets, top, height, overscan, [start, end, before, after]
    ['the top of a long list', plain(1000), 0, 340, 2, [0, 13, 0, (1000 - 13) * 34]],
    ['the middle, row edges exactly at the view', plain(1000), 3400, 340, 2, [98, 113, 98 * 34, (1000 - 113) * 34]],
    ['a view starting inside a row', plain(1000), 3417, 340, 0, [100, 111, 3400, (1000 - 111) * 34]],
    ['the bottom reaches the last row', plain(1000), 34000 - 340, 340, 2, [988, 1000, 988 * 34, 0]],
    ['a position past the end keeps the tail', plain(3), 17000, 340, 8, [0, 3, 0, 0]],
    ['a position past the end shows the last rows', plain(1000), 50000, 340, 0, [990, 1000, 990 * 34, 0]],
    ['a negative position is the top', plain(100), -50, 68, 1, [0, 4, 0, 96 * 34]],
    ['no rows', plain(0), 0, 340, 8, [0, 0, 0, 0]],
    ['mixed heights', rowOffsets(10, (i) => (i < 5 ? 34 : 50)), 200, 60, 0, [5, 7, 170, 3 * 50]],
  ])('%s', (_, offsets, top, height, overscan, [start, end, before, after]) => {
    expect(rowWindow(offsets, top, height, overscan)).toEqual({ start, end, before, after });
  });
});
