// The viewer's keyboard and wheel commands, decided from the event's values alone.

import { WHEEL_ZOOM_RATE, ZOOM_STEP } from './constants';

export type ViewerAction =
  | { kind: 'zoomBy'; factor: number }
  | { kind: 'fitWidth' }
  | { kind: 'scrollToPage'; page: number };

export interface KeyInput {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
}

/** The action of a key press, or null for keys left to the web view. */
export function keyAction(event: KeyInput, currentPage: number, pageCount: number): ViewerAction | null {
  const modifier = event.metaKey || event.ctrlKey;
  switch (event.key) {
    case '=':
    case '+':
      return modifier ? { kind: 'zoomBy', factor: ZOOM_STEP } : null;
    case '-':
      return modifier ? { kind: 'zoomBy', factor: 1 / ZOOM_STEP } : null;
    case '0':
      return modifier ? { kind: 'fitWidth' } : null;
    case 'ArrowRight':
    case 'PageDown':
      return { kind: 'scrollToPage', page: currentPage + 1 };
    case 'ArrowLeft':
    case 'PageUp':
      return { kind: 'scrollToPage', page: currentPage - 1 };
    case 'Home':
      return { kind: 'scrollToPage', page: 1 };
    case 'End':
      return { kind: 'scrollToPage', page: pageCount };
    default:
      return null;
  }
}

/** Whether keys aimed at this element belong to a text field rather than the viewer. */
export function isTypingTarget(target: EventTarget | null): boolean {
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

/** A wheel turn down (positive deltaY) zooms out, up zooms in, in proportion. */
export function wheelZoomFactor(deltaY: number): number {
  return Math.exp(-deltaY * WHEEL_ZOOM_RATE);
}
