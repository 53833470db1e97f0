// The page's one owner of the dictation shortcut. Changes run one at a time
// and fall back to the previous shortcut when the new one cannot be had, so a
// failed change never leaves the user without a working shortcut if avoidable.
import { bridge as nativeBridge, type Bridge } from '../bridge';
import { globalShortcuts, type GlobalShortcuts, type ShortcutRegistration } from '../bridge/globalShortcut';
import { logger } from '../services/logger';
import { getHotkeyBackend, HOTKEY_ACCELERATORS, hotkeyLabel, type HotkeyBackend } from './hotkeys';

export interface RegistrarBackend {
  isRegistered(accelerator: string): Promise<boolean>;
  register(accelerator: string): Promise<void>;
  unregister(accelerator: string): Promise<void>;
}

export type HotkeyResult = { label: string; registered: true } | { label: string; registered: false; error: string };

/** A native failure is plain text; our own failures are Error objects. */
function reason(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export class HotkeyRegistrar {
  private activeId: string | null = null;
  private operationTail: Promise<void> = Promise.resolve();

  constructor(
    private readonly backend: RegistrarBackend,
    private readonly accelerators: Readonly<Record<string, string>> = HOTKEY_ACCELERATORS,
    private readonly getLabel: (id: string) => string = (id) => id,
  ) {}

  get currentId(): string | null {
    return this.activeId;
  }

  getAccelerator(id: string): string {
    if (!Object.hasOwn(this.accelerators, id)) throw new Error(`Unsupported hotkey: ${id}`);
    return this.accelerators[id];
  }

  apply(id: string): Promise<HotkeyResult> {
    return this.enqueue(() => this.replace(id));
  }

  clear(): Promise<void> {
    return this.enqueue(() => this.remove());
  }

  private enqueue<T>(operation: () => Promise<T>): Promise<T> {
    const run = this.operationTail.then(operation);
    this.operationTail = run.then(
      () => {},
      () => {},
    );
    return run;
  }

  private async replace(id: string): Promise<HotkeyResult> {
    const accelerator = this.getAccelerator(id);
    const label = this.getLabel(id);
    const b = this.backend;
    if (this.activeId === id && (await b.isRegistered(accelerator))) return { label, registered: true };

    const previousId = this.activeId;
    const previous = previousId === null ? null : this.getAccelerator(previousId);
    if (previous !== null && (await b.isRegistered(previous))) {
      try {
        await b.unregister(previous);
      } catch (e) {
        const r = reason(e);
        try {
          if (await b.isRegistered(previous)) {
            this.activeId = previousId;
            return { label, registered: false, error: `Could not replace ${label}: ${r}. The previous shortcut remains active.` };
          }
          await b.register(previous);
          this.activeId = previousId;
          return { label, registered: false, error: `Could not replace ${label}: ${r}. The previous shortcut was restored.` };
        } catch (e2) {
          const s = reason(e2);
          const stillThere = await b.isRegistered(previous).catch(() => false);
          this.activeId = stillThere ? previousId : null;
          return {
            label,
            registered: false,
            error: `Could not replace ${label}: ${r}. The previous shortcut could not be verified or restored: ${s}.`,
          };
        }
      }
    }

    try {
      await b.register(accelerator);
      this.activeId = id;
      return { label, registered: true };
    } catch (e) {
      const r = reason(e).replace(/[.!?]+$/, '');
      let suffix = '';
      if (previous !== null) {
        try {
          await b.register(previous);
          this.activeId = previousId;
        } catch (e2) {
          this.activeId = null;
          suffix = ` The previous shortcut could not be restored: ${reason(e2)}.`;
        }
      } else {
        this.activeId = null;
      }
      return { label, registered: false, error: `Could not register ${label}: ${r}.${suffix}` };
    }
  }

  private async remove(): Promise<void> {
    if (this.activeId === null) return;
    const accelerator = this.getAccelerator(this.activeId);
    if (await this.backend.isRegistered(accelerator)) await this.backend.unregister(accelerator);
    this.activeId = null;
  }
}

export interface BackendWiring {
  bridge: Pick<Bridge, 'invoke'>;
  getBackend: () => Promise<HotkeyBackend>;
  /** The framework's component; its presses arrive on each registration's channel, in order. */
  shortcuts: GlobalShortcuts;
  onPressed: () => void;
}

/** The registrar's three operations over whichever backend this desktop uses. */
export function createRegistrarBackend(w: BackendWiring): RegistrarBackend {
  // The registration of each accelerator the framework's component holds for us.
  const held = new Map<string, ShortcutRegistration>();
  return {
    async isRegistered(accelerator) {
      if ((await w.getBackend()) === 'gnome-wayland') {
        return w.bridge.invoke<boolean>('is_gnome_hotkey_registered_cmd', { accelerator });
      }
      return w.shortcuts.isRegistered(accelerator);
    },
    async unregister(accelerator) {
      if ((await w.getBackend()) === 'gnome-wayland') {
        await w.bridge.invoke('unregister_gnome_hotkey_cmd', { accelerator });
        return;
      }
      const registration = held.get(accelerator);
      if (!registration) throw new Error(`Shortcut "${accelerator}" was not registered by this page`);
      await registration.unregister();
      held.delete(accelerator);
    },
    async register(accelerator) {
      if ((await w.getBackend()) === 'gnome-wayland') {
        // Presses come back as the native "toggle-dictation" event.
        await w.bridge.invoke('register_gnome_hotkey_cmd', { accelerator });
        return;
      }
      const registration = await w.shortcuts.register(accelerator, (event) => {
        if (event?.state === 'Pressed') w.onPressed();
      });
      // An older registration of this accelerator was one the component no
      // longer had (it accepts no second one).
      held.get(accelerator)?.release();
      held.set(accelerator, registration);
    },
  };
}

/** setHotkeyHandler / applyHotkey / clearHotkey over one registrar. */
export function createHotkeyControl(registrar: HotkeyRegistrar) {
  let handler: (() => void) | null = null;
  return {
    setHotkeyHandler(fn: (() => void) | null): void {
      handler = fn;
    },
    /** Called for a "Pressed" message of the framework's component. */
    handlePress(): void {
      handler?.();
    },
    async applyHotkey(id: string): Promise<HotkeyResult> {
      if (!handler) throw new Error('Hotkey handler not initialized');
      const result = await registrar.apply(id);
      if (result.registered) logger.log('[Hotkey] Registered global shortcut:', registrar.getAccelerator(id));
      else logger.error('[Hotkey] Failed to replace global shortcut:', result.error);
      return result;
    },
    clearHotkey(): Promise<void> {
      return registrar.clear();
    },
  };
}

let pressed: () => void = () => {};

export const hotkeyRegistrar = new HotkeyRegistrar(
  createRegistrarBackend({
    bridge: nativeBridge,
    getBackend: getHotkeyBackend,
    shortcuts: globalShortcuts,
    onPressed: () => pressed(),
  }),
  HOTKEY_ACCELERATORS,
  (id) => hotkeyLabel(id),
);

const control = createHotkeyControl(hotkeyRegistrar);
pressed = control.handlePress;

export const setHotkeyHandler = control.setHotkeyHandler;
export const applyHotkey = control.applyHotkey;
export const clearHotkey = control.clearHotkey;
