// Remembers the codes this page has already tried, so a link that arrives
// twice (queued at a first start and emitted, or opened twice) counts once.
import type { CallbackParseResult } from './callback';

export const REPLAY_GUARD_CAPACITY = 128;

export class CallbackReplayGuard {
  private readonly claimedCallbacks = new Set<string>();

  constructor(private readonly capacity = REPLAY_GUARD_CAPACITY) {}

  replayKey(result: CallbackParseResult): string | null {
    return result.kind === 'code' ? `code:${result.code}` : null;
  }

  /** True the first time a code is seen; a claimed code stays claimed. */
  claim(result: CallbackParseResult): boolean {
    const key = this.replayKey(result);
    if (key === null || this.claimedCallbacks.has(key)) return false;
    if (this.claimedCallbacks.size >= this.capacity) {
      const oldest = this.claimedCallbacks.values().next().value as string;
      this.claimedCallbacks.delete(oldest);
    }
    this.claimedCallbacks.add(key);
    return true;
  }
}
