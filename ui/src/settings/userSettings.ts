// The user's choices, stored whole as one JSON value in local storage, with
// platform defaults, migrations on load, and a hook for views.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AudioDeviceInfo as BridgeAudioDeviceInfo } from '../bridge/commands';
import { logger } from '../services/logger';

export const SETTINGS_KEY = 'talvoro-settings-v2';
export const AUDIO_DEVICE_PREFERENCE_VERSION = 3;
export const HOTKEY_PREFERENCE_VERSION = 1;

export type Platform = 'linux' | 'macos' | 'windows' | 'unknown';

export interface UserSettings {
  language: string;
  hotkey: string;
  theme: string;
  audioDevice: string;
  visualizerStyle: string;
  autoStart: boolean;
  useRag: boolean;
  projectId: string | null;
  injectionMethod: string;
  autoTransformOnContext: boolean;
  dictationTransformMode: string;
  audioDevicePreferenceVersion: number;
  hotkeyPreferenceVersion: number;
  ragMode: string;
}

type NavigatorLike = { platform?: string; userAgent?: string } | undefined;
type StorageLike = Pick<Storage, 'getItem' | 'setItem'>;

const browserNavigator = (): NavigatorLike => (typeof navigator === 'undefined' ? undefined : navigator);

export function detectPlatform(nav: NavigatorLike = browserNavigator()): Platform {
  if (!nav) return 'unknown';
  const text = `${nav.platform ?? ''} ${nav.userAgent ?? ''}`.toLowerCase();
  if (text.includes('linux')) return 'linux';
  if (text.includes('mac')) return 'macos';
  if (text.includes('win')) return 'windows';
  return 'unknown';
}

export function defaultSettings(platform: Platform): UserSettings {
  return {
    language: 'en',
    hotkey: platform === 'linux' ? 'ctrl_alt_space' : 'win_alt_v',
    theme: 'dark',
    audioDevice: 'default',
    visualizerStyle: 'equalizer',
    autoStart: false,
    useRag: false,
    projectId: null,
    injectionMethod: 'clipboard',
    autoTransformOnContext: false,
    dictationTransformMode: 'style_command_aware',
    audioDevicePreferenceVersion: AUDIO_DEVICE_PREFERENCE_VERSION,
    hotkeyPreferenceVersion: HOTKEY_PREFERENCE_VERSION,
    ragMode: 'disabled',
  };
}

/** Brings a merged record up to date, judged by the versions the stored record itself carried. */
export function migrateSettings(merged: UserSettings, stored: Partial<UserSettings>, platform: Platform): UserSettings {
  const out = { ...merged };
  if (stored.audioDevicePreferenceVersion !== AUDIO_DEVICE_PREFERENCE_VERSION) {
    // Earlier versions stored device names that no longer identify a device.
    out.audioDevice = 'default';
    out.audioDevicePreferenceVersion = AUDIO_DEVICE_PREFERENCE_VERSION;
  }
  if (stored.hotkeyPreferenceVersion !== HOTKEY_PREFERENCE_VERSION) {
    // Super+Alt+V collides with GNOME's own bindings; Linux users get the new default.
    if (platform === 'linux' && out.hotkey === 'win_alt_v') out.hotkey = 'ctrl_alt_space';
    out.hotkeyPreferenceVersion = HOTKEY_PREFERENCE_VERSION;
  }
  return out;
}

const MIGRATED_KEYS = ['audioDevicePreferenceVersion', 'audioDevice', 'hotkeyPreferenceVersion', 'hotkey'] as const;

export interface SettingsStoreDeps {
  storage?: () => StorageLike;
  navigator?: () => NavigatorLike;
}

export type SettingsListener = (settings: UserSettings) => void;

export function createSettingsStore(deps: SettingsStoreDeps = {}) {
  const storage = deps.storage ?? (() => localStorage);
  const nav = deps.navigator ?? browserNavigator;
  const pageLoadDefaults = defaultSettings(detectPlatform(nav()));
  let current: UserSettings = { ...pageLoadDefaults };
  const subscribers: SettingsListener[] = [];

  function loadSettings(): UserSettings {
    try {
      const raw = storage().getItem(SETTINGS_KEY);
      if (raw === null) return { ...pageLoadDefaults };
      const stored: unknown = JSON.parse(raw);
      if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) {
        throw new TypeError('stored settings are not an object');
      }
      const record = stored as Partial<UserSettings>;
      const platform = detectPlatform(nav());
      const migrated = migrateSettings({ ...defaultSettings(platform), ...record }, record, platform);
      current = migrated;
      if (MIGRATED_KEYS.some((k) => migrated[k] !== record[k])) {
        storage().setItem(SETTINGS_KEY, JSON.stringify(migrated));
      }
      return { ...migrated };
    } catch (e) {
      logger.error('[Settings] Failed to load settings:', e);
      return { ...pageLoadDefaults };
    }
  }

  function getSettings(): UserSettings {
    return { ...current };
  }

  function saveSettings(settings: UserSettings): void {
    try {
      storage().setItem(SETTINGS_KEY, JSON.stringify(settings));
    } catch (e) {
      logger.error('[Settings] Failed to save settings:', e);
      return;
    }
    current = { ...settings };
    for (const listener of [...subscribers]) listener(getSettings());
  }

  function subscribeSettings(listener: SettingsListener): () => void {
    subscribers.push(listener);
    return () => {
      const i = subscribers.indexOf(listener);
      if (i >= 0) subscribers.splice(i, 1);
    };
  }

  function useUserSettings() {
    const [settings, setSettings] = useState<UserSettings>(() => loadSettings());
    const latest = useRef(settings);
    latest.current = settings;

    useEffect(
      () =>
        subscribeSettings((next) => {
          latest.current = next;
          setSettings(next);
        }),
      [],
    );

    const commit = useCallback((next: UserSettings) => {
      saveSettings(next);
      // Shown even when the save failed: the view that asked keeps its values.
      latest.current = next;
      setSettings(next);
    }, []);

    const updateSetting = useCallback(
      <K extends keyof UserSettings>(key: K, value: UserSettings[K]) => commit({ ...latest.current, [key]: value }),
      [commit],
    );
    const updateSettings = useCallback(
      (partial: Partial<UserSettings>) => commit({ ...latest.current, ...partial }),
      [commit],
    );

    return { settings, updateSetting, updateSettings };
  }

  return { loadSettings, getSettings, saveSettings, subscribeSettings, useUserSettings };
}

const store = createSettingsStore();
export const loadSettings = store.loadSettings;
export const getSettings = store.getSettings;
export const saveSettings = store.saveSettings;
export const subscribeSettings = store.subscribeSettings;
export const useUserSettings = store.useUserSettings;

// ---- microphone preference -------------------------------------------------

export type MicrophonePreference = { kind: 'default' } | { kind: 'device'; deviceName: string };

/** The part of a device entry the microphone preference reads. */
export type AudioDeviceInfo = Pick<BridgeAudioDeviceInfo, 'name' | 'is_default'>;

export function parseMicrophonePreference(saved: string | null | undefined): MicrophonePreference {
  const value = (saved ?? '').trim();
  if (value === '' || value.toLowerCase() === 'default') return { kind: 'default' };
  return { kind: 'device', deviceName: value };
}

/** The preference judged against the current device list (none or empty: kept as saved). */
export function resolveMicrophonePreference(
  saved: string | null | undefined,
  devices: readonly AudioDeviceInfo[] | null | undefined,
): MicrophonePreference {
  const preference = parseMicrophonePreference(saved);
  if (preference.kind === 'default' || !devices || devices.length === 0) return preference;
  const device = devices.find((d) => d.name === preference.deviceName);
  if (!device || device.is_default) return { kind: 'default' };
  return preference;
}

export function preferredDeviceName(saved: string | null | undefined): string | null {
  const preference = parseMicrophonePreference(saved);
  return preference.kind === 'device' ? preference.deviceName : null;
}
