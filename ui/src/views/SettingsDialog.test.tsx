// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { AuthService } from '../services/authService';
import { WEB_SITE_URL } from '../config';
import { hotkeyOptions } from '../settings/hotkeys';
import type { HotkeyResult } from '../settings/hotkeyRegistrar';
import { createSettingsStore, defaultSettings, resolveMicrophonePreference, SETTINGS_KEY, type UserSettings } from '../settings/userSettings';
import { FakeNative, makeToken } from '../test/fakeNative';
import { RestService } from '../test/restService';
import { SettingsDialog, type SettingsDialogServices } from './SettingsDialog';

const rest = new RestService();
const DEVICES = [
  { name: 'Mic A', is_default: true, is_selected: false },
  { name: 'Mic B', is_default: false, is_selected: false },
];
const LINUX = { platform: 'linux', supportedMethods: ['clipboard'], savedTargetPaste: true, manualOutputRequired: false };

let native: FakeNative;
let storage: Map<string, string>;
let hotkeyAnswers: Array<HotkeyResult | Promise<HotkeyResult>>;
let onClose: ReturnType<typeof vi.fn<() => void>>;
let errors: string[];

function stored(): UserSettings | null {
  const raw = storage.get(SETTINGS_KEY);
  return raw ? JSON.parse(raw) : null;
}

function services(): SettingsDialogServices {
  const store = createSettingsStore({
    storage: () => ({ getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) }),
    navigator: () => ({ platform: 'Linux x86_64' }),
  });
  return {
    invoke: (cmd, args) => native.invoke(cmd, args),
    auth: new AuthService({ bridge: native, backendUrl: rest.url }),
    applyHotkey: async (id) => {
      native.calls.push({ cmd: 'applyHotkey', args: { id } });
      return (await hotkeyAnswers.shift()) ?? { label: id, registered: true };
    },
    useUserSettings: store.useUserSettings,
    resolveMicrophonePreference,
    hotkeyOptions: hotkeyOptions('linux'),
    pasteKeys: 'Ctrl+V',
    prefersLight: () => false,
  };
}

function Harness({ s, initiallyOpen = true }: { s: SettingsDialogServices; initiallyOpen?: boolean }) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open settings
      </button>
      <SettingsDialog
        isOpen={open}
        services={s}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
      />
    </>
  );
}

async function openDialog(saved: Partial<UserSettings> = {}) {
  storage.set(SETTINGS_KEY, JSON.stringify({ ...defaultSettings('linux'), ...saved }));
  const view = render(<Harness s={services()} />);
  await waitFor(() => expect(native.callsOf('get_injection_capabilities_cmd')).toHaveLength(1));
  await waitFor(() => expect(screen.queryByText('Loading devices...')).toBeNull());
  await waitFor(() => expect(screen.queryByText('Loading RAG configuration...')).toBeNull());
  return view;
}

const select = (id: string) => document.getElementById(id) as HTMLSelectElement;
const commands = () => native.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:') && !c.startsWith('get_'));
const save = () => act(async () => fireEvent.click(screen.getByText('Save Changes')));

beforeAll(() => rest.start());
afterAll(() => rest.stop());
beforeEach(() => {
  rest.reset();
  native = new FakeNative().signIn(makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 }), 'rt');
  native.overrides.set('list_audio_devices_cmd', () => DEVICES);
  native.overrides.set('is_autostart_enabled_cmd', () => false);
  native.overrides.set('get_injection_capabilities_cmd', () => LINUX);
  storage = new Map();
  hotkeyAnswers = [];
  onClose = vi.fn<() => void>();
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...a) => void errors.push(a.map(String).join(' ')));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('save', () => {
  it('applies the shortcut, then start at login, then the microphone, and only then stores', async () => {
    await openDialog();
    let register!: (r: HotkeyResult) => void;
    hotkeyAnswers.push(new Promise((r) => (register = r)));
    fireEvent.change(select('settings-hotkey'), { target: { value: 'ctrl_shift_v' } });
    fireEvent.click(screen.getByText('Start on system login'));
    fireEvent.change(select('settings-microphone'), { target: { value: 'Mic B' } });
    native.calls.length = 0;

    await save();
    const busy = screen.getByText('Applying Hotkey...') as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(select('settings-hotkey').disabled).toBe(true);
    expect(stored()!.hotkey).toBe('ctrl_alt_space');

    await act(async () => register({ label: 'Ctrl + Shift + V', registered: true }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(commands()).toEqual(['applyHotkey', 'enable_autostart_cmd', 'set_audio_device_cmd']);
    expect(native.callsOf('set_audio_device_cmd')).toEqual([{ deviceName: 'Mic B' }]);
    expect(stored()).toMatchObject({ hotkey: 'ctrl_shift_v', autoStart: true, audioDevice: 'Mic B' });
  });

  it('a theme-only change touches neither shortcut nor start at login, but still applies the microphone', async () => {
    await openDialog();
    fireEvent.click(screen.getByText('Light'));
    expect(document.querySelector('.settings-overlay')!.classList.contains('light-theme')).toBe(true);
    native.calls.length = 0;
    await save();
    expect(commands()).toEqual(['clear_audio_device_cmd']);
    expect(stored()!.theme).toBe('light');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  type Case = [string, HotkeyResult[], boolean, string[], string];
  it.each<Case>([
    ['the new shortcut is refused', [{ label: 'X', registered: false, error: 'Could not register Ctrl + Shift + V: taken.' }], false, ['applyHotkey'], 'Could not register Ctrl + Shift + V: taken.'],
    ['refused without a reason', [{ label: 'X', registered: false } as HotkeyResult], false, ['applyHotkey'], 'Unable to apply the selected shortcut.'],
    ['start at login fails after a new shortcut', [], true, ['applyHotkey', 'enable_autostart_cmd', 'applyHotkey'], 'Unable to apply hotkey. Please choose another.'],
    [
      'and the old shortcut cannot be had back',
      [{ label: 'X', registered: true }, { label: 'Y', registered: false, error: 'busy' }],
      true,
      ['applyHotkey', 'enable_autostart_cmd', 'applyHotkey'],
      'Autostart could not be updated and the previous shortcut could not be restored: busy.',
    ],
    [
      'and the rollback says nothing',
      [{ label: 'X', registered: true }, { label: 'Y', registered: false } as HotkeyResult],
      true,
      ['applyHotkey', 'enable_autostart_cmd', 'applyHotkey'],
      'Autostart could not be updated and the previous shortcut could not be restored: unknown rollback failure.',
    ],
  ])('%s: nothing is stored and the dialog stays', async (_name, answers, autostartFails, order, message) => {
    if (autostartFails) native.overrides.set('enable_autostart_cmd', () => Promise.reject('Failed to create the autostart entry'));
    await openDialog();
    const before = storage.get(SETTINGS_KEY);
    hotkeyAnswers.push(...answers);
    fireEvent.change(select('settings-hotkey'), { target: { value: 'ctrl_shift_v' } });
    fireEvent.click(screen.getByText('Start on system login'));
    native.calls.length = 0;
    await save();

    await waitFor(() => expect(document.querySelector('.setting-hint.error')?.textContent).toBe(message));
    expect(commands()).toEqual(order);
    if (order.length === 3) expect(native.calls.filter((c) => c.cmd === 'applyHotkey').map((c) => c.args.id)).toEqual(['ctrl_shift_v', 'ctrl_alt_space']);
    expect(storage.get(SETTINGS_KEY)).toBe(before);
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByText('Save Changes') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a microphone that cannot be set does not stop the save', async () => {
    native.overrides.set('set_audio_device_cmd', () => Promise.reject('Audio device not found: Mic B'));
    await openDialog({ audioDevice: 'Mic B' });
    await save();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(errors).toContain('[SettingsDialog] Failed to set audio device: Audio device not found: Mic B');
    expect(stored()!.audioDevice).toBe('Mic B');
  });
});

describe('loads', () => {
  it.each([
    ['the current default device', 'Mic A'],
    ['a device that is gone', 'Old USB mic'],
  ])('a saved device that is %s shows and saves as the system default', async (_name, saved) => {
    await openDialog({ audioDevice: saved });
    expect(select('settings-microphone').value).toBe('default');
    expect([...select('settings-microphone').options].map((o) => o.text)).toEqual(['System Default (Mic A)', 'Mic A (Default)', 'Mic B']);
    native.calls.length = 0;
    await save();
    expect(commands()).toEqual(['clear_audio_device_cmd']);
    expect(stored()!.audioDevice).toBe('default');
  });

  it('a device list that cannot be read keeps the previous list and the saved device', async () => {
    await openDialog({ audioDevice: 'Mic B' });
    fireEvent.click(screen.getByText('Cancel'));
    native.overrides.set('list_audio_devices_cmd', () => Promise.reject('No capture devices'));
    native.calls.length = 0;
    fireEvent.click(screen.getByText('open settings'));
    await waitFor(() => expect(native.callsOf('list_audio_devices_cmd')).toHaveLength(1));
    await waitFor(() => expect(select('settings-microphone').disabled).toBe(false));
    expect(select('settings-microphone').value).toBe('Mic B');
    expect(select('settings-microphone').options).toHaveLength(3);
    expect(errors).toContain('[SettingsDialog] Failed to fetch audio devices: No capture devices');
  });

  it('a saved "typing" method on Linux becomes the supported one; unreadable capabilities fall back to manual output', async () => {
    await openDialog({ injectionMethod: 'typing' });
    expect(select('settings-injection-method').value).toBe('clipboard');
    expect([...select('settings-injection-method').options].map((o) => o.text)).toEqual(['Automatic Paste - Linux']);
    expect(screen.getByText(/Uses automatic paste into the currently focused field/)).toBeTruthy();
    cleanup();
    native.calls.length = 0;

    native.overrides.set('get_injection_capabilities_cmd', () => Promise.reject('unavailable'));
    await openDialog();
    expect([...select('settings-injection-method').options].map((o) => o.text)).toEqual(['Clipboard Paste (Ctrl+V) - Fast']);
    expect(screen.getByText(/After transcription, use Copy for manual paste/)).toBeTruthy();
  });

  it('start at login as the system has it replaces the saved flag, so an unchanged save runs no autostart command', async () => {
    native.overrides.set('is_autostart_enabled_cmd', () => true);
    await openDialog({ autoStart: false });
    await waitFor(() => expect((screen.getByRole('checkbox', { name: /Start on system login/ }) as HTMLInputElement).checked).toBe(true));
    native.calls.length = 0;
    await save();
    expect(commands()).toEqual(['clear_audio_device_cmd']);
    expect(stored()!.autoStart).toBe(true);
  });
});

describe('keyboard', () => {
  it('takes the focus, cycles Tab inside, moves between tabs with arrows, and gives the focus back on Escape', async () => {
    storage.set(SETTINGS_KEY, JSON.stringify(defaultSettings('linux')));
    render(<Harness s={services()} initiallyOpen={false} />);
    const opener = screen.getByText('open settings');
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog');
    await waitFor(() => expect(document.activeElement).toBe(dialog));
    await waitFor(() => expect(screen.queryByText('Loading devices...')).toBeNull());

    const close = screen.getByLabelText('Close settings');
    const saveButton = screen.getByText('Save Changes');
    saveButton.focus();
    fireEvent.keyDown(saveButton, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(saveButton);

    const basic = document.getElementById('settings-tab-basic')!;
    const advanced = document.getElementById('settings-tab-advanced')!;
    expect([basic.tabIndex, advanced.tabIndex]).toEqual([0, -1]);
    for (const [from, key, to, level] of [
      [basic, 'ArrowRight', advanced, 'advanced'],
      [advanced, 'ArrowRight', basic, 'basic'],
      [basic, 'ArrowLeft', advanced, 'advanced'],
      [advanced, 'Home', basic, 'basic'],
      [basic, 'End', advanced, 'advanced'],
    ] as const) {
      fireEvent.keyDown(from, { key });
      expect(document.activeElement).toBe(to);
      expect(dialog.dataset.settingsLevel).toBe(level);
      expect(to.getAttribute('aria-selected')).toBe('true');
      expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe(to.id);
    }
    expect(screen.getByText('Context and automation')).toBeTruthy();

    fireEvent.click(screen.getByText('Waveform'));
    fireEvent.keyDown(advanced, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(stored()!.visualizerStyle).toBe('equalizer');
  });
});

describe('document context', () => {
  const GEMINI = { isGeminiFileSearch: true, hasGeminiStore: false, geminiFileSearchStoreName: null, ragEmbeddingProvider: 'gemini' };

  it('a Gemini configuration without a store warns, links out, and switches the store on the service at once', async () => {
    let config: Record<string, unknown> = GEMINI;
    rest.on('GET', '/settings/rag-config', (_q, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(config)));
    rest.reply('GET', '/documents/gemini-stores', 200, { stores: [{ id: 'st-1', displayName: 'Team', activeDocuments: 3 }, { id: 'st-2', activeDocuments: 0 }] });
    rest.sequence('POST', '/documents/gemini-stores/st-2/default', [[500, {}], [200, { success: true }]]);
    await openDialog();
    fireEvent.click(screen.getByText('Advanced'));
    fireEvent.click(screen.getByText('Enable RAG Context (Context-Aware Transformations)'));
    await waitFor(() => expect(select('settings-gemini-store').disabled).toBe(false));

    expect([...select('settings-gemini-store').options].map((o) => o.text)).toEqual(['Select a store...', 'Team (3 docs)', 'st-2 (0 docs)']);
    expect(screen.getByText('No store selected. Pick one above, or create stores in the web app.').className).toBe('setting-hint warning');
    expect(screen.getByText('Manage Stores in Web App').getAttribute('href')).toBe(`${WEB_SITE_URL}/documents`);

    fireEvent.change(select('settings-gemini-store'), { target: { value: 'fileSearchStores/st-2' } });
    await waitFor(() => expect(screen.getByText('Failed to switch store. Please try again.').className).toBe('setting-hint error'));

    config = { ...GEMINI, hasGeminiStore: true, geminiFileSearchStoreName: 'fileSearchStores/st-2' };
    fireEvent.change(select('settings-gemini-store'), { target: { value: 'fileSearchStores/st-2' } });
    await waitFor(() => expect(screen.getByText('Transcriptions will search this store for context.')).toBeTruthy());
    expect(select('settings-gemini-store').value).toBe('fileSearchStores/st-2');
    expect(screen.queryByText('Manage Stores in Web App')).toBeNull();
    expect(rest.seen('GET', '/settings/rag-config')).toHaveLength(2);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('unticking the document context clears the project', async () => {
    rest.reply('GET', '/settings/rag-config', 200, { isGeminiFileSearch: false, ragEmbeddingProvider: 'openai' });
    rest.reply('GET', '/projects', 200, [{ id: 'p1', name: 'Project One' }]);
    await openDialog({ useRag: true, projectId: 'p1' });
    await waitFor(() => expect(select('settings-rag-project').value).toBe('p1'));
    expect(screen.getByText('OpenAI Embeddings')).toBeTruthy();
    fireEvent.click(screen.getByText('Enable RAG Context (Context-Aware Transformations)'));
    expect(document.getElementById('settings-rag-project')).toBeNull();
    await save();
    expect(stored()).toMatchObject({ useRag: false, projectId: null });
  });

  it('a configuration that cannot be loaded offers a retry', async () => {
    await openDialog({ useRag: true });
    expect(screen.getByText('Could not load RAG configuration. Please check your connection.')).toBeTruthy();
    rest.reply('GET', '/settings/rag-config', 200, { isGeminiFileSearch: false });
    rest.reply('GET', '/projects', 200, []);
    fireEvent.click(screen.getByTitle('Retry loading RAG config'));
    await waitFor(() => expect(rest.seen('GET', '/projects')).toHaveLength(1));
    await waitFor(() => expect(select('settings-rag-project').options[0].text).toBe('Select a project'));
    expect(screen.getByText('No projects found. Create projects in the web app first.')).toBeTruthy();
    expect(screen.getByText('Local Embeddings')).toBeTruthy();
  });
});
