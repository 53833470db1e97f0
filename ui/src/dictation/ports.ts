// What the dictation controller needs from the rest of the page. The
// application root hands in the real modules (authService, the analytics,
// the settings store, the hotkey registrar, the bridge, the window); the
// tests hand in fakes or the local service. Shapes follow those modules.
import type { Bridge, UnlistenFn } from '../bridge';
import type { AudioDeviceInfo as BridgeAudioDeviceInfo } from '../bridge/commands';
import type { Monitor, Position, Size, LogicalSize, PhysicalPosition, PhysicalSize } from '../bridge/window';
import type { MicrophonePreference } from '../settings/userSettings';

// ---- Account ----------------------------------------------------------------

export interface Style {
  id: string;
  name: string;
  prompt?: string;
  category?: string | null;
  aliases?: string[] | null;
  originalName?: string | null;
  isDefault?: boolean;
  isSystemTemplate?: boolean;
}

export interface AuthState {
  user?: unknown;
  access_token?: string | null;
  refresh_token?: string | null;
  styles?: Style[] | null;
  selected_style_id?: string | null;
}

export interface SessionValidation {
  valid: boolean;
  needsLogin: boolean;
  refreshed: boolean;
}

/** The service's reply as received, or `{ text }` holding the input when the call failed. */
export interface TransformResult {
  text?: string | null;
  styleName?: string | null;
  provider?: string | null;
  model?: string | null;
  ragUsed?: boolean | null;
  [key: string]: unknown;
}

export interface TransformContext {
  type: string;
  platform?: string;
}

export interface AccountPort {
  /** Never rejects: the empty state on failure. */
  getAuthState(): Promise<AuthState>;
  validateSession(): Promise<SessionValidation>;
  /** True when a valid access token results. */
  refreshAccessTokenWithRetry(maxAttempts?: number): Promise<boolean>;
  logout(): Promise<void>;
  onAuthChange(listener: (state: AuthState) => void): () => void;
  refreshStylesIfStale(maxAgeMs?: number): Promise<Style[]>;
  transformText(
    text: string,
    styleId: string,
    useRag?: boolean,
    projectId?: string | null,
    language?: string,
    contextText?: string,
    context?: TransformContext,
  ): Promise<TransformResult>;
}

export interface InjectionAnalytics {
  method: string;
  restoreFocus: boolean;
  transformed: boolean;
  ragEnabled: boolean;
  ragUsed: boolean | null;
  outputLength: number;
}

export interface AnalyticsPort {
  injectionSucceeded(props: InjectionAnalytics): void;
  injectionEventSent(props: InjectionAnalytics & { backend: string; insertionVerified: false }): void;
  injectionFailed(props: { method: string; restoreFocus: boolean; reason: string }): void;
}

// ---- Settings and shortcut ----------------------------------------------------

export type DictationTransformMode = 'style_command_aware' | 'polished' | 'raw';

export interface UserSettings {
  language: string;
  hotkey: string;
  audioDevice: string;
  useRag: boolean;
  projectId: string | null;
  injectionMethod: string;
  autoTransformOnContext: boolean;
  dictationTransformMode: DictationTransformMode | string;
  [key: string]: unknown;
}

/** The part of a device entry the start reads. */
export type AudioDeviceInfo = Pick<BridgeAudioDeviceInfo, 'name' | 'is_default'>;

export type MicrophoneChoice = MicrophonePreference;

export interface SettingsPort {
  getSettings(): UserSettings;
  saveSettings(settings: UserSettings): void;
  subscribeSettings(listener: (settings: UserSettings) => void): () => void;
  resolveMicrophonePreference(saved: string | null | undefined, devices: AudioDeviceInfo[]): MicrophoneChoice;
}

export interface HotkeyApplyResult {
  label: string;
  registered: boolean;
  error?: string;
}

export interface HotkeyPort {
  setHotkeyHandler(handler: () => void): void;
  applyHotkey(id: string): Promise<HotkeyApplyResult>;
  clearHotkey(): Promise<void>;
}

// ---- Window, clipboard, page ----------------------------------------------------

/** The page's own window "main" (the bridge's AppWindow fits). */
export interface WindowPort {
  setSize(size: LogicalSize | PhysicalSize): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
  center(): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  setFocusable(focusable: boolean): Promise<void>;
  outerPosition(): Promise<Position>;
  outerSize(): Promise<Size>;
}

export interface MonitorPort {
  availableMonitors(): Promise<Monitor[]>;
  primaryMonitor(): Promise<Monitor | null>;
}

export interface ClipboardPort {
  readText(): Promise<string | null>;
  writeText(text: string): Promise<void>;
}

export interface LoggerPort {
  error(...args: unknown[]): void;
}

/** Where Escape presses and the unload notice arrive (the page's `window`). */
export interface PageEventTarget {
  addEventListener(type: string, listener: (event: any) => void): void;
  removeEventListener(type: string, listener: (event: any) => void): void;
}

export interface Timers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const realTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

// ---- Speech socket ------------------------------------------------------------------

/** The part of a socket.io-client Socket the controller uses. */
export interface SpeechSocketLike {
  readonly id: string | undefined;
  readonly connected: boolean;
  connect(): unknown;
  disconnect(): unknown;
  emit(event: string, ...args: unknown[]): unknown;
  on(event: string, listener: (...args: any[]) => void): unknown;
  removeAllListeners(): unknown;
}

export interface SpeechSocketOptions {
  transports: string[];
  auth: { token: string };
  reconnection: boolean;
  reconnectionAttempts: number;
  reconnectionDelay: number;
  timeout: number;
  autoConnect: boolean;
  forceNew: boolean;
}

export type SpeechSocketFactory = (url: string, options: SpeechSocketOptions) => SpeechSocketLike;

export interface DictationDeps {
  bridge: Bridge;
  window: WindowPort;
  monitors: MonitorPort;
  clipboard: ClipboardPort;
  account: AccountPort;
  analytics: AnalyticsPort;
  settings: SettingsPort;
  hotkeys: HotkeyPort;
  logger: LoggerPort;
  /** Origin of the service backend; the speech namespace hangs off it. */
  backendUrl: string;
  createSocket?: SpeechSocketFactory;
  page?: PageEventTarget;
  /** Resolves once what the controller published is on screen (the page: after its next paint). */
  afterPaint?: () => Promise<void>;
  timers?: Timers;
  /** Overrides of the waits, for tests that cannot sit through them. */
  timing?: Partial<DictationTiming>;
}

export interface DictationTiming {
  fluxStartTimeoutMs: number;
  fluxTerminalTimeoutMs: number;
  socketConnectWaitMs: number;
  socketPollMs: number;
  retryPasteDelayMs: number;
  /** How long a notice that the style was not applied stays readable before the overlay gives way. */
  styleNoticeMs: number;
  toggleDebounceMs: number;
  heartbeatIntervalMs: number;
  sleepGapMs: number;
}

export type { UnlistenFn };
