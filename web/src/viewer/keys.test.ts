import { describe, expect, it } from 'vitest';
import { ZOOM_STEP } from './constants';
import { followClickedButton, isTypingTarget, keyAction, keyBelongsToTarget, scrollStep, wheelZoomFactor } from './keys';

const plain = { metaKey: false, ctrlKey: false };
const ctrl = { metaKey: false, ctrlKey: true };
const meta = { metaKey: true, ctrlKey: false };
const shift = { metaKey: false, ctrlKey: false, shiftKey: true };
const alt = { metaKey: false, ctrlKey: false, altKey: true };
const down = (unit: string, direction: number) => ({ kind: 'scrollBy', unit, direction });

describe('keyAction', () => {
  // current page 4 of 12
  it.each([
    { key: '=', mods: ctrl, action: { kind: 'zoomBy', factor: ZOOM_STEP } },
    { key: '+', mods: meta, action: { kind: 'zoomBy', factor: ZOOM_STEP } },
    { key: '-', mods: ctrl, action: { kind: 'zoomBy', factor: 1 / ZOOM_STEP } },
    { key: '0', mods: meta, action: { kind: 'fitWidth' } },
    { key: '=', mods: plain, action: null },
    { key: '-', mods: plain, action: null },
    { key: '0', mods: plain, action: null },
    { key: 'ArrowRight', mods: plain, action: { kind: 'scrollToPage', page: 5 } },
    { key: 'ArrowRight', mods: meta, action: { kind: 'scrollToPage', page: 5 } },
    { key: 'PageDown', mods: plain, action: { kind: 'scrollToPage', page: 5 } },
    { key: 'ArrowLeft', mods: plain, action: { kind: 'scrollToPage', page: 3 } },
    { key: 'PageUp', mods: ctrl, action: { kind: 'scrollToPage', page: 3 } },
    { key: 'Home', mods: plain, action: { kind: 'scrollToPage', page: 1 } },
    { key: 'End', mods: plain, action: { kind: 'scrollToPage', page: 12 } },
    { key: 'ArrowDown', mods: plain, action: down('line', 1) },
    { key: 'ArrowUp', mods: plain, action: down('line', -1) },
    { key: 'ArrowDown', mods: shift, action: down('line', 1) },
    { key: ' ', mods: plain, action: down('screen', 1) },
    { key: ' ', mods: shift, action: down('screen', -1) },
    { key: 'ArrowDown', mods: ctrl, action: null },
    { key: 'ArrowUp', mods: alt, action: null },
    { key: ' ', mods: meta, action: null },
    { key: ' ', mods: alt, action: null },
    { key: 'f', mods: meta, action: null },
  ])('$key with $mods', ({ key, mods, action }) => {
    expect(keyAction({ key, ...mods }, 4, 12)).toEqual(action);
  });

  it('leaves keys typed into text fields alone', () => {
    expect(isTypingTarget({ tagName: 'INPUT' } as unknown as EventTarget)).toBe(true);
    expect(isTypingTarget({ tagName: 'TEXTAREA' } as unknown as EventTarget)).toBe(true);
    expect(isTypingTarget({ tagName: 'DIV' } as unknown as EventTarget)).toBe(false);
    expect(isTypingTarget(null)).toBe(false);
  });

  it('leaves Space to a button reached with the keyboard, not to one that was clicked', () => {
    const button = document.createElement('button');
    const other = document.createElement('button');
    const field = document.createElement('input');
    document.body.append(button, other, field);
    const follow = followClickedButton(window);
    try {
      expect(keyBelongsToTarget(button, ' ', follow.clicked())).toBe(true);
      button.dispatchEvent(new Event('pointerdown', { bubbles: true }));
      button.focus();
      expect(keyBelongsToTarget(button, ' ', follow.clicked())).toBe(false);
      expect(keyBelongsToTarget(button, 'ArrowDown', follow.clicked())).toBe(false);
      // Tab to the next button, and back: both are the keyboard's.
      other.focus();
      expect(keyBelongsToTarget(other, ' ', follow.clicked())).toBe(true);
      button.focus();
      expect(keyBelongsToTarget(button, ' ', follow.clicked())).toBe(true);
      expect(keyBelongsToTarget(field, 'ArrowDown', follow.clicked())).toBe(true);
      expect(keyBelongsToTarget(document.body, ' ', follow.clicked())).toBe(false);
      expect(keyBelongsToTarget(null, ' ', null)).toBe(false);
    } finally {
      follow.stop();
      button.remove();
      other.remove();
      field.remove();
    }
  });
});

describe('scrollStep', () => {
  it('moves a line for the arrows and a screen less a line for Space, never less than 7/8 of it', () => {
    expect(scrollStep('line', 800)).toBe(40);
    expect(scrollStep('screen', 800)).toBe(760);
    expect(scrollStep('screen', 200)).toBe(175);
  });
});

describe('wheelZoomFactor', () => {
  it('zooms out when the wheel turns down and in when it turns up', () => {
    expect(wheelZoomFactor(100)).toBeCloseTo(Math.exp(-0.22), 12);
    expect(wheelZoomFactor(-100)).toBeCloseTo(Math.exp(0.22), 12);
    expect(wheelZoomFactor(0)).toBe(1);
  });
});
