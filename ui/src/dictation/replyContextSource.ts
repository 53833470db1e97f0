// The reply context of the running dictation: what the clipboard held when
// it was read, classified, kept until the next start replaces or clears it.
// Its public part (type, platform, subject) is published for the overlay.
// A text the program itself left on the clipboard is no context.
import { replyContextFromText, replyContextInfo, type ReplyContext, type ReplyContextInfo } from './replyContext';
import type { OwnClipboard } from './ownClipboard';

export class ReplyContextSource {
  private context: ReplyContext | null = null;

  constructor(
    private readonly clipboard: Pick<OwnClipboard, 'readForeign'>,
    private readonly publish: (info: ReplyContextInfo | null) => void,
  ) {}

  get current(): ReplyContext | null {
    return this.context;
  }

  /** Reads the clipboard, unless `overwrite` is false and a context is held. Never rejects. */
  async capture(options: { overwrite?: boolean } = {}): Promise<void> {
    const overwrite = options.overwrite ?? true;
    if (!overwrite && this.context) return;
    let ctx: ReplyContext | null = null;
    try {
      ctx = replyContextFromText(await this.clipboard.readForeign());
    } catch {
      ctx = null;
    }
    this.set(ctx);
  }

  clear(): void {
    this.set(null);
  }

  private set(ctx: ReplyContext | null): void {
    this.context = ctx;
    this.publish(replyContextInfo(ctx));
  }
}
