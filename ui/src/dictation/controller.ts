// The page's dictation engine: one for the page's lifetime. It runs a
// dictation from the trigger to the paste (phases, speech channel, audio
// forwarding, transcript, style rework, paste and the manual-recovery view)
// and publishes what the overlay renders.
//
// Everything runs on the page's one script thread; order comes from awaiting.
// Handlers decide on the lifecycle's phase and on `listening`, never on the
// published state, which the view reads later.
import type { AutomaticPastePreparation, InjectionCapabilities } from '../bridge/commands';
import { BoundedAudioBuffer, AUDIO_BUFFER_MAX_BYTES } from './audioBuffer';
import { AuthRecovery } from './authRecovery';
import { DictationLifecycle, type DictationPhase } from './lifecycle';
import { manualReasonMessage } from './manualReasons';
import { placeOverlayWindow } from './placement';
import type {
  AuthState,
  DictationDeps,
  DictationTiming,
  InjectionAnalytics,
  PageEventTarget,
  SpeechSocketFactory,
  SpeechSocketLike,
  Timers,
  TransformResult,
  UnlistenFn,
  UserSettings,
} from './ports';
import { realTimers } from './ports';
import { replyContextFromText, replyContextInfo, type ReplyContext, type ReplyContextInfo } from './replyContext';
import { joinCarried, RescuedTranscript, type RecoverableTranscript } from './rescuedTranscript';
import { createSpeechSocket, speechSocketOptions, speechSocketUrl } from './speechSocket';
import { resolveStyleDecision, shouldAttachContext } from './styleCommands';
import { applyTranscript, EMPTY_TRANSCRIPT, readTranscript, type TranscriptPayload, type TranscriptTexts } from './transcript';
import { FluxStartWaiter, FluxTerminalWaiter, timersScheduler, type TerminalOutcome } from './waiters';

export const DEFAULT_TIMING: DictationTiming = {
  fluxStartTimeoutMs: 12000,
  fluxTerminalTimeoutMs: 4000,
  socketConnectWaitMs: 8000,
  socketPollMs: 100,
  retryPasteDelayMs: 250,
  toggleDebounceMs: 500,
  heartbeatIntervalMs: 5000,
  sleepGapMs: 15000,
};

export const ENSURE_SOCKET_PASSES = 3;
export const AUTH_REFRESH_ATTEMPTS = 3;
export const AUDIO_DIAGNOSTIC_PERIOD = 200;
export { RECOVERY_SIZE } from './rescuedTranscript';
export type { RecoverableTranscript } from './rescuedTranscript';

export const MANUAL_OUTPUT_MESSAGE =
  'Linux manual output protects your existing clipboard. Copy the transcript, switch to the target, and paste it manually.';

export type { InjectionCapabilities, AutomaticPastePreparation } from '../bridge/commands';

export interface OutputMode {
  mode: 'automatic' | 'manual-copy-paste';
  canRetryAutomaticPaste: boolean;
}

export type PasteBackend = 'xdotool' | 'xdg-remote-desktop' | 'unavailable' | string;

export interface TransformInfo {
  provider: string | null;
  model: string | null;
  ragEnabled: boolean;
  ragUsed: boolean | null;
}

export interface DictationState {
  isListening: boolean;
  transcript: string;
  isProcessing: boolean;
  audioLevel: number;
  showMicWarning: boolean;
  connectionError: string;
  isSocketConnected: boolean;
  lifecyclePhase: DictationPhase;
  hotkeyError: string;
  hotkeyRegistered: boolean;
  replyContextInfo: ReplyContextInfo | null;
  lastTransformInfo: TransformInfo | null;
  /** The style service failed for this dictation's words: they went out as spoken. */
  styleNotApplied: boolean;
  recoverableTranscript: RecoverableTranscript | null;
}

export interface StopOptions {
  paste?: boolean;
  restoreFocus?: boolean;
  focusSettleDelayMs?: number;
}

export const INITIAL_STATE: DictationState = Object.freeze({
  isListening: false,
  transcript: '',
  isProcessing: false,
  audioLevel: -60,
  showMicWarning: false,
  connectionError: '',
  isSocketConnected: false,
  lifecyclePhase: 'idle',
  hotkeyError: '',
  hotkeyRegistered: false,
  replyContextInfo: null,
  lastTransformInfo: null,
  styleNotApplied: false,
  recoverableTranscript: null,
});

const INITIAL_CAPABILITIES: InjectionCapabilities = {
  platform: 'unknown',
  supportedMethods: ['clipboard'],
  savedTargetPaste: false,
  manualOutputRequired: true,
};

const ACTIVE_PHASES: ReadonlySet<DictationPhase> = new Set(['starting', 'capturing', 'listening']);

/** What one stop hands from step to step. */
interface StopRun {
  paste: boolean;
  restoreFocus: boolean;
  settleDelayMs: number;
  linux: boolean;
  settings: UserSettings;
  /** Rescued words the dictation carried; they go out ahead of the new ones, unchanged. */
  carried: string;
  /** The new words as far as the stop has taken them (spoken, cleaned, reworked). */
  words: string;
  pasteArgs: { method: string; restoreFocus: boolean } | null;
  transformed: boolean;
  ragEnabled: boolean;
  ragUsed: boolean | null;
}

export function resolveOutputMode(c: { platform: string; manualOutputRequired: boolean }): OutputMode {
  if (c.manualOutputRequired) return { mode: 'manual-copy-paste', canRetryAutomaticPaste: false };
  if (c.platform === 'linux') return { mode: 'automatic', canRetryAutomaticPaste: false };
  return { mode: 'automatic', canRetryAutomaticPaste: true };
}

/** Native and framework rejections are plain texts; page errors are Error objects. */
function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return String(e);
}

// authService answers a failed transform with `{ text }` holding the input
// itself; the service's own reply always names its provider and model.
function transformFailed(result: TransformResult | null | undefined, input: string): boolean {
  if (!result || typeof result.text !== 'string' || result.text.trim() === '') return true;
  const keys = Object.keys(result);
  return keys.length === 1 && keys[0] === 'text' && result.text === input;
}

function payloadField(payload: unknown, key: string): unknown {
  return payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>)[key] : undefined;
}

export class DictationController {
  private readonly deps: DictationDeps;
  private readonly timers: Timers;
  private readonly timing: DictationTiming;
  private readonly createSocket: SpeechSocketFactory;
  private readonly lifecycle: DictationLifecycle;
  private readonly terminalWaiter: FluxTerminalWaiter;
  private readonly startWaiter: FluxStartWaiter;
  private readonly authRecovery = new AuthRecovery();
  /** The words of a dictation that did not reach their target; the root restores their view too. */
  readonly rescued: RescuedTranscript;

  private state: DictationState = INITIAL_STATE;
  private readonly subscribers = new Set<(state: DictationState) => void>();

  // Session data.
  private socket: SpeechSocketLike | null = null;
  private socketToken: string | null = null;
  private connectInFlight: Promise<void> | null = null;
  private cleanupInFlight: Promise<void> | null = null;
  // The socket whose last handshake the service refused for its token: it
  // will not connect by waiting (the client does not retry such a refusal).
  private refusedSocket: SpeechSocketLike | null = null;
  private endRefusedWait: ((socket: SpeechSocketLike) => void) | null = null;
  private credentialRefreshDeferred = false;
  private listening = false;
  private speechSessionReady = false;
  private texts: TranscriptTexts = EMPTY_TRANSCRIPT;
  private audioBuffer = new BoundedAudioBuffer(AUDIO_BUFFER_MAX_BYTES);
  private audioPacketCount = 0;
  private startTime = 0;
  private firstTranscriptSeen = false;
  private replyContext: ReplyContext | null = null;
  private capabilities: InjectionCapabilities = INITIAL_CAPABILITIES;
  private outputMode: OutputMode = { mode: 'manual-copy-paste', canRetryAutomaticPaste: false };
  private pasteBackend: PasteBackend = 'unavailable';
  /** Why the last preparation left automatic paste unavailable, as the native side said. */
  private pasteUnavailableReason: string | null = null;
  private lastToggleAt = -Infinity;
  private retryInFlight = false;
  private lastHeartbeatAt: number;

  private disposed = false;
  private readonly teardown: Array<() => void> = [];
  /** Resolves once listeners are registered and the first preparations have run. */
  readonly ready: Promise<void>;

  constructor(deps: DictationDeps) {
    this.deps = deps;
    this.timers = deps.timers ?? realTimers;
    this.timing = { ...DEFAULT_TIMING, ...deps.timing };
    this.createSocket = deps.createSocket ?? createSpeechSocket;
    const scheduler = timersScheduler(
      (fn, ms) => this.timers.setTimeout(fn, ms),
      (h) => this.timers.clearTimeout(h),
    );
    this.lifecycle = new DictationLifecycle((phase) => this.publish({ lifecyclePhase: phase }));
    this.terminalWaiter = new FluxTerminalWaiter(scheduler);
    this.startWaiter = new FluxStartWaiter(scheduler, this.timing.fluxStartTimeoutMs);
    this.rescued = new RescuedTranscript({
      window: deps.window,
      publish: (view) => this.publish({ recoverableTranscript: view }),
    });
    this.lastHeartbeatAt = this.timers.now();
    this.ready = this.init();
  }

  // ---- Published state ------------------------------------------------------

  getState = (): DictationState => this.state;

  subscribe = (listener: (state: DictationState) => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  private publish(patch: Partial<DictationState>): void {
    this.state = { ...this.state, ...patch };
    for (const s of [...this.subscribers]) s(this.state);
  }

  get phase(): DictationPhase {
    return this.lifecycle.phase;
  }

  // ---- Creation and disposal ------------------------------------------------------

  private async init(): Promise<void> {
    const { bridge, settings, hotkeys, account } = this.deps;
    const listens: Array<[string, (payload: unknown) => void]> = [
      ['audio-data', (p) => this.onAudioData(p)],
      ['audio-level', (p) => this.onAudioLevel(p)],
      ['audio-silence-warning', () => this.onSilenceWarning()],
      ['audio-detected', () => this.onAudioDetected()],
      ['toggle-dictation', () => void this.handleToggleRequest()],
      ['global-mouse-click', (p) => void this.onGlobalMouseClick(p)],
    ];
    const registrations = listens.map(([event, fn]) =>
      bridge
        .listen(event, (e) => {
          if (!this.disposed) fn(e.payload);
        })
        .then((unlisten: UnlistenFn) => {
          if (this.disposed) unlisten();
          else this.teardown.push(unlisten);
        })
        .catch((e) => this.logError(`Failed to listen to ${event}:`, e)),
    );

    const page: PageEventTarget | undefined = this.deps.page;
    if (page) {
      const onKey = (event: { key?: string; preventDefault?: () => void }) => this.onKeyDown(event);
      const onUnload = () => this.onPageUnload();
      page.addEventListener('keydown', onKey);
      page.addEventListener('beforeunload', onUnload);
      this.teardown.push(() => page.removeEventListener('keydown', onKey));
      this.teardown.push(() => page.removeEventListener('beforeunload', onUnload));
    }

    const heartbeat = this.timers.setInterval(() => this.onHeartbeat(), this.timing.heartbeatIntervalMs);
    this.teardown.push(() => this.timers.clearInterval(heartbeat));

    this.teardown.push(account.onAuthChange(() => this.onAuthChange()));

    hotkeys.setHotkeyHandler(() => void this.handleToggleRequest());
    const hotkeyApplied = this.applyConfiguredHotkey(settings.getSettings().hotkey);
    this.teardown.push(settings.subscribeSettings(() => void this.applyConfiguredHotkey(settings.getSettings().hotkey)));

    const capabilities = this.loadCapabilities();
    const socketReady = this.ensureSocket().then(
      () => {},
      () => {
        if (!this.disposed) this.publish({ connectionError: 'Unable to prepare the speech connection.' });
      },
    );
    await Promise.all([...registrations, capabilities, socketReady, hotkeyApplied]);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const t of this.teardown.splice(0)) {
      try {
        t();
      } catch {
        // Removing a listener cannot usefully fail further.
      }
    }
    this.deps.hotkeys.clearHotkey().catch(() => {});
    this.dropSocket();
  }

  // ---- Diagnostics -------------------------------------------------------------------

  /** Lengths, counts, flags, phases, device names and errors only: never text. */
  private diagnostic(message: string): void {
    this.deps.bridge.invoke('diagnostic_log_cmd', { message }).catch(() => {});
  }

  private logError(...args: unknown[]): void {
    const [first, ...rest] = args;
    this.deps.logger.error(`[Frontend] ${typeof first === 'string' ? first : messageOf(first)}`, ...rest);
  }

  // ---- Capabilities ----------------------------------------------------------------------

  private async loadCapabilities(): Promise<void> {
    let caps: InjectionCapabilities;
    try {
      caps = await this.deps.bridge.invoke<InjectionCapabilities>('get_injection_capabilities_cmd');
    } catch {
      return; // platform "unknown": no paste preparation, manual output
    }
    if (this.disposed || !caps) return;
    this.capabilities = caps;
    this.outputMode = resolveOutputMode(caps);
    const methods = Array.isArray(caps.supportedMethods) ? caps.supportedMethods : [];
    const current = this.deps.settings.getSettings();
    if (methods.length > 0 && !methods.includes(current.injectionMethod)) {
      this.deps.settings.saveSettings({ ...current, injectionMethod: methods[0] });
      this.diagnostic(`Migrated unsupported injection method to ${methods[0]}`);
    }
  }

  private get isLinux(): boolean {
    return this.capabilities.platform === 'linux';
  }

  // ---- Speech socket ----------------------------------------------------------------------

  private async readToken(): Promise<string | null> {
    const state: AuthState = await this.deps.account.getAuthState();
    const token = typeof state?.access_token === 'string' ? state.access_token.trim() : '';
    return token === '' ? null : token;
  }

  private dropSocket(): void {
    const s = this.socket;
    this.socket = null;
    this.socketToken = null;
    if (!s) return;
    // Handlers first: a deliberate replacement is not a lost connection.
    s.removeAllListeners();
    s.disconnect();
  }

  ensureSocket = async (): Promise<boolean> => {
    if (this.disposed) return false;
    for (let pass = 0; pass < ENSURE_SOCKET_PASSES; pass++) {
      await this.connectOnce();
      // A refused token being renewed: the next pass connects with the new one.
      await this.authRecovery.settled();
      if (this.disposed || this.authRecovery.abandoned) return false;
      const token = await this.readToken();
      if (!token) return false;
      if (this.socket && this.socketToken === token && this.socket.connected) {
        this.credentialRefreshDeferred = false;
        return true;
      }
    }
    return false;
  };

  private connectOnce(): Promise<void> {
    if (this.connectInFlight) return this.connectInFlight;
    const run = this.connectOnceBody().finally(() => {
      this.connectInFlight = null;
    });
    this.connectInFlight = run;
    return run;
  }

  private async connectOnceBody(): Promise<void> {
    const token = await this.readToken();
    if (!token) {
      this.dropSocket();
      this.publish({ isSocketConnected: false, connectionError: 'Not authenticated. Please log in.' });
      return;
    }
    if (this.disposed) return;
    if (this.socket && this.socketToken === token) {
      if (!this.socket.connected) {
        this.connectSocket(this.socket);
        await this.waitForSocketConnected(this.socket);
      }
      return;
    }
    this.dropSocket();
    this.speechSessionReady = false;
    this.publish({ isSocketConnected: false });
    const socket = this.createSocket(speechSocketUrl(this.deps.backendUrl), speechSocketOptions(token));
    this.attachSocketHandlers(socket, token);
    this.socket = socket;
    this.socketToken = token;
    this.connectSocket(socket);
    await this.waitForSocketConnected(socket);
  }

  private connectSocket(socket: SpeechSocketLike): void {
    if (this.refusedSocket === socket) this.refusedSocket = null;
    socket.connect();
  }

  private waitForSocketConnected(socket: SpeechSocketLike): Promise<boolean> {
    const deadline = this.timers.now() + this.timing.socketConnectWaitMs;
    return new Promise((resolve) => {
      let timer: unknown = null;
      const finish = (connected: boolean) => {
        if (this.endRefusedWait === onRefused) this.endRefusedWait = null;
        if (timer !== null) this.timers.clearTimeout(timer);
        resolve(connected);
      };
      // A handshake refused for its token ends the wait at once: the client
      // does not retry it, so waiting would only hold the start up.
      const onRefused = (refused: SpeechSocketLike) => {
        if (refused === socket) finish(false);
      };
      this.endRefusedWait = onRefused;
      const check = () => {
        timer = null;
        if (socket.connected) return finish(true);
        if (this.disposed || this.refusedSocket === socket || this.timers.now() >= deadline) return finish(false);
        timer = this.timers.setTimeout(check, this.timing.socketPollMs);
      };
      check();
    });
  }

  private attachSocketHandlers(socket: SpeechSocketLike, token: string): void {
    socket.on('connect', () => {
      this.diagnostic(`Socket connected id=${socket.id ?? 'unknown'}`);
      this.authRecovery.accepted();
      this.publish({ isSocketConnected: true, connectionError: '' });
    });
    socket.on('connect_error', (err: unknown) => {
      const message = messageOf(err);
      this.publish({ isSocketConnected: false });
      this.diagnostic(`Socket connect_error message=${message}`);
      this.logError(`Socket connect_error: ${message}`);
      if (message.includes('Unauthorized') || message.includes('jwt')) {
        this.refusedSocket = socket;
        this.endRefusedWait?.(socket);
        void this.recoverAuthentication(token);
      } else {
        this.publish({ connectionError: `Connection failed: ${message}` });
      }
    });
    socket.on('disconnect', (reason: unknown) => {
      this.diagnostic(`Socket disconnected reason=${String(reason)}`);
      this.publish({ isSocketConnected: false });
      this.speechSessionReady = false;
      this.terminalWaiter.signalDisconnected();
      if (ACTIVE_PHASES.has(this.lifecycle.phase)) void this.cleanupFailedSession(`Speech connection lost: ${String(reason)}`);
    });
    socket.on('flux:started', () => this.onFluxStarted(socket));
    socket.on('flux:transcript', (payload: TranscriptPayload) => this.handleFluxTranscript(payload));
    socket.on('flux:error', (payload: unknown) => {
      const raw = typeof payload === 'string' ? payload : payloadField(payload, 'message');
      const message = typeof raw === 'string' ? raw : '';
      this.diagnostic(`Flux error message=${message}`);
      const phase = this.lifecycle.phase;
      if (ACTIVE_PHASES.has(phase)) void this.cleanupFailedSession(message || 'The speech service reported an error');
      else if (phase === 'stopping' || phase === 'processing') this.terminalWaiter.signalDisconnected();
      else this.diagnostic(`Ignoring Flux error outside active session phase=${phase}`);
    });
    socket.on('flux:disconnected', (payload: unknown) => {
      this.terminalWaiter.signalDisconnected();
      if (!ACTIVE_PHASES.has(this.lifecycle.phase)) return;
      const code = payloadField(payload, 'code');
      const reason = payloadField(payload, 'reason');
      const reasonText = typeof reason === 'string' && reason !== '' ? reason : 'unknown reason';
      void this.cleanupFailedSession(`Speech provider disconnected (${String(code)}): ${reasonText}`);
    });
    socket.on('flux:stopped', (payload: unknown) => {
      const duration = payloadField(payload, 'duration');
      this.diagnostic(`Flux stopped duration=${typeof duration === 'number' ? duration : 'unknown'}`);
      this.terminalWaiter.signalStopped();
    });
    socket.on('flux:auto_stopped', (payload: unknown) => {
      if (!this.listening) return;
      const message = payloadField(payload, 'message');
      void this.cleanupFailedSession(typeof message === 'string' ? message : '', { isolate: false });
    });
    socket.on('flux:session_warning', (payload: unknown) => {
      const message = payloadField(payload, 'message');
      this.publish({ connectionError: typeof message === 'string' ? message : '' });
    });
  }

  private onFluxStarted(socket: SpeechSocketLike): void {
    const phase = this.lifecycle.phase;
    if (phase !== 'starting') {
      // An answer to a start that was given up: tell the service to stop it.
      this.speechSessionReady = false;
      this.diagnostic(`Ignoring stale Flux started phase=${phase}`);
      if (socket.connected) socket.emit('flux:stop');
      return;
    }
    this.diagnostic(`Flux started; bufferedPackets=${this.audioBuffer.packetCount}; audioPackets=${this.audioPacketCount}`);
    this.speechSessionReady = true;
    this.startWaiter.resolve();
    this.flushBufferedAudio();
  }

  private async recoverAuthentication(token: string): Promise<void> {
    this.publish({ connectionError: 'Authentication failed. Please check your login status.' });
    const wasAbandoned = this.authRecovery.abandoned;
    const refresh = this.authRecovery.refused(token, () =>
      this.deps.account.refreshAccessTokenWithRetry(AUTH_REFRESH_ATTEMPTS),
    );
    if (!refresh) {
      if (this.authRecovery.abandoned && !wasAbandoned) {
        this.diagnostic('Speech authentication refused after a token refresh; no further recovery until the next start');
      }
      return;
    }
    try {
      if (await refresh) {
        if (!this.disposed) await this.ensureSocket();
      } else {
        await this.deps.account.logout();
        await this.deps.bridge.emit('auth:show-login-dialog');
      }
    } catch (e) {
      this.logError('Authentication recovery failed:', e);
      this.publish({ connectionError: 'Authentication recovery failed. Please sign in again.' });
    }
  }

  private onAuthChange(): void {
    if (this.disposed) return;
    const phase = this.lifecycle.phase;
    if (phase === 'idle' || phase === 'error') {
      this.ensureSocket().catch(() => this.publish({ connectionError: 'Unable to refresh the speech connection.' }));
    } else {
      // Replacing the socket now would end the running session.
      this.credentialRefreshDeferred = true;
      this.diagnostic(`Socket credential refresh deferred during lifecycle phase=${phase}`);
    }
  }

  // ---- Audio ------------------------------------------------------------------------------------

  private onAudioData(payload: unknown): void {
    const n = ++this.audioPacketCount;
    const length = Array.isArray(payload) || payload instanceof Uint8Array ? payload.length : 0;
    const connected = this.socket?.connected === true;
    if (n === 1) {
      this.diagnostic(
        `First audio packet bytes=${length} socketConnected=${connected} isListening=${this.listening} socketReady=${this.speechSessionReady}`,
      );
    } else if (n % AUDIO_DIAGNOSTIC_PERIOD === 0) {
      this.diagnostic(`Audio packet count=${n}`);
    }
    const bytes = () => (payload instanceof Uint8Array ? payload : Uint8Array.from(Array.isArray(payload) ? payload : []));
    if (connected && this.listening) {
      const packet = bytes();
      if (this.speechSessionReady) this.socket!.emit('flux:audio', packet);
      else {
        this.audioBuffer.push(packet);
        if (n === 1) this.diagnostic('Buffering first audio packet until flux session is ready');
      }
    } else if (this.listening) {
      this.audioBuffer.push(bytes());
      if (n === 1) this.diagnostic('Buffering first audio packet because socket is not connected');
    } else if (n === 1) {
      this.diagnostic(`First audio packet not sent socketConnected=${connected} isListening=${this.listening}`);
    }
    if (this.audioBuffer.droppedPacketCount > 0 && n % AUDIO_DIAGNOSTIC_PERIOD === 0) {
      this.diagnostic(
        `Audio buffer droppedPackets=${this.audioBuffer.droppedPacketCount} droppedBytes=${this.audioBuffer.droppedByteCount} bufferedBytes=${this.audioBuffer.byteLength}`,
      );
    }
  }

  private flushBufferedAudio(): void {
    const socket = this.socket;
    if (this.audioBuffer.packetCount === 0 || !socket?.connected) return;
    for (const packet of this.audioBuffer.drain()) socket.emit('flux:audio', packet);
  }

  private onAudioLevel(payload: unknown): void {
    // null (a non-finite level on the native side) would break the meter.
    if (typeof payload === 'number' && Number.isFinite(payload)) this.publish({ audioLevel: payload });
  }

  private onSilenceWarning(): void {
    this.diagnostic('Audio silence warning received from native layer');
    this.publish({ showMicWarning: true });
  }

  private onAudioDetected(): void {
    this.diagnostic('Audio detected event received from native layer');
    this.publish({ showMicWarning: false });
  }

  dismissMicWarning = (): void => {
    this.publish({ showMicWarning: false });
  };

  // ---- Transcript ---------------------------------------------------------------------------------

  private handleFluxTranscript(payload: TranscriptPayload): void {
    const t = readTranscript(payload);
    if (!t) return;
    if (!this.firstTranscriptSeen) {
      this.firstTranscriptSeen = true;
      const latency = this.startTime === 0 ? 0 : this.timers.now() - this.startTime;
      this.diagnostic(`First transcript latencyMs=${latency} length=${t.text.length} final=${t.isFinal} interim=${!t.isFinal}`);
    }
    const next = applyTranscript(this.texts, t.text, t.isFinal);
    if (next === this.texts) return;
    this.texts = next;
    this.publish({ transcript: joinCarried(this.rescued.carried, next.display) });
  }

  private clearTexts(): void {
    this.texts = EMPTY_TRANSCRIPT;
    this.publish({ transcript: '' });
  }

  /** The longer of the committed and the shown text; the committed one on a tie. */
  private chosenText(): string {
    const { committed, display } = this.texts;
    return display.length > committed.length ? display : committed;
  }

  // ---- Failure clean-up ------------------------------------------------------------------------------

  cleanupFailedSession(reason: string, options: { isolate?: boolean } = {}): Promise<void> {
    if (this.cleanupInFlight) return this.cleanupInFlight;
    const run = this.cleanupBody(reason, options.isolate ?? true).finally(() => {
      this.cleanupInFlight = null;
    });
    this.cleanupInFlight = run;
    return run;
  }

  private async cleanupBody(reason: string, isolate: boolean): Promise<void> {
    this.diagnostic(`Cleaning up failed dictation session reason=${reason}`);
    this.logError(reason);
    // From here until it ends the clean-up owns the session: a trigger now
    // neither stops nor starts, so nothing can hide the view it opens.
    this.lifecycle.beginCleanup(isolate);
    try {
      await this.tearDownFailedSession(reason, isolate);
    } finally {
      this.lifecycle.endCleanup(isolate);
    }
  }

  private async tearDownFailedSession(reason: string, isolate: boolean): Promise<void> {
    this.startWaiter.reject(reason);
    this.terminalWaiter.cancel();
    this.listening = false;
    this.publish({ isListening: false, isProcessing: false, lastTransformInfo: null, styleNotApplied: false });
    this.speechSessionReady = false;
    this.audioBuffer.clear();
    if (isolate) this.isolateSocket();
    else if (this.socket?.connected) this.socket.emit('flux:stop');

    // What was already dictated (and any words it carried) is kept for the
    // recovery view rather than lost.
    const rescued = joinCarried(this.rescued.carried, this.chosenText().trim());
    const { bridge, window } = this.deps;
    const ops: Array<Promise<unknown>> = [
      bridge.invoke('stop_mouse_hook_cmd'),
      bridge.invoke('stop_audio_capture'),
      window.setFocusable(true),
    ];
    if (!isolate && rescued === '') ops.push(window.hide());
    const failed = (await Promise.allSettled(ops)).filter((r) => r.status === 'rejected').length;
    if (failed > 0) this.logError(`${failed} cleanup operation(s) failed after dictation error`);

    this.clearTexts();
    this.publish({ connectionError: reason });
    if (rescued !== '') {
      this.diagnostic(`Dictation text kept for manual recovery length=${rescued.length}`);
      await this.showRecoveryView({
        text: rescued,
        message: reason,
        method: this.deps.settings.getSettings().injectionMethod || 'clipboard',
        isRetrying: false,
        copied: false,
        canRetryAutomaticPaste: this.isLinux ? false : this.outputMode.canRetryAutomaticPaste,
      });
    }
  }

  /** Stops the service's session and disconnects, keeping the socket for the next start. */
  private isolateSocket(): void {
    const socket = this.socket;
    if (socket?.connected) socket.emit('flux:stop');
    socket?.disconnect();
    this.publish({ isSocketConnected: false });
    if (socket) this.diagnostic('Speech socket isolated after lifecycle error');
  }

  // ---- Reply context --------------------------------------------------------------------------------------

  async captureReplyContext(options: { overwrite?: boolean } = {}): Promise<void> {
    const overwrite = options.overwrite ?? true;
    if (!overwrite && this.replyContext) return;
    let ctx: ReplyContext | null = null;
    try {
      ctx = replyContextFromText(await this.deps.clipboard.readText());
    } catch {
      ctx = null;
    }
    this.replyContext = ctx;
    this.publish({ replyContextInfo: replyContextInfo(ctx) });
  }

  // ---- Start --------------------------------------------------------------------------------------------------

  startDictation = (): Promise<void> => this.lifecycle.start(() => this.startBody());

  private async startBody(): Promise<void> {
    const { bridge, window, account } = this.deps;
    let cleanUpOnFailure = false;
    try {
      this.diagnostic('startDictation invoked');
      this.startTime = this.timers.now();
      this.firstTranscriptSeen = false;
      // The recovery view closes; words it still held go with this dictation.
      const carried = this.rescued.carryIntoStart();
      if (carried !== '') this.diagnostic(`Rescued transcript carried into the new dictation length=${carried.length}`);
      // Chips of an earlier dictation's transform do not belong to this one.
      this.publish({ lastTransformInfo: null, styleNotApplied: false });
      this.authRecovery.renew();

      const settings = this.deps.settings.getSettings();
      const language = settings.language || 'en';
      this.diagnostic(`Dictation settings language=${language} audioDevice=${settings.audioDevice} hotkey=${settings.hotkey}`);

      await bridge.invoke('save_focused_window_cmd');

      let autoPaste = false;
      if (this.isLinux) autoPaste = await this.prepareLinuxPaste();

      await placeOverlayWindow({
        bridge,
        window,
        monitors: this.deps.monitors,
        diagnostic: (m) => this.diagnostic(m),
        logError: (...a) => this.deps.logger.error(...a),
      });
      await window.show();
      // With automatic paste the target keeps the keyboard focus.
      if (!autoPaste) await window.setFocus();

      const session = await account.validateSession();
      this.diagnostic(`Session check valid=${session.valid} needsLogin=${session.needsLogin} refreshed=${session.refreshed}`);
      if (!session.valid && session.needsLogin) {
        await window.setFocusable(true);
        await bridge.invoke('show_login_dialog');
        // Behind the sign-in view; the root brings it forward when the view closes.
        await this.rescued.reopen({ raise: false });
        this.lifecycle.reset();
        return;
      }
      if (!session.valid) throw new Error('Unable to validate your Talvoro session. Please try again.');

      this.lifecycle.transition('connecting');
      const connected = await this.ensureSocket();
      if (!connected || !this.socket?.connected) throw new Error('Unable to connect to the speech service. Please try again.');

      account.refreshStylesIfStale().catch(() => {});

      cleanUpOnFailure = true;
      this.texts = EMPTY_TRANSCRIPT;
      this.audioBuffer = new BoundedAudioBuffer(AUDIO_BUFFER_MAX_BYTES);
      this.speechSessionReady = false;
      this.audioPacketCount = 0;
      this.publish({ transcript: this.rescued.carried, showMicWarning: false, connectionError: '' });

      await this.applySavedMicrophone(settings.audioDevice);

      if (settings.autoTransformOnContext) await this.captureReplyContext({ overwrite: true });
      else {
        this.replyContext = null;
        this.publish({ replyContextInfo: null });
      }

      this.lifecycle.transition('starting');
      const started = this.startWaiter.arm();
      started.catch(() => {}); // awaited below; may be rejected by a clean-up first

      const socket = this.socket;
      if (!socket?.connected) throw new Error('The speech connection was lost before transcription could start.');
      socket.emit('flux:start', { sampleRate: 16000, model: 'nova-3', language, persist: true, source: 'desktop' });
      this.diagnostic(`flux:start emitted language=${language}`);
      await started;

      this.lifecycle.transition('capturing');
      this.listening = true;
      this.publish({ isListening: true });

      const device = await bridge.invoke<string>('start_audio_capture');
      this.diagnostic(`start_audio_capture returned device=${device}`);
      await bridge.invoke('start_mouse_hook_cmd');
      this.diagnostic('Mouse hook started');
      this.lifecycle.transition('listening');
    } catch (e) {
      const message = messageOf(e);
      if (cleanUpOnFailure) {
        this.diagnostic(`startDictation failed error=${message}`);
        await this.cleanupFailedSession(message);
      } else {
        this.logError(message);
        // No clean-up shows them here: the carried words come back into view.
        await this.rescued.reopen().catch((err) => this.logError('Failed to show the recovery view:', err));
      }
      if (this.isLinux) await window.setFocusable(true).catch((err) => this.logError('Failed to make the window focusable:', err));
      throw e;
    }
  }

  /** Answers whether automatic paste is available for this dictation. */
  private async prepareLinuxPaste(): Promise<boolean> {
    const { bridge, window } = this.deps;
    try {
      const prep = await bridge.invoke<AutomaticPastePreparation>('prepare_linux_automatic_paste_cmd');
      this.pasteBackend = prep.backend;
      this.pasteUnavailableReason = prep.available ? null : prep.reason;
      this.outputMode = resolveOutputMode({ platform: 'linux', manualOutputRequired: !prep.available });
      await window.setFocusable(!prep.available);
      if (prep.available) this.diagnostic(`Linux automatic paste prepared backend=${prep.backend}`);
      else this.diagnostic(`Linux automatic paste unavailable; using manual recovery reason=${prep.reason ?? 'unknown'}`);
      return prep.available;
    } catch (e) {
      this.pasteBackend = 'unavailable';
      this.pasteUnavailableReason = null;
      this.outputMode = resolveOutputMode({ platform: 'linux', manualOutputRequired: true });
      await window.setFocusable(true);
      this.diagnostic(`Linux automatic paste preparation failed; using manual recovery error=${messageOf(e)}`);
      return false;
    }
  }

  private async applySavedMicrophone(preference: string | null | undefined): Promise<void> {
    const { bridge } = this.deps;
    let devices: Array<{ name: string; is_default: boolean }> = [];
    try {
      const listed = await bridge.invoke<Array<{ name: string; is_default: boolean }>>('list_audio_devices_cmd');
      devices = Array.isArray(listed) ? listed : [];
    } catch (e) {
      this.diagnostic(`Audio device list unavailable before capture error=${messageOf(e)}`);
    }
    const choice = this.deps.settings.resolveMicrophonePreference(preference, devices);
    const defaultName = devices.find((d) => d.is_default)?.name ?? 'unknown';
    const shown = typeof preference === 'string' && preference.trim() !== '' ? preference : 'empty';
    this.diagnostic(
      `Applying saved audio device preference=${shown} kind=${choice.kind} default=${defaultName} devices=${devices.length}`,
    );
    try {
      if (choice.kind === 'device') {
        await bridge.invoke('set_audio_device_cmd', { deviceName: choice.deviceName });
        this.diagnostic(`Native selected audio device=${choice.deviceName}`);
      } else {
        await bridge.invoke('clear_audio_device_cmd');
        this.diagnostic('Native audio device cleared to system default');
      }
    } catch (e) {
      this.diagnostic(`Failed to apply saved audio device error=${messageOf(e)}`);
      this.publish({
        connectionError: 'Selected microphone is not available. Using the system default input.',
        showMicWarning: true,
      });
    }
  }

  // ---- Stop ------------------------------------------------------------------------------------------------------
  //
  // The stop owns the session from `beginStop` until `closeStop` resets the
  // phase: it settles the speech session and capture, takes the final text,
  // reworks it with a style, and pastes it or opens the recovery view.

  cancelDictation = (): Promise<void> => this.stopDictation({ paste: false });

  stopDictation = async (options: StopOptions = {}): Promise<void> => {
    if (!this.lifecycle.beginStop()) return;
    const run = this.openStop(options);
    try {
      await this.settleSession();
      const spoken = this.spokenText(run);
      const words = run.paste && spoken !== '' ? await this.styledText(run, spoken) : '';
      const text = joinCarried(run.carried, words);
      if (!run.paste || text === '') await this.nothingToDeliver();
      else await this.deliver(run, text);
    } catch (e) {
      await this.recoverStop(run, e);
    } finally {
      await this.closeStop(run);
    }
  };

  /** The stop takes over: from here on arriving audio is no longer sent. */
  private openStop(options: StopOptions): StopRun {
    const paste = options.paste ?? true;
    this.diagnostic(
      `stopDictation shouldInject=${paste} audioPackets=${this.audioPacketCount} bufferedPackets=${this.audioBuffer.packetCount}`,
    );
    const restoreFocus = options.restoreFocus ?? true;
    const run: StopRun = {
      paste,
      restoreFocus,
      settleDelayMs: options.focusSettleDelayMs ?? (restoreFocus ? 200 : 350),
      linux: this.isLinux,
      settings: this.deps.settings.getSettings(),
      carried: this.rescued.carried,
      words: '',
      pasteArgs: null,
      transformed: false,
      ragEnabled: false,
      ragUsed: null,
    };
    this.listening = false;
    this.publish({ isListening: false, isProcessing: true });
    this.lifecycle.transition('processing');
    return run;
  }

  /** Settle: the service's last words and the end of capture. */
  private async settleSession(): Promise<void> {
    const { bridge } = this.deps;
    let terminal: Promise<TerminalOutcome>;
    const socket = this.socket;
    if (socket?.connected) {
      // Opened before the stop is sent, so an immediate answer is not missed.
      terminal = this.terminalWaiter.wait(this.timing.fluxTerminalTimeoutMs);
      socket.emit('flux:stop');
      this.diagnostic('flux:stop emitted');
    } else {
      terminal = Promise.resolve('disconnected');
      this.diagnostic('flux:stop skipped because speech socket is disconnected');
    }
    const nativeStops = Promise.allSettled([bridge.invoke('stop_mouse_hook_cmd'), bridge.invoke('stop_audio_capture')]);
    const outcome = await terminal;
    this.diagnostic(`Flux terminal wait outcome=${outcome}`);
    const failedStops = (await nativeStops).filter((r) => r.status === 'rejected').length;
    if (failedStops > 0) throw new Error(`${failedStops} native dictation cleanup operation(s) failed`);
    this.diagnostic('Mouse hook and audio capture stopped');
  }

  /** Final text: the new words of this dictation, trimmed. */
  private spokenText(run: StopRun): string {
    const chosen = this.chosenText();
    run.words = chosen.trim();
    this.diagnostic(
      `Stop raw text lengths final=${this.texts.committed.length} display=${this.texts.display.length} chosen=${chosen.length}`,
    );
    return run.words;
  }

  /**
   * Style: the spoken style command and the style's rework, applied to
   * the new words only. Answers the words to deliver ('' when the command
   * leaves none).
   */
  private async styledText(run: StopRun, spoken: string): Promise<string> {
    const { account } = this.deps;
    await account.refreshStylesIfStale();
    const auth = await account.getAuthState();
    const settings = (run.settings = this.deps.settings.getSettings());
    const autoContext = settings.autoTransformOnContext === true;
    if (autoContext) await this.captureReplyContext({ overwrite: false });

    const styles = auth.styles ?? [];
    const selectedStyleId = auth.selected_style_id ?? null;
    let decisionStyle = selectedStyleId;
    if (!decisionStyle && this.replyContext?.text && autoContext) {
      decisionStyle = styles.find((s) => s.isDefault === true)?.id ?? null;
    }
    const decision = resolveStyleDecision({
      transcript: spoken,
      styles,
      selectedStyleId: decisionStyle,
      dictationMode: settings.dictationTransformMode,
    });
    run.words = decision.cleanedTranscript;
    if (run.words.trim() === '') return '';

    const attach = shouldAttachContext(autoContext, decision);
    const wantsReply = decision.contextIntent === 'reply' || decision.styleIntent === 'reply';
    if (attach && !this.replyContext?.text && wantsReply) await this.captureReplyContext({ overwrite: true });
    const attached = attach && this.replyContext?.text ? this.replyContext : null;
    this.diagnostic(
      `Dictation transform decision reason=${decision.styleSelectionReason} shouldTransform=${decision.shouldTransform} ` +
        `styleIntent=${decision.styleIntent ?? 'none'} contextIntent=${decision.contextIntent ?? 'none'} ` +
        `selectedStyle=${selectedStyleId ?? 'none'} contextAttached=${attached !== null} autoContext=${autoContext}`,
    );
    if (decision.styleSelectionReason === 'spoken_style_unavailable') {
      this.publish({ transcript: 'Style unavailable, inserting raw text...' });
    }

    const accessToken = typeof auth.access_token === 'string' ? auth.access_token : '';
    if (!decision.shouldTransform || !decision.styleIdToUse || !accessToken) {
      this.publish({ lastTransformInfo: null });
      return run.words;
    }
    this.publish({ transcript: 'Applying style...' });
    const input = run.words.trim();
    const useRag = settings.useRag === true;
    let result: TransformResult | null = null;
    try {
      result = await account.transformText(
        input,
        decision.styleIdToUse,
        useRag,
        settings.projectId ? settings.projectId : null,
        settings.language || 'en',
        attached?.text,
        attached ? { type: attached.type, platform: attached.platform } : undefined,
      );
    } catch (e) {
      this.logError('Style transform failed:', e);
      result = null;
    }
    if (result && !transformFailed(result, input)) {
      run.words = result.text as string;
      run.transformed = true;
      run.ragEnabled = useRag;
      run.ragUsed = typeof result.ragUsed === 'boolean' ? result.ragUsed : null;
      this.publish({
        lastTransformInfo: { provider: result.provider ?? null, model: result.model ?? null, ragEnabled: useRag, ragUsed: run.ragUsed },
      });
    } else {
      this.diagnostic('Style transform failed; inserting raw text');
      this.publish({ transcript: 'Style failed, inserting raw text...', lastTransformInfo: null, styleNotApplied: true });
    }
    return run.words;
  }

  /** Nothing goes out; carried words that are still pending come back into view. */
  private async nothingToDeliver(): Promise<void> {
    if (!(await this.rescued.reopen())) await this.deps.window.hide();
  }

  /** Paste or recovery: the manual view, or the paste. */
  private async deliver(run: StopRun, text: string): Promise<void> {
    const { bridge, window, analytics } = this.deps;
    const method = run.settings.injectionMethod || 'clipboard';
    if (this.outputMode.mode === 'manual-copy-paste') {
      this.diagnostic(`Manual output required length=${text.length}; native injection skipped`);
      await this.rescued.show({
        text,
        message: manualReasonMessage(this.pasteUnavailableReason) ?? MANUAL_OUTPUT_MESSAGE,
        method,
        isRetrying: false,
        copied: false,
        canRetryAutomaticPaste: false,
      });
      return;
    }

    const linux = run.linux;
    // The portal paste cannot give the focus back; it pastes where the focus is.
    const restoreFocus = linux && this.pasteBackend === 'xdg-remote-desktop' ? false : run.restoreFocus;
    if (linux && this.pasteBackend === 'xdotool') {
      await this.deps.clipboard.writeText(text);
      this.diagnostic('Linux X11 transcript copied before fixed paste event');
    }
    await window.hide();
    await this.sleep(run.settleDelayMs);
    run.pasteArgs = { method, restoreFocus };
    this.diagnostic(`Invoking inject_text_cmd length=${text.length} method=${method} restoreFocus=${restoreFocus}`);
    await bridge.invoke('inject_text_cmd', { text, method, restoreFocus });

    // The words, carried ones included, reached their target.
    this.rescued.end();
    const report: InjectionAnalytics = {
      method,
      restoreFocus,
      transformed: run.transformed,
      ragEnabled: run.ragEnabled,
      ragUsed: run.ragUsed,
      outputLength: text.length,
    };
    if (linux) {
      this.diagnostic(`Linux paste event completed backend=${this.pasteBackend}; external insertion unverified`);
      analytics.injectionEventSent({ backend: this.pasteBackend, insertionVerified: false, ...report });
      await window.setFocusable(true);
    } else {
      this.diagnostic('inject_text_cmd returned success');
      analytics.injectionSucceeded(report);
    }
  }

  /** A failed stop: the text so far, carried words ahead, waits in the recovery view. */
  private async recoverStop(run: StopRun, e: unknown): Promise<void> {
    const message = messageOf(e);
    this.diagnostic(`stopDictation failed error=${message}`);
    this.logError(`stopDictation failed: ${message}`);
    if (run.pasteArgs) {
      this.deps.analytics.injectionFailed({
        method: run.pasteArgs.method,
        restoreFocus: run.pasteArgs.restoreFocus,
        reason: e instanceof Error ? e.message : 'injection_failed',
      });
    }
    const text = joinCarried(run.carried, (run.words || this.texts.display || this.texts.committed).trim());
    if (text === '') {
      await this.deps.window.hide().catch((err) => this.logError('Failed to hide the window:', err));
      return;
    }
    await this.showRecoveryView({
      text,
      message: e instanceof Error ? e.message : 'Talvoro could not paste the transcript automatically.',
      method: run.pasteArgs?.method || run.settings.injectionMethod || 'clipboard',
      isRetrying: false,
      copied: false,
      canRetryAutomaticPaste: run.linux ? false : this.outputMode.canRetryAutomaticPaste,
    });
  }

  /** The end of every stop: the session is idle again. */
  private async closeStop(run: StopRun): Promise<void> {
    this.terminalWaiter.cancel();
    this.clearTexts();
    this.audioBuffer.clear();
    this.speechSessionReady = false;
    this.publish({ isProcessing: false });
    this.lifecycle.reset();
    if (run.linux) await this.deps.window.setFocusable(true).catch(() => {});
    if (this.credentialRefreshDeferred) {
      this.ensureSocket().catch(() => this.publish({ connectionError: 'Unable to refresh the speech connection.' }));
    }
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.timers.setTimeout(resolve, ms));
  }

  // ---- Recovery view ---------------------------------------------------------------------------------------------------

  /** Opens the recovery view; a window failure only reaches the error console. */
  private async showRecoveryView(view: RecoverableTranscript): Promise<void> {
    await this.rescued.show(view).catch((e) => this.logError('Failed to show the recovery view:', e));
  }

  retryFailedInjection = async (): Promise<void> => {
    const view = this.rescued.view;
    if (!view || !view.canRetryAutomaticPaste || this.retryInFlight) return;
    this.retryInFlight = true;
    const { window, bridge, analytics } = this.deps;
    try {
      this.rescued.update({ isRetrying: true, copied: false });
      await window.hide();
      await this.sleep(this.timing.retryPasteDelayMs);
      await bridge.invoke('inject_text_cmd', { text: view.text, method: view.method, restoreFocus: true });
      analytics.injectionSucceeded({
        method: view.method,
        restoreFocus: true,
        transformed: false,
        ragEnabled: false,
        ragUsed: null,
        outputLength: view.text.length,
      });
      this.rescued.end();
    } catch (e) {
      analytics.injectionFailed({
        method: view.method,
        restoreFocus: true,
        reason: e instanceof Error ? e.message : 'retry_failed',
      });
      this.rescued.update({
        message: e instanceof Error ? e.message : 'Talvoro still could not paste the transcript automatically.',
        isRetrying: false,
      });
      try {
        await window.show();
        await window.setFocus();
      } catch (err) {
        this.logError('Failed to show the recovery view:', err);
      }
    } finally {
      this.retryInFlight = false;
    }
  };

  copyRecoverableTranscript = async (): Promise<void> => {
    const view = this.rescued.view;
    if (!view) return;
    try {
      await this.deps.clipboard.writeText(view.text);
      // On the clipboard now: a later start no longer carries these words.
      this.rescued.update({
        copied: true,
        message: view.canRetryAutomaticPaste
          ? 'Transcript copied to the clipboard.'
          : 'Transcript copied. Switch to the target and press Ctrl+V to paste.',
      });
    } catch (e) {
      this.rescued.update({ copied: false, message: e instanceof Error ? e.message : 'Could not copy the transcript.' });
    }
  };

  dismissRecoverableTranscript = async (): Promise<void> => {
    this.rescued.end();
    await this.deps.window.hide().catch((e) => this.logError('Failed to hide the window:', e));
  };

  // ---- Triggers ----------------------------------------------------------------------------------------------------------

  handleToggleRequest = async (): Promise<void> => {
    const now = this.timers.now();
    if (now - this.lastToggleAt < this.timing.toggleDebounceMs) return;
    this.lastToggleAt = now;
    const action = this.lifecycle.actionForToggle();
    try {
      if (action === 'stop') await this.stopDictation();
      else if (action === 'start') await this.startDictation();
      else this.diagnostic(`Rapid toggle ignored during lifecycle phase=${this.lifecycle.phase}`);
    } catch {
      // The start has reported its failure (phase "error", console, overlay).
    }
  };

  handleOverlayClick = async (): Promise<void> => {
    // The clean-up is about to show what it rescued; a dismiss now would hide it.
    if (this.lifecycle.cleaningUp) return;
    const phase = this.state.lifecyclePhase;
    if (phase === 'listening') {
      await this.stopDictation();
    } else if (phase === 'idle' || phase === 'error') {
      try {
        await this.deps.bridge.invoke('stop_audio_capture');
        await this.deps.window.hide();
      } catch (e) {
        this.logError('Overlay dismiss failed:', e);
      }
    }
  };

  private async applyConfiguredHotkey(id: string): Promise<void> {
    this.publish({ hotkeyRegistered: false, hotkeyError: '' });
    let failure: string;
    try {
      const result = await this.deps.hotkeys.applyHotkey(id);
      if (this.disposed) return;
      if (result.registered) {
        this.publish({ hotkeyError: '', hotkeyRegistered: true });
        return;
      }
      failure = result.error || `${result.label} could not be registered`;
    } catch (e) {
      if (this.disposed) return;
      failure = messageOf(e);
    }
    this.publish({ hotkeyError: failure });
    this.diagnostic(`Global hotkey registration failed message=${failure}`);
    this.logError(`Global hotkey registration failed: ${failure}`);
  }

  private onKeyDown(event: { key?: string; preventDefault?: () => void }): void {
    if (this.disposed || event.key !== 'Escape' || !this.listening) return;
    event.preventDefault?.();
    void this.cancelDictation();
  }

  private onHeartbeat(): void {
    const now = this.timers.now();
    const gap = now - this.lastHeartbeatAt;
    this.lastHeartbeatAt = now;
    // A long gap between ticks means the machine slept: paste what was said.
    if (gap > this.timing.sleepGapMs && this.listening) void this.stopDictation();
  }

  private onPageUnload(): void {
    if (this.listening && this.socket?.connected) this.socket.emit('flux:stop');
  }

  private async onGlobalMouseClick(payload: unknown): Promise<void> {
    if (!this.listening) return;
    if (!Array.isArray(payload) || payload.length !== 2 || !payload.every((n) => typeof n === 'number')) return;
    const [x, y] = payload as [number, number];
    try {
      const pos = await this.deps.window.outerPosition();
      const size = await this.deps.window.outerSize();
      const inside = x >= pos.x && x <= pos.x + size.width && y >= pos.y && y <= pos.y + size.height;
      if (inside) return; // the overlay's own click handles it
    } catch {
      // Bounds unknown: treat the click as outside.
    }
    await this.stopDictation({ paste: true, restoreFocus: false, focusSettleDelayMs: 350 });
  }
}
