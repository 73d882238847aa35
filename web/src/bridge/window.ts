// The window facilities the page uses besides commands and events: the open
// dialog, the home folder and the close-request hook.
import { withShell } from './shell';
import type { CloseRequestEvent, OpenDialogOptions } from './types';

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return withShell((s) => s.openDialog(options));
}

export function homeDir(): Promise<string> {
  return withShell((s) => s.homeDir());
}

export function onCloseRequested(
  handler: (event: CloseRequestEvent) => void | Promise<void>,
): Promise<() => void> {
  return withShell((s) => s.onCloseRequested(handler));
}
