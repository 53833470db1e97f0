// Test doubles for the dictation controller's collaborators that cannot run
// under vitest: the native side (commands, events, window, clipboard) and the
// page modules built elsewhere. The account talks to the local service for
// real. Every native and framework call lands in one ordered log.
import type { Bridge, EventCallback, UnlistenFn } from '../bridge';
import type { Monitor } from '../bridge/window';
import type {
  AccountPort,
  AnalyticsPort,
  AuthState,
  ClipboardPort,
  HotkeyApplyResult,
  HotkeyPort,
  MicrophoneChoice,
  MonitorPort,
  SessionValidation,
  SettingsPort,
  Style,
  Timers,
  TransformResult,
  UserSettings,
  WindowPort,
} from '../dictation/ports';

export interface Call {
  name: string;
  args?: unknown;
}

type Answer = (args: any) => unknown;

export const MONITOR: Monitor = {
  name: 'Virtual-1',
  size: { width: 1920, height: 1080 },
  position: { x: 0, y: 0 },
  workArea: { position: { x: 0, y: 32 }, size: { width: 1920, height: 1048 } },
  scaleFactor: 1,
};

/** The native side: commands answer from `answers` (a throw there is a rejection). */
export class FakeNative {
  readonly calls: Call[] = [];
  readonly diagnostics: string[] = [];
  readonly emitted: Array<{ event: string; payload: unknown }> = [];
  clipboardText: string | null = null;
  monitorList: Monitor[] = [MONITOR];
  primary: Monitor | null = MONITOR;
  private readonly listeners = new Map<string, Set<EventCallback<unknown>>>();
  private nextEventId = 1;

  answers: Record<string, Answer> = {
    get_injection_capabilities_cmd: () => ({
      platform: 'linux',
      supportedMethods: ['clipboard'],
      savedTargetPaste: true,
      manualOutputRequired: false,
    }),
    prepare_linux_automatic_paste_cmd: () => ({ available: true, backend: 'xdotool', reason: null }),
    get_cursor_position_cmd: () => [100, 100],
    get_cursor_coordinate_space_cmd: () => 'physical',
    list_audio_devices_cmd: () => [{ name: 'Test mic', is_default: true }],
    start_audio_capture: () => 'Test mic',
  };

  /** Makes a command reject with a plain text, as native commands do. */
  reject(name: string, text: string): void {
    this.answers[name] = () => {
      throw text;
    };
  }

  private async answer(name: string, args?: unknown): Promise<any> {
    if (name === 'diagnostic_log_cmd') {
      this.diagnostics.push((args as { message: string }).message);
      return null;
    }
    this.calls.push(args === undefined ? { name } : { name, args });
    const a = this.answers[name];
    if (!a) return null;
    try {
      return await a(args);
    } catch (e) {
      throw typeof e === 'string' ? e : String(e);
    }
  }

  readonly bridge: Bridge = {
    invoke: <T>(cmd: string, args?: Record<string, unknown>) => this.answer(cmd, args) as Promise<T>,
    listen: async <T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> => {
      const set = this.listeners.get(event) ?? new Set();
      set.add(handler as EventCallback<unknown>);
      this.listeners.set(event, set);
      return () => set.delete(handler as EventCallback<unknown>);
    },
    emit: async (event: string, payload?: unknown) => {
      this.emitted.push({ event, payload: payload ?? null });
      this.fire(event, payload ?? null);
    },
  };

  fire(event: string, payload: unknown = null): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, id: this.nextEventId++, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  private op(name: string, args?: unknown): Promise<any> {
    return this.answer(`window.${name}`, args);
  }

  readonly window: WindowPort = {
    setSize: (s) => this.op('setSize', { width: s.width, height: s.height }),
    setPosition: (p) => this.op('setPosition', { x: p.x, y: p.y }),
    center: () => this.op('center'),
    show: () => this.op('show'),
    hide: () => this.op('hide'),
    setFocus: () => this.op('setFocus'),
    setFocusable: (v) => this.op('setFocusable', v),
    outerPosition: () => this.op('outerPosition'),
    outerSize: () => this.op('outerSize'),
  };

  readonly monitors: MonitorPort = {
    availableMonitors: async () => (await this.answer('monitors.available')) ?? this.monitorList,
    primaryMonitor: async () => (await this.answer('monitors.primary')) ?? this.primary,
  };

  readonly clipboard: ClipboardPort = {
    readText: async () => {
      await this.answer('clipboard.readText');
      return this.clipboardText;
    },
    writeText: async (text: string) => {
      await this.answer('clipboard.writeText', { length: text.length });
      this.clipboardText = text;
    },
  };

  /** The names of the calls, in order, optionally only those matching. */
  names(filter?: RegExp): string[] {
    const n = this.calls.map((c) => c.name);
    return filter ? n.filter((x) => filter.test(x)) : n;
  }

  callsOf(name: string): Call[] {
    return this.calls.filter((c) => c.name === name);
  }
}

export const DEFAULT_SETTINGS: UserSettings = {
  language: 'en',
  hotkey: 'ctrl_alt_space',
  audioDevice: 'default',
  useRag: false,
  projectId: null,
  injectionMethod: 'clipboard',
  autoTransformOnContext: false,
  dictationTransformMode: 'style_command_aware',
};

export class FakeSettings implements SettingsPort {
  current: UserSettings;
  readonly saved: UserSettings[] = [];
  private readonly listeners = new Set<(s: UserSettings) => void>();
  constructor(initial: Partial<UserSettings> = {}) {
    this.current = { ...DEFAULT_SETTINGS, ...initial };
  }
  getSettings = () => ({ ...this.current });
  saveSettings = (s: UserSettings) => {
    this.current = { ...s };
    this.saved.push({ ...s });
    for (const l of [...this.listeners]) l(this.getSettings());
  };
  subscribeSettings = (l: (s: UserSettings) => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  // The settings store's rule: a named device that is missing or is the
  // default device means the system default; with no list the name stands.
  resolveMicrophonePreference = (saved: string | null | undefined, devices: { name: string; is_default: boolean }[]): MicrophoneChoice => {
    const v = (saved ?? '').trim();
    if (v === '' || v.toLowerCase() === 'default') return { kind: 'default' };
    if (devices.length === 0) return { kind: 'device', deviceName: v };
    const d = devices.find((x) => x.name === v);
    return !d || d.is_default ? { kind: 'default' } : { kind: 'device', deviceName: v };
  };
}

export class FakeHotkeys implements HotkeyPort {
  handler: (() => void) | null = null;
  readonly applied: string[] = [];
  cleared = 0;
  result: (id: string) => Promise<HotkeyApplyResult> = async () => ({ label: 'Ctrl + Alt + Space', registered: true });
  setHotkeyHandler = (h: () => void) => void (this.handler = h);
  applyHotkey = (id: string) => {
    this.applied.push(id);
    return this.result(id);
  };
  clearHotkey = async () => void this.cleared++;
}

export class FakeAnalytics implements AnalyticsPort {
  readonly events: Array<{ name: string; props: unknown }> = [];
  injectionSucceeded = (props: unknown) => void this.events.push({ name: 'injectionSucceeded', props });
  injectionEventSent = (props: unknown) => void this.events.push({ name: 'injectionEventSent', props });
  injectionFailed = (props: unknown) => void this.events.push({ name: 'injectionFailed', props });
}

export class CapturingLogger {
  readonly lines: string[] = [];
  error = (...args: unknown[]) => void this.lines.push(args.map((a) => (typeof a === 'string' ? a : String(a))).join(' '));
}

/**
 * The account as the controller sees it, kept in memory and refreshed,
 * checked and transformed against the local service over HTTP. A failed
 * transform answers `{ text }` with the input, as the real account service does.
 */
export class ServiceAccount implements AccountPort {
  state: AuthState;
  validation: SessionValidation = { valid: true, needsLogin: false, refreshed: false };
  refreshCalls = 0;
  logouts = 0;
  private readonly listeners = new Set<(s: AuthState) => void>();

  constructor(
    private readonly baseUrl: string,
    tokens: { accessToken: string; refreshToken: string } | null,
    styles: Style[] = [],
  ) {
    this.state = {
      user: tokens ? { id: 'user-1', email: 'tester@example.com' } : null,
      access_token: tokens?.accessToken ?? null,
      refresh_token: tokens?.refreshToken ?? null,
      styles,
      selected_style_id: null,
    };
  }

  getAuthState = async () => ({ ...this.state });
  validateSession = async () => this.validation;

  /** Stores new state and tells the listeners, like a sign-in or a refresh. */
  change(patch: Partial<AuthState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l({ ...this.state });
  }

  refreshAccessTokenWithRetry = async (): Promise<boolean> => {
    this.refreshCalls++;
    const r = await fetch(`${this.baseUrl}/auth/refresh`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken: this.state.refresh_token }),
    });
    if (!r.ok) return false;
    const body = (await r.json()) as { access_token: string; refresh_token: string };
    this.change({ access_token: body.access_token, refresh_token: body.refresh_token });
    return true;
  };

  logout = async () => {
    this.logouts++;
    this.change({ access_token: null, refresh_token: null, user: null });
  };

  onAuthChange = (l: (s: AuthState) => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };

  refreshStylesIfStale = async () => this.state.styles ?? [];

  transformText = async (
    text: string,
    styleId: string,
    useRag = false,
    projectId?: string | null,
    language?: string,
    contextText?: string,
    context?: { type: string; platform?: string },
  ): Promise<TransformResult> => {
    const body: Record<string, unknown> = { transcript: text, styleId };
    if (language && language !== 'en') body.language = language;
    if (useRag) {
      body.useRag = true;
      if (projectId) body.projectId = projectId;
    }
    if (contextText) body.contextText = contextText;
    if (context?.type) body.context = context;
    try {
      const r = await fetch(`${this.baseUrl}/ai/transform`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${this.state.access_token}` },
        body: JSON.stringify(body),
        signal: AbortSignal.timeout(2000),
      });
      if (!r.ok) return { text };
      return (await r.json()) as TransformResult;
    } catch {
      return { text };
    }
  };
}

/**
 * Real timeouts (the socket and the service run in real time) with a clock
 * and a heartbeat the test moves by hand.
 */
export class SteppedTimers implements Timers {
  offset = 0;
  private readonly intervals = new Map<number, () => void>();
  private nextId = 1;
  now = () => Date.now() + this.offset;
  setTimeout = (fn: () => void, ms: number) => globalThis.setTimeout(fn, ms);
  clearTimeout = (h: unknown) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>);
  setInterval = (fn: () => void) => {
    const id = this.nextId++;
    this.intervals.set(id, fn);
    return id;
  };
  clearInterval = (h: unknown) => void this.intervals.delete(h as number);
  /** Advances the clock, then runs every interval once. */
  tick(ms: number): void {
    this.offset += ms;
    for (const fn of [...this.intervals.values()]) fn();
  }
  get intervalCount(): number {
    return this.intervals.size;
  }
}

export async function until(check: () => boolean, what: string, ms = 3000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}
