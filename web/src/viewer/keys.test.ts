import { describe, expect, it } from 'vitest';
import { ZOOM_STEP } from './constants';
import { isTypingTarget, keyAction, wheelZoomFactor } from './keys';

const plain = { metaKey: false, ctrlKey: false };
const ctrl = { metaKey: false, ctrlKey: true };
const meta = { metaKey: true, ctrlKey: false };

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
    { key: 'ArrowDown', mods: plain, action: null },
    { key: ' ', mods: plain, action: null },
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
});

describe('wheelZoomFactor', () => {
  it('zooms out when the wheel turns down and in when it turns up', () => {
    expect(wheelZoomFactor(100)).toBeCloseTo(Math.exp(-0.22), 12);
    expect(wheelZoomFactor(-100)).toBeCloseTo(Math.exp(0.22), 12);
    expect(wheelZoomFactor(0)).toBe(1);
  });
});
