import { afterEach, describe, expect, it, vi } from 'vitest';
import { FIRST_PICTURE_WAIT_MS } from '../viewer/constants';
import { UiStore } from './ui.svelte';

describe('the first picture', () => {
  afterEach(() => vi.useRealTimers());

  it('is held until it is in, or for the wait at most', () => {
    vi.useFakeTimers();
    const ui = new UiStore();
    expect(ui.firstPictureHeld).toBe(false);
    ui.holdFirstPicture(FIRST_PICTURE_WAIT_MS);
    vi.advanceTimersByTime(FIRST_PICTURE_WAIT_MS - 1);
    expect(ui.firstPictureHeld).toBe(true);
    vi.advanceTimersByTime(1);
    expect(ui.firstPictureHeld).toBe(false);

    // In before the wait is over: released then, and the timer holds nothing back later.
    ui.holdFirstPicture(FIRST_PICTURE_WAIT_MS);
    ui.firstPictureIn();
    expect(ui.firstPictureHeld).toBe(false);
    ui.holdFirstPicture(FIRST_PICTURE_WAIT_MS * 4);
    vi.advanceTimersByTime(FIRST_PICTURE_WAIT_MS);
    expect(ui.firstPictureHeld).toBe(true);
  });
});
