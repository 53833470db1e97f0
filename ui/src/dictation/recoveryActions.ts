// What the recovery view's buttons do with the rescued words: retry the
// automatic paste (single flight), copy them for a manual paste, or let them
// go. Each ends the words the way RescuedTranscript describes.
import type { Bridge } from '../bridge';
import type { OwnClipboard } from './ownClipboard';
import type { AnalyticsPort, WindowPort } from './ports';
import type { RescuedTranscript } from './rescuedTranscript';

export interface RecoveryActionsDeps {
  rescued: RescuedTranscript;
  bridge: Pick<Bridge, 'invoke'>;
  window: WindowPort;
  clipboard: Pick<OwnClipboard, 'writeText' | 'pasting'>;
  analytics: Pick<AnalyticsPort, 'injectionSucceeded' | 'injectionFailed'>;
  sleep(ms: number): Promise<void>;
  retryPasteDelayMs: number;
  logError(...args: unknown[]): void;
}

export class RecoveryActions {
  private retryInFlight = false;

  constructor(private readonly deps: RecoveryActionsDeps) {}

  async retry(): Promise<void> {
    const { rescued, window, bridge, analytics } = this.deps;
    const view = rescued.view;
    if (!view || !view.canRetryAutomaticPaste || this.retryInFlight) return;
    this.retryInFlight = true;
    try {
      rescued.update({ isRetrying: true, copied: false });
      await window.hide();
      await this.deps.sleep(this.deps.retryPasteDelayMs);
      this.deps.clipboard.pasting(view.text);
      await bridge.invoke('inject_text_cmd', { text: view.text, method: view.method, restoreFocus: true });
      analytics.injectionSucceeded({
        method: view.method,
        restoreFocus: true,
        transformed: false,
        ragEnabled: false,
        ragUsed: null,
        outputLength: view.text.length,
      });
      rescued.end();
    } catch (e) {
      analytics.injectionFailed({
        method: view.method,
        restoreFocus: true,
        reason: e instanceof Error ? e.message : 'retry_failed',
      });
      rescued.update({
        message: e instanceof Error ? e.message : 'Talvoro still could not paste the transcript automatically.',
        isRetrying: false,
      });
      try {
        await window.show();
        await window.setFocus();
      } catch (err) {
        this.deps.logError('Failed to show the recovery view:', err);
      }
    } finally {
      this.retryInFlight = false;
    }
  }

  async copy(): Promise<void> {
    const { rescued } = this.deps;
    const view = rescued.view;
    if (!view) return;
    try {
      await this.deps.clipboard.writeText(view.text);
      // On the clipboard now: a later start no longer carries these words.
      rescued.update({
        copied: true,
        message: view.canRetryAutomaticPaste
          ? 'Transcript copied to the clipboard.'
          : 'Transcript copied. Switch to the target and press Ctrl+V to paste.',
      });
    } catch (e) {
      rescued.update({ copied: false, message: e instanceof Error ? e.message : 'Could not copy the transcript.' });
    }
  }

  async dismiss(): Promise<void> {
    this.deps.rescued.end();
    await this.deps.window.hide().catch((e) => this.deps.logError('Failed to hide the window:', e));
  }
}
