// The page's dictation engine: one for the page's lifetime. It runs a
// dictation from the trigger to the paste and publishes what the overlay
// renders. It holds the lifecycle (start, stop, failure clean-up), the
// triggers and the wiring of its parts: the speech connection, the audio
// path, the transcript, the stop's steps and the recovery view.
//
// Everything runs on the page's one script thread; order comes from awaiting.
// Handlers decide on the lifecycle's phase and on `listening`, never on the
// published state, which the view reads later.
import type { AutomaticPastePreparation, InjectionCapabilities } from '../bridge/commands';
import { AudioForward } from './audioForward';
import { DictationLifecycle, type DictationPhase } from './lifecycle';
import { applySavedMicrophone } from './microphone';
import { OwnClipboard } from './ownClipboard';
import { placeOverlayWindow } from './placement';
import type { DictationDeps, DictationTiming, PageEventTarget, Timers, UnlistenFn } from './ports';
import { realTimers } from './ports';
import { RecoveryActions } from './recoveryActions';
import { ReplyContextSource } from './replyContextSource';
import { joinCarried, RescuedTranscript, type RecoverableTranscript } from './rescuedTranscript';
import { SpeechConnection } from './speechConnection';
import { INITIAL_STATE, messageOf, type DictationState, type OutputMode, type PasteBackend } from './state';
import { chosenText, StopSteps, type StopRun } from './stopSteps';
import { applyTranscript, EMPTY_TRANSCRIPT, readTranscript, type TranscriptPayload, type TranscriptTexts } from './transcript';
import { FluxStartWaiter, FluxTerminalWaiter, timersScheduler } from './waiters';

export const DEFAULT_TIMING: DictationTiming = {
  fluxStartTimeoutMs: 12000,
  fluxTerminalTimeoutMs: 4000,
  socketConnectWaitMs: 8000,
  socketPollMs: 100,
  retryPasteDelayMs: 250,
  styleNoticeMs: 1500,
  toggleDebounceMs: 500,
  heartbeatIntervalMs: 5000,
  sleepGapMs: 15000,
};

export { ENSURE_SOCKET_PASSES, AUTH_REFRESH_ATTEMPTS } from './speechConnection';
export { AUDIO_DIAGNOSTIC_PERIOD } from './audioForward';
export { RECOVERY_SIZE } from './rescuedTranscript';
export type { RecoverableTranscript } from './rescuedTranscript';
export { MANUAL_OUTPUT_MESSAGE } from './manualReasons';
export { INITIAL_STATE } from './state';
export type { DictationState, OutputMode, PasteBackend, TransformInfo } from './state';
export type { InjectionCapabilities, AutomaticPastePreparation } from '../bridge/commands';

export interface StopOptions {
  paste?: boolean;
  restoreFocus?: boolean;
  focusSettleDelayMs?: number;
}

const INITIAL_CAPABILITIES: InjectionCapabilities = {
  platform: 'unknown',
  supportedMethods: ['clipboard'],
  savedTargetPaste: false,
  manualOutputRequired: true,
};

const PAINT_WAIT_MS = 100;

const ACTIVE_PHASES: ReadonlySet<DictationPhase> = new Set(['starting', 'capturing', 'listening']);

export function resolveOutputMode(c: { platform: string; manualOutputRequired: boolean }): OutputMode {
  if (c.manualOutputRequired) return { mode: 'manual-copy-paste', canRetryAutomaticPaste: false };
  if (c.platform === 'linux') return { mode: 'automatic', canRetryAutomaticPaste: false };
  return { mode: 'automatic', canRetryAutomaticPaste: true };
}

export class DictationController {
  private readonly deps: DictationDeps;
  private readonly timers: Timers;
  private readonly timing: DictationTiming;
  private readonly lifecycle: DictationLifecycle;
  private readonly terminalWaiter: FluxTerminalWaiter;
  private readonly startWaiter: FluxStartWaiter;
  private readonly speech: SpeechConnection;
  private readonly stop: StopSteps;
  private readonly audio: AudioForward;
  private readonly replyContext: ReplyContextSource;
  private readonly recovery: RecoveryActions;
  /** The words of a dictation that did not reach their target; the root restores their view too. */
  readonly rescued: RescuedTranscript;

  private state: DictationState = INITIAL_STATE;
  private readonly subscribers = new Set<(state: DictationState) => void>();

  // Session data.
  private cleanupInFlight: Promise<void> | null = null;
  private listening = false;
  private speechSessionReady = false;
  private texts: TranscriptTexts = EMPTY_TRANSCRIPT;
  private startTime = 0;
  private firstTranscriptSeen = false;
  private capabilities: InjectionCapabilities = INITIAL_CAPABILITIES;
  private outputMode: OutputMode = { mode: 'manual-copy-paste', canRetryAutomaticPaste: false };
  private pasteBackend: PasteBackend = 'unavailable';
  /** Why the last preparation left automatic paste unavailable, as the native side said. */
  private pasteUnavailableReason: string | null = null;
  private lastToggleAt = -Infinity;
  private lastHeartbeatAt: number;

  private disposed = false;
  private readonly teardown: Array<() => void> = [];
  /** Resolves once listeners are registered and the first preparations have run. */
  readonly ready: Promise<void>;

  constructor(deps: DictationDeps) {
    this.deps = deps;
    this.timers = deps.timers ?? realTimers;
    this.timing = { ...DEFAULT_TIMING, ...deps.timing };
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
    this.speech = new SpeechConnection(
      {
        account: deps.account,
        requestLogin: () => deps.bridge.emit('auth:show-login-dialog'),
        backendUrl: deps.backendUrl,
        createSocket: deps.createSocket,
        timers: this.timers,
        timing: this.timing,
        phase: () => this.lifecycle.phase,
        diagnostic: (m) => this.diagnostic(m),
        logError: (...a) => this.logError(...a),
      },
      {
        status: ({ connected, error }) => {
          if (connected === false) this.speechSessionReady = false;
          const patch: Partial<DictationState> = {};
          if (connected !== undefined) patch.isSocketConnected = connected;
          if (error !== undefined) patch.connectionError = error;
          this.publish(patch);
        },
        disconnected: (reason) => this.onSocketLost(reason),
        started: () => this.onFluxStarted(),
        transcript: (payload) => this.handleFluxTranscript(payload),
        serviceError: (message) => this.onServiceError(message),
        providerDisconnected: (code, reason) => this.onProviderDisconnected(code, reason),
        stopped: () => this.terminalWaiter.signalStopped(),
        autoStopped: (message) => {
          if (this.listening) void this.cleanupFailedSession(message, { isolate: false });
        },
        sessionWarning: (message) => this.publish({ connectionError: message }),
      },
    );
    this.audio = new AudioForward({
      speech: this.speech,
      listening: () => this.listening,
      sessionReady: () => this.speechSessionReady,
      diagnostic: (m) => this.diagnostic(m),
    });
    const clipboard = new OwnClipboard(deps.clipboard);
    this.replyContext = new ReplyContextSource(clipboard, (info) => this.publish({ replyContextInfo: info }));
    this.stop = new StopSteps({
      bridge: deps.bridge,
      window: deps.window,
      clipboard,
      account: deps.account,
      analytics: deps.analytics,
      settings: deps.settings,
      speech: this.speech,
      terminalWaiter: this.terminalWaiter,
      terminalTimeoutMs: this.timing.fluxTerminalTimeoutMs,
      styleNoticeMs: this.timing.styleNoticeMs,
      now: () => this.timers.now(),
      // A hidden page paints nothing: the notice is not held up longer than this for it.
      painted: () => Promise.race([deps.afterPaint?.() ?? Promise.resolve(), this.sleep(PAINT_WAIT_MS)]),
      sleep: (ms) => this.sleep(ms),
      rescued: this.rescued,
      texts: () => this.texts,
      output: () => ({ mode: this.outputMode, pasteBackend: this.pasteBackend, unavailableReason: this.pasteUnavailableReason }),
      replyContext: this.replyContext,
      publish: (patch) => this.publish(patch),
      showRecoveryView: (view) => this.showRecoveryView(view),
      diagnostic: (m) => this.diagnostic(m),
      logError: (...a) => this.logError(...a),
    });
    this.recovery = new RecoveryActions({
      rescued: this.rescued,
      bridge: deps.bridge,
      window: deps.window,
      clipboard,
      analytics: deps.analytics,
      sleep: (ms) => this.sleep(ms),
      retryPasteDelayMs: this.timing.retryPasteDelayMs,
      logError: (...a) => this.logError(...a),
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
    const { bridge, settings, hotkeys } = this.deps;
    const listens: Array<[string, (payload: unknown) => void]> = [
      ['audio-data', (p) => this.audio.onPacket(p)],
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

    hotkeys.setHotkeyHandler(() => void this.handleToggleRequest());
    const hotkeyApplied = this.applyConfiguredHotkey(settings.getSettings().hotkey);
    this.teardown.push(settings.subscribeSettings(() => void this.applyConfiguredHotkey(settings.getSettings().hotkey)));

    const capabilities = this.loadCapabilities();
    const socketReady = this.speech.open();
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
    this.speech.dispose();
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

  // ---- Speech channel ----------------------------------------------------------------------

  ensureSocket = (): Promise<boolean> => this.speech.ensure();

  private onSocketLost(reason: string): void {
    this.terminalWaiter.signalDisconnected();
    if (ACTIVE_PHASES.has(this.lifecycle.phase)) void this.cleanupFailedSession(`Speech connection lost: ${reason}`);
  }

  private onFluxStarted(): void {
    const phase = this.lifecycle.phase;
    if (phase !== 'starting') {
      // An answer to a start that was given up: tell the service to stop it.
      this.speechSessionReady = false;
      this.diagnostic(`Ignoring stale Flux started phase=${phase}`);
      this.speech.send('flux:stop');
      return;
    }
    this.diagnostic(`Flux started; bufferedPackets=${this.audio.bufferedPackets}; audioPackets=${this.audio.packetCount}`);
    this.speechSessionReady = true;
    this.startWaiter.resolve();
    this.audio.flush();
  }

  private onServiceError(message: string): void {
    const phase = this.lifecycle.phase;
    if (ACTIVE_PHASES.has(phase)) void this.cleanupFailedSession(message || 'The speech service reported an error');
    else if (phase === 'stopping' || phase === 'processing') this.terminalWaiter.signalDisconnected();
    else this.diagnostic(`Ignoring Flux error outside active session phase=${phase}`);
  }

  private onProviderDisconnected(code: unknown, reason: string): void {
    this.terminalWaiter.signalDisconnected();
    if (!ACTIVE_PHASES.has(this.lifecycle.phase)) return;
    void this.cleanupFailedSession(`Speech provider disconnected (${String(code)}): ${reason || 'unknown reason'}`);
  }

  // ---- Audio ------------------------------------------------------------------------------------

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
    this.audio.clear();
    if (isolate) this.speech.isolate();
    else this.speech.send('flux:stop');

    // What was already dictated (and any words it carried) is kept for the
    // recovery view rather than lost.
    const rescued = joinCarried(this.rescued.carried, chosenText(this.texts).trim());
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

  // ---- Reply context --------------------------------------------------------------------------------------

  captureReplyContext(options: { overwrite?: boolean } = {}): Promise<void> {
    return this.replyContext.capture(options);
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
      this.speech.newDictation();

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
      if (!session.valid && session.needsLogin) return await this.endStartForLogin();
      if (!session.valid) throw new Error('Unable to validate your Talvoro session. Please try again.');

      this.lifecycle.transition('connecting');
      const signOuts = this.speech.recoverySignOuts;
      const connected = await this.speech.ensure();
      // The channel's token recovery signed the account out: a login mends it.
      if (!connected && this.speech.recoverySignOuts > signOuts) return await this.endStartForLogin();
      if (!connected || !this.speech.connected) throw new Error('Unable to connect to the speech service. Please try again.');

      account.refreshStylesIfStale().catch(() => {});

      cleanUpOnFailure = true;
      this.texts = EMPTY_TRANSCRIPT;
      this.audio.reset();
      this.speechSessionReady = false;
      this.publish({ transcript: this.rescued.carried, showMicWarning: false, connectionError: '' });

      const microphone = { bridge, settings: this.deps.settings, diagnostic: (m: string) => this.diagnostic(m) };
      if (!(await applySavedMicrophone(microphone, settings.audioDevice))) {
        this.publish({
          connectionError: 'Selected microphone is not available. Using the system default input.',
          showMicWarning: true,
        });
      }

      if (settings.autoTransformOnContext) await this.captureReplyContext({ overwrite: true });
      else this.replyContext.clear();

      this.lifecycle.transition('starting');
      const started = this.startWaiter.arm();
      started.catch(() => {}); // awaited below; may be rejected by a clean-up first

      const startRequest = { sampleRate: 16000, model: 'nova-3', language, persist: true, source: 'desktop' };
      if (!this.speech.send('flux:start', startRequest)) {
        throw new Error('The speech connection was lost before transcription could start.');
      }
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

  private async endStartForLogin(): Promise<void> {
    await this.deps.window.setFocusable(true);
    await this.deps.bridge.invoke('show_login_dialog');
    // Behind the sign-in view; the root brings it forward when the view closes.
    await this.rescued.reopen({ raise: false });
    this.lifecycle.reset();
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

  // ---- Stop ------------------------------------------------------------------------------------------------------
  //
  // The stop owns the session from `beginStop` until `closeStop` resets the
  // phase; its steps (StopSteps) settle the session, take and rework the text,
  // and paste it or open the recovery view.

  cancelDictation = (): Promise<void> => this.stopDictation({ paste: false });

  stopDictation = async (options: StopOptions = {}): Promise<void> => {
    if (!this.lifecycle.beginStop()) return;
    const run = this.openStop(options);
    try {
      await this.stop.settle();
      const spoken = this.stop.spokenText(run);
      const words = run.paste && spoken !== '' ? await this.stop.styledText(run, spoken) : '';
      const text = joinCarried(run.carried, words);
      if (!run.paste || text === '') await this.stop.nothingToDeliver();
      else await this.stop.deliver(run, text);
    } catch (e) {
      await this.stop.recover(run, e);
    } finally {
      await this.closeStop(run);
    }
  };

  /** The stop takes over: from here on arriving audio is no longer sent. */
  private openStop(options: StopOptions): StopRun {
    const paste = options.paste ?? true;
    this.diagnostic(
      `stopDictation shouldInject=${paste} audioPackets=${this.audio.packetCount} bufferedPackets=${this.audio.bufferedPackets}`,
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
      noticeShownAt: null,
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

  /** The end of every stop: the session is idle again. */
  private async closeStop(run: StopRun): Promise<void> {
    this.terminalWaiter.cancel();
    this.clearTexts();
    this.audio.clear();
    this.speechSessionReady = false;
    this.publish({ isProcessing: false });
    this.lifecycle.reset();
    if (run.linux) await this.deps.window.setFocusable(true).catch(() => {});
    this.speech.renewIfDeferred();
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.timers.setTimeout(resolve, ms));
  }

  // ---- Recovery view ---------------------------------------------------------------------------------------------------

  /** Opens the recovery view; a window failure only reaches the error console. */
  private async showRecoveryView(view: RecoverableTranscript): Promise<void> {
    await this.rescued.show(view).catch((e) => this.logError('Failed to show the recovery view:', e));
  }

  retryFailedInjection = (): Promise<void> => this.recovery.retry();
  copyRecoverableTranscript = (): Promise<void> => this.recovery.copy();
  dismissRecoverableTranscript = (): Promise<void> => this.recovery.dismiss();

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
    if (this.listening) this.speech.send('flux:stop');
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
