// The page's native interface. Modules take a `Bridge` as a collaborator so
// tests can hand them a fake; the app passes `bridge`.
import { invoke, type InvokeArgs } from './ipc';
import { emit, listen, type EventCallback, type UnlistenFn } from './event';

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T>;
  listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export const bridge: Bridge = { invoke, listen, emit };

export { invoke, listen, emit };
export type { EventCallback, UnlistenFn, InvokeArgs };
export type { Event } from './event';
export * from './commands';
