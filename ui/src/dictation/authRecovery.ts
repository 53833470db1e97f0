// How often a refused speech handshake may renew the account's tokens.
//
// A refusal for the token ("Unauthorized", "jwt ...") is normally an expired
// token: one refresh and a new socket mend it. When the service refuses the
// renewed token as well, the account is fine and the channel will not take
// it; refreshing again would rotate the stored tokens and reconnect for ever.
// So a recovery whose new token is refused again ends the recoveries until the
// next dictation start.

type RecoveryState =
  | 'ready' // a refusal may start a recovery
  | 'refreshing' // the token refresh runs
  | 'verifying' // the renewed token's handshake has not been answered yet
  | 'abandoned'; // the renewed token was refused too: nothing until the next start

export class AuthRecovery {
  private current: RecoveryState = 'ready';
  private refresh: Promise<boolean> | null = null;
  // The token whose refusal started the recovery; a late refusal of it says
  // nothing about the renewed one.
  private staleToken: string | null = null;

  get abandoned(): boolean {
    return this.current === 'abandoned';
  }

  /**
   * A handshake with `token` was refused. Answers the refresh to await when
   * this refusal starts a recovery, or null: one is running, or this refusal
   * answered the renewed token (the recoveries are then abandoned).
   */
  refused(token: string | null, runRefresh: () => Promise<boolean>): Promise<boolean> | null {
    if (this.current === 'refreshing' || this.current === 'abandoned') return null;
    if (this.current === 'verifying') {
      if (token !== this.staleToken) this.current = 'abandoned';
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
    // Without a new token there is nothing to verify (the account is signed out).
    this.current = refreshed ? 'verifying' : 'ready';
  }
}
