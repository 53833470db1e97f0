// The two waits of a speech session: the service's "flux:started" answer to
// "flux:start", and the end of a session after "flux:stop".

export interface Scheduler {
  schedule(fn: () => void, ms: number): () => void;
}

export function timersScheduler(
  setTimer: (fn: () => void, ms: number) => unknown = (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (handle: unknown) => void = (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
): Scheduler {
  return {
    schedule(fn, ms) {
      const handle = setTimer(fn, ms);
      return () => clearTimer(handle);
    },
  };
}

export type TerminalOutcome = 'timeout' | 'stopped' | 'disconnected' | 'cancelled';

interface OpenTerminalWait {
  promise: Promise<TerminalOutcome>;
  resolve: (outcome: TerminalOutcome) => void;
  cancelTimer: () => void;
}

export class FluxTerminalWaiter {
  private pending: OpenTerminalWait | null = null;

  constructor(private readonly scheduler: Scheduler = timersScheduler()) {}

  get isOpen(): boolean {
    return this.pending !== null;
  }

  /** With a wait already open, the same wait (its limit stays). */
  wait(ms: number): Promise<TerminalOutcome> {
    if (this.pending) return this.pending.promise;
    if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) {
      throw new Error('Flux terminal timeout must be a positive number');
    }
    let resolve!: (outcome: TerminalOutcome) => void;
    const promise = new Promise<TerminalOutcome>((r) => (resolve = r));
    const open: OpenTerminalWait = { promise, resolve, cancelTimer: () => {} };
    this.pending = open;
    open.cancelTimer = this.scheduler.schedule(() => this.settle('timeout'), ms);
    return promise;
  }

  signalStopped(): boolean {
    return this.settle('stopped');
  }

  signalDisconnected(): boolean {
    return this.settle('disconnected');
  }

  cancel(): boolean {
    return this.settle('cancelled');
  }

  // A signal with no wait open is not remembered: a late "flux:stopped" must
  // not end the next session's wait early.
  settle(outcome: TerminalOutcome): boolean {
    const open = this.pending;
    if (!open) return false;
    this.pending = null;
    open.cancelTimer();
    open.resolve(outcome);
    return true;
  }
}

interface OpenStartWait {
  resolve: () => void;
  reject: (error: Error) => void;
  cancelTimer: () => void;
}

export class FluxStartWaiter {
  private pending: OpenStartWait | null = null;

  constructor(
    private readonly scheduler: Scheduler = timersScheduler(),
    private readonly timeoutMs = 12000,
  ) {}

  get isOpen(): boolean {
    return this.pending !== null;
  }

  /** Opens the wait for "flux:started"; an earlier open wait is superseded. */
  arm(): Promise<void> {
    this.close()?.reject(new Error('Flux start was superseded by another request'));
    return new Promise<void>((resolve, reject) => {
      const open: OpenStartWait = { resolve, reject, cancelTimer: () => {} };
      this.pending = open;
      open.cancelTimer = this.scheduler.schedule(() => {
        if (this.pending !== open) return;
        this.pending = null;
        reject(new Error('The speech service did not become ready in time'));
      }, this.timeoutMs);
    });
  }

  resolve(): void {
    this.close()?.resolve();
  }

  reject(reason: string): void {
    this.close()?.reject(new Error(reason));
  }

  private close(): OpenStartWait | null {
    const open = this.pending;
    if (!open) return null;
    this.pending = null;
    open.cancelTimer();
    return open;
  }
}
