// Byte counts as the sidebar's tooltips show them.
import { pathDisplay } from './pathText';

/** Rounds x to `digits` decimals with halves going up. */
function roundHalfUp(x: number, digits: number): number {
  const scale = 10 ** digits;
  // The small epsilon absorbs binary noise such as 1.05 * 10 = 10.499999...
  return Math.floor(x * scale + 0.5 + 1e-9) / scale;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${roundHalfUp(bytes / 1024, 0)} KB`;
  return `${roundHalfUp(bytes / (1024 * 1024), 1).toFixed(1)} MB`;
}

/**
 * The library folder as the sidebar's footer shows it: the home folder part
 * replaced by "~". `home` is the looked-up home folder, empty while unknown.
 */
export function displayPath(path: string | null, home: string): string {
  if (!path) return '';
  const h = home.replace(/\/+$/, '');
  const shown = h !== '' && (path === h || path.startsWith(h + '/')) ? '~' + path.slice(h.length) : path;
  return pathDisplay(shown);
}
