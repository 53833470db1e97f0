// The framework's global shortcuts (X11 key grabs): presses and releases of a
// registered shortcut arrive in order on a channel, a callback the page keeps
// for the native side. The channel lives exactly as long as its registration:
// the handle that `register` answers closes it when the shortcut is
// unregistered, so no callback outlives the grab it served.
import type { Bridge } from './index';
import { Channel, invoke } from './ipc';

export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
}
export type ShortcutHandler = (event: ShortcutEvent) => void;

/** A channel as the native side sees it: serialised as its id, closed once. */
export interface ShortcutChannel {
  close(): void;
}

export interface ShortcutRegistration {
  readonly shortcut: string;
  /** Unregisters the shortcut; its channel closes once the component has let go of it. */
  unregister(): Promise<void>;
  /** The component no longer holds this registration: the channel closes and nothing is asked. */
  release(): void;
}

export interface GlobalShortcuts {
  isRegistered(shortcut: string): Promise<boolean>;
  /** Registers one shortcut; a refusal closes the channel it would have used. */
  register(shortcut: string, handler: ShortcutHandler): Promise<ShortcutRegistration>;
}

export interface GlobalShortcutWiring {
  bridge: Pick<Bridge, 'invoke'>;
  openChannel: (handler: ShortcutHandler) => ShortcutChannel;
}

export function createGlobalShortcuts(w: GlobalShortcutWiring): GlobalShortcuts {
  return {
    isRegistered: (shortcut) => w.bridge.invoke<boolean>('plugin:global-shortcut|is_registered', { shortcut }),
    async register(shortcut, handler) {
      const channel = w.openChannel(handler);
      try {
        await w.bridge.invoke('plugin:global-shortcut|register', { shortcuts: [shortcut], handler: channel });
      } catch (e) {
        channel.close();
        throw e;
      }
      let open = true;
      const release = () => {
        if (open) channel.close();
        open = false;
      };
      return {
        shortcut,
        async unregister() {
          await w.bridge.invoke('plugin:global-shortcut|unregister', { shortcuts: [shortcut] });
          release();
        },
        release,
      };
    },
  };
}

export const globalShortcuts: GlobalShortcuts = createGlobalShortcuts({
  bridge: { invoke },
  openChannel: (handler) => new Channel<ShortcutEvent>(handler),
});
