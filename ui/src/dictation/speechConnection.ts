// The speech channel as the dictation sees it: one Socket.IO socket to the
// service, created for the account's access token, connected on demand,
// renewed when the token changes and dropped on disposal. A handshake the
// service refuses for its token is met with a bounded token recovery
// (AuthRecovery). What arrives on the socket reaches the controller through
// SpeechConnectionEvents; the controller decides what it means for the
// session.
//
// Runs on the page's one script thread, like the controller that owns it.
import { AuthRecovery } from './authRecovery';
import type { AccountPort, SpeechSocketFactory, SpeechSocketLike, Timers } from './ports';
import { createSpeechSocket, speechSocketOptions, speechSocketUrl } from './speechSocket';
import { messageOf } from './state';
import type { TranscriptPayload } from './transcript';

export const ENSURE_SOCKET_PASSES = 3;
export const AUTH_REFRESH_ATTEMPTS = 3;

/** What happened on the channel, in the order it happened. */
export interface SpeechConnectionEvents {
  /** The socket's state for the overlay; `error` is present when the text to show changes. */
  status(change: { connected?: boolean; error?: string }): void;
  /** An established connection went away ("disconnect"). */
  disconnected(reason: string): void;
  started(): void;
  transcript(payload: TranscriptPayload): void;
  /** "flux:error"; the message may be empty. */
  serviceError(message: string): void;
  /** "flux:disconnected": the service lost its speech provider. */
  providerDisconnected(code: unknown, reason: string): void;
  stopped(): void;
  /** "flux:auto_stopped": the service ended the session on its own. */
  autoStopped(message: string): void;
  sessionWarning(message: string): void;
}

export interface SpeechConnectionDeps {
  account: Pick<AccountPort, 'getAuthState' | 'refreshAccessTokenWithRetry' | 'logout' | 'onAuthChange'>;
  /** Asks the root to open the login view ("auth:show-login-dialog"). */
  requestLogin(): Promise<void>;
  backendUrl: string;
  createSocket?: SpeechSocketFactory;
  timers: Timers;
  timing: { socketConnectWaitMs: number; socketPollMs: number };
  /** The dictation's phase: a token renewal waits while a dictation runs. */
  phase(): string;
  diagnostic(message: string): void;
  logError(...args: unknown[]): void;
}

function payloadField(payload: unknown, key: string): unknown {
  return payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>)[key] : undefined;
}

export class SpeechConnection {
  private readonly createSocket: SpeechSocketFactory;
  private handshakeCount = 0;
  // The number of each socket's latest handshake (the client repeats none the service refused).
  private readonly handshakes = new WeakMap<SpeechSocketLike, number>();
  private readonly authRecovery = new AuthRecovery(() => this.handshakeCount);
  // Signing the account out after a recovery that could not mend the token.
  private signingOut: Promise<void> | null = null;
  private signOuts = 0;
  private socket: SpeechSocketLike | null = null;
  private socketToken: string | null = null;
  private connectInFlight: Promise<void> | null = null;
  // The socket whose last handshake the service refused for its token: it
  // will not connect by waiting (the client does not retry such a refusal).
  private refusedSocket: SpeechSocketLike | null = null;
  private endRefusedWait: ((socket: SpeechSocketLike) => void) | null = null;
  // An account change arrived while a dictation ran; the socket is renewed once it ends.
  private renewalDeferred = false;
  private unsubscribe: (() => void) | null = null;
  private disposed = false;

  constructor(
    private readonly deps: SpeechConnectionDeps,
    private readonly events: SpeechConnectionEvents,
  ) {
    this.createSocket = deps.createSocket ?? createSpeechSocket;
  }

  get connected(): boolean {
    return this.socket?.connected === true;
  }

  /** Follows account changes and connects with the stored token. */
  open(): Promise<void> {
    this.unsubscribe = this.deps.account.onAuthChange(() => this.onAuthChange());
    return this.ensure().then(
      () => {},
      () => {
        if (!this.disposed) this.events.status({ error: 'Unable to prepare the speech connection.' });
      },
    );
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.dropSocket();
  }

  /** Sends on the connected socket; answers false (and sends nothing) without one. */
  send(event: string, ...args: unknown[]): boolean {
    const socket = this.socket;
    if (!socket?.connected) return false;
    socket.emit(event, ...args);
    return true;
  }

  /** A dictation starts: a refused token may be recovered once more. */
  newDictation(): void {
    this.authRecovery.renew();
  }

  /** Renews the socket for an account change that arrived while a dictation ran. */
  renewIfDeferred(): void {
    if (this.renewalDeferred) this.renew();
  }

  /** Stops the service's session and disconnects, keeping the socket for the next start. */
  isolate(): void {
    const socket = this.socket;
    if (socket?.connected) socket.emit('flux:stop');
    socket?.disconnect();
    this.events.status({ connected: false });
    if (socket) this.deps.diagnostic('Speech socket isolated after lifecycle error');
  }

  /** Connected with the current token, after at most three tries. */
  ensure = async (): Promise<boolean> => {
    if (this.disposed) return false;
    for (let pass = 0; pass < ENSURE_SOCKET_PASSES; pass++) {
      await this.connectOnce();
      // A refused token being renewed: the next pass connects with the new one.
      await this.authRecovery.settled();
      await this.signingOut;
      if (this.disposed) return false;
      const token = await this.readToken();
      if (!token) {
        // Signed out while the connection was being made (a recovery may have done it).
        this.signedOut();
        return false;
      }
      if (this.authRecovery.abandoned) return false;
      if (this.socket && this.socketToken === token && this.socket.connected) {
        this.renewalDeferred = false;
        return true;
      }
    }
    return false;
  };

  private renew(): void {
    this.ensure().catch(() => this.events.status({ error: 'Unable to refresh the speech connection.' }));
  }

  private onAuthChange(): void {
    if (this.disposed) return;
    const phase = this.deps.phase();
    if (phase === 'idle' || phase === 'error') {
      this.renew();
    } else {
      // Replacing the socket now would end the running session.
      this.renewalDeferred = true;
      this.deps.diagnostic(`Socket credential refresh deferred during lifecycle phase=${phase}`);
    }
  }

  /** How often a token recovery has signed the account out. */
  get recoverySignOuts(): number {
    return this.signOuts;
  }

  private async readToken(): Promise<string | null> {
    const state = await this.deps.account.getAuthState();
    const token = typeof state?.access_token === 'string' ? state.access_token.trim() : '';
    return token === '' ? null : token;
  }

  private signedOut(): void {
    this.dropSocket();
    this.events.status({ connected: false, error: 'Not authenticated. Please log in.' });
  }

  private dropSocket(): void {
    const s = this.socket;
    this.socket = null;
    this.socketToken = null;
    if (!s) return;
    // Handlers first: a deliberate replacement is not a lost connection.
    s.removeAllListeners();
    s.disconnect();
  }

  private connectOnce(): Promise<void> {
    if (this.connectInFlight) return this.connectInFlight;
    const run = this.connectOnceBody().finally(() => {
      this.connectInFlight = null;
    });
    this.connectInFlight = run;
    return run;
  }

  private async connectOnceBody(): Promise<void> {
    const token = await this.readToken();
    if (!token) return this.signedOut();
    if (this.disposed) return;
    if (this.socket && this.socketToken === token) {
      if (!this.socket.connected) {
        this.connectSocket(this.socket);
        await this.waitForSocketConnected(this.socket);
      }
      return;
    }
    this.dropSocket();
    this.events.status({ connected: false });
    const socket = this.createSocket(speechSocketUrl(this.deps.backendUrl), speechSocketOptions(token));
    this.attachHandlers(socket, token);
    this.socket = socket;
    this.socketToken = token;
    this.connectSocket(socket);
    await this.waitForSocketConnected(socket);
  }

  private connectSocket(socket: SpeechSocketLike): void {
    if (this.refusedSocket === socket) this.refusedSocket = null;
    this.handshakes.set(socket, ++this.handshakeCount);
    socket.connect();
  }

  private waitForSocketConnected(socket: SpeechSocketLike): Promise<boolean> {
    const { timers, timing } = this.deps;
    const deadline = timers.now() + timing.socketConnectWaitMs;
    return new Promise((resolve) => {
      let timer: unknown = null;
      const finish = (connected: boolean) => {
        if (this.endRefusedWait === onRefused) this.endRefusedWait = null;
        if (timer !== null) timers.clearTimeout(timer);
        resolve(connected);
      };
      // A handshake refused for its token ends the wait at once: the client
      // does not retry it, so waiting would only hold the start up.
      const onRefused = (refused: SpeechSocketLike) => {
        if (refused === socket) finish(false);
      };
      this.endRefusedWait = onRefused;
      const check = () => {
        timer = null;
        if (socket.connected) return finish(true);
        if (this.disposed || this.refusedSocket === socket || timers.now() >= deadline) return finish(false);
        timer = timers.setTimeout(check, timing.socketPollMs);
      };
      check();
    });
  }

  private attachHandlers(socket: SpeechSocketLike, token: string): void {
    const { diagnostic, logError } = this.deps;
    const events = this.events;
    socket.on('connect', () => {
      diagnostic(`Socket connected id=${socket.id ?? 'unknown'}`);
      this.authRecovery.accepted();
      events.status({ connected: true, error: '' });
    });
    socket.on('connect_error', (err: unknown) => {
      const message = messageOf(err);
      events.status({ connected: false });
      diagnostic(`Socket connect_error message=${message}`);
      logError(`Socket connect_error: ${message}`);
      if (message.includes('Unauthorized') || message.includes('jwt')) {
        this.refusedSocket = socket;
        this.endRefusedWait?.(socket);
        void this.recoverAuthentication(socket, token);
      } else {
        events.status({ error: `Connection failed: ${message}` });
      }
    });
    socket.on('disconnect', (reason: unknown) => {
      diagnostic(`Socket disconnected reason=${String(reason)}`);
      events.status({ connected: false });
      events.disconnected(String(reason));
    });
    socket.on('flux:started', () => events.started());
    socket.on('flux:transcript', (payload: TranscriptPayload) => events.transcript(payload));
    socket.on('flux:error', (payload: unknown) => {
      const raw = typeof payload === 'string' ? payload : payloadField(payload, 'message');
      const message = typeof raw === 'string' ? raw : '';
      diagnostic(`Flux error message=${message}`);
      events.serviceError(message);
    });
    socket.on('flux:disconnected', (payload: unknown) => {
      const reason = payloadField(payload, 'reason');
      events.providerDisconnected(payloadField(payload, 'code'), typeof reason === 'string' ? reason : '');
    });
    socket.on('flux:stopped', (payload: unknown) => {
      const duration = payloadField(payload, 'duration');
      diagnostic(`Flux stopped duration=${typeof duration === 'number' ? duration : 'unknown'}`);
      events.stopped();
    });
    socket.on('flux:auto_stopped', (payload: unknown) => {
      const message = payloadField(payload, 'message');
      events.autoStopped(typeof message === 'string' ? message : '');
    });
    socket.on('flux:session_warning', (payload: unknown) => {
      const message = payloadField(payload, 'message');
      events.sessionWarning(typeof message === 'string' ? message : '');
    });
  }

  private async recoverAuthentication(socket: SpeechSocketLike, token: string): Promise<void> {
    const { account, diagnostic } = this.deps;
    this.events.status({ error: 'Authentication failed. Please check your login status.' });
    const wasAbandoned = this.authRecovery.abandoned;
    const refresh = this.authRecovery.refused(token, this.handshakes.get(socket) ?? 0, async () => {
      const refreshed = await account.refreshAccessTokenWithRetry(AUTH_REFRESH_ATTEMPTS);
      if (!refreshed) await this.signOut();
      return refreshed;
    });
    try {
      if (!refresh) {
        if (this.authRecovery.abandoned && !wasAbandoned) {
          diagnostic('Speech authentication refused after a token refresh; no further recovery until the next start');
          // The token the refresh gave is no better: as after a failed refresh,
          // one sign-in is what mends it.
          await this.signOut();
        }
        return;
      }
      if ((await refresh) && !this.disposed) await this.ensure();
    } catch (e) {
      this.deps.logError('Authentication recovery failed:', e);
      this.events.status({ error: 'Authentication recovery failed. Please sign in again.' });
    }
  }

  /** Signs the account out and asks for a login; a start waiting for the socket waits for this too. */
  private signOut(): Promise<void> {
    this.signOuts++;
    const run = (async () => {
      await this.deps.account.logout();
      await this.deps.requestLogin();
    })();
    const settled = run.then(
      () => {},
      () => {},
    );
    this.signingOut = settled;
    void settled.then(() => {
      if (this.signingOut === settled) this.signingOut = null;
    });
    return run;
  }
}
