// The native vocabulary: the program's 35 commands with their arguments and
// replies, the records that cross the bridge, and the payload of every native
// event. The native side's structs (src/lib/records.h and the subsystems'
// headers) serialise to these shapes; tests/fixtures/bridge/ holds samples
// that both sides' tests read.
import type { Bridge, EventCallback, UnlistenFn } from './index';
import type { ShortcutEvent } from './globalShortcut';
import type { Monitor, Position, Size } from './window';

export type { ShortcutEvent, Monitor, Position, Size };

// ---------------------------------------------------------------- records

/** Reply of `get_injection_capabilities_cmd`. */
export interface InjectionCapabilities {
  /** "linux" from this program; the page starts from "unknown" until it knows. */
  platform: string;
  supportedMethods: string[];
  savedTargetPaste: boolean;
  manualOutputRequired: boolean;
}

/** Reply of `prepare_linux_automatic_paste_cmd`. */
export interface AutomaticPastePreparation {
  available: boolean;
  /** "xdg-remote-desktop", "xdotool" or "unavailable". */
  backend: string;
  reason: string | null;
}

/** Payload of "deep-link-received"; never empty. */
export interface DeepLinkPayload {
  urls: string[];
}

/** Payload of "auth:storage-error". */
export interface AuthStorageErrorPayload {
  message: string;
}

/** Payload of "platform-warning". */
export interface PlatformWarningPayload {
  message: string;
  type: 'wayland';
}

/** Payload of "style:changed" when a style was chosen in the tray. */
export interface StyleChangedPayload {
  styleId: string;
}

export interface AudioDeviceInfo {
  name: string;
  is_default: boolean;
  is_selected: boolean;
}

/** The signed-in user. Optional keys are written as null by the native side. */
export interface User {
  id: string;
  email: string;
  name?: string | null;
  profileImage?: string | null;
}

/** A writing style from the service. */
export interface Style {
  id: string;
  name: string;
  prompt: string;
  category?: string | null;
  aliases?: string[] | null;
  originalName?: string | null;
  isDefault: boolean;
  isSystemTemplate: boolean;
}

/** Reply of `get_auth_state_cmd` (snake-case keys, tokens included). */
export interface AuthState {
  user: User | null;
  access_token: string | null;
  refresh_token: string | null;
  styles: Style[];
  selected_style_id: string | null;
}

// ---------------------------------------------------------------- commands

type NoArgs = Record<string, never>;
interface Command<A, R> {
  args: A;
  reply: R;
}

/** Every program command: its argument object and its reply. */
export interface Commands {
  start_audio_capture: Command<NoArgs, string>;
  stop_audio_capture: Command<NoArgs, null>;
  diagnostic_log_cmd: Command<{ message: string }, null>;
  inject_text_cmd: Command<{ text: string; method: string; restoreFocus?: boolean | null }, null>;
  prepare_linux_automatic_paste_cmd: Command<NoArgs, AutomaticPastePreparation>;
  register_gnome_hotkey_cmd: Command<{ accelerator: string }, null>;
  is_gnome_hotkey_registered_cmd: Command<{ accelerator: string }, boolean>;
  unregister_gnome_hotkey_cmd: Command<{ accelerator: string }, null>;
  get_hotkey_backend_cmd: Command<NoArgs, 'gnome-wayland' | 'plugin'>;
  get_cursor_position_cmd: Command<NoArgs, [number, number] | null>;
  get_cursor_coordinate_space_cmd: Command<NoArgs, string>;
  start_mouse_hook_cmd: Command<NoArgs, null>;
  stop_mouse_hook_cmd: Command<NoArgs, null>;
  get_auth_state_cmd: Command<NoArgs, AuthState>;
  save_tokens_cmd: Command<{ accessToken: string; refreshToken: string }, null>;
  save_user_cmd: Command<{ user: User }, null>;
  logout_cmd: Command<NoArgs, null>;
  is_logged_in_cmd: Command<NoArgs, boolean>;
  get_styles_cmd: Command<NoArgs, Style[]>;
  set_styles_cmd: Command<{ styles: Style[] }, null>;
  get_selected_style_cmd: Command<NoArgs, Style | null>;
  set_selected_style_cmd: Command<{ styleId?: string | null }, null>;
  list_audio_devices_cmd: Command<NoArgs, AudioDeviceInfo[]>;
  set_audio_device_cmd: Command<{ deviceName: string }, null>;
  clear_audio_device_cmd: Command<NoArgs, null>;
  get_injection_capabilities_cmd: Command<NoArgs, InjectionCapabilities>;
  save_focused_window_cmd: Command<NoArgs, null>;
  enable_autostart_cmd: Command<NoArgs, null>;
  disable_autostart_cmd: Command<NoArgs, null>;
  is_autostart_enabled_cmd: Command<NoArgs, boolean>;
  drain_pending_deep_links: Command<NoArgs, string[]>;
  show_overlay: Command<NoArgs, null>;
  hide_overlay: Command<NoArgs, null>;
  show_login_dialog: Command<NoArgs, null>;
  show_settings_dialog: Command<NoArgs, null>;
}
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandReply<K extends CommandName> = Commands[K]['reply'];

/** The names in the native table's order. */
export const COMMAND_NAMES = [
  'start_audio_capture',
  'stop_audio_capture',
  'diagnostic_log_cmd',
  'inject_text_cmd',
  'prepare_linux_automatic_paste_cmd',
  'register_gnome_hotkey_cmd',
  'is_gnome_hotkey_registered_cmd',
  'unregister_gnome_hotkey_cmd',
  'get_hotkey_backend_cmd',
  'get_cursor_position_cmd',
  'get_cursor_coordinate_space_cmd',
  'start_mouse_hook_cmd',
  'stop_mouse_hook_cmd',
  'get_auth_state_cmd',
  'save_tokens_cmd',
  'save_user_cmd',
  'logout_cmd',
  'is_logged_in_cmd',
  'get_styles_cmd',
  'set_styles_cmd',
  'get_selected_style_cmd',
  'set_selected_style_cmd',
  'list_audio_devices_cmd',
  'set_audio_device_cmd',
  'clear_audio_device_cmd',
  'get_injection_capabilities_cmd',
  'save_focused_window_cmd',
  'enable_autostart_cmd',
  'disable_autostart_cmd',
  'is_autostart_enabled_cmd',
  'drain_pending_deep_links',
  'show_overlay',
  'hide_overlay',
  'show_login_dialog',
  'show_settings_dialog',
] as const satisfies readonly CommandName[];

// A command added to `Commands` but not to the list fails to compile here.
type Unlisted = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>;
const everyCommandListed: [Unlisted] extends [never] ? true : Unlisted = true;
void everyCommandListed;

/** Calls a program command with its typed arguments; rejects with the native text. */
export function invokeCommand<K extends CommandName>(
  bridge: Pick<Bridge, 'invoke'>,
  cmd: K,
  ...args: {} extends CommandArgs<K> ? [CommandArgs<K>?] : [CommandArgs<K>]
): Promise<CommandReply<K>> {
  return bridge.invoke<CommandReply<K>>(cmd, (args[0] ?? {}) as Record<string, unknown>);
}

// ---------------------------------------------------------------- events

/** Every event the page hears from the native side (and the two it emits itself). */
export interface NativeEvents {
  /** 16 kHz mono 16-bit little-endian PCM as byte values 0-255. */
  'audio-data': number[];
  'audio-level': number;
  'audio-device-info': string;
  'audio-silence-warning': null;
  'audio-detected': null;
  'toggle-dictation': null;
  'platform-warning': PlatformWarningPayload;
  'deep-link-received': DeepLinkPayload;
  'auth:storage-error': AuthStorageErrorPayload;
  'auth:show-login-dialog': null;
  'settings:open-requested': null;
  'about:open-requested': null;
  'auth:logged-out': null;
  'style:changed': StyleChangedPayload | null;
  /** [x, y] in physical pixels; nothing on the native side emits it. */
  'global-mouse-click': [number, number];
  /** Nothing on the native side emits it. */
  'auth:login-requested': null;
}
export type NativeEventName = keyof NativeEvents;

export const NATIVE_EVENT_NAMES = [
  'audio-data',
  'audio-level',
  'audio-device-info',
  'audio-silence-warning',
  'audio-detected',
  'toggle-dictation',
  'platform-warning',
  'deep-link-received',
  'auth:storage-error',
  'auth:show-login-dialog',
  'settings:open-requested',
  'about:open-requested',
  'auth:logged-out',
  'style:changed',
  'global-mouse-click',
  'auth:login-requested',
] as const satisfies readonly NativeEventName[];

type UnlistedEvent = Exclude<NativeEventName, (typeof NATIVE_EVENT_NAMES)[number]>;
const everyEventListed: [UnlistedEvent] extends [never] ? true : UnlistedEvent = true;
void everyEventListed;

/** Listens to a native event with its typed payload. */
export function listenEvent<K extends NativeEventName>(
  bridge: Pick<Bridge, 'listen'>,
  event: K,
  handler: EventCallback<NativeEvents[K]>,
): Promise<UnlistenFn> {
  return bridge.listen<NativeEvents[K]>(event, handler);
}
