import { describe, expect, it } from 'vitest';
import { isMacAgent, shortcutLabel } from './platform';

describe('platform', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', false],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)', false],
  ])('tells a Mac from its user agent: %s', (agent, mac) => {
    expect(isMacAgent(agent)).toBe(mac);
  });

  it.each([
    ['F', true, '\u2318F'],
    ['F', false, 'Ctrl+F'],
    ['+', false, 'Ctrl++'],
    ['\u2212', false, 'Ctrl+\u2212'],
    ['0', true, '\u23180'],
  ])('labels %s (mac %s) as %s', (key, mac, label) => {
    expect(shortcutLabel(key, mac)).toBe(label);
  });
});
