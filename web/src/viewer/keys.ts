// The viewer's keyboard and wheel commands, decided from the event's values alone.

import { SCROLL_LINE, SCROLL_SCREEN_FRACTION, WHEEL_ZOOM_RATE, ZOOM_STEP } from './constants';

export type ViewerAction =
  | { kind: 'zoomBy'; factor: number }
  | { kind: 'fitWidth' }
  | { kind: 'scrollToPage'; page: number }
  | { kind: 'scrollBy'; unit: 'line' | 'screen'; direction: 1 | -1 };

export interface KeyInput {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

/** The action of a key press, or null for keys left to the web view. */
export function keyAction(event: KeyInput, currentPage: number, pageCount: number): ViewerAction | null {
  const modifier = event.metaKey || event.ctrlKey;
  // The view scrolls itself rather than leaving these to the web view, which
  // scrolls only the element holding the focus or the last click.
  const plainScroll = !modifier && !event.altKey;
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
    case 'ArrowDown':
    case 'ArrowUp':
      return plainScroll ? { kind: 'scrollBy', unit: 'line', direction: event.key === 'ArrowDown' ? 1 : -1 } : null;
    case ' ':
      return plainScroll ? { kind: 'scrollBy', unit: 'screen', direction: event.shiftKey ? -1 : 1 } : null;
    default:
      return null;
  }
}

/** Pixels that one scroll step of `unit` moves a view `viewportHeight` high. */
export function scrollStep(unit: 'line' | 'screen', viewportHeight: number): number {
  if (unit === 'line') return SCROLL_LINE;
  return Math.max(viewportHeight * SCROLL_SCREEN_FRACTION, viewportHeight - SCROLL_LINE);
}

/** Whether keys aimed at this element belong to a text field rather than the viewer. */
export function isTypingTarget(target: EventTarget | null): boolean {
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

/**
 * Whether a key aimed at this element is the element's own: everything typed into a text
 * field, and Space on a button the user reached with the keyboard, which presses it. A button
 * that holds the focus only because it was clicked (`clickedButton`) leaves Space to the view.
 */
export function keyBelongsToTarget(target: EventTarget | null, key: string, clickedButton: EventTarget | null): boolean {
  if (isTypingTarget(target)) return true;
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  return key === ' ' && tag === 'BUTTON' && target !== clickedButton;
}

/**
 * Follows the button that took the focus from a pointer press, until it loses the focus. The
 * web view marks a clicked button as keyboard-focused at the first key, so only the press
 * itself tells the two apart.
 */
export function followClickedButton(target: Window): { clicked: () => EventTarget | null; stop: () => void } {
  let clicked: EventTarget | null = null;
  const onPress = (event: Event): void => {
    const element = event.target as Element | null;
    clicked = typeof element?.closest === 'function' ? element.closest('button') : null;
  };
  const onFocusOut = (event: Event): void => {
    if (event.target === clicked) clicked = null;
  };
  target.addEventListener('pointerdown', onPress, true);
  target.addEventListener('focusout', onFocusOut, true);
  return {
    clicked: () => clicked,
    stop: () => {
      target.removeEventListener('pointerdown', onPress, true);
      target.removeEventListener('focusout', onFocusOut, true);
    },
  };
}

/** A wheel turn down (positive deltaY) zooms out, up zooms in, in proportion. */
export function wheelZoomFactor(deltaY: number): number {
  return Math.exp(-deltaY * WHEEL_ZOOM_RATE);
}
