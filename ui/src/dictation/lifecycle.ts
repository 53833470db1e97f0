// The phase machine of one dictation. Event handlers decide on `phase`, never
// on rendered state, which lags behind.

export type DictationPhase =
  | 'idle'
  | 'validating'
  | 'connecting'
  | 'starting'
  | 'capturing'
  | 'listening'
  | 'stopping'
  | 'processing'
  | 'error';

export const ALLOWED_TRANSITIONS: Readonly<Record<DictationPhase, readonly DictationPhase[]>> = {
  idle: ['validating'],
  validating: ['connecting', 'idle', 'error'],
  connecting: ['starting', 'idle', 'error'],
  starting: ['capturing', 'idle', 'error'],
  capturing: ['listening', 'idle', 'error'],
  listening: ['stopping', 'error'],
  stopping: ['processing', 'idle', 'error'],
  processing: ['idle', 'error'],
  error: ['idle', 'validating'],
};

export type ToggleAction = 'start' | 'stop' | 'ignore';

// A start that ends in one of these keeps its phase; any other is reset to idle.
const KEEP_AFTER_START: ReadonlySet<DictationPhase> = new Set(['listening', 'error', 'stopping', 'processing']);

export class DictationLifecycle {
  private currentPhase: DictationPhase = 'idle';
  private startPromise: Promise<void> | null = null;
  // A failure clean-up owns the session: until it has settled no start or
  // stop may begin, or one would act on a session half torn down.
  private cleaning = false;

  constructor(private readonly onPhaseChange: (phase: DictationPhase) => void = () => {}) {}

  get phase(): DictationPhase {
    return this.currentPhase;
  }

  get isStarting(): boolean {
    return this.startPromise !== null;
  }

  get cleaningUp(): boolean {
    return this.cleaning;
  }

  transition(next: DictationPhase): void {
    if (next === this.currentPhase) return;
    if (!ALLOWED_TRANSITIONS[this.currentPhase].includes(next)) {
      throw new Error(`Invalid dictation transition from ${this.currentPhase} to ${next}`);
    }
    this.set(next);
  }

  fail(): void {
    if (this.currentPhase !== 'error') this.set('error');
  }

  reset(): void {
    if (this.currentPhase !== 'idle') this.set('idle');
  }

  start(body: () => Promise<void>): Promise<void> {
    if (this.startPromise) return this.startPromise;
    if (this.cleaning) return Promise.resolve();
    if (this.currentPhase !== 'idle' && this.currentPhase !== 'error') return Promise.resolve();
    const run = async () => {
      this.transition('validating');
      try {
        await body();
      } catch (e) {
        this.fail();
        throw e;
      } finally {
        this.startPromise = null;
        if (!KEEP_AFTER_START.has(this.currentPhase)) this.reset();
      }
    };
    this.startPromise = run();
    return this.startPromise;
  }

  beginStop(): boolean {
    if (this.cleaning || this.currentPhase !== 'listening') return false;
    this.transition('stopping');
    return true;
  }

  /**
   * A failure clean-up takes the session. With isolation the phase is "error"
   * at once; without (the service stopped the dictation) a listening session
   * is "stopping" until the clean-up ends in "idle".
   */
  beginCleanup(isolate: boolean): void {
    this.cleaning = true;
    if (isolate) this.fail();
    else if (this.currentPhase === 'listening') this.transition('stopping');
  }

  endCleanup(isolate: boolean): void {
    this.cleaning = false;
    if (isolate) this.fail();
    else this.reset();
  }

  actionForToggle(): ToggleAction {
    if (this.cleaning) return 'ignore';
    if (this.currentPhase === 'idle' || this.currentPhase === 'error') return 'start';
    if (this.currentPhase === 'listening') return 'stop';
    return 'ignore';
  }

  private set(phase: DictationPhase): void {
    this.currentPhase = phase;
    this.onPhaseChange(phase);
  }
}
