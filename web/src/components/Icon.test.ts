import { describe, expect, it } from 'vitest';
import { render } from '../testing/render';
import EmptyState from './EmptyState.svelte';
import Icon from './Icon.svelte';

describe('Icon', () => {
  it.each(['search', 'file', 'folder', 'pin', 'panel-left', 'plus', 'minus', 'x', 'fit-width'])(
    'draws %s as one path in the stroke style',
    (name) => {
      const svg = render(Icon, { name }).querySelector('svg')!;
      expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
      expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['16', '16']);
      expect(svg.getAttribute('stroke')).toBe('currentColor');
      expect(svg.getAttribute('stroke-width')).toBe('1.7');
      expect(svg.getAttribute('stroke-linecap')).toBe('round');
      expect(svg.getAttribute('stroke-linejoin')).toBe('round');
      expect(svg.getAttribute('fill')).toBe('none');
      expect(svg.getAttribute('aria-hidden')).toBe('true');
      expect(svg.querySelectorAll('path')).toHaveLength(1);
      expect(svg.querySelector('path')!.getAttribute('d')).toMatch(/^M/);
    },
  );

  it('an unknown name gives an empty graphic of the given size', () => {
    const svg = render(Icon, { name: 'toString', size: 30 }).querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('30');
    expect(svg.querySelector('path')).toBeNull();
  });

  it('filled fills in the current colour and keeps the outline', () => {
    const svg = render(Icon, { name: 'folder', size: 15, filled: true, class: 'folder-icon' }).querySelector('svg')!;
    expect(svg.getAttribute('fill')).toBe('currentColor');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('class')).toBe('folder-icon');
  });
});

describe('EmptyState', () => {
  it('shows the glyph at 44, the title and the subtitle', () => {
    const root = render(EmptyState, { icon: 'file', title: 'No document open', subtitle: 'Pick one' });
    expect(root.querySelector('.empty svg.glyph')!.getAttribute('width')).toBe('44');
    expect(root.querySelector('h2')!.textContent).toBe('No document open');
    expect(root.querySelector('p')!.textContent).toBe('Pick one');
  });

  it('renders no paragraph for an empty subtitle', () => {
    const root = render(EmptyState, { icon: 'file', title: "Couldn't open this file" });
    expect(root.querySelector('p')).toBeNull();
  });
});
