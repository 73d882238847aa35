import { beforeEach, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { libraryStore, settingsStore } from '../stores';
import { entry } from '../testing/entries';
import { FakeShell, installFakeShell, settle } from '../testing/fakeShell';
import { render } from '../testing/render';
import { resetStores } from '../testing/resetStores';
import Welcome from './Welcome.svelte';

let fake: FakeShell;

beforeEach(() => {
  resetStores();
  fake = installFakeShell();
});

it('shows its texts exactly', () => {
  const root = render(Welcome, {});
  expect(root.querySelector('.welcome')!.hasAttribute('data-drag-region')).toBe(true);
  expect(root.querySelector('h1')!.textContent).toBe('Welcome to Korvelin');
  expect(root.querySelector('p')!.textContent).toBe(
    'Pick the folder where you keep your PDFs. It will be scanned \u2014 subfolders included \u2014 and kept in sync automatically as files come and go.',
  );
  expect(root.querySelector('button.primary')!.textContent).toBe('Choose Folder\u2026');
});

it.each([
  ['a cancel', null, undefined, undefined],
  ['a refused folder', '/f.pdf', () => new Error('not a folder: /f.pdf'), 'not a folder: /f.pdf'],
])('after %s the button is enabled again and nothing changes', async (_, answer, handler, reason) => {
  if (handler) fake.handlers.set_library_folder = handler;
  fake.dialogAnswers = [answer];
  const root = render(Welcome, {});
  const button = root.querySelector<HTMLButtonElement>('button.primary')!;
  button.click();
  flushSync();
  expect(button.disabled).toBe(true);
  await settle();
  flushSync();
  expect(button.disabled).toBe(false);
  expect(settingsStore.libraryPath).toBeNull();
  expect(libraryStore.files).toEqual([]);
  // A refusal says why on the card.
  expect(root.querySelector('[role="alert"] .reason')?.textContent).toBe(reason);
});

it('a chosen folder becomes the library with its list', async () => {
  const list = [entry('a.pdf')];
  fake.handlers.set_library_folder = () => list;
  fake.dialogAnswers = ['/lib'];
  const root = render(Welcome, {});
  root.querySelector<HTMLButtonElement>('button.primary')!.click();
  await settle();
  expect(settingsStore.libraryPath).toBe('/lib');
  expect(libraryStore.files).toBe(list);
});
