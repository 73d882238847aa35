import { describe, expect, it } from 'vitest';
import { displayPath, formatSize } from './format';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [2559, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [3.5 * 1048576, '3.5 MB'],
    [1.05 * 1048576, '1.1 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ])('%d bytes give %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('displayPath', () => {
  it.each([
    ['below the home folder', '/home/ada/Documents/Papers', '/home/ada', '~/Documents/Papers'],
    ['the home folder itself', '/home/ada', '/home/ada', '~'],
    ['home with trailing slashes', '/home/ada/x', '/home/ada//', '~/x'],
    ['home followed by another character', '/home/adam', '/home/ada', '/home/adam'],
    ['no home folder known', '/home/ada/x', '', '/home/ada/x'],
    ['home is the root', '/x', '/', '/x'],
    ['no library folder', null, '/home/ada', ''],
    ['a name that is not UTF-8', '/home/ada/Th\uefe8se', '/home/ada', '~/Th\ufffdse'],
    ['a home folder that is not UTF-8', '/home/\uefe9/x', '/home/\uefe9', '~/x'],
  ])('%s', (_, path, home, shown) => {
    expect(displayPath(path, home)).toBe(shown);
  });
});
