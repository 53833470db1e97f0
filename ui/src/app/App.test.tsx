// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { INITIAL_STATE, type DictationController, type DictationState } from '../dictation/controller';
import { AuthService } from '../services/authService';
import { hotkeyLabel, hotkeyOptions } from '../settings/hotkeys';
import { createSettingsStore } from '../settings/userSettings';
import { dialogServices } from '../test/dialogServices';
import { FakeNative, makeToken, style } from '../test/fakeNative';
import { RestService } from '../test/restService';
import { App, type AppServices } from './App';
import { AppWindow } from '../bridge/window';
import { WindowShare } from './windowShare';

const ROOT_EVENTS = [
  'style:changed',
  'auth:show-login-dialog',
  'auth:storage-error',
  'settings:open-requested',
  'about:open-requested',
  'deep-link-received',
];
const rest = new RestService();

/** The controller as the root sees it: published state and the overlay's actions. */
class StubController {
  state: DictationState = { ...INITIAL_STATE, isSocketConnected: true, hotkeyRegistered: true };
  private readonly listeners = new Set<() => void>();
  dispose = vi.fn();
  handleOverlayClick = vi.fn(async () => {});
  dismissMicWarning = vi.fn();
  retryFailedInjection = vi.fn(async () => {});
  copyRecoverableTranscript = vi.fn(async () => {});
  dismissRecoverableTranscript = vi.fn(async () => {});
  rescued = { restore: vi.fn(async () => false) };
  getState = () => this.state;
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  set(patch: Partial<DictationState>) {
    this.state = { ...this.state, ...patch };
    act(() => this.listeners.forEach((l) => l()));
  }
}

let native: FakeNative;
let controller: StubController;
let share: WindowShare | null;
const followed = (s: WindowShare) => (s.follow(controller as unknown as DictationController), s);
let opened: Array<{ authenticated: boolean }>;
let upkeep: string[];
let logs: string[];

function services(): AppServices {
  const store = createSettingsStore({
    storage: () => ({ getItem: () => null, setItem: () => {} }),
    navigator: () => ({ platform: 'Linux x86_64' }),
  });
  const auth = new AuthService({ bridge: native, backendUrl: rest.url });
  return {
    bridge: native,
    auth,
    analytics: { appOpened: (p) => void opened.push(p), loginCompleted: () => {} },
    controller: () => controller as unknown as DictationController,
    windowShare: () => (share ??= followed(new WindowShare(new AppWindow('main', (c, a) => native.invoke(c, a)), () => {}))),
    useUserSettings: store.useUserSettings,
    hotkeyLabel: (id) => hotkeyLabel(id, hotkeyOptions('linux')),
    sessionUpkeep: () => ({ start: () => void upkeep.push('start'), stop: () => void upkeep.push('stop') }),
    ...dialogServices(native, auth, store.useUserSettings),
  };
}

const listens = () => native.callsOf('plugin:event|listen').map((a) => a.event as string);
const windowCalls = () => native.calls.filter((c) => c.cmd.startsWith('plugin:window|'));
const statusLine = () => document.querySelector('.status-text-compact')!.textContent;

async function mount(tree: (s: AppServices) => React.ReactElement = (s) => <App services={s} />) {
  const view = render(tree(services()));
  await waitFor(() => expect(native.callsOf('drain_pending_deep_links').length).toBeGreaterThan(0));
  await waitFor(() => expect(opened.length).toBeGreaterThan(0));
  return view;
}

beforeAll(() => rest.start());
afterAll(() => rest.stop());
beforeEach(() => {
  rest.reset();
  rest.reply('GET', '/auth/me', 200, { id: 'u1', email: 'a@b.example' });
  rest.reply('GET', '/styles', 200, [style('s1', { name: 'Formal Email' }), style('s2', { name: 'Polish' })]);
  rest.reply('GET', '/settings', 200, {});
  native = new FakeNative();
  controller = new StubController();
  share = null;
  opened = [];
  upkeep = [];
  logs = [];
  vi.spyOn(console, 'log').mockImplementation((...a) => void logs.push(a.join(' ')));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('application root', () => {
  it('signed out: asks for a sign-in inside the hidden window, after its own listener exists', async () => {
    await mount();
    await waitFor(() => expect(screen.getByText('Login to Talvoro')).toBeTruthy());
    expect(native.emitted).toEqual([{ event: 'auth:show-login-dialog', payload: null }]);
    expect(opened).toEqual([{ authenticated: false }]);
    expect(statusLine()).toBe('Sign in to dictate');
    expect(windowCalls()).toEqual([]);
    expect(upkeep).toEqual(['start']);

    const mine = listens().filter((e) => ROOT_EVENTS.includes(e));
    expect(mine).toEqual(ROOT_EVENTS);
    const order = native.calls.map((c) => (c.cmd === 'plugin:event|listen' ? c.args.event : c.cmd));
    expect(order.indexOf('drain_pending_deep_links')).toBeGreaterThan(order.indexOf('deep-link-received'));
  });

  it('signed in: the overlay follows the controller and the selected style is read again on every change', async () => {
    native.signIn(makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 }), 'rt', { id: 'u1', email: 'a@b.example' });
    native.state.selected_style_id = 's1';
    await mount();
    await waitFor(() => expect(statusLine()).toBe('Ready'));
    expect(opened).toEqual([{ authenticated: true }]);
    expect(native.emitted).toEqual([]);
    expect(document.querySelector('.overlay-guidance')!.textContent).toBe('Ctrl + Alt + Space (Recommended on Linux)');

    controller.set({ lifecyclePhase: 'listening', isListening: true });
    await waitFor(() => expect(document.querySelector('.style-label')?.textContent).toBe('Formal Email'));
    native.state.selected_style_id = 's2';
    await act(async () => native.fire('style:changed', { styleId: 's2' }));
    await waitFor(() => expect(document.querySelector('.style-label')?.textContent).toBe('Polish'));

    await act(async () => native.fire('auth:storage-error', { message: 'The keyring is locked' }));
    expect(statusLine()).toBe('Sign in to dictate');
    expect(document.querySelector('.login-error')!.textContent).toBe('The keyring is locked');
  });

  it('opens the dialogs it is asked for, the later on top, and each close shrinks the window and hides it unless listening', async () => {
    await mount();
    await waitFor(() => expect(screen.getByText('Login to Talvoro')).toBeTruthy());
    await act(async () => native.fire('settings:open-requested', null));
    await act(async () => native.fire('about:open-requested', null));
    expect(logs).toEqual(['[App] Show login dialog event received', '[App] Show settings dialog event received', '[App] Show about dialog event received']);
    const layers = [...document.querySelectorAll('.login-dialog-overlay, .settings-overlay, .about-dialog-overlay')];
    expect(layers.map((l) => l.className)).toEqual(['login-dialog-overlay', 'settings-overlay', 'about-dialog-overlay']);

    native.calls.length = 0;
    await act(async () => fireEvent.click(screen.getByText('Version 0.2.0-beta.2').closest('.about-dialog')!.querySelector('.about-close-btn')!));
    await waitFor(() => expect(windowCalls()).toHaveLength(2));
    expect(windowCalls()).toEqual([
      { cmd: 'plugin:window|set_size', args: { label: 'main', value: { Logical: { width: 420, height: 176 } } } },
      { cmd: 'plugin:window|hide', args: { label: 'main' } },
    ]);
    expect(document.querySelector('.about-dialog-overlay')).toBeNull();

    controller.set({ lifecyclePhase: 'listening', isListening: true });
    native.calls.length = 0;
    await act(async () => fireEvent.click(screen.getByLabelText('Close settings')));
    await waitFor(() => expect(windowCalls()).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(windowCalls().map((c) => c.cmd)).toEqual(['plugin:window|set_size']);
    expect(document.querySelector('.settings-overlay')).toBeNull();
  });

  it.each(['validating', 'connecting', 'starting', 'capturing'] as const)(
    'a dialog opened and closed while a dictation is %s leaves the overlay shown',
    async (phase) => {
      await mount();
      controller.set({ lifecyclePhase: phase });
      await act(async () => native.fire('about:open-requested', null));
      native.calls.length = 0;
      await act(async () => fireEvent.click(document.querySelector('.about-close-btn')!));
      await waitFor(() => expect(windowCalls()).toHaveLength(1));
      await new Promise((r) => setTimeout(r, 20));
      expect(windowCalls().map((c) => c.cmd)).toEqual(['plugin:window|set_size']);
    },
  );

  it('strict mode mounts twice without a second set of listeners, and unmounting removes them all', async () => {
    const view = await mount((s) => (
      <StrictMode>
        <App services={s} />
      </StrictMode>
    ));
    await waitFor(() => expect(native.listenerCount('deep-link-received')).toBe(1));
    for (const event of ROOT_EVENTS) expect(native.listenerCount(event), event).toBe(1);
    expect(controller.dispose).not.toHaveBeenCalled();

    view.unmount();
    for (const event of ROOT_EVENTS) expect(native.listenerCount(event), event).toBe(0);
    expect(upkeep.at(-1)).toBe('stop');
    expect(upkeep.filter((u) => u === 'start').length).toBe(upkeep.filter((u) => u === 'stop').length);
  });
});
