// What the page knows of the desktop it runs on: only the web view's user agent.

/** Whether the user agent is a Mac's, where shortcuts use the Command key. */
export function isMacAgent(userAgent: string): boolean {
  return userAgent.includes('Mac');
}

/**
 * A shortcut's label: the Command sign before the key on a Mac ("⌘F"),
 * "Ctrl+" elsewhere ("Ctrl+F"), where Ctrl is the key that works.
 */
export function shortcutLabel(key: string, mac: boolean): string {
  return mac ? `\u2318${key}` : `Ctrl+${key}`;
}

/** Whether a key press is the library search shortcut: Cmd or Ctrl with a lower-case "f". */
export function isSearchShortcut(event: { key: string; metaKey: boolean; ctrlKey: boolean }): boolean {
  return (event.metaKey || event.ctrlKey) && event.key === 'f';
}
