import { beforeEach, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeShell, installFakeShell, settle } from '../testing/fakeShell';
import { render } from '../testing/render';
import SaveNotice from './SaveNotice.svelte';

let fake: FakeShell;

beforeEach(() => {
  fake = installFakeShell();
});

function emit(payload: string | null): void {
  fake.emit('save-error', payload);
  flushSync();
}

const notices = (root: HTMLElement) => [...root.querySelectorAll('[role="alert"]')].map((n) => n.textContent);

it('says once that positions cannot be saved, until a save works, and again at the next failure', async () => {
  const root = render(SaveNotice, {});
  await settle();
  expect(notices(root)).toEqual([]);

  emit('No space left on device');
  const first = root.querySelector('[role="alert"]');
  // Every failed save reports; the notice stands once and is not raised anew.
  emit('No space left on device');
  emit('No space left on device');
  expect(notices(root)).toEqual(['Reading positions cannot be saved: No space left on device']);
  expect(root.querySelector('[role="alert"]')).toBe(first);

  emit(null);
  expect(notices(root)).toEqual([]);

  emit('Input/output error');
  expect(notices(root)).toEqual(['Reading positions cannot be saved: Input/output error']);
});
