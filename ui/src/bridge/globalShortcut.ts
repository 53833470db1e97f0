// Global shortcuts of the framework (X11): presses and releases arrive in order.
import { Channel, invoke } from './ipc';

export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
}
export type ShortcutHandler = (event: ShortcutEvent) => void;

export function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  const channel = new Channel<ShortcutEvent>(handler);
  return invoke<void>('plugin:global-shortcut|register', {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
    handler: channel,
  }).catch((e) => {
    channel.close();
    throw e;
  });
}
export function unregister(shortcuts: string | string[]): Promise<void> {
  return invoke('plugin:global-shortcut|unregister', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] });
}
export function isRegistered(shortcut: string): Promise<boolean> {
  return invoke<boolean>('plugin:global-shortcut|is_registered', { shortcut });
}
