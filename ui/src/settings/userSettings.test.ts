// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { createSettingsStore, resolveMicrophonePreference, SETTINGS_KEY, type UserSettings } from './userSettings';

const NAV = {
  linux: { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' },
  mac: { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' },
  windows: { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' },
};

function memoryStorage(initial?: unknown) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(SETTINGS_KEY, typeof initial === 'string' ? initial : JSON.stringify(initial));
  const storage = {
    writes: 0,
    refuseWrites: false,
    getItem: (k: string) => data.get(k) ?? null,
    setItem(k: string, v: string) {
      if (storage.refuseWrites) throw new DOMException('quota', 'QuotaExceededError');
      storage.writes++;
      data.set(k, v);
    },
    stored: () => (data.has(SETTINGS_KEY) ? JSON.parse(data.get(SETTINGS_KEY)!) : undefined),
  };
  return storage;
}

function store(platform: keyof typeof NAV, initial?: unknown) {
  const storage = memoryStorage(initial);
  return { storage, ...createSettingsStore({ storage: () => storage, navigator: () => NAV[platform] }) };
}

afterEach(() => vi.restoreAllMocks());

describe('loading and migrations', () => {
  it.each([
    ['nothing stored on Linux', 'linux', undefined, { hotkey: 'ctrl_alt_space', audioDevice: 'default', theme: 'dark', visualizerStyle: 'equalizer' }, false],
    ['nothing stored on Windows', 'windows', undefined, { hotkey: 'win_alt_v', language: 'en' }, false],
    ['old microphone preference', 'linux', { audioDevice: 'USB Mic', hotkey: 'ctrl_shift_v', hotkeyPreferenceVersion: 1 },
      { audioDevice: 'default', audioDevicePreferenceVersion: 3, hotkey: 'ctrl_shift_v' }, true],
    ['old shortcut choice on Linux', 'linux', { hotkey: 'win_alt_v', hotkeyPreferenceVersion: 0, audioDevicePreferenceVersion: 3, audioDevice: 'USB Mic' },
      { hotkey: 'ctrl_alt_space', hotkeyPreferenceVersion: 1, audioDevice: 'USB Mic' }, true],
    ['old shortcut choice on a Mac', 'mac', { hotkey: 'win_alt_v', hotkeyPreferenceVersion: 0, audioDevicePreferenceVersion: 3 },
      { hotkey: 'win_alt_v', hotkeyPreferenceVersion: 1 }, true],
    ['current versions keep a chosen Super+Alt+V', 'linux', { hotkey: 'win_alt_v', hotkeyPreferenceVersion: 1, audioDevicePreferenceVersion: 3, audioDevice: 'default' },
      { hotkey: 'win_alt_v' }, false],
    ['unknown keys are carried along', 'linux', { hotkeyPreferenceVersion: 1, audioDevicePreferenceVersion: 3, hotkey: 'ctrl_alt_space', audioDevice: 'default', theme: 'light', futureKey: [1] },
      { theme: 'light', futureKey: [1], useRag: false }, false],
  ] as Array<[string, keyof typeof NAV, unknown, Partial<UserSettings> & Record<string, unknown>, boolean]>)(
    '%s',
    (_n, platform, initial, expected, rewritten) => {
      const s = store(platform, initial);
      const loaded = s.loadSettings();
      expect(loaded).toMatchObject(expected);
      expect(s.storage.writes).toBe(rewritten ? 1 : 0);
      if (rewritten) expect(s.storage.stored()).toEqual(loaded);
      if (initial !== undefined) expect(s.getSettings()).toEqual(loaded);
    },
  );

  it.each(['{not json', '[1,2]', 'null'])('a stored %s gives the defaults and is left alone', (raw) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = store('linux', raw);
    expect(s.loadSettings()).toMatchObject({ hotkey: 'ctrl_alt_space', audioDevice: 'default' });
    expect(errors.mock.calls[0][0]).toBe('[Settings] Failed to load settings:');
    expect(s.storage.writes).toBe(0);
  });
});

describe('saving', () => {
  it('a refused save keeps the current settings and tells no subscriber', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = store('linux');
    const seen: string[] = [];
    s.subscribeSettings((x) => void seen.push(x.theme));
    s.saveSettings({ ...s.getSettings(), theme: 'light' });
    s.storage.refuseWrites = true;
    s.saveSettings({ ...s.getSettings(), theme: 'auto' });
    expect(seen).toEqual(['light']);
    expect(s.getSettings().theme).toBe('light');
    expect(errors.mock.calls[0][0]).toBe('[Settings] Failed to save settings:');
  });

  it('views follow every save; the asking view keeps its values even when the save fails', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = store('linux', { theme: 'dark', hotkeyPreferenceVersion: 1, audioDevicePreferenceVersion: 3 });
    const a = renderHook(() => s.useUserSettings());
    const b = renderHook(() => s.useUserSettings());
    act(() => a.result.current.updateSetting('theme', 'light'));
    expect(b.result.current.settings.theme).toBe('light');
    act(() => b.result.current.updateSettings({ visualizerStyle: 'waveform', useRag: true }));
    expect(a.result.current.settings).toMatchObject({ theme: 'light', visualizerStyle: 'waveform', useRag: true });
    expect(s.storage.stored()).toMatchObject({ theme: 'light', visualizerStyle: 'waveform' });

    s.storage.refuseWrites = true;
    act(() => a.result.current.updateSetting('theme', 'auto'));
    expect(a.result.current.settings.theme).toBe('auto');
    expect(b.result.current.settings.theme).toBe('light');
  });
});

describe('microphone preference', () => {
  const devices = [
    { name: 'Built-in', is_default: true },
    { name: 'USB Mic', is_default: false },
  ];
  it.each([
    [' DeFault ', devices, { kind: 'default' }],
    ['', devices, { kind: 'default' }],
    [undefined, devices, { kind: 'default' }],
    [' USB Mic ', devices, { kind: 'device', deviceName: 'USB Mic' }],
    ['usb mic', devices, { kind: 'default' }],
    ['Built-in', devices, { kind: 'default' }],
    ['Gone Mic', devices, { kind: 'default' }],
    ['Gone Mic', [], { kind: 'device', deviceName: 'Gone Mic' }],
    ['Gone Mic', undefined, { kind: 'device', deviceName: 'Gone Mic' }],
  ])('%j resolves to %j', (saved, list, expected) => {
    expect(resolveMicrophonePreference(saved, list)).toEqual(expected);
  });
});
