// Words of a dictation that did not reach their target, kept until the user
// has them. They show in the recovery view; a dictation started before they
// were copied, dismissed or pasted carries them: its overlay shows them ahead
// of the new words and its result is both. Copying ends them (carrying copied
// words would paste them twice), so does dismissing and so does a paste.
//
// Used by the controller (which fills, carries and delivers them) and by the
// root, which brings the view back when a dialog that covered it closes.
import { LogicalSize } from '../bridge/window';
import type { WindowPort } from './ports';

export const RECOVERY_SIZE = { width: 540, height: 280 } as const;

export interface RecoverableTranscript {
  text: string;
  message: string;
  method: string;
  isRetrying: boolean;
  copied: boolean;
  canRetryAutomaticPaste: boolean;
}

/** The carried words, one blank, the new ones; either alone when the other is empty. */
export function joinCarried(carried: string, text: string): string {
  if (carried === '') return text;
  if (text === '') return carried;
  return `${carried} ${text}`;
}

export interface RescueDeps {
  window: WindowPort;
  /** Publishes the view (the controller's `recoverableTranscript`), or none while it is closed. */
  publish(view: RecoverableTranscript | null): void;
}

export class RescuedTranscript {
  // The rescued words with the view that explains them; kept while the view
  // is closed for a dictation that carries them.
  private record: RecoverableTranscript | null = null;
  private open = false;

  constructor(private readonly deps: RescueDeps) {}

  /** What the recovery view shows, or none while it is closed. */
  get view(): RecoverableTranscript | null {
    return this.open ? this.record : null;
  }

  /** The words a dictation running now carries ('' when none). */
  get carried(): string {
    return !this.open && this.record ? this.record.text : '';
  }

  /** Opens the view on `view` and brings the window up for it. Window failures reach the caller. */
  async show(view: RecoverableTranscript): Promise<void> {
    this.record = view;
    this.open = true;
    this.deps.publish(view);
    await this.raiseWindow();
  }

  /**
   * A start begins: the view closes and, unless they were copied, its words
   * go with the new dictation. Answers the carried words ('' when none).
   */
  carryIntoStart(): string {
    if (this.record?.copied) this.record = null;
    if (this.open) {
      this.open = false;
      this.deps.publish(null);
    }
    return this.record?.text ?? '';
  }

  /**
   * A dictation that carried the words ended without delivering them: the
   * view opens on them again. `raise` false leaves the window to whoever
   * holds it (the sign-in view). Answers whether there was anything to show.
   */
  async reopen(options: { raise?: boolean } = {}): Promise<boolean> {
    if (!this.record || this.open) return this.open;
    this.open = true;
    this.deps.publish(this.record);
    if (options.raise ?? true) await this.raiseWindow();
    return true;
  }

  /**
   * A dialog drawn over the view has closed: the window goes back to the
   * view's size, focusable, shown and focused. Answers false when no view is
   * open (the caller restores the overlay as usual).
   */
  async restore(): Promise<boolean> {
    if (!this.view) return false;
    await this.raiseWindow();
    return true;
  }

  /** Changes what the open view says (retry and copy states). */
  update(patch: Partial<RecoverableTranscript>): void {
    if (!this.record) return;
    this.record = { ...this.record, ...patch };
    if (this.open) this.deps.publish(this.record);
  }

  /** The words reached their target, or the user let them go: nothing is kept. */
  end(): void {
    this.record = null;
    if (this.open) {
      this.open = false;
      this.deps.publish(null);
    }
  }

  private async raiseWindow(): Promise<void> {
    const { window } = this.deps;
    await window.setSize(new LogicalSize(RECOVERY_SIZE.width, RECOVERY_SIZE.height));
    await window.setFocusable(true);
    await window.show();
    await window.setFocus();
  }
}
