// The clipboard as the dictation uses it. It remembers the last text the
// program itself put there (a paste leaves its text on the clipboard, and so
// does the recovery view's copy), so that the next dictation does not take
// its own output for something the user copied to reply to. What the user
// copies afterwards replaces it and counts again.
import type { ClipboardPort } from './ports';

export class OwnClipboard {
  private own: string | null = null;

  constructor(private readonly clipboard: ClipboardPort) {}

  async writeText(text: string): Promise<void> {
    this.own = text;
    await this.clipboard.writeText(text);
  }

  /** A paste is about to put `text` on the clipboard (the native side offers it there). */
  pasting(text: string): void {
    this.own = text;
  }

  /** The clipboard's text, or null while it still holds what the program put there. */
  async readForeign(): Promise<string | null> {
    const text = await this.clipboard.readText();
    if (this.own !== null && typeof text === 'string' && text.trim() === this.own.trim()) return null;
    this.own = null;
    return text;
  }
}
