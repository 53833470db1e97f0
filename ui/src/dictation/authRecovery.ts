// How often a refused speech handshake may renew the account's tokens.
//
// A refusal for the token ("Unauthorized", "jwt ...") is normally an expired
// token: one refresh and a new socket mend it. When the service refuses the
// handshake made after the refresh as well (with a renewed token, or with the
// same one because the stored token was still valid), the channel will not
// take this account; refreshing again would rotate the stored tokens and
// reconnect for ever. So a recovery whose next handshake is refused too is
// abandoned: the caller signs the account out, and no recovery runs again
// until the next dictation start.
//
// Handshakes are numbered by the caller in the order it makes them. A refusal
// of a handshake made with the old token before the refresh settled is a late
// answer and says nothing about the renewed one.

type RecoveryState =
  | 'ready' // a refusal may start a recovery
  | 'refreshing' // the token refresh runs
  | 'verifying' // the handshake after the refresh has not been answered yet
  | 'abandoned'; // that handshake was refused too: nothing until the next start

export class AuthRecovery {
  private current: RecoveryState = 'ready';
  private refresh: Promise<boolean> | null = null;
  // The token whose refusal started the recovery, and the last handshake made
  // before its refresh settled.
  private staleToken: string | null = null;
  private lastStaleHandshake = 0;

  /** `handshakes` answers the number of the latest handshake made. */
  constructor(private readonly handshakes: () => number = () => 0) {}

  get abandoned(): boolean {
    return this.current === 'abandoned';
  }

  /**
   * Handshake number `handshake`, made with `token`, was refused for it.
   * Answers the refresh to await when this refusal starts a recovery, or null:
   * one is running, the refusal is a late one, or it answered the handshake
   * after a refresh (the recovery is then abandoned).
   */
  refused(token: string | null, handshake: number, runRefresh: () => Promise<boolean>): Promise<boolean> | null {
    if (this.current === 'refreshing' || this.current === 'abandoned') return null;
    if (this.current === 'verifying') {
      if (token !== this.staleToken || handshake > this.lastStaleHandshake) this.current = 'abandoned';
      return null;
    }
    this.current = 'refreshing';
    this.staleToken = token;
    const run = runRefresh();
    this.refresh = run;
    run.then(
      (refreshed) => this.refreshed(run, refreshed),
      () => this.refreshed(run, false),
    );
    return run;
  }

  /** The service took a handshake: the channel works with the token in use. */
  accepted(): void {
    if (this.current !== 'refreshing') this.current = 'ready';
  }

  /** A dictation starts: a refusal may start one recovery again. */
  renew(): void {
    if (this.current !== 'refreshing') this.current = 'ready';
  }

  /** Settles when no token refresh is running. */
  async settled(): Promise<void> {
    while (this.refresh) await this.refresh.catch(() => {});
  }

  private refreshed(run: Promise<boolean>, refreshed: boolean): void {
    if (this.refresh !== run) return;
    this.refresh = null;
    this.lastStaleHandshake = this.handshakes();
    // Without a new token there is nothing to verify (the account is signed out).
    this.current = refreshed ? 'verifying' : 'ready';
  }
}
