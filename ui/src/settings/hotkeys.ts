// The five dictation shortcuts, their labels for this platform, and which
// backend registers them (GNOME keybindings under GNOME Wayland, the
// framework's global-shortcut component elsewhere).
import { bridge as nativeBridge, type Bridge } from '../bridge';

export type HotkeyId = 'win_alt_v' | 'ctrl_alt_space' | 'ctrl_shift_v' | 'ctrl_alt_v' | 'ctrl_backtick';
export type HotkeyBackend = 'plugin' | 'gnome-wayland';
export type LabelPlatform = 'mac' | 'linux' | 'other';

export interface HotkeyOption {
  value: HotkeyId;
  label: string;
}

export function labelPlatform(platform: string | undefined = typeof navigator === 'undefined' ? undefined : navigator.platform): LabelPlatform {
  const p = platform ?? '';
  if (/Mac|iPhone|iPad|iPod/.test(p)) return 'mac';
  if (/Linux/.test(p)) return 'linux';
  return 'other';
}

const WORDS: Record<LabelPlatform, { superKey: string; alt: string; ctrl: string; paste: string }> = {
  mac: { superKey: 'Cmd', alt: 'Option', ctrl: 'Control', paste: 'Cmd+V' },
  linux: { superKey: 'Super', alt: 'Alt', ctrl: 'Ctrl', paste: 'Ctrl+V' },
  other: { superKey: 'Win', alt: 'Alt', ctrl: 'Ctrl', paste: 'Ctrl+V' },
};

export function hotkeyOptions(platform: LabelPlatform = labelPlatform()): HotkeyOption[] {
  const w = WORDS[platform];
  const label = (...words: string[]) => words.join(' + ');
  return [
    { value: 'win_alt_v', label: label(w.superKey, w.alt, 'V') },
    {
      value: 'ctrl_alt_space',
      label: label(w.ctrl, w.alt, 'Space') + (platform === 'linux' ? ' (Recommended on Linux)' : ''),
    },
    { value: 'ctrl_shift_v', label: label(w.ctrl, 'Shift', 'V') },
    { value: 'ctrl_alt_v', label: label(w.ctrl, w.alt, 'V') },
    { value: 'ctrl_backtick', label: label(w.ctrl, '` (Backtick)') },
  ];
}

export const HOTKEY_OPTIONS: readonly HotkeyOption[] = hotkeyOptions();
/** The paste keys of this platform, for the settings texts. */
export const PASTE_KEYS = WORDS[labelPlatform()].paste;

export const HOTKEY_ACCELERATORS: Readonly<Record<HotkeyId, string>> = {
  win_alt_v: 'Super+Alt+V',
  ctrl_alt_space: 'Ctrl+Alt+Space',
  ctrl_shift_v: 'Ctrl+Shift+V',
  ctrl_alt_v: 'Ctrl+Alt+V',
  ctrl_backtick: 'Ctrl+`',
};

export function hotkeyLabel(id: string | null | undefined, options: readonly HotkeyOption[] = HOTKEY_OPTIONS): string {
  if (!id) return 'Hotkey';
  return options.find((o) => o.value === id)?.label ?? id;
}

export function hotkeyAccelerator(id: string): string {
  if (!Object.hasOwn(HOTKEY_ACCELERATORS, id)) throw new Error(`Unsupported hotkey: ${id}`);
  return HOTKEY_ACCELERATORS[id as HotkeyId];
}

/** One question per page: the first answer (or failure) is the answer for good. */
export function createHotkeyBackendQuery(bridge: Pick<Bridge, 'invoke'>) {
  let answer: Promise<HotkeyBackend> | null = null;
  return function getHotkeyBackend(): Promise<HotkeyBackend> {
    answer ??= bridge.invoke<string>('get_hotkey_backend_cmd').then((backend) => {
      if (backend !== 'plugin' && backend !== 'gnome-wayland') throw new Error(`Unsupported hotkey backend: ${backend}`);
      return backend;
    });
    return answer;
  };
}

export const getHotkeyBackend = createHotkeyBackendQuery(nativeBridge);
