// The settings dialog's decisions, apart from its markup: how a loaded device
// list or paste capability changes the working copy, the texts that depend on
// the platform, and Save with its order and rollback.
import type { HotkeyResult } from '../settings/hotkeyRegistrar';
import type { AudioDeviceInfo, MicrophonePreference, UserSettings } from '../settings/userSettings';

export const LANGUAGES: ReadonlyArray<readonly [string, string]> = [
  ['en', 'English'],
  ['pl', 'Polski (Polish)'],
  ['es', 'Spanish'],
  ['fr', 'French'],
  ['de', 'German'],
  ['it', 'Italian'],
  ['pt', 'Portuguese'],
  ['zh', 'Chinese'],
  ['ja', 'Japanese'],
  ['ko', 'Korean'],
  ['ar', 'Arabic'],
  ['hi', 'Hindi'],
  ['ru', 'Russian'],
];

export const DICTATION_OUTPUTS: ReadonlyArray<readonly [string, string]> = [
  ['style_command_aware', 'Smart commands (raw default)'],
  ['polished', 'Polish by default'],
  ['raw', 'Raw transcript'],
];

export interface Capabilities {
  platform: string;
  supportedMethods: string[];
  savedTargetPaste: boolean;
  manualOutputRequired: boolean;
}

export const INITIAL_CAPABILITIES: Capabilities = {
  platform: 'unknown',
  supportedMethods: ['clipboard'],
  savedTargetPaste: true,
  manualOutputRequired: false,
};

// Unreadable capabilities: assume nothing can be pasted for the user.
export const FALLBACK_CAPABILITIES: Capabilities = {
  platform: 'unknown',
  supportedMethods: ['clipboard'],
  savedTargetPaste: false,
  manualOutputRequired: true,
};

export const SAVE_FAILED = 'Unable to apply hotkey. Please choose another.';
export const HOTKEY_FAILED = 'Unable to apply the selected shortcut.';
export const STORE_SWITCH_FAILED = 'Failed to switch store. Please try again.';

/**
 * A saved device that is gone, or that is now the system default, shows as
 * "System Default". An empty list (not read yet, or unreadable) proves nothing.
 */
export function normaliseAudioDevice(audioDevice: string, devices: readonly AudioDeviceInfo[]): string {
  if (devices.length === 0 || audioDevice === 'default') return audioDevice;
  const named = devices.find((d) => d.name === audioDevice);
  const byDefault = devices.find((d) => d.is_default);
  if (!named || byDefault?.name === audioDevice) return 'default';
  return audioDevice;
}

export function readCapabilities(answer: unknown): Capabilities {
  const a = (answer ?? {}) as Partial<Capabilities>;
  return {
    platform: typeof a.platform === 'string' ? a.platform : 'unknown',
    supportedMethods: Array.isArray(a.supportedMethods) ? a.supportedMethods.filter((m) => typeof m === 'string') : [],
    savedTargetPaste: a.savedTargetPaste === true,
    manualOutputRequired: a.manualOutputRequired === true,
  };
}

export function supportedMethod(current: string, methods: readonly string[]): string {
  if (methods.includes(current)) return current;
  return methods[0] ?? 'clipboard';
}

export function injectionOptions(c: Capabilities, pasteKeys: string): Array<[string, string]> {
  const options: Array<[string, string]> = [
    ['clipboard', c.platform === 'linux' ? 'Automatic Paste - Linux' : `Clipboard Paste (${pasteKeys}) - Fast`],
  ];
  if (c.supportedMethods.includes('typing')) options.push(['typing', 'Character-by-Character (Windows)']);
  return options;
}

export function injectionHints(c: Capabilities, method: string, pasteKeys: string): string[] {
  let hint: string;
  if (c.platform === 'linux' && c.manualOutputRequired) {
    hint = 'Automatic paste is unavailable in this session. Talvoro will keep the transcript visible as a manual fallback.';
  } else if (c.platform === 'linux') {
    hint =
      'Uses automatic paste into the currently focused field. Ubuntu Wayland asks for Remote Desktop keyboard and clipboard permission; X11 requires xdotool.';
  } else if (method === 'clipboard' && c.manualOutputRequired) {
    hint = 'After transcription, use Copy for manual paste. Talvoro will not replace or restore the Linux clipboard automatically.';
  } else if (method === 'clipboard') {
    hint = `Uses clipboard paste (${pasteKeys}). Fast but may not work in terminals.`;
  } else {
    hint = 'Uses Windows Unicode keyboard input without changing the clipboard.';
  }
  if (c.platform !== 'linux' || c.savedTargetPaste) return [hint];
  return [
    hint,
    'Keep or reselect the destination field before stopping. If permission is denied or the compositor cannot provide the required portal, Talvoro shows a manual fallback without reporting the text as inserted.',
  ];
}

export interface GeminiStoreLike {
  name: string;
  displayName?: unknown;
  activeDocuments?: unknown;
}

export function storeLabel(store: GeminiStoreLike): string {
  const display = typeof store.displayName === 'string' && store.displayName ? store.displayName : '';
  const tail = store.name.split('/').pop() ?? '';
  return `${display || tail || store.name} (${String(store.activeDocuments)} docs)`;
}

/** The basic-only and advanced-only items of one list, told apart by class. */
export type SettingsTab = 'basic' | 'advanced';

export interface SaveSteps {
  applyHotkey(id: string): Promise<HotkeyResult>;
  /** Brings start at login to `wanted`; rejects with the native failure. */
  applyAutostart(wanted: boolean): Promise<void>;
  resolveMicrophonePreference(saved: string, devices: readonly AudioDeviceInfo[]): MicrophonePreference;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  updateSettings(settings: UserSettings): void;
  setApplying(applying: boolean): void;
  logError(...args: unknown[]): void;
}

/**
 * Applies the native parts first (shortcut, start at login, microphone) and
 * stores the working copy only when the first two held. Resolves with the
 * message to show, or null when everything was stored.
 */
export async function saveSettingsChanges(
  working: UserSettings,
  saved: UserSettings,
  devices: readonly AudioDeviceInfo[],
  steps: SaveSteps,
): Promise<string | null> {
  try {
    let shortcutChanged = false;
    if (working.hotkey !== saved.hotkey) {
      steps.setApplying(true);
      const result = await steps.applyHotkey(working.hotkey);
      if (!result.registered) throw new Error(result.error || HOTKEY_FAILED);
      shortcutChanged = true;
    }

    try {
      await steps.applyAutostart(working.autoStart);
    } catch (autostartFailure) {
      if (shortcutChanged) {
        // The new shortcut is live but nothing will be stored: give the user
        // back the one the stored settings name.
        const rollback = await steps.applyHotkey(saved.hotkey);
        if (!rollback.registered) {
          throw new Error(
            `Autostart could not be updated and the previous shortcut could not be restored: ${
              rollback.error || 'unknown rollback failure'
            }.`,
          );
        }
      }
      throw autostartFailure;
    }

    try {
      const choice = steps.resolveMicrophonePreference(working.audioDevice, devices);
      if (choice.kind === 'device') await steps.invoke('set_audio_device_cmd', { deviceName: choice.deviceName });
      else await steps.invoke('clear_audio_device_cmd');
    } catch (e) {
      steps.logError('[SettingsDialog] Failed to set audio device:', e);
    }

    steps.updateSettings({ ...working });
    return null;
  } catch (e) {
    return e instanceof Error ? e.message : SAVE_FAILED;
  } finally {
    steps.setApplying(false);
  }
}
