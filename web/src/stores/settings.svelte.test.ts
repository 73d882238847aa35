import { beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, installFakeShell } from '../testing/fakeShell';
import { SettingsStore } from './settings.svelte';

let fake: FakeShell;
let store: SettingsStore;

beforeEach(() => {
  fake = installFakeShell();
  store = new SettingsStore();
});

it('init reads the settings and then becomes ready', async () => {
  fake.handlers.get_settings = () => ({ libraryPath: '/lib', lastFile: '/lib/a.pdf' });
  await store.init();
  expect([store.libraryPath, store.lastFile, store.ready]).toEqual(['/lib', '/lib/a.pdf', true]);
});

it('init that fails stays not ready', async () => {
  fake.handlers.get_settings = () => new Error('boom');
  await expect(store.init()).rejects.toBe('boom');
  expect(store.ready).toBe(false);
});

describe('chooseLibraryFolder', () => {
  beforeEach(() => {
    store.libraryPath = '/old';
  });

  it('asks for a folder and takes the path only after the command succeeded', async () => {
    const list = [{ path: '/new/a.pdf' }];
    fake.handlers.set_library_folder = () => list;
    fake.dialogAnswers = ['/new'];
    await expect(store.chooseLibraryFolder()).resolves.toBe(list);
    expect(fake.dialogOptions).toEqual([{ directory: true, title: 'Choose your PDF folder' }]);
    expect(fake.sent('set_library_folder')).toEqual([{ path: '/new' }]);
    expect(store.libraryPath).toBe('/new');
  });

  it('a cancel resolves to null and changes nothing', async () => {
    fake.dialogAnswers = [null];
    await expect(store.chooseLibraryFolder()).resolves.toBeNull();
    expect(fake.calls).toEqual([]);
    expect(store.libraryPath).toBe('/old');
  });

  it('a refused folder rejects and keeps the old path', async () => {
    fake.handlers.set_library_folder = () => new Error('not a folder: /f.pdf');
    fake.dialogAnswers = ['/f.pdf'];
    await expect(store.chooseLibraryFolder()).rejects.toBe('not a folder: /f.pdf');
    expect(store.libraryPath).toBe('/old');
    expect(store.folderError).toBe('not a folder: /f.pdf');

    // A cancel keeps the reason shown; a folder taken clears it.
    fake.dialogAnswers = [null];
    await store.chooseLibraryFolder();
    expect(store.folderError).toBe('not a folder: /f.pdf');
    fake.handlers.set_library_folder = () => [];
    fake.dialogAnswers = ['/new'];
    await store.chooseLibraryFolder();
    expect(store.folderError).toBeNull();
  });
});
