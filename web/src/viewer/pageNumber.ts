// Reading of the toolbar's page-number field.

/**
 * The page number typed into the field: leading white space skipped, then an optional sign
 * and the digits up to the first other character ("12abc" is 12); null without digits.
 */
export function parsePageNumber(text: string): number | null {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? null : n;
}
