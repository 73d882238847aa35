import { describe, expect, it } from 'vitest';
import { heldPages, MAX_HELD_SPAN, pagesToBuild, PAGE_INDEX_ATTRIBUTE } from './selection';

function column(count: number): { root: HTMLElement; text: (page: number) => Text } {
  const root = document.createElement('div');
  for (let i = 0; i < count; i++) {
    const page = document.createElement('div');
    page.setAttribute(PAGE_INDEX_ATTRIBUTE, String(i));
    const span = document.createElement('span');
    span.textContent = `page ${i + 1}`;
    page.append(span);
    root.append(page);
  }
  document.body.replaceChildren(root);
  return { root, text: (page) => root.children[page]!.firstChild!.firstChild as Text };
}

describe('heldPages', () => {
  it('keeps the pages from one end to the other, whichever way the selection runs', () => {
    const { root, text } = column(8);
    const selection = document.getSelection()!;
    selection.setBaseAndExtent(text(5), 2, text(2), 1);
    expect(heldPages(selection, root)).toEqual([2, 3, 4, 5]);
    selection.collapse(text(6), 3);
    expect(heldPages(selection, root)).toEqual([6]);
  });

  it('keeps only the two ends of a very long selection, and nothing off the pages', () => {
    const { root, text } = column(MAX_HELD_SPAN + 3);
    const selection = document.getSelection()!;
    selection.setBaseAndExtent(text(0), 0, text(MAX_HELD_SPAN + 2), 1);
    expect(heldPages(selection, root)).toEqual([0, MAX_HELD_SPAN + 2]);
    const outside = document.createTextNode('elsewhere');
    document.body.append(outside);
    selection.collapse(outside, 1);
    expect(heldPages(selection, root)).toEqual([]);
    selection.removeAllRanges();
    expect(heldPages(selection, root)).toEqual([]);
  });
});

describe('pagesToBuild', () => {
  it('adds held pages to the visible ones in order, dropping those past the end', () => {
    expect(pagesToBuild([7, 8, 9], [1, 8, 30], 20)).toEqual([1, 7, 8, 9]);
    expect(pagesToBuild([3, 4], [], 20)).toEqual([3, 4]);
  });
});
