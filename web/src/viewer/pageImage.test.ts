import { describe, expect, it } from 'vitest';
import { imageBaseFor, pageImageUrl } from './pageImage';

describe('pageImageUrl', () => {
  it.each([
    { width: 10, w: 16 },
    { width: 15.4, w: 16 },
    { width: 16.5, w: 17 },
    { width: 899.5, w: 900 },
    { width: 1799.49, w: 1799 },
  ])('asks width $width as w=$w', ({ width, w }) => {
    expect(pageImageUrl(3, 0, width)).toBe(`korvelin://localhost/3/0?w=${w}`);
  });

  it('uses the http form when the user agent names Windows', () => {
    const windows = imageBaseFor('Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36');
    expect(pageImageUrl(12, 7, 899.5, windows)).toBe('http://korvelin.localhost/12/7?w=900');
    const linux = imageBaseFor('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15');
    expect(pageImageUrl(12, 7, 899.5, linux)).toBe('korvelin://localhost/12/7?w=900');
  });
});
