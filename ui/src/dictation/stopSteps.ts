// The steps of one stop, from the last spoken word to the paste: settle the
// service's session and the capture, take the spoken text, rework it with a
// style, then deliver it (paste, or the manual view) or rescue it into the
// recovery view when a step failed. The controller opens and closes the stop
// (its phases) and runs these steps in order; each step hands the next what it
// made through the stop's `StopRun`.
import type { Bridge } from '../bridge';
import type { RecoverableTranscript, RescuedTranscript } from './rescuedTranscript';
import { joinCarried } from './rescuedTranscript';
import type { OwnClipboard } from './ownClipboard';
import type { AccountPort, AnalyticsPort, InjectionAnalytics, TransformResult, UserSettings, WindowPort } from './ports';
import type { ReplyContext } from './replyContext';
import { MANUAL_OUTPUT_MESSAGE, manualReasonMessage } from './manualReasons';
import { messageOf, type OutputMode, type PasteBackend, type Publish } from './state';
import { resolveStyleDecision, shouldAttachContext } from './styleCommands';
import type { TranscriptTexts } from './transcript';
import type { FluxTerminalWaiter, TerminalOutcome } from './waiters';

/** What one stop hands from step to step. */
export interface StopRun {
  paste: boolean;
  restoreFocus: boolean;
  settleDelayMs: number;
  linux: boolean;
  settings: UserSettings;
  /** Rescued words the dictation carried; they go out ahead of the new ones, unchanged. */
  carried: string;
  /** The new words as far as the stop has taken them (spoken, cleaned, reworked). */
  words: string;
  /** When the overlay's notice that the style was not applied was first on screen, or null. */
  noticeShownAt: Promise<number> | null;
  pasteArgs: { method: string; restoreFocus: boolean } | null;
  transformed: boolean;
  ragEnabled: boolean;
  ragUsed: boolean | null;
}

export interface StopStepsDeps {
  bridge: Bridge;
  window: WindowPort;
  clipboard: Pick<OwnClipboard, 'writeText' | 'pasting'>;
  account: Pick<AccountPort, 'refreshStylesIfStale' | 'getAuthState' | 'transformText'>;
  analytics: AnalyticsPort;
  settings: { getSettings(): UserSettings };
  speech: { readonly connected: boolean; send(event: string, ...args: unknown[]): boolean };
  terminalWaiter: FluxTerminalWaiter;
  terminalTimeoutMs: number;
  styleNoticeMs: number;
  now(): number;
  /** Resolves once what was just published has been painted. */
  painted(): Promise<void>;
  sleep(ms: number): Promise<void>;
  rescued: RescuedTranscript;
  /** The session's transcript texts as they stand. */
  texts(): TranscriptTexts;
  /** The output mode and paste backend of this dictation, and why automatic paste is unavailable (when known). */
  output(): { mode: OutputMode; pasteBackend: PasteBackend; unavailableReason: string | null };
  replyContext: {
    readonly current: ReplyContext | null;
    capture(options: { overwrite?: boolean }): Promise<void>;
  };
  publish: Publish;
  /** Opens the recovery view; a window failure only reaches the error console. */
  showRecoveryView(view: RecoverableTranscript): Promise<void>;
  diagnostic(message: string): void;
  logError(...args: unknown[]): void;
}

// authService answers a failed transform with `{ text }` holding the input
// itself; the service's own reply always names its provider and model.
function transformFailed(result: TransformResult | null | undefined, input: string): boolean {
  if (!result || typeof result.text !== 'string' || result.text.trim() === '') return true;
  const keys = Object.keys(result);
  return keys.length === 1 && keys[0] === 'text' && result.text === input;
}

/** The longer of the committed and the shown text; the committed one on a tie. */
export function chosenText(texts: TranscriptTexts): string {
  return texts.display.length > texts.committed.length ? texts.display : texts.committed;
}

export class StopSteps {
  constructor(private readonly deps: StopStepsDeps) {}

  /** Settle: the service's last words and the end of capture. */
  async settle(): Promise<void> {
    const { bridge, speech, terminalWaiter, diagnostic } = this.deps;
    let terminal: Promise<TerminalOutcome>;
    if (speech.connected) {
      // Opened before the stop is sent, so an immediate answer is not missed.
      terminal = terminalWaiter.wait(this.deps.terminalTimeoutMs);
      speech.send('flux:stop');
      diagnostic('flux:stop emitted');
    } else {
      terminal = Promise.resolve('disconnected');
      diagnostic('flux:stop skipped because speech socket is disconnected');
    }
    const nativeStops = Promise.allSettled([bridge.invoke('stop_mouse_hook_cmd'), bridge.invoke('stop_audio_capture')]);
    const outcome = await terminal;
    diagnostic(`Flux terminal wait outcome=${outcome}`);
    const failedStops = (await nativeStops).filter((r) => r.status === 'rejected').length;
    if (failedStops > 0) throw new Error(`${failedStops} native dictation cleanup operation(s) failed`);
    diagnostic('Mouse hook and audio capture stopped');
  }

  /** Final text: the new words of this dictation, trimmed. */
  spokenText(run: StopRun): string {
    const texts = this.deps.texts();
    const chosen = chosenText(texts);
    run.words = chosen.trim();
    this.deps.diagnostic(
      `Stop raw text lengths final=${texts.committed.length} display=${texts.display.length} chosen=${chosen.length}`,
    );
    return run.words;
  }

  /**
   * Style: the spoken style command and the style's rework, applied to
   * the new words only. Answers the words to deliver ('' when the command
   * leaves none).
   */
  async styledText(run: StopRun, spoken: string): Promise<string> {
    const { account, replyContext, publish, diagnostic } = this.deps;
    await account.refreshStylesIfStale();
    const auth = await account.getAuthState();
    const settings = (run.settings = this.deps.settings.getSettings());
    const autoContext = settings.autoTransformOnContext === true;
    if (autoContext) await replyContext.capture({ overwrite: false });

    const styles = auth.styles ?? [];
    const selectedStyleId = auth.selected_style_id ?? null;
    let decisionStyle = selectedStyleId;
    if (!decisionStyle && replyContext.current?.text && autoContext) {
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
    if (attach && !replyContext.current?.text && wantsReply) await replyContext.capture({ overwrite: true });
    const context = replyContext.current;
    const attached = attach && context?.text ? context : null;
    diagnostic(
      `Dictation transform decision reason=${decision.styleSelectionReason} shouldTransform=${decision.shouldTransform} ` +
        `styleIntent=${decision.styleIntent ?? 'none'} contextIntent=${decision.contextIntent ?? 'none'} ` +
        `selectedStyle=${selectedStyleId ?? 'none'} contextAttached=${attached !== null} autoContext=${autoContext}`,
    );
    if (decision.styleSelectionReason === 'spoken_style_unavailable') {
      publish({ transcript: 'Style unavailable, inserting raw text...' });
      this.noticeShown(run);
    }

    const accessToken = typeof auth.access_token === 'string' ? auth.access_token : '';
    if (!decision.shouldTransform || !decision.styleIdToUse || !accessToken) {
      publish({ lastTransformInfo: null });
      return run.words;
    }
    publish({ transcript: 'Applying style...' });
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
      this.deps.logError('Style transform failed:', e);
      result = null;
    }
    if (result && !transformFailed(result, input)) {
      run.words = result.text as string;
      run.transformed = true;
      run.ragEnabled = useRag;
      run.ragUsed = typeof result.ragUsed === 'boolean' ? result.ragUsed : null;
      publish({
        lastTransformInfo: { provider: result.provider ?? null, model: result.model ?? null, ragEnabled: useRag, ragUsed: run.ragUsed },
      });
    } else {
      diagnostic('Style transform failed; inserting raw text');
      publish({ transcript: 'Style failed, inserting raw text...', lastTransformInfo: null, styleNotApplied: true });
      this.noticeShown(run);
    }
    return run.words;
  }

  /** Nothing goes out; carried words that are still pending come back into view. */
  async nothingToDeliver(): Promise<void> {
    if (!(await this.deps.rescued.reopen())) await this.deps.window.hide();
  }

  /** Paste or recovery: the manual view, or the paste. */
  async deliver(run: StopRun, text: string): Promise<void> {
    const { bridge, window, analytics, diagnostic } = this.deps;
    await this.letNoticeBeRead(run);
    const { mode, pasteBackend, unavailableReason } = this.deps.output();
    const method = run.settings.injectionMethod || 'clipboard';
    if (mode.mode === 'manual-copy-paste') {
      diagnostic(`Manual output required length=${text.length}; native injection skipped`);
      await this.deps.rescued.show({
        text,
        message: manualReasonMessage(unavailableReason) ?? MANUAL_OUTPUT_MESSAGE,
        method,
        isRetrying: false,
        copied: false,
        canRetryAutomaticPaste: false,
      });
      return;
    }

    const linux = run.linux;
    // The portal paste cannot give the focus back; it pastes where the focus is.
    const restoreFocus = linux && pasteBackend === 'xdg-remote-desktop' ? false : run.restoreFocus;
    if (linux && pasteBackend === 'xdotool') {
      await this.deps.clipboard.writeText(text);
      diagnostic('Linux X11 transcript copied before fixed paste event');
    }
    await window.hide();
    await this.deps.sleep(run.settleDelayMs);
    run.pasteArgs = { method, restoreFocus };
    diagnostic(`Invoking inject_text_cmd length=${text.length} method=${method} restoreFocus=${restoreFocus}`);
    this.deps.clipboard.pasting(text);
    await bridge.invoke('inject_text_cmd', { text, method, restoreFocus });

    // The words, carried ones included, reached their target.
    this.deps.rescued.end();
    const report: InjectionAnalytics = {
      method,
      restoreFocus,
      transformed: run.transformed,
      ragEnabled: run.ragEnabled,
      ragUsed: run.ragUsed,
      outputLength: text.length,
    };
    if (linux) {
      diagnostic(`Linux paste event completed backend=${pasteBackend}; external insertion unverified`);
      analytics.injectionEventSent({ backend: pasteBackend, insertionVerified: false, ...report });
      await window.setFocusable(true);
    } else {
      diagnostic('inject_text_cmd returned success');
      analytics.injectionSucceeded(report);
    }
  }

  private noticeShown(run: StopRun): void {
    run.noticeShownAt = this.deps.painted().then(() => this.deps.now());
  }

  // The raw text goes out at once otherwise, and the window hides with the
  // notice that says why: it would never be seen. Counted from its paint, as
  // the overlay may take a frame or two to draw it.
  private async letNoticeBeRead(run: StopRun): Promise<void> {
    if (run.noticeShownAt === null) return;
    const until = (await run.noticeShownAt) + this.deps.styleNoticeMs;
    // A timer may fire a little before the clock it is compared with says.
    for (let left = until - this.deps.now(); left > 0; left = until - this.deps.now()) await this.deps.sleep(left);
  }

  /** A failed stop: the text so far, carried words ahead, waits in the recovery view. */
  async recover(run: StopRun, e: unknown): Promise<void> {
    const message = messageOf(e);
    this.deps.diagnostic(`stopDictation failed error=${message}`);
    this.deps.logError(`stopDictation failed: ${message}`);
    if (run.pasteArgs) {
      this.deps.analytics.injectionFailed({
        method: run.pasteArgs.method,
        restoreFocus: run.pasteArgs.restoreFocus,
        reason: e instanceof Error ? e.message : 'injection_failed',
      });
    }
    const texts = this.deps.texts();
    const text = joinCarried(run.carried, (run.words || texts.display || texts.committed).trim());
    if (text === '') {
      await this.deps.window.hide().catch((err) => this.deps.logError('Failed to hide the window:', err));
      return;
    }
    await this.deps.showRecoveryView({
      text,
      message: e instanceof Error ? e.message : 'Talvoro could not paste the transcript automatically.',
      method: run.pasteArgs?.method || run.settings.injectionMethod || 'clipboard',
      isRetrying: false,
      copied: false,
      canRetryAutomaticPaste: run.linux ? false : this.deps.output().mode.canRetryAutomaticPaste,
    });
  }
}
