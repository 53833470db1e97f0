// The transport to the native side. The program injects a small shim
// (window.__ZOLAN_IPC__) before the page loads; everything else of the page's
// native interface is built on these three calls.

interface ZolanIpc {
  invoke(cmd: string, argsJson: string): Promise<unknown>;
  register(fn: (message: unknown) => void, once?: boolean): number;
  unregister(id: number): void;
}

declare global {
  interface Window {
    __ZOLAN_IPC__?: ZolanIpc;
  }
}

function ipc(): ZolanIpc {
  const shim = typeof window === 'undefined' ? undefined : window.__ZOLAN_IPC__;
  if (!shim) throw 'The native bridge is not available';
  return shim;
}

export type InvokeArgs = Record<string, unknown>;

/**
 * Calls a native command. Resolves with its value; rejects with the native
 * error as a plain string (never an Error object).
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  try {
    // Through JSON so that channels and sizes serialise by their toJSON().
    return ipc().invoke(cmd, JSON.stringify(args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(typeof e === 'string' ? e : String(e));
  }
}

/** Makes `fn` callable from the native side; returns its id. */
export function transformCallback<T>(fn: (message: T) => void, once = false): number {
  return ipc().register(fn as (message: unknown) => void, once);
}

export function unregisterCallback(id: number): void {
  window.__ZOLAN_IPC__?.unregister(id);
}

/** An ordered message channel from the native side (global-shortcut presses). */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = transformCallback<T>((m) => this.onmessage(m));
  }

  close(): void {
    unregisterCallback(this.id);
  }

  toJSON(): number {
    return this.id;
  }
}
