import { describe, expect, it } from 'vitest';
import { pathDisplay } from './pathText';

// The program's escape of one byte that is not UTF-8.
const esc = (byte: number) => String.fromCharCode(0xef00 + byte);

describe('pathDisplay', () => {
  it.each([
    ['a UTF-8 path stays', '/home/ada/caf\u00e9 100%.pdf', '/home/ada/caf\u00e9 100%.pdf'],
    ['a Latin-1 byte is one replacement', `/x/caf${esc(0xe9)}.pdf`, '/x/caf\ufffd.pdf'],
    ['a folder and a file', `/d${esc(0xe9)}/${esc(0xe9)}t${esc(0xe9)}.pdf`, '/d\ufffd/\ufffdt\ufffd.pdf'],
    ['a cut-off sequence is one replacement', `/x/${esc(0xe2)}${esc(0x82)}.pdf`, '/x/\ufffd.pdf'],
    ['an over-long form is two', `${esc(0xc0)}${esc(0xaf)}`, '\ufffd\ufffd'],
    // A real name holding U+EFE9 travels as its three bytes, escaped.
    ['a real private-use character', `/x/${esc(0xee)}${esc(0xbf)}${esc(0xa9)}`, `/x/${esc(0xe9)}`],
  ])('%s', (_, text, shown) => {
    expect(pathDisplay(text)).toBe(shown);
  });

  it('leaves the text that travels fit for a URL', () => {
    // Lone surrogates would make encodeURIComponent throw; this escape does not.
    const text = `/x/caf${esc(0xe9)}.pdf`;
    expect(decodeURIComponent(encodeURIComponent(text))).toBe(text);
    expect(JSON.parse(JSON.stringify(text))).toBe(text);
  });
});
