import { afterEach, describe, expect, it, vi } from 'vitest';
import { createHotkeyBackendQuery, HOTKEY_ACCELERATORS, hotkeyLabel, hotkeyOptions } from './hotkeys';
import { createHotkeyControl, createRegistrarBackend, HotkeyRegistrar, type RegistrarBackend } from './hotkeyRegistrar';
import { createGlobalShortcuts } from '../bridge/globalShortcut';
import { Channel } from '../bridge/ipc';
import { FakeNative } from '../test/fakeNative';

const LINUX = hotkeyOptions('linux');
const label = (id: string) => hotkeyLabel(id, LINUX);
const CAS = 'Ctrl + Alt + Space (Recommended on Linux)';
const CAV = 'Ctrl + Alt + V';

/**
 * A backend with real registration state. `fail` scripts failures: an entry
 * "op accelerator" fails once with its text when it is next in the list; a third element
 * true means the operation took effect before it failed.
 */
class ScriptedBackend implements RegistrarBackend {
  readonly registered = new Set<string>();
  readonly log: string[] = [];
  fail: Array<[string, string, boolean?]> = [];
  private busy = 0;
  maxBusy = 0;

  private async step(op: string, accelerator: string, effect: () => void = () => {}) {
    this.log.push(`${op} ${accelerator}`);
    this.busy++;
    this.maxBusy = Math.max(this.maxBusy, this.busy);
    await new Promise((r) => setTimeout(r, 1));
    this.busy--;
    const failure = this.fail[0]?.[0] === `${op} ${accelerator}` ? this.fail.shift()! : null;
    if (!failure || failure[2]) effect();
    if (failure) throw failure[1];
  }
  async isRegistered(a: string) {
    await this.step('isRegistered', a);
    return this.registered.has(a);
  }
  async register(a: string) {
    await this.step('register', a, () => this.registered.add(a));
  }
  async unregister(a: string) {
    await this.step('unregister', a, () => this.registered.delete(a));
  }
}

async function withActive(id: string | null) {
  const backend = new ScriptedBackend();
  const registrar = new HotkeyRegistrar(backend, undefined, label);
  if (id) await registrar.apply(id);
  backend.log.length = 0;
  return { backend, registrar };
}

describe('hotkey table', () => {
  it.each([
    ['linux', ['Super + Alt + V', CAS, 'Ctrl + Shift + V', CAV, 'Ctrl + ` (Backtick)']],
    ['mac', ['Cmd + Option + V', 'Control + Option + Space', 'Control + Shift + V', 'Control + Option + V', 'Control + ` (Backtick)']],
    ['other', ['Win + Alt + V', 'Ctrl + Alt + Space', 'Ctrl + Shift + V', 'Ctrl + Alt + V', 'Ctrl + ` (Backtick)']],
  ] as const)('labels on %s', (platform, labels) => {
    expect(hotkeyOptions(platform).map((o) => o.label)).toEqual(labels);
  });

  it.each([
    ['', 'Hotkey'],
    [null, 'Hotkey'],
    ['ctrl_alt_space', CAS],
    ['f13', 'f13'],
  ])('hotkeyLabel(%j) is %j', (id, text) => {
    expect(label(id as string)).toBe(text);
  });
});

describe('registrar', () => {
  it('runs operations strictly in request order; a failure does not block the queue', async () => {
    const { backend, registrar } = await withActive(null);
    const first = registrar.apply('ctrl_alt_space');
    const bad = registrar.apply('constructor');
    const second = registrar.apply('ctrl_alt_v');
    const cleared = registrar.clear();
    await expect(bad).rejects.toThrow('Unsupported hotkey: constructor');
    expect(await first).toEqual({ label: CAS, registered: true });
    expect(await second).toEqual({ label: CAV, registered: true });
    await cleared;
    expect(backend.maxBusy).toBe(1);
    expect(backend.log).toEqual([
      'register Ctrl+Alt+Space',
      'isRegistered Ctrl+Alt+Space',
      'unregister Ctrl+Alt+Space',
      'register Ctrl+Alt+V',
      'isRegistered Ctrl+Alt+V',
      'unregister Ctrl+Alt+V',
    ]);
    expect(registrar.currentId).toBeNull();
    expect(backend.registered.size).toBe(0);
  });

  it('applying the active shortcut while it is registered changes nothing', async () => {
    const { backend, registrar } = await withActive('ctrl_alt_space');
    expect(await registrar.apply('ctrl_alt_space')).toEqual({ label: CAS, registered: true });
    expect(backend.log).toEqual(['isRegistered Ctrl+Alt+Space']);
  });

  // active before, scripted failures, error, active after, registered after
  it.each([
    ['register fails, previous restored', 'ctrl_alt_space', [['register Ctrl+Alt+V', 'Key is taken.']],
      `Could not register ${CAV}: Key is taken.`, 'ctrl_alt_space', ['Ctrl+Alt+Space']],
    ['register fails, restore fails', 'ctrl_alt_space', [['register Ctrl+Alt+V', 'Key is taken?!'], ['register Ctrl+Alt+Space', 'bus gone']],
      `Could not register ${CAV}: Key is taken. The previous shortcut could not be restored: bus gone.`, null, []],
    ['register fails without a previous shortcut', null, [['register Ctrl+Alt+V', 'no']],
      `Could not register ${CAV}: no.`, null, []],
    ['unregister fails, previous still there', 'ctrl_alt_space', [['unregister Ctrl+Alt+Space', 'denied']],
      `Could not replace ${CAV}: denied. The previous shortcut remains active.`, 'ctrl_alt_space', ['Ctrl+Alt+Space']],
    ['unregister fails after removing it: re-registered', 'ctrl_alt_space', [['unregister Ctrl+Alt+Space', 'half-done', true]],
      `Could not replace ${CAV}: half-done. The previous shortcut was restored.`, 'ctrl_alt_space', ['Ctrl+Alt+Space']],
    ['unregister fails, nothing can be verified', 'ctrl_alt_space',
      [['unregister Ctrl+Alt+Space', 'denied'], ['isRegistered Ctrl+Alt+Space', 'query failed'], ['isRegistered Ctrl+Alt+Space', 'still failing']],
      `Could not replace ${CAV}: denied. The previous shortcut could not be verified or restored: query failed.`, null, ['Ctrl+Alt+Space']],
    ['unregister fails, verified on the last question', 'ctrl_alt_space',
      [['unregister Ctrl+Alt+Space', 'denied'], ['isRegistered Ctrl+Alt+Space', 'query failed']],
      `Could not replace ${CAV}: denied. The previous shortcut could not be verified or restored: query failed.`, 'ctrl_alt_space', ['Ctrl+Alt+Space']],
  ] as Array<[string, string | null, Array<[string, string, boolean?]>, string, string | null, string[]]>)(
    '%s',
    async (_n, active, failures, error, activeAfter, registeredAfter) => {
      const { backend, registrar } = await withActive(active);
      backend.fail = [...failures];
      expect(await registrar.apply('ctrl_alt_v')).toEqual({ label: CAV, registered: false, error });
      expect(registrar.currentId).toBe(activeAfter);
      expect([...backend.registered]).toEqual(registeredAfter);
      expect(backend.registered.has('Ctrl+Alt+V')).toBe(false);
    },
  );

  it('a failing first question fails the operation and keeps the active shortcut', async () => {
    const { backend, registrar } = await withActive('ctrl_alt_space');
    backend.fail = [['isRegistered Ctrl+Alt+Space', 'bus gone']];
    await expect(registrar.apply('ctrl_alt_v')).rejects.toBe('bus gone');
    expect(registrar.currentId).toBe('ctrl_alt_space');
  });
});

describe('applyHotkey', () => {
  it('needs a handler first and then reports failures on the console', async () => {
    const backend = new ScriptedBackend();
    const control = createHotkeyControl(new HotkeyRegistrar(backend, undefined, label));
    await expect(control.applyHotkey('ctrl_alt_v')).rejects.toThrow('Hotkey handler not initialized');
    expect(backend.log).toEqual([]);

    control.setHotkeyHandler(() => {});
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.fail = [['register Ctrl+Alt+V', 'taken']];
    expect(await control.applyHotkey('ctrl_alt_v')).toMatchObject({ registered: false });
    expect(errors).toHaveBeenCalledWith('[Hotkey] Failed to replace global shortcut:', `Could not register ${CAV}: taken.`);
    errors.mockRestore();
  });
});

describe('backends', () => {
  it.each([
    ['gnome-wayland', [
      ['is_gnome_hotkey_registered_cmd', { accelerator: 'Ctrl+`' }],
      ['register_gnome_hotkey_cmd', { accelerator: 'Ctrl+`' }],
      ['unregister_gnome_hotkey_cmd', { accelerator: 'Ctrl+`' }],
    ]],
    ['plugin', [
      ['plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+`' }],
      ['plugin:global-shortcut|register', { shortcuts: ['Ctrl+`'], handler: 41 }],
      ['plugin:global-shortcut|unregister', { shortcuts: ['Ctrl+`'] }],
    ]],
  ])('%s: the commands and keys the native side reads', async (kind, expected) => {
    const native = new FakeNative();
    native.overrides.set('get_hotkey_backend_cmd', () => kind);
    let onMessage: ((e: { shortcut: string; id: number; state: 'Pressed' | 'Released' }) => void) | null = null;
    const pressed = vi.fn();
    const backend = createRegistrarBackend({
      bridge: native,
      getBackend: createHotkeyBackendQuery(native),
      shortcuts: createGlobalShortcuts({
        bridge: native,
        openChannel: (fn) => {
          onMessage = fn;
          return { close() {}, toJSON: () => 41 } as { close(): void };
        },
      }),
      onPressed: pressed,
    });
    await backend.isRegistered('Ctrl+`');
    await backend.register('Ctrl+`');
    await backend.unregister('Ctrl+`');
    expect(native.calls.filter((c) => c.cmd !== 'get_hotkey_backend_cmd').map((c) => [c.cmd, c.args])).toEqual(expected);
    expect(native.callsOf('get_hotkey_backend_cmd')).toHaveLength(1);
    if (kind === 'plugin') {
      onMessage!({ shortcut: 'Ctrl+`', id: 1, state: 'Released' });
      onMessage!({ shortcut: 'Ctrl+`', id: 1, state: 'Pressed' });
      expect(pressed).toHaveBeenCalledTimes(1);
    }
  });

  it('an unknown backend answer fails every operation, asked once', async () => {
    const native = new FakeNative();
    native.overrides.set('get_hotkey_backend_cmd', () => 'x11-grab');
    const query = createHotkeyBackendQuery(native);
    await expect(query()).rejects.toThrow('Unsupported hotkey backend: x11-grab');
    await expect(query()).rejects.toThrow('Unsupported hotkey backend: x11-grab');
    expect(native.callsOf('get_hotkey_backend_cmd')).toHaveLength(1);
  });
});

/**
 * The framework's shortcut component and the page's callback table as the
 * program keeps them: one grab per accelerator, each with the channel its
 * presses go to, and a press delivered to whatever callback has that id.
 */
function shortcutComponent() {
  const callbacks = new Map<number, (m: unknown) => void>();
  let next = 1;
  vi.stubGlobal('window', {
    __ZOLAN_IPC__: {
      invoke: () => Promise.reject('not used'),
      register: (fn: (m: unknown) => void) => (callbacks.set(next, fn), next++),
      unregister: (id: number) => void callbacks.delete(id),
    },
  });
  const grabs = new Map<string, number>();
  const native = new FakeNative();
  native.overrides.set('get_hotkey_backend_cmd', () => 'plugin');
  native.overrides.set('plugin:global-shortcut|is_registered', (a) => grabs.has(a.shortcut as string));
  native.overrides.set('plugin:global-shortcut|register', (a) => {
    const [s] = a.shortcuts as string[];
    if (grabs.has(s)) throw `Shortcut "${s}" is already registered`;
    grabs.set(s, a.handler as number);
  });
  native.overrides.set('plugin:global-shortcut|unregister', (a) => void grabs.delete((a.shortcuts as string[])[0]));
  const pressed = vi.fn();
  const registrar = new HotkeyRegistrar(
    createRegistrarBackend({
      bridge: native,
      getBackend: createHotkeyBackendQuery(native),
      shortcuts: createGlobalShortcuts({ bridge: native, openChannel: (onMessage) => new Channel(onMessage) }),
      onPressed: pressed,
    }),
  );
  const press = (channel: number | undefined) => callbacks.get(channel!)?.({ shortcut: '', id: 1, state: 'Pressed' });
  return { callbacks, grabs, native, pressed, registrar, press };
}

describe('shortcut channels', () => {
  afterEach(() => void vi.unstubAllGlobals());

  it('after many changes one channel stays, and the old ones reach nobody', async () => {
    const c = shortcutComponent();
    const ids = Object.keys(HOTKEY_ACCELERATORS);
    const used: number[] = [];
    for (let n = 0; n <= 10; n++) {
      const id = ids[n % ids.length];
      expect(await c.registrar.apply(id)).toMatchObject({ registered: true });
      used.push(c.grabs.get(HOTKEY_ACCELERATORS[id as keyof typeof HOTKEY_ACCELERATORS])!);
      expect([...c.callbacks.keys()]).toEqual([used.at(-1)]);
    }
    for (const old of used.slice(0, -1)) c.press(old);
    expect(c.pressed).not.toHaveBeenCalled();
    c.press(used.at(-1));
    expect(c.pressed).toHaveBeenCalledTimes(1);

    await c.registrar.clear();
    expect(c.callbacks.size).toBe(0);
  });

  it('a refused change, an unregister that fails and a lost grab leave one working channel', async () => {
    const c = shortcutComponent();
    await c.registrar.apply('ctrl_alt_space');
    const live = () => {
      expect(c.callbacks.size).toBe(1);
      c.pressed.mockClear();
      c.press(c.grabs.get('Ctrl+Alt+Space'));
      expect(c.pressed).toHaveBeenCalledTimes(1);
    };

    // Another program holds the new shortcut; the previous one comes back.
    c.grabs.set('Ctrl+Alt+V', 999);
    expect(await c.registrar.apply('ctrl_alt_v')).toMatchObject({ registered: false });
    c.grabs.delete('Ctrl+Alt+V');
    live();

    c.native.overrides.set('plugin:global-shortcut|unregister', () => {
      throw 'no display';
    });
    expect(await c.registrar.apply('ctrl_alt_v')).toMatchObject({ registered: false });
    live();

    // The component lost the grab behind the page's back; applying again re-registers.
    c.grabs.delete('Ctrl+Alt+Space');
    expect(await c.registrar.apply('ctrl_alt_space')).toMatchObject({ registered: true });
    live();
  });
});

