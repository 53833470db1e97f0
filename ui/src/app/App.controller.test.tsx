// @vitest-environment jsdom
// The root with the real pieces behind it: the dictation controller, the
// settings store over a stored record, the shortcut registrar, the account
// service, all against the local service. Only the native side is faked
// (the bridge records every command; the shortcut backends keep a set).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { AppWindow } from '../bridge/window';
import { DictationController } from '../dictation/controller';
import { FAST, packet, startFakeService, type FakeService } from '../test/dictationRig';
import type { DictationDeps } from '../dictation/ports';
import { AuthService } from '../services/authService';
import { createGlobalShortcuts } from '../bridge/globalShortcut';
import { createRegistrarBackend, createHotkeyControl, HotkeyRegistrar } from '../settings/hotkeyRegistrar';
import { createHotkeyBackendQuery, HOTKEY_ACCELERATORS, hotkeyLabel, hotkeyOptions } from '../settings/hotkeys';
import { createSettingsStore, resolveMicrophonePreference, SETTINGS_KEY } from '../settings/userSettings';
import { dialogServices } from '../test/dialogServices';
import { FakeNative } from '../test/fakeNative';
import { App, type AppServices } from './App';
import { WindowShare } from './windowShare';

let service: FakeService;
beforeAll(async () => {
  service = await startFakeService();
});
afterAll(() => service.close());
beforeEach(() => {
  service.reset();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  root?.controller?.dispose();
  root = null;
  vi.restoreAllMocks();
});

type Backend = 'plugin' | 'gnome-wayland';
const label = (id: string) => hotkeyLabel(id, hotkeyOptions('linux'));

interface Root {
  native: FakeNative;
  storage: Map<string, string>;
  services: AppServices;
  controller: DictationController | null;
  /** Every accelerator the page asked the backend to register, in order. */
  registered: string[];
}
let root: Root | null = null;

/** A signed-in page whose local storage holds `stored`, its shortcut on `backend`. */
function makeRoot(stored: Record<string, unknown> | null, backend: Backend = 'plugin'): Root {
  const native = new FakeNative();
  const tokens = service.issueTokens();
  native.signIn(tokens.accessToken, tokens.refreshToken, { id: 'user-1', email: 'tester@example.com' });
  const storage = new Map<string, string>();
  if (stored) storage.set(SETTINGS_KEY, JSON.stringify(stored));
  const store = createSettingsStore({
    storage: () => ({ getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) }),
    navigator: () => ({ platform: 'Linux x86_64' }),
  });

  // The two shortcut backends as their native sides answer: a set of taken accelerators.
  const taken = new Set<string>();
  const registered: string[] = [];
  const take = (a: string) => {
    registered.push(a);
    taken.add(a);
    return null;
  };
  native.overrides.set('get_hotkey_backend_cmd', () => backend);
  native.overrides.set('is_gnome_hotkey_registered_cmd', (a) => taken.has(a.accelerator as string));
  native.overrides.set('register_gnome_hotkey_cmd', (a) => take(a.accelerator as string));
  native.overrides.set('unregister_gnome_hotkey_cmd', (a) => void taken.delete(a.accelerator as string));
  native.overrides.set('plugin:global-shortcut|is_registered', (a) => taken.has(a.shortcut as string));
  native.overrides.set('plugin:global-shortcut|register', (a) => (a.shortcuts as string[]).forEach(take));
  native.overrides.set('plugin:global-shortcut|unregister', (a) => (a.shortcuts as string[]).forEach((s) => taken.delete(s)));
  const control = createHotkeyControl(
    new HotkeyRegistrar(
      createRegistrarBackend({
        bridge: native,
        getBackend: createHotkeyBackendQuery(native),
        shortcuts: createGlobalShortcuts({ bridge: native, openChannel: () => ({ close: () => {} }) }),
        onPressed: () => control.handlePress(),
      }),
      HOTKEY_ACCELERATORS,
      label,
    ),
  );

  const auth = new AuthService({ bridge: native, backendUrl: service.url });
  const r: Root = { native, storage, registered, controller: null, services: null as unknown as AppServices };
  const invoke = <T,>(cmd: string, args?: Record<string, unknown>) => native.invoke<T>(cmd, args);
  const share = new WindowShare(new AppWindow('main', invoke), () => {});
  const deps: DictationDeps = {
    bridge: native,
    window: share.overlayWindow,
    monitors: { availableMonitors: async () => [], primaryMonitor: async () => null },
    clipboard: { readText: async () => null, writeText: async () => {} },
    account: auth as unknown as DictationDeps['account'],
    analytics: { injectionSucceeded: () => {}, injectionEventSent: () => {}, injectionFailed: () => {} },
    settings: {
      getSettings: store.getSettings,
      saveSettings: store.saveSettings,
      subscribeSettings: store.subscribeSettings,
      resolveMicrophonePreference,
    } as unknown as DictationDeps['settings'],
    hotkeys: control,
    logger: { error: () => {} },
    backendUrl: service.url,
    timing: FAST,
  };
  r.services = {
    bridge: native,
    auth,
    analytics: { appOpened: () => {}, loginCompleted: () => {} },
    // Made on first use, as the page's own controller is.
    controller: () => {
      if (!r.controller) share.follow((r.controller = new DictationController(deps)));
      return r.controller;
    },
    windowShare: () => share,
    useUserSettings: store.useUserSettings,
    hotkeyLabel: label,
    sessionUpkeep: () => ({ start: () => {}, stop: () => {} }),
    ...dialogServices(native, auth, store.useUserSettings),
  };
  root = r;
  return r;
}

const statusLine = () => document.querySelector('.status-text-compact')?.textContent;
const guidance = () => document.querySelector('.overlay-guidance')?.textContent;

describe('the saved shortcut at start-up', () => {
  const saved = { hotkey: 'ctrl_shift_v', theme: 'dark', audioDevice: 'USB mic', hotkeyPreferenceVersion: 1 };
  it.each([
    ['an old microphone version (1), migrated on load', { ...saved, audioDevicePreferenceVersion: 1 }, 'plugin', true],
    ['the current versions (3 and 1)', { ...saved, audioDevicePreferenceVersion: 3 }, 'plugin', false],
    ['an old microphone version (1), GNOME keybinding', { ...saved, audioDevicePreferenceVersion: 1 }, 'gnome-wayland', true],
    ['the current versions, GNOME keybinding', { ...saved, audioDevicePreferenceVersion: 3 }, 'gnome-wayland', false],
  ] as const)('a stored record with %s registers that shortcut and no other', async (_n, stored, backend, rewritten) => {
    const r = makeRoot(stored, backend);
    render(<App services={r.services} />);
    await waitFor(() => expect(statusLine()).toBe('Ready'), { timeout: 4000 });
    expect(guidance()).toBe('Ctrl + Shift + V');
    expect(r.registered).toEqual(['Ctrl+Shift+V']);
    expect(r.controller!.getState()).toMatchObject({ hotkeyRegistered: true, hotkeyError: '' });
    const after = JSON.parse(r.storage.get(SETTINGS_KEY)!);
    expect(after).toMatchObject({ hotkey: 'ctrl_shift_v', audioDevice: rewritten ? 'default' : 'USB mic' });
  });

  it('without a stored record the Linux default is registered', async () => {
    const r = makeRoot(null);
    render(<App services={r.services} />);
    await waitFor(() => expect(statusLine()).toBe('Ready'), { timeout: 4000 });
    expect(r.registered).toEqual(['Ctrl+Alt+Space']);
  });
});

describe('a dialog open when a dictation starts', () => {
  const SETTINGS_AT = { size: { width: 500, height: 600 }, position: { x: 390, y: 100 } };
  const language = () => document.getElementById('settings-language') as HTMLSelectElement;
  const settingsShown = () => {
    const layer = document.querySelector('.settings-overlay');
    return layer !== null && layer.closest('[hidden]') === null;
  };

  it.each([
    ['its words are pasted', true],
    ['its words wait in the recovery view until dismissed', false],
  ])('is set aside while %s, then comes back with its edits at its size and place', async (_n, pastes) => {
    const r = makeRoot(null);
    r.native.overrides.set('plugin:window|outer_size', () => SETTINGS_AT.size);
    r.native.overrides.set('plugin:window|outer_position', () => SETTINGS_AT.position);
    if (pastes) {
      r.native.overrides.set('get_injection_capabilities_cmd', () => ({
        platform: 'windows',
        supportedMethods: ['clipboard'],
        savedTargetPaste: true,
        manualOutputRequired: false,
      }));
    }
    render(<App services={r.services} />);
    await waitFor(() => expect(statusLine()).toBe('Ready'), { timeout: 4000 });
    await act(async () => r.native.fire('settings:open-requested', null));
    await waitFor(() => expect(language()).toBeTruthy());
    fireEvent.change(language(), { target: { value: 'de' } });

    const controller = r.controller!;
    await act(() => controller.startDictation());
    expect(settingsShown()).toBe(false);
    expect(statusLine()).toBe('Listening\u2026');
    await act(async () => {
      r.native.fire('audio-data', packet());
      r.native.fire('audio-data', packet());
    });
    await waitFor(() => expect(controller.getState().transcript).toBe('hello world'));
    const from = r.native.calls.length;
    await act(() => controller.stopDictation());
    if (pastes) {
      expect(r.native.callsOf('inject_text_cmd')).toHaveLength(1);
    } else {
      await waitFor(() => expect(screen.getByText('Manual paste required')).toBeTruthy());
      expect(settingsShown()).toBe(false);
      await act(async () => fireEvent.click(screen.getByText('Dismiss')));
    }
    await waitFor(() => expect(settingsShown()).toBe(true));
    expect(language().value).toBe('de');
    const calls = r.native.calls.slice(from).filter((c) => c.cmd.startsWith('plugin:window|'));
    const op = (cmd: string, value?: unknown) => ({ cmd: `plugin:window|${cmd}`, args: value === undefined ? { label: 'main' } : { label: 'main', value } });
    const place = [op('set_size', { Physical: SETTINGS_AT.size }), op('set_position', { Physical: SETTINGS_AT.position })];
    // After the paste the window hid for it, and comes back without taking the
    // focus from the text's target; from the recovery view it never hides.
    const back = pastes ? [op('set_focusable', false), ...place, op('show'), op('set_focusable', true)] : place;
    const at = calls.findIndex((c) => c.cmd === back[0].cmd && JSON.stringify(c.args) === JSON.stringify(back[0].args));
    expect(calls.slice(at, at + back.length)).toEqual(back);
    expect(calls.some((c) => c.cmd === 'plugin:window|hide')).toBe(pastes);
  });
});

describe('a dialog that closes while a dictation starts', () => {
  it('leaves the overlay shown where the start placed it', async () => {
    const r = makeRoot(null);
    // The settings' save waits for the new shortcut; the start waits for the device list.
    let saved!: () => void;
    const saving = new Promise<void>((resolve) => (saved = resolve));
    r.services.settingsDialog = {
      ...r.services.settingsDialog!,
      applyHotkey: async (id) => (await saving, { label: id, registered: true }),
    };
    render(<App services={r.services} />);
    await waitFor(() => expect(statusLine()).toBe('Ready'), { timeout: 4000 });
    await act(async () => r.native.fire('settings:open-requested', null));
    await waitFor(() => expect(document.getElementById('settings-hotkey')).toBeTruthy());
    fireEvent.change(document.getElementById('settings-hotkey')!, { target: { value: 'ctrl_shift_v' } });
    await act(async () => fireEvent.click(screen.getByText('Save Changes')));

    let listed!: () => void;
    r.native.overrides.set('list_audio_devices_cmd', () => new Promise((resolve) => (listed = () => resolve([]))));
    const from = r.native.calls.length;
    const started = r.controller!.startDictation();
    await waitFor(() => expect(r.native.calls.slice(from).some((c) => c.cmd === 'list_audio_devices_cmd')).toBe(true));
    // The user had pressed Save just before: the dialog closes now, under the starting overlay.
    await act(async () => saved());
    await waitFor(() => expect(document.querySelector('.settings-overlay')).toBeNull());
    await act(async () => {
      listed();
      await started;
    });
    expect(r.controller!.getState().lifecyclePhase).toBe('listening');
    const shown = r.native.calls.slice(from).map((c) => c.cmd).filter((c) => c === 'plugin:window|show' || c === 'plugin:window|hide');
    expect(shown).toEqual(['plugin:window|show']);
  });
});

describe('closing a dialog over rescued words', () => {
  const windowCalls = (r: Root, from: number) =>
    r.native.calls.slice(from).filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd.slice('plugin:window|'.length));

  /** A dictation whose words wait in the manual view (this native side reports no paste capabilities). */
  async function rescuedWords(): Promise<Root> {
    const r = makeRoot(null);
    render(<App services={r.services} />);
    await waitFor(() => expect(statusLine()).toBe('Ready'), { timeout: 4000 });
    const controller = r.controller!;
    await act(() => controller.startDictation());
    await act(async () => {
      r.native.fire('audio-data', packet());
      r.native.fire('audio-data', packet());
    });
    await waitFor(() => expect(controller.getState().transcript).toBe('hello world'));
    await act(() => controller.stopDictation());
    await waitFor(() => expect(screen.getByText('Manual paste required')).toBeTruthy());
    return r;
  }

  const dialogs = [
    { name: 'settings', event: 'settings:open-requested', close: () => screen.getByLabelText('Close settings') },
    { name: 'about', event: 'about:open-requested', close: () => document.querySelector('.about-close-btn')! },
    { name: 'sign-in', event: 'auth:show-login-dialog', close: () => document.querySelector('.login-close-btn')! },
  ];

  it.each(dialogs)('$name returns to the recovery view at its size, focusable and shown', async ({ event, close }) => {
    const r = await rescuedWords();
    await act(async () => r.native.fire(event, null));
    const from = r.native.calls.length;
    await act(async () => fireEvent.click(close()));
    await waitFor(() => expect(windowCalls(r, from)).toEqual(['set_size', 'set_focusable', 'show', 'set_focus']));
    const [size, focusable] = r.native.calls.slice(from).filter((c) => c.cmd.startsWith('plugin:window|'));
    expect(size.args.value).toEqual({ Logical: { width: 540, height: 280 } });
    expect(focusable.args.value).toBe(true);
    expect(screen.getByText('hello world')).toBeTruthy();
  });

  it('with the words dismissed, a closed dialog shrinks and hides the window as before', async () => {
    const r = await rescuedWords();
    await act(async () => fireEvent.click(screen.getByText('Dismiss')));
    await act(async () => r.native.fire('about:open-requested', null));
    const from = r.native.calls.length;
    await act(async () => fireEvent.click(document.querySelector('.about-close-btn')!));
    await waitFor(() => expect(windowCalls(r, from)).toEqual(['set_size', 'hide']));
  });
});
