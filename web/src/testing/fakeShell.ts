// A stand-in for the native window's script interface in tests: records every
// call and lets a test answer commands by hand or through a handler table.
import type { CloseRequestEvent, KorvelinShell, OpenDialogOptions } from '../bridge/types';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

interface Deferred {
  call: Call;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

type Answer = (args: Record<string, unknown>) => unknown;

export class FakeShell implements KorvelinShell {
  calls: Call[] = [];
  /** Commands and subscriptions in the order they were made ("listen <event>" for the latter). */
  log: string[] = [];
  /** Commands without a handler wait here until the test settles them. */
  waiting: Deferred[] = [];
  handlers: Record<string, Answer> = {};
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  dialogAnswers: (string | string[] | null)[] = [];
  dialogOptions: OpenDialogOptions[] = [];
  home: string | Error = '/home/ada';
  closeHandlers: ((event: CloseRequestEvent) => void | Promise<void>)[] = [];
  destroyed = 0;

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const call = { cmd, args };
    this.calls.push(call);
    this.log.push(cmd);
    const answer = this.handlers[cmd];
    if (answer) {
      try {
        const value = answer(args);
        return value instanceof Error ? Promise.reject(value.message) : Promise.resolve(value);
      } catch (e) {
        return Promise.reject(e);
      }
    }
    return new Promise((resolve, reject) => this.waiting.push({ call, resolve, reject }));
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    this.log.push(`listen ${event}`);
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  emit(event: string, payload: unknown = null): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
    this.dialogOptions.push(options);
    return Promise.resolve(this.dialogAnswers.shift() ?? null);
  }

  homeDir(): Promise<string> {
    return this.home instanceof Error ? Promise.reject(this.home.message) : Promise.resolve(this.home);
  }

  onCloseRequested(handler: (event: CloseRequestEvent) => void | Promise<void>): Promise<() => void> {
    this.closeHandlers.push(handler);
    return Promise.resolve(() => {
      this.closeHandlers = this.closeHandlers.filter((h) => h !== handler);
    });
  }

  /** Runs the close handlers as the shell does and destroys the window unless one cancels. */
  async requestClose(): Promise<boolean> {
    let cancelled = false;
    const event = { preventDefault: () => void (cancelled = true) };
    for (const h of this.closeHandlers) await h(event);
    if (!cancelled) await this.destroyWindow();
    return !cancelled;
  }

  destroyWindow(): Promise<void> {
    this.destroyed++;
    this.log.push('destroy');
    return Promise.resolve();
  }

  startDragging(): Promise<void> {
    return Promise.resolve();
  }

  toggleMaximize(): Promise<void> {
    return Promise.resolve();
  }

  /** The waiting call of `cmd` (the first one unless `index` says otherwise). */
  pending(cmd: string, index = 0): Deferred {
    const found = this.waiting.filter((d) => d.call.cmd === cmd)[index];
    if (!found) throw new Error(`no waiting ${cmd} call`);
    this.waiting = this.waiting.filter((d) => d !== found);
    return found;
  }

  sent(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

export function installFakeShell(): FakeShell {
  const fake = new FakeShell();
  window.__KORVELIN__ = fake;
  return fake;
}

/** Lets every queued promise continuation run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
