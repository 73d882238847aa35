// URLs of rendered page images from the korvelin page scheme.

const SCHEME_BASE = 'korvelin://localhost';
// Web views on Windows reach custom schemes only through this http origin.
const WINDOWS_BASE = 'http://korvelin.localhost';

export function imageBaseFor(userAgent: string): string {
  return userAgent.includes('Windows') ? WINDOWS_BASE : SCHEME_BASE;
}

const IMAGE_BASE = imageBaseFor(typeof navigator === 'undefined' ? '' : navigator.userAgent);

/** The pixel width a page image is asked at for `width` device pixels: rounded, at least 16. */
export function askedWidth(width: number): number {
  return Math.max(16, Math.round(width));
}

/** The URL of page `index` rendered `width` device pixels wide (rounded, at least 16). */
export function pageImageUrl(docId: number, index: number, width: number, base: string = IMAGE_BASE): string {
  return `${base}/${docId}/${index}?w=${askedWidth(width)}`;
}
