// Access to the native window's script interface, and the error text of a
// rejected call. Page script thread only.
import type { KorvelinShell } from './types';

export const NO_SHELL = 'the Korvelin window interface is not available';

/** The shell's interface, looked up at each call so that it may be injected late. */
export function shell(): KorvelinShell {
  const s = window.__KORVELIN__;
  if (!s) throw new Error(NO_SHELL);
  return s;
}

/** Runs `call` on the shell and turns a missing shell into a rejection instead of a throw. */
export function withShell<T>(call: (s: KorvelinShell) => Promise<T>): Promise<T> {
  try {
    return call(shell());
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** The text of a rejection: the shell rejects with the error string itself. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
