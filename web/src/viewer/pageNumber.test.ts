import { describe, expect, it } from 'vitest';
import { parsePageNumber } from './pageNumber';

describe('parsePageNumber', () => {
  it.each([
    { text: '7', page: 7 },
    { text: '  12abc', page: 12 },
    { text: '+3', page: 3 },
    { text: '-3', page: -3 },
    { text: '0', page: 0 },
    { text: '007', page: 7 },
    { text: '4.9', page: 4 },
    { text: 'abc', page: null },
    { text: '', page: null },
    { text: '   ', page: null },
    { text: '-', page: null },
    { text: 'a12', page: null },
  ])('"$text" gives $page', ({ text, page }) => {
    expect(parsePageNumber(text)).toBe(page);
  });
});
