import { expect, it } from 'vitest';
import { MASCOT, MASCOT_ROWS } from './mascot';

it('draws 19 rows with the ramp, widening downwards into the lower left corner', () => {
  expect(MASCOT_ROWS).toHaveLength(19);
  expect(MASCOT.split('\n')).toEqual(MASCOT_ROWS);
  const lengths = MASCOT_ROWS.map((row) => row.length);
  expect(Math.min(...lengths)).toBeGreaterThanOrEqual(37);
  expect(Math.max(...lengths)).toBe(61);
  const indents = MASCOT_ROWS.map((row) => row.length - row.trimStart().length);
  expect(indents).toEqual([36, 32, 30, 27, 22, 17, 8, ...Array(12).fill(0)]);
  for (const row of MASCOT_ROWS) {
    expect(row).toMatch(/^[ .:\-=+*#%@]*[.:\-=+*#%@]$/);
  }
});
