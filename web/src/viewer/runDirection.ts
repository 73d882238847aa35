// How a text run reads on the shown page: turned by its rotation, and right to left in the
// scripts that are written so.

import type { TextRun } from '../bridge';

/** The run's rotation in quarter turns clockwise, 0 to 3. */
export function quarterTurns(run: TextRun): number {
  return ((Math.round((run.rotation ?? 0) / 90) % 4) + 4) % 4;
}

// Hebrew, Arabic and the other right-to-left scripts, with their presentation forms.
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]|\ud802[\udc00-\udfff]|\ud83a/;

/** Whether the text holds a letter of a right-to-left script. */
export const isRightToLeft = (text: string): boolean => RIGHT_TO_LEFT.test(text);
